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

TraceConnection GetTraceDatabase(const FileId& file)
{
    const DbPath path = RankResolver::Instance().PathOfFile(file);
    return GetTraceDatabase(path.Empty() ? DbPath(file.Text()) : path);
}

TraceConnection GetTraceDatabaseByResolvedId(const std::string& key)
{
    return AsTraceConnection(DataBaseManager::Instance().GetTraceConnectionByResolvedId(key));
}

TraceConnection GetTraceDatabaseByHostPattern(const RankId& rank)
{
    return AsTraceConnection(DataBaseManager::Instance().GetTraceConnectionByHostPattern(rank.Text()));
}

TraceConnection GetTraceDatabaseByFileName(const std::string& pathOrName, const RankId& rank)
{
    // The track information names the lane key of the rank's card, resolved as the rank is.
    return GetTraceDatabase(
        RankId(TrackInfoManager::Instance().FindClusterRank(FileUtil::GetFileName(pathOrName), rank.Text())));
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
    // The tables are asked by the card id of the request, resolved as a rank id is.
    const TraceConnection database = GetTraceDatabase(RankId(fileId));
    if (!database) {
        ResetQuery();
        return std::string();
    }
    return database->GetHostName();
}

}  // namespace Vorn::Module::Timeline
