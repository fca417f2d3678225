/*
 * Passes on the shared store's task names, collected anew per call.
 */
#include "modules/rl/RLKvixMarkers.h"

#include "modules/rl/RLConfigStore.h"

namespace Vorn::Module::RL {

std::vector<std::string> CollectKvixMarkerNames()
{
    return RLConfigStore::Instance().GetAllTaskNames();
}

}  // namespace Vorn::Module::RL
