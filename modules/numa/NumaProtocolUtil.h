#pragma once

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

// JSON readers and writers of the numa module's messages.
class NumaProtocolUtil : public ProtocolUtil {
public:
    void RegisterRequestParsers() override {}
    void RegisterResponseWriters() override {}
    void RegisterEventWriters() override {}
};

}  // namespace Vorn::Protocol
