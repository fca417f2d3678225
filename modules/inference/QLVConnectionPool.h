#pragma once
// The pool of connections to one service database: the shared database pool, capped at 20
// open connections. Connections open existing files only, so a database removed after the
// import fails its opens (three attempts per borrow) instead of an empty file appearing in
// the user's folder.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "database/DBConnectionPool.h"
#include "database/Database.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::QLV {

// A connection that never creates its file: Database::OpenDb would make an empty one. It opens
// read-write, not through the read-only opener: the import merges the service's source databases
// into this file, and the timeline's curves are created in it as views.
class ServiceDatabase : public Database {
public:
    using Database::Database;
    bool OpenDb(const std::string& path, bool clear) override
    {
        if (!FileUtil::CheckFilePathExist(path) || FileUtil::IsDirectory(path)) {
            Server::ServerLog::Error("The service database does not exist. path:", path);
            return false;
        }
        return Database::OpenDb(path, clear);
    }
};

using QLVConnectionPool = Timeline::DBConnectionPool<Database>;

inline constexpr uint32_t QLV_MAX_CONNECTIONS = 20;

// A pool on `path` whose connections share `fileMutex`.
inline std::shared_ptr<QLVConnectionPool> MakeQLVConnectionPool(const std::string& path,
                                                                 std::shared_ptr<std::recursive_mutex> fileMutex)
{
    auto pool = QLVConnectionPool::Create(path, [fileMutex] { return std::make_unique<ServiceDatabase>(fileMutex); });
    pool->SetMaxActiveConnections(QLV_MAX_CONNECTIONS);
    return pool;
}

}  // namespace Vorn::Module::QLV
