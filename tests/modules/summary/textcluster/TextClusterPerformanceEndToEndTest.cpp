// The performance view of a text cluster as the front end meets it: a real "import/action" of
// four training runs whose step file the test writes, the configuration registered by
// "parallelism/arrangement/all", then "parallelism/performance/data" at every dimension and
// "summary/queryTopData". Every value is a function of the step file's cells.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/modules/summary/handlers/SummaryTestClusters.h"
#include "tests/modules/summary/textcluster/TextClusterProject.h"
#include "tests/support/SummarySession.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::JsonText;
using Vorn::Test::StepRow;
using Vorn::Test::SummarySession;

// Tensor groups {0, 1} and {2, 3}, one per pipeline stage.
const Vorn::Test::ParallelSizes SIZES = {.tp = 2, .pp = 2};

// Rank r: computing 100 + 10r, not overlapped 20 + r, overlapped 5, communication 25 + r,
// free 8 + 2r, preparing 1; its own stage and bubble times.
std::vector<StepRow> PlainRows()
{
    const char* stages[] = {"4572.655", "4600.5", "4700.125", "4800"};
    const char* bubbles[] = {"148.631", "150.25", "0", "12.5"};
    std::vector<StepRow> rows;
    for (int r = 0; r < 4; ++r) {
        const auto number = [](int value) { return std::to_string(value); };
        rows.push_back({number(r), number(100 + 10 * r), number(20 + r), "5", number(25 + r), number(8 + 2 * r),
                        stages[r], bubbles[r], "15", "1"});
    }
    return rows;
}

using Values = std::map<std::string, double>;

class TextClusterPerformanceEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog(); }

    // Imports the project with `rows` as its step file (after `head`) and registers the
    // configuration; the import's reply is kept in `reply`.
    void ImportWith(const std::vector<StepRow>& rows, const std::string& head = "", int trainingRuns = 4)
    {
        cluster = Vorn::Test::WriteFourRankTextCluster(data.Path() / "job", head + Vorn::Test::StepFile(rows),
                                                       trainingRuns)
                      .string();
        const auto messages = session.Import("job", data.Path() / "job", "parse/clusterStep2Completed");
        // A rank of an earlier import may still announce its parse before this import's reply.
        const auto answer = std::find_if(messages.begin(), messages.end(),
                                         [](const auto& message) { return message.name == "import/action"; });
        ASSERT_NE(answer, messages.end()) << session.Server().ReadLog();
        reply.CopyFrom(answer->json, reply.GetAllocator());
        const auto view = session.Ask("parallelism/arrangement/all", Params(R"("dimension":"ep-dp-pp-cp-tp")"));
        ASSERT_TRUE(view.IsObject() && view["result"].GetBool()) << session.Server().ReadLog();
    }

    std::string Params(const std::string& more) const
    {
        return "{" + Vorn::Test::ConfigJson(Vorn::Test::MEGATRON, SIZES) + "," + more +
               ",\"clusterPath\":" + SummarySession::Quote(cluster) + "}";
    }

    // index -> the "compare" indicators of each item of the dimension's answer.
    std::map<uint32_t, Values> Performance(const std::string& dimension, const std::string& step = "1")
    {
        const auto answer = session.Ask("parallelism/performance/data",
                                        Params(R"("dimension":")" + dimension + R"(","step":")" + step + "\""));
        std::map<uint32_t, Values> items;
        EXPECT_TRUE(answer.IsObject()) << session.Server().ReadLog();
        if (!answer.IsObject()) {
            return items;
        }
        EXPECT_TRUE(answer["result"].GetBool()) << dimension << ": " << SummarySession::ErrorMessage(answer);
        if (!answer["result"].GetBool()) {
            return items;
        }
        for (const auto& item : answer["body"]["performance"].GetArray()) {
            Values& values = items[item["index"].GetUint()];
            for (const auto& member : item["indicators"]["compare"].GetObject()) {
                values[member.name.GetString()] = member.value.GetDouble();
            }
        }
        return items;
    }

    SummarySession session;
    Vorn::Test::TempDir data{"pendrask-text-performance"};
    std::string cluster;
    rapidjson::Document reply;
};

void ExpectValues(const Values& actual, const Values& expected, const std::string& what)
{
    for (const auto& [key, value] : expected) {
        const auto found = actual.find(key);
        ASSERT_NE(found, actual.end()) << what << " lacks " << key;
        EXPECT_NEAR(found->second, value, 1e-9) << what << " " << key;
    }
}

TEST_F(TextClusterPerformanceEndToEnd, EveryDimensionShowsTheStepFilesValues)
{
    ImportWith(PlainRows());

    // Each rank's own stage and bubble times, beside its other times.
    const auto ranks = Performance("ep-dp-pp-cp-tp");
    ASSERT_EQ(ranks.size(), 4u);
    ExpectValues(ranks.at(0), {{"stage", 4572.655}, {"bubble", 148.631}, {"computing", 100}, {"pureComputing", 95},
                               {"overlapped", 20}, {"free", 8}},
                 "rank 0");
    ExpectValues(ranks.at(1), {{"stage", 4600.5}, {"bubble", 150.25}}, "rank 1");
    ExpectValues(ranks.at(2), {{"stage", 4700.125}, {"bubble", 0}}, "rank 2");
    ExpectValues(ranks.at(3), {{"stage", 4800}, {"bubble", 12.5}, {"computing", 130}}, "rank 3");

    // NPU time = computing + not overlapped + free: 128, 141, 154, 167 for ranks 0-3.
    const Values groupZero = {{"npuTimeMax", 141}, {"npuTimeMin", 128}, {"npuTimeRange", 13},
                              {"computingMax", 110}, {"computingMin", 100}, {"computingRange", 10}};
    const Values groupOne = {{"npuTimeMax", 167}, {"npuTimeMin", 154}, {"npuTimeRange", 13},
                             {"freeMax", 14}, {"freeMin", 12}, {"freeRange", 2}};
    for (const char* dimension : {"ep-dp-pp-cp", "ep-dp-pp"}) {
        const auto groups = Performance(dimension);
        ASSERT_EQ(groups.size(), 2u) << dimension;
        ExpectValues(groups.at(0), groupZero, std::string(dimension) + " group 0");
        ExpectValues(groups.at(1), groupOne, std::string(dimension) + " group 1");
    }

    // One data-parallel replica: the maxima of both stages summed.
    const auto replicas = Performance("ep-dp");
    ASSERT_EQ(replicas.size(), 1u);
    ExpectValues(replicas.at(0), {{"Sum of Max computing", 240}, {"Sum of Max communication", 54},
                                  {"Sum of Max overlapped", 44}, {"Sum of Max free", 24}},
                 "replica 0");
}

// The cluster reads kept for repeats answer as the first read; a re-import of changed steps is
// read anew.
TEST_F(TextClusterPerformanceEndToEnd, ARepeatAnswersAsTheFirstAndAReimportIsReadAnew)
{
    ImportWith(PlainRows());
    const auto first = Performance("ep-dp-pp-cp-tp");
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(Performance("ep-dp-pp-cp-tp"), first);
    ExpectValues(first.at(0), {{"computing", 100}}, "rank 0");

    auto changed = PlainRows();
    changed[0].computing = "300";
    ImportWith(changed);
    const auto again = Performance("ep-dp-pp-cp-tp");
    ASSERT_EQ(again.size(), 4u);
    ExpectValues(again.at(0), {{"computing", 300}}, "rank 0 after the re-import");
    ExpectValues(again.at(3), {{"computing", 130}}, "rank 3 after the re-import");
}

// A step file saved with a UTF-8 byte-order mark, as spreadsheet tools save it: its first
// column is still "Step".
TEST_F(TextClusterPerformanceEndToEnd, AStepFileWithAByteOrderMarkShowsItsValues)
{
    ImportWith(PlainRows(), "\xEF\xBB\xBF");
    const auto ranks = Performance("ep-dp-pp-cp-tp");
    ASSERT_EQ(ranks.size(), 4u);
    ExpectValues(ranks.at(0), {{"stage", 4572.655}, {"computing", 100}, {"free", 8}}, "rank 0");
    ExpectValues(ranks.at(3), {{"stage", 4800}, {"computing", 130}}, "rank 3");
}

// Ranks whose cards the front end has not asked for (more than are parsed at once) keep their
// parses pending but write nothing the view reads: while they wait, once one of them is parsed,
// and after a re-import of changed steps, step "All" answers what the step file holds.
TEST_F(TextClusterPerformanceEndToEnd, WhileRanksWaitForTheirCardsTheViewAnswersTheStepFile)
{
    constexpr int RUNS = 17;
    ImportWith(PlainRows(), "", RUNS);
    ASSERT_TRUE(reply["body"]["isPending"].GetBool());
    ASSERT_FALSE(reply["body"]["result"].Empty());
    const auto first = Performance("ep-dp-pp-cp-tp", "All");
    ASSERT_EQ(first.size(), 4u);
    ExpectValues(first.at(0), {{"computing", 100}, {"free", 8}, {"stage", 4572.655}}, "rank 0");
    ExpectValues(first.at(3), {{"computing", 130}, {"bubble", 12.5}}, "rank 3");
    EXPECT_EQ(Performance("ep-dp-pp-cp-tp", "All"), first);

    const auto& card = reply["body"]["result"][0];
    const std::string cards = std::string(R"({"cards":[)") + SummarySession::Quote(card["rankId"].GetString()) +
                              R"(],"dbPaths":[)" + SummarySession::Quote(card["dbPath"].GetString()) + "]}";
    ASSERT_TRUE(session.AskModule("timeline", "parse/cards", cards).IsObject());
    ASSERT_TRUE(session.AwaitEvent("parse/success")) << session.Server().ReadLog();
    EXPECT_EQ(Performance("ep-dp-pp-cp-tp", "All"), first);

    auto changed = PlainRows();
    changed[2].computing = "7";
    changed[2].free = "0.5";
    ImportWith(changed, "", RUNS);
    const auto again = Performance("ep-dp-pp-cp-tp", "All");
    ASSERT_EQ(again.size(), 4u);
    ExpectValues(again.at(2), {{"computing", 7}, {"free", 0.5}}, "rank 2 after the re-import");
    ExpectValues(again.at(0), {{"computing", 100}}, "rank 0 after the re-import");
    EXPECT_EQ(Performance("ep-dp-pp-cp-tp", "All"), again);
}

TEST_F(TextClusterPerformanceEndToEnd, CellsThatAreNoFiniteNumberOrHugeKeepEveryViewAnswering)
{
    std::vector<StepRow> rows = PlainRows();
    rows[1].computing = "inf";
    rows[1].free = "1e308";
    rows[2].free = "1e308";
    rows[3].bubble = "nan";
    ImportWith(rows);
    const std::string file = (fs::path(cluster) / "cluster_analysis_output" / "cluster_step_trace_time.csv").string();
    EXPECT_EQ(session.LogLines("The value of \"Computing\" in line 3 of " + file + " is not a finite number").size(), 1u)
        << session.Server().ReadLog();
    EXPECT_EQ(session.LogLines("The value of \"Bubble\" in line 5 of " + file + " is not a finite number").size(), 1u);

    const auto ranks = Performance("ep-dp-pp-cp-tp");
    ASSERT_EQ(ranks.size(), 4u);
    ExpectValues(ranks.at(1), {{"computing", 0}, {"pureComputing", -5}, {"free", 1e308}, {"computingRatio", 0}},
                 "rank 1");
    ExpectValues(ranks.at(3), {{"bubble", 0}, {"computing", 130}}, "rank 3");

    const auto groups = Performance("ep-dp-pp-cp");
    ASSERT_EQ(groups.size(), 2u);
    ExpectValues(groups.at(0), {{"computingMax", 100}, {"computingMin", 0}, {"npuTimeMax", 1e308}, {"npuTimeMin", 128}},
                 "group 0");
    // Two stages of 1e308 free time each: the sum stays the largest finite value there is.
    const auto replicas = Performance("ep-dp");
    ASSERT_EQ(replicas.size(), 1u);
    const double freeSum = replicas.at(0).at("Sum of Max free");
    EXPECT_TRUE(std::isfinite(freeSum));
    EXPECT_GT(freeSum, 0.99 * DBL_MAX);

    const auto top = session.Ask("summary/queryTopData", R"({"clusterPath":)" + SummarySession::Quote(cluster) + "}");
    ASSERT_TRUE(top.IsObject());
    ASSERT_TRUE(top["result"].GetBool()) << SummarySession::ErrorMessage(top);
    const double duration = top["body"]["baseInfo"]["compare"]["collectDuration"].GetDouble();
    EXPECT_TRUE(std::isfinite(duration));
    EXPECT_GE(duration, 1e308);
}

// Step "All" is read ahead once the cluster's analysis is announced: the answer read ahead is the
// one a backend that read nothing ahead gives over the same cluster database (the plain reads),
// over three steps whose times tie across ranks, an empty cell, a huge, a tiny and a negative
// value; step "" answers the same.
TEST_F(TextClusterPerformanceEndToEnd, StepAllReadAheadAnswersAsThePlainReads)
{
    std::vector<StepRow> rows;
    for (int step = 1; step <= 3; ++step) {
        for (int rank = 0; rank < 4; ++rank) {
            const auto number = [](double value) { return std::to_string(value); };
            StepRow row{std::to_string(rank), rank < 2 ? "100" : number(100.0005 * step), number(20 + rank % 2),
                        "5", step == 2 && rank == 1 ? "" : "25", rank == 3 ? "1e300" : number(8 + 2 * rank),
                        "4572.655", "0.0004", "15", step == 3 ? "-2" : "1"};
            row.step = std::to_string(step);
            rows.push_back(row);
        }
    }
    ImportWith(rows);
    ASSERT_TRUE(session.Server().WaitForLog("Step All of the cluster is read ahead of its first request: " + cluster,
                                            std::chrono::seconds(60)))
        << session.Server().ReadLog();
    const std::string params = Params(R"("dimension":"ep-dp-pp-cp-tp","step":"All")");
    const auto ahead = session.Ask("parallelism/performance/data", params);
    ASSERT_TRUE(ahead.IsObject() && ahead["result"].GetBool()) << session.Server().ReadLog();
    ASSERT_EQ(ahead["body"]["performance"].Size(), 4u);
    const auto unnamed = session.Ask("parallelism/performance/data", Params(R"("dimension":"ep-dp-pp-cp-tp","step":"")"));
    ASSERT_TRUE(unnamed.IsObject());
    EXPECT_EQ(JsonText(unnamed["body"]), JsonText(ahead["body"]));

    SummarySession plain;
    ASSERT_TRUE(plain.IsReady());
    ASSERT_TRUE(plain.RegisterCluster(cluster, fs::path(cluster) / "cluster.db"));
    const auto arranged = plain.Ask("parallelism/arrangement/all", Params(R"("dimension":"ep-dp-pp-cp-tp")"));
    ASSERT_TRUE(arranged.IsObject() && arranged["result"].GetBool()) << plain.Server().ReadLog();
    const auto read = plain.Ask("parallelism/performance/data", params);
    ASSERT_TRUE(read.IsObject() && read["result"].GetBool()) << plain.Server().ReadLog();
    EXPECT_EQ(JsonText(ahead["body"]), JsonText(read["body"]));
    EXPECT_TRUE(plain.LogLines("read ahead of its first request").empty());
}

}  // namespace
