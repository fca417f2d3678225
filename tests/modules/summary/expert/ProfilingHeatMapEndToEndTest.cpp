// The "profiling" heat map a cluster import derives from its ranks' traces: "import/action" of
// a text cluster whose JSON traces hold layer, expert-call and end-of-pass slices on the host
// and expert kernels on the device, then "parse/heatmapCompleted" and the view of version
// "profiling".

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "tests/modules/summary/expert/MoeTrace.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/SummarySession.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::SummarySession;

class ProfilingHeatMapEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog(); }

    // A text cluster of two ranks with `trace0` and `trace1`, imported up to the heat-map
    // event; that event.
    std::optional<Vorn::Test::NamedMessage> ImportCluster(const std::string& name, const std::string& trace0,
                                                          const std::string& trace1)
    {
        const fs::path root = data.Path() / name;
        Vorn::Test::MakeTrainingRun(root / "cluster" / "run0", 0, trace0);
        Vorn::Test::MakeTrainingRun(root / "cluster" / "run1", 1, trace1);
        Vorn::Test::ClusterOutputBuilder().WriteAll(root / "cluster" / "cluster_analysis_output");
        auto messages = session.Import(name, root, "parse/heatmapCompleted");
        if (messages.empty() || messages.back().name != "parse/heatmapCompleted") {
            return std::nullopt;
        }
        return std::move(messages.back());
    }

    SummarySession session;
    Vorn::Test::TempDir data{"pendrask-profiling-heatmap"};
};

TEST_F(ProfilingHeatMapEndToEnd, AnMoeClusterGetsTheProfilingVersion)
{
    const auto event = ImportCluster("moe", Vorn::Test::MoeTrace(0.5), Vorn::Test::MoeTrace(0.25));
    ASSERT_TRUE(event.has_value()) << session.Server().ReadLog();
    ASSERT_TRUE(event->json["body"]["parseResult"].GetBool()) << event->text;
    const std::string cluster = (data.Path() / "moe" / "cluster").string();

    const auto info = session.Ask("summary/queryModelInfo", "{\"clusterPath\":" + SummarySession::Quote(cluster) + "}");
    ASSERT_TRUE(info["result"].GetBool());
    EXPECT_EQ(info["body"]["layerNum"].GetInt(), 2);
    EXPECT_EQ(info["body"]["expertNum"].GetInt(), 2);
    ASSERT_EQ(info["body"]["denseLayerList"].Size(), 1u);
    EXPECT_EQ(info["body"]["denseLayerList"][0].GetInt(), 0);

    const auto view = session.Ask("summary/queryExpertHotspot",
                                  "{\"modelStage\":\"prefill\",\"version\":\"profiling\",\"layerNum\":2,"
                                  "\"expertNum\":2,\"denseLayerList\":[0],\"clusterPath\":" +
                                      SummarySession::Quote(cluster) + "}");
    ASSERT_TRUE(view["result"].GetBool()) << SummarySession::ErrorMessage(view);
    const auto& cells = view["body"]["hotspotInfos"];
    ASSERT_EQ(cells.Size(), 4u);
    // Layer 0 is dense; layer 1 holds one slot per rank with both passes' kernel time.
    EXPECT_EQ(cells[0]["expertId"].GetInt(), -1);
    EXPECT_EQ(cells[2]["rankId"].GetInt(), 0);
    EXPECT_EQ(cells[2]["visits"].GetUint64(), 1000u);
    EXPECT_EQ(cells[3]["rankId"].GetInt(), 1);
    EXPECT_EQ(cells[3]["visits"].GetUint64(), 500u);
}

TEST_F(ProfilingHeatMapEndToEnd, AClusterThatIsNotMoeSaysFalse)
{
    const auto event = ImportCluster("plain", Vorn::Test::SMALL_TRACE, Vorn::Test::SMALL_TRACE);
    ASSERT_TRUE(event.has_value()) << session.Server().ReadLog();
    EXPECT_FALSE(event->json["body"]["parseResult"].GetBool()) << event->text;
    EXPECT_TRUE(session.HeartCheck());
}

}  // namespace
