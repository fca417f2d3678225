// Opening, schema and maintenance, card alias, constant answers, helpers and the readers of
// the import road of the imported-trace database.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "tests/database/DatabaseTestSupport.h"
#include "tests/modules/timeline/textdb/TextDbTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

using Vorn::LogLevel;
using Vorn::Module::Database;
using Vorn::Module::TraceTimeManager;
using Vorn::Module::Timeline::DataType;
using Vorn::Module::Timeline::TextProcessInfo;
using Vorn::Module::Timeline::TextTraceDatabase;
using Vorn::Test::LogCapture;
using Vorn::Test::ScopedTraceDatabase;
using Vorn::Test::TempDir;
using Vorn::Test::TraceDbBuilder;
using Vorn::Test::WriteSqlDatabase;
using namespace TextDbTest;

namespace {

// The tables that CreateTables makes and DropTraceTables removes. The status, metadata and task
// summary tables are not among them, since they outlive a drop.
const std::vector<std::string> TRACE_TABLES{"slice", "thread", "process", "flow", "counter"};

bool HasError(const LogCapture& log, const std::string& message)
{
    return DatabaseTest::HasExact(log, message, LogLevel::ERROR);
}

std::string PragmaText(TextTraceDatabase& db, const std::string& pragma)
{
    auto statement = db.CreatePreparedStatement(pragma);
    auto rows = statement ? statement->ExecuteQuery() : nullptr;
    return rows && rows->Next() ? rows->GetString(0) : "<none>";
}

std::vector<std::string> Tables(TextTraceDatabase& db)
{
    std::vector<std::string> tables;
    db.GetTableList(tables);
    return tables;
}

TEST(TextTraceOpenTest, NewFileThroughThePoolIsStampedInWalWithCaseSensitiveLike)
{
    TempDir dir;
    const std::string path = (dir / "rank0.db").string();
    ScopedTraceDatabase registered("open-new", path, DataType::TEXT);
    const auto db = Borrow("open-new");
    ASSERT_NE(db, nullptr);

    EXPECT_EQ(PragmaText(*db, "PRAGMA user_version"), Database::GetExpectedVersion());
    EXPECT_EQ(PragmaText(*db, "PRAGMA journal_mode"), "wal");
    // SQLite's LIKE ignores ASCII case by default, so "0" shows that the connection was switched
    // to case-sensitive matching. The next check shows that wildcards still work.
    EXPECT_EQ(PragmaText(*db, "SELECT 'abc' LIKE 'ABC'"), "0");
    EXPECT_EQ(PragmaText(*db, "SELECT 'abc' LIKE 'a%'"), "1");
}

TEST(TextTraceOpenTest, OldSliceTableGainsGroupIdAndKeepsItsRows)
{
    TempDir dir;
    const std::string path = (dir / "old.db").string();
    // The slice table has no group_id, while the version is the expected one. With another version
    // the open would empty the file and there would be no row left to keep.
    WriteSqlDatabase(path, "CREATE TABLE slice (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp INTEGER, duration "
                           "INTEGER, name TEXT, depth INTEGER, track_id INTEGER, cat TEXT, args TEXT, cname TEXT, "
                           "end_time INTEGER, flag_id TEXT);"
                           "INSERT INTO slice (timestamp, name) VALUES (5, 'kept');"
                           "PRAGMA user_version = " +
                               Database::GetExpectedVersion() + ";");
    ScopedTraceDatabase registered("open-old", path, DataType::TEXT);
    const auto db = Borrow("open-old");
    ASSERT_NE(db, nullptr);

    EXPECT_TRUE(db->CheckColumnExist("slice", "group_id"));
    // The added column is NULL in rows that were there before, which coalesce turns into the text
    // "null".
    EXPECT_EQ(PragmaText(*db, "SELECT name || ':' || coalesce(group_id, 'null') FROM slice"), "kept:null");
    // Opening again changes nothing.
    EXPECT_TRUE(db->AddGroupIdColumn());
}

// Connections opened side by side while the file's writer holds its path lock: on an old slice
// table both wait for the lock to add the column, and the second finds it added; once the file
// has it, a connection opens without waiting for the writer at all.
TEST(TextTraceOpenTest, ConnectionsOpenedBesideTheWriterAddTheColumnOnceAndThenWaitForNothing)
{
    TempDir dir;
    const std::string path = (dir / "old-wal.db").string();
    WriteSqlDatabase(path, "CREATE TABLE slice (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                           "timestamp INTEGER, duration INTEGER, name TEXT, depth INTEGER, track_id INTEGER, cat TEXT, "
                           "args TEXT, cname TEXT, end_time INTEGER, flag_id TEXT);"
                           "INSERT INTO slice (timestamp, name) VALUES (5, 'kept');"
                           "PRAGMA user_version = " +
                               Database::GetExpectedVersion() + ";");
    {
        // Journal mode WAL is stored in the file, so the pooled connections find it already set.
        // The block closes this plain connection before the pool opens its own.
        Database plain(std::make_shared<std::recursive_mutex>());
        ASSERT_TRUE(plain.OpenDb(path, false));
        ASSERT_TRUE(plain.ExecSql("PRAGMA journal_mode = WAL;"));
    }
    ScopedTraceDatabase registered("open-side-by-side", path, DataType::TEXT);
    // The manager keeps one mutex per path. Holding this one puts the test in the place of the
    // file's writer.
    const auto pathLock = Vorn::Module::Timeline::DataBaseManager::Instance().GetOrCreateDbMutex(path);
    // Keeps the connections borrowed across both rounds. Once released, one of them could be lent
    // again and the second round would not open anything new.
    std::vector<std::shared_ptr<TextTraceDatabase>> lent;
    // Takes the path lock, starts the openings, notes for each whether it finished while the lock
    // was held, then releases the lock and collects the connections. The result has one flag per
    // opening.
    const auto borrowWhileLocked = [&](size_t connections, std::chrono::milliseconds held) {
        std::unique_lock<std::recursive_mutex> writer(*pathLock);
        std::vector<std::future<std::shared_ptr<TextTraceDatabase>>> opening;
        for (size_t i = 0; i < connections; ++i) {
            // Each opening needs a thread of its own: the mutex is recursive, so a borrow on this
            // thread would pass straight through the lock.
            opening.push_back(std::async(std::launch::async, [] { return Borrow("open-side-by-side"); }));
        }
        std::vector<bool> openedWhileHeld;
        for (auto& open : opening) {
            // The wait applies to each future in turn. Two openings that both block at 300 ms keep
            // the lock held for about 600 ms.
            openedWhileHeld.push_back(open.wait_for(held) == std::future_status::ready);
        }
        // Must come before the get() calls. An opening that waits for the lock would otherwise
        // never finish, and get() would wait for it forever.
        writer.unlock();
        for (auto& open : opening) {
            lent.push_back(open.get());
            EXPECT_NE(lent.back(), nullptr);
        }
        return openedWhileHeld;
    };
    {
        LogCapture log;
        // The flags are not looked at here; this round checks the outcome, which is that both
        // connections open and the column is added without an error.
        borrowWhileLocked(2, std::chrono::milliseconds(300));
        // SQLite refuses to add a column that exists, so a second attempt to add it would fail.
        // The missing message shows that the later connection found the column in place.
        EXPECT_FALSE(HasError(log, "Failed to add group_id column to text slice table."));
    }
    ASSERT_EQ(lent.size(), 2U);
    ASSERT_NE(lent.front(), nullptr);
    EXPECT_EQ(PragmaText(*lent.front(), "SELECT name || ':' || coalesce(group_id, 'null') FROM slice"), "kept:null");
    // Both connections stay lent: the next borrow opens one, the writer still at work.
    EXPECT_EQ(borrowWhileLocked(1, std::chrono::seconds(10)), std::vector<bool>{true});
}

TEST(TextTraceOpenTest, FileOfAnotherVersionComesBackEmpty)
{
    TempDir dir;
    const std::string path = (dir / "other-version.db").string();
    TraceDbBuilder().Schema().SampleRows().Sql("PRAGMA user_version = 7;").Build(path);
    {
        Database plain(std::make_shared<std::recursive_mutex>());
        ASSERT_TRUE(plain.OpenDb(path, false));
        // Leaves a parsing status behind, so that the test also covers the status table and not
        // just the trace tables.
        ASSERT_TRUE(plain.SetStatusValue("Timeline files parsing status", "a.json"));
    }
    ScopedTraceDatabase registered("open-version", path, DataType::TEXT);
    const auto db = Borrow("open-version");
    ASSERT_NE(db, nullptr);

    // The whole content goes, status included, and the file is then stamped with the expected
    // version. A file of another version is thus emptied rather than migrated.
    EXPECT_TRUE(Tables(*db).empty());
    EXPECT_EQ(PragmaText(*db, "PRAGMA user_version"), Database::GetExpectedVersion());
    EXPECT_FALSE(db->CheckParseStatus("a.json"));
}

TEST(TextTraceSchemaTest, CreateTablesFailsWhileAnyTraceTableExistsAndWorksAfterDropping)
{
    for (const std::string& table : TRACE_TABLES) {
        // The file starts without the schema, so the table made by hand is the one that
        // CreateTables collides with. A fresh file per table keeps the five cases apart.
        TextDbFile file(false);
        Exec(file.Raw(), "CREATE TABLE " + table + " (x INTEGER);");
        LogCapture log;
        // One existing table is enough to fail, even with unrelated columns. A caller that wants
        // to rebuild the schema has to drop the trace tables first, as the next steps do.
        EXPECT_FALSE(file.Db().CreateTables()) << table;
        EXPECT_EQ(log.Count("ExecSql fail. sql:"), 1U) << table;

        EXPECT_TRUE(file.Db().DropTraceTables()) << table;
        EXPECT_TRUE(file.Db().CreateTables()) << table;
        for (const std::string& created : TRACE_TABLES) {
            EXPECT_TRUE(file.Db().CheckTableExist(created)) << table << " / " << created;
        }
    }
}

TEST(TextTraceSchemaTest, DropTraceTablesKeepsStatusMetadataAndFtraceTables)
{
    TextDbFile file;
    ASSERT_TRUE(file.Db().SetParseStatus("NOT_FINISH"));
    ASSERT_TRUE(file.Db().CreateMetaDataTable());
    ASSERT_TRUE(file.Db().CreateTraceTaskSummaryTable());

    EXPECT_TRUE(file.Db().DropTraceTables());
    // sqlite_sequence is left out because SQLite creates it by itself for AUTOINCREMENT tables and
    // does not allow it to be dropped.
    EXPECT_EQ(Texts(file.Raw(), "SELECT name FROM sqlite_master WHERE type = 'table' AND name != 'sqlite_sequence' "
                                "ORDER BY name"),
              (std::vector<std::string>{"META_DATA", "status_info", "trace_task_summary"}));
    EXPECT_TRUE(file.Db().CheckParseStatus("NOT_FINISH"));
    // The status is compared as a whole: a prefix of the stored value does not match.
    EXPECT_FALSE(file.Db().CheckParseStatus("NOT"));
}

TEST(TextTraceSchemaTest, CreateIndexesTwiceIsFineAndLogsItsTime)
{
    TextDbFile file;
    LogCapture log;
    EXPECT_TRUE(file.Db().CreateIndexes());
    // The second call finds the indexes in place, still succeeds and logs its time again, hence
    // the count of two.
    EXPECT_TRUE(file.Db().CreateIndexes());
    EXPECT_EQ(log.Count("Creating index end. time:"), 2U);
    // Indexes that SQLite makes for its own constraints have a NULL sql column, so the filter
    // leaves those created by explicit statements.
    EXPECT_EQ(Texts(file.Raw(), "SELECT name || ' ' || tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT "
                                "NULL ORDER BY name"),
              (std::vector<std::string>{"counter_name_index counter", "flow_flow_id_index flow",
                                        "flow_id_time_index flow", "track_id_cat_index slice",
                                        "track_id_timestamp_end_time_index slice"}));
    // The index covers cat and type, not the flow id or a time as its name suggests. A query that
    // filters on flow_id is served by flow_flow_id_index instead.
    EXPECT_EQ(Texts(file.Raw(), "SELECT name FROM pragma_index_info('flow_id_time_index')"),
              (std::vector<std::string>{"cat", "type"}));
}

TEST(TextTraceSchemaTest, EmptyThreadsGoUnlessACounterIsNamedAfterTheirTid)
{
    TextDbFile file;
    // Track 1 has a slice. Track 2 has none, but its tid equals the name of a counter, so it
    // stays. Track 3 has neither and is the one removed.
    Exec(file.Raw(), "INSERT INTO thread (track_id, tid, pid) VALUES (1, 'busy', 'p'), (2, 'HBM', 'p'), "
                     "(3, 'idle', 'p');"
                     "INSERT INTO slice (timestamp, track_id) VALUES (1, 1);"
                     "INSERT INTO counter (name, pid, timestamp) VALUES ('HBM', 'p', 1);");
    EXPECT_TRUE(file.Db().DeleteEmptyThreads());
    EXPECT_EQ(Texts(file.Raw(), "SELECT tid FROM thread ORDER BY track_id"),
              (std::vector<std::string>{"busy", "HBM"}));
}

TEST(TextTraceSchemaTest, EmptyFlowPointsGoEvenWhenTheirFlowHasAPointOnABusyTrack)
{
    TextDbFile file;
    // Flow 7 has one point on track 1, which has a slice, and one on track 2, which has none.
    // Points are judged one by one, so the flow is left with a single end: "7s1" is flow 7, type
    // s, track 1.
    Exec(file.Raw(), "INSERT INTO slice (timestamp, track_id) VALUES (1, 1);"
                     "INSERT INTO flow (flow_id, track_id, type) VALUES ('7', 1, 's'), ('7', 2, 'f'), ('8', 3, 's');");
    EXPECT_TRUE(file.Db().DeleteEmptyFlows());
    EXPECT_EQ(Texts(file.Raw(), "SELECT flow_id || type || track_id FROM flow"), (std::vector<std::string>{"7s1"}));
}

// The points kept are those a per-point NOT EXISTS with "=" keeps, on track ids of every type
// and none, before and after the import's indexes.
TEST(TextTraceSchemaTest, EmptyFlowPointsAreThoseWithoutASliceOnAnEqualTrack)
{
    // The NULL track matters most here: with a NULL in its list, a plain NOT IN is never true and
    // would delete nothing. Track 7 appears twice to show that duplicates do no harm.
    const std::string slices = "INSERT INTO slice (timestamp, track_id, cat) VALUES (1, NULL, 'a'), (2, 1, NULL), "
                               "(3, 'abc', 'x'), (4, 2.5, 'y'), (5, 7, 'z'), (6, 7, 'z'), (7, x'01', 'b'), "
                               "(8, 9223372036854775807, 'm'), (9, -3, 'n');";
    // The flow ids name the stored values. Text '1' matches the number 1 through SQLite's numeric
    // affinity, while 'ABC' differs from 'abc' because "=" compares case. The real
    // 9.223372036854775807e18 rounds to 2^63, one above the largest integer, so it matches no
    // slice.
    const std::string points = "INSERT INTO flow (flow_id, track_id) VALUES ('null', NULL), ('1', 1), ('1.0', 1.0), "
                               "('text 1', '1'), ('abc', 'abc'), ('ABC', 'ABC'), ('2.5', 2.5), ('2', 2), ('7', 7), "
                               "('8', 8), ('blob 1', x'01'), ('blob 2', x'02'), ('max', 9223372036854775807), "
                               "('max real', 9.223372036854775807e18), ('-3', -3), ('text -3', '-3'), "
                               "('empty', ''), ('0', 0);";
    // An index can change how SQLite looks up the tracks, but it must not change which points
    // survive.
    for (const bool indexed : {false, true}) {
        TextDbFile file;
        Exec(file.Raw(), slices + points);
        if (indexed) {
            ASSERT_TRUE(file.Db().CreateIndexes());
        }
        // Has to be read before the deletion, while all points are still there. The ids follow the
        // insert order, so the two lists can be compared directly.
        const std::vector<std::string> expected =
            Texts(file.Raw(), "SELECT flow_id FROM flow WHERE EXISTS (SELECT 1 FROM slice WHERE slice.track_id = "
                              "flow.track_id) ORDER BY id");
        EXPECT_TRUE(file.Db().DeleteEmptyFlows());
        EXPECT_EQ(Texts(file.Raw(), "SELECT flow_id FROM flow ORDER BY id"), expected) << indexed;
        // Pins the reference query itself, so that the two results cannot agree on a wrong answer.
        // The "null" point is missing although a slice has a NULL track, because NULL = NULL is
        // not true in SQL.
        EXPECT_EQ(expected, (std::vector<std::string>{"1", "1.0", "text 1", "abc", "2.5", "7", "blob 1", "max",
                                                      "-3", "text -3"}));
    }
    // No slices: every point goes.
    TextDbFile empty;
    Exec(empty.Raw(), points);
    EXPECT_TRUE(empty.Db().DeleteEmptyFlows());
    EXPECT_TRUE(Texts(empty.Raw(), "SELECT flow_id FROM flow").empty());
}

TEST(TextTraceSchemaTest, ClosedDatabaseRefusesSchemaWorkWithItsTexts)
{
    // Constructed but never opened, so each call has to refuse before it reaches SQLite.
    TextTraceDatabase closed(std::make_shared<std::recursive_mutex>());
    LogCapture log;
    EXPECT_FALSE(closed.CreateTables());
    EXPECT_FALSE(closed.CreateIndexes());
    EXPECT_FALSE(closed.DeleteEmptyThreads());
    EXPECT_FALSE(closed.DeleteEmptyFlows());
    // The text about the config is the one for CreateTables; the other three name their own
    // operation. The messages are matched exactly, so a change of wording or spelling breaks this
    // test.
    EXPECT_TRUE(HasError(log, "Failed to set config. Database is not open."));
    EXPECT_TRUE(HasError(log, "Failed to creat index. Database is not open."));
    EXPECT_TRUE(HasError(log, "Failed to delete empty thread. Database is not open."));
    EXPECT_TRUE(HasError(log, "Failed to delete empty flow. Database is not open."));
}

TEST(TextTraceCardAliasTest, AliasIsEmptyUntilSetAndFollowsEveryLaterSet)
{
    TextDbFile file(false);
    TextTraceDatabase& db = file.Db();
    // Reading before anything was set gives an empty alias rather than a failure.
    EXPECT_EQ(db.QueryCardAlias(), "");

    Vorn::Protocol::SetCardAliasParams params;
    // The empty string comes last on purpose: it must overwrite "card B", not be taken as nothing
    // to set.
    for (const std::string alias : {"card A", "card B", ""}) {
        params.cardAlias = alias;
        EXPECT_TRUE(db.SetCardAlias(params));
        EXPECT_EQ(db.QueryCardAlias(), alias);
    }
    // Three sets leave one row, so a later alias replaces the earlier one instead of adding to it.
    EXPECT_EQ(Int(file.Raw(), "SELECT count(*) FROM META_DATA WHERE name = 'RANK_LABEL'"), 1);
}

TEST(TextTraceCardAliasTest, ConstantAnswersLeaveTheirOutputsAlone)
{
    TextDbFile file(false);
    TextTraceDatabase& db = file.Db();
    EXPECT_EQ(db.GetHostName(), "");
    EXPECT_EQ(db.GetRawHostName(), "");

    // A prefilled entry shows whether a call clears, overwrites or extends its output. This query
    // reports success and leaves the entry alone, so true does not mean that slices were found.
    std::vector<Vorn::Protocol::NamedSliceItem> named(1);
    named[0].name = "kept";
    EXPECT_TRUE(db.QueryDeviceSlicesByName("0", "Add", "Zorbel Hardware", named));
    ASSERT_EQ(named.size(), 1U);
    EXPECT_EQ(named[0].name, "kept");

    std::vector<Vorn::Protocol::TraceSliceItem> slices(1);
    slices[0].name = "kept";
    // These two answer false, again without touching the vector, so a caller must not take what is
    // in it for a result.
    EXPECT_FALSE(db.QueryFwdBwdDataFromKvix(slices));
    EXPECT_FALSE(db.QueryCommunicationOpsWithConnectionId(slices));
    ASSERT_EQ(slices.size(), 1U);
    EXPECT_EQ(slices[0].name, "kept");
}

TEST(TextTraceHelpersTest, StringToIntOrZeroReadsTheLeadingNumberWithin32Bits)
{
    // Leading blanks and a sign are accepted, and reading stops at the first other character: "
    // -7a" gives -7. A number outside 32 bits gives 0 instead of the nearest limit, so 2147483647
    // is kept but 2147483648 becomes 0. The smallest value is written as a subtraction because
    // 2147483648 does not fit an int.
    const std::vector<std::pair<std::string, int32_t>> cases{
        {"42", 42},        {" -7a", -7},       {"abc", 0},           {"", 0},
        {"99999999999", 0}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"2147483648", 0},
        {"+5", 5},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(TextTraceDatabase::StringToIntOrZero(text), value) << '"' << text << '"';
    }
}

TEST(TextTraceHelpersTest, IsValidUtf8LooksAtLeadBytesAndContinuationCounts)
{
    // In "a\xE4\xB8" the lead byte at index 1 calls for bytes 2 and 3, but the text ends after
    // index 2, so the check must stop at the given size. The literal "\xC3" "A" is split because A
    // is a hex digit and would otherwise become part of the escape.
    const std::vector<std::pair<std::string, bool>> cases{
        {"ascii", true},
        {"", true},
        {"\xC3\xA9", true},              // two bytes
        {"\xE4\xB8\xAD", true},          // three bytes
        {"\xF0\x9F\x98\x80", true},      // four bytes
        {"\x80", false},                 // lone continuation byte
        {"\xF8\x80\x80\x80\x80", false}, // lead byte 0xF8
        {"\xFF", false},
        {"a\xE4\xB8", false},            // three-byte lead in the last two positions
        {"\xC3" "A", false},             // continuation byte missing
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(TextTraceDatabase::IsValidUtf8(text.data(), text.size()), valid) << testing::PrintToString(text);
    }
    // A null pointer is accepted together with length 0, as there is nothing to read.
    EXPECT_TRUE(TextTraceDatabase::IsValidUtf8(nullptr, 0));
}

TEST(TextTraceHelpersTest, PythonStackNamesAndThreadIds)
{
    EXPECT_EQ(TextTraceDatabase::MakePythonStackThreadId("7", true), "python_stack:text:7");
    // Without the flag the thread id passes through unchanged; the prefix keeps Python stack
    // threads apart from plain threads with the same id.
    EXPECT_EQ(TextTraceDatabase::MakePythonStackThreadId("7", false), "7");
    EXPECT_EQ(TextTraceDatabase::GetTextMetaTypeName(true), "PYTORCH_API_PYTHON_STACK");
    EXPECT_EQ(TextTraceDatabase::GetTextMetaTypeName(false), "TEXT");
}

class TextTraceReadersTest : public ::testing::Test {
protected:
    // The flag lives in a singleton that outlasts the test. Resetting it here also covers a test
    // that stops early at a failed ASSERT.
    void TearDown() override { TraceTimeManager::Instance().SetFlag(false); }

    static std::vector<std::string> Describe(const std::vector<TextProcessInfo>& processes)
    {
        std::vector<std::string> lines;
        for (const auto& process : processes) {
            lines.push_back(process.pid + "|" + process.processName + "|" + process.label + "|" +
                            std::to_string(process.sortIndex) + "|" + process.parentPid);
        }
        return lines;
    }
};

TEST_F(TextTraceReadersTest, SampleTraceThroughThePool)
{
    TempDir dir;
    const std::string path = (dir / "sample.db").string();
    TraceDbBuilder().Schema().SampleRows().Build(path);
    ScopedTraceDatabase registered("readers-sample", path, DataType::TEXT);
    const auto db = Borrow("readers-sample");
    ASSERT_NE(db, nullptr);

    uint64_t minTimestamp = 0;
    uint64_t maxTimestamp = 0;
    EXPECT_TRUE(db->QueryExtremumTimestamp(minTimestamp, maxTimestamp));
    EXPECT_EQ(minTimestamp, 1000U);
    EXPECT_EQ(maxTimestamp, 5000U);

    // The map goes from track id to the pair of tid and pid, in that order.
    const TextTraceDatabase::ThreadMap expectedThreads{{1, {"100", "100"}}, {2, {"21", "200"}}, {3, {"26", "200"}}};
    EXPECT_EQ(db->QueryAllThreads(), expectedThreads);

    EXPECT_EQ(Describe(db->QueryAllProcesses()),
              (std::vector<std::string>{"100|python3 (100)||0|0", "200|Device Hardware (200)|NPU|1|0"}));
    // With the flag set the process name comes back bare; without it the pid is appended in
    // brackets, as in "python3 (100)". The label, sort index and parent stay the same.
    TraceTimeManager::Instance().SetFlag(true);
    EXPECT_EQ(Describe(db->QueryAllProcesses()),
              (std::vector<std::string>{"100|python3||0|0", "200|Device Hardware|NPU|1|0"}));
}

TEST_F(TextTraceReadersTest, ExtremumSpansSlicesAndCountersAndReadsEmptyTablesAsZero)
{
    TextDbFile file;
    // Starting from 7 proves that the zeros are written by the query and are not leftovers.
    uint64_t minTimestamp = 7;
    uint64_t maxTimestamp = 7;
    EXPECT_TRUE(file.Db().QueryExtremumTimestamp(minTimestamp, maxTimestamp));
    EXPECT_EQ(minTimestamp, 0U);
    EXPECT_EQ(maxTimestamp, 0U);

    // The slices alone span 100 to 900. The counters lie outside on both sides, so 50 and 1000
    // appear only if both tables are taken into account.
    Exec(file.Raw(), "INSERT INTO slice (timestamp, end_time) VALUES (100, 300), (500, 900);"
                     "INSERT INTO counter (timestamp) VALUES (50), (1000);");
    EXPECT_TRUE(file.Db().QueryExtremumTimestamp(minTimestamp, maxTimestamp));
    EXPECT_EQ(minTimestamp, 50U);
    EXPECT_EQ(maxTimestamp, 1000U);

    Exec(file.Raw(), "DROP TABLE counter;");
    LogCapture log;
    // Two different start values show that a failed query leaves both outputs as they were and
    // does not swap or zero them.
    minTimestamp = 7;
    maxTimestamp = 8;
    EXPECT_FALSE(file.Db().QueryExtremumTimestamp(minTimestamp, maxTimestamp));
    EXPECT_EQ(minTimestamp, 7U);
    EXPECT_EQ(maxTimestamp, 8U);
    EXPECT_TRUE(HasError(log, "Query extremum timestamp failed!."));
}

TEST_F(TextTraceReadersTest, ProcessRowsWithoutNamesNegativeSortIndexesAndNullParents)
{
    TextDbFile file;
    // Process 1 has no name and gets just the suffix " (1)"; process 2 is named like its pid and
    // gets no suffix; process 3 becomes "b (3)". The sort index -4 reads as 0. Track 5000000000
    // does not fit 32 bits, so it would come back changed if the key were cut down.
    Exec(file.Raw(), "INSERT INTO process (pid, process_name, label, process_sort_index, parentPid) VALUES "
                     "('1', NULL, NULL, -4, NULL), ('2', '2', 'L', 2, '1'), ('3', 'b', '', 2, '0');"
                     "INSERT INTO thread (track_id, tid, pid) VALUES (5, 't', '1'), (5000000000, NULL, '2');");
    EXPECT_EQ(Describe(file.Db().QueryAllProcesses()),
              (std::vector<std::string>{"1| (1)||0|", "2|2|L|2|1", "3|b (3)||2|0"}));
    const TextTraceDatabase::ThreadMap expectedThreads{{5, {"t", "1"}}, {5000000000ULL, {"", "2"}}};
    EXPECT_EQ(file.Db().QueryAllThreads(), expectedThreads);

    // Without their tables both readers return an empty result, the same as for a trace with no
    // rows. The error log is what tells the two cases apart.
    Exec(file.Raw(), "DROP TABLE thread; DROP TABLE process;");
    LogCapture log;
    EXPECT_TRUE(file.Db().QueryAllThreads().empty());
    EXPECT_TRUE(file.Db().QueryAllProcesses().empty());
    EXPECT_TRUE(HasError(log, "Query all thread failed to prepare sql."));
    EXPECT_TRUE(HasError(log, "Query all process failed!."));
}

}  // namespace
