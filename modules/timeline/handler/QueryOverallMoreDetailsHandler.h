#pragma once
// "systemView/overall/more/details": one line of the overall table opened into its kernels
// ("Computing Time" and a sub-category path) or its communication operations (a
// communication category and a group), sorted and paged. The database is the rank's; the
// repository follows the rank's data type.

#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

class QueryOverallMoreDetailsHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Timeline
