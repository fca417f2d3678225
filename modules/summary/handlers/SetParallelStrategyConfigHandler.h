#pragma once
// "summary/set/parallelStrategy": stores the configuration in the project's cluster database
// with the level "configured" and brings the project's algorithm (and the current cluster
// baseline's) up to date.

#include <string>

#include "modules/summary/handlers/SummaryRequestHandler.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

class SetParallelStrategyConfigHandler : public SummaryRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// Registers `config` for the current cluster baseline's database, when there is one. False
// when the manager refuses it.
bool UpdateBaselineAlgorithm(const Protocol::ParallelStrategyConfig& config, std::string& error);

}  // namespace Vorn::Module::Summary
