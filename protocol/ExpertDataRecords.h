#pragma once
// Rows of the expert data of a mixture-of-experts cluster.

#include <cstdint>
#include <string>
#include <vector>

namespace Vorn::Module::Summary {

// One row of "ExpertHotspotInfo", and one cell of the heat-map view.
struct ExpertHotspotRow {
    std::string modelStage;  // "prefill" or "decode"
    int32_t rankId = 0;
    uint64_t visits = 0;
    int32_t layer = 0;
    int32_t localExpertId = 0;
    std::string version;
    int32_t expertId = 0;     // shown in the view; not stored
    int32_t expertIndex = 0;  // column of the slot in the view; not stored
};

// One row of "ExpertDeploymentInfo": the experts a rank hosts in one layer.
struct ExpertDeploymentRow {
    int32_t rankId = 0;
    std::vector<int32_t> expertList;  // stored as "3,7,12"
    int32_t layer = 0;
    std::string modelStage;
    std::string version;

    bool operator==(const ExpertDeploymentRow&) const = default;
};

// The model information of a cluster (in an import: of one model stage). Stored as the
// base-information keys "denseLayerList" ("0,1,2"), "moeLayer", "rankNumber", "expertNumber"
// and "modelLayer".
struct ModelInfo {
    std::vector<int32_t> denseLayerList;  // model layer indices of the dense layers
    int32_t moeLayer = 0;
    int32_t rankNumber = 0;
    int32_t expertNumber = 0;  // expert slots of one layer over all ranks: the view's columns
    int32_t modelLayer = 0;

    bool operator==(const ModelInfo&) const = default;
};

// What an import needs of the model generation configuration.
struct ModelGenConfig {
    int64_t moeLayerCount = 0;  // "num_moe_layers"
};

}  // namespace Vorn::Module::Summary
