#pragma once

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

// JSON readers and writers of the triton module's messages, which write themselves
// (protocol/TritonMessages.h).
class TritonProtocolUtil : public ProtocolUtil {
public:
    void RegisterRequestParsers() override {}
    void RegisterResponseWriters() override {}
    // "parse/tritonCompleted".
    void RegisterEventWriters() override;
};

}  // namespace Vorn::Protocol
