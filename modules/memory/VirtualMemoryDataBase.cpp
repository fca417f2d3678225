#include "modules/memory/VirtualMemoryDataBase.h"

#include <utility>

namespace Vorn::Module::Memory {

VirtualMemoryDataBase::VirtualMemoryDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : SharedDatabase(std::move(lock))
{
}

VirtualMemoryDataBase::~VirtualMemoryDataBase() = default;

}  // namespace Vorn::Module::Memory
