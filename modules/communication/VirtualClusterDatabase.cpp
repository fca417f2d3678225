#include "modules/communication/VirtualClusterDatabase.h"

#include <utility>

namespace Vorn::Module {

VirtualClusterDatabase::VirtualClusterDatabase(std::shared_ptr<std::recursive_mutex> lock) : Database(std::move(lock))
{
}

VirtualClusterDatabase::~VirtualClusterDatabase() = default;

}  // namespace Vorn::Module
