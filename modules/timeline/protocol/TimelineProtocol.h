#pragma once

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

// JSON readers and writers of the timeline module's messages.
class TimelineProtocol : public ProtocolUtil {
public:
    void RegisterRequestParsers() override {}
    void RegisterResponseWriters() override {}
    void RegisterEventWriters() override {}
};

}  // namespace Vorn::Protocol
