#pragma once
// The outermost framework calls of the affinity-API advice in one flat table: each call holds
// the ids of its name, process and thread texts, kept once each in `texts`. At 10^6 calls the
// per-call item with its own strings cost more than the read of the calls.
//
//   groups[0] = {begin 0, end 3, hits {0, 2}}   calls 0..2 of the first thread, 0 and 2 listed

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

struct AffinityCall {
    std::string id;
    uint32_t name = 0;  // into AffinityCallTable::texts
    uint32_t pid = 0;
    uint32_t tid = 0;
    int32_t depth = 0;
    uint64_t start = 0;  // relative
    uint64_t end = 0;
};

// The calls of one thread as the trace query keys them: [begin, end) of `calls`, and the
// indices into `calls` of the listed ones, ascending.
struct AffinityCallGroup {
    uint64_t key = 0;
    size_t begin = 0;
    size_t end = 0;
    std::vector<uint32_t> hits;
};

struct AffinityCallTable {
    std::vector<std::string> texts;
    std::vector<AffinityCall> calls;
    std::vector<AffinityCallGroup> groups;  // by ascending key

    // The id of `text`, added on first sight.
    uint32_t Intern(const std::string& text);
    // Where each text stands in byte-wise order (equal texts share a place): sorting by it
    // orders as sorting by the texts does.
    std::vector<uint32_t> TextRanks() const;

private:
    std::unordered_map<std::string, uint32_t> ids;
};

// The table of the trace query's per-thread calls and listed positions (positions past a
// thread's calls are dropped, as the matching skips them).
AffinityCallTable ToAffinityCallTable(std::map<uint64_t, std::vector<Protocol::FlowDetailItem>>& calls,
                                      const std::map<uint64_t, std::vector<uint32_t>>& hits);
// The other way round, appended after what the maps hold; positions count from 0 for this
// table's calls, as the trace query's do.
void AppendFlowDetails(const AffinityCallTable& table,
                       std::map<uint64_t, std::vector<Protocol::FlowDetailItem>>& calls,
                       std::map<uint64_t, std::vector<uint32_t>>& hits);

}  // namespace Vorn::Module::Timeline
