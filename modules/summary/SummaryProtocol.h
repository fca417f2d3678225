#pragma once

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

// JSON readers and writers of the summary module's messages. The request classes read
// themselves (protocol/SummaryMessages.h); the writers are in
// modules/summary/protocol/SummaryResponseWriters.h. The module sends no events.
class SummaryProtocol : public ProtocolUtil {
public:
    // The thirteen commands, "summary/slowRank/advisor" last with the arrangement reader.
    void RegisterRequestParsers() override;
    // One writer per command, in the readers' order.
    void RegisterResponseWriters() override;
    void RegisterEventWriters() override {}
};

}  // namespace Vorn::Protocol
