// The update of the "profiling" heat map, in-process: its refusals, the rank of a file id,
// and what it deletes and keeps of a registered cluster database.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/summary/expert/ExpertDataService.h"
#include "tests/modules/summary/handlers/SummaryTestClusters.h"
#include "tests/support/ScopedClusterPool.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace {

using Vorn::Module::Summary::ExpertDataService;
using Vorn::Module::Summary::ModelInfo;

// The rank is a word of the id made of digits alone, be it the whole id or one word among others.
// "host 7a" and "-1" hold no such word and give nullopt.
TEST(ProfilingHeatMap, TheRankOfAFileId)
{
    EXPECT_EQ(ExpertDataService::RankOfFileId("host 7"), 7);
    EXPECT_EQ(ExpertDataService::RankOfFileId("7"), 7);
    EXPECT_EQ(ExpertDataService::RankOfFileId("host 7 lane"), 7);
    // Digits beyond the range of int32_t give rank 0, not nullopt.
    EXPECT_EQ(ExpertDataService::RankOfFileId("99999999999"), 0);
    EXPECT_EQ(ExpertDataService::RankOfFileId("host 7a"), std::nullopt);
    EXPECT_EQ(ExpertDataService::RankOfFileId("-1"), std::nullopt);
    // The largest int32_t is refused. The rank count of a model is its highest rank plus one,
    // which would no longer fit.
    EXPECT_EQ(ExpertDataService::RankOfFileId("2147483647"), std::nullopt);
}

TEST(ProfilingHeatMap, RefusalsAndTheirTexts)
{
    std::string error;
    EXPECT_FALSE(ExpertDataService::UpdateHeatmapFromProfiling(error, "", {"0"}));
    EXPECT_EQ(error, "Fail to update heatmap from profiling, invalid params.");
    EXPECT_FALSE(ExpertDataService::UpdateHeatmapFromProfiling(error, "/c", {}));
    EXPECT_EQ(error, "Fail to update heatmap from profiling, invalid params.");
    // Path and file ids are filled in, so this call gets past the parameter check and fails at the
    // unknown cluster.
    EXPECT_FALSE(ExpertDataService::UpdateHeatmapFromProfiling(error, "/no/such/cluster", {"0"}));
    EXPECT_EQ(error, "Fail to update heatmap from profiling, the cluster database not exist.");

    ModelInfo info;
    // The empty file id is reported first: no database is registered for "/c" either, yet the text
    // names the file id.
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
    // The pool registers the database under this name, and the update finds the cluster by it, not
    // by the folder of the file.
    const std::string cluster = "/runs/profiling-update";
    Vorn::Test::ScopedClusterPool pool(cluster, db, Vorn::Module::Timeline::DataType::TEXT);
    std::string error;
    // No trace is registered under the id: no host slices, false with an empty text.
    EXPECT_FALSE(ExpertDataService::UpdateHeatmapFromProfiling(error, cluster, {"host 0"}));
    // The empty text tells a cluster without MoE data from a refusal, which brings a message.
    EXPECT_EQ(error, "");
    // The old "profiling" row is gone although the call returned false, so its deletion does not
    // depend on new rows being found.
    EXPECT_EQ(Vorn::Test::ReadSqlRows(db, "SELECT version, visits FROM ExpertHotspotInfo"),
              std::vector<std::string>{"v1|6"});
}

// An imported trace of host slices `host` (one every 10 ns on "VRAX") and expert kernels of the
// given durations (on "Zorbel Hardware").
std::string TraceRows(const std::vector<std::string>& host, const std::vector<int>& kernels)
{
    // Track 1 carries the host slices and track 2 the device kernels; the slices inserted below
    // refer to these ids.
    std::string sql = "INSERT INTO process VALUES ('1', 'VRAX', '', 0, '0'), ('2', 'Zorbel Hardware', 'NPU', 1, '0');"
                      "INSERT INTO thread VALUES (1, '1', '1', 'host', 0), (2, '5', '2', 'Stream 5', 0);";
    for (size_t i = 0; i < host.size(); ++i) {
        const std::string at = std::to_string(100 + 10 * i);
        sql += "INSERT INTO slice(timestamp, duration, name, depth, track_id, end_time) VALUES (" + at + ", 5, '" +
               host[i] + "', 0, 1, " + at + " + 5);";
    }
    for (size_t k = 0; k < kernels.size(); ++k) {
        // The start times put the kernels in order but do not tie them to a host slice: in EXAMPLE
        // the only kernel starts at 102, while its expert call starts at 120.
        const std::string at = std::to_string(102 + 10 * k);
        // end_time is one past the start whatever the duration, so the visits the tests expect,
        // such as 500, come from the duration column.
        sql += "INSERT INTO slice(timestamp, duration, name, depth, track_id, end_time) VALUES (" + at + ", " +
               std::to_string(kernels[k]) + ", 'brqnnGroupedMatmulV4_GroupedMatmul_GroupedMatmul', 0, 2, " + at +
               " + 1);";
    }
    return sql;
}

// The first layer has no expert call and becomes dense; the second has one, so a trace of these
// slices needs one kernel.
const std::vector<std::string> EXAMPLE = {"Prefill_layer::Execute", "Prefill_layer::Execute", "brqnnGroupedMatmulV4",
                                          "LmHead::Execute"};

class ProfilingUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = Vorn::Test::MakeTextCluster(data.Path() / "cluster", false,
                                         "INSERT INTO ExpertHotspotInfo(localExpertId, modelStage, rankId, visits, "
                                         "layer, version) VALUES (0, 'decode', 0, 5, 0, 'profiling'), "
                                         "(0, 'decode', 0, 6, 0, 'v1');");
        // The pool is an optional because it can be constructed only once the database path is
        // known.
        pool.emplace(CLUSTER, db, Vorn::Module::Timeline::DataType::TEXT);
    }

    // A trace registered under `fileId` for the test.
    Vorn::Test::ScopedTraceDatabase& Trace(const std::string& fileId, const std::string& rows)
    {
        // The running number keeps the files apart whatever the file ids are.
        const auto path = data.Path() / ("trace" + std::to_string(traces.size()) + ".db");
        Vorn::Test::TraceDbBuilder().Schema().Sql(rows).Build(path);
        // Each registration lasts until the test ends. Holding it through a unique_ptr keeps the
        // references returned earlier valid when the vector grows.
        traces.push_back(std::make_unique<Vorn::Test::ScopedTraceDatabase>(fileId, path.string(),
                                                                           Vorn::Module::Timeline::DataType::TEXT));
        return *traces.back();
    }

    std::vector<std::string> Rows()
    {
        return Vorn::Test::ReadSqlRows(db, "SELECT version, modelStage, rankId, layer, localExpertId, visits FROM "
                                           "ExpertHotspotInfo ORDER BY version, modelStage, rankId, layer");
    }

    const std::string CLUSTER = "/runs/profiling-extract";
    // Members are destroyed in reverse order, so the traces and the pool go before the directory
    // with their files. Keep `data` above them.
    Vorn::Test::TempDir data{"pendrask-profiling-extract"};
    std::filesystem::path db;
    std::optional<Vorn::Test::ScopedClusterPool> pool;
    std::vector<std::unique_ptr<Vorn::Test::ScopedTraceDatabase>> traces;
};

TEST_F(ProfilingUpdate, TheExampleOfRankThree)
{
    Trace("host 3", TraceRows(EXAMPLE, {500}));
    std::string error;
    ASSERT_TRUE(ExpertDataService::UpdateHeatmapFromProfiling(error, CLUSTER, {"host 3"})) << error;
    // The old "profiling" row is replaced; the other version stays.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"profiling|prefill|3|0|0|500", "v1|decode|0|0|0|6"}));
    const ModelInfo info = ExpertDataService::QueryModelInfo(CLUSTER);
    // Layer 0 is dense, one layer is MoE, the highest rank 3 makes four ranks, one slot on each
    // makes four experts, and the pass has two layers.
    EXPECT_EQ(info, (ModelInfo{{0}, 1, 4, 4, 2}));
}

TEST_F(ProfilingUpdate, RanksOfFileIdsAndRanksWithoutRows)
{
    // Both this id and "7" give rank 7. Their rows stay separate, with 40 and 60 visits, and are
    // not added up.
    Trace("host 7", TraceRows(EXAMPLE, {40}));
    Trace("7", TraceRows(EXAMPLE, {60}));
    // More expert calls than kernels: this rank gives no rows, and the update still succeeds.
    Trace("host 2", TraceRows({"Decoder_layer::Execute", "brqnnGroupedMatmulV4", "brqnnGroupedMatmulV4",
                               "LmHead::Execute"},
                              {9}));
    std::string error;
    ASSERT_TRUE(ExpertDataService::UpdateHeatmapFromProfiling(error, CLUSTER, {"host 7", "7", "host 2"})) << error;
    EXPECT_EQ(Rows(), (std::vector<std::string>{"profiling|prefill|7|0|0|40", "profiling|prefill|7|0|0|60",
                                                "v1|decode|0|0|0|6"}));
    EXPECT_EQ(ExpertDataService::QueryModelInfo(CLUSTER).rankNumber, 8);

    // The trace is the valid example, so the refusal comes from the id alone.
    Trace("host 7a", TraceRows(EXAMPLE, {1}));
    EXPECT_FALSE(ExpertDataService::UpdateHeatmapFromProfiling(error, CLUSTER, {"host 7a"}));
    EXPECT_EQ(error, "Fail to get extract heat map, invalid rank id.");
}

}  // namespace
