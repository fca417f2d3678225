/*
 * Creates and looks up the memory databases that DataBaseManager keeps, narrowing its handles to
 * the memory type. Creation can return a database that is not open yet, while the single lookups
 * end in one shared check that logs and returns null until it is open. Callers of a lookup must
 * therefore handle null.
 */
#include "modules/memory/MemoryDatabases.h"

#include "database/RankResolver.h"
#include "framework/ServerLog.h"
#include "modules/memory/DbMemoryDataBase.h"
#include "modules/memory/TextMemoryDataBase.h"

namespace Vorn::Module::Timeline {

namespace {

MemoryDatabase AsMemoryDatabase(const DataBaseManager::DatabaseHandle& database)
{
    return DatabaseOfKind<Memory::VirtualMemoryDataBase>(database);
}

// A database is found only once its import has opened it: one found earlier (another import's
// rank of the same id resolved to it) would be read while it is opened.
MemoryDatabase OpenOrLogged(MemoryDatabase database, const std::string& key)
{
    if (!database) {
        Server::ServerLog::Error("Can't find memory database. FileId:", key);
        return nullptr;
    }
    if (!database->IsOpen()) {
        Server::ServerLog::Warn("The memory database is not open yet. FileId:", key);
        return nullptr;
    }
    return database;
}

}  // namespace

// Skips the open check of the lookups, as the path has to be set before the database is opened.
MemoryDatabase CreateMemoryDatabase(const std::string& fileId, const std::string& path)
{
    MemoryDatabase database =
        AsMemoryDatabase(DataBaseManager::Instance().CreateFileDatabase(DatabaseKind::MEMORY, fileId, path));
    // An open database keeps the path it was opened with.
    if (database) {
        database->SetDbPathIfClosed(path);
    }
    return database;
}

MemoryDatabase GetMemoryDatabaseByResolvedId(const std::string& key)
{
    return OpenOrLogged(AsMemoryDatabase(DataBaseManager::Instance().FindDatabase(DatabaseKind::MEMORY, key)), key);
}

// The text may be an alias, so the log shows the key the lookup resolved it to.
MemoryDatabase GetMemoryDatabase(const FileId& file)
{
    const auto found = DataBaseManager::Instance().FindDatabaseByAlias(DatabaseKind::MEMORY, file.Text());
    return OpenOrLogged(AsMemoryDatabase(found.database), found.key);
}

// There is no open check here: the list can hold closed databases, so test IsOpen before reading
// one.
std::vector<MemoryDatabase> GetAllMemoryDatabases()
{
    const auto databases = DataBaseManager::Instance().GetAllDatabases(DatabaseKind::MEMORY);
    return DatabasesOfKind<Memory::VirtualMemoryDataBase>(databases);
}

// The path text serves as the key as it stands, without an alias step.
MemoryDatabase GetMemoryDatabase(const DbPath& path)
{
    return GetMemoryDatabaseByResolvedId(path.Text());
}

// Ranks that resolve to the same path share one database.
MemoryDatabase GetMemoryDatabase(const ProjectName& project, const RankId& rank)
{
    return GetMemoryDatabase(RankResolver::Instance().Resolve(project, rank).dbPath);
}

MemoryDatabase CreateMemoryDatabase(const FileId& fileId, const DbPath& path)
{
    return CreateMemoryDatabase(fileId.Text(), path.Text());
}

// Any type other than DB gets the text variant.
std::unique_ptr<Database> MakeMemoryDatabase(DataType type, const std::shared_ptr<std::recursive_mutex>& pathLock)
{
    if (type == DataType::DB) {
        return std::make_unique<FullDb::DbMemoryDataBase>(pathLock);
    }
    return std::make_unique<Memory::TextMemoryDataBase>(pathLock);
}

}  // namespace Vorn::Module::Timeline
