#pragma once
// "memcpy/detail/list": the copy tasks behind one row of the memcpy statistics (a stream or
// thread, optionally one operation), sorted and paged.

#include <memory>
#include <string>

#include "modules/timeline/TimelineRequestHandler.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

class QueryMemcpyDetailHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // On failure sets `errorText`.
    static bool QueryMemcpyDetailList(const Protocol::SystemViewOverallMoreDetailsRequest& request,
                                      Protocol::MemcpyDetailResponse& response, std::string& errorText,
                                      const std::shared_ptr<VirtualTraceDatabase>& database);
};

}  // namespace Vorn::Module::Timeline
