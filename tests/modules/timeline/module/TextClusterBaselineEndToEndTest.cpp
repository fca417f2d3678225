// Cluster steps and baselines of text-profiling projects over the WebSocket, as the front end
// drives them, on generated cluster analysis outputs.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

using Vorn::Test::Answer;
using Vorn::Test::FindEvent;
using Vorn::Test::ImportParams;
using Vorn::Test::MakeTrainingRun;
using Vorn::Test::ReceiveCommand;
using Vorn::Test::ReceiveUntil;
using Vorn::Test::RequestJson;
using Vorn::Test::ServerProcess;
using Vorn::Test::TempDir;
using Vorn::Test::WsTestClient;

std::string BodyText(const Answer& answer, const char* member)
{
    return answer.json["body"][member].GetString();
}

// Imports `root` as `project` and waits for the import's last event.
std::vector<Answer> ImportAndWait(WsTestClient& client, int id, const std::string& project,
                                  const std::filesystem::path& root)
{
    if (!client.SendText(RequestJson(id, "timeline", "import/action", ImportParams(project, root.string(), "1")))) {
        return {};
    }
    return ReceiveUntil(client, "parse/heatmapCompleted");
}

TEST(TextClusterEndToEnd, ClusterStepsReportTheirOutcomeForTheClusterFolder)
{
    // Declared before the server: removed once the server has stopped writing into it.
    const TempDir data{"pendrask-text-cluster"};
    ServerProcess server;
    ASSERT_TRUE(server.IsListening()) << server.ReadLog();
    WsTestClient client;
    ASSERT_EQ(client.Connect(server.Port()), 101);

    // Neither output is there and the backend finds no analysis script: the first step fails.
    const auto failing = data.Path() / "failing";
    MakeTrainingRun(failing / "cluster" / "run0", 0);
    MakeTrainingRun(failing / "cluster" / "run1", 1);
    auto events = ImportAndWait(client, 1, "failing", failing);
    ASSERT_FALSE(events.empty()) << server.ReadLog();
    const auto* completed = FindEvent(events, "parse/clusterCompleted");
    ASSERT_NE(completed, nullptr) << server.ReadLog();
    EXPECT_EQ(BodyText(*completed, "parseResult"), "fail") << completed->text;
    EXPECT_EQ(BodyText(*completed, "clusterPath"), (failing / "cluster").string()) << completed->text;
    EXPECT_EQ(FindEvent(events, "parse/clusterStep2Completed"), nullptr);

    // With the cluster analysis outputs in the cluster folder, both steps report "ok" for it.
    const auto succeeding = data.Path() / "succeeding";
    MakeTrainingRun(succeeding / "cluster" / "run0", 0);
    MakeTrainingRun(succeeding / "cluster" / "run1", 1);
    Vorn::Test::ClusterOutputBuilder().WriteAll(succeeding / "cluster" / "cluster_analysis_output");
    ASSERT_TRUE(client.SendText(
        RequestJson(3, "timeline", "import/action", ImportParams("succeeding", succeeding.string(), "1"))));
    const auto reply = ReceiveCommand(client, "import/action");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    EXPECT_TRUE(reply->json["body"]["isCluster"].GetBool()) << reply->text;
    const auto first = ReceiveCommand(client, "parse/clusterCompleted");
    ASSERT_TRUE(first.has_value()) << server.ReadLog();
    EXPECT_EQ(BodyText(*first, "parseResult"), "ok") << first->text;
    EXPECT_TRUE(first->json["body"]["isShowCluster"].GetBool()) << first->text;
    const auto second = ReceiveCommand(client, "parse/clusterStep2Completed");
    ASSERT_TRUE(second.has_value()) << server.ReadLog();
    EXPECT_EQ(BodyText(*second, "parseResult"), "ok") << second->text;
    EXPECT_EQ(BodyText(*second, "clusterPath"), (succeeding / "cluster").string()) << second->text;
    EXPECT_FALSE(second->json["body"]["isAllPageParsed"].GetBool()) << second->text;
}

// A project stored by an earlier run of the backend is parsed as baseline under "Baseline_"
// and its rank; the open project's own folder is loaded already and is not parsed again.
TEST(TextBaselineEndToEnd, RankFolderBaselineParsesUnderItsBaselineKey)
{
    const TempDir work{"pendrask-text-baseline"};
    const auto baseOutput = MakeTrainingRun(work.Path() / "base", 2);
    const auto currentOutput = MakeTrainingRun(work.Path() / "current", 3);
    std::filesystem::create_directories(work.Path() / "server");
    {
        ServerProcess earlier(work.Path() / "server", {});
        ASSERT_TRUE(earlier.IsListening()) << earlier.ReadLog();
        WsTestClient client;
        ASSERT_EQ(client.Connect(earlier.Port()), 101);
        ASSERT_FALSE(ImportAndWait(client, 1, "base", work.Path() / "base").empty()) << earlier.ReadLog();
    }
    ServerProcess server(work.Path() / "server", {});
    ASSERT_TRUE(server.IsListening()) << server.ReadLog();
    WsTestClient client;
    ASSERT_EQ(client.Connect(server.Port()), 101);
    ASSERT_FALSE(ImportAndWait(client, 1, "current", work.Path() / "current").empty()) << server.ReadLog();

    ASSERT_TRUE(client.SendText(RequestJson(
        2, "global", "global/setBaseline",
        R"({"projectName":"base","filePath":")" + baseOutput.string() + R"("})", "current")));
    const auto reply = ReceiveCommand(client, "global/setBaseline");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    EXPECT_TRUE(reply->json["result"].GetBool()) << reply->text;
    EXPECT_EQ(BodyText(*reply, "errorMessage"), "") << reply->text;
    EXPECT_EQ(BodyText(*reply, "rankId"), "Baseline_2") << reply->text;
    EXPECT_EQ(BodyText(*reply, "cardName"), "Baseline_2") << reply->text;
    EXPECT_EQ(BodyText(*reply, "dbPath"), (baseOutput / "morvenic_data.db").string()) << reply->text;
    const auto success = ReceiveCommand(client, "parse/success");
    ASSERT_TRUE(success.has_value()) << server.ReadLog();
    EXPECT_STREQ(success->json["body"]["unit"]["metadata"]["cardId"].GetString(), "Baseline_2") << success->text;

    ASSERT_TRUE(client.SendText(RequestJson(
        3, "global", "global/setBaseline",
        R"({"projectName":"current","filePath":")" + currentOutput.string() + R"("})", "current")));
    const auto loaded = ReceiveCommand(client, "global/setBaseline");
    ASSERT_TRUE(loaded.has_value()) << server.ReadLog();
    EXPECT_EQ(BodyText(*loaded, "rankId"), "3") << loaded->text;
    EXPECT_TRUE(server.WaitForLog("Init Baseline, Already parsed.")) << server.ReadLog();
}

}  // namespace
