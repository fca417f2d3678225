#pragma once
// "summary/statistic": one rank's time per computing-unit kind ("compute" anywhere in the
// time flag) or per communication kind, from the rank's trace database. A rank without one
// gets a successful empty list.

#include <string>

#include "common/RankIds.h"
#include "modules/summary/handlers/SummaryRequestHandler.h"

namespace Vorn::Module::Summary {

class SummaryStatisticsHandler : public SummaryRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// The request's file: its "fileId" member, else the envelope's "projectName".
FileId RequestFileId(const Protocol::Request& request);

}  // namespace Vorn::Module::Summary
