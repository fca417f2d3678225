#pragma once
// "summary/slowRank/advisor": the slow ranks the last non-compare performance query of the
// cluster found, as the cluster's algorithm keeps them. The request's configuration and
// dimension are checked but not used.

#include "modules/summary/handlers/SummaryRequestHandler.h"

namespace Vorn::Module::Summary {

class SummarySlowRankAdvisorHandler : public SummaryRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Summary
