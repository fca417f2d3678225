// Slice depths laid out in memory while a rank is imported, against the pass that read the
// table back in (track, start) order and updated every row: same tables, same rows, same
// values. Also: a file one chunk reads imported twice gives the same database, and a rank
// stopped while its chunks run or at any step of its end task leaves nothing a later import
// reuses half-written, and the lane digests the import keeps are the rows it wrote.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>
#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "framework/PythonUtil.h"
#include "modules/import/trace/OperatorDepthPersistenceService.h"
#include "modules/import/trace/TraceFileParser.h"
#include "modules/import/trace/TraceFileSimulationParser.h"
#include "modules/timeline/cache/BackgroundFills.h"
#include "modules/timeline/cache/LaneDigest.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "modules/timeline/textdb/SliceDepthCollector.h"
#include "modules/timeline/textdb/TextLaneWindows.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/modules/import/trace/TraceTestSupport.h"
#include "tests/support/ImportOwner.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn::Module;
using namespace Vorn::Module::Timeline;
using TraceImportTest::FileRows;
using TraceImportTest::ImportOwner;

namespace {

// Nested slices of equal start (and equal end), zero durations side by side, B/E pairs
// nested in each other, python_function slices on a lane of their own, a group of slices on
// another thread, a flow between the threads, a counter, an instant and metadata. A second
// process writes its slices out of start order (children before their parents, as a profiler
// that writes a slice when it ends does), one without a duration, and a B without its E.
constexpr const char* HAND_TRACE = R"([
{"ph":"M","name":"process_name","pid":987655,"args":{"name":"late writer"}},
{"ph":"X","pid":987655,"tid":8,"ts":105,"dur":5,"name":"child"},
{"ph":"X","pid":987655,"tid":8,"ts":112,"dur":3,"name":"second child"},
{"ph":"X","pid":987655,"tid":8,"ts":100,"dur":20,"name":"parent"},
{"ph":"X","pid":987655,"tid":8,"ts":90,"dur":40,"name":"grandparent"},
{"ph":"X","pid":987655,"tid":8,"ts":140,"name":"no duration"},
{"ph":"X","pid":987655,"tid":8,"ts":140,"dur":2,"name":"after"},
{"ph":"B","pid":987655,"tid":8,"ts":150,"name":"never ended"},
{"ph":"X","pid":987655,"tid":9,"ts":50,"dur":10,"name":"late"},
{"ph":"X","pid":987655,"tid":9,"ts":10,"dur":100,"name":"early"},
{"ph":"M","name":"process_name","pid":987654,"args":{"name":"host"}},
{"ph":"M","name":"process_labels","pid":987654,"args":{"labels":"NPU 0"}},
{"ph":"M","name":"thread_name","pid":987654,"tid":2,"args":{"name":"main"}},
{"ph":"M","name":"thread_sort_index","pid":987654,"tid":2,"args":{"sort_index":3}},
{"ph":"X","pid":987654,"tid":2,"ts":10,"dur":50,"name":"outer"},
{"ph":"X","pid":987654,"tid":2,"ts":10,"dur":50,"name":"same start and end"},
{"ph":"X","pid":987654,"tid":2,"ts":10,"dur":20,"name":"same start, shorter"},
{"ph":"X","pid":987654,"tid":2,"ts":30,"dur":0,"name":"zero"},
{"ph":"X","pid":987654,"tid":2,"ts":30,"dur":0,"name":"zero twin"},
{"ph":"X","pid":987654,"tid":2,"ts":30,"dur":5,"name":"after zero"},
{"ph":"X","pid":987654,"tid":2,"ts":60,"dur":1,"name":"touching the end"},
{"ph":"B","pid":987654,"tid":2,"ts":70,"name":"pair outer"},
{"ph":"B","pid":987654,"tid":2,"ts":70,"name":"pair inner"},
{"ph":"E","pid":987654,"tid":2,"ts":75},
{"ph":"E","pid":987654,"tid":2,"ts":90},
{"ph":"X","pid":987654,"tid":2,"ts":12,"dur":3,"name":"py inner","cat":"python_function"},
{"ph":"X","pid":987654,"tid":2,"ts":12,"dur":30,"name":"py outer","cat":"python_function"},
{"ph":"X","pid":987654,"tid":2,"ts":13,"dur":1,"name":"py nested","cat":"python_function"},
{"ph":"X","pid":987654,"tid":3,"ts":5,"dur":10,"name":"grouped","group_id":"k"},
{"ph":"X","pid":987654,"tid":3,"ts":6,"dur":2,"name":"inside the group"},
{"ph":"X","pid":987654,"tid":3,"ts":20,"dur":5,"name":"grouped later","group_id":"k"},
{"ph":"X","pid":987654,"tid":3,"ts":21,"dur":1,"name":"other group","group_id":"q"},
{"ph":"s","id":"f1","pid":987654,"tid":2,"ts":10,"name":"flow","cat":"c"},
{"ph":"f","id":"f1","pid":987654,"tid":3,"ts":20,"name":"flow","cat":"c","bp":"e"},
{"ph":"C","pid":987654,"ts":15,"name":"memory","args":{"used":3}},
{"ph":"i","pid":987654,"tid":2,"ts":40,"name":"instant","s":"t"}
])";

// Flag events of a simulation trace: halves paired across the two files, nested pairs of
// equal start, a zero-length pair.
constexpr const char* SIMULATION_FIRST = R"([
{"ph":"B","name":"SET_FLAG","id":1,"pid":"core0","tid":"MTE2","ts":100},
{"ph":"B","name":"SET_FLAG","id":2,"pid":"core0","tid":"MTE2","ts":100},
{"ph":"E","name":"SET_FLAG","id":2,"ts":150},
{"ph":"E","name":"SET_FLAG","id":1,"ts":250},
{"ph":"X","name":"op","pid":"core0","tid":"MTE2","ts":120,"dur":10},
{"ph":"X","name":"op zero","pid":"core0","tid":"MTE2","ts":120,"dur":0},
{"ph":"B","name":"WAIT_FLAG","id":9,"pid":"core0","tid":"VECTOR","ts":300}
])";
constexpr const char* SIMULATION_SECOND = R"([{"ph":"E","name":"WAIT_FLAG","id":9,"ts":400},
{"ph":"X","name":"op2","pid":"core0","tid":"VECTOR","ts":310,"dur":3},
{"ph":"X","name":"op3","pid":"core1","tid":"CUBE","ts":1,"dur":3}])";

// Logged when the depths have to read the table instead of the import's rows.
constexpr const char* TABLE_READ_TEXT = "Slice rows of the import differ from the table";

uint64_t NonNegative(sqlite3_stmt* statement, int column)
{
    const int64_t value = sqlite3_column_int64(statement, column);
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

// The depth pass as it used to run, written plainly: each layout's rows read in (track,
// start, id) order, laid out one track at a time, and every row updated.
void ReferenceDepths(const std::string& dbPath)
{
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    std::vector<std::pair<uint64_t, uint32_t>> updates;
    for (const char* where : {"(cat IS NULL OR cat != 'python_function')", "cat = 'python_function'"}) {
        const std::string sql = std::string("SELECT track_id, id, timestamp, end_time, COALESCE(group_id, '') FROM "
                                            "slice WHERE ") +
                                where + " ORDER BY track_id, timestamp, id";
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
        std::vector<DepthRecord> partition;
        uint64_t track = 0;
        const auto flush = [&]() {
            OperatorDepthPersistenceService::AssignDepths(partition, LaneRule::NEST);
            for (const DepthRecord& record : partition) {
                updates.emplace_back(record.id, record.depth);
            }
            partition.clear();
        };
        while (sqlite3_step(statement) == SQLITE_ROW) {
            if (!partition.empty() && NonNegative(statement, 0) != track) {
                flush();
            }
            track = NonNegative(statement, 0);
            const auto* group = reinterpret_cast<const char*>(sqlite3_column_text(statement, 4));
            partition.push_back({NonNegative(statement, 1), NonNegative(statement, 2), NonNegative(statement, 3), 0,
                                 group == nullptr ? "" : group});
        }
        flush();
        sqlite3_finalize(statement);
    }
    ASSERT_EQ(sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const auto& [id, depth] : updates) {
        const std::string sql =
            "UPDATE slice SET depth = " + std::to_string(depth) + " WHERE id = " + std::to_string(id);
        ASSERT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ASSERT_EQ(sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
}

// Every table and index of the file by name, then every row of every table in row order,
// each value with its type.
// Every table and schema entry but the stored lane summary: the stored summary is a cache whose
// guards drop it on any write to slice, as the comparisons' own rewrites of the depths are.
std::vector<std::string> DumpDatabase(const std::string& dbPath)
{
    const std::string ours = " NOT LIKE 'lane_summary%' AND tbl_name NOT LIKE 'lane_summary%'";
    std::vector<std::string> dump =
        FileRows(dbPath, "SELECT type, name, sql FROM sqlite_master WHERE name" + ours + " ORDER BY name");
    for (const std::string& table : FileRows(dbPath, "SELECT name FROM sqlite_master WHERE type = 'table' AND name" +
                                                         ours + " ORDER BY name")) {
        const std::vector<std::string> columns =
            FileRows(dbPath, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
        std::string select;
        for (const std::string& column : columns) {
            select += (select.empty() ? "" : ", ") + std::string("typeof(\"") + column + "\"), \"" + column + "\"";
        }
        dump.push_back("table " + table);
        const std::vector<std::string> rows =
            FileRows(dbPath, "SELECT " + select + " FROM \"" + table + "\" ORDER BY rowid");
        dump.insert(dump.end(), rows.begin(), rows.end());
    }
    return dump;
}

// Empty when both dumps are equal, else the first lines where they part.
std::string FirstDifference(const std::vector<std::string>& actual, const std::vector<std::string>& expected)
{
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (a == actual.end() && e == expected.end()) {
        return "";
    }
    return "line " + std::to_string(a - actual.begin()) + ": " + (a == actual.end() ? "(end)" : *a) +
           " / expected " + (e == expected.end() ? "(end)" : *e);
}

// Stops the rank at the start of one step of its end task, as a reset or a deletion would.
class StoppingParser : public TraceFileParser {
public:
    using TraceFileParser::TraceFileParser;
    std::string stopAt;  // "post", "depth", "units", or "chunks" and empty (not stopped here)

    bool PostParse(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& rankId) override
    {
        StopAt("post", rankId);
        return TraceFileParser::PostParse(database, rankId);
    }
    bool PersistOperatorDepth(const std::shared_ptr<VirtualTraceDatabase>& database,
                              const std::string& rankId) override
    {
        StopAt("depth", rankId);
        return TraceFileParser::PersistOperatorDepth(database, rankId);
    }
    void RunParseUnits(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& rankId,
                       const std::string& fileId) override
    {
        StopAt("units", rankId);
        TraceFileParser::RunParseUnits(database, rankId, fileId);
    }

private:
    void StopAt(const std::string& step, const std::string& rankId)
    {
        if (step == stopAt) {
            ParseStatusManager::Instance().TakeFinalStatus(rankId);
        }
    }
};

class DepthRoadTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        parser->Reset();
        parser.reset();
    }

    std::vector<std::string> Files()
    {
        std::vector<std::string> files{(dir.Path() / "hand.json").string()};
        Vorn::Test::WriteFile(files[0], HAND_TRACE);
        for (int seed : {11, 12}) {
            const std::string path = (dir.Path() / ("plain-" + std::to_string(seed) + ".json")).string();
            EXPECT_EQ(Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_json_trace.py",
                                                      {"--shape", "plain", "--size", "300000", "--seed",
                                                       std::to_string(seed), "--out", path},
                                                      (dir.Path() / "generator.log").string()),
                      0);
            files.push_back(path);
        }
        return files;
    }
    // The hand-made events and a generated trace in one file, which one chunk reads: two
    // imports of it meet the same tracks and rows in the same order.
    std::vector<std::string> OneChunkFile()
    {
        const std::vector<std::string> files = Files();
        const std::string generated = Vorn::Test::ReadFile(files[1]);
        const std::string hand = HAND_TRACE;
        const std::string path = (dir.Path() / "one-chunk.json").string();
        Vorn::Test::WriteFile(path, hand.substr(0, hand.rfind(']')) + "," + generated.substr(generated.find('[') + 1));
        return {path};
    }
    std::string DbPath(const std::string& name) const { return (dir.Path() / (name + ".db")).string(); }

    // Imports `files` as rank "rank" into a database of its own and waits for its end.
    std::string Import(const std::vector<std::string>& files, const std::string& name, size_t reports)
    {
        const std::string db = DbPath(name);
        const std::string fileId = ImportOwner::Register("rank", db);
        EXPECT_TRUE(parser->Parse(files, "rank", files.front(), fileId));
        EXPECT_TRUE(owner.WaitForReports(reports));
        ParseStatusManager::Instance().WaitParseFinished({"rank"});
        pool->WaitForAllTasks();
        return db;
    }
    // Forgets the rank as a new session would: its tracks, states and pooled connections.
    void Forget()
    {
        parser->Reset();
        owner.Attach(*parser);
    }

    Vorn::Test::TempDir dir{"pendrask-depth-road"};
    Vorn::Test::SessionScope session;
    std::shared_ptr<Vorn::ThreadPool> pool = std::make_shared<Vorn::ThreadPool>(4);
    std::unique_ptr<StoppingParser> parser = std::make_unique<StoppingParser>(pool);
    ImportOwner owner{*parser};
};

TEST_F(DepthRoadTest, DepthsOfTheImportEqualTheTableReadBackPass)
{
    const std::vector<std::string> files = Files();
    Vorn::Test::LogCapture log;
    const std::string db = Import(files, "collected", 1);
    EXPECT_FALSE(log.Contains(TABLE_READ_TEXT));
    ASSERT_TRUE(owner.Reports().at(0).success) << owner.Reports().at(0).message;
    const std::vector<std::string> imported = DumpDatabase(db);
    // Taken from the depth pass's own layout, not from a scan of the table.
    const std::string laneDepths = "SELECT typeof(track_id), track_id, typeof(python), python, typeof(max_depth), "
                                   "max_depth FROM lane_summary_depth ORDER BY rowid";
    const std::vector<std::string> importedLaneDepths = FileRows(db, laneDepths);
    EXPECT_GT(importedLaneDepths.size(), 3u);
    EXPECT_GT(std::stoll(FileRows(db, "SELECT max(depth) FROM slice").at(0)), 1);
    EXPECT_EQ(FileRows(db, "SELECT count(*) FROM slice WHERE typeof(depth) != 'integer'"),
              std::vector<std::string>{"0"});

    // The hand-made slices, as the lanes show them.
    const std::string hand = " FROM slice s JOIN thread t ON t.track_id = s.track_id WHERE t.pid = '987654'";
    EXPECT_EQ(FileRows(db, "SELECT s.name, s.depth" + hand + " AND s.name NOT LIKE 'pair%' AND s.name != 'instant' "
                           "ORDER BY s.name"),
              (std::vector<std::string>{"after zero|2", "grouped|0", "grouped later|0", "inside the group|1",
                                        "other group|1", "outer|0", "py inner|0", "py nested|2", "py outer|1",
                                        "same start and end|1", "same start, shorter|2", "touching the end|0",
                                        "zero|2", "zero twin|2"}));
    // "B"/"E" events make no rows.
    EXPECT_TRUE(FileRows(db, "SELECT s.depth" + hand + " AND s.name LIKE 'pair%'").empty());
    // Written out of start order: the rows went in with a wrong guess and were put right.
    EXPECT_EQ(FileRows(db, "SELECT s.name, s.depth FROM slice s JOIN thread t ON t.track_id = s.track_id "
                           "WHERE t.pid = '987655' ORDER BY s.name"),
              (std::vector<std::string>{"after|0", "child|2", "early|0", "grandparent|0", "late|1", "no duration|0",
                                        "parent|1", "second child|2"}));

    // The same rows laid out by the old pass over the table.
    Vorn::Test::WriteSqlDatabase(db, "UPDATE slice SET depth = NULL");
    ReferenceDepths(db);
    EXPECT_EQ(FirstDifference(DumpDatabase(db), imported), "");

    // Without the import's collector the depths are read from the table, to the same result.
    Vorn::Test::WriteSqlDatabase(
        db, "UPDATE slice SET depth = NULL; UPDATE status_info SET value = 'NOT_FINISH' WHERE key = 'OPERATOR_DEPTH'");
    auto connection = std::dynamic_pointer_cast<TextTraceDatabase>(GetTraceDatabase(RankId("rank")));
    ASSERT_TRUE(connection);
    ASSERT_TRUE(OperatorDepthPersistenceService::CalculateAndPersistTextDepth(*connection, "rank"));
    EXPECT_EQ(FirstDifference(DumpDatabase(db), imported), "");

    // The rewrites emptied the summary's stamp: built again by a scan of the table, its depth
    // rows are those the import stored.
    ASSERT_TRUE(connection->EnsureLaneSummary(TraceFileParser::BuildFileListKey(files)));
    EXPECT_TRUE(log.Contains("Lane summary stored for an earlier import"));
    EXPECT_EQ(FileRows(db, laneDepths), importedLaneDepths);
    connection.reset();
}

// Chunks of one rank write in parallel: track ids, row ids and with them the lanes of slices
// of equal start on a track that two chunks fill follow the order in which the chunks write.
// A rank that one chunk reads is the same database each time.
TEST_F(DepthRoadTest, TheSameFileImportedTwiceGivesTheSameDatabase)
{
    const std::vector<std::string> files = OneChunkFile();
    Vorn::Test::LogCapture log;
    const std::vector<std::string> first = DumpDatabase(Import(files, "first", 1));
    // The rows went in with their depths: the generated ones come in start order, and only
    // the five hand-made ones written out of it are written again.
    EXPECT_TRUE(log.Contains("Slice depths to write: 5 of ")) << log.Messages().size();
    Forget();
    const std::vector<std::string> second = DumpDatabase(Import(files, "second", 1));
    EXPECT_EQ(FirstDifference(second, first), "");
}

// A collector that misses rows (a connection wrote without it) or holds rows a rolled-back
// replacement took away is not trusted: the depths come from the table.
TEST_F(DepthRoadTest, ACollectorThatDoesNotDescribeTheTableIsNotUsed)
{
    const std::vector<std::string> files = Files();
    const std::string db = Import(files, "collected", 1);
    const std::vector<std::string> imported = DumpDatabase(db);
    auto connection = std::dynamic_pointer_cast<TextTraceDatabase>(GetTraceDatabase(RankId("rank")));
    ASSERT_TRUE(connection);
    for (const bool invalidated : {false, true}) {
        Vorn::Test::WriteSqlDatabase(db, "UPDATE slice SET depth = NULL; UPDATE status_info SET value = "
                                         "'NOT_FINISH' WHERE key = 'OPERATOR_DEPTH'");
        auto collector = std::make_shared<SliceDepthCollector>();
        // One row that claims the whole table's place at depth 0.
        Trace::Slice slice;
        slice.trackId = 1;
        collector->AddBatch(1, {slice});
        if (invalidated) {
            const int64_t rows = std::stoll(FileRows(db, "SELECT count(*) FROM slice").at(0));
            for (int64_t i = 1; i < rows; ++i) {
                collector->AddBatch(i + 1, {slice});
            }
            collector->Invalidate();
        }
        connection->SetDepthCollector(collector);
        ASSERT_TRUE(OperatorDepthPersistenceService::CalculateAndPersistTextDepth(*connection, "rank"));
        connection->SetDepthCollector(nullptr);
        EXPECT_EQ(FirstDifference(DumpDatabase(db), imported), "") << (invalidated ? "invalidated" : "short");
    }
}

TEST_F(DepthRoadTest, ARankStoppedAtAnyStepLeavesNothingHalfWrittenForTheNextImport)
{
    const std::vector<std::string> files = OneChunkFile();
    const std::vector<std::string> clean = DumpDatabase(Import(files, "clean", 1));
    size_t reports = 1;
    // "chunks": stopped as soon as the import is queued, wherever its tasks then are.
    for (const char* step : {"chunks", "post", "depth", "units"}) {
        Forget();
        const std::string name = std::string("stopped-") + step;
        parser->stopAt = step;
        const std::string db = DbPath(name);
        const std::string fileId = ImportOwner::Register("rank", db);
        ASSERT_TRUE(parser->Parse(files, "rank", files.front(), fileId));
        if (parser->stopAt == "chunks") {
            ParseStatusManager::Instance().TakeFinalStatus("rank");
        }
        ParseStatusManager::Instance().WaitParseFinished({"rank"});
        pool->WaitForAllTasks();
        reports = owner.Reports().size();
        // Either there is no database yet (stopped before its start task opened it), the file
        // list is not recorded (the next import starts afresh), or the database is whole.
        const auto key = std::filesystem::exists(db) ? FileRows(db, "SELECT value FROM status_info WHERE key = "
                                                                    "'Timeline files parsing status'")
                                                     : std::vector<std::string>();
        if (key == std::vector<std::string>{TraceFileParser::BuildFileListKey(files)}) {
            EXPECT_EQ(FileRows(db, "SELECT count(*) FROM slice WHERE depth IS NULL"), std::vector<std::string>{"0"})
                << step;
            EXPECT_EQ(FileRows(db, "SELECT value FROM status_info WHERE key = 'OPERATOR_DEPTH'"),
                      std::vector<std::string>{"FINISH"})
                << step;
        }
        // The next import of the same files, reused or afresh, gives the clean database.
        Forget();
        parser->stopAt.clear();
        Import(files, name, reports + 1);
        EXPECT_TRUE(owner.Reports().back().success) << step;
        EXPECT_EQ(FirstDifference(DumpDatabase(db), clean), "") << step;
    }
}

TEST(DepthRoadSimulationTest, FlagEventsGetTheDepthsOfTheTableReadBackPass)
{
    Vorn::Test::TempDir dir{"pendrask-depth-simulation"};
    Vorn::Test::SessionScope session;
    TraceFileSimulationParser parser;
    ImportOwner owner{parser};
    const std::string db = (dir.Path() / "sim.db").string();
    const std::string first = Vorn::Test::WriteFile(dir.Path() / "a.json", SIMULATION_FIRST);
    const std::string second = Vorn::Test::WriteFile(dir.Path() / "b.json", SIMULATION_SECOND);
    Vorn::Test::LogCapture log;
    parser.Parse({first, second}, "sim", first, ImportOwner::Register("sim", db));
    ASSERT_TRUE(owner.WaitForReports(1));
    ParseStatusManager::Instance().WaitParseFinished({"sim"});
    parser.WaitForTasks();
    ASSERT_TRUE(owner.Reports().at(0).success) << owner.Reports().at(0).message;
    EXPECT_FALSE(log.Contains(TABLE_READ_TEXT));
    // The pair that ends first is written first and takes the lower lane.
    EXPECT_EQ(FileRows(db, "SELECT t.tid, s.name, s.timestamp, s.depth FROM slice s JOIN thread t ON t.track_id = "
                           "s.track_id ORDER BY t.tid, s.timestamp, s.depth"),
              (std::vector<std::string>{"CUBE|op3|1000|0", "MTE2|SET_FLAG|100000|0", "MTE2|SET_FLAG|100000|1",
                                        "MTE2|op|120000|2", "MTE2|op zero|120000|3", "VECTOR|WAIT_FLAG|300000|0",
                                        "VECTOR|op2|310000|1"}));
    const std::vector<std::string> imported = DumpDatabase(db);
    Vorn::Test::WriteSqlDatabase(db, "UPDATE slice SET depth = NULL");
    ReferenceDepths(db);
    EXPECT_EQ(FirstDifference(DumpDatabase(db), imported), "");
    parser.Reset();
}

// Index sorts run on helper threads; the connection then works without them again.
TEST(DepthRoadIndexTest, TheConnectionSortsWithoutHelperThreadsAfterTheIndexes)
{
    TraceImportTest::RankDatabase rank("index-threads");
    const auto connection = rank.Borrow();
    const auto threads = [&connection]() {
        const auto statement = connection->CreatePreparedStatement("PRAGMA threads");
        const auto rows = statement->ExecuteQuery();
        return rows && rows->Next() ? sqlite3_column_int64(statement->GetRawStatement(), 0) : -1;
    };
    ASSERT_TRUE(connection->CreateIndexes());
    EXPECT_EQ(threads(), 0);
    EXPECT_EQ(rank.Texts("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                         "('track_id_timestamp_end_time_index', 'track_id_cat_index', 'flow_id_time_index', "
                         "'flow_flow_id_index', 'counter_name_index')"),
              std::vector<std::string>{"5"});
}

// A post-parse step that replaces the whole slice table (the graph-debug alignment) hands the
// new rows to the collector instead of the old ones.
TEST(DepthRoadReplacementTest, ReplacedSlicesAreTheOnesLaidOut)
{
    TraceImportTest::RankDatabase rank("replaced");
    const auto connection = rank.Borrow();
    ASSERT_TRUE(connection->ExecSql("INSERT INTO slice (track_id, timestamp, duration, end_time, name) VALUES "
                                    "(1, 0, 100, 100, 'old')"));
    auto collector = std::make_shared<SliceDepthCollector>();
    Trace::Slice stale;
    collector->AddBatch(1, {stale});
    const ImportConnectionScope scope(*connection, collector);
    std::vector<TextSliceRow> rows;
    for (uint64_t i = 0; i < 6; ++i) {
        TextSliceRow row;
        row.trackId = 1 + i % 2;
        row.timestamp = 10 * (i / 2);
        row.duration = i == 2 ? 0 : 25;
        row.name = "new " + std::to_string(i);
        row.cat = i == 5 ? "python_function" : "";
        rows.push_back(row);
    }
    ASSERT_TRUE(connection->ReplaceSlices(rows));
    EXPECT_TRUE(collector->Describes(rows.size()));
    Vorn::Test::LogCapture log;
    ASSERT_TRUE(OperatorDepthPersistenceService::CalculateAndPersistTextDepth(*connection, "rank"));
    EXPECT_FALSE(log.Contains(TABLE_READ_TEXT));
    const std::vector<std::string> laidOut = rank.Rows("SELECT id, name, depth FROM slice ORDER BY id");
    EXPECT_EQ(laidOut, (std::vector<std::string>{"2|new 0|0", "3|new 1|0", "4|new 2|1", "5|new 3|1", "6|new 4|1",
                                                 "7|new 5|0"}));
}

// "id|start|end|depth" of the digest's slices, depth after depth.
std::vector<std::string> DigestRows(const LaneDigest& digest)
{
    std::vector<std::string> rows;
    digest.ForEach(UINT64_MAX, [&rows](const SimpleSlice& slice) {
        rows.push_back(std::to_string(slice.id) + "|" + std::to_string(slice.startTime) + "|" +
                       std::to_string(slice.endTime) + "|" + std::to_string(slice.depth));
    });
    return rows;
}

// The lane digests the import keeps, against the table it wrote: each holds exactly the rows the
// whole-lane read gives for its track (every slice but the python functions, by depth, then
// start, then id); the file's preparation stores them beside its lane summary for a later
// session, which reads them while the summary holds; a reset drops them.
TEST_F(DepthRoadTest, EachLaneDigestHoldsTheRowsOfItsLaneAsTheTableHasThem)
{
    const std::string db = Import(Files(), "digest", 1);
    ASSERT_EQ(owner.Reports().size(), 1u);
    ASSERT_TRUE(owner.Reports().at(0).success) << owner.Reports().at(0).message;

    std::string path;
    {
        const auto connection = GetTraceDatabase(RankId("rank"));
        ASSERT_TRUE(connection);
        path = connection->GetDbPath();
    }
    const SharedFileLaneDigests digests = RepoSliceCache::Instance().GetLaneDigests(path);
    ASSERT_TRUE(digests);
    const std::vector<std::string> tracks = FileRows(
        db, "SELECT DISTINCT track_id FROM slice WHERE cat IS NULL OR cat != 'python_function' ORDER BY 1");
    ASSERT_GT(tracks.size(), 2u);
    EXPECT_EQ(digests->size(), tracks.size());
    for (const std::string& track : tracks) {
        SCOPED_TRACE("track " + track);
        const auto found = digests->find(std::stoull(track));
        ASSERT_NE(found, digests->end());
        EXPECT_EQ(DigestRows(found->second),
                  FileRows(db, "SELECT id, timestamp, end_time, depth FROM slice WHERE track_id = " + track +
                                   " AND (cat IS NULL OR cat != 'python_function') ORDER BY depth, timestamp, id"));
        EXPECT_EQ(found->second.sliceCount,
                  std::stoull(FileRows(db, "SELECT count(*) FROM slice WHERE track_id = " + track +
                                               " AND (cat IS NULL OR cat != 'python_function')")
                                  .at(0)));
    }

    // A later session finds them beside the lane summary, stored by the file's preparation
    // (which the lane tree queues as "parse/success" goes out).
    TextLaneWindows::PrepareFile("rank", path);
    BackgroundFills::Instance().WaitIdle();
    EXPECT_EQ(FileRows(db, "SELECT count(*) FROM lane_summary_digest"),
              std::vector<std::string>{std::to_string(digests->size())});
    RepoSliceCache::Instance().Clear();
    SliceQuery query;
    query.trackId = std::stoull(tracks.front());
    query.rankId = RankId("rank");
    const auto stored = TextLaneWindows::FindTrackDigest(RepoSliceCache::Instance(), query);
    ASSERT_TRUE(stored);
    EXPECT_EQ(DigestRows(*stored), DigestRows(digests->at(query.trackId)));
    EXPECT_EQ(RepoSliceCache::Instance().GetLaneDigests(path)->size(), digests->size());

    // A write to the slices leaves the stored ones unused.
    RepoSliceCache::Instance().Clear();
    Vorn::Test::WriteSqlDatabase(db, "UPDATE slice SET depth = depth WHERE id = 1");
    EXPECT_FALSE(TextLaneWindows::FindTrackDigest(RepoSliceCache::Instance(), query));

    parser->Reset();
    EXPECT_FALSE(RepoSliceCache::Instance().GetLaneDigests(path));
}

}  // namespace
