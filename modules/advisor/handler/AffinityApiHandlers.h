#pragma once
// "advisor/affinity_api" (one page of affinity-API advice) and "advisor/exportAffinityAPI"
// (all of it, as a CSV file in the project's folder).

#include <cstdint>
#include <memory>

#include "modules/advisor/AdvisorRequestHandler.h"
#include "modules/advisor/AffinityApiExport.h"

namespace Vorn::Module::Advisor {

class QueryAffinityAPIAdvice : public AdvisorRequestHandler {
public:
    QueryAffinityAPIAdvice();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class ExportAffinityAPIAdvice : public AdvisorRequestHandler {
public:
    // Tests pass a small limit instead of writing 1 GiB.
    explicit ExportAffinityAPIAdvice(uint64_t fileSizeLimit = AffinityApiExporter::DEFAULT_FILE_SIZE_LIMIT);
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

private:
    AffinityApiExporter exporter;
};

}  // namespace Vorn::Module::Advisor
