// "parallelism/performance/data" and "summary/slowRank/advisor" as the front end meets them:
// generated cluster databases registered with "test/registerCluster", the configuration
// registered first by "parallelism/arrangement/all", answers over the WebSocket.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>


#include "tests/modules/summary/handlers/SummaryTestClusters.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/SummarySession.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Test::ClusterDbBuilder;
using Vorn::Test::ConfigJson;
using Vorn::Test::JsonText;
using Vorn::Test::MakeTextCluster;
using Vorn::Test::ParallelSizes;
using Vorn::Test::SummarySession;

// Runs a real server session against small generated clusters and checks what comes back over the
// connection. A typical test builds and registers a cluster, sends an arrangement request that
// puts a parallel configuration in force for that cluster path, and then asks for performance
// figures with the same sizes. The slow-rank advisor takes no step of its own: it answers from
// what the preceding performance query of that cluster left behind, so the order of requests is
// part of what is tested. Refusals are told apart by error code, and log lines show which stage
// refused.
const std::string ARRANGE = "parallelism/arrangement/all";
const std::string PERFORMANCE = "parallelism/performance/data";
const std::string ADVISOR = "summary/slowRank/advisor";
// Two by two by two gives eight ranks, which is why the full view is expected to hold eight items.
// The same sizes must go into the arrangement and into the later query, since a differing
// configuration is refused.
const ParallelSizes SAMPLE_SIZES = {.tp = 2, .dp = 2, .pp = 2};

// Rows of a cluster of `ranks` ranks in step "1" (computing 100 + rank) and, for each entry of
// `commMs`, one total row of group `kind` per rank with that rank's time in ms.
std::string RanksSql(int ranks, const std::map<std::string, std::vector<double>>& commMs = {})
{
    // Returns plain SQL text to be run when the cluster database is built. The kind is pasted into
    // the statements unescaped, so it must not contain a quote.
    std::string sql;
    // Rank ids are stored as text from '0' upwards. With ranks = 2 the compute times are 100 and
    // 101, so the step rows alone already differ between ranks.
    for (int rank = 0; rank < ranks; ++rank) {
        sql += "INSERT INTO step_statistic_info(rank_id, step_id, stage_id, compute_time, pure_communication_time, "
               "overlap_communication_time, communication_time, free_time, pure_communication_exclude_receive_time, "
               "preparing) VALUES ('" +
               std::to_string(rank) + "', '1', '', " + std::to_string(100 + rank) + ", 20, 5, 25, 10, 15, 1);\n";
    }
    for (const auto& [kind, times] : commMs) {
        // The id 'g-' + kind ties the tables together: the time rows below carry it as op_suffix,
        // and the pg_name of this row gives the kind under which the answer reports the time. The
        // rank set is fixed to ranks 0 and 1, so the times passed in are meant for a group of
        // these two.
        sql += "INSERT INTO group_id(rank_set, type, group_id_hash, group_id, pg_name) VALUES ('(0,1)', "
               "'collective', 'g-" + kind + "', 'g-" + kind + "', '" + kind + "');\n";
        // The position in the vector is the rank. std::to_string writes six decimals, so 0.008 ms
        // is stored as 0.008000 and anything finer than 0.000001 ms would be lost.
        for (size_t rank = 0; rank < times.size(); ++rank) {
            sql += "INSERT INTO communication_time_info(iteration_id, stage_id, rank_id, op_name, op_suffix, "
                   "start_time, elapse_time) VALUES ('1', '', '" +
                   std::to_string(rank) + "', 'Total Op Info', 'g-" + kind + "', 0, " + std::to_string(times[rank]) +
                   ");\n";
        }
    }
    return sql;
}

// GoogleTest constructs a new fixture object for each test, so a test starts with its own session
// object and data directory, and folder names need to be unique only within one test.
class ParallelismPerformanceEndToEnd : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests may use the session
    // without checking it again. The server log is printed because it is the best hint at why a
    // start failed.
    void SetUp() override { ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog(); }

    // A registered text cluster under folder `name`; its cluster path.
    std::string Cluster(const std::string& name, bool sample = true, const std::string& moreSql = "")
    {
        // The folder is what later requests send as clusterPath; the database path is needed only
        // for the registration. The check is an EXPECT because ASSERT macros return without a
        // value and cannot be used in a function that returns a string.
        const auto folder = data / name;
        const auto path = MakeTextCluster(folder, sample, moreSql);
        EXPECT_TRUE(session.RegisterCluster(folder.string(), path));
        return folder.string();
    }

    // Joins ready-made JSON members into one object, so `more` must be empty or begin with a
    // comma. A query for step "1" becomes
    // {configuration,"dimension":"ep-dp","step":"1","clusterPath":"..."}. The path goes through
    // Quote since it is arbitrary text.
    static std::string Params(const std::string& algorithm, const ParallelSizes& sizes, const std::string& clusterPath,
                              const std::string& more)
    {
        return "{" + ConfigJson(algorithm, sizes) + more + ",\"clusterPath\":" + SummarySession::Quote(clusterPath) +
               "}";
    }

    // The arrangement that registers the configuration, as the front end sends it first.
    void Arrange(const std::string& cluster, const ParallelSizes& sizes, const std::string& dimension,
                 const std::string& algorithm = Vorn::Test::MEGATRON)
    {
        // Only the arrival of an answer is checked, not its result flag. A failed ASSERT returns
        // from this helper and not from the calling test, which then carries on and fails at its
        // own checks.
        const auto answer = session.Ask(ARRANGE, Params(algorithm, sizes, cluster, Dimension(dimension)));
        ASSERT_TRUE(answer.IsObject());
    }

    rapidjson::Document Performance(const std::string& cluster, const ParallelSizes& sizes,
                                    const std::string& dimension, const std::string& step = "1",
                                    const std::string& more = "")
    {
        // The step is quoted as JSON, so tests can send quotes and semicolons that reach the
        // server unchanged as part of the value. Further members, such as those for compare mode,
        // follow the step and bring their own leading comma.
        return session.Ask(PERFORMANCE, Params(Vorn::Test::MEGATRON, sizes, cluster,
                                               Dimension(dimension) + ",\"step\":" + SummarySession::Quote(step) + more));
    }

    rapidjson::Document Advisor(const std::string& cluster, const ParallelSizes& sizes = SAMPLE_SIZES)
    {
        // The dimension is the same whatever view the performance query used, because the advice
        // comes from that query's result. One test relies on this by asking for performance in the
        // full view and for advice here.
        return session.Ask(ADVISOR, Params(Vorn::Test::MEGATRON, sizes, cluster, Dimension("ep-dp-pp")));
    }

    // The leading comma lets the result be appended directly after the configuration members. The
    // text is not escaped, so it must be a plain dimension name.
    static std::string Dimension(const std::string& dimension) { return ",\"dimension\":\"" + dimension + "\""; }

    SummarySession session;
    Vorn::Test::TempDir data{"pendrask-summary-performance"};
};

std::map<std::string, double> Numbers(const rapidjson::Value& object)
{
    // Collecting into a map makes two indicator objects comparable as a whole, regardless of
    // member order. GetDouble accepts integers too, so a 0 and a 0.0 count as equal; a member that
    // is not a number trips RapidJSON's assertion.
    std::map<std::string, double> values;
    for (const auto& member : object.GetObject()) {
        values[member.name.GetString()] = member.value.GetDouble();
    }
    return values;
}

std::set<std::string> Names(const rapidjson::Value& object)
{
    // Compares which indicators are present while leaving their values out, for cases where one
    // side is filled with zeros.
    std::set<std::string> names;
    for (const auto& member : object.GetObject()) {
        names.insert(member.name.GetString());
    }
    return names;
}

// Outside compare mode the answer has the same shape as inside it: the baseline repeats the names
// of the current side with zeros, so the difference equals the current values. Communication times
// differ in this, as their baseline object stays empty.
TEST_F(ParallelismPerformanceEndToEnd, EveryRankOfTheFullViewWithItsGroupsTimesAndTheAdvice)
{
    const std::string cluster = Cluster("full");
    Arrange(cluster, SAMPLE_SIZES, "ep-dp-pp-cp-tp");
    const auto answer = Performance(cluster, SAMPLE_SIZES, "ep-dp-pp-cp-tp");
    ASSERT_TRUE(answer.IsObject());
    ASSERT_TRUE(answer["result"].GetBool()) << session.Server().ReadLog();
    const auto& items = answer["body"]["performance"];
    ASSERT_EQ(items.Size(), 8u);
    for (rapidjson::SizeType i = 0; i < items.Size(); ++i) {
        const int rank = static_cast<int>(i);
        SCOPED_TRACE("rank " + std::to_string(rank));
        const auto& item = items[i];
        // Items must come in index order, because the loop takes the position as the rank when it
        // looks up the expected sample values.
        EXPECT_EQ(item["index"].GetUint(), i);
        const auto compare = Numbers(item["indicators"]["compare"]);
        EXPECT_EQ(compare.size(), 12u);
        EXPECT_DOUBLE_EQ(compare.at("computing"), ClusterDbBuilder::SampleStep(rank, 1).computing);
        EXPECT_EQ(Numbers(item["indicators"]["diff"]), compare);
        const auto baseline = Numbers(item["indicators"]["baseline"]);
        EXPECT_EQ(Names(item["indicators"]["baseline"]), Names(item["indicators"]["compare"]));
        for (const auto& [name, value] : baseline) {
            EXPECT_EQ(value, 0) << name;
        }
        // Microseconds: the stored milliseconds times 1000.
        const auto comm = Numbers(item["commTimeIndicator"]["compare"]);
        // The size is a fatal check so that the at() calls below find their names instead of
        // throwing out of the test.
        ASSERT_EQ(comm.size(), 3u);
        for (const char* kind : {"tp", "pp", "dp"}) {
            EXPECT_NEAR(comm.at(kind), ClusterDbBuilder::SampleCommTime(kind, rank) * 1000, 1e-6) << kind;
        }
        EXPECT_TRUE(item["commTimeIndicator"]["baseline"].ObjectEmpty());
    }
    // Computing runs from 100 to 170 µs: far more than 5 % apart.
    bool computingAdvice = false;
    for (const auto& advice : answer["body"]["advice"].GetArray()) {
        // The flag is collected over the whole list, so neither the position of the computing
        // sentence nor the presence of other advice matters.
        computingAdvice |= std::string(advice.GetString()).starts_with("Computing has some issues");
    }
    EXPECT_TRUE(computingAdvice) << answer["body"]["advice"].Size();
}

TEST_F(ParallelismPerformanceEndToEnd, AnAnalysisDatabaseGivesTheSameTimes)
{
    // Steps are "step<n>" there, as its base information lists them.
    const auto folder = data / "analysis";
    // The builder writes its file into this folder, which has to exist first. This test does not
    // go through the Cluster helper, because the registration must state the data type DB.
    std::filesystem::create_directories(folder);
    const auto db = folder / "cluster_analysis.db";
    ClusterDbBuilder().AnalysisSchema().SampleRows().Build(db);
    ASSERT_TRUE(session.RegisterCluster(folder.string(), db, Vorn::Module::Timeline::DataType::DB));
    Arrange(folder.string(), SAMPLE_SIZES, "ep-dp-pp-cp-tp");
    const auto answer = Performance(folder.string(), SAMPLE_SIZES, "ep-dp-pp-cp-tp", "step1");
    ASSERT_TRUE(answer.IsObject());
    ASSERT_TRUE(answer["result"].GetBool()) << session.Server().ReadLog();
    const auto& items = answer["body"]["performance"];
    ASSERT_EQ(items.Size(), 8u);
    // Rank 5 stands for the rest; it is neither first nor last, so a result that merely repeats a
    // boundary item would not match its computing time.
    const auto comm = Numbers(items[5]["commTimeIndicator"]["compare"]);
    ASSERT_EQ(comm.size(), 3u);
    EXPECT_NEAR(comm.at("dp"), ClusterDbBuilder::SampleCommTime("dp", 5) * 1000, 1e-6);
    EXPECT_DOUBLE_EQ(items[5]["indicators"]["compare"]["computing"].GetDouble(),
                     ClusterDbBuilder::SampleStep(5, 1).computing);
}

TEST_F(ParallelismPerformanceEndToEnd, CoarserViewsGiveGroupIndicatorsAndReducedTimes)
{
    struct Case {
        const char* dimension;
        size_t items;
        std::set<std::string> commKinds;  // of index 0
    };
    // Eight ranks fold by the dimensions left out of the name. Without tp, pairs of ranks merge,
    // giving 8 / 2 = 4 items; cp is not configured, so dropping it as well still gives 4. Without
    // pp the four become 2, and at that level no communication times are reported.
    const Case cases[] = {
        {"ep-dp-pp-cp", 4, {"tp", "pp", "dp"}},
        {"ep-dp-pp", 4, {"tp", "pp", "dp"}},
        {"ep-dp", 2, {}},
    };
    const std::string cluster = Cluster("coarse");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dimension);
        // The arrangement is sent again for each dimension, before the query that uses it, which
        // also resets the group caches between the cases.
        Arrange(cluster, SAMPLE_SIZES, c.dimension);
        const auto answer = Performance(cluster, SAMPLE_SIZES, c.dimension);
        ASSERT_TRUE(answer.IsObject());
        ASSERT_TRUE(answer["result"].GetBool()) << session.Server().ReadLog();
        const auto& items = answer["body"]["performance"];
        ASSERT_EQ(items.Size(), c.items);
        // The step indicators must be there even at the coarsest level, where the set of
        // communication kinds is empty.
        EXPECT_FALSE(items[0]["indicators"]["compare"].ObjectEmpty());
        EXPECT_EQ(Names(items[0]["commTimeIndicator"]["compare"]), c.commKinds);
    }
    // Tensor groups of two ranks: the group's tp time is the members' average.
    Arrange(cluster, SAMPLE_SIZES, "ep-dp-pp-cp");
    const auto groups = Performance(cluster, SAMPLE_SIZES, "ep-dp-pp-cp");
    ASSERT_TRUE(groups.IsObject());
    // Item 0 is the tensor group of ranks 0 and 1. Averaging happens on the stored milliseconds,
    // and the factor 1000 below turns the result into microseconds.
    const double average = (ClusterDbBuilder::SampleCommTime("tp", 0) + ClusterDbBuilder::SampleCommTime("tp", 1)) / 2;
    EXPECT_NEAR(groups["body"]["performance"][0]["commTimeIndicator"]["compare"]["tp"].GetDouble(), average * 1000,
                1e-6);
}

// The group caches of an algorithm keep the first values of a group until the next reset (an
// arrangement request): a later query on changed data answers the old group values.
TEST_F(ParallelismPerformanceEndToEnd, GroupCachesKeepTheFirstValuesUntilTheNextArrangement)
{
    const std::string cluster = Cluster("cached");
    Arrange(cluster, SAMPLE_SIZES, "ep-dp-pp");
    const auto first = Performance(cluster, SAMPLE_SIZES, "ep-dp-pp");
    ASSERT_TRUE(first.IsObject());
    ASSERT_TRUE(first["result"].GetBool());
    const auto before = Numbers(first["body"]["performance"][0]["indicators"]["compare"]);
    // Changes the database file directly, without a request, so the server is not told of it.
    // Adding 1000 to each compute time moves any average or extreme well away from the earlier
    // value.
    Vorn::Test::WriteSqlDatabase((std::filesystem::path(cluster) / "cluster.db").string(),
                                 "UPDATE step_statistic_info SET compute_time = compute_time + 1000;");
    // No arrangement is sent before this query; sending one would reset the caches and the old
    // values would be gone.
    const auto cached = Performance(cluster, SAMPLE_SIZES, "ep-dp-pp");
    ASSERT_TRUE(cached.IsObject());
    EXPECT_EQ(Numbers(cached["body"]["performance"][0]["indicators"]["compare"]), before);

    Arrange(cluster, SAMPLE_SIZES, "ep-dp-pp");
    const auto fresh = Performance(cluster, SAMPLE_SIZES, "ep-dp-pp");
    ASSERT_TRUE(fresh.IsObject());
    // This also proves that the update had reached the database. Without it, the equality above
    // could hold simply because nothing had changed.
    EXPECT_NE(Numbers(fresh["body"]["performance"][0]["indicators"]["compare"]), before);
}

TEST_F(ParallelismPerformanceEndToEnd, StepAllAndAnEmptyStepSumTheSteps)
{
    const std::string cluster = Cluster("steps");
    Arrange(cluster, SAMPLE_SIZES, "ep-dp-pp-cp-tp");
    // Both spellings must lead to the sum over the steps 1 and 2 of the sample, not to a search
    // for a step of that name.
    for (const char* step : {"All", ""}) {
        SCOPED_TRACE(std::string("step '") + step + "'");
        const auto answer = Performance(cluster, SAMPLE_SIZES, "ep-dp-pp-cp-tp", step);
        ASSERT_TRUE(answer.IsObject());
        ASSERT_TRUE(answer["result"].GetBool());
        const auto& rank3 = answer["body"]["performance"][3];
        EXPECT_DOUBLE_EQ(rank3["indicators"]["compare"]["computing"].GetDouble(),
                         ClusterDbBuilder::SampleStep(3, 1).computing + ClusterDbBuilder::SampleStep(3, 2).computing);
        // The sample communication time does not depend on the step, so the sum over two steps is
        // twice the time of one, again turned from milliseconds into microseconds.
        EXPECT_NEAR(rank3["commTimeIndicator"]["compare"]["dp"].GetDouble(),
                    2 * ClusterDbBuilder::SampleCommTime("dp", 3) * 1000, 1e-6);
    }
}

// The cluster reads of a parsed cluster are kept: every later answer and the slow-rank advice it
// leaves are those of the first (read afresh), over equal times, a NULL and a huge value; the
// cluster written anew is read anew.
TEST_F(ParallelismPerformanceEndToEnd, KeptClusterReadsAnswerAsTheFirstReadAndAFileWrittenAnewIsReadAnew)
{
    // With only dp above 1, the two ranks form a single data-parallel group, which leaves exactly
    // one pair of times for the advice to compare.
    const ParallelSizes dp2 = {.tp = 1, .dp = 2, .pp = 1};
    // Leaves a row saying that parsing has finished, which makes this a parsed cluster, the kind
    // whose reads are kept.
    const std::string parsed = "CREATE TABLE IF NOT EXISTS status_info(id INTEGER PRIMARY KEY AUTOINCREMENT, key "
                               "TEXT, value TEXT); INSERT INTO status_info(key, value) VALUES ('Cluster files "
                               "parsing status', 'FINISH');\n";
    // Step 2 carries the awkward values for rank 0: a NULL compute time, a free time of 1e300 and
    // a negative preparing value. Its time rows reuse 'g-dp', the group that RanksSql inserts, so
    // RanksSql has to be called with the kind "dp".
    const std::string secondStep =
        "INSERT INTO step_statistic_info(rank_id, step_id, stage_id, compute_time, pure_communication_time, "
        "overlap_communication_time, communication_time, free_time, pure_communication_exclude_receive_time, "
        "preparing) VALUES ('0', '2', '', NULL, 20, 5, 25, 1e300, 15, -1), ('1', '2', '', 101, 20, 5, 25, 10, 15, 1);\n"
        "INSERT INTO communication_time_info(iteration_id, stage_id, rank_id, op_name, op_suffix, start_time, "
        "elapse_time) VALUES ('2', '', '0', 'Total Op Info', 'g-dp', 0, 0.010), ('2', '', '1', 'Total Op Info', "
        "'g-dp', 0, 0.008);\n";
    const auto folder = data / "kept";
    // Removes the whole folder before building again, so the second call writes a new database at
    // the same path and registers it again. Only rank 1's time in step 1 varies between the calls.
    const auto write = [&](double rank1Time) {
        std::filesystem::remove_all(folder);
        const auto path = Vorn::Test::MakeTextCluster(folder, false,
                                                      RanksSql(2, {{"dp", {0.010, rank1Time}}}) + secondStep + parsed);
        EXPECT_TRUE(session.RegisterCluster(folder.string(), path));
    };
    write(0.010);
    const std::string cluster = folder.string();
    Arrange(cluster, dp2, "ep-dp-pp-cp-tp");
    // Sends the performance query first and the advisor second, since the advice reflects the
    // query just made. Comparing the JSON text of both bodies covers values, member order and
    // number formatting at once.
    const auto ask = [&](const std::string& step) {
        const auto answer = Performance(cluster, dp2, "ep-dp-pp-cp-tp", step);
        EXPECT_TRUE(answer.IsObject() && answer["result"].GetBool()) << step;
        const auto advice = Advisor(cluster, dp2);
        EXPECT_TRUE(advice.IsObject() && advice["result"].GetBool()) << step;
        return JsonText(answer["body"]) + "\n" + JsonText(advice["body"]);
    };
    const std::string all = ask("All");
    const std::string one = ask("1");
    // The two steps must give different text. Otherwise the equalities below would also hold for a
    // cache that ignores the step.
    EXPECT_NE(all, one);
    // The order All, 1, All, 1 makes each repeated query follow one for another step, so an answer
    // that merely repeats the previous query would be noticed.
    EXPECT_EQ(ask("All"), all);
    EXPECT_EQ(ask("1"), one);
    EXPECT_EQ(ask(""), ask("All"));

    // Rank 1 now waits 2 us less: the data-parallel advice finds it.
    write(0.008);
    const std::string again = ask("All");
    EXPECT_NE(again, all);
    const auto advice = Advisor(cluster, dp2);
    ASSERT_EQ(advice["body"]["topNElements"].Size(), 1u);
    EXPECT_EQ(advice["body"]["topNElements"][0]["index"].GetUint(), 1u);
}

TEST_F(ParallelismPerformanceEndToEnd, NoDataAnswers3104)
{
    const std::string cluster = Cluster("nodata");
    Arrange(cluster, SAMPLE_SIZES, "ep-dp-pp-cp-tp");

    // Another configuration than the one in force.
    const auto other = Performance(cluster, {.tp = 2, .dp = 4, .pp = 1}, "ep-dp-pp-cp-tp");
    ASSERT_TRUE(other.IsObject());
    EXPECT_FALSE(other["result"].GetBool());
    EXPECT_EQ(SummarySession::ErrorCode(other), 3104);
    EXPECT_EQ(SummarySession::ErrorMessage(other), "Failed to query parallelism performance info");
    EXPECT_FALSE(session.LogLines("Unexpected parallel config").empty());

    // No cluster database under the path.
    const auto missing = Performance((data / "nowhere").string(), SAMPLE_SIZES, "ep-dp-pp-cp-tp");
    ASSERT_TRUE(missing.IsObject());
    EXPECT_EQ(SummarySession::ErrorCode(missing), 3104);
    EXPECT_FALSE(session.LogLines("Fail to query compare parallelism info").empty());
    EXPECT_FALSE(session.LogLines("Fail to query parallelism communication info, database not exist.").empty());

    // The text check refuses quotes and semicolons; a step without rows finds nothing.
    const std::pair<const char*, int> steps[] = {{"1' OR '1'='1", 1101}, {"1;--", 1101}, {"99", 3104}};
    for (const auto& [step, code] : steps) {
        const auto hostile = Performance(cluster, SAMPLE_SIZES, "ep-dp-pp-cp-tp", step);
        ASSERT_TRUE(hostile.IsObject()) << step;
        EXPECT_EQ(SummarySession::ErrorCode(hostile), code) << step;
        // Asked after each of the steps, to show that the server still responds and that the
        // session goes on after a refusal.
        EXPECT_TRUE(session.HeartCheck());
    }
}

// No arrangement is sent in this test, because the parameters are refused before a configuration
// matters.
TEST_F(ParallelismPerformanceEndToEnd, ParameterRefusals)
{
    const std::string cluster = Cluster("refused");
    // The parts are known names in the wrong order, so the dimension is matched as a whole and not
    // part by part.
    const auto dimension = Performance(cluster, SAMPLE_SIZES, "dp-ep");
    ASSERT_TRUE(dimension.IsObject());
    EXPECT_FALSE(dimension["result"].GetBool());
    EXPECT_EQ(SummarySession::ErrorCode(dimension), 1101);
    // The absence of this line shows that the request was turned down before any cluster read. It
    // has to be checked before anything in this session fails in the query stage, as that would
    // write the line.
    EXPECT_TRUE(session.LogLines("Fail to query compare parallelism info").empty());

    const auto longPath = Performance(std::string(100000, 'a'), SAMPLE_SIZES, "ep-dp");
    ASSERT_TRUE(longPath.IsObject());
    EXPECT_EQ(SummarySession::ErrorCode(longPath), 1101);
    EXPECT_TRUE(session.HeartCheck());
}

TEST_F(ParallelismPerformanceEndToEnd, SixtyFourCardsWithoutAStrategy)
{
    // All sizes at 1 count as no strategy configured, the case in which the limit of 64 cards
    // applies.
    const ParallelSizes none = {.tp = 1, .dp = 1, .pp = 1};
    // 65 ranks are one above the limit and the 64 below are exactly on it, so the pair pins the
    // limit as inclusive.
    const std::string many = Cluster("many", false, RanksSql(65));
    Arrange(many, none, "ep-dp-pp-cp-tp");
    const auto refused = Performance(many, none, "ep-dp-pp-cp-tp");
    ASSERT_TRUE(refused.IsObject());
    EXPECT_EQ(SummarySession::ErrorCode(refused), 3104);
    EXPECT_FALSE(session.LogLines("When no parallel strategy is configured, computation/communication overview is "
                                  "limited to a maximum of 64 cards.")
                     .empty());

    const std::string limit = Cluster("limit", false, RanksSql(64));
    Arrange(limit, none, "ep-dp-pp-cp-tp");
    const auto allowed = Performance(limit, none, "ep-dp-pp-cp-tp");
    ASSERT_TRUE(allowed.IsObject());
    EXPECT_TRUE(allowed["result"].GetBool());
    EXPECT_EQ(allowed["body"]["performance"].Size(), 64u);

    const ParallelSizes tp2 = {.tp = 2, .dp = 1, .pp = 1};
    // The configuration in force for this cluster is still the one without a strategy. It has to
    // be replaced first, or the query with tp = 2 would be refused for its mismatch.
    Arrange(many, tp2, "ep-dp-pp-cp-tp");
    const auto configured = Performance(many, tp2, "ep-dp-pp-cp-tp");
    ASSERT_TRUE(configured.IsObject());
    EXPECT_TRUE(configured["result"].GetBool());
    // The same 65 ranks are now accepted because a strategy is set. The number of items is left
    // open, as 65 ranks do not divide into pairs.
    EXPECT_GT(configured["body"]["performance"].Size(), 0u);
}

TEST_F(ParallelismPerformanceEndToEnd, CompareModeSetsTheBaselineBeside)
{
    const std::string current = Cluster("current");
    // The baseline lacks rank 7, and rank 0 has a group the current cluster lacks.
    const std::string baseline =
        Cluster("baseline", true,
                "DELETE FROM step_statistic_info WHERE rank_id = '7';"
                "UPDATE step_statistic_info SET compute_time = compute_time - 50 WHERE rank_id = '0';"
                "INSERT INTO group_id(rank_set, type, group_id_hash, group_id, pg_name) VALUES ('(0)', 'collective', "
                "'x-0', 'x-0', 'extra');"
                "INSERT INTO communication_time_info(iteration_id, stage_id, rank_id, op_name, op_suffix, start_time, "
                "elapse_time) VALUES ('1', '', '0', 'Total Op Info', 'x-0', 0, 4);");
    Arrange(current, SAMPLE_SIZES, "ep-dp-pp-cp-tp");
    // Both clusters need the configuration in force, since the compare query reads each of them
    // with the same sizes.
    Arrange(baseline, SAMPLE_SIZES, "ep-dp-pp-cp-tp");
    // The baseline cluster is chosen by its own request. The performance query says only that it
    // compares and which baseline step to take.
    ASSERT_TRUE(session.SetClusterBaseline(baseline));
    // Taken before any performance query, as the reference for the check at the end of the test.
    const auto adviceBefore = Advisor(current);

    const auto answer =
        Performance(current, SAMPLE_SIZES, "ep-dp-pp-cp-tp", "1", ",\"isCompare\":true,\"baselineStep\":\"1\"");
    ASSERT_TRUE(answer.IsObject());
    ASSERT_TRUE(answer["result"].GetBool()) << session.Server().ReadLog();
    const auto& items = answer["body"]["performance"];
    ASSERT_EQ(items.Size(), 8u);
    // The three values belong together: rank 0 computes for 100 now and for 100 - 50 = 50 in the
    // baseline, and the difference is current minus baseline, so 50.
    EXPECT_DOUBLE_EQ(items[0]["indicators"]["compare"]["computing"].GetDouble(), 100);
    EXPECT_DOUBLE_EQ(items[0]["indicators"]["baseline"]["computing"].GetDouble(), 50);
    EXPECT_DOUBLE_EQ(items[0]["indicators"]["diff"]["computing"].GetDouble(), 50);
    // Index 7 only on the current side.
    const auto& last = items[7]["indicators"];
    // Indicators missing on one side are filled with zeros under the names of the other, which
    // makes the difference equal to the current values.
    EXPECT_EQ(Names(last["baseline"]), Names(last["compare"]));
    EXPECT_EQ(Numbers(last["diff"]), Numbers(last["compare"]));
    EXPECT_DOUBLE_EQ(last["baseline"]["computing"].GetDouble(), 0);
    // A group only the baseline has.
    const auto& comm = items[0]["commTimeIndicator"];
    // Communication groups are not filled in this way: the current side simply lacks the group.
    // Its stored 4 ms become 4000 µs in the baseline, and the difference counts the missing side
    // as 0, giving 0 - 4000 = -4000.
    EXPECT_FALSE(comm["compare"].HasMember("extra"));
    EXPECT_DOUBLE_EQ(comm["baseline"]["extra"].GetDouble(), 4000);
    EXPECT_DOUBLE_EQ(comm["diff"]["extra"].GetDouble(), -4000);
    EXPECT_EQ(answer["body"]["advice"].Size(), 0u);

    const auto adviceAfter = Advisor(current);
    ASSERT_TRUE(adviceBefore.IsObject() && adviceAfter.IsObject());
    // A compare query must not change what the advisor answers. Its state stays as it was before
    // the query.
    EXPECT_EQ(adviceAfter["body"]["topNElements"].Size(), adviceBefore["body"]["topNElements"].Size());
    EXPECT_EQ(adviceAfter["body"]["matchSuccess"].GetBool(), adviceBefore["body"]["matchSuccess"].GetBool());
}

TEST_F(ParallelismPerformanceEndToEnd, CompareModeWithOneSideOnly)
{
    // Built without sample rows or further SQL, so the cluster is registered and can be arranged
    // but has no figures of its own.
    const std::string empty = Cluster("empty", false);
    const std::string baseline = Cluster("base");
    Arrange(empty, SAMPLE_SIZES, "ep-dp-pp-cp-tp");
    Arrange(baseline, SAMPLE_SIZES, "ep-dp-pp-cp-tp");
    ASSERT_TRUE(session.SetClusterBaseline(baseline));
    const std::string compare = ",\"isCompare\":true,\"baselineStep\":\"1\"";
    const auto onlyBaseline = Performance(empty, SAMPLE_SIZES, "ep-dp-pp-cp-tp", "1", compare);
    ASSERT_TRUE(onlyBaseline.IsObject());
    ASSERT_TRUE(onlyBaseline["result"].GetBool());
    const auto& first = onlyBaseline["body"]["performance"][0]["indicators"];
    // The item exists because the baseline has rank 0. The current side is written as 0, and the
    // difference is the negated baseline value.
    EXPECT_DOUBLE_EQ(first["compare"]["computing"].GetDouble(), 0);
    EXPECT_DOUBLE_EQ(first["diff"]["computing"].GetDouble(), -ClusterDbBuilder::SampleStep(0, 1).computing);

    ASSERT_TRUE(session.SetClusterBaseline(""));
    // The former baseline is now queried as the current cluster. Compare mode without figures on
    // the other side still succeeds and gives the same difference as an ordinary query.
    const auto alone = Performance(baseline, SAMPLE_SIZES, "ep-dp-pp-cp-tp", "1", compare);
    ASSERT_TRUE(alone.IsObject());
    ASSERT_TRUE(alone["result"].GetBool());
    const auto& item = alone["body"]["performance"][2]["indicators"];
    EXPECT_EQ(Numbers(item["diff"]), Numbers(item["compare"]));
}

TEST_F(ParallelismPerformanceEndToEnd, TheAdvisorAnswersWhatTheLastQueryFound)
{
    const ParallelSizes dp2 = {.tp = 1, .dp = 2, .pp = 1};
    // Rank 1 waits 2 µs less in its data-parallel group.
    const std::string slow = Cluster("slow", false, RanksSql(2, {{"dp", {0.010, 0.008}}}));
    Arrange(slow, dp2, "ep-dp-pp");

    // An arrangement has been made but no query, so the advisor succeeds with an empty list.
    // Nothing found yet counts as a successful match without a slow rank.
    const auto before = Advisor(slow, dp2);
    ASSERT_TRUE(before.IsObject());
    ASSERT_TRUE(before["result"].GetBool());
    EXPECT_EQ(before["body"]["topNElements"].Size(), 0u);
    EXPECT_TRUE(before["body"]["matchSuccess"].GetBool());
    EXPECT_FALSE(before["body"]["hasSlowRank"].GetBool());

    // This query finds the slow rank; the advisor request after it only reports the result.
    ASSERT_TRUE(Performance(slow, dp2, "ep-dp-pp")["result"].GetBool());
    const auto after = Advisor(slow, dp2);
    ASSERT_TRUE(after.IsObject());
    ASSERT_TRUE(after["result"].GetBool());
    const auto& top = after["body"]["topNElements"];
    ASSERT_EQ(top.Size(), 1u);
    // The rank with the shorter communication time is named, because the others spend their extra
    // time waiting for it. The stored 0.010 and 0.008 ms are 10 and 8 µs, so rank 1 is reported
    // with a synchronize time of 2.
    EXPECT_EQ(top[0]["index"].GetUint(), 1u);
    EXPECT_STREQ(top[0]["name"].GetString(), "dp1");
    EXPECT_DOUBLE_EQ(top[0]["dpSynchronizeTime"].GetDouble(), 2);
    EXPECT_TRUE(after["body"]["hasSlowRank"].GetBool());

    // Only tensor-parallel times: the data-parallel level finds nothing to compare.
    const std::string unmatched = Cluster("unmatched", false, RanksSql(2, {{"tp", {0.010, 0.008}}}));
    Arrange(unmatched, dp2, "ep-dp-pp");
    ASSERT_TRUE(Performance(unmatched, dp2, "ep-dp-pp")["result"].GetBool());
    // The failed comparison is logged by the performance query, which itself succeeds. The advisor
    // then also answers with a true result, and matchSuccess is what carries the failure.
    EXPECT_FALSE(session.LogLines("Failed to calculate slow rank advice by communication time.").empty());
    const auto failed = Advisor(unmatched, dp2);
    ASSERT_TRUE(failed.IsObject());
    EXPECT_TRUE(failed["result"].GetBool());
    EXPECT_FALSE(failed["body"]["matchSuccess"].GetBool());
    EXPECT_TRUE(failed["body"]["hasSlowRank"].GetBool());
}

// Sent together, as a front end may, the advice still follows the arrangement that makes the
// project's algorithm and the query that finds the slow rank.
TEST_F(ParallelismPerformanceEndToEnd, AdviceSentWithItsQueriesSeesTheirResult)
{
    const ParallelSizes dp2 = {.tp = 1, .dp = 2, .pp = 1};
    const std::string slow = Cluster("together", false, RanksSql(2, {{"dp", {0.010, 0.008}}}));
    // Send returns an id without waiting for the answer, so the three requests are under way
    // together. Their order must be kept: the arrangement, then the query, then the advice.
    const int arrange = session.Send("summary", ARRANGE, Params(Vorn::Test::MEGATRON, dp2, slow, Dimension("ep-dp-pp")));
    const int query = session.Send("summary", PERFORMANCE,
                                   Params(Vorn::Test::MEGATRON, dp2, slow, Dimension("ep-dp-pp") + ",\"step\":\"1\""));
    const int advise = session.Send("summary", ADVISOR, Params(Vorn::Test::MEGATRON, dp2, slow, Dimension("ep-dp-pp")));
    // The last request is awaited first. The two earlier answers are still fetched by their ids at
    // the end, so the order of reading does not matter.
    const auto advice = session.AnswerTo(advise);
    ASSERT_TRUE(advice.IsObject()) << session.Server().ReadLog();
    ASSERT_TRUE(advice["result"].GetBool()) << SummarySession::ErrorMessage(advice);
    ASSERT_EQ(advice["body"]["topNElements"].Size(), 1u);
    EXPECT_STREQ(advice["body"]["topNElements"][0]["name"].GetString(), "dp1");
    EXPECT_TRUE(session.AnswerTo(arrange)["result"].GetBool());
    EXPECT_TRUE(session.AnswerTo(query)["result"].GetBool());
}

TEST_F(ParallelismPerformanceEndToEnd, AdvisorRefusals)
{
    // Registered, but no request has made an algorithm for it.
    const std::string bare = Cluster("bare");
    // 2101 stands for a registered cluster without an algorithm, and 3001 below for a path that
    // names no registered cluster.
    const auto none = Advisor(bare);
    ASSERT_TRUE(none.IsObject());
    EXPECT_FALSE(none["result"].GetBool());
    EXPECT_EQ(SummarySession::ErrorCode(none), 2101);

    const auto unknown = Advisor((data / "unknown").string());
    ASSERT_TRUE(unknown.IsObject());
    EXPECT_EQ(SummarySession::ErrorCode(unknown), 3001);

    // A long path or one with ';' names no cluster; past any path's length it is refused.
    EXPECT_EQ(SummarySession::ErrorCode(Advisor((data / (std::string(200, 'p') + ";q")).string())), 3001);
    const auto tooLong = Advisor(std::string(4352, 'p'));
    ASSERT_TRUE(tooLong.IsObject());
    EXPECT_EQ(SummarySession::ErrorCode(tooLong), 1101);
    EXPECT_TRUE(session.HeartCheck());
}

TEST_F(ParallelismPerformanceEndToEnd, AdvisorAnswersAreNeverAMixOfTwoQueries)
{
    const ParallelSizes dp2 = {.tp = 1, .dp = 2, .pp = 1};
    // Step 1: rank 1 is ahead; step 2: rank 0 is.
    std::string sql = RanksSql(2, {{"dp", {0.010, 0.008}}});
    sql += "INSERT INTO step_statistic_info(rank_id, step_id, stage_id, compute_time, pure_communication_time, "
           "overlap_communication_time, communication_time, free_time, pure_communication_exclude_receive_time, "
           "preparing) VALUES ('0', '2', '', 100, 20, 5, 25, 10, 15, 1), ('1', '2', '', 100, 20, 5, 25, 10, 15, 1);"
           "INSERT INTO communication_time_info(iteration_id, stage_id, rank_id, op_name, op_suffix, start_time, "
           "elapse_time) VALUES ('2', '', '0', 'Total Op Info', 'g-dp', 0, 0.004), ('2', '', '1', 'Total Op Info', "
           "'g-dp', 0, 0.012);";
    const std::string cluster = Cluster("stress", false, sql);
    Arrange(cluster, dp2, "ep-dp-pp");
    const std::string advisorParams =
        Params(Vorn::Test::MEGATRON, dp2, cluster, Dimension("ep-dp-pp"));
    std::vector<int> advisorIds;
    for (int round = 0; round < 20; ++round) {
        // Even rounds ask for step 1 and odd ones for step 2, so neighbouring queries replace each
        // other's result while 20 * 3 = 60 advisor requests run among them.
        const std::string step = round % 2 == 0 ? "1" : "2";
        session.Send("summary", PERFORMANCE,
                     Params(Vorn::Test::MEGATRON, dp2, cluster, Dimension("ep-dp-pp") + ",\"step\":\"" + step + "\""));
        for (int i = 0; i < 3; ++i) {
            advisorIds.push_back(session.Send("summary", ADVISOR, advisorParams));
        }
    }
    // The two possible answers: rank 1 two behind, or rank 0 eight behind.
    const std::set<std::string> expected = {"1|dp1|2", "0|dp0|8"};
    for (const int id : advisorIds) {
        const auto answer = session.AnswerTo(id);
        ASSERT_TRUE(answer.IsObject());
        ASSERT_TRUE(answer["result"].GetBool());
        const auto& top = answer["body"]["topNElements"];
        if (top.Size() == 0) {
            continue;  // answered before the first performance query ran
        }
        ASSERT_EQ(top.Size(), 1u);
        char time[32];
        // %g keeps six significant digits, so a difference such as 1.9999999999 left by
        // floating-point arithmetic still prints as "2". Its longest output fits well within 32
        // characters.
        std::snprintf(time, sizeof(time), "%g", top[0]["dpSynchronizeTime"].GetDouble());
        const std::string entry = std::to_string(top[0]["index"].GetUint()) + "|" + top[0]["name"].GetString() + "|" + time;
        EXPECT_TRUE(expected.contains(entry)) << entry;
    }
    EXPECT_TRUE(session.HeartCheck());
}

}  // namespace
