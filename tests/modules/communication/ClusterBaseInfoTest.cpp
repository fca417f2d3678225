// Base information, parse status and the parallel strategy configuration of both cluster
// storages.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/communication/DbClusterDataBase.h"
#include "modules/communication/TextClusterDatabase.h"
#include "tests/support/ClusterDbBuilder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedClusterPool.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::TextClusterDatabase;
using Vorn::Module::VirtualClusterDatabase;
using Vorn::Module::FullDb::DbClusterDataBase;
using Vorn::Module::Timeline::DataType;
using Vorn::Protocol::ParallelStrategyConfig;
using Vorn::Test::ClusterDbBuilder;
using Vorn::Test::LogCapture;
using Vorn::Test::ReadSqlRows;
using Vorn::Test::ScopedClusterPool;

// Builds small cluster databases as files in a temporary folder and opens each through its own
// pool, once as the text storage and once as the analysis storage. Tests that cover both run the
// same steps through the common base class.
class ClusterBaseInfoTest : public ::testing::Test {
protected:
    // A text "cluster.db" holding `rows` (SQL) behind a pool.
    std::shared_ptr<TextClusterDatabase> Text(const std::string& rows)
    {
        // The number of pools so far goes into both the file name and the pool name. A test can
        // therefore open several databases, as the case loops do, without one replacing another.
        const std::string path = (folder / ("text" + std::to_string(pools.size()) + ".db")).string();
        ClusterDbBuilder().TextSchema().Sql(rows).Build(path);
        pools.push_back(std::make_unique<ScopedClusterPool>("base-text" + std::to_string(pools.size()), path,
                                                            DataType::TEXT));
        return pools.back()->Borrow<TextClusterDatabase>();
    }

    // The file is fully written before the pool opens it. The builder is taken by value, so the
    // caller can hand over a finished chain of calls or keep its own copy.
    std::shared_ptr<DbClusterDataBase> Analysis(ClusterDbBuilder builder)
    {
        const std::string path = (folder / ("analysis" + std::to_string(pools.size()) + ".db")).string();
        builder.Build(path);
        pools.push_back(std::make_unique<ScopedClusterPool>("base-db" + std::to_string(pools.size()), path,
                                                            DataType::DB));
        return pools.back()->Borrow<DbClusterDataBase>();
    }

    // An analysis database whose ClusterBaseInfo is already in the key/value form.
    std::shared_ptr<DbClusterDataBase> KeyValueAnalysis(const std::string& rows = "")
    {
        ClusterDbBuilder::AnalysisOptions options;
        // Keeps the schema from creating ClusterBaseInfo itself, since the statement below creates
        // that table in the key/value form. `rows` is appended to that statement, so it must be
        // complete SQL.
        options.baseInfoForm = ClusterDbBuilder::BaseInfoForm::NONE;
        return Analysis(ClusterDbBuilder().AnalysisSchema(options).Sql(
            "CREATE TABLE ClusterBaseInfo (key VARCHAR(50) PRIMARY KEY, value TEXT);" + rows));
    }

    // Reads the file by its path and not through the class under test, so a write is checked
    // independently of the matching read. Columns are joined with "|", as in
    // "collect_start_time|-5".
    static std::vector<std::string> Rows(VirtualClusterDatabase& database, const std::string& sql)
    {
        return ReadSqlRows(database.GetDbPath(), sql);
    }

    // Declared before `pools` so that it is destroyed after them: the pools let go of the database
    // files before their folder goes away.
    Vorn::Test::TempDir folder;
    std::vector<std::unique_ptr<ScopedClusterPool>> pools;
};

// The query reports success in all four cases, so the log line is what tells broken JSON from a
// list that is just empty. A missing row counts as a parse failure, while an object is valid JSON
// without elements and passes silently.
TEST_F(ClusterBaseInfoTest, RankAndStepListsReadOnlyJsonArrays)
{
    struct Case {
        const char* what;
        const char* rows;
        std::vector<std::string> ranks;
        bool parseError;
    };
    // In the first case the number 2 becomes an empty text and is not dropped, so the elements
    // after or before it keep their positions.
    const std::vector<Case> cases = {
        {"texts and a number", "INSERT INTO cluster_base_info VALUES ('ranks', '[\"0\", \"1\", 2]');", {"0", "1", ""},
         false},
        {"not JSON", "INSERT INTO cluster_base_info VALUES ('ranks', '[\"0\"');", {}, true},
        {"no ranks row", "", {}, true},
        {"an object", "INSERT INTO cluster_base_info VALUES ('ranks', '{\"a\": \"1\"}');", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto text = Text(c.rows);
        ASSERT_NE(text, nullptr);
        LogCapture log;
        std::vector<std::string> ranks;
        EXPECT_TRUE(text->QueryRanks(ranks));
        EXPECT_EQ(ranks, c.ranks);
        EXPECT_EQ(log.Contains("Failed to parse json on get steps or ranks: "), c.parseError);
    }
}

// The text storage holds an empty array while the analysis storage has no steps row at all. Both
// must give the same outcome: success, no steps and the warning.
TEST_F(ClusterBaseInfoTest, AnEmptyStepListWarnsAndSucceeds)
{
    auto text = Text("INSERT INTO cluster_base_info VALUES ('steps', '[]');");
    auto analysis = KeyValueAnalysis();
    // Plain pointers to the common base let one loop cover both storages; the shared pointers
    // above keep the ownership for the whole loop.
    for (VirtualClusterDatabase* database : {static_cast<VirtualClusterDatabase*>(text.get()),
                                             static_cast<VirtualClusterDatabase*>(analysis.get())}) {
        ASSERT_NE(database, nullptr);
        LogCapture log;
        std::vector<std::string> steps;
        EXPECT_TRUE(database->QuerySteps(steps));
        EXPECT_TRUE(steps.empty());
        EXPECT_TRUE(log.Contains("Failed to obtain the number of iteration ids. At least one id must be contained."));
    }
}

TEST_F(ClusterBaseInfoTest, TheTimeRangeReadsNegativeStartsAsZero)
{
    // Starts away from 0, so the zeros expected for the empty table have to be written by the
    // query.
    uint64_t minTime = 7;
    uint64_t maxTime = 7;
    auto empty = Text("");
    ASSERT_TRUE(empty->QueryTimeRange(minTime, maxTime));
    EXPECT_EQ(minTime, 0U);
    EXPECT_EQ(maxTime, 0U);

    // The smallest start is -40, which cannot be held unsigned and is reported as 0. The largest,
    // 25, passes through without scaling.
    auto text = Text("INSERT INTO communication_time_info(start_time) VALUES (-40), (0), (25);");
    ASSERT_TRUE(text->QueryTimeRange(minTime, maxTime));
    EXPECT_EQ(minTime, 0U);
    EXPECT_EQ(maxTime, 25U);

    // Here the row at 0 does not become the minimum: 1.5 gives 1500 and 3 gives 3000. The text
    // storage above does not scale its times, so the two must not share one conversion.
    auto analysis = Analysis(ClusterDbBuilder().AnalysisSchema().Sql(
        "INSERT INTO ClusterCommunicationTime(start_timestamp) VALUES (1.5), (0), (3);"));
    ASSERT_TRUE(analysis->QueryTimeRange(minTime, maxTime));
    EXPECT_EQ(minTime, 1500U);  // microseconds to nanoseconds
    EXPECT_EQ(maxTime, 3000U);
}

// The "level" row exists beforehand, so the update has to replace one value and insert others in
// the same call, and the "ranks" row must come through untouched.
TEST_F(ClusterBaseInfoTest, CollectTimeAndKeysAreWrittenAsTextInBothStorages)
{
    auto text = Text("INSERT INTO cluster_base_info VALUES ('ranks', '[\"0\"]'), ('level', 'old');");
    auto analysis = KeyValueAnalysis("INSERT INTO ClusterBaseInfo VALUES ('ranks', '[\"0\"]'), ('level', 'old');");
    for (VirtualClusterDatabase* database : {static_cast<VirtualClusterDatabase*>(text.get()),
                                             static_cast<VirtualClusterDatabase*>(analysis.get())}) {
        ASSERT_NE(database, nullptr);
        const std::string table = text.get() == database ? "cluster_base_info" : "ClusterBaseInfo";
        SCOPED_TRACE(table);
        Vorn::Protocol::SummaryBaseInfo info;
        // A negative start is kept with its sign here, unlike in the time range. The duration 3.25
        // is stored with six decimals, as "3.250000".
        info.collectStartTime = -5;
        info.collectDuration = 3.25;
        ASSERT_TRUE(database->UpdateCollectTime(info));
        EXPECT_EQ(Rows(*database, "SELECT key, value FROM " + table + " WHERE key LIKE 'collect%' ORDER BY key"),
                  (std::vector<std::string>{"collect_duration|3.250000", "collect_start_time|-5"}));

        // An empty key list means no rows, not the whole table. A key that is not stored is left
        // out of the map and does not appear with an empty value, as "absent" shows next.
        EXPECT_TRUE(database->QueryBaseInfoByKeys({}).empty());
        EXPECT_EQ(database->QueryBaseInfoByKeys({"level", "absent"}),
                  (VirtualClusterDatabase::BaseInfoMap{{"level", "old"}}));

        // An empty map is refused, so a caller with nothing to store must expect false.
        EXPECT_FALSE(database->UpsertBaseInfo({}));
        ASSERT_TRUE(database->UpsertBaseInfo({{"level", "new"}, {"modelLayer", "4"}, {"moeLayer", "2"}}));
        EXPECT_EQ(database->QueryBaseInfoByKeys({"level", "modelLayer", "moeLayer", "ranks"}),
                  (VirtualClusterDatabase::BaseInfoMap{
                      {"level", "new"}, {"modelLayer", "4"}, {"moeLayer", "2"}, {"ranks", "[\"0\"]"}}));
    }
}

// Keys and values holding quotes, statement ends and comment marks must be stored and found as
// plain data, byte for byte.
TEST_F(ClusterBaseInfoTest, HostileKeysAndValuesAreBoundNeverSpliced)
{
    auto text = Text("INSERT INTO cluster_base_info VALUES ('keep', 'me');");
    // The length is given because the text holds a zero byte. Built from the literal alone it
    // would stop after "a", and the case would no longer test anything special.
    const std::string nul("a\0b", 3);
    const VirtualClusterDatabase::BaseInfoMap hostile = {
        {"k'); DROP TABLE cluster_base_info; --", "v' OR '1'='1"}, {"semi;colon", "--"}, {nul, nul}};
    ASSERT_TRUE(text->UpsertBaseInfo(hostile));
    std::vector<std::string> keys;
    for (const auto& entry : hostile) {
        keys.push_back(entry.first);
    }
    EXPECT_EQ(text->QueryBaseInfoByKeys(keys), hostile);
    // Put into the statement as text, this key would turn the condition into one that is true for
    // each row. As a bound value it is just a key nobody stored, so the result is empty.
    EXPECT_EQ(text->QueryBaseInfoByKeys({"' OR 1=1 --"}), VirtualClusterDatabase::BaseInfoMap{});
    EXPECT_EQ(text->QueryBaseInfoByKeys({"keep"}), (VirtualClusterDatabase::BaseInfoMap{{"keep", "me"}}));
    // The "keep" row and the three hostile ones, which also shows that the table still exists.
    EXPECT_EQ(Rows(*text, "SELECT COUNT(*) FROM cluster_base_info"), (std::vector<std::string>{"4"}));
}

// Goes through three states in each storage: nothing stored, a full configuration written and read
// back, and stored values that are not usable numbers.
TEST_F(ClusterBaseInfoTest, TheStrategyConfigurationRoundTripsInBothStorages)
{
    auto text = Text("");
    auto analysis = KeyValueAnalysis();
    for (VirtualClusterDatabase* database : {static_cast<VirtualClusterDatabase*>(text.get()),
                                             static_cast<VirtualClusterDatabase*>(analysis.get())}) {
        ASSERT_NE(database, nullptr);
        ParallelStrategyConfig config;
        // Set to a text that cannot be the answer, so the empty level expected below must have
        // been assigned by the query. Missing keys are not an error: texts come back empty and
        // sizes 0.
        std::string level = "x";
        ASSERT_TRUE(database->QueryParallelStrategyConfig(config, level));
        EXPECT_EQ(config.algorithm, "");
        EXPECT_EQ(level, "");
        EXPECT_EQ(config.cpSize, 0U);
        EXPECT_EQ(config.moeTpSize, 0U);

        // The six sizes all differ, so two fields swapped on the way in or out would show in the
        // comparison below.
        ParallelStrategyConfig stored;
        stored.algorithm = "vllm(tp-pp-dp-ep)";
        stored.ppSize = 2;
        stored.tpSize = 4;
        stored.dpSize = 8;
        stored.cpSize = 3;
        stored.epSize = 5;
        stored.moeTpSize = 6;
        // The table lacks the keys: the update inserts them.
        ASSERT_TRUE(database->UpdateParallelStrategyConfig(stored, "user"));
        ParallelStrategyConfig read;
        read.sequenceParallel = true;  // not one of the stored fields: left alone
        ASSERT_TRUE(database->QueryParallelStrategyConfig(read, level));
        EXPECT_EQ(read.algorithm, stored.algorithm);
        EXPECT_EQ(std::vector<uint32_t>({read.ppSize, read.tpSize, read.dpSize, read.cpSize, read.epSize,
                                         read.moeTpSize}),
                  std::vector<uint32_t>({2, 4, 8, 3, 5, 6}));
        EXPECT_EQ(level, "user");
        EXPECT_TRUE(read.sequenceParallel);

        // Overwrites two sizes with a negative number and a text that is no number. The query
        // still succeeds and gives 0 for both, and as `read` held 8 and 4 before, the zeros are
        // really written.
        ASSERT_TRUE(database->UpsertBaseInfo({{"dp_size", "-3"}, {"tp_size", "abc"}}));
        ASSERT_TRUE(database->QueryParallelStrategyConfig(read, level));
        EXPECT_EQ(read.dpSize, 0U);
        EXPECT_EQ(read.tpSize, 0U);
    }
}

// Reads the profiler's arguments from each form the table can have. On success the configuration
// is replaced and the level becomes "collected"; on failure the caller's values stay as they were.
TEST_F(ClusterBaseInfoTest, TheProfilersDistributedArgumentsGiveTheCollectedConfiguration)
{
    // By the checks below the arguments are 2 for tp, 4 for pp, 8 for dp, 1 for cp and ep, and a
    // world size of 64. The variants that follow each change one entry of this text.
    const std::string full = ClusterDbBuilder::DistributedArgsJson(2, 4, 8, 1, 1, 64);
    std::string negative = full;
    // 23 is the length of the entry being replaced, quotes and value included, and 18 in the next
    // edit covers the leading comma too. If the builder's text stopped matching, find would return
    // npos and replace would throw, so a stale edit cannot go unnoticed.
    negative.replace(negative.find("\"data_parallel_size\": 8"), 23, "\"data_parallel_size\": -3");
    std::string noWorld = full;
    noWorld.replace(noWorld.find(", \"world_size\": 64"), 18, "");
    std::string intFlag = full;
    intFlag.replace(intFlag.find("true"), 4, "1");

    using Form = ClusterDbBuilder::BaseInfoForm;
    // `read` is the expected return value. `dpSize` is the size expected afterwards: 8 from the
    // full arguments, 0 for the negative one, and 9, the value set before the call, wherever
    // reading fails.
    struct Case {
        const char* what;
        Form form;
        std::vector<std::string> args;  // one row each, in order
        const char* extraSql;
        bool read;
        uint32_t dpSize;
        const char* logLine;
    };
    // Two cases settle which value wins. With rows for -3 and then 8, the result is 8, so the last
    // row counts. With both forms present, the key/value row holds "{}", which has none of the
    // required keys, so success shows that the column was read.
    const std::vector<Case> cases = {
        {"column form", Form::COLUMN, {full}, "", true, 8, ""},
        {"key/value form", Form::KEY_VALUE, {full}, "", true, 8, ""},
        {"negative size", Form::COLUMN, {negative}, "", true, 0, ""},
        {"missing world size", Form::COLUMN, {noWorld}, "", false, 9,
         "ClusterBaseInfo table distributed_args column lacks world_size key or value of this key is not of int "
         "type."},
        {"sequence parallel as a number", Form::COLUMN, {intFlag}, "", false, 9,
         "ClusterBaseInfo table distributed_args column lacks sequence_parallel key or value of this key is not of "
         "bool type."},
        {"not JSON", Form::COLUMN, {"{"}, "", false, 9,
         "ClusterBaseInfo table distributed_args column is not valid json format."},
        {"the last row counts", Form::COLUMN, {negative, full}, "", true, 8, ""},
        {"both forms: the column wins", Form::BOTH, {full},
         "INSERT INTO ClusterBaseInfo(key, value) VALUES ('distributed_args', '{}');", true, 8, ""},
        {"neither form", Form::NONE, {}, "CREATE TABLE ClusterBaseInfo(other TEXT);", false, 9,
         "Format of table ClusterBaseInfo is not supported."},
        {"nested far too deeply", Form::COLUMN, {std::string(100000, '[') + std::string(100000, ']')}, "", false, 9,
         "ClusterBaseInfo table distributed_args column is not valid json format."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClusterDbBuilder::AnalysisOptions options;
        options.baseInfoForm = c.form;
        ClusterDbBuilder builder;
        // The extra statement runs against the finished schema. In the "neither form" case it
        // supplies the whole table, as the schema then leaves it out.
        builder.AnalysisSchema(options).Sql(c.extraSql);
        for (const std::string& args : c.args) {
            builder.DistributedArgs(args);
        }
        auto analysis = Analysis(builder);
        ASSERT_NE(analysis, nullptr);
        // Done before reading, since it establishes that the table is there. It accepts the
        // "neither form" table too: an unsupported layout is reported later, by the read itself.
        analysis->CheckClusterBaseInfoTable();
        EXPECT_TRUE(analysis->HasClusterBaseInfoTable());

        // Filled with marks that differ from each expected result, so the checks can tell a value
        // that was written from one that was left alone.
        ParallelStrategyConfig config;
        config.algorithm = "kept";
        config.dpSize = 9;
        config.moeTpSize = 7;
        std::string level = "kept";
        std::string argsText;
        LogCapture log;
        EXPECT_EQ(analysis->ReadDistributedArgs(config, level, &argsText), c.read);
        EXPECT_EQ(config.dpSize, c.dpSize);
        if (c.read) {
            EXPECT_EQ(config.tpSize, 2U);
            EXPECT_EQ(config.ppSize, 4U);
            EXPECT_EQ(config.cpSize, 1U);
            EXPECT_EQ(config.epSize, 1U);
            EXPECT_EQ(config.moeTpSize, 1U);
            EXPECT_EQ(config.algorithm, "megatron-lm(tp-cp-ep-dp-pp)");
            EXPECT_EQ(level, "collected");
            // The caller gets the raw JSON of the row that was used, the last one when there are
            // several. `args` has at least one entry in each case that reads successfully, so
            // back() is valid here.
            EXPECT_EQ(argsText, c.args.back());
        } else {
            // A failed read must not leave a half-filled configuration. With world_size missing,
            // the other sizes are readable, yet dpSize stays 9 and moeTpSize stays 7.
            EXPECT_EQ(config.algorithm, "kept");
            EXPECT_EQ(config.moeTpSize, 7U);
            EXPECT_EQ(level, "kept");
            EXPECT_TRUE(log.Contains(c.logLine)) << c.logLine;
        }
    }
}

// The column name has to match in full and in case: neither "DP_INDEX" nor the shortened "dp_inde"
// counts as "dp_index". A missing table also gives false, and the log then names it.
TEST_F(ClusterBaseInfoTest, TheColumnCheckIsExactAndNamesAMissingTable)
{
    auto analysis = Analysis(ClusterDbBuilder().AnalysisSchema());
    EXPECT_TRUE(analysis->CheckTableColumn("ClusterStepTraceTime", "dp_index"));
    EXPECT_FALSE(analysis->CheckTableColumn("ClusterStepTraceTime", "DP_INDEX"));
    EXPECT_FALSE(analysis->CheckTableColumn("ClusterStepTraceTime", "dp_inde"));
    LogCapture log;
    EXPECT_FALSE(analysis->CheckTableColumn("OperatorMFU", "mfu"));
    EXPECT_TRUE(log.Contains("Failed to check table: OperatorMFU"));
    analysis->CheckClusterBaseInfoTable();
    EXPECT_TRUE(analysis->HasClusterBaseInfoTable());
}

}  // namespace
