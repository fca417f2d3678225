/*
 * Construction moves the caller's share of the path lock through the common trace base into
 * Database.
 */
#include "modules/timeline/TextTraceDatabase.h"

#include <utility>

namespace Vorn::Module::Timeline {

TextTraceDatabase::TextTraceDatabase(std::shared_ptr<std::recursive_mutex> lock) : VirtualTraceDatabase(std::move(lock))
{
}

TextTraceDatabase::~TextTraceDatabase() = default;

}  // namespace Vorn::Module::Timeline
