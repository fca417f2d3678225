#pragma once
// Gives the baseline cluster the parallel-strategy configuration of the current cluster,
// so both sides of a cluster comparison are read with one configuration. Nothing happens
// when either cluster has no database.

#include <string>

namespace Vorn::Module::Global {

void CopyStrategyConfigToBaseline(const std::string& currentClusterPath);

}  // namespace Vorn::Module::Global
