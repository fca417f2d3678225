#pragma once

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

// JSON readers and writers of the triton module's three commands and of
// "parse/tritonCompleted"; the messages read and write themselves (protocol/TritonMessages.h).
class TritonProtocolUtil : public ProtocolUtil {
public:
    void RegisterRequestParsers() override;
    void RegisterResponseWriters() override;
    void RegisterEventWriters() override;
};

}  // namespace Vorn::Protocol
