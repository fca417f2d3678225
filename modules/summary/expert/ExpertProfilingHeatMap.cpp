// The "profiling" heat map: expert kernel time of the ranks' imported traces, summed per
// model stage, rank and layer, as hotspot rows of one slot per rank.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>

#include "common/StringUtil.h"
#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/summary/expert/ExpertDataService.h"
#include "modules/timeline/render/RenderEngine.h"

namespace Vorn::Module::Summary {

namespace {

// Marks the rows written here and selects the rows deleted before a new run, so both uses must
// keep the same text.
constexpr const char* PROFILING_VERSION = "profiling";
constexpr const char* HOST_PROCESS = "VRAX";
constexpr const char* DEVICE_PROCESS = "Zorbel Hardware";

// Compared as whole names. Those containing "Prefill" make BuildHeatMap choose the stage
// "prefill", the other two "decode".
const std::vector<std::string> LAYER_NAMES = {"Prefill_layer::Execute", "ZorbelCL@Decoder_layer::Execute",
                                              "ZorbelCL@Prefill_layer::Execute", "Decoder_layer::Execute"};
// Host calls that mark a layer as an expert layer; each one takes up one device slice in
// BuildHeatMap.
const std::vector<std::string> EXPERT_CALL_NAMES = {"ZorbelCL@brqnnGroupedMatmulV4",
                                                    "ZorbelCL@brqnnGroupedMatmulSwiglu", "brqnnGroupedMatmulV4"};
// Closes a pass: the layer count starts again and the stage is chosen anew from the next layer.
const std::vector<std::string> PASS_END_NAMES = {"ZorbelCL@LmHead::Execute", "LmHead::Execute"};
const std::vector<std::string> EXPERT_KERNEL_NAMES = {
    "brqnnGroupedMatmulV4_GroupedMatmul_GroupedMatmul",
    "brqnnGroupedMatmulSwiglu_GroupedMatmulSwiglu_GroupedMatmulSwiglu"};

bool IsOneOf(const std::string& name, const std::vector<std::string>& names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string LowerAscii(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

// Keeps the engine's order, on which the pairing in BuildHeatMap rests. A missing engine looks the
// same as a trace without matching slices: both give an empty list, which ExtractHeatMap treats as
// failure.
std::vector<ExpertDataService::HeatMapSlice> QuerySlices(const ExpertDataService::HeatMapExtractRequest& request,
                                                         const char* process, const std::vector<std::string>& names)
{
    const auto engine = Timeline::GetSharedRenderEngine();
    std::vector<ExpertDataService::HeatMapSlice> slices;
    if (engine == nullptr) {
        return slices;
    }
    for (const auto& slice : engine->QuerySliceDetailByNameList(request.fileId, request.dataType, process, names)) {
        slices.push_back({slice.name, slice.duration});
    }
    return slices;
}

}  // namespace

// Asks for exactly the three groups BuildHeatMap can place. A name added here but to none of those
// groups would make it return no rows at all.
std::vector<std::string> ExpertDataService::ProfilingHostNames()
{
    std::vector<std::string> names = LAYER_NAMES;
    names.insert(names.end(), EXPERT_CALL_NAMES.begin(), EXPERT_CALL_NAMES.end());
    names.insert(names.end(), PASS_END_NAMES.begin(), PASS_END_NAMES.end());
    return names;
}

std::vector<std::string> ExpertDataService::ProfilingDeviceNames()
{
    return EXPERT_KERNEL_NAMES;
}

// An empty text and a value beyond 32 bits give 0; 2147483647 is refused.
std::optional<int32_t> ExpertDataService::RankOfFileId(const std::string& fileId)
{
    const std::vector<std::string> pieces = StringUtil::SplitByRegex(fileId, " ");
    if (pieces.empty()) {
        return std::nullopt;
    }
    // The second piece is the rank when there is one: "host 12" gives 12. A text without a blank
    // has to be the rank itself, so "7" gives 7 and "host" is refused.
    const std::string text = pieces.size() >= 2 ? pieces[1] : fileId;
    // Letting through digits alone also shuts out a minus sign, so the rank cannot be negative
    // further down.
    if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int64_t rank = 0;
    try {
        rank = text.empty() ? 0 : std::stoll(text);
    } catch (const std::exception&) {
        rank = 0;
    }
    if (rank > std::numeric_limits<int32_t>::max()) {
        rank = 0;
    }
    // rank + 1 must still fit.
    if (rank == std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(rank);
}

// Walks the host slices with i and the device slices with j, pairing the n-th expert call with the
// n-th kernel by position, so both lists must be in matching order. For rank 0, host
// "Prefill_layer::Execute" twice, two expert calls and "LmHead::Execute", with device durations 10
// and 20, give one row "prefill_0_1" of layer 0 with 30 visits, modelLayer 2 and dense layers {0}.
std::map<std::string, ExpertHotspotRow> ExpertDataService::BuildHeatMap(int32_t rank, const std::vector<HeatMapSlice>& host,
                                                                        const std::vector<HeatMapSlice>& device,
                                                                        ModelInfo& info)
{
    std::map<std::string, ExpertHotspotRow> rows;
    int32_t layerIndex = -1;
    std::vector<int32_t> denseLayers;
    std::string modelStage;
    size_t i = 0;
    size_t j = 0;
    while (i < host.size()) {
        const std::string& name = host[i].name;
        if (IsOneOf(name, PASS_END_NAMES)) {
            // Each finished pass overwrites these two, so the last one decides. The rows are kept
            // across passes, and a later pass of the same stage adds its time to the same keys.
            info.modelLayer = layerIndex + 1;
            info.denseLayerList = denseLayers;
            denseLayers.clear();
            layerIndex = -1;
            modelStage.clear();
            ++i;
            continue;
        }
        // At this point a slice has to open a layer. An expert call with no layer before it, or
        // one left over after the device slices ran out, drops every row collected so far.
        if (!IsOneOf(name, LAYER_NAMES)) {
            return {};
        }
        // The first layer of a pass settles the stage for all its layers.
        if (modelStage.empty()) {
            modelStage = LowerAscii(name).find("prefill") != std::string::npos ? "prefill" : "decode";
        }
        ++i;
        ++layerIndex;
        // A layer counts as dense until an expert call directly after it is paired with a kernel.
        bool dense = true;
        if (i >= host.size()) {
            denseLayers.push_back(layerIndex);
            break;
        }
        bool ended = false;
        while (j < device.size() && IsOneOf(host[i].name, EXPERT_CALL_NAMES)) {
            ExpertHotspotRow& row =
                rows[modelStage + "_" + std::to_string(rank) + "_" + std::to_string(layerIndex)];
            row.modelStage = modelStage;
            row.rankId = rank;
            const auto denseCount = static_cast<int32_t>(denseLayers.size());
            // Rows number the expert layers alone, while the key keeps the full index: layer 5
            // after 3 dense ones is stored as layer 2. The dense list holds layers of this pass
            // that came earlier.
            row.layer = layerIndex >= denseCount ? layerIndex - denseCount : 0;
            row.visits += device[j].duration;
            ++j;
            row.version = PROFILING_VERSION;
            ++i;
            dense = false;
            // Has to leave before the loop condition runs again, as that would read host[i] past
            // the end.
            if (i >= host.size()) {
                ended = true;
                break;
            }
        }
        if (ended) {
            break;
        }
        if (dense) {
            denseLayers.push_back(layerIndex);
        }
    }
    return rows;
}

// Handles one rank: reads both slice lists, builds the rows and flushes them. `info` is shared by
// the calls for all ranks and widened by each. When either slice list is empty the result is false
// and `error` stays as it was.
bool ExpertDataService::ExtractHeatMap(const HeatMapExtractRequest& request, ModelInfo& info, std::string& error)
{
    if (request.fileId.empty()) {
        error = "Fail to get extract heat map, file id is empty.";
        return false;
    }
    const auto database = Timeline::GetClusterDatabase(request.clusterPath);
    if (database == nullptr) {
        error = "Fail to get extract heat map, database not exist.";
        return false;
    }
    const auto host = QuerySlices(request, HOST_PROCESS, request.hostNames);
    if (host.empty()) {
        return false;
    }
    const auto device = QuerySlices(request, DEVICE_PROCESS, request.deviceNames);
    if (device.empty()) {
        return false;
    }
    const auto rank = RankOfFileId(request.fileId);
    if (!rank.has_value()) {
        error = "Fail to get extract heat map, invalid rank id.";
        return false;
    }
    // Cannot overflow, because RankOfFileId refuses the largest 32-bit value.
    info.rankNumber = std::max(info.rankNumber, *rank + 1);
    for (const auto& [key, row] : BuildHeatMap(*rank, host, device, info)) {
        database->AddExpertHotspot(row);
    }
    // Flushed rank by rank, so when a later rank fails, the rows of the earlier ones are not taken
    // back here.
    if (!database->FlushExpertHotspot()) {
        error = "Failed to save expert hotspot data, version:" + std::string(PROFILING_VERSION);
        return false;
    }
    return true;
}

// Clears the previous profiling rows, extracts rank after rank, then merges the sizes found with
// the stored ones and saves them. The first rank that fails ends the run before the model
// information is touched.
bool ExpertDataService::UpdateHeatmapFromProfiling(std::string& error, const std::string& clusterPath,
                                                   const std::vector<std::string>& rankIds)
{
    if (clusterPath.empty() || rankIds.empty()) {
        error = "Fail to update heatmap from profiling, invalid params.";
        return false;
    }
    const auto database = Timeline::GetClusterDatabase(clusterPath);
    if (database == nullptr) {
        error = "Fail to update heatmap from profiling, the cluster database not exist.";
        return false;
    }
    // Must come before the first extraction, or it would remove the rows this run has just added.
    if (!database->DeleteExpertHotspot("", PROFILING_VERSION)) {
        error = "Failed to clear old expert hotspot data, version: profiling.";
        return false;
    }
    ModelInfo info;
    // The first rank's data type is used for all ranks; front() relies on the check for an empty
    // list above.
    const auto dataType =
        static_cast<int32_t>(Timeline::DataBaseManager::Instance().GetDataTypeByAlias(rankIds.front()));
    const std::vector<std::string> hostNames = ProfilingHostNames();
    for (const std::string& fileId : rankIds) {
        const HeatMapExtractRequest request{fileId, dataType, hostNames, ProfilingDeviceNames(), clusterPath};
        if (!ExtractHeatMap(request, info, error)) {
            return false;
        }
    }
    // With 61 layers of which 3 are dense, moeLayer becomes 58.
    const auto denseCount = static_cast<int32_t>(info.denseLayerList.size());
    info.moeLayer = info.modelLayer >= denseCount ? info.modelLayer - denseCount : 0;
    const int32_t ranks = info.rankNumber;
    // Each rank fills a single slot here, so the expert count equals the rank count.
    info.expertNumber = ranks;
    // Read before saving, so that larger stored counts survive: 8 profiled ranks against 256
    // stored experts keep 256.
    const ModelInfo stored = QueryModelInfo(clusterPath);
    info.rankNumber = std::max(ranks, stored.rankNumber);
    info.expertNumber = std::max(ranks, stored.expertNumber);
    info.modelLayer = std::max(info.modelLayer, stored.modelLayer);
    SaveModelInfo(info, database);
    if (!database->FlushExpertHotspot()) {
        error = "Failed to save expert hotspot data, version:" + std::string(PROFILING_VERSION);
        return false;
    }
    return true;
}

}  // namespace Vorn::Module::Summary
