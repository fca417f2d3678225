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
struct ExpertDeploymentRecord {
    int32_t rankId = 0;
    std::vector<int32_t> experts;  // stored as "3,7,12"
    int32_t layer = 0;
    std::string modelStage;
    std::string version;

    bool operator==(const ExpertDeploymentRecord&) const = default;
};

}  // namespace Vorn::Module::Summary
