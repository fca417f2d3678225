// "summary/queryTopData" as the front end meets it: generated cluster databases registered
// with "test/registerCluster", the base facts of the cluster (and of the baseline cluster) over
// the WebSocket, and the collect times the query writes back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/modules/summary/handlers/SummaryTestClusters.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/SummarySession.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::ClusterDbBuilder;
using Vorn::Test::MakeTextCluster;
using Vorn::Test::SummarySession;

const std::string TOP_DATA = "summary/queryTopData";
// Sorted by key, so the duration row comes before the start row in the comparisons.
const std::string COLLECT_ROWS =
    "SELECT key, value FROM cluster_base_info WHERE key IN ('collect_start_time', 'collect_duration') ORDER BY key";

// Copies the strings out of the JSON list. The items must be JSON strings, since GetString does
// not convert numbers.
std::vector<std::string> Texts(const rapidjson::Value& list)
{
    std::vector<std::string> texts;
    for (const auto& item : list.GetArray()) {
        texts.emplace_back(item.GetString());
    }
    return texts;
}

class ClusterTopDataEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog(); }

    // Returns the folder, which the requests then pass as clusterPath. `moreSql` alters the sample
    // rows for one test. A failed registration is noted with EXPECT because a fatal ASSERT cannot
    // be used in a function that returns a value.
    std::string Cluster(const std::string& name, const std::string& moreSql = "")
    {
        const auto folder = data / name;
        const auto path = MakeTextCluster(folder, true, moreSql);
        EXPECT_TRUE(session.RegisterCluster(folder.string(), path));
        return folder.string();
    }

    // The path goes through Quote because some tests pass characters that JSON must escape.
    // isCompare is written as a bare JSON boolean, not as a string.
    rapidjson::Document TopData(const std::string& cluster, bool compare = false)
    {
        return session.Ask(TOP_DATA, R"({"clusterPath":)" + SummarySession::Quote(cluster) +
                                         R"(,"isCompare":)" + (compare ? "true" : "false") + "}");
    }

    // A side without data still has its members, with zero or empty values; dataSize is not
    // checked here.
    static void ExpectEmpty(const rapidjson::Value& info)
    {
        EXPECT_EQ(info["rankCount"].GetUint(), 0u);
        EXPECT_EQ(info["stepNum"].GetUint(), 0u);
        EXPECT_EQ(info["rankList"].Size(), 0u);
        EXPECT_EQ(info["stepList"].Size(), 0u);
        EXPECT_EQ(info["collectStartTime"].GetInt64(), 0);
        EXPECT_EQ(info["collectDuration"].GetDouble(), 0);
        EXPECT_STREQ(info["filePath"].GetString(), "");
    }

    SummarySession session;
    Vorn::Test::TempDir data{"pendrask-summary-top"};
};

TEST_F(ClusterTopDataEndToEnd, StoredCollectTimesAreAnsweredAndNothingIsWritten)
{
    const std::string cluster = Cluster("stored");
    const fs::path db = fs::path(cluster) / "cluster.db";
    // Taken before the query: the same rows must come back at the end, which shows that stored
    // collect times cause no write.
    const auto before = Vorn::Test::ReadSqlRows(db, "SELECT key, value FROM cluster_base_info ORDER BY key");
    const auto answer = TopData(cluster);
    ASSERT_TRUE(answer.IsObject());
    ASSERT_TRUE(answer["result"].GetBool());
    const auto& info = answer["body"]["baseInfo"]["compare"];
    EXPECT_EQ(info["collectStartTime"].GetInt64(), 1700000000000);
    EXPECT_DOUBLE_EQ(info["collectDuration"].GetDouble(), 5000.5);
    EXPECT_EQ(Texts(info["rankList"]), (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_EQ(info["rankCount"].GetUint(), 8u);
    EXPECT_EQ(Texts(info["stepList"]), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(info["stepNum"].GetUint(), 2u);
    EXPECT_EQ(info["filePath"].GetString(), db.string());
    // ldexp with -20 divides by 2^20, so the size is expected in MiB.
    EXPECT_DOUBLE_EQ(info["dataSize"].GetDouble(), std::ldexp(static_cast<double>(fs::file_size(db)), -20));
    // Without compare mode the baseline side is still present, but empty.
    ExpectEmpty(answer["body"]["baseInfo"]["baseline"]);
    EXPECT_EQ(Vorn::Test::ReadSqlRows(db, "SELECT key, value FROM cluster_base_info ORDER BY key"), before);
}

// A stored start of 0 counts as missing. The start is then the first communication start in
// milliseconds, the duration the larger of two values in µs: the span of the starts and the
// largest total of a rank. In "span" the starts run from 5001 to 5048 ms, so 47000 beats 426. In
// "ranks" they run from 5000.001 to 5000.048 ms, so the span of 47 loses to 426 and the start
// comes out as 5000.
TEST_F(ClusterTopDataEndToEnd, AMissingStartIsComputedAndStored)
{
    struct Case {
        const char* name;
        int startStepNs;        // between two communication rows (48 rows, ids 1..48)
        int64_t expectedStart;  // ms
        double expectedDuration;
        // The table holds the duration as text with six decimals, while the answer carries a
        // number.
        const char* storedDuration;
    };
    // Rank 7 has the largest total over both steps: 208 + 218 µs.
    const Case cases[] = {
        {"span", 1000000, 5001, 47000, "47000.000000"},
        {"ranks", 1000, 5000, 426, "426.000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the start is reset, yet the stored duration of 5000.5 is computed anew and
        // overwritten along with it.
        const std::string cluster =
            Cluster(c.name, "UPDATE cluster_base_info SET value = '0' WHERE key = 'collect_start_time';"
                            "UPDATE communication_time_info SET start_time = 5000000000 + id * " +
                                std::to_string(c.startStepNs) + ";");
        const auto answer = TopData(cluster);
        ASSERT_TRUE(answer.IsObject());
        ASSERT_TRUE(answer["result"].GetBool());
        const auto& info = answer["body"]["baseInfo"]["compare"];
        EXPECT_EQ(info["collectStartTime"].GetInt64(), c.expectedStart);
        EXPECT_DOUBLE_EQ(info["collectDuration"].GetDouble(), c.expectedDuration);
        EXPECT_EQ(Vorn::Test::ReadSqlRows(fs::path(cluster) / "cluster.db", COLLECT_ROWS),
                  (std::vector<std::string>{std::string("collect_duration|") + c.storedDuration,
                                            "collect_start_time|" + std::to_string(c.expectedStart)}));
    }
}

TEST_F(ClusterTopDataEndToEnd, AnAnalysisDatabaseGetsItsRanksAndStepsFromTheStepStatistics)
{
    const fs::path folder = data / "analysis";
    fs::create_directories(folder);
    const fs::path db = folder / "cluster_analysis.db";
    ClusterDbBuilder::AnalysisOptions options;
    // The builder is told to leave the base info out, so that the table can be created by hand
    // below with NULL values.
    options.baseInfoForm = ClusterDbBuilder::BaseInfoForm::NONE;
    // The table as the import leaves it: keys without values.
    ClusterDbBuilder()
        .AnalysisSchema(options)
        .SampleRows()
        .Sql("CREATE TABLE ClusterBaseInfo (key VARCHAR(50) PRIMARY KEY, value TEXT);"
             "INSERT INTO ClusterBaseInfo (key, value) VALUES ('ranks', NULL), ('steps', NULL), "
             "('collect_start_time', NULL), ('collect_duration', NULL);")
        .Build(db);
    // Cluster() builds and registers text clusters, so this database is registered directly, with
    // the type DB.
    ASSERT_TRUE(session.RegisterCluster(folder.string(), db, Vorn::Module::Timeline::DataType::DB));
    const auto answer = TopData(folder.string());
    ASSERT_TRUE(answer.IsObject());
    ASSERT_TRUE(answer["result"].GetBool());
    const auto& info = answer["body"]["baseInfo"]["compare"];
    auto ranks = Texts(info["rankList"]);
    // Ranks and steps are sorted first, so the test does not depend on the order in which the
    // statistics yield them.
    std::sort(ranks.begin(), ranks.end());
    EXPECT_EQ(ranks, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
    auto steps = Texts(info["stepList"]);
    std::sort(steps.begin(), steps.end());
    EXPECT_EQ(steps, (std::vector<std::string>{"step1", "step2"}));
    // The derived steps replace the NULL in the table as the text of a JSON list. Only its start
    // and one element are checked, which leaves the order open.
    const auto stored = Vorn::Test::ReadSqlColumn(db, "SELECT value FROM ClusterBaseInfo WHERE key = 'steps'");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].front(), '[');
    EXPECT_NE(stored[0].find("\"step2\""), std::string::npos);
}

TEST_F(ClusterTopDataEndToEnd, CompareModeAddsTheBaselineCluster)
{
    const std::string current = Cluster("current");
    // One rank instead of eight makes the answer of the baseline distinguishable from that of the
    // current cluster.
    const std::string baseline = Cluster("baseline", "UPDATE cluster_base_info SET value = '[\"0\"]' WHERE key = 'ranks';");
    ASSERT_TRUE(session.SetClusterBaseline(baseline));
    const auto both = TopData(current, true);
    ASSERT_TRUE(both.IsObject());
    ASSERT_TRUE(both["result"].GetBool());
    EXPECT_EQ(both["body"]["baseInfo"]["compare"]["rankCount"].GetUint(), 8u);
    EXPECT_EQ(both["body"]["baseInfo"]["baseline"]["rankCount"].GetUint(), 1u);
    EXPECT_EQ(both["body"]["baseInfo"]["baseline"]["filePath"].GetString(), (fs::path(baseline) / "cluster.db").string());

    // An empty path takes the baseline away. A request in compare mode still succeeds then, with
    // an empty baseline side and a message in the log.
    ASSERT_TRUE(session.SetClusterBaseline(""));
    const auto alone = TopData(current, true);
    ASSERT_TRUE(alone.IsObject());
    ASSERT_TRUE(alone["result"].GetBool());
    EXPECT_EQ(alone["body"]["baseInfo"]["compare"]["rankCount"].GetUint(), 8u);
    ExpectEmpty(alone["body"]["baseInfo"]["baseline"]);
    EXPECT_FALSE(session.LogLines("Fail to query baseline summary base info").empty());
}

TEST_F(ClusterTopDataEndToEnd, FailuresAreWarningsAndOnlyABadPathFails)
{
    // This folder was not registered. The request itself is valid, so the result stays true and
    // the failure shows only in the log and the empty side.
    const auto unknown = TopData((data / "unknown").string());
    ASSERT_TRUE(unknown.IsObject());
    EXPECT_TRUE(unknown["result"].GetBool());
    ExpectEmpty(unknown["body"]["baseInfo"]["compare"]);
    EXPECT_FALSE(session.LogLines("Fail to query compare summary base info").empty());

    // A cluster path may be as long as the longest path with room to spare, and hold any
    // character but a control one.
    for (const std::string& refusedPath : {std::string(4352, 'c'), std::string("c\x01d")}) {
        // 4352 characters is one more than the longest path accepted below, so the two loops pin
        // the limit from both sides.
        const auto refused = TopData(refusedPath);
        ASSERT_TRUE(refused.IsObject());
        EXPECT_FALSE(refused["result"].GetBool());
        EXPECT_EQ(SummarySession::ErrorCode(refused), 1101);
    }
    // The longest accepted length, then a path with a quote, semicolon, dollar sign, ampersand and
    // pipe. Neither is registered, so acceptance shows as a true result with an empty side.
    for (const std::string& accepted : {std::string(4351, 'c'), (data / "run's;$x&y|z").string()}) {
        const auto answer = TopData(accepted);
        ASSERT_TRUE(answer.IsObject());
        EXPECT_TRUE(answer["result"].GetBool());
        ExpectEmpty(answer["body"]["baseInfo"]["compare"]);
    }

    // Without the communication table the times cannot be computed; the rest is answered.
    const std::string broken = Cluster("broken", "UPDATE cluster_base_info SET value = '0' WHERE key = "
                                                 "'collect_start_time'; DROP TABLE communication_time_info;");
    // The start of 0 forces the computation, which needs the dropped table. The rank list is
    // stored in the base info and still gives its eight ranks.
    const auto partial = TopData(broken);
    ASSERT_TRUE(partial.IsObject());
    EXPECT_TRUE(partial["result"].GetBool());
    EXPECT_EQ(partial["body"]["baseInfo"]["compare"]["rankCount"].GetUint(), 8u);
    EXPECT_FALSE(session.LogLines("Fail to get extremum timestamp when query summary base info.").empty());
    EXPECT_FALSE(session.LogLines("Fail to update start time and duration for summary base info.").empty());
    // The server must still respond after all the failed queries above.
    EXPECT_TRUE(session.HeartCheck());
}

}  // namespace
