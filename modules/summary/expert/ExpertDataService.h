#pragma once
// The mixture-of-experts data of a cluster, kept in its cluster database: the model
// information (base-information keys), the import of an inference job's expert folder and
// the "profiling" heat map of imported traces. Stateless: every call works on the database
// as it finds it. Failures record their Summary error code for the request and write their
// message into `error`.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/communication/VirtualClusterDatabase.h"
#include "protocol/ExpertDataRecords.h"

namespace Vorn::Module::Summary {

using StageModelInfo = std::map<std::string, ModelInfo>;  // by model stage

class ExpertDataService {
public:
    // ---- Model information ----

    // Missing keys and texts that are no numbers read as 0; "3,x,5" reads as [3, 0, 5].
    static ModelInfo ReadModelInfo(const std::shared_ptr<VirtualClusterDatabase>& database);
    // Writes the dense list always and the other fields only when they are not 0.
    static bool SaveModelInfo(const ModelInfo& info, const std::shared_ptr<VirtualClusterDatabase>& database);
    // The default record when the cluster has no database.
    static ModelInfo QueryModelInfo(const std::string& clusterPath);
    // The user's dense list, expert count and layer count, checked against what is stored:
    // 3001 without database, 3304 for another expert count once ranks are stored, 3305 when
    // the model has fewer layers than stored MoE layers plus dense layers.
    static bool UpdateModelInfo(const std::string& clusterPath, const ModelInfo& info, std::string& error);

    // ---- Import of an expert folder ----

    // Replaces the version's hotspot rows (with a configuration and hotspot files) and
    // deployment rows (with deployment files), then merges the sizes into the model
    // information. 2105 for a path that does not resolve, 3001 without database, 2106
    // without usable files or when the sizes disagree; a configuration that cannot be read
    // stops the import before anything is deleted.
    static bool ImportExpertData(const std::string& folder, const std::string& version, std::string& error,
                                 const std::string& clusterPath);
    static StageModelInfo ImportHotspot(const std::vector<std::string>& files, std::string& error,
                                        const std::shared_ptr<VirtualClusterDatabase>& database,
                                        const std::string& version, const ModelGenConfig& config);
    static StageModelInfo ImportDeployment(const std::vector<std::string>& files, std::string& error,
                                           const std::shared_ptr<VirtualClusterDatabase>& database,
                                           const std::string& version);
    // The first stage of each map gives the sizes; the two must agree on MoE layers and ranks.
    static bool MergeImportedModelInfo(const StageModelInfo& hotspot, const StageModelInfo& deployment,
                                       const std::shared_ptr<VirtualClusterDatabase>& database);

    // ---- Heat-map view ----

    // One row per model layer, one column per expert slot of the cluster (rank 0's slots
    // first), layer-major. Empty without database or when the rows do not fit the stored
    // model information.
    // A view past the cell limit is empty too, with `limitError` (when given) saying so.
    static std::vector<ExpertHotspotRow> QueryExpertHotspot(const std::string& clusterPath,
                                                           const std::string& modelStage, const std::string& version,
                                                           std::string* limitError = nullptr);
    // Replaces `hotspots` by the cells of the view; false (list unchanged) for data that does
    // not fit `info`, a negative stored count, or a matrix beyond the cell limit (then
    // `limitError`, when given, names the limit).
    static bool ComposeHeatMap(std::vector<ExpertHotspotRow>& hotspots, const ModelInfo& info,
                               const std::vector<ExpertDeploymentRow>& deployments,
                               std::string* limitError = nullptr);
    // Entry k: the model layer of MoE layer k, the k-th layer that is not dense; 0 for MoE
    // layers beyond the model's.
    static std::vector<int32_t> MapMoeLayers(const ModelInfo& info);
    // The largest view composed, in cells: twice a 2,048-rank deployment of 8 slots over 64
    // layers. Beyond it the answer takes tens of seconds and gigabytes to build.
    static constexpr int64_t MAX_HEAT_MAP_CELLS = 1048576;
    // The most layers a model may claim: models have a few hundred at most.
    static constexpr int32_t MAX_MODEL_LAYERS = 4096;

    // ---- Heat map from profiling ----

    // What the extraction of one rank's trace needs.
    struct HeatMapExtractRequest {
        std::string fileId;
        int32_t dataType = 0;
        std::vector<std::string> hostNames;
        std::vector<std::string> deviceNames;
        std::string clusterPath;
    };
    // A slice of the walk: its name and, for device kernels, its duration.
    struct HeatMapSlice {
        std::string name;
        uint64_t duration = 0;
    };

    // The host slice names the walk reads (layers, expert calls, ends of pass) and the device
    // kernel names, as the extraction asks for them.
    static std::vector<std::string> ProfilingHostNames();
    static std::vector<std::string> ProfilingDeviceNames();
    // Replaces the "profiling" hotspot rows of the cluster with the expert kernel time of its
    // ranks' traces, summed per stage, rank and layer, and merges the sizes into the model
    // information. False with the reason in `error` (empty for a cluster that is not MoE).
    static bool UpdateHeatmapFromProfiling(std::string& error, const std::string& clusterPath,
                                           const std::vector<std::string>& rankIds);
    // One rank: the rank is the text after the first blank of the file id, or the whole id.
    static bool ExtractHeatMap(const HeatMapExtractRequest& request, ModelInfo& info, std::string& error);
    // Visible for testing: the rank of a file id, the second blank-separated piece ("host 7")
    // or the whole id; digits only. Nothing for an invalid rank.
    static std::optional<int32_t> RankOfFileId(const std::string& fileId);
    // The walk over one rank's layer, expert-call and end-of-pass slices; the k-th expert
    // call takes the k-th device kernel. Key "<stage>_<rank>_<layer>".
    static std::map<std::string, ExpertHotspotRow> BuildHeatMap(int32_t rank, const std::vector<HeatMapSlice>& host,
                                                                const std::vector<HeatMapSlice>& device,
                                                                ModelInfo& info);
};

}  // namespace Vorn::Module::Summary
