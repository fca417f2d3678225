#pragma once

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

// JSON readers and writers of the operator module's messages.
class OperatorProtocol : public ProtocolUtil {
public:
    void RegisterRequestParsers() override {}
    void RegisterResponseWriters() override {}
    // Events: the module-reset writer of the timeline converter.
    void RegisterEventWriters() override;
};

}  // namespace Vorn::Protocol
