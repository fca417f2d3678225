#pragma once
// Marker names of the reinforcement-learning configurations. No configuration is read yet,
// so there are none and no rank counts as a reinforcement-learning rank.

#include <string>
#include <vector>

namespace Vorn::Module::RL {

// The distinct marker names of every configuration, sorted.
std::vector<std::string> CollectKvixMarkerNames();

}  // namespace Vorn::Module::RL
