#include "modules/rl/RLKvixMarkers.h"

namespace Vorn::Module::RL {

std::vector<std::string> CollectKvixMarkerNames()
{
    return {};
}

}  // namespace Vorn::Module::RL
