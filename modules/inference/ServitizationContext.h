#pragma once
// The process-wide registry of inference-service databases, and the handle every user of it
// makes. A folder holding service databases gets a stable file id; a file id gets a bounded
// pool of connections to the database registered for it.
//
//   GetFileId("/svc/run1") -> "run1_0"; GetFileId("/old/run1") -> "run1_1";
//   GetFileId("/x/run") -> "run_2" (both earlier ids contain "run").
//
// Every operation holds the registry's one mutex for its whole run, including a pool's wait
// for a connection and, in Reset, the pools' waits for their lent connections. Lock order:
// registry, then pool; giving a connection back takes only the pool's lock. A holder of a
// borrowed connection must drop it before it calls the context again.
//
// A database replaced on disk and released on the replaced-file road (DataBaseManager::
// ReleaseReplacedTraceFile) gets new pools: the old ones close first, once their lent
// connections are back, so no connection of the old file is open when the new one is opened.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "modules/inference/QLVConnectionPool.h"

namespace Vorn::Module {
class Database;
class ReplacedFile;
}

namespace Vorn::Module::QLV {

class ServitizationContext {
public:
    ServitizationContext() = default;
    virtual ~ServitizationContext() = default;
    ServitizationContext(const ServitizationContext&) = delete;
    ServitizationContext& operator=(const ServitizationContext&) = delete;

    // Registers a new pool on the database path under the file id; no connection is opened.
    // False (logged) when the id has a pool, which is kept.
    virtual bool CreateConnectionPool(const std::string& fileId, const std::string& dbPath);
    // The folder's file id, made on the first request: folder name + "_" + the number of ids
    // handed out so far that contain that name.
    virtual std::string GetFileId(const std::string& folderPath);
    // Runs the statements on a pooled connection of the file id's database; false (logged)
    // when the id has no pool, no connection can be had or a statement fails.
    virtual bool ExecuteSql(const std::string& fileId, const std::string& sql);
    // A pooled connection of the file id's database, given back when the last copy goes; null
    // (logged) when there is none.
    virtual std::shared_ptr<Database> GetConnection(const std::string& fileId);
    // Shuts every pool down (each waits for its lent connections), then forgets every pool,
    // file mutex and file id.
    virtual void Reset();

    // The path registered under the file id; empty when none.
    std::string GetDbPath(const std::string& fileId);
    // True when a pool on the database has connections open on a file that is no longer at
    // its path.
    bool IsOnReplacedFile(const std::string& dbPath);
    // How many resets have run: a reader that sees it change between its first and its last
    // connection may have read some of its answer before the reset and the rest after.
    uint64_t ResetCount();

private:
    struct Registry {
        std::mutex mutex;
        std::map<std::string, std::shared_ptr<QLVConnectionPool>> pools;            // file id -> pool
        std::map<std::string, std::shared_ptr<std::recursive_mutex>> fileMutexes;  // file id -> path lock
        std::map<std::string, std::string> fileIds;                                // folder -> file id
        uint64_t resets = 0;
    };
    static Registry& GetRegistry();
    // Closes every pool on the file, then registers a new one on its path under the same id.
    static void ReopenPools(const ReplacedFile& file);
};

}  // namespace Vorn::Module::QLV
