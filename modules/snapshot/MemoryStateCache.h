#pragma once
// The process-wide cache of recent memory states: 32 lists of segments, the first stored
// leaving first. Keys are "<scope>|<device>|<event>", the scope being the snapshot path or
// "<snapshot path>#slice=<n>", so dropping the file "/d/s.pickle" removes
// "/d/s.pickle|0|10" but keeps "/d/s.pickle#slice=0|0|10". Copies go in and out.
//
// Lock order: the database manager's mutex may be held when this cache's mutex is taken,
// never the other way round.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/SnapshotRecords.h"

namespace Vorn::Module::MemSnapshot {

class MemoryStateCache {
public:
    static constexpr size_t CAPACITY = 32;

    static MemoryStateCache& Instance();

    std::optional<std::vector<Segment>> Get(const std::string& key);
    void Put(const std::string& key, const std::vector<Segment>& segments);
    void RemoveWithPrefix(const std::string& prefix);
    void Clear();
    // Visible for testing.
    size_t Size();

private:
    void Evict();  // with the mutex held

    std::mutex mutex;
    std::unordered_map<std::string, std::vector<Segment>> entries;
    std::deque<std::string> order;  // first store first
};

std::string MakeMemoryStateKey(const std::string& scope, const std::string& deviceId, uint64_t eventId);
std::optional<std::vector<Segment>> GetCachedMemoryState(const std::string& scope, const std::string& deviceId,
                                                         uint64_t eventId);
void PutCachedMemoryState(const std::string& scope, const std::string& deviceId, uint64_t eventId,
                          const std::vector<Segment>& segments);

}  // namespace Vorn::Module::MemSnapshot
