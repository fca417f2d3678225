// The database manager's other database kinds (summary, memory, platform, leak, snapshot,
// cluster and communication-detail), the device id of each rank and the baseline release.

#include "database/DataBaseManager.h"

#include <algorithm>

#include "common/RankIds.h"
#include "database/DataBaseManagerMaps.h"
#include "database/NormalizeFilePath.h"
#include "database/RankResolver.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;
using DataBaseManagerMaps::AllValues;
using DataBaseManagerMaps::FindWithLaneSource;
using DataBaseManagerMaps::ReleaseList;
using DataBaseManagerMaps::TakeEntry;

namespace {

constexpr const char* MISSING_DEVICE_ID = "Don't find deviceId in rankIdToDeviceIdMap";

}  // namespace

// ---- Summary, memory, platform, leak and snapshot ----

DataBaseManager::DatabaseMap* DataBaseManager::DatabaseMapOf(DatabaseKind kind)
{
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

DataBaseManager::DatabaseHandle DataBaseManager::MakeDatabase(DatabaseKind kind, DataType type, const std::string& path)
{
    const DatabaseFactory factory = DatabaseFactories::Instance().Find(kind);
    return factory ? DatabaseHandle(factory(type, GetOrCreateDbMutex(path))) : nullptr;
}

DataBaseManager::DatabaseHandle DataBaseManager::FindOrMakeDatabase(DatabaseMap& map, DatabaseKind kind, DataType type,
                                                                    const std::string& path)
{
    if (const auto existing = map.find(path); existing != map.end()) {
        return existing->second;
    }
    DatabaseHandle database = MakeDatabase(kind, type, path);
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
    if (map == nullptr) {
        return nullptr;
    }
    registeredDbPaths.insert(path);
    const DataType type = GetDataType(path);
    RegisterFileIdAlias(fileId, path);
    return FindOrMakeDatabase(*map, kind, type, path);
}

DataBaseManager::DatabaseHandle DataBaseManager::CreateRankDatabase(DatabaseKind kind, const std::string& rankKey,
                                                                    const std::string& path)
{
    Lock lock(mutex);
    DatabaseMap* const map = DatabaseMapOf(kind);
    if (map == nullptr) {
        return nullptr;
    }
    registeredDbPaths.insert(path);
    // The alias ends at the smallest normalised path, whatever the order of the calls.
    const auto alias = aliasMap.find(rankKey);
    if (alias == aliasMap.end()) {
        aliasMap.emplace(rankKey, path);
    } else if (NormalizeFilePath(path) < NormalizeFilePath(alias->second)) {
        alias->second = path;
    }
    pathToFileIdMap.emplace(path, rankKey);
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

DataBaseManager::DatabaseHandle DataBaseManager::FindDatabase(DatabaseKind kind, const std::string& key)
{
    Lock lock(mutex);
    DatabaseMap* const map = DatabaseMapOf(kind);
    return map == nullptr ? nullptr : FindWithLaneSource(*map, laneSourceMap, key);
}

DataBaseManager::FoundDatabase DataBaseManager::FindDatabaseByAlias(DatabaseKind kind, const std::string& id)
{
    Lock lock(mutex);
    FoundDatabase found;
    found.key = ResolveFileId(id);
    found.database = FindDatabase(kind, found.key);
    return found;
}

std::vector<DataBaseManager::DatabaseHandle> DataBaseManager::GetAllDatabases(DatabaseKind kind)
{
    Lock lock(mutex);
    DatabaseMap* const map = DatabaseMapOf(kind);
    return map == nullptr ? std::vector<DatabaseHandle>() : AllValues(*map);
}

// ---- Cluster and communication-detail pools ----

DataBaseManager::DatabaseHandle DataBaseManager::GetClusterConnection(const std::string& clusterKey)
{
    std::shared_ptr<ClusterPool> pool;
    {
        Lock lock(mutex);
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
    return path != clusterKeyMap.end() && clusterPoolMap.count(path->second) != 0;
}

std::vector<DataBaseManager::DatabaseHandle> DataBaseManager::GetAllClusterConnections()
{
    std::vector<std::shared_ptr<ClusterPool>> pools;
    {
        Lock lock(mutex);
        pools = AllValues(clusterPoolMap);
    }
    std::vector<DatabaseHandle> connections;
    connections.reserve(pools.size());
    for (const auto& pool : pools) {
        connections.push_back(pool->GetConnection());
    }
    return connections;
}

void DataBaseManager::RemoveClusterPool(const std::string& path)
{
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
    if (mode != communicationDetailModeMap.end() && pool != communicationDetailPoolMap.end()) {
        result.pool = pool->second;
        result.mode = mode->second;
        result.found = true;
    }
    return result;
}

// ---- Ranks and devices ----

void DataBaseManager::SetRankDeviceId(const std::string& dbKey, const std::string& rankKey,
                                      const std::string& deviceId)
{
    if (dbKey.empty() || rankKey.empty()) {
        return;
    }
    std::string value = deviceId;
    if (value.empty()) {
        // "Baseline_3" (or "host Baseline_3") with no device id of its own stands for device 3.
        const size_t prefix = rankKey.find(BASELINE_ID_PREFIX);
        if (prefix != std::string::npos) {
            value = rankKey.substr(prefix + BASELINE_ID_PREFIX.size());
        }
    }
    Lock lock(mutex);
    rankIdToDeviceIdMap[{dbKey, rankKey}] = std::move(value);
}

std::string DataBaseManager::FindRankDeviceId(const std::string& dbKey, const std::string& rankKey)
{
    Lock lock(mutex);
    const auto found = rankIdToDeviceIdMap.find({dbKey, rankKey});
    return found == rankIdToDeviceIdMap.end() ? std::string() : found->second;
}

std::string DataBaseManager::GetDeviceIdByDbKey(const std::string& dbKey, const std::string& rankKey)
{
    std::string deviceId = FindRankDeviceId(dbKey, rankKey);
    if (deviceId.empty()) {
        ServerLog::Warn(MISSING_DEVICE_ID);
    }
    return deviceId;
}

std::string DataBaseManager::GetDeviceIdByRankId(const std::string& rankKey, bool warn)
{
    Lock lock(mutex);
    std::string deviceId = FindRankDeviceId(ResolveFileId(rankKey), rankKey);
    if (deviceId.empty() && warn) {
        ServerLog::Warn(MISSING_DEVICE_ID);
    }
    return deviceId;
}

bool DataBaseManager::SetRankDeviceIdIfMissing(const std::string& rankKey, const std::string& deviceId,
                                               const std::string& dbKeyWithoutAlias)
{
    if (rankKey.empty() || deviceId.empty()) {
        return false;
    }
    // One lock over the look-up and the write: two parses of a rank may learn its device at once.
    Lock lock(mutex);
    const std::string alias = ResolveFileId(rankKey);
    if (!FindRankDeviceId(alias, rankKey).empty()) {
        return false;
    }
    const std::string& dbKey = alias.empty() ? dbKeyWithoutAlias : alias;
    if (dbKey.empty()) {
        return false;
    }
    rankIdToDeviceIdMap[{dbKey, rankKey}] = deviceId;
    return true;
}

void DataBaseManager::RemoveRankDeviceId(const std::string& dbKey, const std::string& rankKey)
{
    Lock lock(mutex);
    rankIdToDeviceIdMap.erase({dbKey, rankKey});
}

std::string DataBaseManager::GetDbPathByRankId(const std::string& rankKey)
{
    Lock lock(mutex);
    const auto found = tracePoolMap.find(ResolveFileId(rankKey));
    if (found == tracePoolMap.end()) {
        ServerLog::Error("Can't find db path for rank: %", rankKey);
        return "";
    }
    return found->second->GetPath();
}

// ---- Baseline ----

bool DataBaseManager::ReleaseBaselineDatabases(bool releaseTrace, const std::string& baselineFileId)
{
    ReleaseList released;
    Lock lock(mutex);
    RankResolver::Instance().ForgetBaseline();
    // A baseline read from a file a project has open under the project's own id is that
    // project's to close; under an id of its own it may still share a file a project's import
    // holds, and then only the baseline's name for it goes.
    if (releaseTrace && RankOfBaselineId(baselineFileId)) {
        const std::string key = ResolveFileId(baselineFileId);
        if (!RankResolver::Instance().HoldsFile(DbPath(key))) {
            TakeEntry(tracePoolMap, key, released);
            TakeEntry(communicationDetailPoolMap, key, released);
            communicationDetailModeMap.erase(key);
            pathToFileIdMap.erase(key);
            registeredDbPaths.erase(key);
        }
        aliasMap.erase(baselineFileId);
    }
    lock.unlock();
    return true;
}

}  // namespace Vorn::Module::Timeline
