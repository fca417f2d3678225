#pragma once
// "query/all/same/operators/duration": one page of the slices of one name on a set of lanes,
// inside a time window and a depth range, ordered and paged by the trace database. Python
// call-stack lanes are rewritten to the lanes that hold their slices:
//
//   processes [{pid 1, tids {"python_stack:100", "python_stack:200"}}],
//   metaTypeList ["PYTORCH_API_PYTHON_STACK"]
//     -> processes [{pid 1, tids {"pytorch"}}], metaTypeList ["PYTORCH_API"], isPythonStack

#include <memory>
#include <string>

#include "modules/timeline/TimelineRequestHandler.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline {

class QueryThreadsSameOperatorHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// "PYTORCH_API" as soon as one lane is a profiler python-stack lane, else "TEXT".
std::string ResolveSameOperatorMetaType(const Protocol::UnitThreadsOperatorsParams& params);
// Rewrites the python-stack lanes and meta types of the block; marks it when it had any.
void NormalizeSameOperatorParams(Protocol::UnitThreadsOperatorsParams& params);

}  // namespace Vorn::Module::Timeline
