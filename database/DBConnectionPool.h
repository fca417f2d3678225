#pragma once
// A bounded pool of open connections to one database (a file, or a shared in-memory URI).
//
// Connections are opened lazily, one per borrow that finds no idle connection while fewer
// than the maximum exist, and stay open until Close: a released handle puts its connection
// back at the end of the idle queue, and borrows take from the front (first in, first out).
// A borrower that finds the pool exhausted waits at most once, for the wait timeout, for a
// connection to come back.
//
//   auto pool = DBConnectionPool<TraceDb>::Create(path, [lock] { return std::make_unique<TraceDb>(lock); });
//   if (auto connection = pool->GetConnection()) { ... }   // returned when the last copy goes
//
// Every lent handle keeps its pool alive, so a handle may outlive the owner's last pool
// handle: the pool is destroyed (and its connections closed) once the last connection has
// come back. Close() stops lending and waits until every lent connection has come back.
//
// A pool's connections are all of one file: the one its first connection opened. Once another
// file is at the path (renamed over, or deleted and written anew), the pool opens no further
// connection beside the old ones, which would share the old file's write-ahead log and index;
// IsOnReplacedFile tells the owner to close the pool before anything opens the new file.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/LockOrder.h"
#include "database/Database.h"
#include "database/FileInode.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

template <typename T>
class DBConnectionPool : public std::enable_shared_from_this<DBConnectionPool<T>> {
    static_assert(std::is_base_of_v<Database, T>, "pooled connections are database connections");

    struct ConstructionKey {};

public:
    using Factory = std::function<std::unique_ptr<T>()>;

    static constexpr uint32_t DEFAULT_MAX_ACTIVE_CONNECTIONS = 30;
    static constexpr int32_t MAX_RETRY_COUNT = 3;
    static constexpr int32_t WAIT_SECONDS = 2;

    // Pools exist only as shared objects: their lent handles hold them.
    static std::shared_ptr<DBConnectionPool> Create(std::string path, Factory factory, bool isSharedMemory = false)
    {
        return std::make_shared<DBConnectionPool>(ConstructionKey{}, std::move(path), std::move(factory),
                                                  isSharedMemory);
    }

    DBConnectionPool(ConstructionKey, std::string poolPath, Factory connectionFactory, bool sharedMemory)
        : factory(std::move(connectionFactory)), path(std::move(poolPath)), isSharedMemory(sharedMemory)
    {
    }

    ~DBConnectionPool()
    {
        try {
            Close();
        } catch (...) {
            // A destructor must not throw; the connections are released with the members.
        }
    }

    DBConnectionPool(const DBConnectionPool&) = delete;
    DBConnectionPool& operator=(const DBConnectionPool&) = delete;

    // A connection, or an empty handle when the pool is closed, exhausted for the whole wait,
    // or the database cannot be opened.
    std::shared_ptr<T> GetConnection()
    {
        std::unique_lock lock(mutex);
        if (!isOpen) {
            return nullptr;
        }
        T* connection = nullptr;
        if (!idlePool.empty()) {
            connection = TakeIdle();
        } else if (activePool.size() + opening < maxActiveConnections) {
            connection = CreateConnection(lock);
        } else {
            Server::ServerLog::Info("Wait idle connection.");
            // One bounded wait; the predicate keeps a spurious wake-up from ending it early.
            const bool available =
                idleCondition.wait_for(lock, waitTimeout, [this] { return !isOpen || !idlePool.empty(); });
            if (available && isOpen) {
                connection = TakeIdle();
            }
        }
        if (connection == nullptr) {
            Server::ServerLog::Error("Get connection failed. path:", path, ", active pool size:", activePool.size(),
                                     ", idle pool size:", idlePool.size(),
                                     ", max active connections:", maxActiveConnections);
            return nullptr;
        }
        // The release path holds the pool, so the pool outlives every lent handle.
        std::shared_ptr<DBConnectionPool> self = this->shared_from_this();
        return std::shared_ptr<T>(connection,
                                  [self](T* returned) { self->ReleaseConnection(returned); });
    }

    // Stops lending, waits until every lent connection has come back, then closes them all.
    void Close()
    {
        std::unique_lock lock(mutex);
        if (!isOpen) {
            return;
        }
        isOpen = false;
        Server::ServerLog::Info("Wait all connection released. path:", path, ", idle size:", idlePool.size(),
                                ", active size:", activePool.size());
        // A connection being opened is waited for too: none is left open on the file after Close.
        const auto settled = [this] { return activePool.size() == idlePool.size() && opening == 0; };
        while (!settled()) {
            if (!idleCondition.wait_for(lock, waitTimeout, settled)) {
                Server::ServerLog::Warn("Close connection pool waits for lent connections. path:", path,
                                        ", lent connections:", activePool.size() - idlePool.size());
            }
        }
        Server::ServerLog::Info("All connection released.");
        idlePool.clear();
        activePool.clear();  // deleting a connection closes it
        openedFile.reset();
        path.clear();
    }

    // True when connections are open and the path names another file than theirs, or none.
    bool IsOnReplacedFile()
    {
        std::lock_guard lock(mutex);
        return OpensAnotherFile();
    }

    // The creator raises the maximum (to the processor count on large machines).
    void SetMaxActiveConnections(uint32_t maximum)
    {
        std::lock_guard lock(mutex);
        maxActiveConnections = maximum;
    }

    uint32_t GetMaxActiveConnections()
    {
        std::lock_guard lock(mutex);
        return maxActiveConnections;
    }

    // The database path or URI; empty once closed.
    std::string GetPath()
    {
        std::lock_guard lock(mutex);
        return path;
    }

    bool IsOpen()
    {
        std::lock_guard lock(mutex);
        return isOpen;
    }

    bool IsSharedMemory() const { return isSharedMemory; }

    size_t GetActiveCount()
    {
        std::lock_guard lock(mutex);
        return activePool.size();
    }

    size_t GetIdleCount()
    {
        std::lock_guard lock(mutex);
        return idlePool.size();
    }

    // Visible for testing: the length of one wait for a returned connection.
    void SetWaitTimeout(std::chrono::milliseconds timeout)
    {
        std::lock_guard lock(mutex);
        waitTimeout = timeout;
    }

private:
    // With `mutex` held.
    T* TakeIdle()
    {
        AssertHeld(mutex);
        T* connection = idlePool.front();
        idlePool.pop_front();
        return connection;
    }

    // With `mutex` held.
    bool OpensAnotherFile() const
    {
        AssertHeld(mutex);
        return !isSharedMemory && !activePool.empty() && FileInodeOf(path) != openedFile;
    }

    // With `lock` held on entry and on return: up to MAX_RETRY_COUNT attempts to make and open a
    // new connection, with the lock released meanwhile. An open can wait long (its configuration
    // waits for the file's writer); no other borrower, nor a connection coming back, waits with it.
    T* CreateConnection(std::unique_lock<RankedMutex<LockRank::CONNECTION_POOL>>& lock)
    {
        AssertHeld(mutex);
        if (OpensAnotherFile()) {
            LogReplacedFile();
            return nullptr;
        }
        const std::string file = path;
        const int32_t attempts = maxRetryCount;
        ++opening;
        lock.unlock();
        std::optional<FileInode> inode;
        std::unique_ptr<T> connection = OpenNewConnection(file, attempts, inode);
        lock.lock();
        --opening;
        idleCondition.notify_all();
        if (!connection) {
            Server::ServerLog::Error("Failed create connect. path:", file, ", retry count:", attempts);
            return nullptr;
        }
        if (!isOpen) {
            return nullptr;  // closed meanwhile: the new connection goes (it was never lent)
        }
        if (!isSharedMemory) {
            if (activePool.empty()) {
                openedFile = inode;
            } else if (inode != openedFile) {
                LogReplacedFile();
                return nullptr;
            }
        }
        activePool.push_back(std::move(connection));
        return activePool.back().get();
    }

    // Without the lock: a connection open on `file`, and in `inode` the file it opened (a file
    // renamed over the path while it opened is opened again); null when every attempt failed.
    std::unique_ptr<T> OpenNewConnection(const std::string& file, int32_t attempts, std::optional<FileInode>& inode)
    {
        for (int32_t attempt = 0; attempt < attempts; ++attempt) {
            std::unique_ptr<T> connection = factory ? factory() : nullptr;
            if (!connection) {
                continue;
            }
            const auto before = isSharedMemory ? std::nullopt : FileInodeOf(file);
            const bool opened = isSharedMemory ? connection->OpenSharedMemoryDb(file) : connection->OpenDb(file, false);
            if (!opened) {
                continue;
            }
            inode = isSharedMemory ? std::nullopt : FileInodeOf(file);
            if (before.has_value() && inode != before) {
                continue;
            }
            return connection;
        }
        return nullptr;
    }

    void LogReplacedFile() const
    {
        Server::ServerLog::Error("The database file was replaced since the pool opened it; no connection to the "
                                 "new file is opened beside the old ones. path:", path);
    }

    void ReleaseConnection(T* connection)
    {
        std::lock_guard lock(mutex);
        idlePool.push_back(connection);
        if (isOpen) {
            idleCondition.notify_one();
        } else {
            Server::ServerLog::Info("Release connection. idle pool size:", idlePool.size());
            idleCondition.notify_all();
        }
    }

    Factory factory;
    RankedMutex<LockRank::CONNECTION_POOL> mutex;
    ConditionVariableFor<RankedMutex<LockRank::CONNECTION_POOL>> idleCondition;
    std::string path;
    bool isSharedMemory = false;
    bool isOpen = true;
    uint32_t maxActiveConnections = DEFAULT_MAX_ACTIVE_CONNECTIONS;
    int32_t maxRetryCount = MAX_RETRY_COUNT;
    std::chrono::milliseconds waitTimeout{std::chrono::seconds(WAIT_SECONDS)};
    uint32_t opening = 0;                        // connections being opened, the lock released
    std::deque<T*> idlePool;                     // open connections ready to lend
    std::vector<std::unique_ptr<T>> activePool;  // every connection the pool owns, lent or idle
    std::optional<FileInode> openedFile;         // the file of those connections
};

}  // namespace Vorn::Module::Timeline
