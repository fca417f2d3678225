#include "modules/memory/DbMemoryDataBase.h"

#include <utility>

namespace Vorn::Module::FullDb {

DbMemoryDataBase::DbMemoryDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : Memory::VirtualMemoryDataBase(std::move(lock)),
      timeColumnKeys{"allocationTime", "releaseTime", "activeReleaseTime", "duration", "activeDuration"}
{
}

DbMemoryDataBase::~DbMemoryDataBase() = default;

}  // namespace Vorn::Module::FullDb
