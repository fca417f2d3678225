/*
 * Collects the content of a leak dump database in memory and writes it out as an SQLite file. The
 * chained methods only record tables, rows and options; Write alone touches the disk and turns
 * them into SQL. Call order matters for events, which go to the dump table named last, while the
 * options apply to the whole file whenever they are set. Any SQLite failure while writing is
 * thrown as a runtime_error.
 */
#include "tests/support/LeakDumpBuilder.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include <sqlite3.h>

namespace Vorn::Test {

namespace {

using Connection = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;
using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

// Quotes an SQL identifier and doubles quotes inside it, so a"b becomes "a""b" and odd table names
// stay one name.
std::string Quoted(const std::string& name)
{
    std::string text = "\"";
    for (const char c : name) {
        text += c;
        if (c == '"') {
            text += '"';
        }
    }
    return text + "\"";
}

// Runs one or more statements and stops at the first that fails. The error text is copied before
// it is freed, because SQLite owns that buffer.
void Exec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error != nullptr ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        throw std::runtime_error("leak dump fixture: " + message + " in " + sql);
    }
}

Statement Prepare(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* raw = nullptr;
    // On failure SQLite leaves the statement null, so there is nothing to finalize before
    // throwing.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        throw std::runtime_error("leak dump fixture: " + std::string(sqlite3_errmsg(db)) + " in " + sql);
    }
    return Statement(raw, &sqlite3_finalize);
}

void Bind(sqlite3_stmt* statement, int index, const SqlValue& value)
{
    if (value.IsNull()) {
        sqlite3_bind_null(statement, index);
    } else if (value.IsInteger()) {
        sqlite3_bind_int64(statement, index, value.Integer());
    } else {
        // The explicit length keeps zero bytes within the text, and SQLITE_TRANSIENT makes SQLite
        // take its own copy.
        sqlite3_bind_text(statement, index, value.Text().data(), static_cast<int>(value.Text().size()),
                          SQLITE_TRANSIENT);
    }
}

// Inserts one row through a reused statement. The values must match the placeholders in number and
// order, as a parameter left unbound would keep the value of the previous row.
void StepRow(sqlite3* db, sqlite3_stmt* statement, const std::vector<const SqlValue*>& values)
{
    // A statement that has been stepped must be reset before SQLite accepts new bindings.
    sqlite3_reset(statement);
    for (size_t i = 0; i < values.size(); ++i) {
        Bind(statement, static_cast<int>(i + 1), *values[i]);
    }
    if (sqlite3_step(statement) != SQLITE_DONE) {
        throw std::runtime_error("leak dump fixture: " + std::string(sqlite3_errmsg(db)));
    }
}

}  // namespace

LeakDumpBuilder::LeakDumpBuilder(std::filesystem::path file) : path(std::move(file)) {}

LeakDumpBuilder& LeakDumpBuilder::DumpTable(const std::string& name)
{
    // Names are not compared with earlier ones, so a repeated name makes its second CREATE TABLE
    // fail in Write.
    dumpTables.push_back({name, {}});
    return *this;
}

LeakDumpBuilder& LeakDumpBuilder::NoDumpTable()
{
    // Wins over recorded dump tables: Write then skips them together with their events.
    noDumpTable = true;
    return *this;
}

LeakDumpBuilder& LeakDumpBuilder::WithPythonStack()
{
    pythonStack = true;
    return *this;
}

LeakDumpBuilder& LeakDumpBuilder::WithCStack()
{
    cStack = true;
    return *this;
}

LeakDumpBuilder& LeakDumpBuilder::Event(const LeakDumpEvent& event)
{
    // Events added before any table is named go to a default one.
    if (dumpTables.empty()) {
        DumpTable("leaks_dump");
    }
    dumpTables.back().events.push_back(event);
    return *this;
}

// Naming a table again changes nothing, which lets Slice call this each time and keeps trace names
// unique. Called alone, it yields an empty table.
LeakDumpBuilder& LeakDumpBuilder::TraceTable(const std::string& name)
{
    for (const auto& trace : traces) {
        if (trace.name == name) {
            return *this;
        }
    }
    traces.push_back({name, {}});
    return *this;
}

LeakDumpBuilder& LeakDumpBuilder::Slice(const std::string& table, const LeakTraceSlice& slice)
{
    TraceTable(table);
    for (auto& trace : traces) {
        if (trace.name == table) {
            trace.slices.push_back(slice);
        }
    }
    return *this;
}

LeakDumpBuilder& LeakDumpBuilder::OldAllocationTable()
{
    oldAllocationTable = true;
    return *this;
}

LeakDumpBuilder& LeakDumpBuilder::UserVersion(int64_t version)
{
    userVersion = version;
    return *this;
}

LeakDumpBuilder& LeakDumpBuilder::Sql(const std::string& sql)
{
    // Pieces are joined without a separator, so each must end with its own semicolon.
    extraSql += sql;
    return *this;
}

// Builds the attribute text with numbers as strings. An empty owner and an allocation id of 0 are
// left out: size 64, no owner and id 7 give {"size":"64","allocation_id":"7"}.
std::string LeakDumpBuilder::Attr(int64_t size, const std::string& owner, uint64_t allocationId)
{
    std::string text = R"({"size":")" + std::to_string(size) + "\"";
    if (!owner.empty()) {
        text += R"(,"owner":")" + owner + "\"";
    }
    if (allocationId != 0) {
        text += R"(,"allocation_id":")" + std::to_string(allocationId) + "\"";
    }
    return text + "}";
}

std::string LeakDumpBuilder::Write()
{
    // A missing file is no error here. The old one has to go because its tables would clash with
    // the CREATE TABLE statements below.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must be closed as
        // well.
        sqlite3_close(raw);
        throw std::runtime_error("cannot create " + path.string());
    }
    // Declared ahead of the statements so that it is destroyed after them; sqlite3_close refuses
    // while a statement is still open.
    Connection db(raw, &sqlite3_close);
    // One transaction spares a commit per row, and if something throws, closing the connection
    // rolls the rows back.
    Exec(db.get(), "BEGIN;");
    if (dumpTables.empty() && !noDumpTable) {
        DumpTable("leaks_dump");
    }
    for (const auto& table : noDumpTable ? std::vector<Table>{} : dumpTables) {
        std::string columns =
            "ID INTEGER, Event TEXT, `Event Type` TEXT, Name TEXT, `Timestamp(ns)` INTEGER, `Process Id` INTEGER, "
            "`Thread Id` INTEGER, `Device Id` TEXT, Ptr TEXT, Attr TEXT";
        std::string placeholders = "?,?,?,?,?,?,?,?,?,?";
        // The stack columns come last, Python before C. Columns, placeholders and the values bound
        // below must keep this same order, since the INSERT names no columns.
        if (pythonStack) {
            columns += ", `Call Stack(Python)` TEXT";
            placeholders += ",?";
        }
        if (cStack) {
            columns += ", `Call Stack(C)` TEXT";
            placeholders += ",?";
        }
        Exec(db.get(), "CREATE TABLE " + Quoted(table.name) + " (" + columns + ");");
        auto insert = Prepare(db.get(), "INSERT INTO " + Quoted(table.name) + " VALUES (" + placeholders + ");");
        for (const auto& e : table.events) {
            std::vector<const SqlValue*> values = {&e.id,        &e.event,    &e.eventType, &e.name,
                                                   &e.timestamp, &e.processId, &e.threadId, &e.deviceId,
                                                   &e.ptr,       &e.attr};
            if (pythonStack) {
                values.push_back(&e.callStackPython);
            }
            if (cStack) {
                values.push_back(&e.callStackC);
            }
            StepRow(db.get(), insert.get(), values);
        }
    }
    for (const auto& trace : traces) {
        Exec(db.get(), "CREATE TABLE " + Quoted(trace.name) +
                           " (FuncInfo TEXT, `StartTime(ns)` INTEGER, `EndTime(ns)` INTEGER, `Process Id` INTEGER, "
                           "`Thread Id` INTEGER);");
        auto insert = Prepare(db.get(), "INSERT INTO " + Quoted(trace.name) + " VALUES (?,?,?,?,?);");
        for (const auto& s : trace.slices) {
            StepRow(db.get(), insert.get(), {&s.func, &s.start, &s.end, &s.processId, &s.threadId});
        }
    }
    if (oldAllocationTable) {
        Exec(db.get(),
             "CREATE TABLE memory_allocation (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, timestamp integer, "
             "totalSize integer, optimized integer, deviceId text(255), eventType text(255));"
             "INSERT INTO memory_allocation (timestamp, totalSize, optimized, deviceId, eventType) "
             "VALUES (10, 64, 0, '0', 'HAL');");
    }
    if (!extraSql.empty()) {
        // Runs after the tables are filled, so it can change or drop them. It is still inside the
        // transaction and must not begin or commit one itself.
        Exec(db.get(), extraSql);
    }
    Exec(db.get(), "COMMIT;");
    // A version of 0 counts as set too. Coming last, it overrides one set by the extra statements.
    if (userVersion) {
        Exec(db.get(), "PRAGMA user_version = " + std::to_string(*userVersion) + ";");
    }
    return path.string();
}

}  // namespace Vorn::Test
