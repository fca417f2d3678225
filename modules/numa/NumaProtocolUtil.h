#pragma once

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

// JSON reader and writer of "numa/overview", whose messages read and write themselves
// (protocol/NumaMessages.h). The module sends no events.
class NumaProtocolUtil : public ProtocolUtil {
public:
    void RegisterRequestParsers() override;
    void RegisterResponseWriters() override;
};

}  // namespace Vorn::Protocol
