#pragma once
// Steps shared by the lane handlers: the lane's trace database and python-stack lanes.
//
// Python call-stack lanes are named by a prefixed thread id. An imported trace's lane is drawn
// from its own thread, a profiler database's from the "pytorch" lane of the process whose id
// follows the prefix:
//   "python_stack:text:12"  -> thread "12",      meta type "TEXT"
//   "python_stack:12345"    -> thread "pytorch", meta type "PYTORCH_API"
//   "python_stack:", "python_stack:text:", "9" -> no python-stack lane

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "modules/timeline/handler/TimelineRequestFrame.h"
#include "modules/timeline/tracedb/PythonStackTracks.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/ProtocolMessage.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline {

// Records `code` as the request's error and sends `response` as failed; always false.
bool SendFailure(std::unique_ptr<Protocol::Response> response, int32_t code);

// Rewrites a python-stack lane to the lane it is drawn from and marks it; any other lane only
// gets the python-function filter, on unless the lane is a python stack.
void ResolvePythonStackLane(Protocol::UnitThreadTracesParams& params);

}  // namespace Vorn::Module::Timeline
