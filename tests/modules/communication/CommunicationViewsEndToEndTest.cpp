// The communication module's first three views over the WebSocket, after "import/action" of
// generated cluster folders: "communication/bandwidth", "communication/distribution" and
// "communication/operatorDetails", their refusals, a baseline cluster, hostile parameters and the
// profiler's analysis storage.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ClusterDbBuilder.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/ClusterProjects.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::ClusterOutputBuilder;
using Vorn::Test::ClusterOutputModel;

// 4 ranks in 2 groups, 2 steps; rank 0 runs the five operators of group "g01".
ClusterOutputModel Model(size_t operators = 5)
{
    // The operator names are limited to five, so the argument must not exceed 5: the loop indexes
    // the list without a check.
    ClusterOutputModel model;
    model.ranks = {"0", "1", "2", "3"};
    model.steps = {1, 2};
    model.groups = {{{"0", "1"}, "g01", "dp", "dp", "0"}, {{"2", "3"}, "g23", "dp", "dp", "1"}};
    const std::vector<std::string> names = {"allreduce_1", "broadcast_2", "allgather_3", "reduce_4", "send_5"};
    for (size_t index = 0; index < operators; ++index) {
        // The second value is the index of the operator's group, here 0 for "g01". The names are
        // not in alphabetical order (allgather_3 sorts ahead of allreduce_1), so an order by name
        // can be told from an order by start time.
        model.operators.push_back({names[index], 0});
    }
    // Belongs to group 1, "g23", and so must not appear in answers for "g01": these count 5
    // operators for the default model and 2 for Model(2).
    model.operators.push_back({"allreduce_9", 1});
    return model;
}

// Each name serves twice: as the "orderBy" value of a request and as the member read from the
// answered rows.
const std::vector<std::string> ORDER_COLUMNS = {
    "operatorName", "startTime", "elapseTime", "transitTime", "synchronizationTime", "waitTime",
    "idleTime",     "synchronizationTimeRatio", "waitTimeRatio", "sdmaBw", "rdmaBw"};

// Each test gets its own folder and its own backend. Tests import their clusters through the
// helpers here, which return the cluster key that the requests then pass as "clusterPath".
class CommunicationViewsEndToEnd : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a backend
    // that did not start.
    void SetUp() override { ASSERT_TRUE(backend.IsReady()); }

    // A text cluster project: two runs and the model's outputs in its cluster folder. Returns
    // the cluster key (the cluster folder) once its database answers.
    std::string ImportTextCluster(const std::string& name, const ClusterOutputModel& model)
    {
        const fs::path root = data.Path() / name;
        Vorn::Test::WriteTextClusterProject(root, model);
        return Imported(name, root);
    }

    // A profiler project whose analysis database holds the same model.
    std::string ImportProfilerCluster(const std::string& name, const ClusterOutputModel& model)
    {
        const fs::path root = data.Path() / name;
        // The rows come from the same builder as the text outputs, so the answers of the two
        // storages can be compared.
        Vorn::Test::WriteProfilerClusterProject(root, {ClusterOutputBuilder(model).AnalysisSql()});
        return Imported(name, root);
    }

    // Imports the project and waits until its cluster can be queried. The result is empty if the
    // import brought no cards or if no successful answer came within a minute, so callers must
    // assert that it is not empty before using it as a key.
    std::string Imported(const std::string& name, const fs::path& root)
    {
        if (BackendSession::Cards(backend.ImportCluster(name, root)).empty()) {
            return {};
        }
        const std::string cluster = (root / "cluster").string();
        // The cluster import ends after the ranks': ask until its database answers.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            // An operator details request serves as the probe: it is refused while the database is
            // not yet registered, and the first successful answer ends the wait. The IsObject test
            // covers a request that got no usable answer.
            const auto answer = Details(cluster, 1, 10);
            if (answer.IsObject() && answer["result"].GetBool()) {
                return cluster;
            }
            std::this_thread::yield();
        }
        return {};
    }

    rapidjson::Document Ask(const std::string& command, const std::string& params)
    {
        return backend.AskModule("communication", command, params);
    }

    // Adds the quotes but escapes nothing, so the text must not itself contain a quote or a
    // backslash.
    static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

    // Asks for iteration 1, rank 0 and group "g01". The text in more is placed right before the
    // closing brace, so it must be complete members with a leading comma, such as
    // ,"order":"ascend".
    rapidjson::Document Details(const std::string& cluster, int page, int size, const std::string& more = "")
    {
        return Ask("communication/operatorDetails",
                   R"({"iterationId":"1","rankId":"0","stage":"s","groupIdHash":"g01","clusterPath":)" +
                       Quoted(cluster) + R"(,"pageSize":)" + std::to_string(size) + R"(,"currentPage":)" +
                       std::to_string(page) + more + "}");
    }

    // An empty rank is sent as an empty string and not left out, which is how the refusal of an
    // empty rank is brought about.
    rapidjson::Document Bandwidth(const std::string& cluster, const std::string& op, const std::string& rank = "0")
    {
        return Ask("communication/bandwidth", R"({"iterationId":"1","rankId":)" + Quoted(rank) +
                                                  R"(,"operatorName":)" + Quoted(op) +
                                                  R"(,"stage":"s","groupIdHash":"g01","clusterPath":)" +
                                                  Quoted(cluster) + "}");
    }

    // Keeps the order of the answer, so it can be used to check sorting. It needs an answer with a
    // body, hence the checks of "result" before most uses.
    static std::vector<std::string> Names(const rapidjson::Document& answer)
    {
        std::vector<std::string> names;
        for (const auto& row : answer["body"]["allOperators"].GetArray()) {
            names.push_back(row["operatorName"].GetString());
        }
        return names;
    }

    // Gives 0 both for an answer without an error and for no answer at all. Comparing with a
    // nonzero code therefore also shows that an answer arrived.
    static int Code(const rapidjson::Document& answer)
    {
        return answer.IsObject() && answer.HasMember("error") ? answer["error"]["code"].GetInt() : 0;
    }

    // Declared ahead of the backend, so it is destroyed after it: the folder with the open
    // databases outlives the process that reads them.
    Vorn::Test::TempDir data{"pendrask-communication-views"};
    BackendSession backend;
};

// Follows one operator through both views and sets apart three outcomes: no data, an unknown
// cluster and refused parameters.
TEST_F(CommunicationViewsEndToEnd, BandwidthAndDistributionOfOneOperator)
{
    const std::string cluster = ImportTextCluster("text", Model());
    ASSERT_FALSE(cluster.empty()) << backend.Server().ReadLog();

    // broadcast_2 on rank 0: transit 1.5 ms; SDMA 5 MB, RDMA 2 MB over half the time.
    const auto bandwidth = Bandwidth(cluster, "broadcast_2");
    ASSERT_TRUE(bandwidth["result"].GetBool()) << BackendSession::Text(bandwidth);
    std::vector<std::string> rows;
    for (const auto& item : bandwidth["body"]["items"].GetArray()) {
        // The numbers become text with six decimals, so a row can be compared as one string.
        rows.push_back(std::string(item["transportType"].GetString()) + " " +
                       std::to_string(item["transitSize"].GetDouble()) + " " +
                       std::to_string(item["transitTime"].GetDouble()) + " " +
                       std::to_string(item["bandwidth"].GetDouble()));
        EXPECT_TRUE(item.HasMember("largePacketRatio"));
    }
    // The order of the transport types is not part of what is checked, so the rows are sorted
    // before the comparison.
    std::sort(rows.begin(), rows.end());
    // Bandwidth is size over time, rounded to four decimals: 2 / 0.75 gives 2.6667 and 5 / 1.5
    // gives 3.3333. The trailing zeros come from std::to_string.
    EXPECT_EQ(rows, (std::vector<std::string>{"RDMA 2.000000 0.750000 2.666700", "SDMA 5.000000 1.500000 3.333300"}));

    // An operator that does not exist in a known cluster is no error: the answer succeeds with an
    // empty list. Only the unknown cluster below gives 3101.
    const auto none = Bandwidth(cluster, "absent_7");
    ASSERT_TRUE(none["result"].GetBool());
    EXPECT_TRUE(none["body"]["items"].Empty());

    const auto unknown = Bandwidth((data.Path() / "never").string(), "broadcast_2");
    EXPECT_FALSE(unknown["result"].GetBool());
    EXPECT_EQ(Code(unknown), 3101);
    EXPECT_STREQ(unknown["error"]["message"].GetString(), "Failed to query communication bandwidth data");
    EXPECT_TRUE(backend.Server().WaitForLog("Failed to get communication bandwidth data."));

    // An empty rank fails the parameter check, which answers with the general code 1101 and not
    // with the view's own 3101.
    const auto refused = Bandwidth(cluster, "broadcast_2", "");
    EXPECT_EQ(Code(refused), 1101);
    EXPECT_STREQ(refused["error"]["message"].GetString(), "Request parameter exception");
    EXPECT_STREQ(refused["moduleName"].GetString(), "communication");

    // The expected text is read straight from the cluster's database. front() needs a row, so the
    // model must contain broadcast_2 on rank 0 with an SDMA part in iteration 1.
    const std::string stored = Vorn::Test::ReadSqlColumn(
        fs::path(cluster) / "cluster.db",
        "SELECT size_distribution FROM communication_bandwidth_info WHERE iteration_id = '1' AND rank_id = '0' AND "
        "op_name = 'broadcast_2' AND transport_type = 'SDMA'").front();
    // Each round leaves one of the two values empty, and both requests must be accepted.
    for (const char* emptyOnes : {R"("iterationId":"1","pgName":"")", R"("iterationId":"","pgName":"dp")"}) {
        SCOPED_TRACE(emptyOnes);
        const auto distribution =
            Ask("communication/distribution", std::string("{") + emptyOnes +
                                                  R"(,"rankId":"0","operatorName":"broadcast_2","transportType":"SDMA",)"
                                                  R"("stage":"s","groupIdHash":"g01","clusterPath":)" +
                                                  Quoted(cluster) + "}");
        ASSERT_TRUE(distribution["result"].GetBool()) << BackendSession::Text(distribution);
        ASSERT_TRUE(distribution["body"]["distributionData"].IsString());
        // The stored text was read for iteration 1, so only the round that names this iteration
        // can be compared with it. The match is exact: the distribution is passed on unchanged as
        // a string.
        if (std::string(emptyOnes).find(R"("iterationId":"1")") != std::string::npos) {
            EXPECT_EQ(distribution["body"]["distributionData"].GetString(), stored);
        }
    }
    const auto noCluster = Ask("communication/distribution",
                               R"({"rankId":"0","operatorName":"b","transportType":"SDMA","stage":"s",)"
                               R"("groupIdHash":"g01","clusterPath":"/nowhere"})");
    // This request has neither iterationId nor pgName, yet it gets the query's code 3104 and not
    // 1101. The parameter check thus lets both be absent, and the cluster is what fails.
    EXPECT_EQ(Code(noCluster), 3104);
    EXPECT_TRUE(backend.HeartCheck());
}

TEST_F(CommunicationViewsEndToEnd, OperatorDetailsArePagedOrderedAndCounted)
{
    const std::string cluster = ImportTextCluster("text", Model());
    ASSERT_FALSE(cluster.empty()) << backend.Server().ReadLog();

    // Names are gathered over all pages, so a row that is lost or repeated at a page boundary
    // would show in the comparison after the loop.
    std::vector<std::string> paged;
    for (int page = 1; page <= 4; ++page) {
        const auto answer = Details(cluster, page, 2, R"(,"orderBy":"operatorName","order":"ascend")");
        ASSERT_TRUE(answer["result"].GetBool()) << BackendSession::Text(answer);
        EXPECT_EQ(answer["body"]["count"].GetInt(), 5);
        EXPECT_EQ(answer["body"]["pageSize"].GetInt(), 2);
        EXPECT_EQ(answer["body"]["currentPage"].GetInt(), page);
        // Five operators at two a page give 2, 2, 1 and 0 rows. The page past the end still
        // succeeds, and the count stays at the full 5 whatever the page holds.
        EXPECT_EQ(answer["body"]["allOperators"].Size(), page <= 2 ? 2U : page == 3 ? 1U : 0U);
        for (const std::string& name : Names(answer)) {
            paged.push_back(name);
        }
    }
    EXPECT_EQ(paged, (std::vector<std::string>{"allgather_3", "allreduce_1", "broadcast_2", "reduce_4", "send_5"}));

    // Starts from the global minimum (the runs' first slice, 10 us): operator o at 1000 + 10 o us.
    const auto byStart = Details(cluster, 1, 10, R"(,"orderBy":"startTime","order":"ascend")");
    const auto& first = byStart["body"]["allOperators"];
    ASSERT_EQ(first.Size(), 5U);
    for (rapidjson::SizeType index = 0; index < first.Size(); ++index) {
        // The answer is in milliseconds: operator 0 starts at 1000 - 10 = 990 us, which is 0.99,
        // and each next one 0.01 later, up to 1.03 for operator 4.
        EXPECT_NEAR(first[index]["startTime"].GetDouble(), 0.99 + 0.01 * index, 1e-9) << index;
    }

    for (const std::string& column : ORDER_COLUMNS) {
        for (const char* order : {"ascend", "descend"}) {
            SCOPED_TRACE(column + " " + order);
            const auto answer = Details(cluster, 1, 10, R"(,"orderBy":")" + column + R"(","order":")" + order + "\"");
            ASSERT_TRUE(answer["result"].GetBool());
            const auto& rows = answer["body"]["allOperators"];
            ASSERT_EQ(rows.Size(), 5U);
            // Comparing neighbours is enough to show that all five rows are in order.
            for (rapidjson::SizeType index = 1; index < rows.Size(); ++index) {
                const auto& before = rows[index - 1][column.c_str()];
                const auto& after = rows[index][column.c_str()];
                // For names, the test "before <= after" must be true when ascending and false when
                // descending. Two equal names would thus fail the descending case, which is fine
                // as the model's names differ. The numeric branch accepts ties in both directions,
                // since columns may hold equal values.
                const bool ordered = before.IsString()
                                         ? (std::string(before.GetString()) <= after.GetString()) ==
                                               (std::string(order) == "ascend")
                                         : (std::string(order) == "ascend" ? before.GetDouble() <= after.GetDouble()
                                                                           : before.GetDouble() >= after.GetDouble());
                EXPECT_TRUE(ordered) << index;
            }
        }
    }
    // An unknown column orders by elapse time, decreasing: 6, 5, 4, 3, 2 ms.
    const auto fallback = Details(cluster, 1, 10, R"(,"orderBy":"noSuchColumn")");
    EXPECT_EQ(Names(fallback), (std::vector<std::string>{"send_5", "reduce_4", "allgather_3", "broadcast_2",
                                                         "allreduce_1"}));

    // Refusals without a baseline: 1101, the check's text logged.
    for (int size : {0, 1001}) {
        // Both sizes lie outside the accepted range. Once a baseline is set, the same sizes give
        // an empty success instead, as the next test checks.
        const auto refused = Details(cluster, 1, size);
        EXPECT_EQ(Code(refused), 1101) << size;
    }
    EXPECT_TRUE(backend.Server().WaitForLog("pagesize: 1001 is invalid"));
    // No baseline: "Baseline" has no cluster to read.
    EXPECT_EQ(Code(Details(cluster, 1, 10, R"(,"queryType":"Baseline")")), 3102);
}

TEST_F(CommunicationViewsEndToEnd, ABaselineClusterAnswersItsSideAndEmptiesRefusals)
{
    // The baseline has 2 operators and the current cluster 5, so the count alone tells which of
    // them answered.
    const std::string baseline = ImportTextCluster("base", Model(2));
    ASSERT_FALSE(baseline.empty()) << backend.Server().ReadLog();
    // Imported second, so that "current" is the open project when the baseline is set.
    const std::string current = ImportTextCluster("current", Model());
    ASSERT_FALSE(current.empty()) << backend.Server().ReadLog();
    // Asked from the open project "current" for the cluster of "base".
    const auto set = backend.SendAndAwait(
        Vorn::Test::RequestJson(backend.NextRequestId(), "global", "global/setBaseline",
                                R"({"projectName":"base","filePath":)" + Quoted(baseline) +
                                    R"(,"baselineClusterPath":)" + Quoted(baseline) + R"(,"currentClusterPath":)" +
                                    Quoted(current) + "}",
                                "current"),
        "global/setBaseline");
    ASSERT_TRUE(set.IsObject() && set["result"].GetBool() && set["body"]["isCluster"].GetBool())
        << BackendSession::Text(set);

    // Without a queryType the request's default "Comparison" applies, and the current cluster
    // answers.
    EXPECT_EQ(Details(current, 1, 10)["body"]["count"].GetInt(), 5);
    // The baseline's database comes back once its parse (a reuse) has registered it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Setting the baseline returns before its database can be queried, so the request is repeated
    // until it succeeds. If the minute runs out, the loop just ends and the assertions below
    // report the failure.
    while (!Details(current, 1, 10, R"(,"queryType":"Baseline")")["result"].GetBool() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    // The match is case-sensitive: "comparison" in lower case is not the default "Comparison" and
    // gets the baseline's 2 operators, not the current cluster's 5.
    for (const char* side : {"Baseline", "comparison"}) {
        const auto answer = Details(current, 1, 10, std::string(R"(,"queryType":")") + side + "\"");
        ASSERT_TRUE(answer["result"].GetBool()) << side << BackendSession::Text(answer);
        EXPECT_EQ(answer["body"]["count"].GetInt(), 2) << side;
    }
    for (int size : {0, 1001}) {
        // With a baseline set, a refused page size no longer gives error 1101 but a successful
        // answer with no rows and a count of 0.
        const auto empty = Details(current, 1, size);
        ASSERT_TRUE(empty["result"].GetBool()) << size;
        EXPECT_TRUE(empty["body"]["allOperators"].Empty());
        EXPECT_EQ(empty["body"]["count"].GetInt(), 0);
    }
}

// Each request is followed by a sign that the backend still works: a heart check, a later answer,
// or the full count of 5.
TEST_F(CommunicationViewsEndToEnd, HostileParametersAreRefusedOrBoundAndUnbuiltCommandsAreUnknown)
{
    const std::string cluster = ImportTextCluster("text", Model());
    ASSERT_FALSE(cluster.empty()) << backend.Server().ReadLog();
    // The check refuses the semicolon; past it, the order column is one of a fixed list anyway.
    const auto dropped = Details(cluster, 1, 10, R"(,"orderBy":"elapseTime; DROP TABLE communication_time_info")");
    EXPECT_EQ(Code(dropped), 1101);
    EXPECT_TRUE(backend.HeartCheck());
    const auto quoted = Ask("communication/operatorDetails",
                            R"({"iterationId":"1","rankId":"0","stage":"s","groupIdHash":"' OR '1'='1",)"
                            R"("clusterPath":)" + Quoted(cluster) + R"(,"pageSize":10,"currentPage":1})");
    EXPECT_EQ(Code(quoted), 1101);
    EXPECT_TRUE(backend.HeartCheck());
    // The dashes pass the parameter check, unlike the semicolon and the quotes. They reach the
    // query as part of a plain value, and as no rank is called "0--" the answer succeeds with a
    // count of 0.
    const auto dashes = Ask("communication/operatorDetails",
                            R"({"iterationId":"1","rankId":"0--","stage":"s","groupIdHash":"g01",)"
                            R"("clusterPath":)" + Quoted(cluster) + R"(,"pageSize":10,"currentPage":1})");
    ASSERT_TRUE(dashes["result"].GetBool());
    EXPECT_EQ(dashes["body"]["count"].GetInt(), 0);
    EXPECT_TRUE(backend.HeartCheck());
    // 100000 digits are valid JSON but are refused by the parameter check with the same 1101.
    const auto longIteration = Ask("communication/operatorDetails",
                                   R"({"iterationId":")" + std::string(100000, '1') +
                                       R"(","rankId":"0","stage":"s","groupIdHash":"g01","clusterPath":)" +
                                       Quoted(cluster) + R"(,"pageSize":10,"currentPage":1})");
    EXPECT_EQ(Code(longIteration), 1101);
    EXPECT_TRUE(backend.HeartCheck());
    EXPECT_EQ(Details(cluster, 1, 10)["body"]["count"].GetInt(), 5);  // the tables are intact

    // A file that is no cluster database was never registered as one.
    const fs::path notCluster = data.Path() / "plain.txt";
    Vorn::Test::WriteFile(notCluster, "plain");
    // The path exists this time, but the answer is the same 3101 as for a path that does not: what
    // counts is whether the cluster was registered.
    EXPECT_EQ(Code(Bandwidth(notCluster.string(), "broadcast_2")), 3101);

    // A request without an operator is answered under its own command, refused.
    const auto lists = Ask("communication/operatorLists", R"({"clusterPath":)" + Quoted(cluster) + "}");
    ASSERT_TRUE(lists.IsObject());
    EXPECT_FALSE(lists["result"].GetBool());
    // This command shares its reader with "communication/duration/list", so the refusal must still
    // carry the name the client sent.
    EXPECT_STREQ(lists["command"].GetString(), "communication/operatorLists");
    EXPECT_EQ(Code(lists), 1101);
}

TEST_F(CommunicationViewsEndToEnd, SixteenConcurrentDetailRequestsAreAllAnswered)
{
    const std::string cluster = ImportTextCluster("text", Model());
    ASSERT_FALSE(cluster.empty()) << backend.Server().ReadLog();
    const std::string params = R"({"iterationId":"1","rankId":"0","stage":"s","groupIdHash":"g01","clusterPath":)" +
                               Quoted(cluster) + R"(,"pageSize":10,"currentPage":1})";
    std::vector<int> ids;
    for (int index = 0; index < 16; ++index) {
        // All 16 requests are sent before the first answer is read, so that they can overlap in
        // the backend.
        ids.push_back(backend.NextRequestId());
        ASSERT_TRUE(backend.Send(Vorn::Test::RequestJson(ids.back(), "communication", "communication/operatorDetails",
                                                         params)));
    }
    int answered = 0;
    for (int index = 0; index < 16; ++index) {
        // Answers may arrive in any order, so they are counted and not matched with their ids.
        // There are exactly 16 attempts: a missing, failed or wrong answer leaves the count short.
        const auto answer = Vorn::Test::ReceiveCommand(backend.Client(), "communication/operatorDetails");
        if (answer && answer->json["result"].GetBool() && answer->json["body"]["count"].GetInt() == 5) {
            ++answered;
        }
    }
    EXPECT_EQ(answered, 16);
}

// Imports the same model through both storages and expects the same bandwidths, names and details,
// apart from small rounding differences.
TEST_F(CommunicationViewsEndToEnd, TheProfilerStorageAnswersAsTheTextStorage)
{
    const std::string text = ImportTextCluster("text", Model());
    ASSERT_FALSE(text.empty()) << backend.Server().ReadLog();
    const std::string profiler = ImportProfilerCluster("profiler", Model());
    ASSERT_FALSE(profiler.empty()) << backend.Server().ReadLog();
    // Takes the document by value because a rapidjson document can be moved but not copied; the
    // answers passed in are temporaries. Transit time and packet ratio are left out of the rows,
    // so they are not compared.
    const auto strip = [](rapidjson::Document answer) {
        std::vector<std::string> rows;
        for (const auto& item : answer["body"]["items"].GetArray()) {
            rows.push_back(std::string(item["transportType"].GetString()) + " " +
                           std::to_string(item["transitSize"].GetDouble()) + " " +
                           std::to_string(item["bandwidth"].GetDouble()));
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    EXPECT_EQ(strip(Bandwidth(text, "broadcast_2")), strip(Bandwidth(profiler, "broadcast_2")));
    // Both sides are ordered by name so that rows with the same index describe the same operator.
    const std::string order = R"(,"orderBy":"operatorName","order":"ascend")";
    const auto fromText = Details(text, 1, 10, order);
    const auto fromProfiler = Details(profiler, 1, 10, order);
    ASSERT_TRUE(fromProfiler["result"].GetBool()) << BackendSession::Text(fromProfiler);
    EXPECT_EQ(fromProfiler["body"]["count"].GetInt(), 5);
    EXPECT_EQ(Names(fromText), Names(fromProfiler));
    // The loop runs over the text side's rows and uses the same index on the profiler side, so it
    // relies on both answers having equally many rows.
    for (rapidjson::SizeType index = 0; index < fromText["body"]["allOperators"].Size(); ++index) {
        for (const char* column : {"elapseTime", "transitTime", "sdmaBw", "rdmaBw", "synchronizationTimeRatio"}) {
            // The tolerance of 0.001 lets the two storages differ in how they round their values.
            EXPECT_NEAR(fromText["body"]["allOperators"][index][column].GetDouble(),
                        fromProfiler["body"]["allOperators"][index][column].GetDouble(), 1e-3)
                << index << " " << column;
        }
    }
}

}  // namespace
