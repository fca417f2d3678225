/*
 * Keeps one connection pool per file id in a process-wide registry, together with the mutex each
 * id's connections share, the ids given to folders and a count of resets. Every public method
 * takes the registry's lock for its whole run, so lookups, borrows, reopening and resets follow
 * one another. A pool must be created under an id before a connection can be borrowed by it. A
 * replaced file swaps its pools for new ones, while a reset closes and forgets everything.
 */
#include "modules/inference/ServitizationContext.h"

#include <chrono>

#include "database/Database.h"
#include "database/FileResetRegistry.h"
#include "database/NormalizeFilePath.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::QLV {

using Server::ServerLog;

namespace {

// A reset waits for lent connections; longer than one pool wait is worth a line.
constexpr std::chrono::seconds SLOW_RESET{2};

using FileMutexes = std::map<std::string, std::shared_ptr<std::recursive_mutex>>;

// A pool on the path whose connections share the file id's mutex, made on first need.
std::shared_ptr<QLVConnectionPool> NewPool(FileMutexes& fileMutexes, const std::string& fileId, const std::string& path)
{
    // The mutex stays in the map when a pool is replaced, so the new pool's connections share the
    // one the old pool's had.
    auto& fileMutex = fileMutexes[fileId];
    if (!fileMutex) {
        fileMutex = std::make_shared<std::recursive_mutex>();
    }
    return MakeQLVConnectionPool(path, fileMutex);
}

}  // namespace

ServitizationContext::Registry& ServitizationContext::GetRegistry()
{
    static Registry registry;
    // Registered on the first use of the registry and only once, after the registry is built, so
    // the callback is destroyed before what it works on.
    static const FileResetRegistration reset("service database pools", &ServitizationContext::ReopenPools);
    return registry;
}

void ServitizationContext::ReopenPools(const ReplacedFile& file)
{
    auto& registry = GetRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    // Every old pool closes before any new one exists: a new pool lends only under this lock.
    std::map<std::string, std::string> reopened;  // file id -> path
    for (auto& [fileId, pool] : registry.pools) {
        // The path is copied out before the close, as the new pool is made from it in the second
        // loop.
        std::string path = pool->GetPath();
        if (!path.empty() && file.Names(path)) {
            pool->Close();
            reopened.emplace(fileId, std::move(path));
        }
    }
    for (const auto& [fileId, path] : reopened) {
        // Assigning drops the registry's hold on the closed pool. The file id and its mutex stay
        // as they were, and the count of resets does not move.
        registry.pools[fileId] = NewPool(registry.fileMutexes, fileId, path);
        ServerLog::Info("A new pool replaces the closed one of a replaced service database. id:", fileId, ", path:", path);
    }
}

// An id keeps its first pool: a second call is refused even for the same path, until a reset
// clears the registry.
bool ServitizationContext::CreateConnectionPool(const std::string& fileId, const std::string& dbPath)
{
    auto& registry = GetRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    if (const auto found = registry.pools.find(fileId); found != registry.pools.end()) {
        ServerLog::Error("The file id has a connection. id:", fileId, ", old path:", found->second->GetPath(),
                         ", new path:", dbPath);
        return false;
    }
    registry.pools.emplace(fileId, NewPool(registry.fileMutexes, fileId, dbPath));
    return true;
}

// The same folder gets the same id until a reset. A new one gets its name and the number of ids
// already containing that name: two folders named run1 become run1_0 and run1_1, and a folder
// named run after them becomes run_2.
std::string ServitizationContext::GetFileId(const std::string& folderPath)
{
    auto& registry = GetRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    if (const auto found = registry.fileIds.find(folderPath); found != registry.fileIds.end()) {
        return found->second;
    }
    const std::string name = FileUtil::GetFileName(folderPath);
    size_t count = 0;
    for (const auto& [folder, id] : registry.fileIds) {
        if (id.find(name) != std::string::npos) {
            ++count;
        }
    }
    std::string id = name + "_" + std::to_string(count);
    registry.fileIds.emplace(folderPath, id);
    return id;
}

bool ServitizationContext::ExecuteSql(const std::string& fileId, const std::string& sql)
{
    auto& registry = GetRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    const auto pool = registry.pools.find(fileId);
    if (pool == registry.pools.end()) {
        ServerLog::Error("Can't find connection pool. fileId:", fileId);
        return false;
    }
    // Declared after the lock, the connection is given up before the lock is released. The
    // statement therefore runs under the registry's lock, and other calls here wait for it.
    const auto connection = pool->second->GetConnection();
    if (!connection) {
        ServerLog::Error("Failed to get connection! fileId:", fileId);
        return false;
    }
    return connection->ExecSql(sql);
}

// Null means either an unknown id, which is logged, or a pool that lent nothing, so callers must
// test the result.
std::shared_ptr<Database> ServitizationContext::GetConnection(const std::string& fileId)
{
    auto& registry = GetRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    const auto pool = registry.pools.find(fileId);
    if (pool == registry.pools.end()) {
        ServerLog::Error("Can't find connection pool. fileId:", fileId);
        return nullptr;
    }
    return pool->second->GetConnection();
}

std::string ServitizationContext::GetDbPath(const std::string& fileId)
{
    auto& registry = GetRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    const auto found = registry.pools.find(fileId);
    return found == registry.pools.end() ? std::string() : found->second->GetPath();
}

bool ServitizationContext::IsOnReplacedFile(const std::string& dbPath)
{
    auto& registry = GetRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    // Both sides are normalized, so two spellings of one path compare equal.
    const std::string normalized = NormalizeFilePath(dbPath);
    for (const auto& [fileId, pool] : registry.pools) {
        // Several ids may have pools on one path, so the search goes on past a matching pool that
        // is not on a replaced file.
        if (NormalizeFilePath(pool->GetPath()) == normalized && pool->IsOnReplacedFile()) {
            return true;
        }
    }
    return false;
}

void ServitizationContext::Reset()
{
    auto& registry = GetRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    const auto start = std::chrono::steady_clock::now();
    for (auto& [fileId, pool] : registry.pools) {
        // Closing comes before the maps are cleared, so the shared mutexes are not dropped from
        // the registry while a pool is still open. The time is taken over all pools together: 2.5
        // seconds in total logs 2500, 1.9 logs nothing.
        pool->Close();
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited > SLOW_RESET) {
        ServerLog::Warn("The service database reset waited for lent connections. milliseconds:",
                        std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    }
    registry.pools.clear();
    registry.fileMutexes.clear();
    // Numbering starts again at 0 for folders seen after this.
    registry.fileIds.clear();
    // Raised under the same lock as the clearing, so a reader never sees the new count with the
    // old pools.
    ++registry.resets;
}

uint64_t ServitizationContext::ResetCount()
{
    auto& registry = GetRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.resets;
}

}  // namespace Vorn::Module::QLV
