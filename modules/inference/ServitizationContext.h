#pragma once
// The process-wide registry of inference-service databases, and the handle every user of it
// makes. A folder holding service databases gets a stable file id; a file id gets the path of
// the database registered for it; connections to that database are opened on demand.
//
//   GetFileId("/svc/run1") -> "run1_0"; GetFileId("/old/run1") -> "run1_1";
//   GetFileId("/x/run") -> "run_2" (both earlier ids contain "run").
//
// Every operation holds the registry's one mutex for its whole run. Reset forgets every
// registered path and every file id.

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Vorn::Module {
class Database;
}

namespace Vorn::Module::QLV {

class ServitizationContext {
public:
    ServitizationContext() = default;
    virtual ~ServitizationContext() = default;
    ServitizationContext(const ServitizationContext&) = delete;
    ServitizationContext& operator=(const ServitizationContext&) = delete;

    // Registers the database path under the file id. False (logged) when the id has one.
    virtual bool CreateConnectionPool(const std::string& fileId, const std::string& dbPath);
    // The folder's file id, made on the first request: folder name + "_" + the number of ids
    // handed out so far that contain that name.
    virtual std::string GetFileId(const std::string& folderPath);
    // Runs the statements on a connection to the file id's database; false (logged) when the
    // id has no database, no connection opens or a statement fails.
    virtual bool ExecuteSql(const std::string& fileId, const std::string& sql);
    // A new connection to the file id's database; null (logged) when there is none.
    virtual std::shared_ptr<Database> GetConnection(const std::string& fileId);
    virtual void Reset();

    // The path registered under the file id; empty when none.
    std::string GetDbPath(const std::string& fileId);

private:
    struct Registry {
        std::mutex mutex;
        std::map<std::string, std::string> dbPaths;                                // file id -> database
        std::map<std::string, std::shared_ptr<std::recursive_mutex>> fileMutexes;  // file id -> path lock
        std::map<std::string, std::string> fileIds;                                // folder -> file id
    };
    static Registry& GetRegistry();
    // Expects the registry mutex held.
    static std::shared_ptr<Database> OpenConnection(Registry& registry, const std::string& fileId);
};

}  // namespace Vorn::Module::QLV
