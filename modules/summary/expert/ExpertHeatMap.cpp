// The heat-map view of one model stage and version: the stored hotspot and deployment rows
// placed in a matrix of model layers by expert slots.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>

#include "framework/ServerLog.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/summary/expert/ExpertDataService.h"

namespace Vorn::Module::Summary {

namespace {

using Server::ServerLog;

// Kept in 64 bits so that products of 32-bit counts can be compared with it before they are
// narrowed.
constexpr int64_t INT32_LIMIT = std::numeric_limits<int32_t>::max();

// The working values of one composition.
struct HeatMapShape {
    // Expert slots of one rank, taken to be the same for all ranks. Stays 0 when there are neither
    // hotspot nor deployment rows.
    int64_t slotsPerRank = 0;
    // Width of one layer's row: the slots of all ranks side by side, rank 0 first.
    int64_t columns = 0;
    // Columns times model layers, the length of the cell list.
    int64_t cells = 0;
    // Indexed by MoE layer, gives the model layer; the stored rows count MoE layers only, the view
    // shows all layers.
    std::vector<int32_t> moeToModel;
};

// Bounds from above only; callers rule out negative values beforehand.
int64_t Capped(int64_t value)
{
    return std::min(value, INT32_LIMIT);
}

// Slots per rank from the first hotspot row (or the first deployment row), and the columns.
void SizeColumns(HeatMapShape& shape, const std::vector<ExpertHotspotRow>& hotspots, const ModelInfo& info,
                 const std::vector<ExpertDeploymentRow>& deployments)
{
    if (!hotspots.empty()) {
        const ExpertHotspotRow& first = hotspots.front();
        // Counts the rows that share the first row's layer and rank. Four such rows and 2 ranks
        // give 4 slots per rank and 8 columns. Hotspot rows take precedence; deployment rows are
        // consulted only when there are none.
        shape.slotsPerRank = std::count_if(hotspots.begin(), hotspots.end(), [&first](const ExpertHotspotRow& row) {
            return row.layer == first.layer && row.rankId == first.rankId;
        });
        shape.columns = Capped(static_cast<int64_t>(info.rankNumber) * shape.slotsPerRank);
    } else if (!deployments.empty()) {
        shape.slotsPerRank = static_cast<int64_t>(deployments.front().expertList.size());
        shape.columns = Capped(static_cast<int64_t>(info.rankNumber) * shape.slotsPerRank);
    } else {
        // With no rows at all the view is still drawn, one column per known expert, and no rank
        // can be derived from a column.
        shape.columns = info.expertNumber;
    }
}

// Fills the whole matrix with placeholders, so that slots and dense layers without stored rows
// still appear. Expert id -1 marks a cell nothing was placed in.
std::vector<ExpertHotspotRow> InitHeatMapCells(const HeatMapShape& shape, int32_t modelLayer)
{
    std::vector<ExpertHotspotRow> cells(static_cast<size_t>(shape.cells));
    if (shape.columns == 0) {
        return cells;
    }
    for (int64_t layer = 0; layer < modelLayer; ++layer) {
        for (int64_t column = 0; column < shape.columns; ++column) {
            ExpertHotspotRow& cell = cells[static_cast<size_t>(layer * shape.columns + column)];
            cell.layer = static_cast<int32_t>(layer);
            cell.expertIndex = static_cast<int32_t>(column);
            cell.expertId = -1;
            // Avoids a division by zero when the columns came from the expert count. Otherwise,
            // with 4 slots per rank, column 5 belongs to rank 1.
            if (shape.slotsPerRank != 0) {
                cell.rankId = static_cast<int32_t>(column / shape.slotsPerRank);
            }
        }
    }
    return cells;
}

// The cell of model layer `layer` and column `position`; -1 outside the matrix. A position
// past a layer's last column lands in the next layer while it stays inside.
int64_t CellIndex(const HeatMapShape& shape, int32_t layer, int64_t position)
{
    if (shape.columns == 0 || shape.cells == 0) {
        return -1;
    }
    const int64_t index = static_cast<int64_t>(layer) * shape.columns + position;
    return index >= 0 && index < shape.cells ? index : -1;
}

// Negative ranks, slots and layers are as invalid as those beyond the stored counts.
bool InsideModel(int32_t layer, int32_t rankId, const ModelInfo& info)
{
    // `layer` is a MoE layer here, not a model layer. Its upper bound is also the size of
    // moeToModel, so this check has to pass before that list is indexed.
    return layer >= 0 && layer < info.moeLayer && rankId >= 0 && rankId < info.rankNumber;
}

bool PlaceHotspots(std::vector<ExpertHotspotRow>& cells, const std::vector<ExpertHotspotRow>& hotspots,
                   const HeatMapShape& shape, const ModelInfo& info)
{
    // Each row is copied, because its layer is rewritten and it is then moved into the matrix; the
    // caller's list must stay intact in case a later row is refused.
    for (ExpertHotspotRow row : hotspots) {
        if (!InsideModel(row.layer, row.rankId, info) || row.localExpertId < 0) {
            ServerLog::Error("Invalid hotspot data.");
            return false;
        }
        const int32_t modelLayer = shape.moeToModel[static_cast<size_t>(row.layer)];
        // Rank 1 with 4 slots per rank and local expert 2 lands in column 6.
        const int64_t position = Capped(static_cast<int64_t>(row.rankId) * shape.slotsPerRank + row.localExpertId);
        const int64_t index = CellIndex(shape, modelLayer, position);
        if (index < 0) {
            return false;
        }
        row.layer = modelLayer;
        // The slot number serves as expert id until a deployment row names the real one.
        row.expertId = static_cast<int32_t>(position);
        row.expertIndex = static_cast<int32_t>(position);
        // Replaces the whole placeholder, including visits, stage and version. Of two rows for the
        // same slot the later one stays.
        cells[static_cast<size_t>(index)] = std::move(row);
    }
    return true;
}

// Runs after PlaceHotspots and sets only the layout fields, so the visits already placed in a cell
// survive while its provisional expert id is replaced.
bool PlaceDeployment(std::vector<ExpertHotspotRow>& cells, const std::vector<ExpertDeploymentRow>& deployments,
                     const HeatMapShape& shape, const ModelInfo& info)
{
    for (const ExpertDeploymentRow& row : deployments) {
        if (!InsideModel(row.layer, row.rankId, info)) {
            ServerLog::Error("Invalid deployment data.");
            return false;
        }
        const int32_t modelLayer = shape.moeToModel[static_cast<size_t>(row.layer)];
        for (size_t slot = 0; slot < row.expertList.size(); ++slot) {
            const int64_t position =
                Capped(static_cast<int64_t>(row.rankId) * shape.slotsPerRank + static_cast<int64_t>(slot));
            const int64_t index = CellIndex(shape, modelLayer, position);
            if (index < 0) {
                return false;
            }
            ExpertHotspotRow& cell = cells[static_cast<size_t>(index)];
            cell.layer = modelLayer;
            cell.expertIndex = static_cast<int32_t>(position);
            // The order of the list decides the column: rank 1 with 4 slots and experts [5, 4, 7,
            // 6] shows expert 5 in column 4 and expert 4 in column 5.
            cell.expertId = row.expertList[slot];
            cell.rankId = row.rankId;
        }
    }
    return true;
}

}  // namespace

// Walks the model's layers in ascending order and hands each one that is not dense to the next MoE
// layer: 5 model layers with dense layers [0, 2] and 3 MoE layers give [1, 3, 4].
std::vector<int32_t> ExpertDataService::MapMoeLayers(const ModelInfo& info)
{
    std::vector<int32_t> moeToModel(static_cast<size_t>(std::max(info.moeLayer, 0)), 0);
    // As a set, the dense list may be unsorted or hold duplicates without changing the result.
    const std::set<int32_t> dense(info.denseLayerList.begin(), info.denseLayerList.end());
    size_t filled = 0;
    for (int32_t layer = 0; layer < info.modelLayer && filled < moeToModel.size(); ++layer) {
        if (dense.count(layer) == 0) {
            moeToModel[filled++] = layer;
        }
    }
    return moeToModel;
}

// Sizes the matrix, checks the limits, and only then allocates and fills it. The cells are built
// in a separate list, which is what leaves `hotspots` unchanged on every failure.
bool ExpertDataService::ComposeHeatMap(std::vector<ExpertHotspotRow>& hotspots, const ModelInfo& info,
                                       const std::vector<ExpertDeploymentRow>& deployments, std::string* limitError)
{
    // A negative count would size the maps with huge unsigned numbers.
    if (info.moeLayer < 0 || info.modelLayer < 0 || info.rankNumber < 0 || info.expertNumber < 0) {
        return false;
    }
    HeatMapShape shape;
    SizeColumns(shape, hotspots, info, deployments);
    // Cannot overflow: both factors are at most 2147483647, so the product stays below 2^62.
    shape.cells = shape.columns * info.modelLayer;
    if (shape.cells > INT32_LIMIT) {
        ServerLog::Error("The product of layerNum and colNum exceeds the limit of int");
        return false;
    }
    // An answer that large could not be sent anyway; the memory is not taken.
    if (shape.cells > MAX_HEAT_MAP_CELLS) {
        // A matrix exactly at the limit passes: 2048 ranks of 8 slots over 64 layers are 1048576
        // cells, while a 65th layer makes 1064960 and is refused.
        const std::string text = "The heat map of " + std::to_string(shape.cells) + " cells exceeds the limit of " +
                                 std::to_string(MAX_HEAT_MAP_CELLS) + " cells";
        ServerLog::Error(text);
        if (limitError != nullptr) {
            *limitError = text;
        }
        return false;
    }
    shape.moeToModel = MapMoeLayers(info);
    std::vector<ExpertHotspotRow> cells = InitHeatMapCells(shape, info.modelLayer);
    // Hotspots go first, as they overwrite whole cells and would erase the expert ids of the
    // deployment.
    if (!PlaceHotspots(cells, hotspots, shape, info) || !PlaceDeployment(cells, deployments, shape, info)) {
        return false;
    }
    hotspots = std::move(cells);
    return true;
}

// Loads the rows and the model information afresh for each call and composes the view from them. A
// stage with deployment rows but no hotspot rows still gives a view, with 0 visits throughout.
std::vector<ExpertHotspotRow> ExpertDataService::QueryExpertHotspot(const std::string& clusterPath,
                                                                    const std::string& modelStage,
                                                                    const std::string& version, std::string* limitError)
{
    const auto database = Timeline::GetClusterDatabase(clusterPath);
    if (database == nullptr) {
        return {};
    }
    std::vector<ExpertHotspotRow> hotspots = database->QueryExpertHotspot(modelStage, version);
    const std::vector<ExpertDeploymentRow> deployments = database->QueryExpertDeployment(modelStage, version);
    const ModelInfo info = ReadModelInfo(database);
    // After a failure `hotspots` still holds the raw rows, numbered by MoE layer; an empty list is
    // returned so they are not taken for cells.
    if (!ComposeHeatMap(hotspots, info, deployments, limitError)) {
        return {};
    }
    return hotspots;
}

}  // namespace Vorn::Module::Summary
