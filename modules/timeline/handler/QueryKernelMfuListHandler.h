#pragma once
// "systemView/kernelMfu/list": one page of the per-kernel MFU table of a cluster analysis
// database, with the filtered count and every rank id of the table.

#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

class QueryKernelMfuListHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Timeline
