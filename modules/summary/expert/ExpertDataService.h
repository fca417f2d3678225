#pragma once
// The mixture-of-experts data of a cluster, kept in its cluster database: the model
// information (base-information keys), the import of an inference job's expert folder and
// the "profiling" heat map of imported traces. Stateless: every call works on the database
// as it finds it. Failures record their Summary error code for the request and write their
// message into `error`.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/communication/VirtualClusterDatabase.h"
#include "modules/summary/expert/ExpertDataRecords.h"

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

    // ---- Heat map from profiling ----

    // Replaces the "profiling" heat map of the cluster; false with the reason in `error`.
    static bool UpdateHeatmapFromProfiling(std::string& error, const std::string& clusterPath,
                                           const std::vector<std::string>& rankIds);
};

}  // namespace Vorn::Module::Summary
