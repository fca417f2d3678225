#include "modules/numa/DbPlatformDataBase.h"

#include <utility>

namespace Vorn::Module::FullDb {

DbPlatformDataBase::DbPlatformDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : Platform::VirtualPlatformDataBase(std::move(lock))
{
}

DbPlatformDataBase::~DbPlatformDataBase() = default;

}  // namespace Vorn::Module::FullDb
