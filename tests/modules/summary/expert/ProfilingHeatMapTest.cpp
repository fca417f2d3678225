// The update of the "profiling" heat map, in-process: its refusals, the rank of a file id,
// and what it deletes and keeps of a registered cluster database.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "modules/summary/expert/ExpertDataService.h"
#include "tests/modules/summary/handlers/SummaryTestClusters.h"
#include "tests/support/ScopedClusterPool.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::Summary::ExpertDataService;
using Vorn::Module::Summary::ModelInfo;

TEST(ProfilingHeatMap, TheRankOfAFileId)
{
    EXPECT_EQ(ExpertDataService::RankOfFileId("host 7"), 7);
    EXPECT_EQ(ExpertDataService::RankOfFileId("7"), 7);
    EXPECT_EQ(ExpertDataService::RankOfFileId("host 7 lane"), 7);
    EXPECT_EQ(ExpertDataService::RankOfFileId("99999999999"), 0);
    EXPECT_EQ(ExpertDataService::RankOfFileId("host 7a"), std::nullopt);
    EXPECT_EQ(ExpertDataService::RankOfFileId("-1"), std::nullopt);
    EXPECT_EQ(ExpertDataService::RankOfFileId("2147483647"), std::nullopt);
}

TEST(ProfilingHeatMap, RefusalsAndTheirTexts)
{
    std::string error;
    EXPECT_FALSE(ExpertDataService::UpdateHeatmapFromProfiling(error, "", {"0"}));
    EXPECT_EQ(error, "Fail to update heatmap from profiling, invalid params.");
    EXPECT_FALSE(ExpertDataService::UpdateHeatmapFromProfiling(error, "/c", {}));
    EXPECT_EQ(error, "Fail to update heatmap from profiling, invalid params.");
    EXPECT_FALSE(ExpertDataService::UpdateHeatmapFromProfiling(error, "/no/such/cluster", {"0"}));
    EXPECT_EQ(error, "Fail to update heatmap from profiling, the cluster database not exist.");

    ModelInfo info;
    EXPECT_FALSE(ExpertDataService::ExtractHeatMap({"", 0, {}, {}, "/c"}, info, error));
    EXPECT_EQ(error, "Fail to get extract heat map, file id is empty.");
    EXPECT_FALSE(ExpertDataService::ExtractHeatMap({"host 1", 0, {}, {}, "/no/such/cluster"}, info, error));
    EXPECT_EQ(error, "Fail to get extract heat map, database not exist.");
}

TEST(ProfilingHeatMap, ANonMoeClusterLosesOnlyItsOldProfilingRows)
{
    Vorn::Test::TempDir data{"pendrask-profiling-update"};
    const auto db = Vorn::Test::MakeTextCluster(data.Path() / "cluster", false,
                                                "INSERT INTO ExpertHotspotInfo(localExpertId, modelStage, rankId, "
                                                "visits, layer, version) VALUES (0, 'decode', 0, 5, 0, 'profiling'), "
                                                "(0, 'decode', 0, 6, 0, 'v1');");
    const std::string cluster = "/runs/profiling-update";
    Vorn::Test::ScopedClusterPool pool(cluster, db, Vorn::Module::Timeline::DataType::TEXT);
    std::string error;
    // No trace is registered under the id: no host slices, false with an empty text.
    EXPECT_FALSE(ExpertDataService::UpdateHeatmapFromProfiling(error, cluster, {"host 0"}));
    EXPECT_EQ(error, "");
    EXPECT_EQ(Vorn::Test::ReadSqlRows(db, "SELECT version, visits FROM ExpertHotspotInfo"),
              std::vector<std::string>{"v1|6"});
}

}  // namespace
