#pragma once
// The import side of the inference-service module. A service folder holds a "profiler.db",
// registered as it is, or a "grevlo_service_parsed.db" with per-process source databases
// "grevlo_service_<n>.db" whose slice, counter and thread rows are merged into it:
//
//   run1/grevlo_service_parsed.db, run1/grevlo_service_1.db, run1/grevlo_service_2.db
//     -> FindDatabases("/data") = {("run1_0", "/data/run1/grevlo_service_parsed.db")}
//     -> ParseDatabases: the parsed database's three tables are rebuilt from the rows of
//        file 1 followed by those of file 2; "parse/statisticCompleted" names run1_0.
//
// The objects are cheap and hold no import state: everything lives in the context's
// process-wide registry.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Vorn::Module {
class Database;
}

namespace Vorn::Module::QLV {

class ServitizationContext;

class ServitizationOpenApi {
public:
    static constexpr const char* PROFILER_DB_NAME = "profiler.db";
    static constexpr const char* SERVICE_DB_NAME = "grevlo_service_parsed.db";
    static constexpr const char* SOURCE_DB_PREFIX = "grevlo_service_";
    static constexpr const char* SOURCE_DB_SUFFIX = ".db";
    // Folders deeper than this below the import path are not searched.
    static constexpr int MAX_SEARCH_LEVEL = 5;

    using DatabaseList = std::vector<std::pair<std::string, std::string>>;  // (file id, database)
    using ImportMap = std::unordered_map<std::string, std::string>;          // file id -> database

    ServitizationOpenApi(std::shared_ptr<ServitizationContext> context, std::string profilerDbName,
                         std::string serviceDbName);
    virtual ~ServitizationOpenApi() = default;
    ServitizationOpenApi(const ServitizationOpenApi&) = delete;
    ServitizationOpenApi& operator=(const ServitizationOpenApi&) = delete;

    // A new API object over a new context and the two names above.
    static std::shared_ptr<ServitizationOpenApi> Create();

    // Waits for the import reply, then merges and registers each entry's folder. The result
    // of the last folder; false for an empty map.
    virtual bool ParseDatabases(const ImportMap& databases);
    // As ParseDatabases for the import `generation`: once a newer import or a reset has
    // begun, the remaining folders are left alone and the result is false.
    bool ParseDatabasesOf(const ImportMap& databases, uint64_t generation);
    // The service databases at or below the path (breadth-first, files of a folder before
    // those of its sub-folders), each with its folder's file id.
    virtual DatabaseList FindDatabases(const std::string& path);
    // Runs a curve-view statement on the file id's database. False without running anything
    // when the text creates no "_curve" view; otherwise whether every statement ran (false
    // too when the id has no pool or no connection can be had).
    virtual bool CreateCurveView(const std::string& fileId, const std::string& sql);
    virtual void Reset();

    // Registers the folder's database and merges its sources; false when nothing is
    // registered or a merge batch failed. Every folder with a service database ends with one
    // event: a failed one carries result false and the reason.
    bool MergeFolder(const std::string& folder, const std::string& fileId);
    // When the database was replaced on disk (renamed over, or deleted and written anew) since
    // connections of ours opened it, every one of them (the service pools' and the trace
    // pool's) is closed, and every cache forgets the file, before anything opens the new one.
    // True when it was replaced.
    bool ReleaseIfReplaced(const std::string& dbPath);
    // The sources' rows appended batch by batch; false at the first failed batch, which is
    // rolled back (earlier batches stay), with SQLite's message in `reason`.
    bool MergeSources(const std::string& folder, const std::vector<std::string>& sources, Database& connection,
                      std::string& reason);
    // The aliases of the sources attached to the connection, in the order of `names`.
    std::vector<std::string> AttachDatabases(const std::string& folder, const std::vector<std::string>& names,
                                             Database& connection);
    // The alias when the source passed the checks and is attached; empty otherwise.
    std::string AttachDatabase(const std::string& folder, const std::string& name, Database& connection);
    static void SendStatisticCompletedEvent(const std::string& dbPath, const std::string& fileId, bool result = true,
                                            const std::string& error = "");
    // "Failed to import the service database <path>: <reason>".
    static std::string FailureText(const std::string& dbPath, const std::string& reason);
    // The last path component is exactly one of the two database names.
    bool IsServiceDatabaseName(const std::string& path) const;
    // As IsServiceDatabaseName, and the path is not a folder.
    bool IsServiceDatabaseFile(const std::string& path) const;
    // The source databases of the folder, in listing order.
    static std::vector<std::string> ListSourceDatabases(const std::string& folder, const std::string& parsedDbName);

    const std::string& GetProfilerDbName() const { return profilerDbName; }
    const std::string& GetServiceDbName() const { return serviceDbName; }
    const std::shared_ptr<ServitizationContext>& GetContext() const { return context; }

private:
    std::shared_ptr<ServitizationContext> context;
    std::string profilerDbName;
    std::string serviceDbName;
};

}  // namespace Vorn::Module::QLV
