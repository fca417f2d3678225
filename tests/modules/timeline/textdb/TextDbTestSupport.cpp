/*
 * Lets tests look at a trace database from two sides: through the database class, on connections
 * to a file in a temporary folder, and through bare SQLite calls on the raw handle of such a
 * connection. SQL failures on the raw side become exceptions carrying the SQL text, so a broken
 * query can't pass for an empty result. The record makers fill plain structs and touch no
 * database.
 */
#include "tests/modules/timeline/textdb/TextDbTestSupport.h"

#include <stdexcept>

#include "modules/timeline/tracedb/TraceDatabases.h"

namespace TextDbTest {

namespace {

// A statement prepared straight on the connection; throws with SQLite's message on failure.
std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> PrepareRaw(sqlite3* connection, const std::string& sql)
{
    // Only the first statement in the string is compiled, so Texts and Int ignore whatever follows
    // it; Exec is the one for scripts.
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(connection));
    }
    // The deleter finalizes the statement when the caller's scope ends, even on a throw, so a
    // finished read by Texts or Int adds nothing to CountStatements.
    return {raw, &sqlite3_finalize};
}

}  // namespace

std::shared_ptr<Vorn::Module::Timeline::TextTraceDatabase> Borrow(const std::string& fileId)
{
    return std::dynamic_pointer_cast<Vorn::Module::Timeline::TextTraceDatabase>(
        Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::FileId(fileId)));
}

int CountStatements(sqlite3* connection)
{
    int count = 0;
    // Passing null asks SQLite for the connection's first statement; passing a statement asks for
    // the one after it. Statements that were reset but not finalized are counted too.
    for (sqlite3_stmt* statement = sqlite3_next_stmt(connection, nullptr); statement != nullptr;
         statement = sqlite3_next_stmt(connection, statement)) {
        ++count;
    }
    return count;
}

int RunCount(sqlite3* connection, const std::string& prefix)
{
    for (sqlite3_stmt* statement = sqlite3_next_stmt(connection, nullptr); statement != nullptr;
         statement = sqlite3_next_stmt(connection, statement)) {
        const std::string sql = sqlite3_sql(statement);
        // Searching backwards from position 0 can match only at the start, so this is a
        // starts-with test. The first match in SQLite's own order wins, so the prefix should fit
        // one statement.
        if (sql.rfind(prefix, 0) == 0) {
            // The final 0 leaves the counter unreset, so repeated probes keep adding up from the
            // prepare.
            return sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_RUN, 0);
        }
    }
    return -1;
}

std::vector<std::string> Texts(sqlite3* connection, const std::string& sql)
{
    auto statement = PrepareRaw(connection, sql);
    std::vector<std::string> values;
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement.get(), 0);
        // Constructing a string from a null pointer is undefined, so SQL NULL is replaced first.
        values.emplace_back(text == nullptr ? "NULL" : reinterpret_cast<const char*>(text));
    }
    // The loop also ends on errors such as a busy database; without this check a partial list
    // would look complete.
    if (code != SQLITE_DONE) {
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(connection));
    }
    return values;
}

int64_t Int(sqlite3* connection, const std::string& sql)
{
    auto statement = PrepareRaw(connection, sql);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        throw std::runtime_error(sql + ": no row. " + sqlite3_errmsg(connection));
    }
    // SQLite converts the value, so a NULL column reads as 0 and does not throw.
    return sqlite3_column_int64(statement.get(), 0);
}

void Exec(sqlite3* connection, const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The message is owned by SQLite's allocator, so it is copied before being freed.
        // Statements ahead of the failing one have already run.
        const std::string text = message == nullptr ? "" : message;
        sqlite3_free(message);
        throw std::runtime_error(sql + ": " + text);
    }
}

TextDbFile::TextDbFile(bool withTables) : path((dir / "rank.db").string())
{
    // Open() needs both the path and the lock. They are declared before db and thus already
    // initialised here, and the folder, declared first, outlives the connection on destruction.
    db = Open();
    if (withTables && !db->CreateTables()) {
        throw std::runtime_error("cannot create the trace tables");
    }
}

std::unique_ptr<ProbeDatabase> TextDbFile::Open() const
{
    // Connections from one TextDbFile share its mutex, while each has its own SQLite handle.
    auto connection = std::make_unique<ProbeDatabase>(lock);
    if (!connection->OpenDb(path, false)) {
        throw std::runtime_error("cannot open " + path);
    }
    return connection;
}

Trace::Slice MakeSlice(int64_t trackId, int64_t timestamp, const std::string& name)
{
    Trace::Slice slice;
    slice.ph = "X";
    slice.trackId = trackId;
    slice.timestamp = timestamp;
    slice.duration = 10;
    // Must stay in step with the duration above: timestamp 100 gives an end of 110.
    slice.endTime = timestamp + 10;
    slice.name = name;
    return slice;
}

Trace::Flow MakeFlow(int64_t trackId, int64_t timestamp, const std::string& id, const std::string& phase)
{
    Trace::Flow flow;
    flow.ph = phase;
    flow.trackId = trackId;
    flow.timestamp = timestamp;
    flow.id = id;
    flow.name = "flow " + id;
    return flow;
}

Trace::Counter MakeCounter(const std::string& pid, int64_t timestamp, const std::string& name)
{
    Trace::Counter counter;
    counter.ph = "C";
    counter.name = name;
    counter.pid = pid;
    counter.timestamp = timestamp;
    counter.args = R"({"value":1})";
    return counter;
}

Trace::ThreadEvent MakeThread(int64_t trackId, const std::string& tid, const std::string& pid)
{
    Trace::ThreadEvent thread;
    thread.trackId = trackId;
    thread.tid = tid;
    thread.pid = pid;
    thread.threadName = tid;
    return thread;
}

Trace::ProcessEvent MakeProcess(const std::string& pid)
{
    Trace::ProcessEvent process;
    process.pid = pid;
    process.processName = pid;
    return process;
}

Trace::MetaData MakeMeta(const std::string& name, int64_t trackId, const std::string& tid, const std::string& pid)
{
    Trace::MetaData meta;
    meta.ph = "M";
    meta.name = name;
    meta.trackId = trackId;
    meta.tid = tid;
    meta.pid = pid;
    return meta;
}

}  // namespace TextDbTest
