#pragma once
// Keeps the N slow-rank candidates with the largest scores (the sum of their synchronisation
// times) and hands out the best k, largest first. Used by one thread at a time.
//
//   TopNAdviceMaintainer keeper(10);  eleven Add calls -> the smallest score is gone
//   keeper.GetTopN(3)                 -> the three largest, largest first; keeper unchanged

#include <cstdint>
#include <vector>

#include "protocol/ParallelViewRecords.h"

namespace Vorn::Module::Summary {

class TopNAdviceMaintainer {
public:
    explicit TopNAdviceMaintainer(uint32_t n);
    TopNAdviceMaintainer(const TopNAdviceMaintainer&) = default;
    TopNAdviceMaintainer& operator=(const TopNAdviceMaintainer&) = default;
    // Takes the candidates over; the source is left empty.
    TopNAdviceMaintainer(TopNAdviceMaintainer&& other) noexcept;
    TopNAdviceMaintainer& operator=(TopNAdviceMaintainer&& other) noexcept;

    // Keeps a copy; when that makes more than N, the candidate with the smallest score goes.
    void Add(const AdviceInfoForSlowRank& entry);
    bool IsEmpty() const { return heap.empty(); }
    // Copies of at most k candidates, largest score first.
    std::vector<AdviceInfoForSlowRank> GetTopN(uint32_t k) const;

private:
    // Orders the heap so that its top holds the smallest score.
    struct LargerScore {
        bool operator()(const AdviceInfoForSlowRank& a, const AdviceInfoForSlowRank& b) const
        {
            return a.GetTotalSynchronizeTime() > b.GetTotalSynchronizeTime();
        }
    };

    uint32_t limit;
    std::vector<AdviceInfoForSlowRank> heap;
};

}  // namespace Vorn::Module::Summary
