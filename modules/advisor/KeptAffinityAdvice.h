#pragma once
// The sorted affinity-API rows of the last few queries, kept for their pages, repeats and
// exports: a page of 10^6 framework calls otherwise matches and sorts every call again.

#include <cstdint>
#include <string>

#include "common/KeptRows.h"
#include "modules/advisor/AffinityApiAdvice.h"

namespace Vorn::Module::Advisor {

// What the rows depend on besides the paging and the import generation.
struct AffinityAdviceKey {
    std::string rankId;
    std::string dbPath;
    uint64_t minimum = 0;
    std::string orderBy;
    std::string order;
    uint64_t startTime = 0;
    uint64_t endTime = 0;

    std::string Text() const;
};

class KeptAffinityAdvice {
public:
    static constexpr uint64_t CAPACITY = 4;

    static KeptResults<AffinityAdvice>& Instance();
    // Bytes the rows and their calls hold, roughly: element storage plus every text's heap block.
    static uint64_t EstimateBytes(const AffinityAdvice& advice);
};

}  // namespace Vorn::Module::Advisor
