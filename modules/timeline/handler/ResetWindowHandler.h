#pragma once
// "remote/reset": the front end closed its view of the imported data. Finished parse states
// are closed, every parser and parse pool is reset and the baseline is cancelled, so that
// the next import starts clean. Always answers success.

#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

class ResetWindowHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // The resets of the handler without the reply.
    static void ResetParsers();
};

}  // namespace Vorn::Module::Timeline
