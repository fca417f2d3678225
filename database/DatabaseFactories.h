#pragma once
// How the database manager makes the database objects of each kind without knowing their
// classes: the module that owns a kind's classes registers the kind's factory when it is
// plugged in (server/PluginRegistration.cpp), before any import or request, and the manager
// calls it for every connection of a pool and every shared database object it creates.
//
//   const DatabaseFactoryRegistration memory(DatabaseKind::MEMORY, MakeMemoryDatabase);
//   ...
//   auto memory = DatabaseOfKind<Memory::VirtualMemoryDataBase>(manager.FindDatabase(...));
//
// A kind without a factory is a fault of the build, never of the input: whatever needs the
// factory logs an error and creates nothing.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "database/Database.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

// Recorded per database path before its databases are created; it selects the database
// class. Values other than the two named ones can be recorded and are kept as given.
enum class DataType : int32_t {
    TEXT = 0,  // a database the system built from imported text data
    DB = 1,    // a profiler database read in place
};

// The kinds of database the manager keeps. HasDatabase and ClearDatabases take the first six;
// the cluster kind names the factory of the cluster and communication-detail pools.
enum class DatabaseKind : int32_t {
    TRACE = 0,
    SUMMARY = 1,
    MEMORY = 2,
    LODRIN = 3,
    MEM_SNAPSHOT = 4,
    PLATFORM = 5,
    CLUSTER = 6,
};

// A new, unopened database object of the kind for a path of the data type, on the path's
// shared mutex; null when the kind has no class for the data type.
using DatabaseFactory =
    std::function<std::unique_ptr<Database>(DataType type, const std::shared_ptr<std::recursive_mutex>& pathLock)>;

class DatabaseFactories {
public:
    static DatabaseFactories& Instance();

    DatabaseFactories(const DatabaseFactories&) = delete;
    DatabaseFactories& operator=(const DatabaseFactories&) = delete;

    // The kind's factory, the one registered last; empty (and logged as an error) when the
    // kind has none.
    DatabaseFactory Find(DatabaseKind kind) const;

private:
    friend class DatabaseFactoryRegistration;

    struct Entry {
        uint64_t id = 0;
        DatabaseFactory factory;
    };

    DatabaseFactories() = default;

    uint64_t Add(DatabaseKind kind, DatabaseFactory factory);
    void Remove(DatabaseKind kind, uint64_t id);

    mutable std::mutex mutex;  // taken last: code holding it calls nothing that locks
    uint64_t lastId = 0;
    std::map<DatabaseKind, std::vector<Entry>> factories;
};

// Registers the kind's factory for as long as it lives; one registered before it serves again
// once it is gone. An empty factory registers the kind as having none.
class DatabaseFactoryRegistration {
public:
    DatabaseFactoryRegistration(DatabaseKind kind, DatabaseFactory factory);
    ~DatabaseFactoryRegistration();
    DatabaseFactoryRegistration(const DatabaseFactoryRegistration&) = delete;
    DatabaseFactoryRegistration& operator=(const DatabaseFactoryRegistration&) = delete;

private:
    DatabaseKind kind;
    uint64_t id;
};

// The handle as the class its kind's factory makes, sharing its ownership (a pooled connection
// still goes back to its pool). Empty for an empty handle, and, logged as an error, for an
// object of another class.
template <typename T>
std::shared_ptr<T> DatabaseOfKind(const std::shared_ptr<Database>& database)
{
    if (!database) {
        return nullptr;
    }
    std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(database);
    if (!typed) {
        Server::ServerLog::Error("A database of another class was registered where ", typeid(T).name(),
                                 " was expected. path:", database->GetDbPath());
    }
    return typed;
}

// Every handle as DatabaseOfKind gives it, in the same order.
template <typename T>
std::vector<std::shared_ptr<T>> DatabasesOfKind(const std::vector<std::shared_ptr<Database>>& databases)
{
    std::vector<std::shared_ptr<T>> typed;
    typed.reserve(databases.size());
    for (const auto& database : databases) {
        typed.push_back(DatabaseOfKind<T>(database));
    }
    return typed;
}

}  // namespace Vorn::Module::Timeline
