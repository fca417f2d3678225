#pragma once

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

// JSON readers and writers of the memory module's messages.
class MemoryProtocol : public ProtocolUtil {
public:
    void RegisterRequestParsers() override {}
    void RegisterResponseWriters() override {}
    // Events: the timeline converter's writers of the module-reset and all-pages events.
    void RegisterEventWriters() override;
};

}  // namespace Vorn::Protocol
