#pragma once
// "summary/queryModelInfo": the stored layer count, dense layers and expert count; zeros and
// an empty list for a cluster without database.

#include <memory>

#include "modules/summary/handlers/SummaryRequestHandler.h"

namespace Vorn::Module::Summary {

class QueryModelInfoHandler : public SummaryRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Summary
