#include "modules/communication/DbClusterDataBase.h"

#include <utility>

namespace Vorn::Module::FullDb {

DbClusterDataBase::DbClusterDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : VirtualClusterDatabase(std::move(lock))
{
}

DbClusterDataBase::~DbClusterDataBase() = default;

}  // namespace Vorn::Module::FullDb
