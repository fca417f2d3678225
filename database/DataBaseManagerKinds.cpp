// The database manager's other database kinds (summary, memory, platform, leak, snapshot,
// cluster and communication-detail), the trace pool of a rank and the baseline release.

#include "database/DataBaseManager.h"

#include <algorithm>

#include "common/RankIds.h"
#include "database/DataBaseManagerMaps.h"
#include "database/RankResolver.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;
using DataBaseManagerMaps::AllValues;
using DataBaseManagerMaps::FindWithLaneSource;
using DataBaseManagerMaps::ReleaseList;
using DataBaseManagerMaps::TakeEntry;

// ---- Summary, memory, platform, leak and snapshot ----

DataBaseManager::DatabaseMap* DataBaseManager::DatabaseMapOf(DatabaseKind kind)
{
    // The result points at a member map, so a caller must hold the manager's lock from this call
    // until it has finished with the map. A kind without such a map gives null, and the callers
    // here turn that into an empty result.
    switch (kind) {
        case DatabaseKind::SUMMARY:
            return &summaryDatabaseMap;
        case DatabaseKind::MEMORY:
            return &memoryDatabaseMap;
        case DatabaseKind::PLATFORM:
            return &platformDatabaseMap;
        case DatabaseKind::LODRIN:
            return &lodrinDatabaseMap;
        case DatabaseKind::MEM_SNAPSHOT:
            return &memSnapshotDatabaseMap;
        default:
            ServerLog::Error("Database kind ", static_cast<int32_t>(kind),
                             " is kept in pools, not as one object per path.");
            return nullptr;
    }
}

// Builds an object without storing it; FindOrMakeDatabase does the storing. The result is null
// when no factory is registered for the kind. The callers here hold the manager's lock while the
// object gets the mutex that belongs to its path.
DataBaseManager::DatabaseHandle DataBaseManager::MakeDatabase(DatabaseKind kind, DataType type, const std::string& path)
{
    const DatabaseFactory factory = DatabaseFactories::Instance().Find(kind);
    return factory ? DatabaseHandle(factory(type, DbMutexLocked(path))) : nullptr;
}

DataBaseManager::DatabaseHandle DataBaseManager::FindOrMakeDatabase(DatabaseMap& map, DatabaseKind kind, DataType type,
                                                                    const std::string& path)
{
    // The first object made for a path wins: a second request for "/a.db" gets the same handle,
    // and its `type` argument is then not looked at.
    if (const auto existing = map.find(path); existing != map.end()) {
        return existing->second;
    }
    DatabaseHandle database = MakeDatabase(kind, type, path);
    // A null result is not stored, so a later request for the same path tries the factory again
    // instead of finding an empty entry.
    if (database) {
        map.emplace(path, database);
    }
    return database;
}

DataBaseManager::DatabaseHandle DataBaseManager::CreateFileDatabase(DatabaseKind kind, const std::string& fileId,
                                                                    const std::string& path)
{
    Lock lock(mutex);
    DatabaseMap* const map = DatabaseMapOf(kind);
    // This test comes before the registrations, so a kind without a map leaves neither a
    // registered path nor an alias behind.
    if (map == nullptr) {
        return nullptr;
    }
    registeredDbPaths.insert(path);
    if (path.empty()) {
        ServerLog::Error("Failed to get data type: fileId is empty.");
    }
    const DataType type = DataTypeOfLocked(path);
    // The map entry is keyed by path; the file id goes only to the resolver, as another name for
    // that path.
    RankResolver::Instance().RegisterFileIdAlias(FileId(fileId), DbPath(path));
    return FindOrMakeDatabase(*map, kind, type, path);
}

// Works like CreateFileDatabase, but registers the rank key as a platform alias and passes a fixed
// DataType. The object is stored under its path, not under the rank key.
DataBaseManager::DatabaseHandle DataBaseManager::CreateRankDatabase(DatabaseKind kind, const std::string& rankKey,
                                                                    const std::string& path)
{
    Lock lock(mutex);
    DatabaseMap* const map = DatabaseMapOf(kind);
    if (map == nullptr) {
        return nullptr;
    }
    registeredDbPaths.insert(path);
    RankResolver::Instance().RegisterPlatformAlias(RankId(rankKey), DbPath(path));
    // No DataType is read: the kind has one class.
    return FindOrMakeDatabase(*map, kind, DataType::DB, path);
}

DataBaseManager::DatabaseHandle DataBaseManager::CreatePathDatabase(DatabaseKind kind, const std::string& path)
{
    Lock lock(mutex);
    DatabaseMap* const map = DatabaseMapOf(kind);
    if (map == nullptr) {
        return nullptr;
    }
    // An empty path stands for whichever database is registered: the first map entry is returned
    // and nothing new is made. With "/a.db" as the sole entry, an empty request gets that object.
    if (path.empty() && !map->empty()) {
        return map->begin()->second;
    }
    // The leak views ask with the empty key; with nothing registered they get an unopened
    // object of their own, so a parse about to register its file never finds it in its place.
    // No DataType is read: each kind has one class.
    if (path.empty() && kind == DatabaseKind::LODRIN) {
        return MakeDatabase(kind, DataType::DB, path);
    }
    return FindOrMakeDatabase(*map, kind, DataType::DB, path);
}

// `laneSource` is a parameter because it has to be read from the resolver before the manager's
// lock is taken, while this method needs that lock held.
DataBaseManager::DatabaseHandle DataBaseManager::FindDatabaseLocked(DatabaseKind kind, const std::string& key,
                                                                    const std::optional<DbPath>& laneSource)
{
    AssertHeld(mutex);
    DatabaseMap* const map = DatabaseMapOf(kind);
    return map == nullptr ? nullptr : FindWithLaneSource(*map, laneSource, key);
}

DataBaseManager::DatabaseHandle DataBaseManager::FindDatabase(DatabaseKind kind, const std::string& key)
{
    // Read before the lock, see FindDatabaseLocked. If `key` has no entry but its lane source is
    // "/a.db", the handle stored under "/a.db" is returned.
    const std::optional<DbPath> laneSource = RankResolver::Instance().LaneSourceOf(RankId(key));
    Lock lock(mutex);
    return FindDatabaseLocked(kind, key, laneSource);
}

DataBaseManager::FoundDatabase DataBaseManager::FindDatabaseByAlias(DatabaseKind kind, const std::string& id)
{
    FoundDatabase found;
    // The key is filled in even when no database is found, so the caller can still tell which key
    // was searched.
    found.key = PathAsAsked(id);
    found.database = FindDatabase(kind, found.key);
    return found;
}

std::vector<DataBaseManager::DatabaseHandle> DataBaseManager::GetAllDatabases(DatabaseKind kind)
{
    Lock lock(mutex);
    DatabaseMap* const map = DatabaseMapOf(kind);
    // The handles are copied under the lock, so the caller can walk them without it; databases
    // registered later are not in the list.
    return map == nullptr ? std::vector<DatabaseHandle>() : AllValues(*map);
}

// ---- Cluster and communication-detail pools ----

DataBaseManager::DatabaseHandle DataBaseManager::GetClusterConnection(const std::string& clusterKey)
{
    // A shared pointer, so the pool stays alive through the borrow even if RemoveClusterPool or
    // ClearClusterPools takes it out of the map meanwhile.
    std::shared_ptr<ClusterPool> pool;
    {
        Lock lock(mutex);
        // The lookup has two steps, cluster key to path and path to pool. An unknown key is looked
        // up as the empty path, so it finds a pool only if one is stored under that path.
        const auto path = clusterKeyMap.find(clusterKey);
        const auto found = clusterPoolMap.find(path == clusterKeyMap.end() ? std::string() : path->second);
        if (found == clusterPoolMap.end()) {
            return nullptr;
        }
        pool = found->second;
    }
    // The borrow may wait, so it runs without the manager's lock.
    return pool->GetConnection();
}

bool DataBaseManager::HasClusterDatabase(const std::string& clusterKey)
{
    Lock lock(mutex);
    const auto path = clusterKeyMap.find(clusterKey);
    // Stricter than GetClusterConnection: an unknown key gives false without trying the empty
    // path. No connection is borrowed, so the call does not wait for one.
    return path != clusterKeyMap.end() && clusterPoolMap.count(path->second) != 0;
}

std::vector<DataBaseManager::DatabaseHandle> DataBaseManager::GetAllClusterConnections()
{
    std::vector<std::shared_ptr<ClusterPool>> pools;
    {
        Lock lock(mutex);
        // The pools are copied first because borrowing may wait and must not happen under the
        // manager's lock.
        pools = AllValues(clusterPoolMap);
    }
    std::vector<DatabaseHandle> connections;
    connections.reserve(pools.size());
    for (const auto& pool : pools) {
        // Results are not filtered, so the list has one entry per pool, null ones included. The
        // connections already borrowed stay lent while the later pools are asked.
        connections.push_back(pool->GetConnection());
    }
    return connections;
}

void DataBaseManager::RemoveClusterPool(const std::string& path)
{
    // Must stay declared before `lock`: the pool may be closed when this list is destroyed, and
    // that may wait for lent connections.
    ReleaseList released;
    Lock lock(mutex);
    if (clusterPoolMap.count(path) == 0) {
        return;
    }
    TakeEntry(clusterPoolMap, path, released);
    EraseFirstClusterKeyOf(path);
    lock.unlock();
}

void DataBaseManager::ClearClusterPools()
{
    std::map<std::string, std::shared_ptr<ClusterPool>> removed;
    Lock lock(mutex);
    // The swap empties the map at once, so the pools are let go from `removed` after the unlock.
    // The keys go under the same lock, so no other holder of it sees keys whose pools have gone.
    removed.swap(clusterPoolMap);
    clusterKeyMap.clear();
    lock.unlock();
}

DataBaseManager::CommunicationDetailPool DataBaseManager::GetCommunicationDetailPool(const std::string& fileId)
{
    Lock lock(mutex);
    CommunicationDetailPool result;
    const auto mode = communicationDetailModeMap.find(fileId);
    const auto pool = communicationDetailPoolMap.find(fileId);
    // Pool and mode live in two maps under the same file id. Both must be present before `found`
    // is set, so a caller never gets a pool with a mode that was not recorded.
    if (mode != communicationDetailModeMap.end() && pool != communicationDetailPoolMap.end()) {
        result.pool = pool->second;
        result.mode = mode->second;
        result.found = true;
    }
    return result;
}

// ---- Ranks ----

std::string DataBaseManager::GetDbPathByRankId(const std::string& rankKey)
{
    const std::string key = PathAsAsked(rankKey);
    Lock lock(mutex);
    const auto found = tracePoolMap.find(key);
    if (found == tracePoolMap.end()) {
        ServerLog::Error("Can't find db path for rank: %", rankKey);
        return "";
    }
    // The path comes from the trace pool itself, so a rank without a trace pool gives an empty
    // string and an error in the log.
    return found->second->GetPath();
}

// ---- Baseline ----

bool DataBaseManager::ReleaseBaselineDatabases(bool releaseTrace, const std::string& baselineFileId)
{
    ReleaseList released;
    auto& resolver = RankResolver::Instance();
    // A baseline read from a file a project has open under the project's own id is that
    // project's to close; under an id of its own it may still share a file a project's import
    // holds, and then only the baseline's name for it goes.
    if (!releaseTrace || !RankOfBaselineId(baselineFileId)) {
        resolver.ForgetBaseline();
        return true;
    }
    Lock lock(mutex);
    // The alias goes first because its removal reports both the path it stood for and whether
    // something else still holds that path. If it is held, the maps below stay as they are.
    const RankResolver::ForgottenBaseline forgotten = resolver.ForgetBaselineAlias(FileId(baselineFileId));
    if (!forgotten.held) {
        const std::string& key = forgotten.path.Text();
        TakeEntry(tracePoolMap, key, released);
        TakeEntry(communicationDetailPoolMap, key, released);
        // The mode goes together with its pool, since GetCommunicationDetailPool needs both
        // entries.
        communicationDetailModeMap.erase(key);
        registeredDbPaths.erase(key);
    }
    // The pools in `released` are destroyed after this point, on return, when the manager's lock
    // is free again.
    lock.unlock();
    return true;
}

}  // namespace Vorn::Module::Timeline
