/*
 * Hands the shared path lock to the common trace base, which passes it on to Database.
 */
#include "modules/timeline/DbTraceDataBase.h"

#include <utility>

namespace Vorn::Module::FullDb {

DbTraceDataBase::DbTraceDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : Timeline::VirtualTraceDatabase(std::move(lock))
{
}

DbTraceDataBase::~DbTraceDataBase() = default;

}  // namespace Vorn::Module::FullDb
