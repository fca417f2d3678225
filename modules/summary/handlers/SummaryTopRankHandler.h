#pragma once
// "summary/queryTopData": the base facts of the cluster and, in compare mode, of the baseline
// cluster. Always returns true; only a refused cluster path fails the answer.

#include "modules/summary/handlers/SummaryRequestHandler.h"

namespace Vorn::Module::Summary {

class SummaryTopRankHandler : public SummaryRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Summary
