/*
 * Resolves a request's file and its trace database through one shared path, and picks the error
 * code for a missing database.
 */
#include "modules/timeline/handler/TimelineRequestFrame.h"

#include "modules/global/BaselineContext.h"
#include "protocol/TimelineErrorTable.h"

namespace Vorn::Module::Timeline {

DbPath RequestFile(const DbPath& dbPath, const RankId& rank)
{
    return dbPath.Empty() ? FileOfRank(rank) : dbPath;
}

TraceConnection FindRequestDatabase(const DbPath& dbPath, const RankId& rank)
{
    return GetTraceDatabase(RequestFile(dbPath, rank));
}

int32_t MissingDatabaseCode(const RankId& rank)
{
    auto& baseline = Global::BaselineContext::Instance();
    // With a stored file id or a baseline text still set, a baseline rank reports a connection
    // failure instead.
    const bool ended = RankOfBaselineId(rank.Text()).has_value() && baseline.GetStoredFileId().empty() &&
                       baseline.GetBaselineText().empty();
    return ended ? BASELINE_NOT_SET : CONNECT_DATABASE_FAILED;
}

}  // namespace Vorn::Module::Timeline
