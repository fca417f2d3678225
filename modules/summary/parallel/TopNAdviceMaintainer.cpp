/*
 * Keeps the best-scoring advice entries in a bounded heap and hands them out best first.
 */
#include "modules/summary/parallel/TopNAdviceMaintainer.h"

#include <algorithm>
#include <utility>

namespace Vorn::Module::Summary {

TopNAdviceMaintainer::TopNAdviceMaintainer(uint32_t n) : limit(n) {}

TopNAdviceMaintainer::TopNAdviceMaintainer(TopNAdviceMaintainer&& other) noexcept
    : limit(other.limit), heap(std::move(other.heap))
{
    other.heap.clear();
}

TopNAdviceMaintainer& TopNAdviceMaintainer::operator=(TopNAdviceMaintainer&& other) noexcept
{
    if (this != &other) {
        limit = other.limit;
        heap = std::move(other.heap);
        // Move assignment leaves the source vector valid but with unspecified contents; clearing
        // makes it an empty heap that Add can use again.
        other.heap.clear();
    }
    return *this;
}

void TopNAdviceMaintainer::Add(const AdviceInfoForSlowRank& entry)
{
    heap.push_back(entry);
    std::push_heap(heap.begin(), heap.end(), LargerScore{});
    // The front is the lowest score, so that entry goes: limit 2 with scores 5, 3, 4 keeps 5 and
    // 4. A limit of 0 keeps nothing.
    if (heap.size() > limit) {
        std::pop_heap(heap.begin(), heap.end(), LargerScore{});
        heap.pop_back();
    }
}

std::vector<AdviceInfoForSlowRank> TopNAdviceMaintainer::GetTopN(uint32_t k) const
{
    std::vector<AdviceInfoForSlowRank> working = heap;
    std::vector<AdviceInfoForSlowRank> result;
    result.reserve(working.size());
    while (!working.empty()) {
        std::pop_heap(working.begin(), working.end(), LargerScore{});
        result.push_back(std::move(working.back()));
        working.pop_back();
    }
    // Entries were popped lowest first; reversing puts the best in front, so the cut to k drops
    // the weakest.
    std::reverse(result.begin(), result.end());
    if (k < result.size()) {
        result.resize(k);
    }
    return result;
}

}  // namespace Vorn::Module::Summary
