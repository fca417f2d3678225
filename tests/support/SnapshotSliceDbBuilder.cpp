/*
 * Gathers devices, rows, dictionary entries and extra SQL in memory, then turns them into an
 * SQLite file in one go. The chained calls change only the builder; nothing touches the disk or is
 * checked by SQLite until Write runs. Write is const and starts from an empty file, so one builder
 * can write several files, or the same file again after more rows were added. Generated fills a
 * builder with a computed pattern instead of hand-made rows. The manifest functions stand apart
 * from the builder: one composes the JSON text, the other puts it in the folder beside a snapshot.
 */
#include "tests/support/SnapshotSliceDbBuilder.h"

#include <fstream>
#include <memory>
#include <stdexcept>

#include <sqlite3.h>

namespace Vorn::Test {

namespace {

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Connection = std::unique_ptr<sqlite3, Closer>;
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

// Device ids become part of table names, and SQLite cannot bind a name as a parameter, so the name
// is quoted as an identifier. An inner quote is doubled: block_a"b becomes "block_a""b".
std::string Quote(const std::string& name)
{
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

void Exec(sqlite3* db, const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The message belongs to SQLite, so it is copied before it is freed, and freed before the
        // throw leaves the function.
        const std::string text = message == nullptr ? "unknown" : message;
        sqlite3_free(message);
        throw std::runtime_error("fixture SQL failed: " + text + " in " + sql);
    }
}

Statement Prepare(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* raw = nullptr;
    // Compiles only the first statement in `sql`. On failure SQLite leaves `raw` null, so there is
    // nothing to finalize before the throw.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("fixture prepare failed: ") + sqlite3_errmsg(db));
    }
    return Statement(raw);
}

void StepOnce(sqlite3* db, sqlite3_stmt* statement)
{
    if (sqlite3_step(statement) != SQLITE_DONE) {
        throw std::runtime_error(std::string("fixture insert failed: ") + sqlite3_errmsg(db));
    }
    // A statement must be reset before its parameters can be bound again. The reset keeps the old
    // bindings, so the loops in Write bind each parameter anew for every row.
    sqlite3_reset(statement);
}

// Each row holds table name prefix, column, code and text, in the column order of the dictionary
// table. The prefix ends before the device id, so one row serves all devices. The codes must agree
// with the constants in the class.
const std::vector<std::vector<std::string>>& StandardDictionary()
{
    static const std::vector<std::vector<std::string>> rows = {
        {"trace_entry_", "action", "0", "segment_map"},   {"trace_entry_", "action", "1", "segment_unmap"},
        {"trace_entry_", "action", "2", "segment_alloc"}, {"trace_entry_", "action", "3", "segment_free"},
        {"trace_entry_", "action", "4", "alloc"},         {"trace_entry_", "action", "5", "free_requested"},
        {"trace_entry_", "action", "6", "free_completed"}, {"trace_entry_", "action", "7", "workspace_snapshot"},
        {"block_", "state", "0", "inactive"},             {"block_", "state", "1", "active_allocated"},
        {"block_", "state", "2", "active_pending_free"},
    };
    return rows;
}

}  // namespace

SnapshotSliceDbBuilder& SnapshotSliceDbBuilder::AddDevice(const std::string& deviceId)
{
    // The lookup alone creates the device when it is absent. Naming a device twice keeps the rows
    // it already has, and AddBlock and AddEntry create theirs the same way.
    devices[deviceId];
    return *this;
}

SnapshotSliceDbBuilder& SnapshotSliceDbBuilder::AddBlock(const std::string& deviceId, const SliceBlockRow& block)
{
    devices[deviceId].blocks.push_back(block);
    return *this;
}

SnapshotSliceDbBuilder& SnapshotSliceDbBuilder::AddEntry(const std::string& deviceId, const SliceEntryRow& entry)
{
    devices[deviceId].entries.push_back(entry);
    return *this;
}

SnapshotSliceDbBuilder& SnapshotSliceDbBuilder::WithoutStandardDictionary()
{
    standardDictionary = false;
    return *this;
}

SnapshotSliceDbBuilder& SnapshotSliceDbBuilder::WithoutDictionaryTable()
{
    // This outranks the other dictionary settings: without the table, Write also leaves out the
    // rows from AddDictionaryRow.
    dictionaryTable = false;
    return *this;
}

SnapshotSliceDbBuilder& SnapshotSliceDbBuilder::AddDictionaryRow(const std::string& table, const std::string& column,
                                                                 int32_t code, const std::string& text)
{
    // The code is stored as text to give the row the same shape as the standard ones; Write
    // converts it back to a number.
    dictionaryRows.push_back({table, column, std::to_string(code), text});
    return *this;
}

SnapshotSliceDbBuilder& SnapshotSliceDbBuilder::AddSql(const std::string& sql)
{
    extraSql.push_back(sql);
    return *this;
}

void SnapshotSliceDbBuilder::Write(const std::filesystem::path& path) const
{
    // A bare file name has no parent folder to create.
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    // Tables left from an earlier file would make CREATE TABLE fail. Removing a file that does not
    // exist is no error.
    std::filesystem::remove(path);
    sqlite3* raw = nullptr;
    if (sqlite3_open(path.string().c_str(), &raw) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and that handle must still be
        // closed.
        sqlite3_close_v2(raw);
        throw std::runtime_error("fixture database does not open: " + path.string());
    }
    Connection db(raw);
    // A single transaction spares a commit per inserted row. If anything below throws, the
    // statements are finalized and the connection closes without COMMIT, which rolls everything
    // back; the file itself may remain, without tables.
    Exec(db.get(), "BEGIN;");
    for (const auto& [device, rows] : devices) {
        const std::string blocks = Quote("block_" + device);
        const std::string entries = Quote("trace_entry_" + device);
        // No column is a key, so tests may store duplicate ids.
        Exec(db.get(), "CREATE TABLE " + blocks +
                           " (id INTEGER, address INTEGER, size INTEGER, requestedSize INTEGER, state INTEGER, "
                           "allocEventId INTEGER, freeEventId INTEGER);");
        Exec(db.get(), "CREATE TABLE " + entries +
                           " (id INTEGER, action INTEGER, address INTEGER, size INTEGER, stream INTEGER, "
                           "allocated INTEGER, active INTEGER, reserved INTEGER, callstack TEXT);");
        // The insert names no columns, so the parameter numbers below must follow the column order
        // of CREATE TABLE. The same holds for the entries and the dictionary.
        const auto blockInsert = Prepare(db.get(), "INSERT INTO " + blocks + " VALUES (?,?,?,?,?,?,?);");
        for (const auto& b : rows.blocks) {
            sqlite3_bind_int64(blockInsert.get(), 1, b.id);
            sqlite3_bind_int64(blockInsert.get(), 2, b.address);
            sqlite3_bind_int64(blockInsert.get(), 3, b.size);
            sqlite3_bind_int64(blockInsert.get(), 4, b.requestedSize);
            sqlite3_bind_int(blockInsert.get(), 5, b.state);
            sqlite3_bind_int64(blockInsert.get(), 6, b.allocEventId);
            sqlite3_bind_int64(blockInsert.get(), 7, b.freeEventId);
            StepOnce(db.get(), blockInsert.get());
        }
        const auto entryInsert = Prepare(db.get(), "INSERT INTO " + entries + " VALUES (?,?,?,?,?,?,?,?,?);");
        for (const auto& e : rows.entries) {
            sqlite3_bind_int64(entryInsert.get(), 1, e.id);
            sqlite3_bind_int(entryInsert.get(), 2, e.action);
            sqlite3_bind_int64(entryInsert.get(), 3, e.address);
            sqlite3_bind_int64(entryInsert.get(), 4, e.size);
            sqlite3_bind_int64(entryInsert.get(), 5, e.stream);
            sqlite3_bind_int64(entryInsert.get(), 6, e.allocated);
            sqlite3_bind_int64(entryInsert.get(), 7, e.active);
            sqlite3_bind_int64(entryInsert.get(), 8, e.reserved);
            sqlite3_bind_text(entryInsert.get(), 9, e.callstack.c_str(), -1, SQLITE_TRANSIENT);
            StepOnce(db.get(), entryInsert.get());
        }
    }
    if (dictionaryTable) {
        Exec(db.get(), "CREATE TABLE dictionary (tableName TEXT, columnName TEXT, code INTEGER, text TEXT);");
        const auto insert = Prepare(db.get(), "INSERT INTO dictionary VALUES (?,?,?,?);");
        std::vector<std::vector<std::string>> rows;
        if (standardDictionary) {
            rows = StandardDictionary();
        }
        // Added rows follow the standard ones, and no constraint rejects a second text for the
        // same code.
        rows.insert(rows.end(), dictionaryRows.begin(), dictionaryRows.end());
        for (const auto& row : rows) {
            sqlite3_bind_text(insert.get(), 1, row[0].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert.get(), 2, row[1].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert.get(), 3, std::stoi(row[2]));
            sqlite3_bind_text(insert.get(), 4, row[3].c_str(), -1, SQLITE_TRANSIENT);
            StepOnce(db.get(), insert.get());
        }
    }
    // Runs in the order of the AddSql calls, still inside the transaction, so this SQL must not
    // begin or commit one itself.
    for (const auto& sql : extraSql) {
        Exec(db.get(), sql);
    }
    Exec(db.get(), "COMMIT;");
}

SnapshotSliceDbBuilder SnapshotSliceDbBuilder::Generated(const std::string& deviceId, int64_t firstId, int64_t count)
{
    SnapshotSliceDbBuilder builder;
    builder.AddDevice(deviceId);
    int64_t allocated = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t id = firstId + i;
        SliceEntryRow entry;
        entry.id = id;
        // Addresses repeat after 64 entries. They lie 4096 bytes apart and the largest size is
        // 3584, so neighbours never overlap.
        entry.address = 0x200000 + (i % 64) * 4096;
        entry.size = 512 + (i % 7) * 512;
        const bool segment = i % 50 == 0;
        // The segment test comes first: entry 50 is a segment action although 50 % 3 is 2.
        entry.action = segment ? SEGMENT_ALLOC : (i % 3 == 2 ? FREE_COMPLETED : ALLOC);
        // A free takes off half its size, so the total climbs over time. The first entries have
        // sizes 512, 1024 and 1536 and give totals of 512, 1536 and 768.
        allocated += entry.action == FREE_COMPLETED ? -entry.size / 2 : entry.size;
        entry.allocated = allocated;
        entry.active = allocated;
        // The next whole MiB above the total: 768 gives 1048576, and exactly 1048576 gives
        // 2097152.
        entry.reserved = (allocated / (1 << 20) + 1) * (1 << 20);
        builder.AddEntry(deviceId, entry);
        if (entry.action == ALLOC) {
            SliceBlockRow block;
            block.id = id;
            block.address = entry.address;
            block.size = entry.size;
            block.requestedSize = entry.size - 1;
            block.allocEventId = id;
            // With firstId 100, i = 3 makes block 103 inactive with free event 105, while i = 4
            // makes block 104 active with -1. The pattern follows i, not the id, so firstId shifts
            // the ids and leaves sizes and actions alone.
            block.freeEventId = i % 4 == 0 ? -1 : id + 2;
            block.state = block.freeEventId < 0 ? ACTIVE_ALLOCATED : INACTIVE;
            builder.AddBlock(deviceId, block);
        }
    }
    return builder;
}

// Strings go into the text as they are, so status, hash, device names and file names must need no
// JSON escaping.
std::string SliceManifestJson(const std::map<std::string, ManifestDevice>& devices, const std::string& status,
                              const std::string& cacheHash, int64_t eventsPerSlice)
{
    std::string text = R"({"schemaVersion":1,"status":")" + status + R"(","sourceFile":"snapshot.pickle","cacheHash":")" +
                       cacheHash + R"(","eventsPerSlice":)" + std::to_string(eventsPerSlice) + R"(,"devices":{)";
    bool firstDevice = true;
    for (const auto& [name, device] : devices) {
        std::string ready;
        std::string slices;
        // A given readyOrder is listed as it stands, without a look at the slices' ready flags.
        // With slices 0 and 2 ready and 1 not, an empty order yields 0,2, while {2, 0} yields 2,0.
        for (const int32_t index : device.readyOrder) {
            ready += (ready.empty() ? "" : ",") + std::to_string(index);
        }
        for (const auto& slice : device.slices) {
            if (slice.ready && device.readyOrder.empty()) {
                ready += (ready.empty() ? "" : ",") + std::to_string(slice.index);
            }
            slices += std::string(slices.empty() ? "" : ",") + R"({"index":)" + std::to_string(slice.index) +
                      R"(,"startEventId":)" + std::to_string(slice.startEventId) + R"(,"endEventId":)" +
                      std::to_string(slice.endEventId) + R"(,"file":")" + slice.file + R"(","ready":)" +
                      (slice.ready ? "true" : "false") + "}";
        }
        text += std::string(firstDevice ? "" : ",") + "\"" + name + R"(":{"eventCount":)" +
                std::to_string(device.eventCount) + R"(,"sliceCount":)" + std::to_string(device.slices.size()) +
                R"(,"readySlices":[)" + ready + R"(],"slices":[)" + slices + "]}";
        firstDevice = false;
    }
    return text + "}}";
}

void WriteSliceManifest(const std::filesystem::path& snapshot, const std::string& text)
{
    // The suffix is appended to the whole file name: a/snapshot.pickle gets the folder
    // a/snapshot.pickle.quorlet.
    const std::filesystem::path folder = snapshot.string() + ".quorlet";
    std::filesystem::create_directories(folder);
    const std::filesystem::path temporary = folder / "manifest.json.tmp";
    {
        // The inner scope closes the stream, and so flushes the text, before the rename below.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // Renaming within one folder replaces an older manifest in one step, so a backend polling the
    // file does not meet half-written text.
    std::filesystem::rename(temporary, folder / "manifest.json");
}

}  // namespace Vorn::Test
