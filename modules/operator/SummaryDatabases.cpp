/*
 * Finds and creates operator databases through the shared database manager and hands them out as
 * the summary type. Ranks, file names and paths are first turned into a file id or a key; a file
 * id goes through the manager's aliases, a key straight to the lookup. The single lookups log a
 * miss on request and still return the empty pointer, so callers must check it.
 */
#include "modules/operator/SummaryDatabases.h"

#include "database/RankResolver.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/operator/DbSummaryDataBase.h"
#include "modules/operator/TextSummaryDataBase.h"
#include "modules/timeline/engine/TrackInfoManager.h"

namespace Vorn::Module::Timeline {

namespace {

SummaryDatabase AsSummaryDatabase(const DataBaseManager::DatabaseHandle& database)
{
    return DatabaseOfKind<Summary::VirtualSummaryDataBase>(database);
}

// Passes the pointer through unchanged; a miss is logged under the key that was looked up, and
// only when asked for.
SummaryDatabase LoggedIfMissing(SummaryDatabase database, const std::string& key, bool logMissing)
{
    if (!database && logMissing) {
        Server::ServerLog::Error("Can't find summary database. FileId=%", key);
    }
    return database;
}

}  // namespace

SummaryDatabase CreateSummaryDatabase(const std::string& fileId, const std::string& path)
{
    return AsSummaryDatabase(DataBaseManager::Instance().CreateFileDatabase(DatabaseKind::SUMMARY, fileId, path));
}

SummaryDatabase GetSummaryDatabaseByResolvedId(const std::string& key, bool logMissing)
{
    return LoggedIfMissing(AsSummaryDatabase(DataBaseManager::Instance().FindDatabase(DatabaseKind::SUMMARY, key)),
                           key, logMissing);
}

SummaryDatabase GetSummaryDatabase(const FileId& file, bool logMissing)
{
    const auto found = DataBaseManager::Instance().FindDatabaseByAlias(DatabaseKind::SUMMARY, file.Text());
    // The log names the key the alias led to, not the file id that was asked for.
    return LoggedIfMissing(AsSummaryDatabase(found.database), found.key, logMissing);
}

SummaryDatabase GetSummaryDatabaseByFileName(const std::string& pathOrName, const RankId& rank, bool logMissing)
{
    // The track information names the file id the rank's card was registered under.
    return GetSummaryDatabase(
        FileId(TrackInfoManager::Instance().FindClusterRank(FileUtil::GetFileName(pathOrName), rank.Text())), logMissing);
}

std::vector<SummaryDatabase> GetAllSummaryDatabases()
{
    const auto databases = DataBaseManager::Instance().GetAllDatabases(DatabaseKind::SUMMARY);
    return DatabasesOfKind<Summary::VirtualSummaryDataBase>(databases);
}

SummaryDatabase GetSummaryDatabase(const DbPath& path, bool logMissing)
{
    return GetSummaryDatabaseByResolvedId(path.Text(), logMissing);
}

SummaryDatabase GetSummaryDatabase(const ProjectName& project, const RankId& rank, bool logMissing)
{
    // The rank is resolved to a database path first, and that path then serves as the key.
    return GetSummaryDatabase(RankResolver::Instance().ResolveOperatorRank(project, rank).dbPath, logMissing);
}

SummaryDatabase CreateSummaryDatabase(const FileId& fileId, const DbPath& path)
{
    return CreateSummaryDatabase(fileId.Text(), path.Text());
}

// Both kinds are given the caller's lock, so databases made with the same one exclude each other
// wherever they take it.
std::unique_ptr<Database> MakeSummaryDatabase(DataType type, const std::shared_ptr<std::recursive_mutex>& pathLock)
{
    if (type == DataType::TEXT) {
        return std::make_unique<Summary::TextSummaryDataBase>(pathLock);
    }
    if (type == DataType::DB) {
        return std::make_unique<FullDb::DbSummaryDataBase>(pathLock);
    }
    return nullptr;
}

}  // namespace Vorn::Module::Timeline
