#pragma once
// Expert hot-spot data of the summary module. The heat map of profiling data cannot be built
// yet, so every update reports that the data is not available.

#include <string>
#include <vector>

namespace Vorn::Module::Summary {

class ExpertDataService {
public:
    // Replaces the "profiling" heat map of the cluster; false with the reason in `error`.
    static bool UpdateHeatmapFromProfiling(std::string& error, const std::string& clusterPath,
                                           const std::vector<std::string>& rankIds);
};

}  // namespace Vorn::Module::Summary
