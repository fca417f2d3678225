#include "modules/timeline/VirtualTraceDatabase.h"

#include <utility>

namespace Vorn::Module::Timeline {

VirtualTraceDatabase::VirtualTraceDatabase(std::shared_ptr<std::recursive_mutex> lock) : Database(std::move(lock)) {}

VirtualTraceDatabase::~VirtualTraceDatabase() = default;

}  // namespace Vorn::Module::Timeline
