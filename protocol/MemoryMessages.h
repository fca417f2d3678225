#pragma once
// Messages of the memory data: for now the event that reports the memory set-up of the
// ranks of an import. The timeline converter writes it.

#include <optional>
#include <string>
#include <vector>

#include "protocol/ParseEvents.h"
#include "protocol/ProtocolMessage.h"
#include "server/SharedNames.h"

namespace Vorn::Protocol {

// One rank's memory parse result. Written as "rankId", "hasMemory" (false when unknown),
// "dbPath", then the rank information as "rankInfo".
struct MemoryRankResult {
    std::string rankId;
    std::string dbPath;
    std::optional<bool> hasMemory;
    RankInfo rankInfo;  // clusterId, host, rankId, deviceId, rankName
};

// The name the timeline code also uses for this record.
using MemoryParseResult = MemoryRankResult;

// "parse/memoryCompleted": the memory data of ranks is ready (module "timeline"). The
// sender sets the base `result` and `isCluster`.
class ParseMemoryCompletedEvent : public Event {
public:
    ParseMemoryCompletedEvent() : Event(EVENT_PARSE_MEMORY_COMPLETED) {}

    bool isCluster = false;
    std::vector<MemoryRankResult> memoryResult;
    std::string dbPath;
};

}  // namespace Vorn::Protocol
