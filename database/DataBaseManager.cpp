/*
 * Keeps the process-wide maps from a database key to its pool or database, with the data type,
 * flag and mutex of each path beside them, all guarded by one mutex. A request's id becomes a path
 * through `RankResolver`; the pool is looked up under the mutex, and the connection is borrowed
 * after it is released. Pool creation picks a factory by kind and data type, so a path's type must
 * be set before its pool is made. Removal moves entries into a release list under the mutex and
 * lets them go once it is free.
 */
#include "database/DataBaseManager.h"

#include <algorithm>

#include "database/DataBaseManagerMaps.h"
#include "database/FileResetRegistry.h"
#include "database/NormalizeFilePath.h"
#include "database/ParseFileRegistry.h"
#include "database/RankResolver.h"
#include "framework/RequestProject.h"
#include "framework/ServerLog.h"
#include "platform/Processors.h"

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
    static const uint32_t maximum = DataBaseManager::PoolMaximumFor(
        static_cast<uint32_t>(Platform::UsableProcessorCount()));
    return maximum;
}

}  // namespace

DataBaseManager& DataBaseManager::Instance()
{
    // A function-local static is constructed on the first call, and the language makes concurrent
    // first calls wait for that one construction.
    static DataBaseManager instance;
    return instance;
}

uint32_t DataBaseManager::PoolMaximumFor(uint32_t processors)
{
    // The processor count is used only when it exceeds the minimum, so small machines still get
    // `MIN_POOL_CONNECTIONS`. With a count of 64 and a lower minimum, a pool may open 64
    // connections in place of its own default of 30.
    return std::max(MIN_POOL_CONNECTIONS, processors);
}

// ---- Data types, file flags, path mutexes ----

std::string DataBaseManager::PathAsAsked(const std::string& id)
{
    // The lookup takes the project of the current request as well as the id, so the answer belongs
    // to that request and should not be kept for another. Callers here treat an empty result as an
    // id that did not resolve.
    return RankResolver::Instance().PathOf(RequestProject::Current(), RankId(id)).Text();
}

void DataBaseManager::SetDataType(DataType type, const std::string& path)
{
    Lock lock(mutex);
    dataTypeMap[path] = type;
}

// Needs the mutex held, which lets the pool creators read the type inside their own locked
// section. It uses `find`, not `operator[]`, so asking about an unknown path adds no entry; such a
// path counts as TEXT.
DataType DataBaseManager::DataTypeOfLocked(const std::string& path) const
{
    AssertHeld(mutex);
    const auto found = dataTypeMap.find(path);
    return found == dataTypeMap.end() ? DataType::TEXT : found->second;
}

DataType DataBaseManager::GetDataType(const std::string& path)
{
    // An empty path is logged but not refused: the lookup still runs and gives TEXT unless a type
    // was stored under the empty string.
    if (path.empty()) {
        ServerLog::Error("Failed to get data type: fileId is empty.");
    }
    Lock lock(mutex);
    return DataTypeOfLocked(path);
}

DataType DataBaseManager::GetDataTypeByAlias(const std::string& id)
{
    const std::string path = PathAsAsked(id);
    Lock lock(mutex);
    return DataTypeOfLocked(path);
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
    return GetFileFlag(PathAsAsked(id));
}

std::shared_ptr<std::recursive_mutex> DataBaseManager::DbMutexLocked(const std::string& path)
{
    AssertHeld(mutex);
    // `operator[]` inserts an empty handle for a new path, which is filled just below, so later
    // calls for that path share one mutex. Shared ownership lets a pool factory keep its mutex
    // after the map entry is erased; a call after that erasure creates a different mutex.
    std::shared_ptr<std::recursive_mutex>& entry = dbMutexMap[path];
    if (!entry) {
        entry = std::make_shared<std::recursive_mutex>();
    }
    return entry;
}

std::shared_ptr<std::recursive_mutex> DataBaseManager::GetOrCreateDbMutex(const std::string& path)
{
    Lock lock(mutex);
    return DbMutexLocked(path);
}

std::shared_ptr<std::recursive_mutex> DataBaseManager::GetDbMutex(const std::string& path)
{
    return GetOrCreateDbMutex(path);
}

// Tells whether the path was ever offered for a pool, not whether one is open: the creators insert
// it before they check for a duplicate, and `DeleteFileDatabases` leaves it in the set.
bool DataBaseManager::IsRegisteredDbPath(const std::string& path)
{
    Lock lock(mutex);
    return registeredDbPaths.count(path) != 0;
}

bool DataBaseManager::HasTracePool(const std::string& key)
{
    Lock lock(mutex);
    return tracePoolMap.count(key) != 0;
}

// ---- Trace databases ----

DataBaseManager::DatabaseHandle DataBaseManager::GetTraceConnection(const std::string& fileId)
{
    // An id that does not resolve is tried as a pool key itself. This reaches derived pools, which
    // are stored under their own key without an alias being registered for them.
    const std::string key = PathAsAsked(fileId);
    return GetTraceConnectionByResolvedId(key.empty() ? fileId : key);
}

std::shared_ptr<DataBaseManager::TracePool> DataBaseManager::FindTracePool(const std::string& key)
{
    // The resolver is asked before the mutex is taken, which keeps the locked section to the map
    // searches.
    const std::optional<DbPath> laneSource = RankResolver::Instance().LaneSourceOf(RankId(key));
    Lock lock(mutex);
    if (auto pool = FindWithLaneSource(tracePoolMap, laneSource, key)) {
        return pool;
    }
    // Reached only when the direct lookup fails, because it normalizes every stored key in turn.
    // It finds a pool whose key spells the same path differently, and the warning records both
    // spellings.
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
    // Empty both when no pool matches and when the pool cannot lend, for example after its full
    // wait while exhausted.
    return pool ? pool->GetConnection() : nullptr;
}

DataBaseManager::DatabaseHandle DataBaseManager::GetTraceConnectionByHostPattern(const std::string& rank)
{
    static const std::string hostMarker = "Host";
    std::vector<std::string> candidates = RankResolver::Instance().HostKeys();
    for (std::string& candidate : candidates) {
        const size_t marker = candidate.find(hostMarker);
        // Replaces only the first "Host" in a key: with rank "7", "nodeHost_1" becomes "node7_1".
        // A key without the marker stays as it is and is still tried below.
        if (marker != std::string::npos) {
            candidate.replace(marker, hostMarker.size(), rank);
        }
    }
    DatabaseHandle connection;
    for (const std::string& candidate : candidates) {
        const std::string key = PathAsAsked(candidate);
        // Candidates are tried in the resolver's order and the first connection obtained ends the
        // search. Each exhausted pool on the way can cost one full wait timeout.
        connection = GetTraceConnectionByResolvedId(key.empty() ? candidate : key);
        if (connection) {
            break;
        }
    }
    return connection;
}

bool DataBaseManager::HasDatabase(DatabaseKind kind, const std::string& fileId)
{
    // Stricter than `GetTraceConnection`: an unresolved id is not retried as a key, and normalized
    // spellings are not compared. Kinds without a case below answer false whatever is open.
    const std::string key = PathAsAsked(fileId);
    Lock lock(mutex);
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
    // Returns copies of the shared handles, so a caller can go on using a pool that is removed
    // from the map meanwhile.
    Lock lock(mutex);
    return AllValues(tracePoolMap);
}

std::vector<std::string> DataBaseManager::GetAllTraceFileIds()
{
    std::vector<std::string> keys;
    {
        // The keys are copied in this short scope so that the resolver calls below run without the
        // mutex. A pool removed in between may therefore still be listed.
        Lock lock(mutex);
        keys.reserve(tracePoolMap.size());
        for (const auto& entry : tracePoolMap) {
            keys.push_back(entry.first);
        }
    }
    std::vector<std::string> fileIds;
    fileIds.reserve(keys.size());
    for (const std::string& key : keys) {
        fileIds.push_back(RankResolver::Instance().FileOfPath(DbPath(key)).Text());
    }
    return fileIds;
}

std::string DataBaseManager::GetFirstTraceDbPath()
{
    Lock lock(mutex);
    return tracePoolMap.empty() ? std::string() : tracePoolMap.begin()->first;
}

// ---- Typed ----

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

void DataBaseManager::RegisterFileIdAlias(const FileId& fileId, const DbPath& path)
{
    RankResolver::Instance().RegisterFileIdAlias(fileId, path);
}

std::string DataBaseManager::FindRankDeviceId(const DbPath& path, const RankId& rank)
{
    return RankResolver::Instance().FindRankDeviceId(path, rank);
}

// ---- Removal ----

void DataBaseManager::DeleteFileDatabases(const std::string& key)
{
    // Declared before the lock, so it is destroyed after it even if an exception leaves the
    // function. Dropping the last handle of a pool closes its connections, which should not hold
    // up other users of the manager.
    ReleaseList released;
    const std::string normalized = NormalizeFilePath(key);
    Lock lock(mutex);
    TakeEntry(tracePoolMap, key, released);
    TakeEntry(communicationDetailPoolMap, key, released);
    communicationDetailModeMap.erase(key);
    TakeEntry(memoryDatabaseMap, key, released);
    TakeEntry(summaryDatabaseMap, key, released);
    // Yields the file id that was bound to the path, which has to be caught here because the
    // binding is gone afterwards. It is empty when there was none; then the parse registry is left
    // alone and the caches are reset by path only.
    const std::string fileId = RankResolver::Instance().ForgetPath(DbPath(key)).Text();
    if (!fileId.empty()) {
        ParseFileRegistry::Instance().RemoveFile(fileId, key);
    }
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

// Removes the given ids and then the databases the resolver reports for them, returning the keys
// of those databases. An id can thus go while its database stays, when the resolver does not list
// that key.
std::vector<std::string> DataBaseManager::DeleteRankDatabases(const std::vector<std::string>& fileIds)
{
    std::vector<FileId> leaving;
    for (const std::string& fileId : fileIds) {
        leaving.emplace_back(fileId);
    }
    std::vector<std::string> unused;
    ReleaseList released;
    {
        Lock lock(mutex);
        std::vector<DbPath> ownKeys;  // ids that are their database's own key
        for (const std::string& fileId : fileIds) {
            // Such an id is itself a key of the trace map, so it is passed to the resolver
            // separately from the ids that stand for another path.
            if (!fileId.empty() && tracePoolMap.count(fileId) != 0) {
                ownKeys.emplace_back(fileId);
            }
        }
        for (const DbPath& key : RankResolver::Instance().ForgetIds(leaving, ownKeys)) {
            unused.push_back(key.Text());
            // Platform databases are taken out here because `DeleteFileDatabases` does not touch
            // their map.
            TakeEntry(platformDatabaseMap, key.Text(), released);
        }
    }
    for (const std::string& key : unused) {
        // Runs after the scope above has released the mutex, since this call locks it again and
        // resets caches that must not be reached with it held.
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
            // Aliases lead to trace databases, so they go with them, as do the communication
            // detail pools and their modes. The other kinds leave the aliases in place.
            RankResolver::Instance().ClearAliases();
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
            // The path mutexes are erased first, while the map still holds the keys that name
            // them. A factory or database that holds such a mutex keeps it alive.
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
    // Collects the handles from all the maps, path mutexes included, so that none is destroyed
    // while the manager's mutex is held.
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
    registeredDbPaths.clear();
    TakeAll(lodrinDatabaseMap, released);
    TakeAll(memSnapshotDatabaseMap, released);
    dataTypeMap.clear();
    fileFlagMap.clear();
    RankResolver::Instance().ClearAll();
    lock.unlock();
    // A cache's reset takes its own locks, which request threads may hold around manager calls.
    FileResetRegistry::Instance().ResetAllFiles();
}

// ---- Pool creation ----

DataBaseManager::Pool::Factory DataBaseManager::MakePoolFactory(DatabaseKind kind, DataType type,
                                                               std::shared_ptr<std::recursive_mutex> pathLock)
{
    // A kind with no registered factory gives an empty function, which each creator checks before
    // it changes any pool map. Otherwise the data type and path mutex are fixed in the closure:
    // every connection of the pool gets the same two, and a later `SetDataType` does not affect an
    // existing pool.
    DatabaseFactory factory = DatabaseFactories::Instance().Find(kind);
    if (!factory) {
        return nullptr;
    }
    return [factory = std::move(factory), type, pathLock = std::move(pathLock)] { return factory(type, pathLock); };
}

bool DataBaseManager::AddTracePoolLocked(const std::string& path, TracePool::Factory factory)
{
    AssertHeld(mutex);
    registeredDbPaths.insert(path);
    // An existing pool is never replaced here, so its lent and idle connections stay valid; a
    // caller that wants a new one must delete the old one first. `GetPath` takes the pool's mutex
    // inside the manager's, and that order must hold everywhere.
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

bool DataBaseManager::CreateTraceConnectionPool(const std::string& fileId, const std::string& path)
{
    Lock lock(mutex);
    const DataType type = DataTypeOfLocked(path);
    TracePool::Factory factory = MakePoolFactory(DatabaseKind::TRACE, type, DbMutexLocked(path));
    if (!factory) {
        return false;
    }
    // Comes before the duplicate check, so a second file id for a path that already has a pool
    // still gets its alias, although the call returns false.
    RankResolver::Instance().RegisterFileIdAlias(FileId(fileId), DbPath(path));
    if (!AddTracePoolLocked(path, std::move(factory))) {
        return false;
    }
    // A profiler file is the user's: it may be replaced on disk and imported again.
    if (type == DataType::DB) {
        RecordOpenedFile(path);
    }
    return true;
}

// Takes the factory from the caller, so the stored data type is not consulted, no path mutex is
// created and the file is not recorded as opened.
bool DataBaseManager::CreateTraceConnectionPool(const std::string& fileId, const std::string& path,
                                                TracePool::Factory factory)
{
    Lock lock(mutex);
    RankResolver::Instance().RegisterFileIdAlias(FileId(fileId), DbPath(path));
    return AddTracePoolLocked(path, std::move(factory));
}

bool DataBaseManager::CreateDerivedTraceConnectionPool(const std::string& key, const std::string& path,
                                                       bool isSharedMemory)
{
    Lock lock(mutex);
    registeredDbPaths.insert(path);
    if (tracePoolMap.count(key) != 0) {
        return false;
    }
    // The pool is stored under `key` while its connections open `path`, which may be a shared
    // in-memory URI. The mutex follows the key, so asking `GetDbMutex` for the key returns the one
    // these connections were given.
    TracePool::Factory factory = MakePoolFactory(DatabaseKind::TRACE, DataType::DB, DbMutexLocked(key));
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
    ClusterPool::Factory factory = MakePoolFactory(DatabaseKind::CLUSTER, type, DbMutexLocked(path));
    if (!factory) {
        return;
    }
    if (clusterPoolMap.count(path) != 0) {
        TakeEntry(clusterPoolMap, path, released);
        // Must precede the assignment below, or the search could find and drop the new entry. If
        // "A" led to this path and the pool is created again under "B", "A" goes and "B" takes its
        // place.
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
    // Asking again with the same mode and path keeps the current pool and its open connections. A
    // closed pool reports an empty path, so it does not match a real one and is replaced.
    if (existing != communicationDetailPoolMap.end() && existingMode != communicationDetailModeMap.end() &&
        existingMode->second == mode && existing->second->GetPath() == path) {
        return true;
    }
    // The details are always read from a profiler-style database.
    ClusterPool::Factory factory = MakePoolFactory(DatabaseKind::CLUSTER, DataType::DB, DbMutexLocked(path));
    if (!factory) {
        return false;
    }
    // The old pool is taken out only once a factory is at hand, so a failure above leaves it in
    // use. Pool and mode change under one lock, so no other thread sees the new pool with the old
    // mode.
    TakeEntry(communicationDetailPoolMap, fileId, released);
    communicationDetailModeMap.erase(fileId);
    auto pool = ClusterPool::Create(path, std::move(factory), false);
    pool->SetMaxActiveConnections(PoolMaximum());
    communicationDetailPoolMap[fileId] = std::move(pool);
    communicationDetailModeMap[fileId] = mode;
    lock.unlock();
    return true;
}

// Call with the mutex held. Removes at most one entry, the first in map order that leads to the
// path, and does nothing when there is none.
void DataBaseManager::EraseFirstClusterKeyOf(const std::string& path)
{
    const auto found = std::find_if(clusterKeyMap.begin(), clusterKeyMap.end(),
                                    [&path](const auto& entry) { return entry.second == path; });
    if (found != clusterKeyMap.end()) {
        clusterKeyMap.erase(found);
    }
}

}  // namespace Vorn::Module::Timeline
