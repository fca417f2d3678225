#pragma once
// The matched affinity-API rows of the last few ranks and windows, and the orders asked of
// them, kept for their pages, repeats, new orders and exports: a page of 10^6 framework calls
// otherwise reads, matches and sorts every call again.

#include <cstdint>
#include <string>

#include "common/KeptOrders.h"
#include "modules/advisor/AffinityApiAdvice.h"

namespace Vorn::Module::Advisor {

// What the matched rows depend on besides the order, the paging and the import generation.
struct AffinityAdviceKey {
    std::string rankId;
    std::string dbPath;
    uint64_t minimum = 0;
    uint64_t startTime = 0;
    uint64_t endTime = 0;

    std::string Text() const;
};

class KeptAffinityAdvice {
public:
    static constexpr uint64_t CAPACITY = 4;
    static constexpr char KEY_SEPARATOR = KeptResults<AffinityMatches>::KEY_SEPARATOR;

    static KeptOrders<AffinityMatches>& Instance();
    // Bytes the rows and their calls hold, roughly: element storage plus every text's heap block.
    static uint64_t EstimateBytes(const AffinityMatches& matches);
};

}  // namespace Vorn::Module::Advisor
