#pragma once
// The steps every operator handler takes: find the rank's operator database and device (the
// file the rank id means in the request's project, RankResolver), and send the one response of
// the request.
//
//   GetFileIdFromRankId("[DRAVIK]run1__3") -> "run1"   ("[DRAVIK]" + file + "__" + device)
//   GetFileIdFromRankId("[DRAVIK]run1_3")  -> "run1_3" (no device named: all of it is the file)
//   GetFileIdFromRankId("[DRAVIK]_3")      -> "_3"
//   GetFileIdFromRankId("run1__3")         -> "run1__3"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/RankIds.h"
#include "framework/BaseModule.h"
#include "framework/WsSession.h"
#include "modules/operator/OperatorRequestHandler.h"
#include "modules/operator/VirtualSummaryDataBase.h"

namespace Vorn::Module::Operator {

// FileOfTextRank (common/RankIds.h), the one decoder of text rank ids.
std::string GetFileIdFromRankId(const std::string& rankId);

// What the database manager holds for the file one rank id means.
struct RankLookup {
    std::string fileId;  // the file's id (GetFileIdFromRankId of a rank no project of the request imported)
    std::shared_ptr<Summary::VirtualSummaryDataBase> database;  // null when none is registered
    std::string deviceId;                                       // empty when the rank has no device
};
// The rank as `project` means it; without a project, as the request served on this thread does.
RankLookup LookupRank(const ProjectName& project, const std::string& rankId);
RankLookup LookupRank(const std::string& rankId);
// Why the compute operators of the rank cannot be listed: its profiler database has no TASK, no
// COMPUTE_TASK_INFO or no STRING_IDS, which names them ("the file has no table TASK"). Empty for a communication group, another
// kind of rank, or a file that has both.
std::string MissingComputeTables(const std::string& rankId, const std::string& group);
// When MissingComputeTables says why, records `code` with its message and that reason and
// returns true.
bool RefuseForMissingComputeTables(const std::string& rankId, const std::string& group, int code);
// The same for the baseline's file id.
RankLookup LookupFile(const std::string& fileId);

// The rank of a page request asked in `project`, the database looked up first: nothing when
// the request ends here with `succeeded` (no database: success with an empty answer, after a
// warning; no device: 2001 recorded, after an error line).
std::optional<RankLookup> ResolvePageRank(const std::string& operation, const ProjectName& project,
                                          const std::string& rankId, const std::string& context, bool& succeeded);
// The same for a comparison, which looks at the device first.
std::optional<RankLookup> ResolveCompareRank(const std::string& operation, const ProjectName& project,
                                             const std::string& rankId, const std::string& context, bool& succeeded);

// The baseline side of a comparison.
struct BaselineLookup {
    enum class Found { YES, NO_BASELINE, NO_DATABASE, NO_DEVICE };
    RankLookup rank;
    std::string name;     // the file name of the baseline's file id
    std::string context;  // "rankId=.., baselineName=.., group=.." of its log lines
    Found found = Found::NO_BASELINE;
};
// The baseline of a comparison as the baseline context names it, without a log line of its
// own: its database and device (the one of `deviceId`, the compared rank's, when the baseline
// holds it, else its first).
BaselineLookup FindBaseline(const std::string& operation, const std::string& rankId, const std::string& deviceId,
                            const std::string& group);
// False when the comparison ends at its baseline, after its log line, with `succeeded`: no
// baseline (2103), no baseline database (success, empty, a warning), no baseline device (2001).
bool ReportBaseline(const std::string& operation, const BaselineLookup& baseline, const std::string& rankContext,
                    bool& succeeded);
// Both: nothing when the comparison ends at its baseline.
std::optional<BaselineLookup> ResolveBaseline(const std::string& operation, const std::string& rankId,
                                              const std::string& deviceId, const std::string& group,
                                              const std::string& rankContext, bool& succeeded);

// The file id of the configured baseline, empty when there is none. The framework waits while
// a baseline is still parsing; a wait of a second or more is logged with `operation`.
std::string ResolveBaselineFileId(const std::string& operation);

// Fills the response's base from the request and sends it: success, or failure after
// SetRequestError(failureCode) when `failureCode` is not 0. Returns `ok`.
template <typename Response>
bool FinishRequest(const Protocol::Request& request, std::unique_ptr<Response> response, bool ok, int failureCode = 0)
{
    ModuleRequestHandler::SetBaseResponse(request, *response);
    if (!ok && failureCode != 0) {
        SetRequestError(failureCode);
    }
    SendResponse(std::move(response), ok, "", 9999);
    return ok;
}

}  // namespace Vorn::Module::Operator
