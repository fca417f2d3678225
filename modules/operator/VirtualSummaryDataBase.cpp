#include "modules/operator/VirtualSummaryDataBase.h"

#include <utility>

namespace Vorn::Module::Summary {

VirtualSummaryDataBase::VirtualSummaryDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : SharedDatabase(std::move(lock))
{
}

VirtualSummaryDataBase::~VirtualSummaryDataBase() = default;

}  // namespace Vorn::Module::Summary
