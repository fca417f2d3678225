// The database manager's other database kinds (summary, memory, platform, leak, snapshot,
// cluster and communication-detail), the device id of each rank and the baseline release.

#include "database/DataBaseManager.h"

#include <algorithm>

#include "database/DataBaseManagerMaps.h"
#include "database/NormalizeFilePath.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/leaks/LodrinDatabase.h"
#include "modules/memory/DbMemoryDataBase.h"
#include "modules/memory/TextMemoryDataBase.h"
#include "modules/numa/DbPlatformDataBase.h"
#include "modules/operator/DbSummaryDataBase.h"
#include "modules/operator/TextSummaryDataBase.h"
#include "modules/snapshot/MemSnapshotDatabase.h"
#include "modules/timeline/engine/TrackInfoManager.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;
using DataBaseManagerMaps::AllValues;
using DataBaseManagerMaps::FindWithLaneSource;
using DataBaseManagerMaps::ReleaseList;
using DataBaseManagerMaps::TakeEntry;

namespace {

constexpr const char* MISSING_DEVICE_ID = "Don't find deviceId in rankIdToDeviceIdMap";
constexpr const char* BASELINE_PREFIX = "Baseline_";

// Empty path and a non-empty map: the first entry; otherwise the entry of the path, made by
// `create` when missing.
template <typename Map, typename Create>
typename Map::mapped_type FindOrCreateByPath(Map& map, const std::string& path, Create create)
{
    if (path.empty() && !map.empty()) {
        return map.begin()->second;
    }
    typename Map::mapped_type& entry = map[path];
    if (!entry) {
        entry = create();
    }
    return entry;
}

}  // namespace

// ---- Summary ----

DataBaseManager::SummaryDatabase DataBaseManager::CreateSummaryDatabase(const std::string& fileId,
                                                                        const std::string& path)
{
    Lock lock(mutex);
    registeredDbPaths.insert(path);
    const DataType type = GetDataType(path);
    RegisterFileIdAlias(fileId, path);
    if (const auto existing = summaryDatabaseMap.find(path); existing != summaryDatabaseMap.end()) {
        return existing->second;
    }
    SummaryDatabase database;
    if (type == DataType::TEXT) {
        database = std::make_shared<Summary::TextSummaryDataBase>(GetDbMutex(path));
    } else if (type == DataType::DB) {
        database = std::make_shared<FullDb::DbSummaryDataBase>(GetDbMutex(path));
    } else {
        return nullptr;
    }
    summaryDatabaseMap.emplace(path, database);
    return database;
}

DataBaseManager::SummaryDatabase DataBaseManager::GetSummaryDatabaseByResolvedId(const std::string& key,
                                                                                 bool logMissing)
{
    Lock lock(mutex);
    SummaryDatabase database = FindWithLaneSource(summaryDatabaseMap, laneSourceMap, key);
    if (!database && logMissing) {
        ServerLog::Error("Can't find summary database. FileId=%", key);
    }
    return database;
}

DataBaseManager::SummaryDatabase DataBaseManager::GetSummaryDatabase(const std::string& fileId, bool logMissing)
{
    Lock lock(mutex);
    return GetSummaryDatabaseByResolvedId(ResolveFileId(fileId), logMissing);
}

DataBaseManager::SummaryDatabase DataBaseManager::GetSummaryDatabaseByFileName(const std::string& pathOrName,
                                                                              const std::string& rank)
{
    const std::string id = TrackInfoManager::Instance().FindClusterRank(FileUtil::GetFileName(pathOrName), rank);
    return GetSummaryDatabase(id, true);
}

std::vector<DataBaseManager::SummaryDatabase> DataBaseManager::GetAllSummaryDatabases()
{
    Lock lock(mutex);
    return AllValues(summaryDatabaseMap);
}

// ---- Memory ----

DataBaseManager::MemoryDatabase DataBaseManager::CreateMemoryDatabase(const std::string& fileId,
                                                                      const std::string& path)
{
    Lock lock(mutex);
    registeredDbPaths.insert(path);
    const DataType type = GetDataType(path);
    RegisterFileIdAlias(fileId, path);
    MemoryDatabase& database = memoryDatabaseMap[path];
    if (!database) {
        if (type == DataType::DB) {
            database = std::make_shared<FullDb::DbMemoryDataBase>(GetDbMutex(path));
        } else {
            database = std::make_shared<Memory::TextMemoryDataBase>(GetDbMutex(path));
        }
    }
    // An open database keeps the path it was opened with.
    database->SetDbPathIfClosed(path);
    return database;
}

DataBaseManager::MemoryDatabase DataBaseManager::GetMemoryDatabaseByResolvedId(const std::string& key)
{
    Lock lock(mutex);
    MemoryDatabase database = FindWithLaneSource(memoryDatabaseMap, laneSourceMap, key);
    if (!database) {
        ServerLog::Error("Can't find memory database. FileId:", key);
    }
    return database;
}

DataBaseManager::MemoryDatabase DataBaseManager::GetMemoryDatabase(const std::string& fileId)
{
    Lock lock(mutex);
    return GetMemoryDatabaseByResolvedId(ResolveFileId(fileId));
}

std::vector<DataBaseManager::MemoryDatabase> DataBaseManager::GetAllMemoryDatabases()
{
    Lock lock(mutex);
    return AllValues(memoryDatabaseMap);
}

// ---- Platform ----

DataBaseManager::PlatformDatabase DataBaseManager::CreatePlatformDatabase(const std::string& rankKey,
                                                                          const std::string& path)
{
    Lock lock(mutex);
    registeredDbPaths.insert(path);
    // The alias ends at the smallest normalised path, whatever the order of the calls.
    const auto alias = aliasMap.find(rankKey);
    if (alias == aliasMap.end()) {
        aliasMap.emplace(rankKey, path);
    } else if (NormalizeFilePath(path) < NormalizeFilePath(alias->second)) {
        alias->second = path;
    }
    pathToFileIdMap.emplace(path, rankKey);
    PlatformDatabase& database = platformDatabaseMap[path];
    if (!database) {
        database = std::make_shared<FullDb::DbPlatformDataBase>(GetDbMutex(path));
    }
    ServerLog::Info("[Platform] Database created for rankId: ", rankKey, path);
    return database;
}

DataBaseManager::PlatformDatabase DataBaseManager::GetPlatformDatabase(const std::string& id)
{
    Lock lock(mutex);
    const std::string key = ResolveFileId(id);
    PlatformDatabase database = FindWithLaneSource(platformDatabaseMap, laneSourceMap, key);
    if (!database) {
        ServerLog::Error("Can't find platform database. FileId:", key);
    }
    return database;
}

std::vector<DataBaseManager::PlatformDatabase> DataBaseManager::GetAllPlatformDatabases()
{
    Lock lock(mutex);
    return AllValues(platformDatabaseMap);
}

// ---- Leak and snapshot ----

DataBaseManager::LodrinDatabaseHandle DataBaseManager::CreateLodrinDatabase(const std::string& path)
{
    Lock lock(mutex);
    // The leak views ask with the empty key; with nothing registered they get an unopened
    // object of their own, so a parse about to register its file never finds it in its place.
    if (path.empty() && lodrinDatabaseMap.empty()) {
        return std::make_shared<FullDb::LodrinDatabase>(GetDbMutex(path));
    }
    return FindOrCreateByPath(lodrinDatabaseMap, path,
                              [this, &path] { return std::make_shared<FullDb::LodrinDatabase>(GetDbMutex(path)); });
}

std::vector<DataBaseManager::LodrinDatabaseHandle> DataBaseManager::GetAllLodrinDatabases()
{
    Lock lock(mutex);
    return AllValues(lodrinDatabaseMap);
}

DataBaseManager::MemSnapshotDatabaseHandle DataBaseManager::CreateMemSnapshotDatabase(const std::string& path)
{
    Lock lock(mutex);
    return FindOrCreateByPath(memSnapshotDatabaseMap, path, [this, &path] {
        return std::make_shared<FullDb::MemSnapshotDatabase>(GetOrCreateDbMutex(path));
    });
}

// ---- Cluster and communication-detail pools ----

DataBaseManager::ClusterConnection DataBaseManager::GetClusterDatabase(const std::string& clusterKey)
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

std::vector<DataBaseManager::ClusterConnection> DataBaseManager::GetAllClusterDatabases()
{
    std::vector<std::shared_ptr<ClusterPool>> pools;
    {
        Lock lock(mutex);
        pools = AllValues(clusterPoolMap);
    }
    std::vector<ClusterConnection> connections;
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
        // "Baseline_3" with no device id of its own stands for device 3.
        const size_t prefix = rankKey.find(BASELINE_PREFIX);
        if (prefix != std::string::npos) {
            value = rankKey.substr(prefix + std::char_traits<char>::length(BASELINE_PREFIX));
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
    if (releaseTrace) {
        const std::string key = ResolveFileId(baselineFileId);
        TakeEntry(tracePoolMap, key, released);
        TakeEntry(communicationDetailPoolMap, key, released);
        communicationDetailModeMap.erase(key);
        aliasMap.erase(baselineFileId);
        pathToFileIdMap.erase(key);
        registeredDbPaths.erase(key);
    }
    lock.unlock();
    return true;
}

}  // namespace Vorn::Module::Timeline
