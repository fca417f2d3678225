#pragma once
// The one process-wide owner of the backend's databases: the pools and database objects of
// each database path, and the data type and file flag of each file. The imports create them
// under the file's path, with the id the front end names it by; which path an id names (its
// alias), and which device a rank ran on, are RankResolver's records, which the creations
// write and the look-ups by id read.
//
//   auto& manager = DataBaseManager::Instance();
//   manager.SetDataType(DataType::TEXT, "/runs/a/trace.db");
//   manager.CreateTraceConnectionPool("file-1", "/runs/a/trace.db");   // the resolver records the alias
//   if (auto database = manager.GetTraceConnection("file-1")) { ... }   // back to the pool when released
//
// The manager knows no database class: it holds every database as the common base, made by
// the factory its kind's module registered (DatabaseFactories.h), and each module gives the
// typed getters of its own kind beside its classes (GetTraceDatabase, GetMemoryDatabase, ...).
//
// Vocabulary: a database path is the path (or in-memory URI) given to a creation
// operation; an id is any text naming a database (a file id, a rank key, a rank lane key
// "<host><rankId>", a key ending in "#platform"); an alias sends an id to its path. Which file
// an id means, in the project a request was asked in, is RankResolver's to say; the look-ups
// by id below ask it.
//
// Ownership: every pool, shared database object and per-path mutex is held by a shared
// handle; callers get copies, so whatever the manager drops stays alive for a caller that
// still holds it, and the last holder closes it. Dropped pools and databases are released
// only after the manager's lock has been released. A borrow that may wait for a connection
// (at most one bounded wait) runs after the manager's lock has been released.
//
// Lock order: the manager's lock, then RankResolver's (the manager asks the resolver, never the
// other way round), then a pool's lock, then a database's state lock, then the per-path mutex.
// Code holding any of those never calls the manager, and the manager's lock is not taken again
// by a thread that holds it (it is a plain mutex). The file-work lock is taken last and held
// only over its own map.
// A debug build checks the order of the manager's, the resolver's, the pools' and the
// file-work locks, and that the ...Locked helpers run with the lock held (common/LockOrder.h).

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/LockOrder.h"
#include "common/RankIds.h"
#include "database/CommunicationDetailSourceMode.h"
#include "database/DBConnectionPool.h"
#include "database/DatabaseFactories.h"

namespace Vorn::Module::Timeline {

class DataBaseManager {
public:
    // Every database, pooled connection or shared object, as the common base.
    using DatabaseHandle = std::shared_ptr<Database>;
    using Pool = DBConnectionPool<Database>;
    using TracePool = Pool;
    using ClusterPool = Pool;

    // What a lookup of a shared database object by an id's alias found, and under which key.
    struct FoundDatabase {
        DatabaseHandle database;
        std::string key;
    };

    // The file flag of a path without a record.
    static constexpr int32_t DEFAULT_FILE_FLAG = 1;
    // The smallest maximum of a created pool; larger machines get one per processor.
    static constexpr uint32_t MIN_POOL_CONNECTIONS = 30;

    struct CommunicationDetailPool {
        std::shared_ptr<ClusterPool> pool;
        CommunicationDetailSourceMode mode = CommunicationDetailSourceMode::ProfilerBaseline;
        bool found = false;
    };

    static DataBaseManager& Instance();

    DataBaseManager(const DataBaseManager&) = delete;
    DataBaseManager& operator=(const DataBaseManager&) = delete;
    DataBaseManager(DataBaseManager&&) = delete;
    DataBaseManager& operator=(DataBaseManager&&) = delete;

    // ---- Data types, file flags, path mutexes ----

    void SetDataType(DataType type, const std::string& path);
    // DataType::TEXT when nothing was recorded; an empty path is logged, then looked up.
    DataType GetDataType(const std::string& path);
    // The data type of the path the id names in the project of the request served on the thread.
    DataType GetDataTypeByAlias(const std::string& id);
    void SetFileFlag(int32_t flag, const std::string& path);
    // DEFAULT_FILE_FLAG when nothing was recorded.
    int32_t GetFileFlag(const std::string& path);
    int32_t GetFileFlagByAlias(const std::string& id);
    // The mutex shared by every connection object of the path, created on first request.
    std::shared_ptr<std::recursive_mutex> GetOrCreateDbMutex(const std::string& path);
    // Same as GetOrCreateDbMutex; the caller's handle keeps the mutex alive.
    std::shared_ptr<std::recursive_mutex> GetDbMutex(const std::string& path);
    bool IsRegisteredDbPath(const std::string& path);
    // True when a trace pool is registered under exactly this key (no alias, no fallback).
    bool HasTracePool(const std::string& key);

    // ---- Trace connections (typed: GetTraceDatabase and its variants, of the timeline) ----

    // Through the id's alias, else the id itself.
    DatabaseHandle GetTraceConnection(const std::string& fileId);
    // The pool under the key, else under its lane source, else the first whose key has the
    // same normalised path (logged as a warning); a miss logs and gives an empty handle.
    DatabaseHandle GetTraceConnectionByResolvedId(const std::string& key);
    // The first trace connection among the host keys (key order) with "Host" replaced by the rank.
    DatabaseHandle GetTraceConnectionByHostPattern(const std::string& rank);
    // A trace pool (TRACE), summary (SUMMARY) or memory (MEMORY) database under the id's
    // alias; false for other kinds and for ids without alias.
    bool HasDatabase(DatabaseKind kind, const std::string& fileId);
    // Every trace pool in key order (the parsers' reset closes them).
    std::vector<std::shared_ptr<TracePool>> GetAllTracePools();
    // For every trace pool key in key order, the file id recorded for it (empty when none).
    std::vector<std::string> GetAllTraceFileIds();
    std::string GetFirstTraceDbPath();

    // ---- Removal ----

    // Removes the pools and databases of one database key (a path or URI), and the resolver's
    // records of it.
    void DeleteFileDatabases(const std::string& key);
    // Forgets the file ids: their aliases and records go, and so does every database of theirs
    // that no other file id still names (a file holding several ranks, or a rank and its
    // platform card, keeps serving those left), its platform database with it. The database
    // keys removed.
    std::vector<std::string> DeleteRankDatabases(const std::vector<std::string>& fileIds);
    // Empties the maps of one kind; TRACE keeps data types, file flags, path mutexes and the
    // registered paths, and the resolver forgets every alias and which file each rank id means
    // in each project.
    void ClearDatabases(DatabaseKind kind);
    // Empties everything, the resolver's records and every cache of a file included.
    void ClearAllDatabases();

    // ---- Pool creation ----

    // Refused (false, logged) when the path has a trace pool; the alias is recorded anyway.
    bool CreateTraceConnectionPool(const std::string& fileId, const std::string& path);
    // The same with the connections made by `factory` instead of by the path's data type.
    bool CreateTraceConnectionPool(const std::string& fileId, const std::string& path, TracePool::Factory factory);
    // A profiler-style pool under `key` (no alias, no data type read); false when the key has one.
    bool CreateDerivedTraceConnectionPool(const std::string& key, const std::string& path, bool isSharedMemory);
    // Replaces a cluster pool of the same path (and the first cluster key naming that path).
    void CreateClusterConnectionPool(const std::string& clusterKey, const std::string& path, DataType type);
    // Keeps an identical pool (same path and mode); replaces any other.
    bool CreateCommunicationDetailConnectionPool(const std::string& fileId, const std::string& path,
                                                 CommunicationDetailSourceMode mode, bool tracePoolRequired);
    // Visible for testing: the maximum a created pool gets on a machine with `processors`.
    static uint32_t PoolMaximumFor(uint32_t processors);

    // ---- Summary, memory, platform, leak and snapshot databases (one object per path) ----
    // The typed getters are their modules': CreateSummaryDatabase, GetMemoryDatabase, ...

    // SUMMARY and MEMORY: records the path and the file id's alias; the database of the
    // path, made by the kind's factory for the path's DataType when there is none. Empty when
    // the factory makes none for that DataType.
    DatabaseHandle CreateFileDatabase(DatabaseKind kind, const std::string& fileId, const std::string& path);
    // PLATFORM: the rank key's alias ends at the smallest normalised path among its databases
    // (RankResolver::RegisterPlatformAlias).
    DatabaseHandle CreateRankDatabase(DatabaseKind kind, const std::string& rankKey, const std::string& path);
    // LODRIN and MEM_SNAPSHOT: an empty path gives the first existing database (key order);
    // with none, LODRIN gives a new unopened one that is not registered.
    DatabaseHandle CreatePathDatabase(DatabaseKind kind, const std::string& path);
    // The database of the kind under the key, else under its lane source; empty when neither.
    DatabaseHandle FindDatabase(DatabaseKind kind, const std::string& key);
    // FindDatabase of the id's alias (the empty key when it has none), in one step.
    FoundDatabase FindDatabaseByAlias(DatabaseKind kind, const std::string& id);
    // Every database of the kind, in key order.
    std::vector<DatabaseHandle> GetAllDatabases(DatabaseKind kind);

    // ---- Cluster and communication-detail pools (typed: GetClusterDatabase, of communication) ----

    // A connection of the cluster key's pool; empty (not logged) when there is none.
    DatabaseHandle GetClusterConnection(const std::string& clusterKey);
    bool HasClusterDatabase(const std::string& clusterKey);
    // One connection per cluster pool, in path order; an entry is empty when its borrow failed.
    std::vector<DatabaseHandle> GetAllClusterConnections();
    // Removes the path's pool and the first cluster key (key order) that names the path.
    void RemoveClusterPool(const std::string& path);
    void ClearClusterPools();
    CommunicationDetailPool GetCommunicationDetailPool(const std::string& fileId);

    // ---- Ranks ----

    // The path of the trace pool the rank key's alias names; logged and empty when none.
    std::string GetDbPathByRankId(const std::string& rankKey);

    // ---- The same, typed: what each id is says which road it takes ----
    // (a rank id is resolved by RankResolver first; these take what it gives)

    DataType GetDataType(const DbPath& path);
    DatabaseHandle CreateFileDatabase(DatabaseKind kind, const FileId& fileId, const DbPath& path);
    DatabaseHandle FindDatabase(DatabaseKind kind, const DbPath& path);
    void DeleteFileDatabases(const DbPath& path);
    // Forward to RankResolver's records, where the callers go; kept for the id-type checks of
    // tests/compile.
    void RegisterFileIdAlias(const FileId& fileId, const DbPath& path);
    std::string FindRankDeviceId(const DbPath& path, const RankId& rank);

    // ---- Profiler files replaced on disk ----

    // What a file is on disk: a file renamed over it has another inode, one copied over it in
    // place another size or modification time.
    struct FileIdentity {
        uint64_t device = 0;
        uint64_t inode = 0;
        uint64_t size = 0;
        int64_t modifiedNs = 0;
        bool operator==(const FileIdentity& other) const = default;
    };
    // Nullopt when the file cannot be read.
    static std::optional<FileIdentity> ReadFileIdentity(const std::string& path);

    // An import's work on a file, held from its first read of the file to its last write
    // into it. When the last holder lets go, the file as it is then (the import's own writes
    // in) counts as the one its pools were opened on.
    using FileWork = std::shared_ptr<void>;
    // Read when the work is queued; BeginFileWork compares it.
    uint64_t GetFileWorkGeneration(const std::string& path);
    // Null when the file was replaced since `generation` was read: the work must not begin.
    FileWork BeginFileWork(const std::string& path, uint64_t generation);
    // Returns once no work on the file is under way (logged when it waits).
    void WaitForFileWork(const std::string& path);
    // True when the path has a trace pool opened on a profiler database that is no longer
    // the file on disk (renamed over, or copied over in place).
    bool IsTraceFileReplaced(const std::string& path);
    // Work on the file not begun yet will not begin; work under way is waited for. Then the
    // pools and databases opened on the file go (trace, communication detail, summary, memory,
    // platform), the pools closed once their lent connections are back, then, without the
    // manager's lock, every cache registered with the FileResetRegistry forgets the file;
    // aliases, records and data type stay for the import that opens it anew. Returns the file
    // ids whose aliases name the path.
    std::vector<std::string> ReleaseReplacedTraceFile(const std::string& path);

    // ---- Baseline ----

    // With `releaseTrace`, drops the trace and communication-detail pools and the alias of
    // the baseline's file id (BaselineContext::GetBaselineFileId, which the cancellation
    // reads before calling: that read may block while a baseline parse runs, and must not
    // do so under the manager's lock). Always true.
    bool ReleaseBaselineDatabases(bool releaseTrace, const std::string& baselineFileId);

private:
    DataBaseManager() = default;
    ~DataBaseManager() = default;

    using Lock = std::unique_lock<RankedMutex<LockRank::DATABASE_MANAGER>>;

    using DatabaseMap = std::map<std::string, DatabaseHandle>;

    // The path the id names in the project of the request served on the thread; empty when none.
    static std::string PathAsAsked(const std::string& id);
    // The trace pool for a resolved key (both fallbacks, logged), or null.
    std::shared_ptr<TracePool> FindTracePool(const std::string& key);
    // With the lock held: the recorded data type of the path, TEXT when none.
    DataType DataTypeOfLocked(const std::string& path) const;
    // With the lock held: the path's mutex, created on first request.
    std::shared_ptr<std::recursive_mutex> DbMutexLocked(const std::string& path);
    // With the lock held: the database of the kind under the key, else under `laneSource`.
    DatabaseHandle FindDatabaseLocked(DatabaseKind kind, const std::string& key,
                                      const std::optional<DbPath>& laneSource);
    // With the lock held: a trace pool with the connections `factory` makes, unless the path has one.
    bool AddTracePoolLocked(const std::string& path, TracePool::Factory factory);
    // The map of a kind held as one object per path; null (logged) for the pooled kinds.
    DatabaseMap* DatabaseMapOf(DatabaseKind kind);
    // With the lock held: a database the kind's factory makes for the path; null when it makes
    // none (logged when the kind has no factory).
    DatabaseHandle MakeDatabase(DatabaseKind kind, DataType type, const std::string& path);
    // With the lock held: the map's database of the path, else one the kind's factory makes
    // for it, kept when made; null when the factory makes none (logged when there is none).
    DatabaseHandle FindOrMakeDatabase(DatabaseMap& map, DatabaseKind kind, DataType type, const std::string& path);
    // With the lock held: the kind's pool factory for the path's connections; empty (logged)
    // without one.
    Pool::Factory MakePoolFactory(DatabaseKind kind, DataType type, std::shared_ptr<std::recursive_mutex> pathLock);
    // With the lock held: the first cluster key (key order) naming the path is erased.
    void EraseFirstClusterKeyOf(const std::string& path);

    RankedMutex<LockRank::DATABASE_MANAGER> mutex;
    std::unordered_map<std::string, DataType> dataTypeMap;
    std::unordered_map<std::string, int32_t> fileFlagMap;
    std::map<std::string, std::shared_ptr<std::recursive_mutex>> dbMutexMap;
    std::map<std::string, std::string> clusterKeyMap;
    std::unordered_set<std::string> registeredDbPaths;
    std::map<std::string, std::shared_ptr<TracePool>> tracePoolMap;
    std::map<std::string, std::shared_ptr<ClusterPool>> clusterPoolMap;
    std::map<std::string, std::shared_ptr<ClusterPool>> communicationDetailPoolMap;
    std::map<std::string, CommunicationDetailSourceMode> communicationDetailModeMap;
    DatabaseMap memoryDatabaseMap;
    DatabaseMap lodrinDatabaseMap;
    DatabaseMap memSnapshotDatabaseMap;
    DatabaseMap summaryDatabaseMap;
    DatabaseMap platformDatabaseMap;

    // Records the file's identity as the pool's, unless work on it is under way (its end does).
    void RecordOpenedFile(const std::string& path);
    // Called by the last FileWork holder of the path (`key` its normalised form) with the
    // generation the work began in.
    void EndFileWork(const std::string& path, const std::string& key, uint64_t generation);
    // Folds our writes into the profiler file and empties its write-ahead log where no reader
    // needs it, so that no frame of ours waits beside a file that may be replaced.
    void CheckpointProfilerFile(const std::string& path);
    // Before the pools of a replaced file close: frames our connections left in the log
    // beside it belong to the file that was replaced and must never reach the new one.
    void DropStaleLogFrames(const std::string& path);

    // The work on each profiler file and the identity its pools were opened on. A lock of
    // its own, taken last: code holding it calls nothing that locks.
    struct FileWorkState {
        uint64_t generation = 0;
        uint32_t running = 0;
        std::optional<FileIdentity> opened;
    };
    RankedMutex<LockRank::FILE_WORK> fileWorkMutex;
    ConditionVariableFor<RankedMutex<LockRank::FILE_WORK>> fileWorkDone;
    std::map<std::string, FileWorkState> fileWorkMap;
    // Waits, `lock` holding fileWorkMutex, until no work on the file of `state` runs; when some
    // does, `waiting` and the path are logged first.
    void WaitUntilNoFileWork(std::unique_lock<RankedMutex<LockRank::FILE_WORK>>& lock, const FileWorkState& state,
                             const char* waiting, const std::string& path);
};

}  // namespace Vorn::Module::Timeline
