#include "modules/timeline/dbtrace/DbTraceSideIndex.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <sqlite3.h>

#include "database/FileResetRegistry.h"
#include "database/ReadOnlyFile.h"
#include "database/SqliteHandle.h"
#include "database/SqliteStatement.h"
#include "framework/ParamsParser.h"
#include "framework/ServerLog.h"
#include "modules/timeline/counter/CounterTrackDefinitions.h"

namespace Vorn::Module::FullDb {

namespace fs = std::filesystem;
using Server::ServerLog;

namespace {

// Bumped whenever the side file's tables or their meaning change: older files are rebuilt.
constexpr const char* FORMAT = "9";
constexpr const char* SIDE_SUFFIX = ".sidx";
constexpr int STREAM = 0;
constexpr int PLANE = 1;
constexpr int TASK_TYPES = 2;  // not a lane kind: the task types of the plane lanes' rows
constexpr int MARKER = 3;      // the tasks of a stream that carry a marker of one domain
constexpr size_t CHECK_EVERY = 65536;
// Entries per stored block: one row of the side file per block keeps the build's writes few.
constexpr size_t BLOCK = 256;
constexpr std::chrono::seconds RETRY_AFTER{60};
// How long storing a side file's new key waits for the windows reading it.
constexpr int STAMP_WAIT_MS = 2000;

// Bumped by every reset: a build that started before it gives up.
std::atomic<uint64_t> resetGeneration{0};
std::atomic<uint64_t> buildCount{0};

// A side file of ours (in the cache folder, which may be a long one too), used by one thread at
// a time; a lock held longer than this leaves the lanes to the source.
constexpr int SIDE_BUSY_TIMEOUT_MS = 5000;
constexpr ReadOnlyFileOptions SIDE_READ{.oneThread = true, .busyTimeoutMs = SIDE_BUSY_TIMEOUT_MS};
constexpr OwnFileOptions SIDE_WRITE{.oneThread = true, .busyTimeoutMs = SIDE_BUSY_TIMEOUT_MS};
constexpr OwnFileOptions SIDE_CREATE{.create = true, .oneThread = true, .busyTimeoutMs = SIDE_BUSY_TIMEOUT_MS};
constexpr const char* SIDE_STATEMENT = "Side index statement";

// The side columns are declared INTEGER, so a lane key bound as text compares as it does on
// the source only when the source column has integer affinity too.
bool HasIntegerAffinity(sqlite3_stmt* statement, int column)
{
    const char* declared = sqlite3_column_decltype(statement, column);
    if (declared == nullptr) {
        return false;
    }
    std::string upper(declared);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper.find("INT") != std::string::npos;
}

bool AllIntegerAffinity(sqlite3_stmt* statement)
{
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        if (!HasIntegerAffinity(statement, column)) {
            return false;
        }
    }
    return true;
}

// A stable name for the side file of a path (64-bit FNV-1a, in hex). The side file stores the
// whole path it indexes and is rebuilt when that differs, so a collision costs a rebuild, never
// a wrong answer. No crypto library here: its first use on a pool thread leaves per-thread state
// behind.
std::string PathDigest(const std::string& text)
{
    uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    static const char* hex = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) {
        out[static_cast<size_t>(i)] = hex[hash & 0xF];
    }
    return out;
}

std::string NormalPath(const std::string& path)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return (error ? fs::path(path) : absolute).lexically_normal().string();
}

std::optional<ino_t> InodeOf(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_ino;
}

int64_t Clamped(uint64_t value)
{
    constexpr auto largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return static_cast<int64_t>(value > largest ? largest : value);
}

// ---- Reading the source ----

using Entry = DbTraceSideIndex::LaneEntry;

using LaneKey = std::array<int64_t, 4>;  // kind, deviceId, key1, key2

struct LaneKeyHash {
    size_t operator()(const LaneKey& key) const
    {
        size_t hash = 0;
        for (const int64_t part : key) {
            hash = hash * 1000003u ^ std::hash<int64_t>()(part);
        }
        return hash;
    }
};

enum TaskColumn { ROW_ID, DEVICE, STREAM_ID, CONNECTION, START, END, GLOBAL_TASK, DEPTH };

// Everything the side file holds, read from the source in one pass over TASK.
struct Collected {
    bool streamIndexed = true;
    bool planeIndexed = true;
    bool markerIndexed = true;
    std::unordered_map<LaneKey, size_t, LaneKeyHash> laneIndex;
    std::vector<LaneKey> lanes;
    std::vector<std::vector<Entry>> entries;
    // globalTaskId -> taskType of its last COMMUNICATION_TASK_INFO row, by globalTaskId.
    bool typesIndexed = false;
    std::vector<std::pair<int64_t, int64_t>> taskTypes;

    // The lane kinds that read `column` are left to the full scan.
    void GiveUpOn(int column)
    {
        const bool shared = column == DEVICE || column == START || column == END;
        if (shared || column == STREAM_ID || column == CONNECTION) {
            streamIndexed = false;
            markerIndexed = false;
        }
        if (shared || column == GLOBAL_TASK) {
            planeIndexed = false;
        }
    }

    // Counter tables: their names, and per (table, device) the (timestampNs, row id) samples.
    std::vector<std::string> counterTables;
    std::map<std::pair<size_t, int64_t>, std::vector<std::pair<int64_t, int64_t>>> samples;

    std::vector<Entry>& Lane(const LaneKey& key)
    {
        const auto [found, added] = laneIndex.emplace(key, lanes.size());
        if (added) {
            lanes.push_back(key);
            entries.emplace_back();
        }
        return entries[found->second];
    }
};

// The connection ids of the markers, as "connectionId NOT IN (SELECT connectionId FROM
// KVIX_EVENTS)" sees them: a NULL among them excludes every task. And the domain of every
// marker by its connection, as a join on connectionId pairs them (a marker without a
// connection or a domain joins no lane).
struct MarkerLinks {
    std::unordered_set<int64_t> ids;
    bool holdsNull = false;
    std::unordered_map<int64_t, std::vector<int64_t>> domains;
    bool domainsIndexed = true;
};

bool ReadMarkerLinks(sqlite3* source, MarkerLinks& links)
{
    // A marker table without domains still names the tasks linked to markers.
    auto statement = PrepareStatement(source, "SELECT connectionId, domainId FROM KVIX_EVENTS");
    links.domainsIndexed = statement && HasIntegerAffinity(statement.get(), 1);
    if (!statement) {
        statement = PrepareStatement(source, "SELECT connectionId, NULL FROM KVIX_EVENTS");
    }
    if (!statement || !HasIntegerAffinity(statement.get(), 0)) {
        links.domainsIndexed = false;
        return false;
    }
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const int type = sqlite3_column_type(statement.get(), 0);
        const int domainType = sqlite3_column_type(statement.get(), 1);
        if (type == SQLITE_NULL) {
            links.holdsNull = true;
        } else if (type == SQLITE_INTEGER) {
            links.ids.insert(sqlite3_column_int64(statement.get(), 0));
        } else {
            links.domainsIndexed = false;
            return false;
        }
        if (domainType != SQLITE_NULL && domainType != SQLITE_INTEGER) {
            links.domainsIndexed = false;  // our integer copy could compare otherwise
        } else if (domainType == SQLITE_INTEGER && type == SQLITE_INTEGER) {
            links.domains[sqlite3_column_int64(statement.get(), 0)].push_back(sqlite3_column_int64(statement.get(), 1));
        }
    }
    if (code != SQLITE_DONE) {
        links.domainsIndexed = false;
        return false;
    }
    return true;
}

using PlaneLanes = std::unordered_map<int64_t, std::vector<std::pair<int64_t, int64_t>>>;

// globalTaskId -> its distinct (groupName, planeId): a task is in a plane lane once however
// many rows name it there.
bool ReadPlaneLanes(sqlite3* source, PlaneLanes& planes)
{
    const auto statement = PrepareStatement(source, "SELECT globalTaskId, groupName, planeId FROM COMMUNICATION_TASK_INFO");
    if (!statement || !AllIntegerAffinity(statement.get())) {
        return false;
    }
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        bool hasNull = false;
        for (int column = 0; column < 3; ++column) {
            const int type = sqlite3_column_type(statement.get(), column);
            if (type == SQLITE_NULL) {
                hasNull = true;  // matches no lane key
            } else if (type != SQLITE_INTEGER) {
                return false;
            }
        }
        if (hasNull) {
            continue;
        }
        auto& lanes = planes[sqlite3_column_int64(statement.get(), 0)];
        const std::pair<int64_t, int64_t> lane{sqlite3_column_int64(statement.get(), 1),
                                               sqlite3_column_int64(statement.get(), 2)};
        if (std::find(lanes.begin(), lanes.end(), lane) == lanes.end()) {
            lanes.push_back(lane);
        }
    }
    return code == SQLITE_DONE;
}

// Whether a lookup of COMMUNICATION_TASK_INFO by globalTaskId may read its rows in another
// order than the table's own: an index that holds the column (or an expression) could serve it.
bool TaskInfoIndexed(sqlite3* source, bool& indexed)
{
    const auto statement = PrepareStatement(source,
                                   "SELECT COUNT(*) FROM pragma_index_list('COMMUNICATION_TASK_INFO') l, "
                                   "pragma_index_xinfo(l.name) x WHERE x.cid = -2 OR x.name = 'globalTaskId' "
                                   "COLLATE NOCASE");
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) {
        return false;
    }
    indexed = sqlite3_column_int64(statement.get(), 0) > 0;
    return true;
}

// The task type each globalTaskId's info rows give a plane lane's task: rows are read in the
// table's order and a later row of an id wins, as a lookup "globalTaskId IN (...)" over the
// unindexed table reads them. Kept only when every id is an integer (or NULL, which no lookup
// matches); taskType is kept as stored, read as an integer like the lookup's rows.
bool ReadTaskTypes(sqlite3* source, uint64_t generation, Collected& out)
{
    bool indexed = true;
    if (!TaskInfoIndexed(source, indexed) || indexed) {
        return false;
    }
    const auto statement = PrepareStatement(source, "SELECT globalTaskId, taskType FROM COMMUNICATION_TASK_INFO");
    if (!statement || !HasIntegerAffinity(statement.get(), 0)) {
        return false;
    }
    std::unordered_map<int64_t, int64_t> types;
    size_t count = 0;
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        if (++count % CHECK_EVERY == 0 && generation != resetGeneration.load()) {
            return false;
        }
        const int type = sqlite3_column_type(statement.get(), 0);
        if (type == SQLITE_NULL) {
            continue;
        }
        if (type != SQLITE_INTEGER) {
            return false;
        }
        types[sqlite3_column_int64(statement.get(), 0)] = sqlite3_column_int64(statement.get(), 1);
    }
    if (code != SQLITE_DONE) {
        return false;
    }
    out.taskTypes.assign(types.begin(), types.end());
    std::sort(out.taskTypes.begin(), out.taskTypes.end());
    return true;
}

bool ReadTasks(sqlite3* source, uint64_t generation, Collected& out)
{
    MarkerLinks links;
    out.streamIndexed = ReadMarkerLinks(source, links);
    out.markerIndexed = links.domainsIndexed;
    PlaneLanes planes;
    out.planeIndexed = ReadPlaneLanes(source, planes);
    // Stream lanes carry the depth the import gave each task; without the column their scan
    // fails, so they are left to it.
    constexpr const char* TASK_SQL = "SELECT rowid, deviceId, streamId, connectionId, startNs, endNs, globalTaskId, ";
    auto statement = PrepareStatement(source, std::string(TASK_SQL) + "depth FROM TASK");
    if (!statement) {
        statement = PrepareStatement(source, std::string(TASK_SQL) + "0 FROM TASK");
        out.streamIndexed = false;
        out.markerIndexed = false;
    }
    if (!statement) {
        return false;
    }
    for (int column = DEVICE; column <= GLOBAL_TASK; ++column) {
        if (!HasIntegerAffinity(statement.get(), column)) {
            out.GiveUpOn(column);
        }
    }
    sqlite3_stmt* row = statement.get();
    size_t count = 0;
    int code = SQLITE_ROW;
    while ((out.streamIndexed || out.planeIndexed || out.markerIndexed) && (code = sqlite3_step(row)) == SQLITE_ROW) {
        if (++count % CHECK_EVERY == 0 && generation != resetGeneration.load()) {
            return false;
        }
        std::array<int, GLOBAL_TASK + 1> types{};
        for (int column = DEVICE; column <= GLOBAL_TASK; ++column) {
            types[column] = sqlite3_column_type(row, column);
            if (types[column] != SQLITE_NULL && types[column] != SQLITE_INTEGER) {
                // A value our integer copy could compare differently: that lane kind stays a scan.
                out.GiveUpOn(column);
            }
        }
        if (types[DEVICE] == SQLITE_NULL || types[START] == SQLITE_NULL || types[END] == SQLITE_NULL) {
            continue;  // such a row is in no window
        }
        const int64_t device = sqlite3_column_int64(row, DEVICE);
        // Read as the lanes' row reads read them: the integer value of whatever is stored.
        const Entry entry{sqlite3_column_int64(row, START), sqlite3_column_int64(row, END),
                          sqlite3_column_int64(row, ROW_ID), sqlite3_column_int64(row, DEPTH)};
        if (out.streamIndexed && types[STREAM_ID] != SQLITE_NULL) {
            const bool linked = links.holdsNull ||
                                (!links.ids.empty() && (types[CONNECTION] == SQLITE_NULL ||
                                                        links.ids.count(sqlite3_column_int64(row, CONNECTION)) > 0));
            if (!linked) {
                out.Lane({STREAM, device, sqlite3_column_int64(row, STREAM_ID), 0}).push_back(entry);
            }
        }
        // One entry per marker the task joins, as the marker lane's join gives it.
        if (out.markerIndexed && types[STREAM_ID] != SQLITE_NULL && types[CONNECTION] == SQLITE_INTEGER) {
            const auto found = links.domains.find(sqlite3_column_int64(row, CONNECTION));
            if (found != links.domains.end()) {
                for (const int64_t domain : found->second) {
                    out.Lane({MARKER, device, sqlite3_column_int64(row, STREAM_ID), domain}).push_back(entry);
                }
            }
        }
        if (out.planeIndexed && types[GLOBAL_TASK] != SQLITE_NULL) {
            const auto found = planes.find(sqlite3_column_int64(row, GLOBAL_TASK));
            if (found != planes.end()) {
                for (const auto& [group, plane] : found->second) {
                    out.Lane({PLANE, device, group, plane}).push_back(entry);
                }
            }
        }
    }
    return code == SQLITE_DONE || code == SQLITE_ROW;
}

// The samples of one counter table by device; false (nothing kept) when the table is missing or
// a value could compare differently on our integer copy.
bool ReadCounterTable(sqlite3* source, const std::string& table, uint64_t generation, Collected& out)
{
    const auto statement = PrepareStatement(source, "SELECT rowid, deviceId, timestampNs FROM \"" + table + "\"");
    if (!statement || !HasIntegerAffinity(statement.get(), 1) || !HasIntegerAffinity(statement.get(), 2)) {
        return false;
    }
    std::map<int64_t, std::vector<std::pair<int64_t, int64_t>>> byDevice;
    sqlite3_stmt* row = statement.get();
    size_t count = 0;
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(row)) == SQLITE_ROW) {
        if (++count % CHECK_EVERY == 0 && generation != resetGeneration.load()) {
            return false;
        }
        const int deviceType = sqlite3_column_type(row, 1);
        const int timeType = sqlite3_column_type(row, 2);
        if (deviceType == SQLITE_NULL || timeType == SQLITE_NULL) {
            continue;
        }
        if (deviceType != SQLITE_INTEGER || timeType != SQLITE_INTEGER) {
            return false;
        }
        byDevice[sqlite3_column_int64(row, 1)].emplace_back(sqlite3_column_int64(row, 2), sqlite3_column_int64(row, 0));
    }
    if (code != SQLITE_DONE) {
        return false;
    }
    const size_t tableIndex = out.counterTables.size();
    out.counterTables.push_back(table);
    for (auto& [device, rows] : byDevice) {
        out.samples[{tableIndex, device}] = std::move(rows);
    }
    return true;
}

bool WriteCounters(sqlite3* side, Collected& collected)
{
    const auto table = PrepareStatement(side, "INSERT INTO counter_tables VALUES (?, ?, ?)");
    std::vector<int64_t> counts(collected.counterTables.size(), 0);
    for (const auto& [key, rows] : collected.samples) {
        counts[key.first] += static_cast<int64_t>(rows.size());
    }
    const auto sample = PrepareStatement(side, "INSERT INTO counter_blocks VALUES (?, ?, ?, ?, ?)");
    if (!table || !sample) {
        return false;
    }
    for (size_t index = 0; index < collected.counterTables.size(); ++index) {
        sqlite3_bind_int64(table.get(), 1, static_cast<int64_t>(index));
        sqlite3_bind_text(table.get(), 2, collected.counterTables[index].c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(table.get(), 3, counts[index]);
        if (sqlite3_step(table.get()) != SQLITE_DONE) {
            return false;
        }
        sqlite3_reset(table.get());
    }
    for (auto& [key, rows] : collected.samples) {
        std::sort(rows.begin(), rows.end());
        std::vector<int64_t> packed;  // (timestampNs, rowId) pairs of one block
        for (size_t first = 0; first < rows.size(); first += BLOCK) {
            const size_t size = std::min(BLOCK, rows.size() - first);
            packed.clear();
            for (size_t i = first; i < first + size; ++i) {
                packed.push_back(rows[i].first);
                packed.push_back(rows[i].second);
            }
            sqlite3_bind_int64(sample.get(), 1, static_cast<int64_t>(key.first));
            sqlite3_bind_int64(sample.get(), 2, key.second);
            sqlite3_bind_int64(sample.get(), 3, rows[first].first);
            sqlite3_bind_int64(sample.get(), 4, rows[first + size - 1].first);
            sqlite3_bind_blob(sample.get(), 5, packed.data(), static_cast<int>(packed.size() * sizeof(int64_t)),
                              SQLITE_STATIC);
            if (sqlite3_step(sample.get()) != SQLITE_DONE) {
                return false;
            }
            sqlite3_reset(sample.get());
        }
        std::vector<std::pair<int64_t, int64_t>>().swap(rows);
    }
    return true;
}

// ---- Writing the side file ----

// What a block tells without its entries, so a window that holds the whole block need not read
// them.
struct BlockSummary {
    int64_t levels = 0;
    int64_t minRowId = std::numeric_limits<int64_t>::max();
    int64_t minEnd = std::numeric_limits<int64_t>::max();

    void Add(const Entry& entry)
    {
        levels = std::max<int64_t>(levels, DbTraceSideIndex::LevelsOf(entry.depth));
        minRowId = std::min(minRowId, entry.rowId);
        minEnd = std::min(minEnd, entry.end);
    }
};

BlockSummary Summarise(const Entry* entries, size_t count)
{
    BlockSummary summary;
    for (size_t i = 0; i < count; ++i) {
        summary.Add(entries[i]);
    }
    return summary;
}

bool WriteTaskTypes(sqlite3* side, Collected& collected, uint64_t generation)
{
    const auto insert = PrepareStatement(side, "INSERT INTO task_types VALUES (?, ?)");
    if (!insert) {
        return false;
    }
    size_t count = 0;
    for (const auto& [globalTaskId, taskType] : collected.taskTypes) {
        if (++count % CHECK_EVERY == 0 && generation != resetGeneration.load()) {
            return false;
        }
        sqlite3_bind_int64(insert.get(), 1, globalTaskId);
        sqlite3_bind_int64(insert.get(), 2, taskType);
        if (sqlite3_step(insert.get()) != SQLITE_DONE) {
            return false;
        }
        sqlite3_reset(insert.get());
    }
    std::vector<std::pair<int64_t, int64_t>>().swap(collected.taskTypes);
    return true;
}

constexpr const char* SCHEMA =
    "PRAGMA page_size = 65536; PRAGMA cache_size = -65536; PRAGMA locking_mode = EXCLUSIVE;"
    "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
    "CREATE TABLE meta (path TEXT, size INTEGER, modifiedNs INTEGER, format TEXT, streamIndexed INTEGER, "
    "planeIndexed INTEGER, typesIndexed INTEGER, markerIndexed INTEGER);"
    "CREATE TABLE task_types (globalTaskId INTEGER PRIMARY KEY, taskType INTEGER);"
    "CREATE TABLE lanes (laneId INTEGER PRIMARY KEY, kind INTEGER, deviceId INTEGER, key1 INTEGER, key2 INTEGER, "
    "maxDuration INTEGER);"
    "CREATE INDEX lanes_key ON lanes (kind, deviceId, key1, key2);"
    "CREATE TABLE blocks (laneId INTEGER, firstStartNs INTEGER, lastStartNs INTEGER, entries INTEGER, "
    "levels INTEGER, minRowId INTEGER, minEndNs INTEGER, data BLOB);"
    "CREATE INDEX blocks_lane ON blocks (laneId, lastStartNs);"
    "CREATE TABLE counter_tables (tableId INTEGER PRIMARY KEY, name TEXT UNIQUE, sampleCount INTEGER);"
    "CREATE TABLE counter_blocks (tableId INTEGER, deviceId INTEGER, firstNs INTEGER, lastNs INTEGER, data BLOB);"
    "CREATE INDEX counter_blocks_device ON counter_blocks (tableId, deviceId, lastNs);";

bool WriteSideFile(sqlite3* side, const DbTraceSideIndex::SourceKey& key, Collected& collected, uint64_t generation)
{
    if (!RunStatements(side, SCHEMA, SIDE_STATEMENT) || !RunStatements(side, "BEGIN", SIDE_STATEMENT)) {
        return false;
    }
    const auto lane = PrepareStatement(side, "INSERT INTO lanes VALUES (?, ?, ?, ?, ?, ?)");
    const auto block = PrepareStatement(side, "INSERT INTO blocks VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    const auto meta = PrepareStatement(side, "INSERT INTO meta VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    if (!lane || !block || !meta) {
        return false;
    }
    size_t count = 0;
    for (size_t laneId = 0; laneId < collected.lanes.size(); ++laneId) {
        std::vector<Entry>& rows = collected.entries[laneId];
        std::sort(rows.begin(), rows.end(), [](const Entry& a, const Entry& b) {
            return a.start != b.start ? a.start < b.start : a.rowId < b.rowId;
        });
        int64_t maxDuration = 0;
        for (const Entry& row : rows) {
            // Saturating: a window then reads the lane from its start.
            const int64_t duration = row.end > row.start && row.start >= 0 ? row.end - row.start
                                     : row.end > row.start                  ? std::numeric_limits<int64_t>::max()
                                                                            : 0;
            maxDuration = std::max(maxDuration, duration);
        }
        for (size_t first = 0; first < rows.size(); first += BLOCK) {
            if (++count % (CHECK_EVERY / BLOCK) == 0 && generation != resetGeneration.load()) {
                return false;
            }
            const size_t size = std::min(BLOCK, rows.size() - first);
            sqlite3_bind_int64(block.get(), 1, static_cast<int64_t>(laneId));
            sqlite3_bind_int64(block.get(), 2, rows[first].start);
            sqlite3_bind_int64(block.get(), 3, rows[first + size - 1].start);
            const BlockSummary summary = Summarise(&rows[first], size);
            sqlite3_bind_int64(block.get(), 4, static_cast<int64_t>(size));
            sqlite3_bind_int64(block.get(), 5, summary.levels);
            sqlite3_bind_int64(block.get(), 6, summary.minRowId);
            sqlite3_bind_int64(block.get(), 7, summary.minEnd);
            sqlite3_bind_blob(block.get(), 8, &rows[first], static_cast<int>(size * sizeof(Entry)), SQLITE_STATIC);
            if (sqlite3_step(block.get()) != SQLITE_DONE) {
                return false;
            }
            sqlite3_reset(block.get());
        }
        std::vector<Entry>().swap(rows);
        const LaneKey& laneKey = collected.lanes[laneId];
        sqlite3_bind_int64(lane.get(), 1, static_cast<int64_t>(laneId));
        for (int part = 0; part < 4; ++part) {
            sqlite3_bind_int64(lane.get(), part + 2, laneKey[part]);
        }
        sqlite3_bind_int64(lane.get(), 6, maxDuration);
        if (sqlite3_step(lane.get()) != SQLITE_DONE) {
            return false;
        }
        sqlite3_reset(lane.get());
    }
    if (!WriteCounters(side, collected) || !WriteTaskTypes(side, collected, generation)) {
        return false;
    }
    sqlite3_bind_text(meta.get(), 1, key.path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(meta.get(), 2, static_cast<int64_t>(key.size));
    sqlite3_bind_int64(meta.get(), 3, key.modifiedNs);
    sqlite3_bind_text(meta.get(), 4, FORMAT, -1, SQLITE_STATIC);
    sqlite3_bind_int(meta.get(), 5, collected.streamIndexed ? 1 : 0);
    sqlite3_bind_int(meta.get(), 6, collected.planeIndexed ? 1 : 0);
    sqlite3_bind_int(meta.get(), 7, collected.typesIndexed ? 1 : 0);
    sqlite3_bind_int(meta.get(), 8, collected.markerIndexed ? 1 : 0);
    return sqlite3_step(meta.get()) == SQLITE_DONE && RunStatements(side, "COMMIT", SIDE_STATEMENT);
}

// The blocks of a lane that can hold a task of the window: a block's tasks start between its
// first and last start, and none lasts longer than the lane's longest.
constexpr const char* STREAM_WINDOW_SQL =
    "SELECT b.data FROM lanes l JOIN blocks b ON b.laneId = l.laneId AND b.lastStartNs >= ?3 - l.maxDuration AND "
    "b.firstStartNs <= ?4 WHERE l.kind = 0 AND l.deviceId = ?1 AND l.key1 = ?2";
constexpr const char* PLANE_WINDOW_SQL =
    "SELECT b.data FROM lanes l JOIN blocks b ON b.laneId = l.laneId AND b.lastStartNs >= ?3 - l.maxDuration AND "
    "b.firstStartNs <= ?4 WHERE l.kind = 1 AND l.deviceId = ?1 AND l.key1 = ?2 AND l.key2 = ?5";

constexpr const char* MARKER_WINDOW_SQL =
    "SELECT b.data FROM lanes l JOIN blocks b ON b.laneId = l.laneId AND b.lastStartNs >= ?3 - l.maxDuration AND "
    "b.firstStartNs <= ?4 WHERE l.kind = 3 AND l.deviceId = ?1 AND l.key1 = ?2 AND l.key2 = ?5";

// The blocks that can hold a task of the outer window, with their summaries.
constexpr const char* STREAM_SHAPE_SQL =
    "SELECT b.rowid, b.lastStartNs, b.entries, b.levels, b.minRowId, b.minEndNs FROM lanes l JOIN blocks b ON "
    "b.laneId = l.laneId AND b.lastStartNs >= ?3 - l.maxDuration AND b.firstStartNs <= ?4 WHERE l.kind = 0 AND "
    "l.deviceId = ?1 AND l.key1 = ?2";
constexpr const char* PLANE_SHAPE_SQL =
    "SELECT b.rowid, b.lastStartNs, b.entries, b.levels, b.minRowId, b.minEndNs FROM lanes l JOIN blocks b ON "
    "b.laneId = l.laneId AND b.lastStartNs >= ?3 - l.maxDuration AND b.firstStartNs <= ?4 WHERE l.kind = 1 AND "
    "l.deviceId = ?1 AND l.key1 = ?2 AND l.key2 = ?5";
constexpr const char* MARKER_SHAPE_SQL =
    "SELECT b.rowid, b.lastStartNs, b.entries, b.levels, b.minRowId, b.minEndNs FROM lanes l JOIN blocks b ON "
    "b.laneId = l.laneId AND b.lastStartNs >= ?3 - l.maxDuration AND b.firstStartNs <= ?4 WHERE l.kind = 3 AND "
    "l.deviceId = ?1 AND l.key1 = ?2 AND l.key2 = ?5";
constexpr const char* BLOCK_DATA_SQL = "SELECT data FROM blocks WHERE rowid = ?";

bool Overlaps(const Entry& entry, int64_t start, int64_t end, bool openStart)
{
    return entry.start <= end && (openStart ? entry.end > start : entry.end >= start);
}

// The entries of a block that overlap the window: startNs <= end, and endNs >= start (stream
// lanes) or endNs > start (plane lanes).
void CollectOverlapping(const void* data, int bytes, int64_t start, int64_t end, bool openStart,
                        std::vector<Entry>& out)
{
    const auto* raw = static_cast<const unsigned char*>(data);
    const size_t count = bytes < 0 ? 0 : static_cast<size_t>(bytes) / sizeof(Entry);
    for (size_t i = 0; i < count; ++i) {
        Entry entry;
        std::memcpy(&entry, raw + i * sizeof(Entry), sizeof(Entry));
        if (Overlaps(entry, start, end, openStart)) {
            out.push_back(entry);
        }
    }
}

}  // namespace

// ---- One source ----

struct DbTraceSideIndex::Source {
    std::string path;      // normalised source path
    std::vector<std::string> counterTables;
    fs::path sidePath;
    std::mutex buildLock;  // one build at a time
    std::mutex stateLock;  // the fields below
    bool loaded = false;
    SourceKey key;
    ino_t sideInode = 0;
    bool streamIndexed = false;
    bool planeIndexed = false;
    bool typesIndexed = false;
    bool markerIndexed = false;
    uint64_t generation = 0;  // bumped whenever the side file is replaced
    int ownWriters = 0;       // holders of KeepThroughOwnWrites
    std::vector<SqliteConnectionHandle> idle;
    // The last failed build: queries do not try the same key again for a while, so a file
    // that cannot be indexed costs one read of TASK, not one per window.
    std::optional<SourceKey> failedKey;
    std::chrono::steady_clock::time_point failedAt;

    // Under stateLock.
    bool IsFresh() const
    {
        if (!loaded) {
            return false;
        }
        const auto inode = InodeOf(sidePath);
        if (!inode || *inode != sideInode) {
            return false;
        }
        const auto now = ReadSourceKey(path);
        return (now && *now == key) || ownWriters > 0;
    }

    // The last holder of the import's own writes let go: the side file built before them is
    // keyed by the file as it is now (best effort on disk; a backend started later that finds
    // the old key builds the index again).
    void EndOwnWrites(uint64_t heldGeneration)
    {
        std::optional<SourceKey> now;
        {
            std::lock_guard<std::mutex> state(stateLock);
            if (--ownWriters > 0 || !loaded || generation != heldGeneration) {
                return;
            }
            now = ReadSourceKey(path);
            if (!now || *now == key) {
                return;
            }
            key = *now;
        }
        std::string cause;
        const auto side = OpenOwnFile(sidePath.string(), cause, SIDE_WRITE);
        const auto stamp = side ? PrepareStatement(side.get(), "UPDATE meta SET size = ?, modifiedNs = ?") : nullptr;
        if (stamp) {
            sqlite3_busy_timeout(side.get(), STAMP_WAIT_MS);
            sqlite3_bind_int64(stamp.get(), 1, static_cast<int64_t>(now->size));
            sqlite3_bind_int64(stamp.get(), 2, now->modifiedNs);
        }
        if (!stamp || sqlite3_step(stamp.get()) != SQLITE_DONE) {
            ServerLog::Warn("Side index of ", path, " kept for this run only: its key could not be stored.");
        }
    }

    // Under stateLock: the side file at sidePath is now the one to read.
    void Adopt(const SourceKey& builtKey, ino_t inode, bool stream, bool plane, bool types, bool marker)
    {
        loaded = true;
        key = builtKey;
        sideInode = inode;
        streamIndexed = stream;
        planeIndexed = plane;
        typesIndexed = types;
        markerIndexed = marker;
        ++generation;
        idle.clear();
    }

    // The meta row of the side file on disk, when it was built from `current`.
    bool LoadExisting(const SourceKey& current)
    {
        const auto inode = InodeOf(sidePath);
        if (!inode) {
            return false;
        }
        std::string cause;
        const auto side = OpenReadOnlyFile(sidePath.string(), cause, SIDE_READ);
        const auto meta =
            side ? PrepareStatement(side.get(), "SELECT path, size, modifiedNs, format, streamIndexed, planeIndexed, typesIndexed, "
                                      "markerIndexed FROM meta")
                 : nullptr;
        if (!meta || sqlite3_step(meta.get()) != SQLITE_ROW) {
            return false;
        }
        const auto* storedPath = reinterpret_cast<const char*>(sqlite3_column_text(meta.get(), 0));
        const auto* format = reinterpret_cast<const char*>(sqlite3_column_text(meta.get(), 3));
        const SourceKey stored{storedPath == nullptr ? "" : storedPath,
                               static_cast<uint64_t>(sqlite3_column_int64(meta.get(), 1)),
                               sqlite3_column_int64(meta.get(), 2)};
        if (!(stored == current) || format == nullptr || std::string(format) != FORMAT) {
            return false;
        }
        const bool stream = sqlite3_column_int(meta.get(), 4) != 0;
        const bool plane = sqlite3_column_int(meta.get(), 5) != 0;
        const bool types = sqlite3_column_int(meta.get(), 6) != 0;
        const bool marker = sqlite3_column_int(meta.get(), 7) != 0;
        std::lock_guard<std::mutex> state(stateLock);
        Adopt(current, *inode, stream, plane, types, marker);
        return true;
    }

    bool BuildFile(const SourceKey& current)
    {
        ++buildCount;
        const uint64_t generationAtStart = resetGeneration.load();
        std::string cause;
        const auto source = OpenReadOnlyFile(path, cause, {.oneThread = true});
        if (!source) {
            ServerLog::Warn("Side index: cannot open the source ", path, ": ", cause);
            return false;
        }
        const auto started = std::chrono::steady_clock::now();
        Collected collected;
        if (!ReadTasks(source.get(), generationAtStart, collected)) {
            ServerLog::Warn("Side index: cannot read the tasks of ", path);
            return false;
        }
        for (const std::string& table : counterTables) {
            ReadCounterTable(source.get(), table, generationAtStart, collected);
        }
        collected.typesIndexed = ReadTaskTypes(source.get(), generationAtStart, collected);
        std::error_code error;
        fs::create_directories(sidePath.parent_path(), error);
        fs::permissions(sidePath.parent_path(), fs::perms::owner_all, fs::perm_options::replace, error);
        const fs::path partial = sidePath.string() + ".partial";
        fs::remove(partial, error);
        const auto read = std::chrono::steady_clock::now();
        bool written = false;
        {
            const auto side = OpenOwnFile(partial.string(), cause, SIDE_CREATE);
            written = side && WriteSideFile(side.get(), current, collected, generationAtStart);
        }
        // The source changed while it was read: what was built may not match it.
        const auto after = ReadSourceKey(path);
        if (!written || !after || !(*after == current) || generationAtStart != resetGeneration.load()) {
            fs::remove(partial, error);
            ServerLog::Warn("Side index not built for ", path);
            return false;
        }
        fs::rename(partial, sidePath, error);
        const auto inode = InodeOf(sidePath);
        if (error || !inode) {
            fs::remove(partial, error);
            return false;
        }
        std::lock_guard<std::mutex> state(stateLock);
        Adopt(current, *inode, collected.streamIndexed, collected.planeIndexed, collected.typesIndexed,
              collected.markerIndexed);
        const auto milliseconds = [](auto from, auto to) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
        };
        ServerLog::Info("Side index built for ", path, ": ", collected.lanes.size(), " lanes, read ",
                        milliseconds(started, read), " ms, sorted and written ",
                        milliseconds(read, std::chrono::steady_clock::now()), " ms");
        return true;
    }
};

// ---- The registry ----

DbTraceSideIndex& DbTraceSideIndex::Instance()
{
    static DbTraceSideIndex index;
    // A checkpoint of our own frames into the file leaves its rows as they were: the side
    // index stays valid and is keyed by the file as the checkpoint leaves it.
    static const FileResetRegistration reset(
        "side index", [](const ReplacedFile& file) { index.Forget(file.Path()); }, {},
        [](const std::string& path) -> std::shared_ptr<void> { return index.KeepThroughOwnWrites(path); });
    return index;
}

DbTraceSideIndex::DbTraceSideIndex()
{
    // The device counter lanes' tables; each is indexed when the file has it.
    Timeline::CounterTrackRegistry registry;
    Timeline::RegisterCounterTrackDefinitions(registry);
    for (const auto& [metaType, definition] : registry.metricDefinitions) {
        if (std::find(counterTables.begin(), counterTables.end(), definition.tableName) == counterTables.end()) {
            counterTables.push_back(definition.tableName);
        }
    }
}

void DbTraceSideIndex::SetFolder(const fs::path& newFolder)
{
    std::lock_guard<std::mutex> guard(lock);
    folder = newFolder;
    sources.clear();
}

fs::path DbTraceSideIndex::Folder()
{
    std::lock_guard<std::mutex> guard(lock);
    if (folder.empty()) {
        folder = fs::path(Server::ParamsParser::Instance()->GetOption().logPath) / "sideindex";
    }
    return folder;
}

fs::path DbTraceSideIndex::SideFilePath(const std::string& sourcePath)
{
    return Folder() / (PathDigest(NormalPath(sourcePath)) + SIDE_SUFFIX);
}

std::optional<DbTraceSideIndex::SourceKey> DbTraceSideIndex::ReadSourceKey(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    const int64_t modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return SourceKey{NormalPath(path), static_cast<uint64_t>(info.st_size), modified};
}

std::shared_ptr<DbTraceSideIndex::Source> DbTraceSideIndex::FindSource(const std::string& sourcePath)
{
    const std::string path = NormalPath(sourcePath);
    const fs::path sidePath = SideFilePath(path);
    std::lock_guard<std::mutex> guard(lock);
    auto& source = sources[path];
    if (!source) {
        source = std::make_shared<Source>();
        source->path = path;
        source->sidePath = sidePath;
        source->counterTables = counterTables;
    }
    return source;
}

bool DbTraceSideIndex::MakeFresh(Source& source, bool wait)
{
    {
        std::lock_guard<std::mutex> state(source.stateLock);
        if (source.IsFresh()) {
            return true;
        }
    }
    std::unique_lock<std::mutex> build(source.buildLock, std::defer_lock);
    if (wait) {
        build.lock();
    } else if (!build.try_lock()) {
        return false;
    }
    {
        std::lock_guard<std::mutex> state(source.stateLock);
        if (source.IsFresh()) {
            return true;
        }
        source.loaded = false;
        source.idle.clear();
    }
    const auto current = ReadSourceKey(source.path);
    if (!current) {
        return false;
    }
    if (source.LoadExisting(*current)) {
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!wait && source.failedKey == current && now - source.failedAt < RETRY_AFTER) {
        return false;
    }
    if (source.BuildFile(*current)) {
        source.failedKey.reset();
        return true;
    }
    source.failedKey = current;
    source.failedAt = now;
    return false;
}

bool DbTraceSideIndex::Build(const std::string& sourcePath)
{
    try {
        return MakeFresh(*FindSource(sourcePath), true);
    } catch (const std::exception& exception) {
        ServerLog::Warn("Side index build failed: ", exception.what());
        return false;
    }
}

struct DbTraceSideIndex::Borrowed {
    std::shared_ptr<Source> source;
    SqliteConnectionHandle connection;
    uint64_t generation = 0;

    Borrowed() = default;
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    // Back to the source's idle connections, unless the side file was replaced meanwhile.
    ~Borrowed()
    {
        if (source && connection) {
            std::lock_guard<std::mutex> state(source->stateLock);
            if (source->generation == generation) {
                source->idle.push_back(std::move(connection));
            }
        }
    }
};

std::unique_ptr<DbTraceSideIndex::Borrowed> DbTraceSideIndex::Borrow(const std::string& sourcePath, int kind)
{
    auto borrowed = std::make_unique<Borrowed>();
    borrowed->source = FindSource(sourcePath);
    Source& source = *borrowed->source;
    if (!MakeFresh(source, false)) {
        return nullptr;
    }
    fs::path sidePath;
    {
        std::lock_guard<std::mutex> state(source.stateLock);
        const bool indexed = kind == STREAM   ? source.streamIndexed
                             : kind == PLANE  ? source.planeIndexed
                             : kind == MARKER ? source.markerIndexed
                                              : source.typesIndexed;
        if (!indexed) {
            return nullptr;
        }
        borrowed->generation = source.generation;
        sidePath = source.sidePath;
        if (!source.idle.empty()) {
            borrowed->connection = std::move(source.idle.back());
            source.idle.pop_back();
        }
    }
    if (!borrowed->connection) {
        std::string cause;
        borrowed->connection = OpenReadOnlyFile(sidePath.string(), cause, SIDE_READ);
    }
    return borrowed->connection ? std::move(borrowed) : nullptr;
}

namespace {

// The blocks of the lane of `kind` that may hold a task of [start, end], prepared and bound.
struct LaneSql {
    const char* stream;
    const char* plane;
    const char* marker;
};
constexpr LaneSql WINDOW_SQL{STREAM_WINDOW_SQL, PLANE_WINDOW_SQL, MARKER_WINDOW_SQL};
constexpr LaneSql SHAPE_SQL{STREAM_SHAPE_SQL, PLANE_SHAPE_SQL, MARKER_SHAPE_SQL};

SqliteStatementHandle LaneBlocks(sqlite3* connection, int kind, const LaneSql& sql, const std::string& deviceId,
                                 const std::string& key1, const std::string& key2, int64_t start, int64_t end)
{
    auto statement = PrepareStatement(connection, kind == STREAM ? sql.stream : kind == PLANE ? sql.plane : sql.marker);
    if (!statement) {
        return nullptr;
    }
    sqlite3_bind_text(statement.get(), 1, deviceId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement.get(), 2, key1.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement.get(), 3, start);
    sqlite3_bind_int64(statement.get(), 4, end);
    if (kind != STREAM) {
        sqlite3_bind_text(statement.get(), 5, key2.c_str(), -1, SQLITE_TRANSIENT);
    }
    return statement;
}

std::optional<std::vector<Entry>> ReadWindow(sqlite3* connection, int kind, const std::string& deviceId,
                                             const std::string& key1, const std::string& key2, int64_t start,
                                             int64_t end)
{
    const auto statement =
        LaneBlocks(connection, kind, WINDOW_SQL, deviceId, key1, key2, start, end);
    if (!statement) {
        return std::nullopt;
    }
    std::vector<Entry> entries;
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        CollectOverlapping(sqlite3_column_blob(statement.get(), 0), sqlite3_column_bytes(statement.get(), 0), start,
                           end, kind == PLANE, entries);
    }
    if (code != SQLITE_DONE) {
        return std::nullopt;
    }
    // Stream and marker lanes by start, then row id (as their scans order them); plane lanes
    // by row id. Blocks come in start order, so such a window is usually in order already.
    const auto before = [kind](const Entry& a, const Entry& b) {
        if (kind != PLANE && a.start != b.start) {
            return a.start < b.start;
        }
        return a.rowId < b.rowId;
    };
    if (!std::is_sorted(entries.begin(), entries.end(), before)) {
        std::sort(entries.begin(), entries.end(), before);
    }
    return entries;
}

// What the window [start, end] of the lane holds as a whole: blocks it holds whole count by
// their summaries, the others by their entries.
std::optional<DbTraceSideIndex::WindowShape> ReadShape(sqlite3* connection, int kind, const std::string& deviceId,
                                                       const std::string& key1, const std::string& key2,
                                                       int64_t start, int64_t end)
{
    const auto statement =
        LaneBlocks(connection, kind, SHAPE_SQL, deviceId, key1, key2, start, end);
    const auto data = PrepareStatement(connection, BLOCK_DATA_SQL);
    if (!statement || !data) {
        return std::nullopt;
    }
    const bool openStart = kind == PLANE;
    DbTraceSideIndex::WindowShape shape;
    const auto add = [&shape](int64_t entries, int64_t levels, int64_t minRowId) {
        shape.entries += static_cast<uint64_t>(entries);
        shape.levels = std::max(shape.levels, levels);
        shape.minRowId = std::min(shape.minRowId, minRowId);
    };
    sqlite3_stmt* block = statement.get();
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(block)) == SQLITE_ROW) {
        const int64_t minEnd = sqlite3_column_int64(block, 5);
        if (sqlite3_column_int64(block, 1) <= end && (openStart ? minEnd > start : minEnd >= start)) {
            add(sqlite3_column_int64(block, 2), sqlite3_column_int64(block, 3), sqlite3_column_int64(block, 4));
            continue;
        }
        sqlite3_bind_int64(data.get(), 1, sqlite3_column_int64(block, 0));
        if (sqlite3_step(data.get()) != SQLITE_ROW) {
            return std::nullopt;
        }
        std::vector<Entry> inside;
        CollectOverlapping(sqlite3_column_blob(data.get(), 0), sqlite3_column_bytes(data.get(), 0), start, end,
                           openStart, inside);
        sqlite3_reset(data.get());
        for (const Entry& entry : inside) {
            add(1, DbTraceSideIndex::LevelsOf(entry.depth), entry.rowId);
        }
    }
    if (code != SQLITE_DONE) {
        return std::nullopt;
    }
    return shape;
}

}  // namespace

std::optional<std::vector<DbTraceSideIndex::LaneEntry>> DbTraceSideIndex::Window(
    const std::string& sourcePath, int kind, const std::string& deviceId, const std::string& key1,
    const std::string& key2, int64_t start, int64_t end)
{
    const auto borrowed = Borrow(sourcePath, kind);
    return borrowed ? ReadWindow(borrowed->connection.get(), kind, deviceId, key1, key2, start, end) : std::nullopt;
}

std::optional<DbTraceSideIndex::FirstWindow> DbTraceSideIndex::First(const std::string& sourcePath, int kind,
                                                                     const std::string& deviceId,
                                                                     const std::string& key1, const std::string& key2,
                                                                     int64_t start, int64_t end, int64_t outerStart,
                                                                     int64_t outerEnd)
{
    const auto borrowed = Borrow(sourcePath, kind);
    if (!borrowed) {
        return std::nullopt;
    }
    sqlite3* connection = borrowed->connection.get();
    // Both ends of the window count here; a plane lane's own reads leave out tasks ending at the
    // window's start, so its window is read from one nanosecond earlier.
    const bool openStart = kind == PLANE;
    const int64_t readStart = openStart && start > std::numeric_limits<int64_t>::min() ? start - 1 : start;
    auto entries = ReadWindow(connection, kind, deviceId, key1, key2, readStart, end);
    auto shape = ReadShape(connection, kind, deviceId, key1, key2, outerStart, outerEnd);
    if (!entries || !shape) {
        return std::nullopt;
    }
    FirstWindow first{{}, *shape};
    for (const Entry& entry : *entries) {
        if (Overlaps(entry, start, end, false) && Overlaps(entry, outerStart, outerEnd, openStart)) {
            first.entries.push_back(entry);
        }
    }
    return first;
}

std::optional<DbTraceSideIndex::FirstWindow> DbTraceSideIndex::StreamFirstWindow(
    const std::string& sourcePath, const std::string& deviceId, const std::string& streamId, uint64_t start,
    uint64_t end, uint64_t outerStart, uint64_t outerEnd)
{
    return First(sourcePath, STREAM, deviceId, streamId, "", Clamped(start), Clamped(end), Clamped(outerStart),
                 Clamped(outerEnd));
}

std::optional<DbTraceSideIndex::FirstWindow> DbTraceSideIndex::PlaneFirstWindow(
    const std::string& sourcePath, const std::string& deviceId, const std::string& groupName,
    const std::string& planeId, uint64_t start, uint64_t end, uint64_t outerStart, uint64_t outerEnd)
{
    return First(sourcePath, PLANE, deviceId, groupName, planeId, Clamped(start), Clamped(end), Clamped(outerStart),
                 Clamped(outerEnd));
}

int64_t DbTraceSideIndex::LevelsOf(int64_t depth)
{
    const uint32_t read = depth < 0 ? 0U : static_cast<uint32_t>(depth);
    return read <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ? int64_t{read} + 1 : 0;
}

std::optional<std::vector<int64_t>> DbTraceSideIndex::CounterWindow(const std::string& sourcePath,
                                                                   const std::string& table,
                                                                   const std::string& deviceId, int64_t from,
                                                                   int64_t to)
{
    const std::shared_ptr<Source> source = FindSource(sourcePath);
    if (!MakeFresh(*source, false)) {
        return std::nullopt;
    }
    std::string cause;
    const auto connection = OpenReadOnlyFile(source->sidePath.string(), cause, SIDE_READ);
    const auto known = connection ? PrepareStatement(connection.get(),
                                            "SELECT tableId, sampleCount FROM counter_tables WHERE name = ?")
                                  : nullptr;
    if (!known) {
        return std::nullopt;
    }
    sqlite3_bind_text(known.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(known.get()) != SQLITE_ROW) {
        return std::nullopt;  // not indexed: the caller scans
    }
    const int64_t tableId = sqlite3_column_int64(known.get(), 0);
    const auto sampleCount = static_cast<size_t>(sqlite3_column_int64(known.get(), 1));
    const auto statement = PrepareStatement(connection.get(),
                                   "SELECT data FROM counter_blocks WHERE tableId = ? AND deviceId = ? AND "
                                   "lastNs >= ? AND firstNs <= ?");
    if (!statement) {
        return std::nullopt;
    }
    sqlite3_bind_int64(statement.get(), 1, tableId);
    sqlite3_bind_text(statement.get(), 2, deviceId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement.get(), 3, from);
    sqlite3_bind_int64(statement.get(), 4, to);
    // Seeking more than an eighth of the table's rows one by one costs more than reading it.
    const size_t limit = sampleCount / 8;
    std::vector<int64_t> ids;
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const auto* raw = static_cast<const unsigned char*>(sqlite3_column_blob(statement.get(), 0));
        const int bytes = sqlite3_column_bytes(statement.get(), 0);
        const size_t pairs = bytes < 0 ? 0 : static_cast<size_t>(bytes) / (2 * sizeof(int64_t));
        for (size_t i = 0; i < pairs; ++i) {
            int64_t sample[2];
            std::memcpy(sample, raw + i * sizeof(sample), sizeof(sample));
            if (sample[0] < from || sample[0] > to) {
                continue;
            }
            if (ids.size() == limit) {
                return std::nullopt;
            }
            ids.push_back(sample[1]);
        }
    }
    if (code != SQLITE_DONE) {
        return std::nullopt;
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

namespace {

std::optional<std::vector<int64_t>> RowIdsOf(const std::optional<std::vector<DbTraceSideIndex::LaneEntry>>& entries)
{
    if (!entries) {
        return std::nullopt;
    }
    std::vector<int64_t> ids;
    ids.reserve(entries->size());
    for (const DbTraceSideIndex::LaneEntry& entry : *entries) {
        ids.push_back(entry.rowId);
    }
    return ids;
}

}  // namespace

std::optional<std::vector<DbTraceSideIndex::LaneEntry>> DbTraceSideIndex::StreamEntries(
    const std::string& sourcePath, const std::string& deviceId, const std::string& streamId, uint64_t start,
    uint64_t end)
{
    return Window(sourcePath, STREAM, deviceId, streamId, "", Clamped(start), Clamped(end));
}

std::optional<std::vector<DbTraceSideIndex::LaneEntry>> DbTraceSideIndex::MarkerEntries(
    const std::string& sourcePath, const std::string& deviceId, const std::string& streamId,
    const std::string& domainId, uint64_t start, uint64_t end)
{
    return Window(sourcePath, MARKER, deviceId, streamId, domainId, Clamped(start), Clamped(end));
}

std::optional<DbTraceSideIndex::FirstWindow> DbTraceSideIndex::MarkerFirstWindow(
    const std::string& sourcePath, const std::string& deviceId, const std::string& streamId,
    const std::string& domainId, uint64_t start, uint64_t end, uint64_t outerStart, uint64_t outerEnd)
{
    return First(sourcePath, MARKER, deviceId, streamId, domainId, Clamped(start), Clamped(end), Clamped(outerStart),
                 Clamped(outerEnd));
}

std::optional<std::vector<DbTraceSideIndex::LaneEntry>> DbTraceSideIndex::PlaneEntries(
    const std::string& sourcePath, const std::string& deviceId, const std::string& groupName,
    const std::string& planeId, uint64_t start, uint64_t end)
{
    return Window(sourcePath, PLANE, deviceId, groupName, planeId, Clamped(start), Clamped(end));
}

std::optional<std::vector<int64_t>> DbTraceSideIndex::StreamWindow(const std::string& sourcePath,
                                                                  const std::string& deviceId,
                                                                  const std::string& streamId, uint64_t start,
                                                                  uint64_t end)
{
    return RowIdsOf(StreamEntries(sourcePath, deviceId, streamId, start, end));
}

std::optional<std::vector<int64_t>> DbTraceSideIndex::PlaneWindow(const std::string& sourcePath,
                                                                 const std::string& deviceId,
                                                                 const std::string& groupName,
                                                                 const std::string& planeId, uint64_t start,
                                                                 uint64_t end)
{
    return RowIdsOf(PlaneEntries(sourcePath, deviceId, groupName, planeId, start, end));
}

std::optional<std::vector<int64_t>> DbTraceSideIndex::TaskTypes(const std::string& sourcePath,
                                                                const std::vector<int64_t>& globalTaskIds)
{
    try {
        const auto borrowed = Borrow(sourcePath, TASK_TYPES);
        if (!borrowed) {
            return std::nullopt;
        }
        const auto statement =
            PrepareStatement(borrowed->connection.get(), "SELECT taskType FROM task_types WHERE globalTaskId = ?");
        if (!statement) {
            return std::nullopt;
        }
        std::vector<int64_t> types;
        types.reserve(globalTaskIds.size());
        for (const int64_t globalTaskId : globalTaskIds) {
            sqlite3_bind_int64(statement.get(), 1, globalTaskId);
            const int code = sqlite3_step(statement.get());
            if (code == SQLITE_ROW) {
                types.push_back(sqlite3_column_int64(statement.get(), 0));
            } else if (code == SQLITE_DONE) {
                types.push_back(NO_TASK_TYPE);
            } else {
                return std::nullopt;
            }
            sqlite3_reset(statement.get());
        }
        return types;
    } catch (const std::exception& exception) {
        ServerLog::Warn("Side index task types failed: ", exception.what());
        return std::nullopt;
    }
}

class DbTraceSideIndex::OwnWrites {
public:
    OwnWrites(std::shared_ptr<Source> held, uint64_t heldGeneration)
        : source(std::move(held)), generation(heldGeneration)
    {
    }
    OwnWrites(const OwnWrites&) = delete;
    OwnWrites& operator=(const OwnWrites&) = delete;
    ~OwnWrites()
    {
        try {
            source->EndOwnWrites(generation);
        } catch (const std::exception& exception) {
            ServerLog::Warn("Side index key not stored: ", exception.what());
        }
    }

private:
    std::shared_ptr<Source> source;
    uint64_t generation = 0;
};

std::shared_ptr<DbTraceSideIndex::OwnWrites> DbTraceSideIndex::KeepThroughOwnWrites(const std::string& sourcePath)
{
    const std::shared_ptr<Source> source = FindSource(sourcePath);
    std::lock_guard<std::mutex> state(source->stateLock);
    if (!source->IsFresh()) {
        return nullptr;
    }
    ++source->ownWriters;
    return std::make_shared<OwnWrites>(source, source->generation);
}

void DbTraceSideIndex::Reset()
{
    ++resetGeneration;
    std::map<std::string, std::shared_ptr<Source>> dropped;
    {
        std::lock_guard<std::mutex> guard(lock);
        dropped.swap(sources);
    }
    for (const auto& [path, source] : dropped) {
        // A build under way gives up at its next check and removes its own partial file.
        std::lock_guard<std::mutex> build(source->buildLock);
        std::lock_guard<std::mutex> state(source->stateLock);
        source->idle.clear();
        source->loaded = false;
        std::error_code error;
        fs::remove(source->sidePath, error);
    }
}

void DbTraceSideIndex::Forget(const std::string& sourcePath)
{
    std::shared_ptr<Source> dropped;
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = sources.find(NormalPath(sourcePath));
        if (found == sources.end()) {
            return;
        }
        dropped = std::move(found->second);
        sources.erase(found);
    }
    // Waits for a build under way; a window that still holds the source reads no stale file.
    std::lock_guard<std::mutex> build(dropped->buildLock);
    std::lock_guard<std::mutex> state(dropped->stateLock);
    dropped->idle.clear();
    dropped->loaded = false;
    std::error_code error;
    fs::remove(dropped->sidePath, error);
}

uint64_t DbTraceSideIndex::BuildCount() const
{
    return buildCount.load();
}

}  // namespace Vorn::Module::FullDb
