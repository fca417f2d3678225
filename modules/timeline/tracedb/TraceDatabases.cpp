#include "modules/timeline/tracedb/TraceDatabases.h"

#include "database/HostInfoTable.h"
#include "database/RankResolver.h"
#include "framework/FileUtil.h"
#include "framework/RequestProject.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"

namespace Vorn::Module::Timeline {

TraceConnection AsTraceConnection(const DataBaseManager::DatabaseHandle& connection)
{
    return DatabaseOfKind<VirtualTraceDatabase>(connection);
}

DbPath FileOfRank(const RankId& rank)
{
    auto& resolver = RankResolver::Instance();
    const ProjectName project(RequestProject::Current());
    DbPath path = resolver.PathOf(project, rank);
    if (!path.Empty()) {
        return path;
    }
    // A project whose import of the rank went (a reset, a delete in it) means no file for the
    // rank: never the latest import's, which the rank id alone would name.
    return resolver.IsKnownIn(project, rank) ? DbPath() : DbPath(rank.Text());
}

std::string RankDevice(const RankId& rank)
{
    return RankResolver::Instance().DeviceOf(RequestProject::Current(), rank, true);
}

TraceConnection GetTraceDatabase(const RankId& rank)
{
    return GetTraceDatabase(FileOfRank(rank));
}

TraceConnection GetTraceDatabase(const DbPath& path)
{
    return GetTraceDatabaseByResolvedId(path.Text());
}

TraceConnection GetTraceDatabase(const std::string& fileId)
{
    return AsTraceConnection(DataBaseManager::Instance().GetTraceConnection(fileId));
}

TraceConnection GetTraceDatabaseByResolvedId(const std::string& key)
{
    return AsTraceConnection(DataBaseManager::Instance().GetTraceConnectionByResolvedId(key));
}

TraceConnection GetTraceDatabaseByHostPattern(const std::string& rank)
{
    return AsTraceConnection(DataBaseManager::Instance().GetTraceConnectionByHostPattern(rank));
}

TraceConnection GetTraceDatabaseByFileName(const std::string& pathOrName, const std::string& rank)
{
    const std::string id = TrackInfoManager::Instance().FindClusterRank(FileUtil::GetFileName(pathOrName), rank);
    return GetTraceDatabase(id);
}

std::unique_ptr<Database> MakeTraceDatabase(DataType type, const std::shared_ptr<std::recursive_mutex>& pathLock)
{
    if (type == DataType::DB) {
        return std::make_unique<FullDb::DbTraceDataBase>(pathLock);
    }
    return std::make_unique<TextTraceDatabase>(pathLock);
}

std::string HostInfoTable::GetHostName(const std::string& fileId)
{
    const TraceConnection database = GetTraceDatabase(fileId);
    if (!database) {
        ResetQuery();
        return std::string();
    }
    return database->GetHostName();
}

}  // namespace Vorn::Module::Timeline
