#pragma once
// The system-view overall repository of profiler databases (data type 1).

#include "modules/timeline/systemview/SystemViewOverallRepoInterface.h"

namespace Vorn::Module::Timeline {

class SystemViewOverallDbRepo : public SystemViewOverallRepoInterface {};

}  // namespace Vorn::Module::Timeline
