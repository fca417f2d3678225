#pragma once
// A database object that the database manager hands to several threads at once instead of
// lending it through a pool (summary, memory, platform, leak and snapshot databases).
//
// Such an object is opened by its module while other threads may ask whether it is open or
// set its path, so its open/closed state and path are guarded by a lock of its own. Derived
// classes that override OpenDb take LockState() first and then call this class's OpenDb.
//
// Lock order: the manager's lock, then the state lock, then the path lock. Code holding the
// state lock never calls the database manager.

#include <memory>
#include <mutex>
#include <string>

#include "database/Database.h"

namespace Vorn::Module {

class SharedDatabase : public Database {
public:
    explicit SharedDatabase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~SharedDatabase() override;

    bool OpenDb(const std::string& path, bool clear) override;
    // OpenDb unless the object is open already, as one step: two imports that share the object
    // both find it open, and neither fails on the other's open.
    bool OpenDbIfClosed(const std::string& path, bool clear);
    bool Open(const std::string& path) override;
    bool IsOpen() override;
    std::string GetDbPath() override;
    void SetDbPath(const std::string& path) override;
    // Hides Database::Close so that holders of the shared object close under the state lock.
    void Close();
    // Sets the path only while the object is closed, as one step; true when it was set.
    bool SetDbPathIfClosed(const std::string& path);

protected:
    std::unique_lock<std::recursive_mutex> LockState();

private:
    std::recursive_mutex stateMutex;
};

}  // namespace Vorn::Module
