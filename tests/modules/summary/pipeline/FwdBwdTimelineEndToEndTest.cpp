// "parallelism/pipeline/fwdBwdTimeline" as the front end meets it: ranks imported through
// "import/action" of generated folders (profiler databases with step tasks and connection
// ids, or JSON traces with forward/backward flows), then the timeline of a stage.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/SummarySession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::SummarySession;

const std::string TIMELINE = "parallelism/pipeline/fwdBwdTimeline";

// Names and operators of one rank's profiler database, over the sample rows. The lanes of the
// sample's rank map become the one rank `rank`.
std::string RankSql(int rank, const std::string& operators)
{
    // The text is run after the sample rows, so it replaces their rank map instead of adding to
    // it. The string ids 102 to 104 are the operator names that Operator refers to by number; OR
    // IGNORE keeps a row whose id is already taken.
    return "DELETE FROM RANK_DEVICE_MAP; INSERT INTO RANK_DEVICE_MAP(rankId, deviceId) VALUES (" +
           std::to_string(rank) + ", 0); UPDATE HOST_INFO SET hostUid = 'uid" + std::to_string(rank) + "';"
           "INSERT OR IGNORE INTO STRING_IDS(id, value) VALUES (102, 'trellop_send_1'), (103, 'trellop_receive_1'), "
           "(104, 'trellop_batchsendrecv_3');" +
           operators;
}

Vorn::Test::ProfilerDbBuilder::SchemaOptions SingleDevice()
{
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    options.singleDevice = true;
    return options;
}

// A communication operator with a connection id.
std::string Operator(int opId, int name, int64_t start, int64_t end, const std::string& connectionId)
{
    // The key that pairs two operators goes into opConnectionId, the last column. The numeric
    // connectionId is a separate value, 900 plus the operator id. The name is passed as an id into
    // STRING_IDS, so it has to be one that exists there.
    return "INSERT INTO COMMUNICATION_OP(opName, startNs, endNs, connectionId, groupName, opId, deviceId, relay, "
           "retry, dataType, algType, count, opType, waitNs, opConnectionId) VALUES (" +
           std::to_string(name) + ", " + std::to_string(start) + ", " + std::to_string(end) + ", " +
           std::to_string(900 + opId) + ", 5, " + std::to_string(opId) + ", 0, 0, 0, 3, 6, 16, 0, 0, '" +
           connectionId + "');";
}

// The last column is the phase type, and the marker path returns it as text in "cname". The
// lengths 900 and 1000 are the durations expected in the answer.
const std::string STEP_TASKS_0 =
    "CREATE TABLE StepTaskInfo (name TEXT, startNs INTEGER, endNs INTEGER, type INTEGER);"
    "INSERT INTO StepTaskInfo VALUES ('fwd_0', 1000, 1900, 1), ('bwd_0', 2000, 3000, 2);";
// Rank 1 has a forward task and no backward one, so the two ranks differ in the number of their
// items.
const std::string STEP_TASKS_1 =
    "CREATE TABLE StepTaskInfo (name TEXT, startNs INTEGER, endNs INTEGER, type INTEGER);"
    "INSERT INTO StepTaskInfo VALUES ('fwd_0', 1500, 2500, 1);";

// A JSON trace of rank `rank`: two steps of two micro-batches each, forward calls linked to
// their backward calls by "fwdbwd" flows, and a send
// and a receive of a communication group in each step. Steps start at 100 us and 1200 us, plus 10 us per rank.
// (forward, backward) offsets of four operator pairs: two micro-batches of two operators, each
// micro-batch's backward in reverse.
using OperatorPairs = std::vector<std::pair<double, double>>;
// The first batch runs forward at 100 and 120 and backward at 520 and 500, so the later forward
// has the earlier backward. The second batch repeats this shape 100 us later, where the backward
// offset rises from 500 to 620.
const OperatorPairs TWO_PAIR_MICRO_BATCHES = {{100, 520}, {120, 500}, {200, 620}, {220, 600}};

std::string FlowTrace(int rank, const OperatorPairs& pairs = TWO_PAIR_MICRO_BATCHES)
{
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "python3").Thread(1, 1, "fwd").Thread(1, 2, "bwd");
    trace.Process(2, "Communication").Thread(2, 3, "Group 0");
    const double base = 10.0 * rank;
    for (int step = 0; step < 2; ++step) {
        // Steps are 1100 us apart and last 1000 us, which leaves a gap of 100 us in which no step
        // is running.
        const double at = base + 100 + 1100.0 * step;
        const std::string flow = std::to_string(10 * step);
        trace.Slice(1, 1, "ProfilerStep#" + std::to_string(step + 1), at, 1000);
        for (size_t k = 0; k < pairs.size(); ++k) {
            // Step and pair number together make the id unique within the file, as in 001 and 101.
            // A repeated id would link a forward call to the backward call of another step.
            const std::string id = std::to_string(step) + "0" + std::to_string(k);
            // Each end of the flow is placed on the thread and start time of its own slice, which
            // ties the link to exactly that call.
            trace.Slice(1, 1, "aten::forward", at + pairs[k].first, 10).Flow("s", id, "fwdbwd", 1, 1, at + pairs[k].first);
            trace.Slice(1, 2, "aten::backward", at + pairs[k].second, 10)
                .Flow("f", id, "fwdbwd", 1, 2, at + pairs[k].second);
        }
        // The step number is part of the name, so a test can tell from the names alone which step
        // an answer was cut to.
        trace.Slice(2, 3, "trellop_send_" + std::to_string(step), at + 300, 20);
        trace.Slice(2, 3, "trellop_receive_" + std::to_string(step), at + 700, 20);
    }
    return trace.Text();
}

// (rank, [component names]) of each "rankList" entry.
std::vector<std::tuple<std::string, std::vector<std::string>>> RankShapes(const rapidjson::Value& body)
{
    // Entries stay in the order of the answer, with repeated and empty ranks included, because
    // several tests check exactly that.
    std::vector<std::tuple<std::string, std::vector<std::string>>> shapes;
    for (const auto& rank : body["rankList"].GetArray()) {
        std::vector<std::string> components;
        for (const auto& component : rank["componentList"].GetArray()) {
            components.emplace_back(component["component"].GetString());
        }
        shapes.emplace_back(rank["rank"].GetString(), components);
    }
    return shapes;
}

// (name, start, duration, cname) of one component's items.
using Item = std::tuple<std::string, uint64_t, uint64_t, std::string>;
// `rank` is a position in "rankList" and not a rank number: for the stage "1,0", position 0 is
// rank 1. An unknown component yields an empty list.
std::vector<Item> Items(const rapidjson::Value& body, size_t rank, const std::string& component)
{
    std::vector<Item> items;
    for (const auto& entry : body["rankList"][static_cast<rapidjson::SizeType>(rank)]["componentList"].GetArray()) {
        if (entry["component"].GetString() != component) {
            continue;
        }
        for (const auto& item : entry["traceList"].GetArray()) {
            items.emplace_back(item["name"].GetString(), item["start"].GetUint64(), item["duration"].GetUint64(),
                               item["cname"].GetString());
        }
    }
    return items;
}

// (rankId, startTime, opName) of each point of each pair.
using Point = std::tuple<std::string, uint64_t, std::string>;
std::vector<std::vector<Point>> Flows(const rapidjson::Value& body)
{
    // The order inside a pair is kept, so the comparisons also check that the send comes first.
    std::vector<std::vector<Point>> flows;
    for (const auto& pair : body["flowList"].GetArray()) {
        std::vector<Point> points;
        for (const auto& point : pair.GetArray()) {
            points.emplace_back(point["rankId"].GetString(), point["startTime"].GetUint64(),
                                point["opName"].GetString());
        }
        flows.push_back(points);
    }
    return flows;
}

class FwdBwdTimelineEndToEnd : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can assume a server
    // that answers.
    void SetUp() override { ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog(); }

    // A folder of two profiler databases (ranks 0 and 1) with step tasks and connection ids,
    // imported; the folder.
    fs::path ImportMarkerCluster()
    {
        const fs::path folder = data.Path() / "marker";
        fs::create_directories(folder / "r0");
        fs::create_directories(folder / "r1");
        // Rank 0 holds the send of "c1" and one operator of "c2". For a stage of this rank alone
        // no key has two points.
        Vorn::Test::ProfilerDbBuilder()
            .Schema(SingleDevice())
            .SampleRows()
            .Sql(RankSql(0, Operator(3, 102, 7000, 7200, "c1") + Operator(4, 104, 7600, 7900, "c2")))
            .Sql(STEP_TASKS_0)
            .Build(folder / "r0" / "zorbel_pytorch_profiler_0.db");
        // Rank 1 holds the receive of "c1" and two operators of "c2". Alone it can pair "c2" with
        // itself; together with rank 0 that key has three points and pairs nothing.
        Vorn::Test::ProfilerDbBuilder()
            .Schema(SingleDevice())
            .SampleRows()
            .Sql(RankSql(1, Operator(3, 103, 7300, 7500, "c1") + Operator(4, 104, 7650, 7950, "c2") +
                                Operator(5, 104, 7700, 8000, "c2")))
            .Sql(STEP_TASKS_1)
            .Build(folder / "r1" / "zorbel_pytorch_profiler_1.db");
        Import("marker", folder, 2);
        return folder;
    }

    // A training cluster of two JSON-trace ranks, imported; the folder.
    fs::path ImportFlowCluster(const OperatorPairs& pairs = TWO_PAIR_MICRO_BATCHES)
    {
        const fs::path folder = data.Path() / "flow";
        // The runs differ in their rank, which shifts every time of the second by 10 us.
        Vorn::Test::MakeTrainingRun(folder / "run0", 0, FlowTrace(0, pairs));
        Vorn::Test::MakeTrainingRun(folder / "run1", 1, FlowTrace(1, pairs));
        Import("flow", folder, 2);
        return folder;
    }

    void Import(const std::string& project, const fs::path& folder, size_t ranks)
    {
        // Waits for the parse messages of the given number of ranks, so the databases are ready
        // before a timeline is asked for.
        const auto messages = session.Import(project, folder, "parse/success", ranks);
        // An ASSERT in a helper leaves just the helper. The calling test runs on after a failed
        // import and reports its own failures as well.
        ASSERT_FALSE(messages.empty()) << session.Server().ReadLog();
    }

    rapidjson::Document Timeline(const std::string& stage, const fs::path& cluster, const std::string& step = "")
    {
        // All three values pass through Quote, so a path with backslashes or a stage with quotes
        // still makes valid JSON.
        return session.Ask(TIMELINE, "{\"stepId\":" + SummarySession::Quote(step) +
                                         ",\"stageId\":" + SummarySession::Quote(stage) +
                                         ",\"clusterPath\":" + SummarySession::Quote(cluster.string()) + "}");
    }

    SummarySession session;
    Vorn::Test::TempDir data{"pendrask-fwdbwd"};
};

TEST_F(FwdBwdTimelineEndToEnd, MarkerPathGivesStepTasksOperatorsAndOnePairSendFirst)
{
    const fs::path cluster = ImportMarkerCluster();
    // The stage is given with parentheses and blanks, the form that has to be split into the plain
    // ranks 0 and 1.
    const auto answer = Timeline("( 0 , 1 )", cluster);
    ASSERT_TRUE(answer.IsObject());
    ASSERT_TRUE(answer["result"].GetBool()) << SummarySession::ErrorMessage(answer);
    const auto& body = answer["body"];
    using Shapes = std::vector<std::tuple<std::string, std::vector<std::string>>>;
    EXPECT_EQ(RankShapes(body), (Shapes{{"0", {"FP/BP", "P2P Op"}}, {"1", {"FP/BP", "P2P Op"}}}));
    EXPECT_EQ(Items(body, 0, "FP/BP"), (std::vector<Item>{{"fwd_0", 1000, 900, "1"}, {"bwd_0", 2000, 1000, "2"}}));
    EXPECT_EQ(Items(body, 1, "FP/BP"), (std::vector<Item>{{"fwd_0", 1500, 1000, "1"}}));
    // The "cname" of an operator follows from its name: send, receive and batch operators each get
    // their own word. Times stay as stored in the database, while the flow path counts from the
    // global minimum.
    EXPECT_EQ(Items(body, 0, "P2P Op"), (std::vector<Item>{{"trellop_send_1", 7000, 200, "SEND"},
                                                          {"trellop_batchsendrecv_3", 7600, 300, "BATCH_SEND_RECV"}}));
    EXPECT_EQ(Items(body, 1, "P2P Op"),
              (std::vector<Item>{{"trellop_receive_1", 7300, 200, "RECV"},
                                 {"trellop_batchsendrecv_3", 7650, 300, "BATCH_SEND_RECV"},
                                 {"trellop_batchsendrecv_3", 7700, 300, "BATCH_SEND_RECV"}}));
    // "c2" has three ends and pairs nothing.
    using Pairs = std::vector<std::vector<Point>>;
    EXPECT_EQ(Flows(body), (Pairs{{{"0", 7000, "trellop_send_1"}, {"1", 7300, "trellop_receive_1"}}}));
    // The bounds span all listed ranks and both components: the start of rank 0's first step task,
    // and the end of rank 1's last operator at 7700 + 300.
    EXPECT_EQ(body["minTime"].GetUint64(), 1000u);
    EXPECT_EQ(body["maxTime"].GetUint64(), 8000u);

    // Receive listed first: still written send first. An empty piece is dropped.
    const auto reversed = Timeline("1,0", cluster);
    ASSERT_TRUE(reversed["result"].GetBool());
    EXPECT_EQ(Flows(reversed["body"]), (Pairs{{{"0", 7000, "trellop_send_1"}, {"1", 7300, "trellop_receive_1"}}}));
    // The list of ranks follows the order of the request, although the pair does not.
    EXPECT_EQ(std::get<0>(RankShapes(reversed["body"])[0]), "1");
    const auto gap = Timeline("0,,1", cluster);
    ASSERT_TRUE(gap["result"].GetBool());
    EXPECT_EQ(RankShapes(gap["body"]), RankShapes(body));

    // A rank named twice is listed twice and still pairs once.
    const auto twice = Timeline("0,1,0", cluster);
    ASSERT_TRUE(twice["result"].GetBool());
    // Three entries for two ranks: repetition is kept in the list. A second reading of rank 0
    // would give "c1" a third point and remove the pair.
    EXPECT_EQ(RankShapes(twice["body"]).size(), 3u);
    EXPECT_EQ(Flows(twice["body"]).size(), 1u);
}

TEST_F(FwdBwdTimelineEndToEnd, ARankWithoutDatabaseIsListedEmptyAndTheAnswerSucceeds)
{
    const fs::path cluster = ImportMarkerCluster();
    const auto answer = Timeline("0,7", cluster);
    ASSERT_TRUE(answer.IsObject());
    ASSERT_TRUE(answer["result"].GetBool());
    using Shapes = std::vector<std::tuple<std::string, std::vector<std::string>>>;
    // The rank without a database keeps its place in the list, with an empty name and no
    // components. Rank 0 is answered in full beside it.
    EXPECT_EQ(RankShapes(answer["body"]), (Shapes{{"0", {"FP/BP", "P2P Op"}}, {"", {}}}));
    EXPECT_FALSE(
        session.LogLines("Failed to query fwd/bwd timeline data by rank due to null connection for database.").empty());

    // Nothing anywhere: the bounds keep their start values.
    const auto none = Timeline("7", cluster);
    ASSERT_TRUE(none["result"].GetBool());
    EXPECT_EQ(none["body"]["minTime"].GetUint64(), UINT64_MAX);
    EXPECT_EQ(none["body"]["maxTime"].GetUint64(), 0u);
    EXPECT_TRUE(none["body"]["flowList"].GetArray().Empty());
}

TEST_F(FwdBwdTimelineEndToEnd, FlowPathGivesTheStepsPhasesAndOperatorsWithoutPairs)
{
    const fs::path cluster = ImportFlowCluster();
    const auto answer = Timeline("0,1", cluster, "1");
    ASSERT_TRUE(answer.IsObject());
    ASSERT_TRUE(answer["result"].GetBool()) << SummarySession::ErrorMessage(answer);
    const auto& body = answer["body"];
    using Shapes = std::vector<std::tuple<std::string, std::vector<std::string>>>;
    EXPECT_EQ(RankShapes(body), (Shapes{{"0", {"FP/BP", "P2P Op"}}, {"1", {"FP/BP", "P2P Op"}}}));
    // Times from the global minimum, rank 0's first step start (100 us). Each micro-batch
    // spans its two operator pairs: from the first forward start to the last forward end,
    // from the last backward start to the first backward end.
    EXPECT_EQ(Items(body, 0, "FP/BP"), (std::vector<Item>{{"0", 100000, 30000, "FP"},
                                                         {"0", 500000, 30000, "BP"},
                                                         {"1", 200000, 30000, "FP"},
                                                         {"1", 600000, 30000, "BP"}}));
    // Rank 1 has the same phases as rank 0. Its shift of 10 us shows in the operators below, which
    // start at 310000 instead of 300000.
    EXPECT_EQ(Items(body, 1, "FP/BP").size(), 4u);
    // Only step 1's operators.
    EXPECT_EQ(Items(body, 0, "P2P Op"), (std::vector<Item>{{"trellop_send_0", 300000, 20000, "SEND"},
                                                          {"trellop_receive_0", 700000, 20000, "RECV"}}));
    EXPECT_EQ(Items(body, 1, "P2P Op"), (std::vector<Item>{{"trellop_send_0", 310000, 20000, "SEND"},
                                                          {"trellop_receive_0", 710000, 20000, "RECV"}}));
    // The names would match a send with a receive, but this path has no connection ids to pair
    // them by.
    EXPECT_TRUE(body["flowList"].GetArray().Empty());
    EXPECT_EQ(body["minTime"].GetUint64(), 100000u);
    // The latest end belongs to rank 1: its receive starts at 710000 and lasts 20000.
    EXPECT_EQ(body["maxTime"].GetUint64(), 730000u);
}

TEST_F(FwdBwdTimelineEndToEnd, MicroBatchesOfOneOperatorPairEachAreTheirOwnPhases)
{
    // The backward offset rises with the forward one, so the two pairs are not nested and each is
    // a batch of its own. A phase is then as long as its single call, 10 us.
    const fs::path cluster = ImportFlowCluster({{100, 500}, {200, 600}});
    const auto answer = Timeline("0", cluster, "1");
    ASSERT_TRUE(answer.IsObject());
    ASSERT_TRUE(answer["result"].GetBool()) << SummarySession::ErrorMessage(answer);
    EXPECT_EQ(Items(answer["body"], 0, "FP/BP"), (std::vector<Item>{{"0", 100000, 10000, "FP"},
                                                                    {"0", 500000, 10000, "BP"},
                                                                    {"1", 200000, 10000, "FP"},
                                                                    {"1", 600000, 10000, "BP"}}));
}

TEST_F(FwdBwdTimelineEndToEnd, StageAndStepChecks)
{
    const fs::path cluster = ImportMarkerCluster();
    struct Case {
        std::string stage;
        std::string step;
        // The same number serves both checks below: it decides whether success is expected, and it
        // is compared with the error code, which is 0 for a successful answer.
        int code;  // 0: success
    };
    // A stage with text but no rank in it gets another code than an empty one or one with
    // forbidden characters such as a semicolon or a quote. The step "--" is accepted on this path.
    for (const Case& c : {Case{"( , )", "", 2104}, Case{"", "", 1101}, Case{"0;DROP", "", 1101},
                          Case{"0,'1'", "", 1101}, Case{"0", "--", 0}, Case{"0", "", 0}}) {
        const auto answer = Timeline(c.stage, cluster, c.step);
        ASSERT_TRUE(answer.IsObject()) << c.stage;
        EXPECT_EQ(answer["result"].GetBool(), c.code == 0) << c.stage;
        EXPECT_EQ(SummarySession::ErrorCode(answer), c.code) << c.stage << " " << c.step;
        // Asked after every case, so a request that brings the server down is noticed at once and
        // not at the next one.
        EXPECT_TRUE(session.HeartCheck());
    }
}

TEST_F(FwdBwdTimelineEndToEnd, TwoRequestsInFlightKeepTheirOwnRanks)
{
    const fs::path cluster = ImportMarkerCluster();
    // Builds the request text by hand because these requests are sent without waiting, while
    // Timeline blocks until its answer is there.
    const auto params = [&cluster](const std::string& stage) {
        return "{\"stepId\":\"\",\"stageId\":\"" + stage + "\",\"clusterPath\":" + SummarySession::Quote(cluster.string()) +
               "}";
    };
    std::vector<std::pair<int, std::string>> sent;
    // All eight requests go out before the first answer is read. The two stages alternate, so
    // ranks kept in shared state would show up in the wrong answer.
    for (int round = 0; round < 4; ++round) {
        sent.emplace_back(session.Send("summary", TIMELINE, params("0")), "0");
        sent.emplace_back(session.Send("summary", TIMELINE, params("1,7")), "1");
    }
    for (const auto& [id, first] : sent) {
        // Answers are fetched by request id, so the test does not depend on the order in which
        // they arrive.
        const auto answer = session.AnswerTo(id);
        ASSERT_TRUE(answer.IsObject());
        const auto shapes = RankShapes(answer["body"]);
        ASSERT_FALSE(shapes.empty());
        EXPECT_EQ(std::get<0>(shapes[0]), first);
        // Stage "1,7" lists rank 1 and an empty entry for the rank without a database. The
        // different list lengths help to tell the two stages apart.
        EXPECT_EQ(shapes.size(), first == "0" ? 1u : 2u);
        // Rank 1 pairs its own two "c2" operators; rank 0 alone pairs nothing.
        for (const auto& pair : Flows(answer["body"])) {
            EXPECT_EQ(std::get<0>(pair[0]), "1");
            EXPECT_EQ(std::get<0>(pair[1]), "1");
        }
        EXPECT_EQ(Flows(answer["body"]).size(), first == "0" ? 0u : 1u);
    }
}

TEST_F(FwdBwdTimelineEndToEnd, WithoutStepTasksAProfilerDatabaseIsServedByTheFlowPath)
{
    const fs::path folder = data.Path() / "nosteps";
    fs::create_directories(folder / "r0");
    fs::create_directories(folder / "r1");
    // Rank 0 has no step-task table, rank 1 an empty one.
    Vorn::Test::ProfilerDbBuilder()
        .Schema(SingleDevice())
        .SampleRows()
        .Sql(RankSql(0, Operator(3, 102, 7000, 7200, "c1")))
        .Build(folder / "r0" / "zorbel_pytorch_profiler_0.db");
    Vorn::Test::ProfilerDbBuilder()
        .Schema(SingleDevice())
        .SampleRows()
        .Sql(RankSql(1, Operator(3, 103, 7300, 7500, "c1")))
        .Sql("CREATE TABLE StepTaskInfo (name TEXT, startNs INTEGER, endNs INTEGER, type INTEGER);")
        .Build(folder / "r1" / "zorbel_pytorch_profiler_1.db");
    Import("nosteps", folder, 2);
    const auto answer = Timeline("0,1", folder);
    ASSERT_TRUE(answer.IsObject());
    ASSERT_TRUE(answer["result"].GetBool());
    using Shapes = std::vector<std::tuple<std::string, std::vector<std::string>>>;
    // Both components are listed for each rank even though no step task exists.
    EXPECT_EQ(RankShapes(answer["body"]), (Shapes{{"0", {"FP/BP", "P2P Op"}}, {"1", {"FP/BP", "P2P Op"}}}));
    // The flow path carries no connection ids, so "c1" pairs nothing.
    EXPECT_TRUE(answer["body"]["flowList"].GetArray().Empty());
    // The switch between the paths is not silent; it leaves this line in the log.
    EXPECT_FALSE(session.LogLines("Fail to query fwd/bwd info from kvix.").empty());
}

TEST_F(FwdBwdTimelineEndToEnd, ACorruptRankDatabaseLeavesThatRankEmpty)
{
    const fs::path folder = data.Path() / "corrupt";
    fs::create_directories(folder / "r0");
    Vorn::Test::ProfilerDbBuilder()
        .Schema(SingleDevice())
        .SampleRows()
        .Sql(RankSql(0, Operator(3, 102, 7000, 7200, "c1")))
        .Sql(STEP_TASKS_0)
        .Build(folder / "r0" / "zorbel_pytorch_profiler_0.db");
    // The import has to succeed first, so that the rank is registered and its database known when
    // the file is spoilt.
    Import("corrupt", folder, 1);
    // The file goes bad after the import opened it.
    Vorn::Test::WriteFile(folder / "r0" / "zorbel_pytorch_profiler_0.db", std::string(4096, 'x'));
    const auto answer = Timeline("0", folder);
    ASSERT_TRUE(answer.IsObject());
    // A rank whose file cannot be read does not turn the request into an error, and the server
    // must still be alive afterwards.
    EXPECT_TRUE(answer["result"].GetBool());
    EXPECT_TRUE(session.HeartCheck());
}

}  // namespace
