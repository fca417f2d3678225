#pragma once

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

// JSON readers and writers of the communication module's messages.
class CommunicationProtocol : public ProtocolUtil {
public:
    void RegisterRequestParsers() override {}
    void RegisterResponseWriters() override {}
    void RegisterEventWriters() override {}
};

}  // namespace Vorn::Protocol
