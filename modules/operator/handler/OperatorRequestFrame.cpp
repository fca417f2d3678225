/*
 * Turns rank and baseline ids into a database and a device for the operator commands, and reports
 * why when that fails. The lookups go through RankResolver and may come back without a database or
 * a device, which the Resolve functions check. An empty optional tells the caller to stop, and
 * `succeeded` then says whether the request ends as a success without data or as a failure. For a
 * baseline, FindBaseline gathers the facts and ReportBaseline logs them and sets the error.
 */
#include "modules/operator/handler/OperatorRequestFrame.h"

#include <chrono>
#include <set>

#include "database/RankResolver.h"
#include "framework/FileUtil.h"
#include "framework/RequestProject.h"
#include "framework/ServerLog.h"
#include "modules/global/BaselineContext.h"
#include "modules/operator/SummaryDatabases.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/OperatorMessages.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Operator {

namespace {

// The database may be null and the device empty, independently of each other, so callers have to
// check both before they use the result.
RankLookup LookupResolved(const RankFile& file)
{
    return {file.fileId.Text(), Timeline::GetSummaryDatabase(file.dbPath, false), file.deviceId};
}

}  // namespace

std::string GetFileIdFromRankId(const std::string& rankId)
{
    return FileOfTextRank(RankId(rankId)).Text();
}

// Resolves a file id as a baseline, without a project, unlike LookupRank, which needs one to tell
// what the rank means.
RankLookup LookupFile(const std::string& fileId)
{
    return LookupResolved(RankResolver::Instance().ResolveBaseline(FileId(fileId)));
}

RankLookup LookupRank(const ProjectName& project, const std::string& rankId)
{
    return LookupResolved(RankResolver::Instance().ResolveOperatorRank(project, RankId(rankId)));
}

RankLookup LookupRank(const std::string& rankId)
{
    // Takes the project of the request being handled; code that runs outside a request should name
    // its project through the other overload.
    return LookupRank(ProjectName(RequestProject::Current()), rankId);
}

std::string ResolveBaselineFileId(const std::string& operation)
{
    // The call below can block until the baseline is parsed. The wait is timed with the steady
    // clock, which clock changes do not disturb, and logged from 1000 ms on.
    const auto start = std::chrono::steady_clock::now();
    std::string fileId = Global::BaselineContext::Instance().GetBaselineFileId();
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (waited >= 1000) {
        Server::ServerLog::Info("[Operator][%][ResolveBaseline] Waited % ms for the baseline to finish parsing.",
                                operation, waited);
    }
    return fileId;
}

// Returns the note on missing tables, or an empty string when there is nothing to report. Empty
// does not prove the tables exist: it also stands for communication groups and for ranks the check
// does not apply to.
std::string MissingComputeTables(const std::string& rankId, const std::string& group)
{
    if (Protocol::IsCommunicationOperatorGroup(group)) {
        return {};
    }
    auto& manager = Timeline::DataBaseManager::Instance();
    // The file the rank means, by its path: never the path fed back in as a rank id.
    const RankFile file = RankResolver::Instance().ResolveOperatorRank(ProjectName(RequestProject::Current()),
                                                                       RankId(rankId));
    const std::string& key = file.dbPath.Text();
    // The check needs a known path, a file of the DB type and a trace pool that already exists;
    // the trace database is asked for only after all three hold.
    if (key.empty() || manager.GetDataType(key) != Timeline::DataType::DB || !manager.HasTracePool(key)) {
        return {};
    }
    // The cast gives null for a trace database of another class, which ends in an empty note as
    // well.
    const auto trace = std::dynamic_pointer_cast<FullDb::DbTraceDataBase>(Timeline::GetTraceDatabaseByResolvedId(key));
    return trace ? trace->MissingTablesNote({FullDb::TableName::TASK, FullDb::TableName::COMPUTE_TASK_INFO,
                                                FullDb::TableName::STRING_IDS})
                 : std::string();
}

// True means refused: the error is then already set, as the code's own message, a colon and the
// note, and the caller only has to stop.
bool RefuseForMissingComputeTables(const std::string& rankId, const std::string& group, int code)
{
    const std::string reason = MissingComputeTables(rankId, group);
    if (reason.empty()) {
        return false;
    }
    ModuleRequestHandler::SetRequestContextError({code, GetErrorMessage(code) + ": " + reason});
    return true;
}

// The database is checked first, so a rank with neither database nor device ends as a success
// without data. ResolveCompareRank checks the device first and fails the same rank with 2001.
// `succeeded` is left untouched when a rank is returned.
std::optional<RankLookup> ResolvePageRank(const std::string& operation, const ProjectName& project,
                                          const std::string& rankId, const std::string& context, bool& succeeded)
{
    RankLookup rank = LookupRank(project, rankId);
    if (rank.database == nullptr) {
        LogGetDatabaseFailure(operation, context, false);
        succeeded = true;
        return std::nullopt;
    }
    if (rank.deviceId.empty()) {
        LogResolveDeviceFailure(operation, context);
        SetRequestError(2001);
        succeeded = false;
        return std::nullopt;
    }
    return rank;
}

// Swapping the two checks would change the answer for a rank that lacks both device and database,
// which fails here.
std::optional<RankLookup> ResolveCompareRank(const std::string& operation, const ProjectName& project,
                                             const std::string& rankId, const std::string& context, bool& succeeded)
{
    RankLookup rank = LookupRank(project, rankId);
    if (rank.deviceId.empty()) {
        LogResolveDeviceFailure(operation, context);
        SetRequestError(2001);
        succeeded = false;
        return std::nullopt;
    }
    if (rank.database == nullptr) {
        LogGetDatabaseFailure(operation, context, false);
        succeeded = true;
        return std::nullopt;
    }
    return rank;
}

namespace {

// A baseline of several devices is compared device by device: the one the compared rank ran
// on, or, when the baseline lacks it, the baseline's first. Its database is asked only when
// the device registered for its file id is not the compared one.
std::string MatchBaselineDevice(Summary::VirtualSummaryDataBase& baseline, const std::string& registered,
                                const std::string& deviceId)
{
    if (registered == deviceId) {
        return registered;
    }
    // With devices "0" and "1" and "0" registered, a compared rank on "1" gets "1", and one on "5"
    // falls back to "0".
    const std::set<std::string> devices = baseline.QueryDeviceIds();
    if (devices.count(deviceId) != 0) {
        return deviceId;
    }
    // The registered device goes before the first of the set, even if the set does not list it.
    // With no devices found, the registered one is returned too, empty or not, so the set is not
    // empty below.
    if (!registered.empty() || devices.empty()) {
        return registered;
    }
    // The set is ordered as text: of "2" and "10" the first is "10".
    return *devices.begin();
}

}  // namespace

// Logs no failure and sets no error itself, so a caller can look for a baseline without failing
// its request; ReportBaseline does both from the result.
BaselineLookup FindBaseline(const std::string& operation, const std::string& rankId, const std::string& deviceId,
                            const std::string& group)
{
    BaselineLookup baseline;
    const std::string baselineId = ResolveBaselineFileId(operation);
    if (baselineId.empty()) {
        return baseline;
    }
    baseline.name = FileUtil::GetFileName(baselineId);
    // Filled before the lookup, because the log lines for a missing database or device need it.
    baseline.context =
        "rankId=" + rankId + ", baselineName=" + baseline.name + ", group=" + Protocol::NormalizeOperatorGroup(group);
    baseline.rank = LookupFile(baselineId);
    if (baseline.rank.database == nullptr) {
        baseline.found = BaselineLookup::Found::NO_DATABASE;
        return baseline;
    }
    // Needs the database, hence the null check above. The matched device replaces the registered
    // one, so callers read the baseline's rows by the right device.
    baseline.rank.deviceId = MatchBaselineDevice(*baseline.rank.database, baseline.rank.deviceId, deviceId);
    baseline.found = baseline.rank.deviceId.empty() ? BaselineLookup::Found::NO_DEVICE : BaselineLookup::Found::YES;
    return baseline;
}

// True means the baseline can be used, and `succeeded` is then left alone. A missing database ends
// the request as a success without data; a missing baseline or device fails it with 2103 or 2001.
bool ReportBaseline(const std::string& operation, const BaselineLookup& baseline, const std::string& rankContext,
                    bool& succeeded)
{
    switch (baseline.found) {
        case BaselineLookup::Found::YES:
            return true;
        case BaselineLookup::Found::NO_BASELINE:
            LogResolveBaselineFailure(operation, rankContext);
            ModuleRequestHandler::SetRequestContextError({2103, NO_BASELINE_TEXT});
            succeeded = false;
            return false;
        case BaselineLookup::Found::NO_DATABASE:
            LogGetBaselineDatabaseFailure(operation, baseline.context);
            succeeded = true;
            return false;
        case BaselineLookup::Found::NO_DEVICE:
            LogResolveBaselineDeviceFailure(operation, baseline.context);
            SetRequestError(2001);
            succeeded = false;
            return false;
    }
    // Reached only by a value outside the cases above, which counts as unusable.
    return false;
}

std::optional<BaselineLookup> ResolveBaseline(const std::string& operation, const std::string& rankId,
                                              const std::string& deviceId, const std::string& group,
                                              const std::string& rankContext, bool& succeeded)
{
    BaselineLookup baseline = FindBaseline(operation, rankId, deviceId, group);
    if (!ReportBaseline(operation, baseline, rankContext, succeeded)) {
        return std::nullopt;
    }
    return baseline;
}

}  // namespace Vorn::Module::Operator
