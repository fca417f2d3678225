// The cluster import in process: detection, the script guard, the temporary copies, the
// step-statistics CSV, the step and rank queries of both storages, and the text road's steps.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/communication/ClusterFileParser.h"
#include "modules/communication/DbClusterDataBase.h"
#include "modules/communication/TextClusterDatabase.h"
#include "tests/modules/communication/TracedTextCluster.h"
#include "tests/support/ClusterDbBuilder.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedClusterPool.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace Timeline = Vorn::Module::Timeline;

namespace {

namespace fs = std::filesystem;
using Vorn::Module::ParseState;
using Vorn::Module::ParseStatusManager;
using Vorn::Module::TextClusterDatabase;
using Vorn::Module::VirtualClusterDatabase;
using Vorn::Module::FullDb::DbClusterDataBase;
using Vorn::Module::Timeline::ClusterFileParser;
using Vorn::Module::Timeline::DataType;
using Vorn::Module::Timeline::StepStatistic;
using Vorn::Test::ClusterDbBuilder;
using Vorn::Test::ClusterOutputBuilder;
using Vorn::Test::LogCapture;
using Vorn::Test::ReadSqlColumn;
using Vorn::Test::ReadSqlRows;
using Vorn::Test::TempDir;
using Vorn::Test::WriteFile;

TEST(ClusterDetection, TheOutputFolderIsFoundByNameOrDirectlyBelow)
{
    TempDir root;
    fs::create_directories(root / "direct" / "cluster_analysis_output");
    fs::create_directories(root / "cased" / "Cluster_Analysis_Output");
    WriteFile(root / "file" / "cluster_analysis_output", "not a folder");
    fs::create_directories(root / "deeper" / "a" / "cluster_analysis_output");
    struct Case {
        std::string path;
        bool cluster;
        // Set for the missing path alone: a folder that exists but holds no output folder is
        // turned down without this line.
        bool falseLogged;
    };
    // The first path is not on disk, so its name alone decides, and text after the folder name
    // does no harm. The others are judged by what lies one level below: the name must match in
    // case, must be a folder and not a file, and is not searched for any deeper.
    const std::vector<Case> cases = {
        {(root / "x" / "cluster_analysis_output_old").string(), true, false},
        {(root / "direct").string(), true, false},
        {(root / "cased").string(), false, false},
        {(root / "file").string(), false, false},
        {(root / "deeper").string(), false, false},
        {(root / "missing").string(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A new capture for each path, so a line logged for one cannot satisfy the check of
        // another.
        LogCapture log;
        EXPECT_EQ(ClusterFileParser::CheckCluster(c.path), c.cluster);
        EXPECT_EQ(log.Contains("FindFolders is empty, Check Cluster is false"), c.falseLogged);
    }
}

TEST(ClusterScript, RefusedFoldersCreateNothing)
{
    TempDir root;
    const std::string plain = root.Path().string();
    // The refused folders are an empty one and ones holding a newline, a DEL and a NUL. The last
    // needs the explicit length 4, since a string built from the bare literal would end at the NUL
    // and leave the ordinary name "/a".
    for (const std::string& folder :
         {std::string(), plain + "/a\nb", plain + "/a\x7f", plain + std::string("/a\0b", 4)}) {
        SCOPED_TRACE(folder);
        LogCapture log;
        EXPECT_FALSE(ClusterFileParser::ExecuteClusterAnalysis(folder, "all"));
        // The two calls word their refusals differently, so each check belongs to its own call
        // although they share one capture.
        EXPECT_TRUE(log.Contains("validate string select path failed! select path"));
        EXPECT_FALSE(ClusterFileParser::ExecuteOperatorMfuAnalysis(folder));
        EXPECT_TRUE(log.Contains("Validate string select path failed! selected path: "));
    }
    EXPECT_TRUE(fs::is_empty(root.Path()));
}

TEST(ClusterScript, TemporaryCopiesNeedEveryList)
{
    TempDir root;
    const std::string file = WriteFile(root / "cluster_communication_matrix.json", "{}");
    // No database is needed: saving and restoring work on the folder and the three lists alone.
    ClusterFileParser parser(root.Path().string(), nullptr, "copies");
    // One empty list refuses the whole call before anything is copied, even for the lists that do
    // name a file; otherwise a half-made set of copies would be left behind.
    EXPECT_FALSE(parser.SaveTempCopies({file}, {}, {file}));
    EXPECT_FALSE(parser.RestoreTempCopies({file}, {file}, {}));
    EXPECT_FALSE(fs::exists(root / "tmp_matrix.json"));
    EXPECT_TRUE(parser.SaveTempCopies({file}, {file}, {file}));
    // Changing the file between the two calls shows that the restored text comes from the copies.
    // A restore also removes them, which the last three checks cover.
    WriteFile(root / "cluster_communication_matrix.json", "changed");
    EXPECT_TRUE(parser.RestoreTempCopies({file}, {file}, {file}));
    EXPECT_EQ(Vorn::Test::ReadFile(file), "{}");
    EXPECT_FALSE(fs::exists(root / "tmp_matrix.json"));
    EXPECT_FALSE(fs::exists(root / "tmp_step.csv"));
    EXPECT_FALSE(fs::exists(root / "tmp_group.json"));
}

// A text cluster database prepared in `folder`, as a parser of that folder sees it.
class StepStatisticsTest : public ::testing::Test {
protected:
    // Imports `csv` into a new database and returns its rows, columns joined by "|". The counter
    // gives cluster1.db, cluster2.db and so on, so rows of one case cannot show up in the next.
    // The rows are read by path while `database` is still alive, so they must have reached the
    // file by the time ParseStepStatistics returns.
    std::vector<std::string> Import(const std::string& csv)
    {
        const std::string file = WriteFile(folder / "cluster_step_trace_time.csv", csv);
        const std::string path = (folder / ("cluster" + std::to_string(++imports) + ".db")).string();
        auto database = std::make_shared<Vorn::Test::TracedTextCluster>(path);
        ClusterFileParser parser(folder.Path().string(), database, "steps");
        parser.ParseStepStatistics({file});
        return ReadSqlRows(path, "SELECT rank_id, step_id, stage_id, compute_time, bubble_time, preparing, dp_index, "
                                 "pp_index, tp_index FROM step_statistic_info ORDER BY id");
    }

    TempDir folder;
    int imports = 0;
};

TEST_F(StepStatisticsTest, ColumnsAreReadByName)
{
    // Seven headers that the cases put after Step, Type, Index and Computing. Bubble is the sixth,
    // so the 7 in the first case's row lands in bubble_time.
    const std::string required =
        "Communication(Not Overlapped),Overlapped,Communication,Free,Stage,Bubble,Communication(Not Overlapped and "
        "Exclude Receive)";
    struct Case {
        const char* what;
        std::string csv;
        std::vector<std::string> rows;
        const char* logLine;
    };
    // Expected rows read rank|step|stage|compute|bubble|preparing|dp|pp|tp. Index fills the rank
    // for type "rank", the stage for type "stage" and neither for another type. Preparing reads -1
    // when its column or value is missing, "abc" and an empty Step read 0, and DP Index without
    // the other two columns reads 0. A repeated header counts once, so "Step twice" has 11 names
    // against 12 fields. With the carriage return left on, the header "Preparing" would not be
    // found and -1.0 would stand where 2.0 is expected.
    const std::vector<Case> cases = {
        {"columns in another order, an extra column",
         "Extra,Index,Type,Step,Computing," + required + ",Preparing,DP Index,PP Index,TP Index\n"
         "x,3,rank,2,4.5,1,1,1,1,1,7,1,0.25,1,2,3\n",
         {"3|2||4.5|7.0|0.25|1|2|3"}, ""},
        {"a missing Bubble", "Step,Type,Index,Computing,Communication(Not Overlapped),Overlapped,Communication,Free,"
                             "Stage,Communication(Not Overlapped and Exclude Receive)\n1,rank,0,1,1,1,1,1,1,1\n",
         {}, "missing header data as follows: Bubble, filePath: "},
        {"a quoted stage index in a middle column",
         "Step,Index,Type,Computing," + required + "\n1,\"(0, 1)\",stage,1,1,1,1,1,1,1,1\n",
         {"|1|(0, 1)|1.0|1.0|-1.0|0|0|0"}, ""},
        {"another type, empty Step, no Preparing, DP Index alone",
         "Step,Type,Index,Computing," + required + ",DP Index\n,other,5,abc,1,1,1,1,1,1,1,4\n",
         {"|0||0.0|1.0|-1.0|0|0|0"}, ""},
        {"Step twice: every row has a field too many",
         "Step,Type,Index,Computing," + required + ",Step\n1,rank,0,1,1,1,1,1,1,1,1,1\n", {},
         "Row size is not equal to header number."},
        {"a carriage return ends the line",
         "Step,Type,Index,Computing," + required + ",Preparing\r\n1,rank,0,1,1,1,1,1,1,1,1,2\r\n",
         {"0|1||1.0|1.0|2.0|0|0|0"}, ""},
        {"an empty last value is read",
         "Step,Type,Index,Computing," + required + ",Preparing\n1,rank,0,1,1,1,1,1,1,1,1,\n1,rank,1,1\n",
         {"0|1||1.0|1.0|-1.0|0|0|0"}, "Row size is not equal to header number."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        EXPECT_EQ(Import(c.csv), c.rows);
        // A case without a log line checks its rows alone; it does not claim that the log stayed
        // empty.
        if (*c.logLine != '\0') {
            EXPECT_TRUE(log.Contains(c.logLine)) << c.logLine;
        }
    }
}

// Both storages over the same step statistics.
class StepQueriesTest : public ::testing::Test {
protected:
    struct Row {
        // Text, so that ranks that are no number can be stored too.
        const char* rank;
        const char* step;
        double compute;
        double preparing;
        int dp;
        int pp;
        int tp;
    };

    // Writes the same rows into a text database and an analysis database and points `text_` and
    // `analysis_` at them. It may be called again within a test: the file and pool names carry
    // pools.size(), which grows by two a call, so the first call makes text0.db and the second
    // text2.db.
    void Fill(const std::vector<Row>& rows, bool withTpIndex = true)
    {
        std::string text;
        std::string analysis;
        for (const Row& row : rows) {
            // One value list serves both inserts, so their columns must keep this order: compute,
            // pure communication 1, overlap 2, communication 3, free 4, preparing, communication
            // without receive 5. The expected total times are built from the 1 and the 4.
            const std::string numbers = std::to_string(row.compute) + ", 1, 2, 3, 4, " + std::to_string(row.preparing) +
                                        ", 5";
            text += std::string("INSERT INTO step_statistic_info(rank_id, step_id, compute_time, "
                                "pure_communication_time, overlap_communication_time, communication_time, free_time, "
                                "preparing, pure_communication_exclude_receive_time, dp_index, pp_index, tp_index) "
                                "VALUES ('") +
                    row.rank + "', '" + row.step + "', " + numbers + ", " + std::to_string(row.dp) + ", " +
                    std::to_string(row.pp) + ", " + std::to_string(row.tp) + ");";
            // "index" is quoted because it is an SQL keyword.
            analysis += std::string("INSERT INTO ClusterStepTraceTime(\"index\", type, step, computing, "
                                    "communication_not_overlapped, overlapped, communication, free, preparing, "
                                    "communication_not_overlapped_and_exclude_receive, dp_index, pp_index") +
                        (withTpIndex ? ", tp_index" : "") + ") VALUES ('" + row.rank + "', 'rank', '" + row.step +
                        "', " + numbers + ", " + std::to_string(row.dp) + ", " + std::to_string(row.pp) +
                        (withTpIndex ? ", " + std::to_string(row.tp) : "") + ");";
        }
        const std::string textPath = (folder / ("text" + std::to_string(pools.size()) + ".db")).string();
        const std::string analysisPath = (folder / ("analysis" + std::to_string(pools.size()) + ".db")).string();
        ClusterDbBuilder().TextSchema().Sql(text).Build(textPath);
        ClusterDbBuilder::AnalysisOptions options;
        // The schema leaves the parallel columns out and they are added one by one below, which
        // lets a test go without tp_index.
        options.withParallelIndexes = false;
        ClusterDbBuilder()
            .AnalysisSchema(options)
            .Sql(std::string("ALTER TABLE ClusterStepTraceTime ADD dp_index INTEGER; ALTER TABLE ClusterStepTraceTime "
                             "ADD pp_index INTEGER;") +
                 (withTpIndex ? "ALTER TABLE ClusterStepTraceTime ADD tp_index INTEGER;" : "") + analysis)
            .Build(analysisPath);
        // Earlier pools stay in the vector, so a connection that `text_` or `analysis_` lets go on
        // a later call still has its pool.
        pools.push_back(std::make_unique<Vorn::Test::ScopedClusterPool>("steps-text" + std::to_string(pools.size()),
                                                                         textPath, DataType::TEXT));
        text_ = pools.back()->Borrow<TextClusterDatabase>();
        pools.push_back(std::make_unique<Vorn::Test::ScopedClusterPool>("steps-db" + std::to_string(pools.size()),
                                                                         analysisPath, DataType::DB));
        analysis_ = pools.back()->Borrow<DbClusterDataBase>();
        ASSERT_NE(text_, nullptr);
        ASSERT_NE(analysis_, nullptr);
    }

    std::vector<VirtualClusterDatabase*> Both() { return {text_.get(), analysis_.get()}; }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // connections go before their pools and the pools before the folder with the files.
    TempDir folder;
    std::vector<std::unique_ptr<Vorn::Test::ScopedClusterPool>> pools;
    std::shared_ptr<TextClusterDatabase> text_;
    std::shared_ptr<DbClusterDataBase> analysis_;
};

TEST_F(StepQueriesTest, StatisticsOfOneStepOrAllSteps)
{
    // Rank 0 has two steps whose preparing times add up to 0.5 - 2.5 = -2; rank 1 has one step.
    Fill({{"0", "1", 10, 0.5, 0, 0, 0}, {"0", "2", 20, -2.5, 0, 0, 0}, {"1", "1", 30, 1, 0, 0, 0}});
    for (VirtualClusterDatabase* database : Both()) {
        const bool text = database == text_.get();
        SCOPED_TRACE(text ? "text" : "analysis");
        // Both texts ask for the sum over the steps of a rank.
        for (const std::string step : {"All", ""}) {
            std::map<uint32_t, StepStatistic> all;
            ASSERT_TRUE(database->QueryStepStatistics(step, all));
            ASSERT_EQ(all.size(), 2U);
            EXPECT_DOUBLE_EQ(all.at(0).computeTime, 30);
            // Text: a negative sum reads 0; analysis: it stays; totalTime leaves it out in both.
            EXPECT_DOUBLE_EQ(all.at(0).preparing, text ? 0.0 : -2.0);
            // Compute 10 + 20, pure communication 1 and free 4 from each of the two steps: 30 + 2
            // + 8 = 40. Overlap and communication are not part of it.
            EXPECT_DOUBLE_EQ(all.at(0).totalTime, 30 + 2 + 8);
        }
        std::map<uint32_t, StepStatistic> one;
        ASSERT_TRUE(database->QueryStepStatistics("2", one));
        ASSERT_EQ(one.size(), 1U);
        EXPECT_DOUBLE_EQ(one.at(0).preparing, text ? 0.0 : -2.5);
        EXPECT_DOUBLE_EQ(one.at(0).totalTime, 20 + 1 + 4);
        EXPECT_EQ(one.at(0).rankId, "0");
        std::map<uint32_t, StepStatistic> none;
        // An unknown step is not an error: the query succeeds and adds nothing.
        EXPECT_TRUE(database->QueryStepStatistics("9", none));
        EXPECT_TRUE(none.empty());
    }
}

TEST_F(StepQueriesTest, RankTextsBecomeKeysOrAreSkipped)
{
    // The compute times 1 to 7 tell the rows apart. 4294967295 fits a uint32_t and still gives no
    // key.
    Fill({{"7", "1", 1, 0, 0, 0, 0}, {" 7", "1", 2, 0, 0, 0, 0}, {"7a", "1", 3, 0, 0, 0, 0}, {"-1", "1", 4, 0, 0, 0, 0},
          {"abc", "1", 5, 0, 0, 0, 0}, {"4294967295", "1", 6, 0, 0, 0, 0}, {"99999999999", "1", 7, 0, 0, 0, 0}});
    for (VirtualClusterDatabase* database : Both()) {
        LogCapture log;
        std::map<uint32_t, StepStatistic> statistics;
        ASSERT_TRUE(database->QueryStepStatistics("1", statistics));
        ASSERT_EQ(statistics.size(), 1U);
        // Exactly 1: had " 7" or "7a" been read as 7, their 2 or 3 would show in this value.
        EXPECT_DOUBLE_EQ(statistics.at(7).computeTime, 1);
        // Six of the seven texts give no key, but this line is logged for four of them.
        EXPECT_EQ(log.Count("could not be converted to a valid uint32_t. This entry will be skipped."), 4U);
        // The rank list does no conversion, so it still has the texts that gave no key.
        EXPECT_EQ(database->QueryRankIds().size(), 7U);
    }
}

TEST_F(StepQueriesTest, ParallelIndexesGiveSizesAndTheAlgorithm)
{
    struct Case {
        const char* what;
        std::vector<Row> rows;
        const char* algorithm;
        std::vector<uint32_t> sizes;  // dp, pp, tp
        const char* level;
    };
    // A size is the highest index plus one: dp index 3 gives 4. The algorithm follows from which
    // of dp and pp changes first as the ranks go up. In the last case the ranks must be compared
    // as numbers, since "10" sorts before "2" as text, and the dp index 9 belongs to step 2, so it
    // does not make the size 10.
    const std::vector<Case> cases = {
        {"dp grows first",
         {{"0", "1", 0, 0, 0, 0, 0}, {"1", "1", 0, 0, 0, 0, 1}, {"2", "1", 0, 0, 1, 0, 0}},
         "megatron-lm(tp-cp-ep-dp-pp)", {2, 1, 2}, "collected"},
        {"pp grows first",
         {{"0", "1", 0, 0, 0, 0, 0}, {"1", "1", 0, 0, 0, 1, 0}, {"2", "1", 0, 0, 1, 1, 0}},
         "megatron-lm(tp-cp-pp-ep-dp)", {2, 2, 1}, "collected"},
        {"every index 0", {{"0", "1", 0, 0, 0, 0, 0}, {"1", "1", 0, 0, 0, 0, 0}}, "given", {1, 1, 1}, "undefined"},
        {"ranks in numeric order, other steps ignored",
         {{"10", "1", 0, 0, 3, 0, 0}, {"2", "1", 0, 0, 0, 0, 0}, {"3", "2", 0, 0, 9, 0, 0}},
         "megatron-lm(tp-cp-ep-dp-pp)", {4, 1, 1}, "collected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fill(c.rows);
        for (VirtualClusterDatabase* database : Both()) {
            Vorn::Protocol::ParallelStrategyConfig config;
            // Set beforehand, so that the case with nothing but zeros can show that the query
            // leaves the algorithm alone.
            config.algorithm = "given";
            std::string level;
            ASSERT_TRUE(database->QueryParallelIndexes(config, level));
            EXPECT_EQ(config.algorithm, c.algorithm);
            EXPECT_EQ(std::vector<uint32_t>({config.dpSize, config.ppSize, config.tpSize}), c.sizes);
            EXPECT_EQ(level, c.level);
        }
    }
    // A negative index makes the query fail, and a failed query must not touch the caller's level.
    Fill({{"0", "1", 0, 0, -1, 0, 0}});
    Vorn::Protocol::ParallelStrategyConfig config;
    std::string level = "kept";
    EXPECT_FALSE(text_->QueryParallelIndexes(config, level));
    EXPECT_EQ(level, "kept");

    // Without tp_index the query reports the missing configuration with a line of its own and
    // fails, instead of taking tp as 0.
    Fill({{"0", "1", 0, 0, 1, 0, 0}}, false);
    LogCapture log;
    EXPECT_FALSE(analysis_->QueryParallelIndexes(config, level));
    EXPECT_TRUE(log.Contains("ClusterStepTraceTime didn't have parallel strategy config."));
}

// The text road's two steps on a folder of outputs, with the cluster's parse key.
class TextRoadTest : public ::testing::Test {
protected:
    void SetUp() override { ClusterOutputBuilder().WriteAll(folder / "cluster_analysis_output"); }
    // The statuses and the pools live in process-wide managers and would outlast the test. The
    // pool has to go here, before the folder with its file is removed along with the members.
    void TearDown() override
    {
        ParseStatusManager::Instance().EraseClusterStatuses(key);
        Vorn::Module::Timeline::DataBaseManager::Instance().RemoveClusterPool((folder / "cluster.db").string());
    }

    std::vector<std::string> Column(const std::string& sql) const { return ReadSqlColumn(folder / "cluster.db", sql); }

    TempDir folder;
    // Taken from the fixture's address, so two fixtures alive at once cannot share a key.
    std::string key = "text-road-" + std::to_string(reinterpret_cast<uintptr_t>(this));
};

TEST_F(TextRoadTest, BothStepsFillTheDatabaseAndLowerTheGlobalMinimum)
{
    auto& times = Vorn::Module::TraceTimeManager::Instance();
    times.Reset();
    // Starts the shared range above the import's first timestamp, so the minimum checked below can
    // only come from the second step.
    times.UpdateMinMax(5000000000, 6000000000);
    ClusterFileParser parser(folder.Path().string(), nullptr, key);
    // The first step creates the database and leaves the key unfinished; ParseTextClusterFiles,
    // the second, finishes both the key and the file.
    ASSERT_TRUE(parser.InitClusterDatabase());
    EXPECT_EQ(ParseStatusManager::Instance().IsClusterFinished(key), false);
    EXPECT_EQ(parser.GetClusterDbPath(), (folder / "cluster.db").string());
    ASSERT_TRUE(parser.ParseTextClusterFiles());
    EXPECT_TRUE(ParseStatusManager::Instance().IsClusterFinished(key));
    EXPECT_EQ(Column("SELECT value FROM cluster_base_info WHERE key = 'parse_status'"),
              (std::vector<std::string>{"FINISH"}));
    EXPECT_EQ(Column("SELECT COUNT(*) FROM communication_time_info"), (std::vector<std::string>{"6"}));
    // The first start: 1000 + 100 * 0 microseconds.
    EXPECT_EQ(times.GetMinTimestamp(), 1000000U);
    // The time manager is shared by the process; later tests must not see this range.
    times.Reset();
}

TEST_F(TextRoadTest, AKeyErasedBeforeTheSecondStepReadsNothing)
{
    ClusterFileParser parser(folder.Path().string(), nullptr, key);
    ASSERT_TRUE(parser.InitClusterDatabase());
    // The second step looks the key up before it reads. Without the key it returns true, stores no
    // rows and leaves the file unfinished.
    ParseStatusManager::Instance().EraseClusterStatuses(key);
    EXPECT_TRUE(parser.ParseTextClusterFiles());
    EXPECT_EQ(Column("SELECT COUNT(*) FROM communication_time_info"), (std::vector<std::string>{"0"}));
    // COALESCE tells a key stored without a value, which gives "NULL", from a missing key, which
    // would give no row.
    EXPECT_EQ(Column("SELECT COALESCE(value, 'NULL') FROM cluster_base_info WHERE key = 'parse_status'"),
              (std::vector<std::string>{"NULL"}));
}

TEST_F(TextRoadTest, ALostBatchFailsTheStepAndNothingIsFinished)
{
    {
        // An earlier import's file with a trigger that refuses matrix rows; the schema is
        // rebuilt, so the trigger is added once the tables exist again.
        ClusterFileParser parser(folder.Path().string(), nullptr, key);
        ASSERT_TRUE(parser.PrepareTextClusterDatabase());
    }
    auto connection = Timeline::GetClusterDatabase(folder.Path().string());
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(connection->ExecSql("CREATE TRIGGER refuse BEFORE INSERT ON communication_matrix BEGIN SELECT "
                                    "RAISE(ABORT, 'refused'); END;"));
    // Set by hand, because this test skips InitClusterDatabase and calls the reading step
    // directly.
    ParseStatusManager::Instance().UpdateClusterStatus(key, ParseState::QUEUED);
    ParseStatusManager::Instance().UpdateClusterStatus(key, ParseState::RUNNING);
    ClusterFileParser parser(folder.Path().string(), connection, key);
    LogCapture log;
    // Batches are written as a whole, so the refused matrix rows come to light as a false from the
    // step and not as an exception.
    EXPECT_FALSE(parser.ParseClusterDataFiles());
    EXPECT_TRUE(log.Contains("Failed to write cluster data into cluster database. path:"));
    // Anything but FINISH will do: it keeps the half-filled file from being taken for a complete
    // one.
    EXPECT_NE(Column("SELECT COALESCE(value, 'NULL') FROM cluster_base_info WHERE key = 'parse_status'"),
              (std::vector<std::string>{"FINISH"}));
}

}  // namespace
