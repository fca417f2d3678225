#pragma once

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

// JSON readers and writers of the leaks module, which also serves the memory-snapshot views.
// The messages read and write themselves (protocol/LodrinMessages.h, SnapshotMessages.h),
// with the shared member readers of protocol/JsonFields.h (ReadInteger for the int32 and
// uint64 fields, ReadBool, ReadText); this files them, each command and event once.
class LodrinProtocolUtil : public ProtocolUtil {
public:
    // The five leak and seven snapshot commands.
    void RegisterRequestParsers() override;
    // The same twelve commands, each with WriteJsonResponseBody.
    void RegisterResponseWriters() override;
    // "parse/leaksMemoryCompleted", "module.reset", "allPagesSuccess" and the two snapshot
    // import events.
    void RegisterEventWriters() override;
};

}  // namespace Vorn::Protocol
