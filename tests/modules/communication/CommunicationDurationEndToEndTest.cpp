// The duration views over the WebSocket, after "import/action" of generated cluster folders:
// "communication/duration/iterations", "communication/duration/operatorNames" and the paged
// "communication/duration/list", on both storages, against a baseline cluster, and under hostile
// parameters.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "modules/communication/CommunicationDurationHandlers.h"
#include "tests/support/BackendSession.h"
#include "tests/support/ClusterDbBuilder.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/ClusterProjects.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::ClusterOutputBuilder;
using Vorn::Test::ClusterOutputModel;

// The test parameter: it selects which kind of cluster project ImportCluster writes and how Steps
// expects the steps to be named.
enum class Storage { TEXT, PROFILER };

// `count` ranks "0".. in one group "gD" running two operators, two steps.
ClusterOutputModel DurationModel(int count)
{
    // The names set here, "gD", "dp", "allreduce_1" and "broadcast_2", are repeated as literals in
    // the request helpers and the tests, so they have to change together. Twelve ranks give "0" to
    // "11", enough for byte order and numeric order to differ.
    ClusterOutputModel model;
    for (int rank = 0; rank < count; ++rank) {
        model.ranks.push_back(std::to_string(rank));
    }
    model.steps = {1, 2};
    model.groups = {{model.ranks, "gD", "dp", "dp", "0"}};
    model.operators = {{"allreduce_1", 0}, {"broadcast_2", 0}};
    return model;
}

// The helpers follow the order a test needs: ImportCluster writes and imports a project and
// returns its cluster path, SetBaseline optionally ties two such paths together, and the request
// helpers take the path. The backend and the folder belong to one test, so nothing is carried over
// to the next.
class CommunicationDurationEndToEnd : public ::testing::TestWithParam<Storage> {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests need no readiness
    // check of their own.
    void SetUp() override { ASSERT_TRUE(backend.IsReady()); }

    // Returns the cluster path once its steps can be queried, or an empty string when the import
    // lists no cards or the steps do not appear within a minute. Callers have to check for the
    // empty string before using the path.
    std::string ImportCluster(const std::string& name, const ClusterOutputModel& model)
    {
        const fs::path root = data.Path() / name;
        if (GetParam() == Storage::TEXT) {
            Vorn::Test::WriteTextClusterProject(root, model);
        } else {
            Vorn::Test::WriteProfilerClusterProject(root, {ClusterOutputBuilder(model).AnalysisSql()});
        }
        const auto messages = backend.ImportCluster(name, root);
        // Leaving here also protects messages.front() below, which needs at least one message.
        if (BackendSession::Cards(messages).empty()) {
            return {};
        }
        // The database each rank was imported into, as the reply lists the ranks.
        importedDbPaths.clear();
        // The map is refilled by each import, so after two imports it describes the second one.
        for (const auto& entry : messages.front().json["body"]["result"].GetArray()) {
            importedDbPaths[entry["cardName"].GetString()] = entry["dbPath"].GetString();
        }
        const std::string cluster = (root / "cluster").string();
        // The import's reply can arrive before the cluster has been parsed, so the iterations are
        // polled until the compare list has entries. A steady clock keeps the deadline independent
        // of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto answer = Iterations(cluster);
            if (Answered(answer) && !answer["body"]["iterationOrRankId"]["compare"].Empty()) {
                return cluster;
            }
            // Each pass already waits for a full round trip to the backend, so yielding is enough
            // between two questions.
            std::this_thread::yield();
        }
        return {};
    }

    // An iterations answer that holds both lists; one refused while a cluster is still being
    // parsed holds none.
    static bool Answered(const rapidjson::Document& answer)
    {
        // Each member is tested before the next level is indexed, because RapidJSON treats
        // operator[] on a missing member as an error. Changing the order would break the check for
        // refused answers.
        return answer.IsObject() && answer.HasMember("body") && answer["body"].IsObject() &&
               answer["body"].HasMember("iterationOrRankId") &&
               answer["body"]["iterationOrRankId"].HasMember("compare") &&
               answer["body"]["iterationOrRankId"].HasMember("baseline");
    }

    // Has to stay void, because ASSERT and FAIL return without a value. They end this helper and
    // record the failure, but do not return from the test that called it.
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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            // A successful reply to the request does not yet mean that the baseline can be
            // queried, so its list is polled in the same way as in ImportCluster.
            const auto answer = Iterations(current, R"("isCompare":true,)");
            ASSERT_TRUE(answer.IsObject());
            if (Answered(answer) && !answer["body"]["iterationOrRankId"]["baseline"].Empty()) {
                return;
            }
            std::this_thread::yield();
        }
        FAIL() << "the baseline cluster never answered";
    }

    // Extra members come first ("key":value,): of two equal keys the first is read.
    rapidjson::Document Iterations(const std::string& cluster, const std::string& more = "")
    {
        // `more` is placed right after the opening brace, so it has to be empty or end with a
        // comma.
        return backend.AskModule("communication", "communication/duration/iterations",
                                 "{" + more + R"("clusterPath":)" + Quoted(cluster) + "}");
    }

    // Asks for iteration "1" on both storages, although the analysis storage lists that step as
    // "step1"; the backend is expected to accept the bare number.
    rapidjson::Document Names(const std::string& cluster, const std::string& more = "")
    {
        return backend.AskModule("communication", "communication/duration/operatorNames",
                                 "{" + more + R"("iterationId":"1","stage":"s","pgName":"dp","groupIdHash":"gD",)"
                                              R"("clusterPath":)" + Quoted(cluster) + "}");
    }

    rapidjson::Document Durations(const std::string& cluster, int page, int size, const std::string& more = "")
    {
        // Because `more` comes first, it can override the members built here. With page 1, size 5
        // and "pageSize":1001, in front, the request holds pageSize twice and the backend reads
        // 1001.
        return backend.AskModule(
            "communication", "communication/duration/list",
            "{" + more + R"("iterationId":"1","operatorName":"allreduce_1","stage":"s","pgName":"dp",)"
                         R"("groupIdHash":"gD","currentPage":)" +
                std::to_string(page) + R"(,"pageSize":)" + std::to_string(size) + R"(,"clusterPath":)" +
                Quoted(cluster) + "}");
    }

    // Adds quotes without escaping anything. Text holding a double quote would break the request,
    // while a JSON escape sequence passes through and is decoded by the backend.
    static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

    // The analysis storage keeps its steps as "step<n>".
    std::vector<std::string> Steps() const
    {
        return GetParam() == Storage::TEXT ? std::vector<std::string>{"1", "2"}
                                           : std::vector<std::string>{"step1", "step2"};
    }

    // Gives 0 when there is no error, and also when the answer is not an object, so a comparison
    // with a specific code fails in both cases.
    static int Code(const rapidjson::Document& answer)
    {
        return answer.IsObject() && answer.HasMember("error") ? answer["error"]["code"].GetInt() : 0;
    }

    static std::vector<std::string> Texts(const rapidjson::Value& list)
    {
        std::vector<std::string> texts;
        for (const auto& text : list.GetArray()) {
            texts.push_back(text.GetString());
        }
        return texts;
    }

    // Keeps the order of the reply, which lets the tests compare sorting and paging directly. The
    // answer must hold "items", so refused answers are not to be passed in.
    static std::vector<std::string> Ranks(const rapidjson::Document& answer)
    {
        std::vector<std::string> ranks;
        for (const auto& item : answer["body"]["items"].GetArray()) {
            ranks.push_back(item["rankId"].GetString());
        }
        return ranks;
    }

    // The rank's database as the last import's reply names it; "" for a rank it does not list.
    std::string ImportedDbPath(const std::string& rank) const
    {
        // Looks up with find because operator[] would insert an entry and is not available in a
        // const method.
        const auto found = importedDbPaths.find(rank);
        return found == importedDbPaths.end() ? std::string() : found->second;
    }

    // Destroyed after the backend, since members are destroyed in reverse order of declaration.
    Vorn::Test::TempDir data{"pendrask-communication-durations"};
    BackendSession backend;
    std::map<std::string, std::string> importedDbPaths;
};

TEST_P(CommunicationDurationEndToEnd, SelectorsAndPagesOfTwelveRanks)
{
    const std::string cluster = ImportCluster("twelve", DurationModel(12));
    ASSERT_FALSE(cluster.empty()) << backend.Server().ReadLog();

    const auto iterations = Iterations(cluster);
    ASSERT_TRUE(iterations["result"].GetBool());
    EXPECT_EQ(Texts(iterations["body"]["iterationOrRankId"]["compare"]), Steps());
    EXPECT_TRUE(iterations["body"]["iterationOrRankId"]["baseline"].Empty());
    // Asking for a comparison when no baseline was set still succeeds with an empty list; the
    // failure shows up in the log alone.
    const auto noBaseline = Iterations(cluster, R"("isCompare":true,)");
    ASSERT_TRUE(noBaseline["result"].GetBool());
    EXPECT_TRUE(noBaseline["body"]["iterationOrRankId"]["baseline"].Empty());
    EXPECT_TRUE(backend.Server().WaitForLog("Fail to query baseline iterations info."));
    // A cluster path may hold '|' (no cluster there); a control character is refused.
    const auto piped = Iterations(cluster + "|x");
    ASSERT_TRUE(piped["result"].GetBool()) << BackendSession::Text(piped);
    EXPECT_TRUE(piped["body"]["iterationOrRankId"]["compare"].Empty());
    // The doubled backslash puts the six characters of the escape into the request, so the control
    // character appears only once the backend has decoded the JSON.
    const auto control = Iterations(cluster + "\\u0001x");
    EXPECT_EQ(Code(control), 1101);
    // NextRequestId() - 1 is the id of the request just sent, so the refusal is tied to its own
    // request.
    EXPECT_EQ(control["requestId"].GetInt(), backend.NextRequestId() - 1);

    const auto names = Names(cluster);
    ASSERT_TRUE(names["result"].GetBool()) << BackendSession::Text(names);
    const auto listed = Texts(names["body"]["operatorName"]);
    ASSERT_FALSE(listed.empty());
    // The total entry leads the list although the model has no operator of that name.
    EXPECT_EQ(listed.front(), "Total Op Info");
    EXPECT_NE(std::find(listed.begin(), listed.end(), "broadcast_2"), listed.end());
    // An unknown cluster is an error here, whereas the iterations request above answered one with
    // an empty list.
    const auto unknown = Names((data.Path() / "never").string());
    EXPECT_EQ(Code(unknown), 3106);
    EXPECT_STREQ(unknown["error"]["message"].GetString(), "Failed to query operator names");
    EXPECT_TRUE(backend.Server().WaitForLog("Failed to get operator names response data."));

    // Unpaged: the whole list, byte order, no total.
    const auto whole = Durations(cluster, 0, 0);
    ASSERT_TRUE(whole["result"].GetBool()) << BackendSession::Text(whole);
    // Ranks are compared as text: "10" and "11" come before "2" because '1' sorts before '2'.
    EXPECT_EQ(Ranks(whole), (std::vector<std::string>{"0", "1", "10", "11", "2", "3", "4", "5", "6", "7", "8", "9"}));
    EXPECT_FALSE(whole["body"].HasMember("total"));
    double sum = 0;
    double high = 0;
    // Starts far above any expected bandwidth, so the first row replaces it.
    double low = 1e300;
    for (const auto& item : whole["body"]["items"].GetArray()) {
        const double sdma = item["compareData"]["compare"]["sdmaBw"].GetDouble();
        sum += sdma;
        high = std::max(high, sdma);
        low = std::min(low, sdma);
        // Without a baseline that side is all zeros, and the difference is compare minus baseline,
        // so it equals the compare value.
        EXPECT_EQ(item["compareData"]["baseline"]["elapseTime"].GetDouble(), 0.0);
        EXPECT_DOUBLE_EQ(item["compareData"]["diff"]["elapseTime"].GetDouble(), item["compareData"]["compare"]["elapseTime"].GetDouble());
        // Each rank leads to the database it was imported into; only ranks 0 and 1 have runs.
        const std::string rank = item["rankId"].GetString();
        EXPECT_EQ(item["dbPath"].GetString(), ImportedDbPath(rank)) << rank;
        // The equality above would also hold if both paths were empty, so the two ranks that have
        // runs must name a database as well.
        if (rank == "0" || rank == "1") {
            EXPECT_FALSE(ImportedDbPath(rank).empty()) << rank;
        }
    }
    const auto& advice = whole["body"]["advice"];
    ASSERT_EQ(advice.Size(), 2U) << BackendSession::Text(whole);
    EXPECT_STREQ(advice[0]["type"].GetString(), "SDMA");
    EXPECT_STREQ(advice[1]["type"].GetString(), "RDMA");
    // The advice is recomputed from the twelve rows: the average is the sum over 12 and diff is
    // the maximum minus the minimum. The unpaged list is used because it holds all the rows.
    EXPECT_NEAR(advice[0]["avg"].GetDouble(), sum / 12, 1e-4);
    EXPECT_NEAR(advice[0]["max"].GetDouble(), high, 1e-4);
    EXPECT_NEAR(advice[0]["min"].GetDouble(), low, 1e-4);
    EXPECT_NEAR(advice[0]["diff"].GetDouble(), high - low, 1e-4);

    // Pages of 5: 5, 5, 2, then an empty page; the total and the advice on each.
    const std::vector<size_t> sizes = {5, 5, 2, 0};
    std::vector<std::string> paged;
    for (int page = 1; page <= 4; ++page) {
        const auto answer = Durations(cluster, page, 5);
        ASSERT_TRUE(answer["result"].GetBool()) << page;
        EXPECT_EQ(answer["body"]["total"].GetUint64(), 12U) << page;
        EXPECT_EQ(answer["body"]["items"].Size(), sizes[static_cast<size_t>(page - 1)]) << page;
        EXPECT_EQ(answer["body"]["advice"].Size(), 2U) << page;
        for (const std::string& rank : Ranks(answer)) {
            paged.push_back(rank);
        }
    }
    // Joined together, the pages must equal the unpaged list, so no rank is lost, repeated or
    // reordered at a page boundary.
    EXPECT_EQ(paged, Ranks(whole));

    // Each text overrides the valid page 1 and size 5. Refused are a size of 1001, a size of 0
    // combined with page 3 (0 with page 0 means unpaged), a page of 2^63, which is one more than a
    // signed 64-bit integer holds, and a page of 10000000001.
    for (const char* paging : {R"("pageSize":1001,)", R"("pageSize":0,"currentPage":3,)",
                               R"("currentPage":9223372036854775808,)", R"("currentPage":10000000001,)"}) {
        EXPECT_EQ(Code(Durations(cluster, 1, 5, paging)), 1101) << paging;
    }
    for (const char* hostile : {"allreduce_1'", "x;--", "a' OR '1'='1"}) {
        for (const char* field : {"operatorName", "iterationId", "groupIdHash"}) {
            const auto answer =
                Durations(cluster, 1, 5, std::string("\"") + field + "\":" + Quoted(hostile) + ",");
            // Either outcome is accepted: a refusal, or an answer that matches no rows. The code
            // is tested first because a refusal need not hold "items".
            EXPECT_TRUE(Code(answer) == 1101 || answer["body"]["items"].Empty()) << field << hostile;
        }
        const auto ranks = Durations(cluster, 1, 5, std::string(R"("rankList":[)") + Quoted(hostile) + "],");
        EXPECT_TRUE(ranks.IsObject()) << hostile;
        EXPECT_TRUE(backend.HeartCheck());
    }
    // The full list is read again to show that none of the requests above changed the stored data.
    EXPECT_EQ(Ranks(Durations(cluster, 0, 0)), Ranks(whole));
}

// The baseline has three ranks and the current cluster two, so rank "2" exists on the baseline
// side alone and its compare side has to be filled with zeros.
TEST_P(CommunicationDurationEndToEnd, ABaselineClusterFillsTheOtherSide)
{
    const std::string baseline = ImportCluster("base", DurationModel(3));
    ASSERT_FALSE(baseline.empty()) << backend.Server().ReadLog();
    const std::string current = ImportCluster("current", DurationModel(2));
    ASSERT_FALSE(current.empty()) << backend.Server().ReadLog();
    SetBaseline("base", baseline, current);

    const auto both = Iterations(current, R"("isCompare":true,)");
    ASSERT_TRUE(both.IsObject() && both["result"].GetBool()) << BackendSession::Text(both);
    EXPECT_EQ(Texts(both["body"]["iterationOrRankId"]["baseline"]), Steps());
    // The path ";" is answered with the total entry alone, unlike the unknown folder in the
    // previous test, which gives an error.
    const auto names = Names(";");
    ASSERT_TRUE(names["result"].GetBool());
    EXPECT_EQ(Texts(names["body"]["operatorName"]), (std::vector<std::string>{"Total Op Info"}));

    // Compares step 1 of the current cluster with step 2 of the baseline; both use the group hash
    // "gD".
    const auto compared = Durations(current, 1, 10, R"("isCompare":true,"baselineIterationId":"2",)"
                                                    R"("baselineGroupIdHash":"gD",)");
    ASSERT_TRUE(compared["result"].GetBool()) << BackendSession::Text(compared);
    // The rows are the union of both clusters' ranks, not just those of the current one.
    EXPECT_EQ(Ranks(compared), (std::vector<std::string>{"0", "1", "2"}));
    ASSERT_EQ(compared["body"]["items"].Size(), 3u) << BackendSession::Text(compared);
    const auto& onlyBaseline = compared["body"]["items"][2];
    EXPECT_EQ(onlyBaseline["compareData"]["compare"]["elapseTime"].GetDouble(), 0.0);
    EXPECT_GT(onlyBaseline["compareData"]["baseline"]["elapseTime"].GetDouble(), 0.0);
    // The difference is compare minus baseline, so with 0 on the compare side it is the negated
    // baseline time.
    EXPECT_DOUBLE_EQ(onlyBaseline["compareData"]["diff"]["elapseTime"].GetDouble(), -onlyBaseline["compareData"]["baseline"]["elapseTime"].GetDouble());
    // The advice looks at the compare side only: two ranks.
    const auto& rows = compared["body"]["items"];
    ASSERT_FALSE(compared["body"]["advice"].Empty()) << BackendSession::Text(compared);
    // Divided by 2, not 3: counting the zero row of rank "2" would lower the average by a third.
    const double average = (rows[0]["compareData"]["compare"]["sdmaBw"].GetDouble() + rows[1]["compareData"]["compare"]["sdmaBw"].GetDouble()) / 2;
    EXPECT_NEAR(compared["body"]["advice"][0]["avg"].GetDouble(), average, 1e-4);
}

TEST_P(CommunicationDurationEndToEnd, OperatorListsOfTwelveRanksOnOneAxis)
{
    const std::string cluster = ImportCluster("lists", DurationModel(12));
    ASSERT_FALSE(cluster.empty()) << backend.Server().ReadLog();
    // `more` follows the same rule as in the fixture's helpers: it comes first and ends with a
    // comma.
    const auto ask = [&](int page, int size, const std::string& more = "") {
        return backend.AskModule(
            "communication", "communication/operatorLists",
            "{" + more + R"("iterationId":"1","operatorName":"Total Op Info","stage":"s","pgName":"dp",)"
                         R"("groupIdHash":"gD","currentPage":)" +
                std::to_string(page) + R"(,"pageSize":)" + std::to_string(size) + R"(,"clusterPath":)" +
                Quoted(cluster) + "}");
    };
    const auto whole = ask(0, 0);
    ASSERT_TRUE(whole["result"].GetBool()) << BackendSession::Text(whole);
    const auto& body = whole["body"];
    EXPECT_FALSE(body.HasMember("total"));
    // Besides collecting the ids, this checks each rank's database path. It uses EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    const auto rankIds = [this](const rapidjson::Value& answerBody) {
        std::vector<std::string> ranks;
        for (const auto& rank : answerBody["data"].GetArray()) {
            EXPECT_EQ(rank["dbPath"].GetString(), ImportedDbPath(rank["rankId"].GetString()));
            ranks.push_back(rank["rankId"].GetString());
        }
        return ranks;
    };
    // The ranks are in numeric order here, "2" before "10", unlike the byte order of the duration
    // list.
    EXPECT_EQ(rankIds(body), (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));

    // A target operator: its first occurrence ends at one moment in every list.
    const auto aligned = ask(0, 0, R"("targetOperatorName":"broadcast_2",)");
    ASSERT_TRUE(aligned["result"].GetBool());
    std::vector<uint64_t> ends;
    for (const auto& rank : aligned["body"]["data"].GetArray()) {
        EXPECT_TRUE(rank["lists"]["baseline"].Empty());
        // Reset for each rank, as start times must not decrease within one list but are not
        // compared between lists.
        uint64_t previous = 0;
        for (const auto& item : rank["lists"]["compare"].GetArray()) {
            const uint64_t start = item["startTime"].GetUint64();
            EXPECT_GE(start, previous);
            previous = start;
            if (std::string(item["operatorName"].GetString()) == "broadcast_2") {
                // The end is the start plus the duration. The break leaves later occurrences out,
                // since the alignment concerns the first one.
                ends.push_back(start + item["duration"].GetUint64());
                break;
            }
        }
    }
    // Twelve entries mean that the target was found in every rank's list; without this check a
    // missing one would go unnoticed, and ends.front() needs an entry.
    ASSERT_EQ(ends.size(), 12U) << BackendSession::Text(aligned);
    EXPECT_EQ(std::count(ends.begin(), ends.end(), ends.front()), 12);

    // Pages by rank keep the whole result's span.
    std::vector<std::string> paged;
    for (int page = 1; page <= 3; ++page) {
        const auto answer = ask(page, 5);
        ASSERT_TRUE(answer["result"].GetBool());
        EXPECT_EQ(answer["body"]["total"].GetUint64(), 12U);
        // The span comes from all twelve ranks rather than the five on the page, so the time axis
        // stays the same while paging.
        EXPECT_EQ(answer["body"]["minTime"].GetUint64(), body["minTime"].GetUint64());
        EXPECT_EQ(answer["body"]["maxTime"].GetUint64(), body["maxTime"].GetUint64());
        for (const std::string& rank : rankIds(answer["body"])) {
            paged.push_back(rank);
        }
    }
    EXPECT_EQ(paged, rankIds(body));
    EXPECT_EQ(Code(ask(1, 1001)), 1101);
    EXPECT_TRUE(backend.HeartCheck());
}

// The generator names the instances Text and Profiler in place of 0 and 1; GoogleTest requires
// such names to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(BothStorages, CommunicationDurationEndToEnd,
                         ::testing::Values(Storage::TEXT, Storage::PROFILER),
                         [](const auto& info) { return info.param == Storage::TEXT ? "Text" : "Profiler"; });

// The rank names of the cluster database: a rank of one of several clusters imported together
// carries its cluster in front.
TEST(ClusterRankNames, TheClusterPrefixIsDropped)
{
    using Vorn::Module::Timeline::RankInfo;
    // With cluster "/runs/a", the name "/runs/a_3" becomes "3". The name stays whole when nothing
    // would remain, as with "/runs/a_", or when the prefix belongs to another cluster, as with
    // "/runs/b" and "/runs/a_3". The third record shows that a host in front of the rank is
    // dropped too.
    const std::vector<std::pair<RankInfo, std::string>> cases = {
        {{"", "", "3", "3", "3"}, "3"},
        {{"/runs/a", "", "/runs/a_3", "3", "/runs/a_3"}, "3"},
        {{"/runs/a", "host ", "host 3", "3", "3"}, "3"},
        {{"/runs/a", "", "/runs/a_", "", "/runs/a_"}, "/runs/a_"},
        {{"/runs/b", "", "/runs/a_3", "3", "/runs/a_3"}, "/runs/a_3"},
    };
    for (const auto& [record, name] : cases) {
        EXPECT_EQ(Vorn::Module::Communication::ClusterRankName(record), name) << record.rankName;
    }
}

}  // namespace
