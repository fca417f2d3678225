#pragma once
// "communication/duration/slow-rank/list": the ranks of one group whose total communication
// time lies at least 10 % below the fastest rank's, each compared with it operator by operator.

#include <memory>

#include "modules/communication/CommunicationRequestHandler.h"
#include "protocol/CommunicationMessages.h"

namespace Vorn::Module {
class VirtualClusterDatabase;
}

namespace Vorn::Module::Communication {

class CommunicationSlowRankAnalysisHandler : public CommunicationRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// True when the response goes out as successful; records 3001 or 3103 itself.
bool QuerySlowRankAnalysis(const Protocol::DurationListParams& params,
                           Protocol::CommunicationSlowRankAnalysisResponse& body);
// Only "Total Op Info", not "pp", and no point-to-point or all-to-all-v operator in the step.
bool CanAnalyzeSlowRank(const Protocol::DurationListParams& params, VirtualClusterDatabase& database);
// Fills `fast`, the fast rank and the listed slow ranks (without their operator lists).
void AnalyzeSlowRanks(VirtualClusterDatabase& database, const Protocol::DurationListParams& params,
                      Protocol::SlowRankItem& fast, Protocol::CommunicationSlowRankAnalysisResponse& body);

}  // namespace Vorn::Module::Communication
