/*
 * Hands the path's lock to SharedDatabase and defines the destructor out of line; the interface
 * holds no state.
 */
#include "modules/numa/VirtualPlatformDataBase.h"

#include <utility>

namespace Vorn::Module::Platform {

VirtualPlatformDataBase::VirtualPlatformDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : SharedDatabase(std::move(lock))
{
}

VirtualPlatformDataBase::~VirtualPlatformDataBase() = default;

}  // namespace Vorn::Module::Platform
