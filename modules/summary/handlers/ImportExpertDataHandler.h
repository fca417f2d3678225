#pragma once
// "summary/importExpertData": reads an inference job's expert folder into the cluster
// database under a version. The service records its own code on failure.

#include <memory>

#include "modules/summary/handlers/SummaryRequestHandler.h"

namespace Vorn::Module::Summary {

class ImportExpertDataHandler : public SummaryRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Summary
