#pragma once
// "parallelism/performance/data": the performance of each index of the chosen view, beside
// the baseline cluster's in compare mode. Runs on the request lane. The handler's result
// says only whether the parameters passed the check.

#include "modules/summary/handlers/SummaryRequestHandler.h"

namespace Vorn::Module::Summary {

class QueryParallelismPerformanceHandler : public SummaryRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Summary
