#include "modules/timeline/handler/TimelineRequestFrame.h"

namespace Vorn::Module::Timeline {

DbPath RequestFile(const DbPath& dbPath, const RankId& rank)
{
    return dbPath.Empty() ? FileOfRank(rank) : dbPath;
}

TraceConnection FindRequestDatabase(const DbPath& dbPath, const RankId& rank)
{
    return GetTraceDatabase(RequestFile(dbPath, rank));
}

}  // namespace Vorn::Module::Timeline
