#pragma once
// Messages of the memory-leak module.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/ProtocolMessage.h"
#include "server/SharedNames.h"

namespace Vorn::Protocol {

// "parse/leaksMemoryCompleted": a leak database (module text "leaks") or a memory snapshot
// (module text "memsnapshot") has been imported, or failed with `errMsg`. Sent under the
// module name "leaks". Written as the base fields, "body" {"deviceIds", "threadIds",
// "dbPath", "module", "fileHash", and for a snapshot "snapshotParsingComplete" and
// "snapshotSlices"}, and "errMsg" beside "body".
class LodrinParseSuccessEvent : public Event {
public:
    static constexpr const char* MODULE_LEAKS_IMPORT = "leaks";
    static constexpr const char* MODULE_SNAPSHOT_IMPORT = "memsnapshot";

    LodrinParseSuccessEvent() : Event(EVENT_PARSE_LEAKS_MEMORY_COMPLETED) { moduleName = MODULE_LEAKS; }

    std::string dbPath;
    // Device id -> its event types (ordered, so the text does not depend on hashing).
    std::map<std::string, std::vector<std::string>> deviceIds;
    std::vector<uint64_t> threadIds;
    std::string module;
    std::string fileHash;
    bool snapshotParsingComplete = true;
    std::string errMsg;
};

}  // namespace Vorn::Protocol
