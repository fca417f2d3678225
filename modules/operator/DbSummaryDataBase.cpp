#include "modules/operator/DbSummaryDataBase.h"

#include <utility>

namespace Vorn::Module::FullDb {

DbSummaryDataBase::DbSummaryDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : Summary::VirtualSummaryDataBase(std::move(lock))
{
}

DbSummaryDataBase::~DbSummaryDataBase() = default;

}  // namespace Vorn::Module::FullDb
