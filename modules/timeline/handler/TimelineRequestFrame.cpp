#include "modules/timeline/handler/TimelineRequestFrame.h"

namespace Vorn::Module::Timeline {

DbPath RequestFile(const std::string& dbPath, const RankId& rank)
{
    return dbPath.empty() ? FileOfRank(rank) : DbPath(dbPath);
}

TraceConnection FindRequestDatabase(const std::string& dbPath, const RankId& rank)
{
    return GetTraceDatabase(RequestFile(dbPath, rank));
}

}  // namespace Vorn::Module::Timeline
