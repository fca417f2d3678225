// The composition of the heat-map view and the walk of the profiling heat map, in-process.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "modules/summary/expert/ExpertDataService.h"
#include "tests/support/LogCapture.h"

namespace {

using Vorn::Module::Summary::ExpertDataService;
using Vorn::Module::Summary::ExpertDeploymentRow;
using Vorn::Module::Summary::ExpertHotspotRow;
using Vorn::Module::Summary::ModelInfo;
using Vorn::Test::LogCapture;
using Slice = ExpertDataService::HeatMapSlice;

// layer, expertIndex, rankId, expertId, visits of each cell.
using Cell = std::tuple<int32_t, int32_t, int32_t, int32_t, uint64_t>;
// Whole views are compared in one expectation through these tuples, order included. modelStage,
// version and localExpertId are left out and need a check of their own.
std::vector<Cell> Cells(const std::vector<ExpertHotspotRow>& rows)
{
    std::vector<Cell> cells;
    for (const auto& row : rows) {
        cells.emplace_back(row.layer, row.expertIndex, row.rankId, row.expertId, row.visits);
    }
    return cells;
}

// `layer` counts the MoE layers alone, not the layers of the model. expertIndex and expertId keep
// their defaults, because ComposeHeatMap works them out from rank and slot.
ExpertHotspotRow Hotspot(int32_t rank, int32_t layer, int32_t slot, uint64_t visits)
{
    ExpertHotspotRow row;
    row.modelStage = "decode";
    row.rankId = rank;
    row.layer = layer;
    row.localExpertId = slot;
    row.visits = visits;
    row.version = "v1";
    return row;
}

ModelInfo Info(std::vector<int32_t> dense, int32_t moe, int32_t ranks, int32_t experts, int32_t layers)
{
    return ModelInfo{std::move(dense), moe, ranks, experts, layers};
}

// Ranks 0 and 1, two slots each, in MoE layer 0.
std::vector<ExpertHotspotRow> TwoRanks()
{
    // The visits name their origin: the tens digit is rank plus one, the units digit the slot, so
    // 21 is rank 1, slot 1.
    return {Hotspot(0, 0, 0, 10), Hotspot(0, 0, 1, 11), Hotspot(1, 0, 0, 20), Hotspot(1, 0, 1, 21)};
}

TEST(HeatMapComposition, WithoutRowsTheCellsAreDefaults)
{
    std::vector<ExpertHotspotRow> rows;
    // Two layers of three experts give six cells, layer by layer. A rank count of 0 is accepted
    // and puts the cells on rank 0; expertId -1 marks a cell without a hotspot.
    ASSERT_TRUE(ExpertDataService::ComposeHeatMap(rows, Info({}, 0, 0, 3, 2), {}));
    EXPECT_EQ(Cells(rows), (std::vector<Cell>{{0, 0, 0, -1, 0}, {0, 1, 0, -1, 0}, {0, 2, 0, -1, 0},
                                              {1, 0, 0, -1, 0}, {1, 1, 0, -1, 0}, {1, 2, 0, -1, 0}}));
}

TEST(HeatMapComposition, HotspotsAndDeploymentPlacedByRankAndSlot)
{
    std::vector<ExpertHotspotRow> rows = TwoRanks();
    // Four experts over two ranks make two slots per rank, so the column is rank * 2 + slot: rank
    // 1, slot 0 lands in column 2. Layer 0 is dense, so MoE layer 0 becomes model layer 1. Without
    // a deployment a filled cell takes its column as expertId.
    ASSERT_TRUE(ExpertDataService::ComposeHeatMap(rows, Info({0}, 1, 2, 4, 2), {}));
    EXPECT_EQ(Cells(rows), (std::vector<Cell>{{0, 0, 0, -1, 0}, {0, 1, 0, -1, 0}, {0, 2, 1, -1, 0},
                                              {0, 3, 1, -1, 0}, {1, 0, 0, 0, 10}, {1, 1, 0, 1, 11},
                                              {1, 2, 1, 2, 20}, {1, 3, 1, 3, 21}}));
    EXPECT_EQ(rows[5].modelStage, "decode");

    // The first call replaced the hotspots with the view in the same vector, so the input is built
    // anew.
    rows = TwoRanks();
    // Rank 1 holds expert 7 in slot 0 and expert 3 in slot 1 of MoE layer 0. Only slot 0 shows the
    // override, 7 instead of 2; slot 1 is 3 either way.
    const std::vector<ExpertDeploymentRow> deployment = {{1, {7, 3}, 0, "decode", "v1"}};
    ASSERT_TRUE(ExpertDataService::ComposeHeatMap(rows, Info({0}, 1, 2, 4, 2), deployment));
    EXPECT_EQ(Cells(rows)[6], (Cell{1, 2, 1, 7, 20}));
    EXPECT_EQ(Cells(rows)[7], (Cell{1, 3, 1, 3, 21}));
}

TEST(HeatMapComposition, DataOutsideTheModelGivesAnEmptyView)
{
    struct Case {
        std::vector<ExpertHotspotRow> hotspots;
        std::vector<ExpertDeploymentRow> deployments;
        ModelInfo info;
        std::string log;
    };
    const ModelInfo model = Info({0}, 1, 2, 4, 2);
    // `model` has one MoE layer and two ranks, so MoE layer 1 and rank 2 are just outside; slot -3
    // on rank 0 would give column -3. The last two sizes hit different limits: 65536 * 65536 is
    // 2^32 and overflows int, while 8192 * 8192 = 67108864 fits into int but exceeds the cell
    // limit.
    const std::vector<Case> cases = {
        {{Hotspot(0, 1, 0, 5)}, {}, model, "Invalid hotspot data."},
        {{Hotspot(2, 0, 0, 5)}, {}, model, "Invalid hotspot data."},
        {{Hotspot(-1, 0, 0, 5)}, {}, model, "Invalid hotspot data."},
        {{Hotspot(0, -1, 0, 5)}, {}, model, "Invalid hotspot data."},
        {{Hotspot(0, 0, -3, 5)}, {}, model, "Invalid hotspot data."},
        {TwoRanks(), {{2, {1}, 0, "decode", "v1"}}, model, "Invalid deployment data."},
        {TwoRanks(), {{-1, {1}, 0, "decode", "v1"}}, model, "Invalid deployment data."},
        {TwoRanks(), {}, Info({0}, -1, 2, 4, 2), ""},
        {{}, {}, Info({}, 0, 0, -3, 2), ""},
        {{}, {}, Info({}, 0, 0, 3, -2), ""},
        {{}, {}, Info({}, 0, 0, 65536, 65536), "The product of layerNum and colNum exceeds the limit of int"},
        {{}, {}, Info({}, 0, 0, 8192, 8192),
         "exceeds the limit of " + std::to_string(ExpertDataService::MAX_HEAT_MAP_CELLS) + " cells"},
    };
    for (const Case& c : cases) {
        // A copy, since the call works on the vector it is given; a refusal must not resize the
        // rows into a view.
        std::vector<ExpertHotspotRow> rows = c.hotspots;
        LogCapture log;
        EXPECT_FALSE(ExpertDataService::ComposeHeatMap(rows, c.info, c.deployments)) << c.log;
        EXPECT_EQ(rows.size(), c.hotspots.size()) << c.log;
        if (!c.log.empty()) {
            EXPECT_TRUE(log.Contains(c.log)) << c.log;
        }
    }
}

TEST(HeatMapComposition, MoeLayersSkipDenseLayersAndSurplusMapToZero)
{
    // Layers 0 to 4 without the dense 0 and 2 leave 1, 3 and 4. In the next expectation only
    // layers 1 and 2 are free for four MoE layers, so the other two get 0.
    EXPECT_EQ(ExpertDataService::MapMoeLayers(Info({0, 2}, 3, 0, 0, 5)), (std::vector<int32_t>{1, 3, 4}));
    EXPECT_EQ(ExpertDataService::MapMoeLayers(Info({0}, 4, 0, 0, 3)), (std::vector<int32_t>{1, 2, 0, 0}));
    // The three MoE layers map to 1, 0 and 0 here, so the visits of MoE layer 2 end up in layer 0,
    // although that layer is dense.
    std::vector<ExpertHotspotRow> rows = {Hotspot(0, 2, 0, 9)};
    ASSERT_TRUE(ExpertDataService::ComposeHeatMap(rows, Info({0}, 3, 1, 1, 2), {}));
    EXPECT_EQ(Cells(rows), (std::vector<Cell>{{0, 0, 0, 0, 9}, {1, 0, 0, -1, 0}}));
}

// ---- The walk of the profiling heat map ----

std::vector<Slice> Host(const std::vector<std::string>& names)
{
    std::vector<Slice> slices;
    for (const auto& name : names) {
        slices.push_back({name, 0});
    }
    return slices;
}

// The kernels share one name and differ by position alone, so the durations must be listed in the
// order of the expert calls.
std::vector<Slice> Kernels(const std::vector<uint64_t>& durations)
{
    std::vector<Slice> slices;
    for (const uint64_t duration : durations) {
        slices.push_back({"brqnnGroupedMatmulV4_GroupedMatmul_GroupedMatmul", duration});
    }
    return slices;
}

// key -> (stage, rank, layer, visits, version)
std::map<std::string, std::tuple<std::string, int32_t, int32_t, uint64_t, std::string>> Rows(
    const std::map<std::string, ExpertHotspotRow>& rows)
{
    std::map<std::string, std::tuple<std::string, int32_t, int32_t, uint64_t, std::string>> out;
    for (const auto& [key, row] : rows) {
        out[key] = {row.modelStage, row.rankId, row.layer, row.visits, row.version};
    }
    return out;
}

TEST(ProfilingHeatMapWalk, DenseLayerThenExpertLayer)
{
    ModelInfo info;
    const auto rows = ExpertDataService::BuildHeatMap(
        3,
        Host({"Prefill_layer::Execute", "Prefill_layer::Execute", "brqnnGroupedMatmulV4", "LmHead::Execute"}),
        Kernels({500}), info);
    using R = decltype(Rows(rows));
    // The key ends with the layer's place in the model, 1, while the row's layer counts MoE
    // layers, 0. Layer 0 saw no expert call before the next layer slice, so it is listed as dense.
    EXPECT_EQ(Rows(rows), (R{{"prefill_3_1", {"prefill", 3, 0, 500, "profiling"}}}));
    EXPECT_EQ(info.modelLayer, 2);
    EXPECT_EQ(info.denseLayerList, (std::vector<int32_t>{0}));
}

TEST(ProfilingHeatMapWalk, PassesAddUpAndTheFirstLayerDecidesTheStage)
{
    ModelInfo info;
    // One expert call in the first layer, two in the second; prefixed names count like plain ones.
    // Kernels are handed out in call order over both passes: layer 0 gets 1 + 10 = 11, layer 1
    // gets 2 + 3 + 20 + 30 = 55.
    const std::vector<std::string> pass = {"Decoder_layer::Execute", "ZorbelCL@brqnnGroupedMatmulSwiglu",
                                           "Prefill_layer::Execute", "brqnnGroupedMatmulV4",
                                           "brqnnGroupedMatmulV4", "ZorbelCL@LmHead::Execute"};
    std::vector<std::string> two = pass;
    two.insert(two.end(), pass.begin(), pass.end());
    const auto rows = ExpertDataService::BuildHeatMap(0, Host(two), Kernels({1, 2, 3, 10, 20, 30}), info);
    using R = decltype(Rows(rows));
    EXPECT_EQ(Rows(rows), (R{{"decode_0_0", {"decode", 0, 0, 11, "profiling"}},
                             {"decode_0_1", {"decode", 0, 1, 55, "profiling"}}}));
    // Still 2 after four layer slices, because the end of a pass restarts the layer count.
    EXPECT_EQ(info.modelLayer, 2);
    EXPECT_TRUE(info.denseLayerList.empty());
}

TEST(ProfilingHeatMapWalk, TooFewKernelsOrForeignSlicesDropTheRank)
{
    ModelInfo info;
    EXPECT_TRUE(ExpertDataService::BuildHeatMap(
                    0, Host({"Decoder_layer::Execute", "brqnnGroupedMatmulV4", "brqnnGroupedMatmulV4", "LmHead::Execute"}),
                    Kernels({1}), info)
                    .empty());
    // After the end of the pass no layer is open, so the expert call belongs to none and the rank
    // is dropped, although a kernel exists for it.
    EXPECT_TRUE(ExpertDataService::BuildHeatMap(0, Host({"LmHead::Execute", "brqnnGroupedMatmulV4"}), Kernels({1}), info)
                    .empty());
    // No end of pass: rows stay, the layer count is not learnt.
    ModelInfo open;
    const auto rows = ExpertDataService::BuildHeatMap(
        0, Host({"Decoder_layer::Execute", "Decoder_layer::Execute", "brqnnGroupedMatmulV4"}), Kernels({4}), open);
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(open.modelLayer, 0);
    EXPECT_TRUE(open.denseLayerList.empty());
}

}  // namespace
