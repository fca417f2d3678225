#pragma once

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

// JSON readers and writers of the summary module's messages. The request classes read
// themselves (protocol/SummaryMessages.h); this files their readers.
class SummaryProtocol : public ProtocolUtil {
public:
    // The thirteen commands, "summary/slowRank/advisor" last with the arrangement reader.
    void RegisterRequestParsers() override;
    void RegisterResponseWriters() override {}
    void RegisterEventWriters() override {}
};

}  // namespace Vorn::Protocol
