#pragma once
// Marker names of the reinforcement-learning configurations: a rank whose markers hold one of
// them counts as a reinforcement-learning rank.

#include <string>
#include <vector>

namespace Vorn::Module::RL {

// The distinct task names of every configuration, sorted.
std::vector<std::string> CollectKvixMarkerNames();

}  // namespace Vorn::Module::RL
