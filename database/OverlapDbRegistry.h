#pragma once
// The merged compute/communication overlap intervals of a rank whose data comes from several
// profiler database files, published as a shared in-memory database per rank key:
//
//   std::string id = OverlapDbRegistry::Instance().CreateOverlapDb("node1 3", "3", rows);
//   // id is "file:quorlet_overlap_<hash>_<n>?mode=memory&cache=shared", a trace-pool key of
//   // the database manager: DataBaseManager::Instance().GetTraceConnection(id) reads it.
//
// Each database holds "OVERLAP_ANALYSIS" (one row per input row, in input order) and
// "status_info" with OVERLAP_ANALYSIS = FINISH. A later creation for the same key replaces
// the earlier database; Clear drops them all. A keep-alive connection keeps the rows in
// memory while the database is registered; a connection borrowed from its pool keeps them
// until it is released.
//
// The registry's lock guards only the counter and the map: databases are opened, filled and
// closed without it.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "database/SqliteHandle.h"

namespace Vorn::Module {

struct OverlapRow {
    int64_t startNs = 0;
    int64_t endNs = 0;
    int64_t type = 0;  // the overlap type code of the source rows, stored as is
};

class OverlapDbRegistry {
public:
    static OverlapDbRegistry& Instance();

    // The new database's id, or the empty text when the key or device id is empty or the
    // database cannot be built or registered (the key's earlier database then stays).
    std::string CreateOverlapDb(const std::string& key, const std::string& deviceId,
                                const std::vector<OverlapRow>& rows);
    std::string GetDbId(const std::string& key);
    void Clear();

    // Visible for testing: "file:quorlet_overlap_<64-bit hash of key>_<sequence>?mode=memory&cache=shared".
    static std::string BuildOverlapUri(const std::string& key, uint64_t sequence);

    OverlapDbRegistry() = default;
    OverlapDbRegistry(const OverlapDbRegistry&) = delete;
    OverlapDbRegistry& operator=(const OverlapDbRegistry&) = delete;

private:
    struct OverlapDbEntry {
        std::string dbId;                            // the URI; file id and trace-pool key too
        SqliteConnectionHandle keepAliveConnection;  // open while the database is registered
    };

    // Opens the keep-alive connection, creates the tables and inserts the rows in one
    // transaction; on failure everything is rolled back and the connection closed.
    static bool FillOverlapDb(OverlapDbEntry& entry, const std::string& deviceId, const std::vector<OverlapRow>& rows);
    // Unregisters the database from the database manager and closes the keep-alive connection.
    static void CloseOverlapDb(const std::string& key, OverlapDbEntry& entry);

    std::mutex mutex;
    std::map<std::string, OverlapDbEntry> entries;
    uint64_t creationCounter = 0;
};

}  // namespace Vorn::Module
