#pragma once
// "summary/queryExpertHotspot": stores the user's layer count, dense layers and expert count
// as the cluster's model information, then answers the heat map of one stage and version.
// Data that does not fit the model gives a success with an empty list.

#include <memory>

#include "modules/summary/handlers/SummaryRequestHandler.h"

namespace Vorn::Module::Summary {

class QueryExpertHotspotHandler : public SummaryRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Summary
