// The Summary commands over clusters imported by a real "import/action": a text cluster (two
// training runs and the cluster analysis's text outputs) and a profiler cluster (an analysis
// database beside two profiler databases).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/modules/summary/handlers/SummaryTestClusters.h"
#include "tests/support/ClusterDbBuilder.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/ClusterProjects.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/SummarySession.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::ClusterOutputBuilder;
using Vorn::Test::ConfigJson;
using Vorn::Test::SummarySession;

const Vorn::Test::ParallelSizes FIXTURE_SIZES = {.dp = 2};

std::string ParseResult(const std::vector<Vorn::Test::NamedMessage>& messages, const std::string& name)
{
    for (const auto& message : messages) {
        if (message.name == name && message.json.IsObject() && message.json["body"].HasMember("parseResult")) {
            return message.json["body"]["parseResult"].GetString();
        }
    }
    return "<none>";
}

class SummaryImportedClusterEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog(); }

    // Imports `root` and waits for both cluster steps; the cluster path.
    std::string ImportCluster(const std::string& project, const fs::path& root)
    {
        const auto messages = session.Import(project, root, "parse/clusterStep2Completed");
        EXPECT_EQ(ParseResult(messages, "parse/clusterCompleted"), "ok") << session.Server().ReadLog();
        EXPECT_EQ(ParseResult(messages, "parse/clusterStep2Completed"), "ok") << session.Server().ReadLog();
        return (root / "cluster").string();
    }

    static std::string Params(const std::string& cluster, const std::string& more)
    {
        return "{" + ConfigJson(Vorn::Test::MEGATRON, FIXTURE_SIZES) + more +
               ",\"clusterPath\":" + SummarySession::Quote(cluster) + "}";
    }

    SummarySession session;
    Vorn::Test::TempDir data{"pendrask-summary-imported"};
};

TEST_F(SummaryImportedClusterEndToEnd, ATextClusterAnswersTopDataArrangementAndPerformance)
{
    const fs::path root = data.Path() / "text";
    Vorn::Test::WriteTextClusterProject(root);
    const std::string cluster = ImportCluster("text", root);

    const auto top = session.Ask("summary/queryTopData", R"({"clusterPath":)" + SummarySession::Quote(cluster) + "}");
    ASSERT_TRUE(top.IsObject());
    ASSERT_TRUE(top["result"].GetBool());
    const auto& info = top["body"]["baseInfo"]["compare"];
    EXPECT_EQ(info["rankCount"].GetUint(), 2u);
    EXPECT_EQ(info["stepNum"].GetUint(), 1u);
    EXPECT_STREQ(info["stepList"][0].GetString(), "1");

    // A rank found through the cluster's folder and its rank id when the file id names nothing:
    // the trace's communication statistics always hold their two kinds.
    const auto statistic = session.Ask("summary/statistic",
                                       R"({"rankId":"1","timeFlag":"communication","stepId":"","clusterPath":)" +
                                           SummarySession::Quote(cluster) + "}",
                                       "no-such-file");
    ASSERT_TRUE(statistic.IsObject());
    EXPECT_TRUE(statistic["result"].GetBool());
    EXPECT_EQ(statistic["body"]["summaryStatisticsItemList"].Size(), 2u) << session.Server().ReadLog();

    const auto view = session.Ask("parallelism/arrangement/all", Params(cluster, R"(,"dimension":"ep-dp-pp-cp-tp")"));
    ASSERT_TRUE(view.IsObject());
    ASSERT_TRUE(view["result"].GetBool()) << session.Server().ReadLog();
    EXPECT_EQ(view["body"]["size"].GetUint(), 2u);

    const auto performance = session.Ask("parallelism/performance/data",
                                         Params(cluster, R"(,"dimension":"ep-dp-pp-cp-tp","step":"1")"));
    ASSERT_TRUE(performance.IsObject());
    ASSERT_TRUE(performance["result"].GetBool()) << session.Server().ReadLog();
    const auto& items = performance["body"]["performance"];
    ASSERT_EQ(items.Size(), 2u);
    for (rapidjson::SizeType i = 0; i < items.Size(); ++i) {
        EXPECT_EQ(items[i]["index"].GetUint(), i);
        EXPECT_FALSE(items[i]["indicators"]["compare"].ObjectEmpty());
        EXPECT_TRUE(items[i]["commTimeIndicator"]["compare"].HasMember("dp")) << i;
    }
}

TEST_F(SummaryImportedClusterEndToEnd, AProfilerClusterIsConfiguredAndArranged)
{
    const fs::path root = data.Path() / "profiler";
    Vorn::Test::WriteProfilerClusterProject(root, {ClusterOutputBuilder().AnalysisSql()});
    const std::string cluster = ImportCluster("profiler", root);

    const auto set = session.Ask("summary/set/parallelStrategy", Params(cluster, ""));
    ASSERT_TRUE(set.IsObject());
    EXPECT_TRUE(set["result"].GetBool()) << session.Server().ReadLog();
    const auto query = session.Ask("summary/query/parallelStrategy",
                                   R"({"clusterPath":)" + SummarySession::Quote(cluster) + "}");
    ASSERT_TRUE(query.IsObject());
    ASSERT_TRUE(query["result"].GetBool());
    EXPECT_STREQ(query["body"]["level"].GetString(), "configured");
    EXPECT_EQ(query["body"]["dpSize"].GetUint(), 2u);

    const auto view = session.Ask("parallelism/arrangement/all", Params(cluster, R"(,"dimension":"ep-dp-pp-cp-tp")"));
    ASSERT_TRUE(view.IsObject());
    ASSERT_TRUE(view["result"].GetBool()) << session.Server().ReadLog();
    EXPECT_EQ(view["body"]["size"].GetUint(), 2u);
    const auto& ranks = view["body"]["rankDbPathList"];
    ASSERT_EQ(ranks.Size(), 2u) << session.Server().ReadLog();
    std::vector<std::string> paths;
    for (const auto& rank : ranks.GetArray()) {
        paths.emplace_back(rank["dbPath"].GetString());
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{(root / "cluster/a/dravik_1.db").string(),
                                               (root / "cluster/b/dravik_2.db").string()}));
}

}  // namespace
