#include "database/DataBaseManager.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>
#include <thread>

#include "common/StringUtil.h"
#include "database/DataBaseManagerMaps.h"
#include "database/FileResetRegistry.h"
#include "database/NormalizeFilePath.h"
#include "database/ParseFileRegistry.h"
#include "database/PlatformFileId.h"
#include "database/RankResolver.h"
#include "framework/RequestProject.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;
using DataBaseManagerMaps::AllValues;
using DataBaseManagerMaps::FindWithLaneSource;
using DataBaseManagerMaps::ReleaseList;
using DataBaseManagerMaps::TakeAll;
using DataBaseManagerMaps::TakeEntry;

namespace {

// The pool maximum of this machine, read once per process.
uint32_t PoolMaximum()
{
    static const uint32_t maximum = DataBaseManager::PoolMaximumFor(std::thread::hardware_concurrency());
    return maximum;
}

}  // namespace

DataBaseManager& DataBaseManager::Instance()
{
    static DataBaseManager instance;
    return instance;
}

uint32_t DataBaseManager::PoolMaximumFor(uint32_t processors)
{
    return std::max(MIN_POOL_CONNECTIONS, processors);
}

// ---- Aliases, data types, file flags, path records ----

std::string DataBaseManager::ResolveFileId(const std::string& id)
{
    return RankResolver::Instance().PathOf(ProjectName(RequestProject::Current()), RankId(id)).Text();
}

std::string DataBaseManager::RecordedAlias(const std::string& id)
{
    Lock lock(mutex);
    const auto found = aliasMap.find(id);
    return found == aliasMap.end() ? std::string() : found->second;
}

std::string DataBaseManager::ResolveOrSelf(const std::string& id)
{
    const std::string key = ResolveFileId(id);
    return key.empty() ? id : key;
}

void DataBaseManager::SetDataType(DataType type, const std::string& path)
{
    Lock lock(mutex);
    dataTypeMap[path] = type;
}

DataType DataBaseManager::GetDataType(const std::string& path)
{
    Lock lock(mutex);
    if (path.empty()) {
        ServerLog::Error("Failed to get data type: fileId is empty.");
    }
    const auto found = dataTypeMap.find(path);
    return found == dataTypeMap.end() ? DataType::TEXT : found->second;
}

DataType DataBaseManager::GetDataTypeByAlias(const std::string& id)
{
    Lock lock(mutex);
    const auto found = dataTypeMap.find(ResolveFileId(id));
    return found == dataTypeMap.end() ? DataType::TEXT : found->second;
}

void DataBaseManager::SetFileFlag(int32_t flag, const std::string& path)
{
    Lock lock(mutex);
    fileFlagMap[path] = flag;
}

int32_t DataBaseManager::GetFileFlag(const std::string& path)
{
    Lock lock(mutex);
    const auto found = fileFlagMap.find(path);
    return found == fileFlagMap.end() ? DEFAULT_FILE_FLAG : found->second;
}

int32_t DataBaseManager::GetFileFlagByAlias(const std::string& id)
{
    Lock lock(mutex);
    return GetFileFlag(ResolveFileId(id));
}

std::shared_ptr<std::recursive_mutex> DataBaseManager::GetOrCreateDbMutex(const std::string& path)
{
    Lock lock(mutex);
    std::shared_ptr<std::recursive_mutex>& entry = dbMutexMap[path];
    if (!entry) {
        entry = std::make_shared<std::recursive_mutex>();
    }
    return entry;
}

std::shared_ptr<std::recursive_mutex> DataBaseManager::GetDbMutex(const std::string& path)
{
    return GetOrCreateDbMutex(path);
}

void DataBaseManager::RegisterFilePath(const std::string& fileId, const std::string& path)
{
    if (fileId.empty() || path.empty()) {
        return;
    }
    const std::string normalized = NormalizeFilePath(path);
    Lock lock(mutex);
    filePathMap[fileId].emplace(normalized, path);  // an existing entry keeps its first path
    RecordFileIdOfPath(path, normalized, fileId);
}

void DataBaseManager::RecordFileIdOfPath(const std::string& path, const std::string& normalized,
                                         const std::string& fileId)
{
    // A file id that is the path itself (a text rank's operator and memory databases) names no
    // card: the card's id recorded before stays, so that the timeline still finds the rank.
    const bool self = fileId == path || NormalizeFilePath(fileId) == normalized;
    for (const std::string& key : {path, normalized}) {
        if (!self || pathToFileIdMap.count(key) == 0) {
            pathToFileIdMap[key] = fileId;
        }
    }
}

void DataBaseManager::RegisterFileIdAlias(const std::string& fileId, const std::string& path)
{
    Lock lock(mutex);
    RegisterFilePath(fileId, path);
    aliasMap[fileId] = path;
}

void DataBaseManager::RegisterRankAlias(const std::string& rankKey, const std::string& path)
{
    static constexpr std::string_view platformSuffix = "#platform";
    if (rankKey.empty() || path.empty()) {
        return;
    }
    Lock lock(mutex);
    if (!StringUtil::EndsWith(rankKey, platformSuffix)) {
        RegisterFilePath(rankKey, path);
    }
    aliasMap[rankKey] = path;
}

void DataBaseManager::RegisterRankLaneSource(const std::string& laneKey, const std::string& path,
                                             const std::string& hostKey)
{
    Lock lock(mutex);
    aliasMap[laneKey] = path;
    laneSourceMap[laneKey] = path;
    hostLaneMap[hostKey].push_back(path);
}

std::string DataBaseManager::GetFileIdByPath(const std::string& path)
{
    Lock lock(mutex);
    const auto found = pathToFileIdMap.find(path);
    return found == pathToFileIdMap.end() ? std::string() : found->second;
}

std::vector<std::string> DataBaseManager::GetFilePaths(const std::string& fileId)
{
    Lock lock(mutex);
    std::vector<std::string> paths;
    const auto found = filePathMap.find(fileId);
    if (found != filePathMap.end()) {
        for (const auto& entry : found->second) {
            paths.push_back(entry.second);
        }
    }
    return paths;
}

bool DataBaseManager::IsRegisteredDbPath(const std::string& path)
{
    Lock lock(mutex);
    return registeredDbPaths.count(path) != 0;
}

std::vector<std::string> DataBaseManager::GetHostLaneMembers(const std::string& hostKey)
{
    Lock lock(mutex);
    const auto found = hostLaneMap.find(hostKey);
    return found == hostLaneMap.end() ? std::vector<std::string>() : found->second;
}

bool DataBaseManager::HasTracePool(const std::string& key)
{
    Lock lock(mutex);
    return tracePoolMap.count(key) != 0;
}

// ---- Trace databases ----

DataBaseManager::DatabaseHandle DataBaseManager::GetTraceConnection(const std::string& fileId)
{
    return GetTraceConnectionByResolvedId(ResolveOrSelf(fileId));
}

std::shared_ptr<DataBaseManager::TracePool> DataBaseManager::FindTracePool(const std::string& key)
{
    Lock lock(mutex);
    if (auto pool = FindWithLaneSource(tracePoolMap, laneSourceMap, key)) {
        return pool;
    }
    const std::string normalized = NormalizeFilePath(key);
    for (const auto& [poolKey, pool] : tracePoolMap) {
        if (NormalizeFilePath(poolKey) == normalized) {
            ServerLog::Warn("Resolved trace database by normalized fileId. requested:", key, ", actual:", poolKey);
            return pool;
        }
    }
    ServerLog::Error("Can't find connection pool. fileId:", key);
    return nullptr;
}

DataBaseManager::DatabaseHandle DataBaseManager::GetTraceConnectionByResolvedId(const std::string& key)
{
    // The pool handle is copied under the lock; the borrow, which may wait, runs without it.
    const std::shared_ptr<TracePool> pool = FindTracePool(key);
    return pool ? pool->GetConnection() : nullptr;
}

DataBaseManager::DatabaseHandle DataBaseManager::GetTraceConnectionByHostPattern(const std::string& rank)
{
    static const std::string hostMarker = "Host";
    std::vector<std::string> candidates;
    {
        Lock lock(mutex);
        for (const auto& entry : hostLaneMap) {
            std::string candidate = entry.first;
            const size_t marker = candidate.find(hostMarker);
            if (marker != std::string::npos) {
                candidate.replace(marker, hostMarker.size(), rank);
            }
            candidates.push_back(std::move(candidate));
        }
    }
    DatabaseHandle connection;
    for (const std::string& candidate : candidates) {
        connection = GetTraceConnectionByResolvedId(ResolveOrSelf(candidate));
        if (connection) {
            break;
        }
    }
    return connection;
}

bool DataBaseManager::HasDatabase(DatabaseKind kind, const std::string& fileId)
{
    Lock lock(mutex);
    const std::string key = ResolveFileId(fileId);
    switch (kind) {
        case DatabaseKind::TRACE:
            return tracePoolMap.count(key) != 0;
        case DatabaseKind::SUMMARY:
            return summaryDatabaseMap.count(key) != 0;
        case DatabaseKind::MEMORY:
            return memoryDatabaseMap.count(key) != 0;
        default:
            return false;
    }
}

std::vector<std::shared_ptr<DataBaseManager::TracePool>> DataBaseManager::GetAllTracePools()
{
    Lock lock(mutex);
    return AllValues(tracePoolMap);
}

std::vector<std::string> DataBaseManager::GetAllTraceFileIds()
{
    Lock lock(mutex);
    std::vector<std::string> fileIds;
    fileIds.reserve(tracePoolMap.size());
    for (const auto& entry : tracePoolMap) {
        const auto found = pathToFileIdMap.find(entry.first);
        fileIds.push_back(found == pathToFileIdMap.end() ? std::string() : found->second);
    }
    return fileIds;
}

std::string DataBaseManager::GetFirstTraceDbPath()
{
    Lock lock(mutex);
    return tracePoolMap.empty() ? std::string() : tracePoolMap.begin()->first;
}

// ---- Typed ----

DbPath DataBaseManager::PathOfFile(const FileId& fileId)
{
    return DbPath(RecordedAlias(fileId.Text()));
}

FileId DataBaseManager::FileOfPath(const DbPath& path)
{
    return FileId(GetFileIdByPath(path.Text()));
}

void DataBaseManager::RegisterFileIdAlias(const FileId& fileId, const DbPath& path)
{
    RegisterFileIdAlias(fileId.Text(), path.Text());
}

DataType DataBaseManager::GetDataType(const DbPath& path)
{
    return GetDataType(path.Text());
}

DataBaseManager::DatabaseHandle DataBaseManager::CreateFileDatabase(DatabaseKind kind, const FileId& fileId,
                                                                    const DbPath& path)
{
    return CreateFileDatabase(kind, fileId.Text(), path.Text());
}

DataBaseManager::DatabaseHandle DataBaseManager::FindDatabase(DatabaseKind kind, const DbPath& path)
{
    return FindDatabase(kind, path.Text());
}

void DataBaseManager::DeleteFileDatabases(const DbPath& path)
{
    DeleteFileDatabases(path.Text());
}

std::string DataBaseManager::FindRankDeviceId(const DbPath& path, const RankId& rank)
{
    return FindRankDeviceId(path.Text(), rank.Text());
}

std::string DataBaseManager::GetDeviceIdByDbKey(const DbPath& path, const RankId& rank)
{
    return GetDeviceIdByDbKey(path.Text(), rank.Text());
}

void DataBaseManager::SetRankDeviceId(const DbPath& path, const RankId& rank, const std::string& deviceId)
{
    SetRankDeviceId(path.Text(), rank.Text(), deviceId);
}

// ---- Removal ----

void DataBaseManager::DeleteFileDatabases(const std::string& key)
{
    ReleaseList released;
    const std::string normalized = NormalizeFilePath(key);
    Lock lock(mutex);

    std::string fileId;
    if (const auto byKey = pathToFileIdMap.find(key); byKey != pathToFileIdMap.end()) {
        fileId = byKey->second;
    } else if (const auto byNormalized = pathToFileIdMap.find(normalized); byNormalized != pathToFileIdMap.end()) {
        fileId = byNormalized->second;
    }

    TakeEntry(tracePoolMap, key, released);
    TakeEntry(communicationDetailPoolMap, key, released);
    communicationDetailModeMap.erase(key);
    TakeEntry(memoryDatabaseMap, key, released);
    TakeEntry(summaryDatabaseMap, key, released);

    if (!fileId.empty()) {
        if (const auto paths = filePathMap.find(fileId); paths != filePathMap.end()) {
            paths->second.erase(normalized);
            if (paths->second.empty()) {
                filePathMap.erase(paths);
                aliasMap.erase(fileId);
            } else if (const auto alias = aliasMap.find(fileId);
                       alias != aliasMap.end() && (alias->second == key || alias->second == normalized)) {
                alias->second = paths->second.begin()->second;
            }
        }
        rankIdToDeviceIdMap.erase({key, fileId});
        rankIdToDeviceIdMap.erase({normalized, fileId});
        ParseFileRegistry::Instance().RemoveFile(fileId, key);
    }
    pathToFileIdMap.erase(key);
    pathToFileIdMap.erase(normalized);
    RankResolver::Instance().ForgetFile(DbPath(key));
    lock.unlock();
    // What every cache read or built from the file goes too: a file put in its place and
    // imported later under the same rank id is read anew. As on the replaced-file road, the
    // pools close and the caches forget without the manager's lock.
    released.clear();
    std::vector<std::string> ids{normalized};
    if (!fileId.empty()) {
        ids.push_back(fileId);
    }
    FileResetRegistry::Instance().ResetFile(ReplacedFile(key, ids));
}

std::string DataBaseManager::RemainingFileIdOf(const std::string& key, const std::set<std::string>& leaving) const
{
    const std::string normalized = NormalizeFilePath(key);
    std::string platform;
    for (const auto& [fileId, path] : aliasMap) {
        // The database's own key names no card of its own.
        const bool self = fileId == key || NormalizeFilePath(fileId) == normalized;
        if (self || leaving.count(fileId) != 0 || (path != key && NormalizeFilePath(path) != normalized)) {
            continue;
        }
        if (!Platform::IsPlatformFileId(fileId)) {
            return fileId;
        }
        if (platform.empty()) {
            platform = fileId;
        }
    }
    return platform;
}

std::vector<std::string> DataBaseManager::DeleteRankDatabases(const std::vector<std::string>& fileIds)
{
    std::set<std::string> leaving;
    for (const std::string& fileId : fileIds) {
        if (!fileId.empty()) {
            leaving.insert(fileId);
        }
    }
    std::vector<std::string> unused;
    ReleaseList released;
    {
        Lock lock(mutex);
        std::set<std::string> keys;
        for (const std::string& fileId : leaving) {
            if (const auto alias = aliasMap.find(fileId); alias != aliasMap.end()) {
                keys.insert(alias->second);
            }
            if (const auto paths = filePathMap.find(fileId); paths != filePathMap.end()) {
                for (const auto& entry : paths->second) {
                    keys.insert(entry.second);
                }
            }
            if (tracePoolMap.count(fileId) != 0) {
                keys.insert(fileId);  // an id that is its database's own key
            }
            aliasMap.erase(fileId);
            filePathMap.erase(fileId);
            laneSourceMap.erase(fileId);
        }
        std::erase_if(rankIdToDeviceIdMap, [&leaving](const auto& entry) { return leaving.count(entry.first.second) != 0; });
        std::vector<RankId> ranks;
        for (const std::string& fileId : leaving) {
            ranks.emplace_back(fileId);
        }
        RankResolver::Instance().ForgetRanks(ranks);
        for (const std::string& key : keys) {
            const std::string remaining = RemainingFileIdOf(key, leaving);
            if (remaining.empty()) {
                unused.push_back(key);
                aliasMap.erase(key);
                filePathMap.erase(key);
                TakeEntry(platformDatabaseMap, key, released);
                continue;
            }
            // The file serves another card: its records name a rank that is left, or none when
            // only its platform card is (that is no rank of the timeline's).
            for (const std::string& path : {key, NormalizeFilePath(key)}) {
                if (Platform::IsPlatformFileId(remaining)) {
                    pathToFileIdMap.erase(path);
                } else {
                    pathToFileIdMap[path] = remaining;
                }
            }
            ServerLog::Info("A deleted rank's database still serves file id:", remaining, ", path:", key);
        }
        for (auto host = hostLaneMap.begin(); host != hostLaneMap.end();) {
            std::erase_if(host->second, [&unused](const std::string& path) {
                return std::find(unused.begin(), unused.end(), path) != unused.end();
            });
            host = host->second.empty() ? hostLaneMap.erase(host) : std::next(host);
        }
    }
    for (const std::string& key : unused) {
        DeleteFileDatabases(key);
    }
    return unused;
}

void DataBaseManager::ClearDatabases(DatabaseKind kind)
{
    ReleaseList released;
    Lock lock(mutex);
    switch (kind) {
        case DatabaseKind::TRACE:
            TakeAll(tracePoolMap, released);
            RankResolver::Instance().Clear();
            aliasMap.clear();
            filePathMap.clear();
            pathToFileIdMap.clear();
            TakeAll(communicationDetailPoolMap, released);
            communicationDetailModeMap.clear();
            break;
        case DatabaseKind::SUMMARY:
            TakeAll(summaryDatabaseMap, released);
            break;
        case DatabaseKind::MEMORY:
            TakeAll(memoryDatabaseMap, released);
            break;
        case DatabaseKind::LODRIN:
            TakeAll(lodrinDatabaseMap, released);
            break;
        case DatabaseKind::MEM_SNAPSHOT:
            for (const auto& entry : memSnapshotDatabaseMap) {
                dbMutexMap.erase(entry.first);
            }
            TakeAll(memSnapshotDatabaseMap, released);
            break;
        case DatabaseKind::PLATFORM:
            TakeAll(platformDatabaseMap, released);
            break;
        default:
            break;
    }
    lock.unlock();
}

void DataBaseManager::ClearAllDatabases()
{
    ReleaseList released;
    Lock lock(mutex);
    TakeAll(tracePoolMap, released);
    TakeAll(memoryDatabaseMap, released);
    TakeAll(summaryDatabaseMap, released);
    TakeAll(platformDatabaseMap, released);
    TakeAll(clusterPoolMap, released);
    TakeAll(communicationDetailPoolMap, released);
    communicationDetailModeMap.clear();
    clusterKeyMap.clear();
    TakeAll(dbMutexMap, released);
    laneSourceMap.clear();
    hostLaneMap.clear();
    registeredDbPaths.clear();
    TakeAll(lodrinDatabaseMap, released);
    TakeAll(memSnapshotDatabaseMap, released);
    aliasMap.clear();
    filePathMap.clear();
    pathToFileIdMap.clear();
    dataTypeMap.clear();
    fileFlagMap.clear();
    rankIdToDeviceIdMap.clear();
    FileResetRegistry::Instance().ResetAllFiles();
    RankResolver::Instance().Clear();
    lock.unlock();
}

// ---- Pool creation ----

DataBaseManager::Pool::Factory DataBaseManager::MakePoolFactory(DatabaseKind kind, DataType type,
                                                               std::shared_ptr<std::recursive_mutex> pathLock)
{
    DatabaseFactory factory = DatabaseFactories::Instance().Find(kind);
    if (!factory) {
        return nullptr;
    }
    return [factory = std::move(factory), type, pathLock = std::move(pathLock)] { return factory(type, pathLock); };
}

bool DataBaseManager::CreateTraceConnectionPool(const std::string& fileId, const std::string& path)
{
    Lock lock(mutex);
    const DataType type = GetDataType(path);
    TracePool::Factory factory = MakePoolFactory(DatabaseKind::TRACE, type, GetDbMutex(path));
    if (!factory) {
        return false;
    }
    if (!CreateTraceConnectionPool(fileId, path, std::move(factory))) {
        return false;
    }
    // A profiler file is the user's: it may be replaced on disk and imported again.
    if (type == DataType::DB) {
        RecordOpenedFile(path);
    }
    return true;
}

bool DataBaseManager::CreateTraceConnectionPool(const std::string& fileId, const std::string& path,
                                                TracePool::Factory factory)
{
    Lock lock(mutex);
    registeredDbPaths.insert(path);
    RegisterFileIdAlias(fileId, path);
    if (const auto existing = tracePoolMap.find(path); existing != tracePoolMap.end()) {
        ServerLog::Error("The file id has a connection. id:", path, ", old path:", existing->second->GetPath(),
                         ", new path:", path);
        return false;
    }
    auto pool = TracePool::Create(path, std::move(factory), false);
    pool->SetMaxActiveConnections(PoolMaximum());
    tracePoolMap.emplace(path, std::move(pool));
    return true;
}

bool DataBaseManager::CreateDerivedTraceConnectionPool(const std::string& key, const std::string& path,
                                                       bool isSharedMemory)
{
    Lock lock(mutex);
    registeredDbPaths.insert(path);
    if (tracePoolMap.count(key) != 0) {
        return false;
    }
    TracePool::Factory factory = MakePoolFactory(DatabaseKind::TRACE, DataType::DB, GetDbMutex(key));
    if (!factory) {
        return false;
    }
    auto pool = TracePool::Create(path, std::move(factory), isSharedMemory);
    pool->SetMaxActiveConnections(PoolMaximum());
    tracePoolMap.emplace(key, std::move(pool));
    return true;
}

void DataBaseManager::CreateClusterConnectionPool(const std::string& clusterKey, const std::string& path,
                                                  DataType type)
{
    ReleaseList released;
    Lock lock(mutex);
    ClusterPool::Factory factory = MakePoolFactory(DatabaseKind::CLUSTER, type, GetOrCreateDbMutex(path));
    if (!factory) {
        return;
    }
    if (clusterPoolMap.count(path) != 0) {
        TakeEntry(clusterPoolMap, path, released);
        EraseFirstClusterKeyOf(path);
    }
    clusterKeyMap[clusterKey] = path;
    auto pool = ClusterPool::Create(path, std::move(factory), false);
    pool->SetMaxActiveConnections(PoolMaximum());
    clusterPoolMap[path] = std::move(pool);
    lock.unlock();
}

bool DataBaseManager::CreateCommunicationDetailConnectionPool(const std::string& fileId, const std::string& path,
                                                              CommunicationDetailSourceMode mode,
                                                              bool tracePoolRequired)
{
    ReleaseList released;
    Lock lock(mutex);
    if (tracePoolRequired && tracePoolMap.count(fileId) == 0) {
        return false;
    }
    const auto existing = communicationDetailPoolMap.find(fileId);
    const auto existingMode = communicationDetailModeMap.find(fileId);
    if (existing != communicationDetailPoolMap.end() && existingMode != communicationDetailModeMap.end() &&
        existingMode->second == mode && existing->second->GetPath() == path) {
        return true;
    }
    // The details are always read from a profiler-style database.
    ClusterPool::Factory factory = MakePoolFactory(DatabaseKind::CLUSTER, DataType::DB, GetOrCreateDbMutex(path));
    if (!factory) {
        return false;
    }
    TakeEntry(communicationDetailPoolMap, fileId, released);
    communicationDetailModeMap.erase(fileId);
    auto pool = ClusterPool::Create(path, std::move(factory), false);
    pool->SetMaxActiveConnections(PoolMaximum());
    communicationDetailPoolMap[fileId] = std::move(pool);
    communicationDetailModeMap[fileId] = mode;
    lock.unlock();
    return true;
}

void DataBaseManager::EraseFirstClusterKeyOf(const std::string& path)
{
    const auto found = std::find_if(clusterKeyMap.begin(), clusterKeyMap.end(),
                                    [&path](const auto& entry) { return entry.second == path; });
    if (found != clusterKeyMap.end()) {
        clusterKeyMap.erase(found);
    }
}

}  // namespace Vorn::Module::Timeline
