#pragma once
// Helpers of the imported-trace database tests: a connection on a fresh file in a private
// folder, raw-handle access for statement and progress probes, readers that go straight to
// SQLite, and small record makers.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "database/Database.h"
#include "database/ThreadEvent.h"
#include "database/TraceEvents.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "tests/support/TempDir.h"

namespace TextDbTest {

namespace Trace = Vorn::Module::Timeline::Trace;

// A TextTraceDatabase whose SQLite handle the tests may reach.
class ProbeDatabase : public Vorn::Module::Timeline::TextTraceDatabase {
public:
    using TextTraceDatabase::TextTraceDatabase;
    sqlite3* Raw() { return db.get(); }
};

// Borrows a pooled connection of a file registered with the database manager, as the import
// does; empty when the pool lends none or the connection is of the other kind.
std::shared_ptr<Vorn::Module::Timeline::TextTraceDatabase> Borrow(const std::string& fileId);

// Statements currently prepared on the connection.
int CountStatements(sqlite3* connection);
// How often the prepared statement whose SQL starts with `prefix` has run to completion
// since it was prepared; -1 when no such statement is prepared.
int RunCount(sqlite3* connection, const std::string& prefix);

// The first column of every row as text ("NULL" for SQL NULL); throws on an SQL error.
std::vector<std::string> Texts(sqlite3* connection, const std::string& sql);
// The first column of the first row as an integer; throws on an SQL error or no row.
int64_t Int(sqlite3* connection, const std::string& sql);
// Runs statements directly; throws on an SQL error.
void Exec(sqlite3* connection, const std::string& sql);

// A file in a private folder and its path lock; Open() gives connections to it.
class TextDbFile {
public:
    // `withTables`: the first connection creates the five tables.
    explicit TextDbFile(bool withTables = true);

    // A new connection opened with OpenDb; throws when opening fails.
    std::unique_ptr<ProbeDatabase> Open() const;

    const std::string& Path() const { return path; }
    const std::shared_ptr<std::recursive_mutex>& Lock() const { return lock; }
    ProbeDatabase& Db() { return *db; }
    sqlite3* Raw() { return db->Raw(); }

private:
    Vorn::Test::TempDir dir{"pendrask-textdb"};
    std::string path;
    std::shared_ptr<std::recursive_mutex> lock = std::make_shared<std::recursive_mutex>();
    std::unique_ptr<ProbeDatabase> db;
};

Trace::Slice MakeSlice(int64_t trackId, int64_t timestamp, const std::string& name);
Trace::Flow MakeFlow(int64_t trackId, int64_t timestamp, const std::string& id, const std::string& phase);
Trace::Counter MakeCounter(const std::string& pid, int64_t timestamp, const std::string& name);
Trace::ThreadEvent MakeThread(int64_t trackId, const std::string& tid, const std::string& pid);
Trace::ProcessEvent MakeProcess(const std::string& pid);
Trace::MetaData MakeMeta(const std::string& name, int64_t trackId, const std::string& tid, const std::string& pid);

}  // namespace TextDbTest
