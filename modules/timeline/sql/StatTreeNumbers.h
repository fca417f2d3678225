#pragma once
// What the builders of one statistic tree share while they add its nodes: the base of every
// ratio and the id the next new node takes (its decimal text, then the counter grows by one).

#include <cstdint>
#include <string>

namespace Vorn::Module::Timeline {

struct StatTreeNumbers {
    double e2eTime = 0.0;     // microseconds; the base of every ratio
    uint32_t nextNodeId = 0;

    // The id of the next new node; advances the counter.
    std::string TakeNodeId() { return std::to_string(nextNodeId++); }
};

}  // namespace Vorn::Module::Timeline
