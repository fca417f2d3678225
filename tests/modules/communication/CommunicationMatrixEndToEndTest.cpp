// The communication matrix page and the slow-rank list over the WebSocket, after "import/action"
// of generated cluster folders: "communication/matrix/group", "communication/matrix/bandwidthInfo",
// "communication/matrix/sortOpNames" and "communication/duration/slow-rank/list", on both
// storages, against a baseline cluster, and under hostile parameters.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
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

// A TEXT cluster is a set of output files that the server imports into its own "cluster.db". A
// PROFILER cluster brings a ready "cluster_analysis.db". Table names differ between the two, while
// the answers are expected to be the same.
enum class Storage { TEXT, PROFILER };

// The start of the log line counted to tell a newly written matrix body from one that was kept.
constexpr const char* MATRIX_WRITTEN = "Matrix body written: ";

// Group "gA" of ranks 1, 2, 9 and 10 runs two operators; "g0" of rank 0 and 3 runs one.
ClusterOutputModel MatrixModel()
{
    ClusterOutputModel model;
    // Ranks 9 and 10 are there because text order and number order differ for them: as text "10"
    // comes before "2".
    model.ranks = {"0", "1", "2", "3", "9", "10"};
    model.steps = {1, 2};
    model.groups = {{{"1", "2", "9", "10"}, "gA", "dp", "dp", "0"}, {{"0", "3"}, "g0", "tp", "tp", "1"}};
    // The number beside each name is the index of the group that runs the operator, so 0 is "gA"
    // and 1 is "g0".
    model.operators = {{"broadcast_2", 0}, {"allreduce_1", 0}, {"allgather_3", 1}};
    // Five decimals, so that rounding the difference to four of them shows.
    model.linkSizes["allreduce_1"] = 0.12345;
    return model;
}

// Request helpers take extra members first ("key":value,): of two equal keys the first is read.

// Totals in microseconds per rank (the file holds milliseconds).
void SetTotals(ClusterOutputModel& model, const std::vector<std::pair<std::string, double>>& totals)
{
    for (const auto& [rank, microseconds] : totals) {
        model.totalElapse[rank] = microseconds / 1000.0;
    }
}

// "g3": 100, 95, 80; "g5": 100, 50, 40, 30, 20; "gT": ranks 9 and 10 tied; "g1": one rank;
// "gS" runs a send operator; "gZ": every total 0.
ClusterOutputModel SlowRankModel()
{
    ClusterOutputModel model;
    model.ranks = {"0", "1", "2", "3", "4", "5", "6", "7", "9", "10", "11", "12", "13", "14", "15", "16"};
    model.steps = {1, 2};
    model.groups = {{{"0", "1", "2"}, "g3", "dp", "dp", "0"},
                    {{"3", "4", "5", "6", "7"}, "g5", "dp", "dp", "1"},
                    {{"9", "10"}, "gT", "dp", "dp", "2"},
                    {{"11"}, "g1", "dp", "dp", "3"},
                    {{"12", "13"}, "gS", "dp", "dp", "4"},
                    {{"14", "15", "16"}, "gZ", "dp", "dp", "5"}};
    // "g3" alone has two operators, and a rank's total is shared between them as one third and two
    // thirds: 100 becomes 33.3 for allreduce_1 and 66.7 for broadcast_2. This lets the order of
    // operators below a slow rank be checked.
    model.operators = {{"allreduce_1", 0}, {"broadcast_2", 0}, {"allreduce_3", 1},
                       {"allreduce_4", 2}, {"allreduce_5", 3}, {"Send_6", 4},
                       {"allreduce_7", 5}};
    SetTotals(model, {{"0", 100}, {"1", 95}, {"2", 80}, {"3", 100}, {"4", 50}, {"5", 40}, {"6", 30}, {"7", 20},
                      {"9", 70}, {"10", 70}, {"11", 70}, {"12", 100}, {"13", 10}, {"14", 0}, {"15", 0}, {"16", 0}});
    return model;
}

// Runs each test once per storage against a backend of its own. Projects are written below `data`,
// imported through the server, and then addressed by the path of their "cluster" folder.
class CommunicationMatrixEndToEnd : public ::testing::TestWithParam<Storage> {
protected:
    void SetUp() override { ASSERT_TRUE(backend.IsReady()); }

    // Gives the cluster path to use in requests, or an empty string when the import showed no
    // cards or no groups came within a minute. Callers must check for the empty string before
    // asking anything.
    std::string ImportCluster(const std::string& name, const ClusterOutputModel& model)
    {
        return GetParam() == Storage::TEXT ? ImportTextCluster(name, model) : ImportProfilerCluster(name, model);
    }

    std::string ImportTextCluster(const std::string& name, const ClusterOutputModel& model)
    {
        const fs::path root = data.Path() / name;
        Vorn::Test::WriteTextClusterProject(root, model);
        return Imported(name, root);
    }

    std::string ImportProfilerCluster(const std::string& name, const ClusterOutputModel& model)
    {
        const fs::path root = data.Path() / name;
        Vorn::Test::WriteProfilerClusterProject(root, {ClusterOutputBuilder(model).AnalysisSql()});
        return Imported(name, root);
    }

    std::string Imported(const std::string& name, const fs::path& root)
    {
        if (BackendSession::Cards(backend.ImportCluster(name, root)).empty()) {
            return {};
        }
        const std::string cluster = (root / "cluster").string();
        // The cluster import ends after the ranks': ask until its groups answer.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto answer = Groups(cluster);
            // A successful result alone proves nothing, since a cluster the server does not know
            // also answers success with an empty list. Only a row shows that the import has got as
            // far as the groups.
            if (answer.IsObject() && answer["result"].GetBool() && !answer["body"]["data"].Empty()) {
                return cluster;
            }
            std::this_thread::yield();
        }
        return {};
    }

    // Both clusters must already be imported. ASSERT and FAIL need a function without a return
    // value and leave just this function, so after a failure here the calling test still runs its
    // next line.
    void SetBaseline(const std::string& project, const std::string& baseline, const std::string& current)
    {
        const auto set = backend.SendAndAwait(
            Vorn::Test::RequestJson(backend.NextRequestId(), "global", "global/setBaseline",
                                    R"({"projectName":)" + Quoted(project) + R"(,"filePath":)" + Quoted(baseline) +
                                        R"(,"baselineClusterPath":)" + Quoted(baseline) +
                                        R"(,"currentClusterPath":)" + Quoted(current) + "}",
                                    "current"),
            "global/setBaseline");
        ASSERT_TRUE(set.IsObject() && set["result"].GetBool()) << BackendSession::Text(set);
        // The baseline's database is registered once its parse (a reuse) is done.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto groups = Groups(current, R"("isCompare":true,)");
            ASSERT_TRUE(groups.IsObject()) << backend.Server().ReadLog();
            for (const auto& row : groups["body"]["data"].GetArray()) {
                // Until the baseline can be read, rows carry a hash on the compare side alone. The
                // first hash on the baseline side is therefore the sign that comparisons can be
                // asked.
                if (!std::string(row["groupIdHash"]["baseline"].GetString()).empty()) {
                    return;
                }
            }
            std::this_thread::yield();
        }
        FAIL() << "the baseline cluster never answered";
    }

    rapidjson::Document Ask(const std::string& command, const std::string& params)
    {
        return backend.AskModule("communication", command, params);
    }

    // Adds quotes but escapes nothing, so the text must already be fit for a JSON string. One
    // refusal check uses this to send an escaped control character.
    static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

    rapidjson::Document Groups(const std::string& cluster, const std::string& more = "")
    {
        return Ask("communication/matrix/group",
                   "{" + more + R"("iterationId":"1","baselineIterationId":"1","clusterPath":)" + Quoted(cluster) + "}");
    }

    rapidjson::Document Matrix(const std::string& cluster, const std::string& op, const std::string& more = "")
    {
        return Ask("communication/matrix/bandwidthInfo",
                   "{" + more + R"("stage":"s","iterationId":"1","groupIdHash":"gA","pgName":"dp","operatorName":)" +
                       Quoted(op) + R"(,"clusterPath":)" + Quoted(cluster) + "}");
    }

    rapidjson::Document SortOpNames(const std::string& cluster, const std::string& more = "")
    {
        return Ask("communication/matrix/sortOpNames",
                   "{" + more + R"("iterationId":"1","stage":"s","pgName":"dp","groupIdHash":"gA","clusterPath":)" +
                       Quoted(cluster) + "}");
    }

    rapidjson::Document SlowRanks(const std::string& cluster, const std::string& group, const std::string& more = "")
    {
        return Ask("communication/duration/slow-rank/list",
                   "{" + more + R"("iterationId":"1","operatorName":"Total Op Info","stage":"s","pgName":"dp","groupIdHash":)" +
                       Quoted(group) + R"(,"clusterPath":)" + Quoted(cluster) + "}");
    }

    // Gives 0 for an answer without an error and also when no answer came, so a 0 does not prove
    // success. Tests compare it with a definite error code or look at the result as well.
    static int Code(const rapidjson::Document& answer)
    {
        return answer.IsObject() && answer.HasMember("error") ? answer["error"]["code"].GetInt() : 0;
    }

    // "group parallelStrategy compare baseline" per row.
    static std::vector<std::string> GroupRows(const rapidjson::Document& answer)
    {
        // An empty field keeps its separator. Without a baseline a row ends in a space, as in "(0,
        // 3) tp g0 ", and a group found on the baseline side alone has two spaces before its hash,
        // as in "(0, 3) pp  g0".
        std::vector<std::string> rows;
        for (const auto& row : answer["body"]["data"].GetArray()) {
            EXPECT_STREQ(row["type"].GetString(), "");
            rows.push_back(std::string(row["group"].GetString()) + " " + row["parallelStrategy"].GetString() + " " +
                           row["groupIdHash"]["compare"].GetString() + " " +
                           row["groupIdHash"]["baseline"].GetString());
        }
        return rows;
    }

    static std::vector<std::string> Links(const rapidjson::Document& answer)
    {
        // Keeps the order of the answer, so that callers can check how the server sorts.
        std::vector<std::string> links;
        for (const auto& row : answer["body"]["matrixList"].GetArray()) {
            links.push_back(std::to_string(row["srcRank"].GetInt()) + "_" + std::to_string(row["dstRank"].GetInt()));
        }
        return links;
    }

    // "rankId totalDiffTime" per listed rank.
    static std::vector<std::string> SlowRows(const rapidjson::Document& answer)
    {
        std::vector<std::string> rows;
        for (const auto& row : answer["body"]["data"].GetArray()) {
            // std::to_string writes six decimals, so a difference of 20 reads "20.000000".
            rows.push_back(std::string(row["rankId"].GetString()) + " " +
                           std::to_string(row["totalDiffTime"].GetDouble()));
        }
        return rows;
    }

    // Declared before the backend and so destroyed after it: the folder outlives the session that
    // works in it.
    Vorn::Test::TempDir data{"pendrask-communication-matrix"};
    BackendSession backend;
};

TEST_P(CommunicationMatrixEndToEnd, GroupsLinksAndOperatorNamesWithoutABaseline)
{
    const std::string cluster = ImportCluster("matrix", MatrixModel());
    ASSERT_FALSE(cluster.empty()) << backend.Server().ReadLog();

    EXPECT_EQ(GroupRows(Groups(cluster)),
              (std::vector<std::string>{"(1, 2, 9, 10) dp gA ", "(0, 3) tp g0 "}));

    const auto matrix = Matrix(cluster, "broadcast_2");
    ASSERT_TRUE(matrix["result"].GetBool()) << BackendSession::Text(matrix);
    const std::vector<std::string> links = Links(matrix);
    // Four ranks with three partners each give 4 x 3 = 12 directed links.
    ASSERT_EQ(links.size(), 12U);
    EXPECT_TRUE(std::is_sorted(links.begin(), links.end()));
    const auto at = [&](const std::string& link) { return std::find(links.begin(), links.end(), link); };
    // Links are sorted as text. "0" comes before "_" in ASCII, so "10_2" stands ahead of "1_2",
    // which an order by rank number would reverse.
    EXPECT_LT(at("10_2"), at("1_2"));
    EXPECT_GT(at("2_1"), at("1_9"));
    for (const auto& row : matrix["body"]["matrixList"].GetArray()) {
        const auto& data = row["matrixData"];
        EXPECT_STREQ(data["compare"]["transportType"].GetString(), "PLOVEX");
        EXPECT_STREQ(data["compare"]["opName"].GetString(), "broadcast_2");
        EXPECT_DOUBLE_EQ(data["compare"]["transitSize"].GetDouble(), ClusterOutputBuilder::LinkSize(0));
        EXPECT_DOUBLE_EQ(data["compare"]["transitTime"].GetDouble(), ClusterOutputBuilder::LinkTime(0));
        // Without a comparison the baseline side is still present, with empty texts and zeros. The
        // difference is compare minus baseline, so here it equals the compare side.
        EXPECT_STREQ(data["baseline"]["transportType"].GetString(), "");
        EXPECT_STREQ(data["baseline"]["opName"].GetString(), "");
        EXPECT_EQ(data["baseline"]["transitSize"].GetDouble(), 0.0);
        EXPECT_EQ(data["baseline"]["bandwidth"].GetDouble(), 0.0);
        EXPECT_STREQ(data["diff"]["transportType"].GetString(), "");
        EXPECT_DOUBLE_EQ(data["diff"]["transitSize"].GetDouble(), ClusterOutputBuilder::LinkSize(0));
        EXPECT_DOUBLE_EQ(data["diff"]["bandwidth"].GetDouble(), 4.0);  // 2 MB in 0.5 ms
    }
    // 0.12345 MB against nothing: four decimals, half away from zero.
    const auto small = Matrix(cluster, "allreduce_1");
    ASSERT_FALSE(small["body"]["matrixList"].Empty());
    EXPECT_DOUBLE_EQ(small["body"]["matrixList"][0]["matrixData"]["diff"]["transitSize"].GetDouble(), 0.1235);
    // An operator that did not run gives an empty list and no error.
    EXPECT_TRUE(Matrix(cluster, "absent_9")["body"]["matrixList"].Empty());

    const auto names = SortOpNames(cluster);
    ASSERT_TRUE(names["result"].GetBool()) << BackendSession::Text(names);
    std::vector<std::string> listed;
    for (const auto& name : names["body"]["operatorName"].GetArray()) {
        listed.push_back(name.GetString());
    }
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
    EXPECT_NE(std::find(listed.begin(), listed.end(), "allreduce_1"), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "broadcast_2"), listed.end());
    // allgather_3 runs in "g0", so its absence shows that the names are limited to the group asked
    // for.
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "allgather_3"), listed.end());
    // The longer stage comes first in the request and is the one read. Its 600 letters are
    // accepted.
    EXPECT_TRUE(SortOpNames(cluster, R"("stage":")" + std::string(600, 's') + "\",")["result"].GetBool());
}

TEST_P(CommunicationMatrixEndToEnd, RefusalsAndUnknownClusters)
{
    const std::string cluster = ImportCluster("refusals", MatrixModel());
    ASSERT_FALSE(cluster.empty()) << backend.Server().ReadLog();
    const std::string never = (data.Path() / "never").string();

    // The commands treat a cluster that was never imported differently. The group and matrix views
    // answer success with empty data and log a line, the operator names answer error 3107, and the
    // slow-rank list further down answers 3001.
    const auto groups = Groups(never);
    ASSERT_TRUE(groups["result"].GetBool());
    EXPECT_TRUE(groups["body"]["data"].Empty());
    EXPECT_TRUE(backend.Server().WaitForLog("Fail to query compare group info."));
    // A semicolon passes the parameter check and just makes the path an unknown one. The control
    // character sent next fails the check itself, with 1101.
    const auto semicolon = Groups(cluster + ";");
    ASSERT_TRUE(semicolon["result"].GetBool()) << BackendSession::Text(semicolon);
    EXPECT_TRUE(semicolon["body"]["data"].Empty());
    EXPECT_EQ(Code(Groups(cluster + "\\u001f")), 1101);

    const auto matrix = Matrix(never, "broadcast_2");
    ASSERT_TRUE(matrix["result"].GetBool());
    EXPECT_TRUE(matrix["body"]["matrixList"].Empty());
    EXPECT_TRUE(backend.Server().WaitForLog("Failed to get compare matrix response data."));
    const auto refused = Matrix(cluster, "");
    EXPECT_EQ(Code(refused), 1101);
    EXPECT_STREQ(refused["moduleName"].GetString(), "communication");

    const auto unknown = SortOpNames(never);
    EXPECT_EQ(Code(unknown), 3107);
    EXPECT_STREQ(unknown["error"]["message"].GetString(), "Cluster analysis failed, unable to retrieve cluster data");
    // 501 letters pass the parameter check and fail later as an unknown cluster, while 4352
    // letters are refused by the check. The two codes tell these stages apart.
    EXPECT_EQ(Code(SortOpNames(std::string(501, 'c'))), 3107);
    EXPECT_EQ(Code(SortOpNames(std::string(4352, 'c'))), 1101);

    // Hostile texts are refused or bound: never another group's rows.
    const std::vector<std::string> plain = Links(Matrix(cluster, "broadcast_2"));
    for (const char* hostile : {"gA'", "gA;", "gA' OR '1'='1", "gA--"}) {
        SCOPED_TRACE(hostile);
        // The hostile hash stands before the helper's own "gA" and is the one read. If it were
        // pasted into the query, the text with OR could match rows of any group.
        const auto links = Matrix(cluster, "broadcast_2", std::string(R"("groupIdHash":)") + Quoted(hostile) + ",");
        EXPECT_TRUE(Code(links) == 1101 || links["body"]["matrixList"].Empty()) << BackendSession::Text(links);
        const auto slow = SlowRanks(cluster, hostile);
        EXPECT_TRUE(Code(slow) == 1101 || slow["body"]["data"].Empty()) << BackendSession::Text(slow);
        for (const char* field : {"operatorName", "iterationId", "pgName"}) {
            const auto answer = Matrix(cluster, "broadcast_2", std::string("\"") + field + "\":" + Quoted(hostile) + ",");
            // For these fields the unchanged list is accepted too, because a field that does not
            // narrow the rows may leave the answer as it was. Any other set of links would mean
            // that the text had altered the query.
            EXPECT_TRUE(Code(answer) == 1101 || answer["body"]["matrixList"].Empty() || Links(answer) == plain)
                << field;
        }
        // The server must still be alive after each text, not just after the last one.
        EXPECT_TRUE(backend.HeartCheck());
    }
    EXPECT_EQ(Links(Matrix(cluster, "broadcast_2")), plain);

    // Tables dropped under the running server: the views answer as they fail.
    const bool text = GetParam() == Storage::TEXT;
    const fs::path database = text ? fs::path(cluster) / "cluster.db"
                                   : fs::path(cluster) / "cluster_analysis_output" / "cluster_analysis.db";
    // The matrix table is dropped first and the group table only after the next checks, so the
    // failures in between come from the missing matrix alone.
    Vorn::Test::WriteSqlDatabase(database.string(), text ? "DROP TABLE communication_matrix;"
                                                         : "DROP TABLE ClusterCommunicationMatrix;");
    const auto noMatrix = SortOpNames(cluster);
    EXPECT_EQ(Code(noMatrix), 3105) << BackendSession::Text(noMatrix);
    EXPECT_STREQ(noMatrix["error"]["message"].GetString(), "Failed to query matrix sort operator names");
    EXPECT_TRUE(backend.Server().WaitForLog("Failed to get matrix sort op names response data."));
    // The same matrix was answered in full a moment ago. The empty list shows that a kept body is
    // not served once the database has changed beneath it.
    const auto noLinks = Matrix(cluster, "broadcast_2");
    ASSERT_TRUE(noLinks["result"].GetBool());
    EXPECT_TRUE(noLinks["body"]["matrixList"].Empty());
    Vorn::Test::WriteSqlDatabase(database.string(), text ? "DROP TABLE group_id;"
                                                         : "DROP TABLE CommunicationGroupMapping;");
    const auto noGroups = Groups(cluster);
    ASSERT_TRUE(noGroups["result"].GetBool());
    EXPECT_TRUE(noGroups["body"]["data"].Empty()) << BackendSession::Text(noGroups);
    EXPECT_TRUE(backend.HeartCheck());
}

TEST_P(CommunicationMatrixEndToEnd, ABaselineClusterIsMatchedByNameAndRanks)
{
    ClusterOutputModel baselineModel = MatrixModel();
    // The hash differs from "gA" while name and ranks agree, so the single row "gA bA" below can
    // only come from matching by name and ranks.
    baselineModel.groups[0].hash = "bA";
    baselineModel.groups[1].pgName = "pp";  // (0, 3) under another name: two rows
    baselineModel.linkSizes["broadcast_2"] = 2.00005;
    // Lets the baseline's "g0" run broadcast_2 as well, which gives the later request with no
    // compare side the links between ranks 0 and 3.
    baselineModel.operators.push_back({"broadcast_2", 1});
    const std::string baseline = ImportCluster("base", baselineModel);
    ASSERT_FALSE(baseline.empty()) << backend.Server().ReadLog();
    const std::string current = ImportCluster("current", MatrixModel());
    ASSERT_FALSE(current.empty()) << backend.Server().ReadLog();
    SetBaseline("base", baseline, current);

    EXPECT_EQ(GroupRows(Groups(current, R"("isCompare":true,)")),
              (std::vector<std::string>{"(1, 2, 9, 10) dp gA bA", "(0, 3) pp  g0", "(0, 3) tp g0 "}));

    // Each side has its own iteration and its own hash: iteration 1 of "gA" is compared with
    // iteration 2 of "bA".
    const auto matrix = Matrix(current, "broadcast_2", R"("isCompare":true,"baselineIterationId":"2",)"
                                                      R"("baselineGroupIdHash":"bA",)");
    ASSERT_EQ(Links(matrix).size(), 12U) << BackendSession::Text(matrix);
    for (const auto& row : matrix["body"]["matrixList"].GetArray()) {
        const auto& data = row["matrixData"];
        EXPECT_STREQ(data["baseline"]["transportType"].GetString(), "PLOVEX");
        // 2 - 2.00005 = -0.00005: away from zero.
        EXPECT_DOUBLE_EQ(data["diff"]["transitSize"].GetDouble(), -0.0001);
    }
    // A link on the baseline side only gives its negated numbers.
    const auto onlyBaseline = Matrix(current, "broadcast_2", R"("isCompare":true,"baselineIterationId":"1",)"
                                                            R"("baselineGroupIdHash":"g0","groupIdHash":"none",)");
    // The group "none" has no rows in the current cluster, so both links come from the baseline.
    // The list is the union of both sides, not the compare side with additions.
    ASSERT_EQ(Links(onlyBaseline), (std::vector<std::string>{"0_3", "3_0"}));
    for (const auto& row : onlyBaseline["body"]["matrixList"].GetArray()) {
        const auto& data = row["matrixData"];
        EXPECT_STREQ(data["compare"]["opName"].GetString(), "");
        EXPECT_EQ(data["compare"]["transitSize"].GetDouble(), 0.0);
        // The difference is rounded to four decimals and may be off by up to 0.00005 from the
        // negated baseline value, hence the tolerance.
        EXPECT_NEAR(data["diff"]["transitSize"].GetDouble(), -data["baseline"]["transitSize"].GetDouble(), 1e-4);
        EXPECT_NEAR(data["diff"]["bandwidth"].GetDouble(), -data["baseline"]["bandwidth"].GetDouble(), 1e-4);
    }

    // While a baseline is set the total is the only operator, even for refused parameters.
    for (const std::string& cluster : {current, std::string(";")}) {
        // The request has no "isCompare" member. The baseline set earlier in the server decides
        // the answer, ahead of the check that would look at the path ";".
        const auto names = SortOpNames(cluster);
        ASSERT_TRUE(names["result"].GetBool());
        ASSERT_EQ(names["body"]["operatorName"].Size(), 1U);
        EXPECT_STREQ(names["body"]["operatorName"][0].GetString(), "Total Op Info");
    }
}

// A repeat answers the body kept from the first answer; a comparison is a matrix of its own, and
// the matrix asked alone again after it is the first one.
TEST_P(CommunicationMatrixEndToEnd, ARepeatAnswersTheFirstBodyAndAComparisonItsOwn)
{
    ClusterOutputModel baselineModel = MatrixModel();
    baselineModel.linkSizes["broadcast_2"] = 2.00005;
    const std::string baseline = ImportCluster("base", baselineModel);
    ASSERT_FALSE(baseline.empty()) << backend.Server().ReadLog();
    const std::string current = ImportCluster("current", MatrixModel());
    ASSERT_FALSE(current.empty()) << backend.Server().ReadLog();

    const auto first = Matrix(current, "broadcast_2");
    ASSERT_EQ(Links(first).size(), 12U) << BackendSession::Text(first);
    // Each body written is logged: a repeat served from the kept one writes none.
    const size_t written = backend.Server().CountInLog(MATRIX_WRITTEN);
    // Needed for the equal counts below to mean something: if the log text did not match, they
    // would compare 0 with 0 and pass.
    EXPECT_GE(written, 1U);
    const auto again = Matrix(current, "broadcast_2");
    // Different request ids show that the second answer belongs to a new request, although its
    // body is the same.
    EXPECT_NE(first["requestId"].GetInt(), again["requestId"].GetInt());
    EXPECT_TRUE(first["body"] == again["body"]) << BackendSession::Text(again);
    EXPECT_EQ(backend.Server().CountInLog(MATRIX_WRITTEN), written);

    SetBaseline("base", baseline, current);
    const auto compared = Matrix(current, "broadcast_2", R"("isCompare":true,"baselineIterationId":"1",)"
                                                        R"("baselineGroupIdHash":"gA",)");
    ASSERT_EQ(Links(compared), Links(first)) << BackendSession::Text(compared);
    for (const auto& row : compared["body"]["matrixList"].GetArray()) {
        EXPECT_STREQ(row["matrixData"]["baseline"]["transportType"].GetString(), "PLOVEX");
        EXPECT_DOUBLE_EQ(row["matrixData"]["diff"]["transitSize"].GetDouble(), -0.0001);
    }
    const size_t withComparison = backend.Server().CountInLog(MATRIX_WRITTEN);
    // The comparison asks for the same operator, group and iteration, yet must write a body of its
    // own. If it were served from the kept one, the baseline side would be empty.
    EXPECT_GT(withComparison, written);
    EXPECT_TRUE(Matrix(current, "broadcast_2")["body"] == first["body"]);
    // No further body was written, so the comparison has not displaced the first matrix.
    EXPECT_EQ(backend.Server().CountInLog(MATRIX_WRITTEN), withComparison);
}

// Groups without process-group names: the text cluster's group file in the "collective" layout
// (hashes from the matrix and communication files), the analysis database with empty names.
TEST_P(CommunicationMatrixEndToEnd, UnnamedGroupsAreMatchedByRanksAndOperatorTypes)
{
    // Takes the model by value, so clearing the names leaves the caller's model as it was.
    const auto unnamed = [&](const std::string& name, ClusterOutputModel model) {
        for (ClusterOutputModel::Group& group : model.groups) {
            group.pgName.clear();
        }
        const std::string cluster = ImportCluster(name, model);
        return cluster;
    };
    // Only text clusters have a group file, so the other layout is tried for them alone. The
    // project is put together by hand because the file has to be replaced after the outputs are
    // written and before the import starts.
    if (GetParam() == Storage::TEXT) {
        // Rewritten before the import: the importer reads the layout of the file it finds.
        ClusterOutputModel model = MatrixModel();
        const fs::path root = data.Path() / "layout";
        Vorn::Test::MakeTrainingRun(root / "cluster" / "run0", 0);
        Vorn::Test::MakeTrainingRun(root / "cluster" / "run1", 1);
        const fs::path output = root / "cluster" / "cluster_analysis_output";
        ClusterOutputBuilder(model).WriteAll(output);
        // This layout lists bare rank sets without hashes or names. The second set is deliberately
        // out of order: it must come out as (1, 2, 9, 10), sorted by number, and still find its
        // hash "gA" through its ranks.
        ClusterOutputBuilder::WriteText(output / ClusterOutputBuilder::GROUP_FILE,
                                        R"({"p2p": [], "collective": [["0", "3"], ["10", "9", "2", "1"]]})");
        const std::string cluster = Imported("layout", root);
        ASSERT_FALSE(cluster.empty()) << backend.Server().ReadLog();
        EXPECT_EQ(GroupRows(Groups(cluster)), (std::vector<std::string>{"(0, 3)  g0 ", "(1, 2, 9, 10)  gA "}));
    }
    ClusterOutputModel baselineModel = MatrixModel();
    // Leaves out allreduce_1. Without names, groups are paired by ranks together with the kinds of
    // operator they ran, so (0, 3) still pairs up, while (1, 2, 9, 10) falls apart into one row
    // for each side.
    baselineModel.operators = {{"broadcast_2", 0}, {"allgather_3", 1}};
    const std::string baseline = unnamed("base", baselineModel);
    ASSERT_FALSE(baseline.empty()) << backend.Server().ReadLog();
    const std::string current = unnamed("current", MatrixModel());
    ASSERT_FALSE(current.empty()) << backend.Server().ReadLog();
    SetBaseline("base", baseline, current);

    // (1, 2, 9, 10) ran allreduce and broadcast here, only broadcast in the baseline.
    EXPECT_EQ(GroupRows(Groups(current, R"("isCompare":true,)")),
              (std::vector<std::string>{"(0, 3)  g0 g0", "(1, 2, 9, 10)  gA ", "(1, 2, 9, 10)   gA"}));
    // Without operators in the iteration a group is keyed by its rank set alone.
    EXPECT_EQ(GroupRows(Groups(current, R"("isCompare":true,"iterationId":"7","baselineIterationId":"7",)")),
              (std::vector<std::string>{"(0, 3)  g0 g0", "(1, 2, 9, 10)  gA gA"}));
}

TEST_P(CommunicationMatrixEndToEnd, SlowRanksOfOneGroup)
{
    const std::string cluster = ImportCluster("slow", SlowRankModel());
    ASSERT_FALSE(cluster.empty()) << backend.Server().ReadLog();

    // The rank with the largest total is the fast one, and the others are measured by how far they
    // fall below it. Rank 1 is 5 below 100 and is not listed, rank 2 is 20 below and is.
    const auto three = SlowRanks(cluster, "g3");
    ASSERT_TRUE(three["result"].GetBool()) << BackendSession::Text(three);
    EXPECT_TRUE(three["body"]["hasAdvice"].GetBool());
    EXPECT_STREQ(three["body"]["fastRankId"].GetString(), "0");
    EXPECT_DOUBLE_EQ(three["body"]["fastTotalElapseTime"].GetDouble(), 100.0);
    EXPECT_EQ(SlowRows(three), (std::vector<std::string>{"2 20.000000"}));
    const auto& ops = three["body"]["data"][0]["opList"];
    // Thirds of 100 and of 80: broadcast_2 (two thirds) differs most.
    ASSERT_EQ(ops.Size(), 2U);
    // Operators are sorted by difference, largest first: 200/3 - 160/3 = 40/3 for broadcast_2,
    // then 100/3 - 80/3 = 20/3 for allreduce_1. Together they make up the 20 that rank 2 lacks.
    EXPECT_STREQ(ops[0]["name"].GetString(), "broadcast_2");
    EXPECT_NEAR(ops[0]["diffTime"].GetDouble(), 40.0 / 3, 1e-3);
    EXPECT_NEAR(ops[0]["maxTime"].GetDouble(), 200.0 / 3, 1e-3);
    EXPECT_NEAR(ops[0]["elapseTime"].GetDouble(), 160.0 / 3, 1e-3);
    EXPECT_STREQ(ops[1]["name"].GetString(), "allreduce_1");
    EXPECT_NEAR(ops[1]["diffTime"].GetDouble(), 20.0 / 3, 1e-3);

    // Four ranks fall behind by 50, 60, 70 and 80. The list holds the three largest, largest
    // first, so rank 4 with its 50 is left out.
    EXPECT_EQ(SlowRows(SlowRanks(cluster, "g5")),
              (std::vector<std::string>{"7 80.000000", "6 70.000000", "5 60.000000"}));
    // Both ranks have 70. Rank 10 is named as the fast one, and with no difference there is no
    // slow rank.
    const auto tied = SlowRanks(cluster, "gT");
    EXPECT_STREQ(tied["body"]["fastRankId"].GetString(), "10");
    EXPECT_TRUE(tied["body"]["data"].Empty());
    // With all totals at 0 the list is empty and the request does not fail.
    EXPECT_TRUE(SlowRanks(cluster, "gZ")["body"]["data"].Empty());
    // An empty iteration and "All" both sum the two steps: 100 + 100 = 200 for rank 0 and 80 + 80
    // = 160 for rank 2, so the difference doubles to 40.
    for (const char* all : {"", "All"}) {
        const auto summed = SlowRanks(cluster, "g3", std::string(R"("iterationId":)") + Quoted(all) + ",");
        EXPECT_DOUBLE_EQ(summed["body"]["fastTotalElapseTime"].GetDouble(), 200.0) << all;
        EXPECT_EQ(SlowRows(summed), (std::vector<std::string>{"2 40.000000"})) << all;
    }

    // A single rank has nothing to be compared with. hasAdvice is still true, so it does not mean
    // that a slow rank was found; callers must look at the list too.
    const auto one = SlowRanks(cluster, "g1");
    ASSERT_TRUE(one["result"].GetBool());
    EXPECT_TRUE(one["body"]["hasAdvice"].GetBool());
    EXPECT_STREQ(one["body"]["fastRankId"].GetString(), "");
    EXPECT_TRUE(one["body"]["data"].Empty());
    EXPECT_TRUE(backend.Server().WaitForLog("Not enough communication time info for analyze communication slow rank list."));

    // Here hasAdvice is false, as the request is of a kind that gets no advice. The totals of "gS"
    // are 100 and 10, a gap that would list rank 13 in another group, so it is the send operator
    // that rules it out.
    for (const std::string& more : {std::string(R"("groupIdHash":"gS",)"), std::string(R"("pgName":"pp",)"),
                                    std::string(R"("operatorName":"allreduce_1",)")}) {
        const auto none = SlowRanks(cluster, "g3", more);
        ASSERT_TRUE(none["result"].GetBool()) << more;
        EXPECT_FALSE(none["body"]["hasAdvice"].GetBool()) << more;
        EXPECT_TRUE(none["body"]["data"].Empty()) << more;
    }

    const auto unknown = SlowRanks((data.Path() / "never").string(), "g3");
    EXPECT_FALSE(unknown["result"].GetBool());
    EXPECT_EQ(Code(unknown), 3001);
    EXPECT_STREQ(unknown["error"]["message"].GetString(), "Failed to connect to database");
    EXPECT_TRUE(backend.Server().WaitForLog("Failed to get connection for analyze communication slow rank list."));
    // The empty path precedes the helper's real one and is the one read, so the request is refused
    // by the parameter check before a database is looked for.
    EXPECT_EQ(Code(SlowRanks(cluster, "g3", R"("clusterPath":"",)")), 1101);
}

INSTANTIATE_TEST_SUITE_P(BothStorages, CommunicationMatrixEndToEnd, ::testing::Values(Storage::TEXT, Storage::PROFILER),
                         [](const auto& info) { return info.param == Storage::TEXT ? "Text" : "Profiler"; });

}  // namespace
