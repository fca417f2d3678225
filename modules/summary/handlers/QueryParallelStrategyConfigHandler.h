#pragma once
// "summary/query/parallelStrategy": reads the project's stored configuration, makes every
// size at least 1 and an unknown identifier Megatron's, and registers the result for the
// project (and the current cluster baseline). Nothing is written back.

#include "modules/summary/handlers/SummaryRequestHandler.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

class QueryParallelStrategyConfigHandler : public SummaryRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // Visible for testing: sizes below 1 become 1; an identifier other than the five becomes
    // "megatron-lm(tp-cp-ep-dp-pp)".
    static void NormaliseConfig(Protocol::ParallelStrategyConfig& config);
};

}  // namespace Vorn::Module::Summary
