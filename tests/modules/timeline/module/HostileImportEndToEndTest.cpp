// Broken and hostile input on the import road over the WebSocket: files named like profiler
// databases that are none, paths that are no file or folder, traces whose events are huge or
// nest too deeply, and ranks without a timed row. Each is told to the user with a reason, and
// nothing the import cannot read is changed.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>
#include <sqlite3.h>

#include "tests/support/BackendSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/DamagedDatabase.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::NamedMessage;

std::string Bytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Failures(const std::vector<NamedMessage>& messages)
{
    return Vorn::Test::ParseFailTexts(messages);
}

// The "parse/fail" events come after the reply; the import's last event follows them.
std::vector<NamedMessage> ImportAll(BackendSession& backend, const std::string& project, const fs::path& path)
{
    auto messages = backend.Import(project, path);
    if (!messages.empty() && Failures(messages).empty()) {
        auto more = Vorn::Test::ReceiveMessagesUntil(backend.Client(), "parse/fail", 1, std::chrono::seconds(10));
        std::move(more.begin(), more.end(), std::back_inserter(messages));
    }
    return messages;
}

TEST(HostileImportEndToEnd, FilesThatAreNoProfilerDatabaseAreNamedAndLeftAsTheyWere)
{
    Vorn::Test::TempDir data{"pendrask-hostile-db"};
    const auto good = data.Path() / "good.db";
    Vorn::Test::ProfilerDbBuilder().Schema().SampleRows().Build(good);
    const std::string goodBytes = Bytes(good);
    struct Case {
        std::string name;
        std::string bytes;
        std::string reason;
    };
    const std::string header("SQLite format 3\0", 16);
    const std::vector<Case> cases = {
        {"empty", "", "the file is empty"},
        {"json", R"({"traceEvents":[]})", "it is not a database"},
        {"header only", header, "it is not a database"},
        {"random after the header", header + std::string(8000, '\x5a'), "it is not a database"},
        {"truncated", goodBytes.substr(0, goodBytes.size() / 2), "the file is cut short: "},
    };
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    int n = 0;
    for (const Case& c : cases) {
        const auto folder = data.Path() / ("job" + std::to_string(++n));
        const auto db = folder / "dravik_1.db";
        Vorn::Test::WriteFile(db, c.bytes);
        const auto messages = ImportAll(backend, "p" + std::to_string(n), folder);
        ASSERT_FALSE(messages.empty()) << c.name << backend.Server().ReadLog();
        EXPECT_TRUE(messages.front().json["result"].GetBool()) << c.name;
        EXPECT_TRUE(BackendSession::Cards(messages).empty()) << c.name;
        const auto failures = Failures(messages);
        ASSERT_EQ(failures.size(), 1u) << c.name;
        EXPECT_EQ(failures[0].rfind("Cannot import " + db.string() + ": " + c.reason, 0), 0u) << failures[0];
        EXPECT_EQ(Bytes(db), c.bytes) << c.name << ": the file was changed";
        EXPECT_FALSE(fs::exists(db.string() + "-wal")) << c.name;
        EXPECT_FALSE(fs::exists(db.string() + "-shm")) << c.name;
    }
    // A database in WAL mode without a table: read without even its -shm file being made.
    const auto folder = data.Path() / "no-table";
    const auto db = folder / "dravik_1.db";
    fs::create_directories(folder);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, "PRAGMA journal_mode=WAL; PRAGMA user_version=3;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    fs::remove(db.string() + "-wal");
    fs::remove(db.string() + "-shm");
    const std::string before = Bytes(db);
    const auto failures = Failures(ImportAll(backend, "no-table", folder));
    EXPECT_EQ(failures, std::vector<std::string>{"Cannot import " + db.string() + ": it holds no table."});
    EXPECT_EQ(Bytes(db), before);
    EXPECT_FALSE(fs::exists(db.string() + "-shm"));
}

// Rows enough for several leaf pages in each table the damage below reaches: TASK (its middle
// pages are the file's), STRING_IDS, COMPUTE_TASK_INFO, COMMUNICATION_OP and PYTORCH_API.
const std::string MANY_ROWS =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) INSERT INTO "
    "TASK(startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, streamId, "
    "taskId, modelId) SELECT 10000 + i * 10, 10000 + i * 10 + 35, 0, 100, 1000 + i, 42, 7, 0, 2, i, 0 FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) INSERT INTO "
    "STRING_IDS(id, value) SELECT 100 + i, 'kernel_' || i FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) INSERT INTO "
    "COMPUTE_TASK_INFO(name, globalTaskId, blockNum, mixBlockDim, taskType, opType, inputFormats, "
    "inputDataTypes, inputShapes, outputFormats, outputDataTypes, outputShapes, attrInfo) "
    "SELECT 100 + i, 1000 + i, 8, 0, 7, 1, 8, 9, 10, 8, 9, 10, 0 FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) INSERT INTO "
    "COMMUNICATION_OP(opName, startNs, endNs, connectionId, groupName, opId, relay, retry, dataType, algType, "
    "count, opType) SELECT 4, 300000 + i * 100, 300000 + i * 100 + 50, 5000 + i, 5, 10 + i, 0, 0, 3, 6, 1024, 0 "
    "FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) INSERT INTO "
    "PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name) "
    "SELECT 10000 + i * 10, 10000 + i * 10 + 5, 7, 50001, 6000 + i, 12 FROM n;";

// The sample profiler database with many rows, then `extra`, built at `path`.
void BuildProfilerDb(const fs::path& path, const std::string& extra = "",
                     const Vorn::Test::ProfilerDbBuilder::SchemaOptions& options = {})
{
    fs::create_directories(path.parent_path());
    Vorn::Test::ProfilerDbBuilder().Schema(options).SampleRows().Sql(MANY_ROWS + extra).Build(path);
}

// The bytes of that database.
std::string ProfilerDbBytes(const fs::path& path, const std::string& extra)
{
    BuildProfilerDb(path, extra);
    const std::string bytes = Bytes(path);
    fs::remove(path);
    return bytes;
}

// `bytes` with `count` bytes from the middle on replaced by what `fill` gives.
std::string Overwritten(std::string bytes, size_t count, const std::function<char()>& fill)
{
    for (size_t at = bytes.size() / 2; at < bytes.size() / 2 + count && at < bytes.size(); ++at) {
        bytes[at] = fill();
    }
    return bytes;
}

// Profiler databases the import cannot read to the end, or that are none: each is refused
// before anything is written into it, with the file and SQLite's reason (or the table it
// lacks), and keeps its bytes, without -wal or -shm beside it.
TEST(HostileImportEndToEnd, DamagedOrForeignProfilerDatabasesAreRefusedWithTheirReasonAndLeftAsTheyWere)
{
    Vorn::Test::TempDir data{"pendrask-hostile-damage"};
    const fs::path scratch = data.Path() / "scratch.db";
    const std::string good = ProfilerDbBytes(scratch, "");
    std::mt19937 random(144);
    Vorn::Test::ProfilerDbBuilder::SchemaOptions noTraceTables;
    noTraceTables.omittedTables = {"TASK", "STRING_IDS", "COMPUTE_TASK_INFO", "VRAX_API", "PYTORCH_API",
                                   "COMMUNICATION_OP", "DPU_TASK"};
    const auto bytesOf = [&scratch](const std::function<void(const fs::path&)>& build) {
        build(scratch);
        const std::string bytes = Bytes(scratch);
        fs::remove(scratch);
        return bytes;
    };
    const auto foreign = [&bytesOf](const std::string& sql) {
        return bytesOf([&sql](const fs::path& path) { Vorn::Test::WriteSqlDatabase(path.string(), sql); });
    };
    const auto withoutTraceTables = [&bytesOf, &noTraceTables] {
        return bytesOf([&noTraceTables](const fs::path& path) {
            Vorn::Test::ProfilerDbBuilder().Schema(noTraceTables).SampleRows().Build(path);
        });
    };
    struct Case {
        std::string name;
        std::string bytes;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"16 KiB zeroed in the middle", Overwritten(good, 16384, [] { return '\0'; }),
         "it is damaged (database disk image is malformed"},
        {"8 KiB of random bytes in the middle",
         Overwritten(good, 8192, [&random] { return static_cast<char>(random() & 0xff); }),
         "it is damaged (database disk image is malformed"},
        {"a key column renamed", ProfilerDbBytes(scratch, "ALTER TABLE TASK RENAME COLUMN startNs TO beginNs;"),
         "its table TASK lacks a column the import reads (no such column: startNs)"},
        {"one unrelated table", foreign("CREATE TABLE notes(x TEXT); INSERT INTO notes VALUES ('a');"),
         "it holds no profiler table: it lacks TASK, STRING_IDS and COMPUTE_TASK_INFO"},
        {"no trace table", withoutTraceTables(),
         "it holds no profiler table: it lacks TASK, STRING_IDS and COMPUTE_TASK_INFO"},
    };
    // Damage that keeps every page's layout: only reading the rows' values meets it.
    const auto damaged = [&bytesOf](const std::string& extra, const std::function<void(const std::string&)>& damage) {
        return bytesOf([&](const fs::path& path) {
            BuildProfilerDb(path, extra);
            damage(path.string());
        });
    };
    const std::string malformed = "it is damaged (database disk image is malformed, in ";
    cases.push_back({"a long STRING_IDS value whose overflow chain points past the end",
                     damaged("", [](const std::string& path) { Vorn::Test::BreakOverflowChainOf(path, "STRING_IDS", "value", 1500); }),
                     malformed + "the table STRING_IDS)"});
    for (const std::string table : {"STRING_IDS", "COMPUTE_TASK_INFO", "TASK", "COMMUNICATION_OP", "PYTORCH_API"}) {
        cases.push_back({"record headers of a leaf of " + table + " promising more than held",
                         damaged("", [&table](const std::string& path) {
                             Vorn::Test::PromiseMoreThanHeldInLeafOf(path, table);
                         }),
                         malformed + "the table " + table + ")"});
    }
    cases.push_back({"a user's index on TASK with two leaf pages zeroed",
                     damaged("CREATE INDEX user_task_start ON TASK(startNs, endNs);",
                             [](const std::string& path) { Vorn::Test::ZeroMiddleLeavesOf(path, "user_task_start", 2); }),
                     malformed + "the index user_task_start of the table TASK)"});
    cases.push_back({"a user's index on TASK whose leaf has two cells sharing bytes",
                     damaged("CREATE INDEX user_task_start ON TASK(startNs, endNs);",
                             [](const std::string& path) { Vorn::Test::AliasCellPointersInLeafOf(path, "user_task_start"); }),
                     malformed + "the index user_task_start of the table TASK)"});
    cases.push_back({"a list of free pages that points past the end",
                     damaged("CREATE TABLE scratch(x); INSERT INTO scratch VALUES (zeroblob(40000)); DROP TABLE scratch;",
                             [](const std::string& path) { Vorn::Test::PointFreeListPastEnd(path); }),
                     "it is damaged (page "});
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = data.Path() / ("job" + std::to_string(++n));
        const auto db = folder / "dravik_1.db";
        Vorn::Test::WriteFile(db, c.bytes);
        const auto before = Vorn::Test::StateOf(db);
        const auto messages = ImportAll(backend, "damaged" + std::to_string(n), folder);
        ASSERT_FALSE(messages.empty()) << backend.Server().ReadLog();
        EXPECT_TRUE(BackendSession::Cards(messages).empty());
        const auto failures = Failures(messages);
        ASSERT_EQ(failures.size(), 1u) << testing::PrintToString(failures);
        EXPECT_EQ(failures[0].rfind("Cannot import " + db.string() + ": " + c.reason, 0), 0u) << failures[0];
        EXPECT_EQ(Vorn::Test::StateOf(db), before) << "the file was changed";
        EXPECT_TRUE(before.sideFiles.empty());
    }
    // The same file undamaged imports.
    const auto folder = data.Path() / "good";
    Vorn::Test::WriteFile(folder / "dravik_1.db", good);
    EXPECT_EQ(BackendSession::Cards(ImportAll(backend, "good", folder)).size(), 2u) << backend.Server().ReadLog();
}

// The file's state settles within half a minute.
bool Eventually(const std::function<bool()>& done)
{
    return Vorn::Test::Eventually(done, std::chrono::seconds(30));
}

// What an import left of a profiler database that it failed on after its first writes: the
// journal mode (header bytes 18 and 19), the user and schema versions and the tables, SQLite's
// own included, with their columns.
std::vector<std::string> SchemaState(const fs::path& db)
{
    std::vector<std::string> state = {"header " + Bytes(db).substr(18, 2)};
    for (const auto& row : Vorn::Test::ReadSqlRows(db.string(), "SELECT 'version ' || user_version FROM pragma_user_version")) {
        state.push_back(row);
    }
    for (const auto& row : Vorn::Test::ReadSqlRows(db.string(), "SELECT 'schema ' || schema_version FROM pragma_schema_version")) {
        state.push_back(row);
    }
    for (const auto& row : Vorn::Test::ReadSqlRows(
             db.string(), "SELECT m.type || ' ' || m.name || ' ' || coalesce(group_concat(c.name), '') FROM "
                          "sqlite_master m LEFT JOIN pragma_table_xinfo(m.name) c WHERE m.name NOT LIKE 'sqlite_autoindex%' "
                          "GROUP BY m.name ORDER BY m.name")) {
        state.push_back(row);
    }
    return state;
}

// A file imported to the end is not walked for damage again while it is as the import left it;
// damaged since (by a tool that keeps SQLite's change counter), a fresh backend walks it,
// refuses it before any write and names the damage.
TEST(HostileImportEndToEnd, AProfilerDatabaseDamagedAfterItsImportIsWalkedAgain)
{
    Vorn::Test::TempDir data{"pendrask-hostile-after"};
    const fs::path work = data.Path() / "backend";
    fs::create_directories(work);
    struct Case {
        std::string name;
        std::function<void(const std::string&)> damage;
    };
    const std::vector<Case> cases = {
        {"TASK pages zeroed", [](const std::string& db) { Vorn::Test::ZeroMiddleLeavesOf(db, "TASK", 4); }},
        {"TASK record headers", [](const std::string& db) { Vorn::Test::PromiseMoreThanHeldInLeafOf(db, "TASK"); }},
    };
    std::vector<fs::path> dbs;
    {
        BackendSession backend(work, {});
        ASSERT_TRUE(backend.IsReady());
        for (size_t i = 0; i < cases.size(); ++i) {
            dbs.push_back(data.Path() / ("job" + std::to_string(i)) / "dravik_1.db");
            BuildProfilerDb(dbs.back());
            ASSERT_EQ(BackendSession::Cards(backend.Import("first" + std::to_string(i), dbs.back().parent_path())).size(),
                      2u) << backend.Server().ReadLog();
        }
        EXPECT_EQ(BackendSession::Cards(backend.Import("again", dbs.front().parent_path())).size(), 2u);
        EXPECT_NE(backend.Server().ReadLog().find("not walked for damage again: " + dbs.front().string()),
                  std::string::npos);
    }
    BackendSession backend(work, {});
    ASSERT_TRUE(backend.IsReady());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        cases[i].damage(dbs[i].string());
        const auto before = Vorn::Test::StateOf(dbs[i]);
        const auto messages = ImportAll(backend, "damaged" + std::to_string(i), dbs[i].parent_path());
        ASSERT_FALSE(messages.empty()) << backend.Server().ReadLog();
        EXPECT_TRUE(BackendSession::Cards(messages).empty());
        EXPECT_EQ(Failures(messages), std::vector<std::string>{"Cannot import " + dbs[i].string() +
                                                               ": it is damaged (database disk image is malformed, "
                                                               "in the table TASK)."});
        EXPECT_EQ(Vorn::Test::StateOf(dbs[i]), before) << "the file was changed";
    }
}

// Damage no walk sees (entries of a user's index on TASK that name rows the table lacks) is met
// by the import half way, after its first write: the import fails naming the file, the index and
// SQLite's words, takes back what it wrote (the journal as it was, nothing beside the file, its
// own tables and columns gone) and no project is left listing the rank.
TEST(HostileImportEndToEnd, DamageMetAfterTheFirstWriteFailsTheImportAndTakesBackItsWrites)
{
    Vorn::Test::TempDir data{"pendrask-hostile-undo"};
    const auto db = data.Path() / "job" / "dravik_1.db";
    Vorn::Test::ProfilerDbBuilder::SchemaOptions raw;
    raw.raw = true;
    BuildProfilerDb(db,
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) INSERT INTO "
                    "COMMUNICATION_TASK_INFO(name, globalTaskId, taskType, planeId, groupName, opId) "
                    "SELECT 17, 1000 + i * 6, 0, 0, 5, 10 + i FROM n;"
                    "CREATE INDEX user_task_gid ON TASK(globalTaskId);",
                    raw);
    Vorn::Test::PointIndexLeafPastRows(db.string(), "user_task_gid");
    const auto schema = SchemaState(db);
    const auto before = Vorn::Test::StateOf(db);
    ASSERT_TRUE(before.sideFiles.empty());
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    const auto messages = ImportAll(backend, "half-way", db.parent_path());
    ASSERT_FALSE(messages.empty()) << backend.Server().ReadLog();
    EXPECT_TRUE(BackendSession::Cards(messages).empty());
    const auto failures = Failures(messages);
    ASSERT_FALSE(failures.empty());
    for (const std::string& failure : failures) {
        EXPECT_EQ(failure, "Cannot import " + db.string() +
                               ": it is damaged (database disk image is malformed, in the index user_task_gid of "
                               "the table TASK).");
    }
    EXPECT_TRUE(backend.Server().WaitForLog("Took back what the failed import added to " + db.string() + "."))
        << backend.Server().ReadLog();
    EXPECT_TRUE(Eventually([&] { return Vorn::Test::StateOf(db).sideFiles.empty() && SchemaState(db) == schema; }))
        << testing::PrintToString(Vorn::Test::StateOf(db)) << testing::PrintToString(SchemaState(db));
    EXPECT_TRUE(Eventually([&] {
        const auto now = backend.AskModule("global", "files/getProjectExplorer", "{}");
        return now.IsObject() && BackendSession::Text(now).find("\"half-way\"") == std::string::npos;
    }));
}

// Another program's connection that commits a change of both tables the import touches every
// 50 ms, from its start until Stop; in WAL mode (which it gives the file) when `wal`.
class OtherWriter {
public:
    OtherWriter(const fs::path& db, bool wal)
    {
        if (sqlite3_open_v2(db.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open " + db.string());
        }
        sqlite3_busy_timeout(connection, 5000);
        if (wal && sqlite3_exec(connection, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot put " + db.string() + " in WAL mode");
        }
        writer = std::thread([this] {
            while (!stop) {
                // Its write lock is held a while, as a program that writes more rows holds it.
                sqlite3_exec(connection,
                             "BEGIN IMMEDIATE; UPDATE TASK SET endNs = endNs WHERE rowid = (SELECT min(rowid) FROM TASK);"
                             "UPDATE COMMUNICATION_OP SET endNs = endNs WHERE rowid = "
                             "(SELECT min(rowid) FROM COMMUNICATION_OP);",
                             nullptr, nullptr, nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr);
                sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);  // after a failed step
                ++commits;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        while (commits == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~OtherWriter() { Stop(); }
    OtherWriter(const OtherWriter&) = delete;
    OtherWriter& operator=(const OtherWriter&) = delete;

    void Stop()
    {
        stop = true;
        if (writer.joinable()) {
            writer.join();
        }
        sqlite3_close(connection);
        connection = nullptr;
    }

private:
    sqlite3* connection = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::thread writer;
};

// A profiler database another program writes while it is imported, in a rollback journal or
// in WAL mode (where its writes meet ours in the shared index, not in a lock of the file): each
// run either fails saying so, and leaves no table, column or side file of ours and the journal
// as it was, or imports (never in WAL mode, where the writer keeps the file open); never a
// failure that names neither file nor cause.
TEST(HostileImportEndToEnd, AnotherProgramWritingTheFileIsNamedAndWhatWasAddedIsTakenBack)
{
    Vorn::Test::TempDir data{"pendrask-hostile-writer"};
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    for (int run = 0; run < 8; ++run) {
        const bool wal = run % 2 == 1;
        SCOPED_TRACE("run " + std::to_string(run) + (wal ? " in WAL mode" : ""));
        const auto db = data.Path() / ("job" + std::to_string(run)) / "dravik_1.db";
        BuildProfilerDb(db);
        std::vector<NamedMessage> messages;
        std::vector<std::string> schema;
        {
            OtherWriter writer(db, wal);
            schema = SchemaState(db);
            messages = backend.Import("written" + std::to_string(run), db.parent_path());
        }
        ASSERT_FALSE(messages.empty()) << backend.Server().ReadLog();
        const auto failures = Failures(messages);
        // Open in WAL mode, the writer holds a lock on the file all along.
        EXPECT_TRUE(!wal || !failures.empty()) << "imported while another program kept the file open in WAL mode";
        if (failures.empty()) {
            EXPECT_EQ(BackendSession::Cards(messages).size(), 2u);
            continue;
        }
        for (const std::string& failure : failures) {
            EXPECT_EQ(failure, "Cannot import " + db.string() + ": another program is writing " + db.string() +
                                   "; close it and import again.");
        }
        // The writer's last change is the file's: only what the import added is compared.
        EXPECT_TRUE(Eventually([&] { return Vorn::Test::StateOf(db).sideFiles.empty() && SchemaState(db) == schema; }))
            << testing::PrintToString(Vorn::Test::StateOf(db)) << testing::PrintToString(SchemaState(db))
            << testing::PrintToString(schema);
    }
}

// A file without TASK, STRING_IDS or COMPUTE_TASK_INFO imports, its "parse/success" says which
// table it lacks, and a view that needs that table fails naming it.
TEST(HostileImportEndToEnd, AProfilerDatabaseWithoutAMainTableSaysWhichAndItsViewsNameIt)
{
    Vorn::Test::TempDir data{"pendrask-hostile-missing"};
    struct Case {
        std::string table;
        std::string module;
        std::string command;
        std::string params;
    };
    const std::string statistic = R"("group":"Operator Type","topK":-1,"current":1,"pageSize":100)";
    const std::vector<Case> cases = {
        {"TASK", "operator", "operator/statistic", statistic},
        {"STRING_IDS", "timeline", "search/count", R"("searchContent":"kernel","isMatchCase":false,"isMatchExact":false)"},
        {"COMPUTE_TASK_INFO", "operator", "operator/statistic", statistic},
        // The operators are named from STRING_IDS: without it no operator view answers.
        {"STRING_IDS", "operator", "operator/statistic", statistic},
        {"STRING_IDS", "operator", "operator/details", R"("group":"Operator","topK":-1,"current":1,"pageSize":100)"},
    };
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table + " " + c.command);
        const std::string name = "no-" + c.table + "-" + std::to_string(&c - cases.data());
        const auto db = data.Path() / name / "dravik_1.db";
        BuildProfilerDb(db, "DROP TABLE " + c.table + ";");
        const auto messages = backend.Import(name, db.parent_path());
        EXPECT_TRUE(Failures(messages).empty()) << testing::PrintToString(Failures(messages));
        const auto* success = Vorn::Test::FindEvent(messages, "parse/success");
        ASSERT_NE(success, nullptr) << backend.Server().ReadLog();
        const auto& body = success->json["body"];
        ASSERT_TRUE(body.HasMember("note"));
        EXPECT_STREQ(body["note"].GetString(), ("the file has no table " + c.table).c_str());
        const std::string card = body["unit"]["metadata"]["cardId"].GetString();
        const auto answer = backend.AskModule(
            c.module, c.command, R"({"rankId":")" + card + R"(","dbPath":")" + db.string() + R"(",)" + c.params + "}");
        ASSERT_TRUE(answer.IsObject());
        EXPECT_FALSE(answer["result"].GetBool()) << BackendSession::Text(answer);
        ASSERT_TRUE(answer.HasMember("error"));
        EXPECT_NE(std::string(answer["error"]["message"].GetString()).find("the file has no table " + c.table),
                  std::string::npos)
            << answer["error"]["message"].GetString();
    }
}

// A database that passes every check before its opening but then does not open (here one in a
// folder whose name holds a control byte, which no opening takes) ends its import with an
// event, where it used to end with none at all.
TEST(HostileImportEndToEnd, AProfilerDatabaseThatDoesNotOpenEndsItsImportWithAnEvent)
{
    Vorn::Test::TempDir data{"pendrask-hostile-open"};
    const auto db = data.Path() / "job" / "rank\x01" / "dravik_1.db";
    fs::create_directories(db.parent_path());
    Vorn::Test::ProfilerDbBuilder().Schema().SampleRows().Build(db);
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    const auto messages = ImportAll(backend, "no-open", data.Path() / "job");
    ASSERT_FALSE(messages.empty()) << testing::PrintToString(backend.ErrorLines());
    EXPECT_TRUE(BackendSession::Cards(messages).empty());
    EXPECT_EQ(Failures(messages), std::vector<std::string>{"Cannot import " + db.string() +
                                                           ": its path holds a control character, which no database "
                                                           "path may hold."});
}

TEST(HostileImportEndToEnd, PathsThatAreNoFileOrFolderAreRefusedWithTheirReason)
{
    Vorn::Test::TempDir data{"pendrask-hostile-paths"};
    const auto fifo = data.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto loop = data.Path() / "loopA";
    fs::create_symlink(data.Path() / "loopB", loop);
    fs::create_symlink(loop, data.Path() / "loopB");
    const auto missing = data.Path() / "missing";
    const auto deviceLink = data.Path() / "device";
    fs::create_symlink("/dev/null", deviceLink);
    const auto dangling = data.Path() / "dangling";
    fs::create_symlink(data.Path() / "gone.json", dangling);
    // Folders whose one entry, trace.json, is no file or folder: the folder is no empty one.
    const auto folderHolding = [&data](const std::string& name, const std::function<void(const fs::path&)>& make) {
        const fs::path folder = data.Path() / name;
        fs::create_directories(folder);
        make(folder / "trace.json");
        return folder;
    };
    const auto fifoFolder =
        folderHolding("fifo-job", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); });
    const auto deviceFolder =
        folderHolding("device-job", [](const fs::path& p) { fs::create_symlink("/dev/null", p); });
    const auto danglingFolder =
        folderHolding("dangling-job", [](const fs::path& p) { fs::create_symlink("gone.json", p); });
    const auto loopFolder = folderHolding("loop-job", [](const fs::path& p) { fs::create_symlink(p, p); });
    const auto onlyTrace = [](const fs::path& folder, const std::string& what) {
        return "Import path is empty folder: " + folder.string() +
               " holds no file or folder the import can read, only trace.json (" + what + ")";
    };
    const auto empties = data.Path() / "empties";
    fs::create_directories(empties);
    for (int i = 0; i < 10000; ++i) {
        std::ofstream(empties / ("f" + std::to_string(i)));
    }
    struct Case {
        fs::path path;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {missing, 4103, "The path does not exist: " + missing.string()},
        {fifo, 9999, "The path is not a regular file or folder: " + fifo.string() + " is a FIFO"},
        {loop, 9999, "The path cannot be reached, its links form a loop: " + loop.string()},
        {deviceLink, 9999,
         "The path is not a regular file or folder: " + deviceLink.string() + " is a link to a character device "
                                                                               "(/dev/null)"},
        {dangling, 9999,
         "The path is not a regular file or folder: " + dangling.string() + " is a link to " +
             (data.Path() / "gone.json").string() + ", which does not exist"},
        {fifoFolder, 4102, onlyTrace(fifoFolder, "a FIFO")},
        {deviceFolder, 4102, onlyTrace(deviceFolder, "a link to a character device (/dev/null)")},
        {danglingFolder, 4102, onlyTrace(danglingFolder, "a link to gone.json, which does not exist")},
        {loopFolder, 4102, onlyTrace(loopFolder, "a link loop")},
        {empties, 4112, "Nothing to import in \"" + empties.string() + "\""},
    };
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    int id = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(backend.Client().SendText(Vorn::Test::RequestJson(
            ++id, "timeline", "import/action", Vorn::Test::ImportParams("paths", c.path.string(), "1"))));
        const auto answer = Vorn::Test::ReceiveCommand(backend.Client(), "import/action");
        ASSERT_TRUE(answer.has_value()) << c.path;
        const auto& reply = answer->json;
        EXPECT_FALSE(reply["result"].GetBool()) << c.path;
        ASSERT_TRUE(reply.HasMember("error")) << c.path;
        EXPECT_EQ(reply["error"]["code"].GetInt(), c.code) << c.path;
        const std::string message = reply["error"]["message"].GetString();
        if (c.code == 4112) {
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
    }
}

// Relaxed checks follow links, but not to the kernel's own files.
TEST(HostileImportEndToEnd, RelaxedChecksStillRefuseTheSystemsPseudoFiles)
{
    Vorn::Test::TempDir data{"pendrask-hostile-proc"};
    const auto output = Vorn::Test::MakeTrainingRun(data.Path() / "job" / "run0", 0);
    fs::remove(output / "trace_view.json");
    fs::create_symlink("/proc/self/mem", output / "trace_view.json");
    BackendSession backend({"--notStrict"});
    ASSERT_TRUE(backend.IsReady());
    const auto messages = ImportAll(backend, "proc", data.Path() / "job");
    ASSERT_FALSE(messages.empty()) << backend.Server().ReadLog();
    EXPECT_TRUE(BackendSession::Cards(messages).empty());
    EXPECT_EQ(Failures(messages), std::vector<std::string>{"Cannot import " + (output / "trace_view.json").string() +
                                                           ": path lies on a system pseudo-filesystem."});
}

std::string SliceEvent(const std::string& name, int ts, const std::string& args = "{}")
{
    return R"({"ph":"X","name":")" + name + R"(","pid":1,"tid":2,"ts":)" + std::to_string(ts) +
           R"(,"dur":1,"args":)" + args + "}";
}

// (name, start) of every slice of the imported lane.
std::vector<std::string> LaneSlices(BackendSession& backend)
{
    const auto lane = backend.Ask("unit/threadTraces", R"({"cardId":"0","processId":"1","threadId":"2",)"
                                                       R"("metaType":"TEXT","startTime":0,"endTime":1000000,)"
                                                       R"("timePerPx":1})");
    std::vector<std::string> slices;
    if (!lane.IsObject() || !lane["result"].GetBool()) {
        return slices;
    }
    for (const auto& row : lane["body"]["data"].GetArray()) {
        for (const auto& item : row.GetArray()) {
            const std::string name = item["name"].GetString();
            slices.push_back((name.size() > 8 ? name.substr(0, 8) + "..." : name) + "|" +
                             std::to_string(item["startTime"].GetUint64()));
        }
    }
    return slices;
}

// An event of 1 MiB, last in its file where the split looks for the end, and one nesting 2*10^5
// levels deep: the first imports, the second is skipped and named, the rest imports.
TEST(HostileImportEndToEnd, HugeAndTooDeepEventsDoNotCostTheirTrace)
{
    struct Case {
        std::string label;
        std::string events;
        std::vector<std::string> slices;
        std::string warning;
    };
    const std::string big(1 << 20, 'n');
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const std::vector<Case> cases = {
        {"1 MiB name last", SliceEvent("a", 10) + "," + SliceEvent(big, 20),
         {"a|0", "nnnnnnnn...|10000"}, ""},
        {"deep args", SliceEvent("a", 10) + "," + SliceEvent("deep", 20, deep) + "," + SliceEvent("b", 30),
         {"a|0", "b|20000"}, "Skipped the event \"deep\" at byte "},
    };
    for (const Case& c : cases) {
        Vorn::Test::TempDir data{"pendrask-hostile-events"};
        Vorn::Test::MakeTrainingRun(data.Path() / "job" / "run0", 0, R"({"traceEvents":[)" + c.events + "]}");
        BackendSession backend;
        ASSERT_TRUE(backend.IsReady());
        const auto messages = backend.Import("events", data.Path() / "job");
        EXPECT_EQ(BackendSession::Cards(messages), std::vector<std::string>{"0"}) << c.label;
        EXPECT_TRUE(Failures(messages).empty()) << c.label;
        EXPECT_EQ(LaneSlices(backend), c.slices) << c.label;
        if (!c.warning.empty()) {
            EXPECT_NE(backend.Server().ReadLog().find(c.warning), std::string::npos) << c.label;
        }
    }
}

// A rank without one timed row starts at 0 and has no lane; never the "no minimum" value.
TEST(HostileImportEndToEnd, RanksWithoutTimedRowsStartAtZero)
{
    Vorn::Test::TempDir data{"pendrask-hostile-empty"};
    const auto endsOnly = data.Path() / "ends";
    Vorn::Test::MakeTrainingRun(endsOnly / "run0", 0, R"({"traceEvents":[{"ph":"E","pid":1,"tid":2,"ts":5}]})");
    const auto beginsOnly = data.Path() / "begins";
    Vorn::Test::MakeTrainingRun(beginsOnly / "run0", 0,
                                R"({"traceEvents":[{"ph":"B","name":"x","pid":1,"tid":2,"ts":5}]})");
    const auto schemaOnly = data.Path() / "schema" / "node";
    fs::create_directories(schemaOnly);
    Vorn::Test::ProfilerDbBuilder().Schema().Build(schemaOnly / "dravik_1.db");
    for (const fs::path& path : {endsOnly, beginsOnly, schemaOnly.parent_path()}) {
        BackendSession backend;
        ASSERT_TRUE(backend.IsReady());
        const auto messages = backend.Import("empty", path);
        const auto* success = Vorn::Test::FindEvent(messages, "parse/success");
        ASSERT_NE(success, nullptr) << path << backend.Server().ReadLog();
        const auto& body = success->json["body"];
        EXPECT_STREQ(body["startTime"].GetString(), "0") << path;
        EXPECT_FALSE(body["startTimeUpdated"].GetBool()) << path;
    }
}

}  // namespace
