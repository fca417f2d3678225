#pragma once
// The system-view overall repository of imported traces (data type 0).

#include "modules/timeline/systemview/SystemViewOverallRepoInterface.h"

namespace Vorn::Module::Timeline {

class SystemViewOverallTextRepo : public SystemViewOverallRepoInterface {};

}  // namespace Vorn::Module::Timeline
