#pragma once
// JSON readers and writers of the "global" module: one reader and one writer per command
// of the module's command table, and the writer of the event "files/read/fail".

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

class GlobalProtocol : public ProtocolUtil {
public:
    void RegisterRequestParsers() override;
    void RegisterResponseWriters() override;
    void RegisterEventWriters() override;
};

}  // namespace Vorn::Protocol
