#pragma once
// "expertAnalysis/AICoreFreq": whether the AI Core frequency of a rank's device fell during
// the run, as the drop from the highest to the lowest sample in whole percent.

#include <cstdint>
#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

// (highest - lowest) / highest in whole percent, computed in single precision; 0 when the
// highest is 0.
uint64_t FrequencyDropPercent(uint64_t highest, uint64_t lowest);

class QueryExpAnaAICoreFreqHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Timeline
