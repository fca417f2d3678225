#include "modules/timeline/handler/TimelineRequestFrame.h"

#include "modules/global/BaselineContext.h"
#include "protocol/TimelineErrorTable.h"

namespace Vorn::Module::Timeline {

DbPath RequestFile(const std::string& dbPath, const RankId& rank)
{
    return dbPath.empty() ? FileOfRank(rank) : DbPath(dbPath);
}

TraceConnection FindRequestDatabase(const std::string& dbPath, const RankId& rank)
{
    return GetTraceDatabase(RequestFile(dbPath, rank));
}

int32_t MissingDatabaseCode(const RankId& rank)
{
    auto& baseline = Global::BaselineContext::Instance();
    const bool ended = RankOfBaselineId(rank.Text()).has_value() && baseline.GetStoredFileId().empty() &&
                       baseline.GetBaselineText().empty();
    return ended ? BASELINE_NOT_SET : CONNECT_DATABASE_FAILED;
}

}  // namespace Vorn::Module::Timeline
