/*
 * Refuses every heat-map update with a fixed reason; neither the cluster path nor the rank ids are
 * looked at.
 */
#include "modules/summary/ExpertDataService.h"

namespace Vorn::Module::Summary {

bool ExpertDataService::UpdateHeatmapFromProfiling(std::string& error, const std::string& /*clusterPath*/,
                                                   const std::vector<std::string>& /*rankIds*/)
{
    error = "Expert data is not available.";
    return false;
}

}  // namespace Vorn::Module::Summary
