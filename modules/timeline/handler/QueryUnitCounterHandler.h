#pragma once
// "unit/counter": the samples of one counter lane inside a time window. A host lane is read
// from the first trace database, a platform lane ("...#platform") from its platform database
// when there is one, any other lane from its trace database.

#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

class QueryUnitCounterHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Timeline
