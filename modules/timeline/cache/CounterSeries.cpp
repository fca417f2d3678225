/*
 * Keeps one counter lane's samples in parallel arrays and turns a time window over them into a
 * short list of points. Append fills the arrays and notes in `changes` each position whose value
 * differs from the one before; the first sample is never noted. AppendWindow then works by binary
 * search: it finds the window's positions, picks the changes inside, thins them to the limit and
 * builds each point through Point and Value. The searches need timestamps that never decrease, and
 * nothing here sorts them.
 */
#include "modules/timeline/cache/CounterSeries.h"

#include <algorithm>
#include <limits>

namespace Vorn::Module::Timeline {

namespace {

// timestamp - minTimestamp without overflow: the window bounds are compared in the same terms.
int64_t Offset(int64_t timestamp, int64_t minTimestamp)
{
    int64_t result = 0;
    if (__builtin_sub_overflow(timestamp, minTimestamp, &result)) {
        // The subtraction can pass the top only when minTimestamp is negative and the bottom only
        // when it is not, so clamping keeps the order the binary searches rely on.
        return minTimestamp < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return result;
}

}  // namespace

void CounterSeries::Append(int64_t timestamp, std::string_view value)
{
    // Runs before the pushes: size() is still the position the new sample will get, and the last
    // stored value is the one before it.
    if (!valueEnds.empty() && Value(valueEnds.size() - 1) != value) {
        changes.push_back(static_cast<uint32_t>(valueEnds.size()));
    }
    timestamps.push_back(timestamp);
    text += value;
    valueEnds.push_back(text.size());
}

void CounterSeries::ShrinkToFit()
{
    timestamps.shrink_to_fit();
    text.shrink_to_fit();
    valueEnds.shrink_to_fit();
    changes.shrink_to_fit();
}

uint64_t CounterSeries::Bytes() const
{
    return sizeof(*this) + timestamps.capacity() * sizeof(int64_t) + text.capacity() +
           valueEnds.capacity() * sizeof(uint64_t) + changes.capacity() * sizeof(uint32_t);
}

std::string_view CounterSeries::Value(size_t index) const
{
    const uint64_t begin = index == 0 ? 0 : valueEnds[index - 1];
    return std::string_view(text).substr(begin, valueEnds[index] - begin);
}

Protocol::UnitCounterPoint CounterSeries::Point(size_t index, int64_t minTimestamp) const
{
    const int64_t offset = Offset(timestamps[index], minTimestamp);
    return {offset < 0 ? 0 : static_cast<uint64_t>(offset), std::string(Value(index))};
}

void CounterSeries::AppendWindow(int64_t minTimestamp, int64_t start, int64_t end, uint64_t limit,
                                 std::vector<Protocol::UnitCounterPoint>& out) const
{
    // Offsets grow with the timestamps, so the window is one run of positions.
    const auto offsetBelow = [minTimestamp](int64_t timestamp, int64_t bound) {
        return Offset(timestamp, minTimestamp) < bound;
    };
    const auto offsetAbove = [minTimestamp](int64_t bound, int64_t timestamp) {
        return bound < Offset(timestamp, minTimestamp);
    };
    const size_t first =
        static_cast<size_t>(std::lower_bound(timestamps.begin(), timestamps.end(), start, offsetBelow) - timestamps.begin());
    const size_t last =
        static_cast<size_t>(std::upper_bound(timestamps.begin(), timestamps.end(), end, offsetAbove) - timestamps.begin());
    if (first >= last) {
        return;
    }
    const bool firstKept = !Value(first).empty();
    // Starts after `first`, whose own change must not count twice. With changes {2, 5} and samples
    // 1..4, first is 1 and last is 5, so only position 2 lies between.
    const auto changeBegin = std::upper_bound(changes.begin(), changes.end(), static_cast<uint32_t>(first));
    const auto changeEnd = std::lower_bound(changeBegin, changes.end(), static_cast<uint32_t>(last));
    const size_t kept = (firstKept ? 1 : 0) + static_cast<size_t>(changeEnd - changeBegin);
    // No kept point means no last sample either, as in a window of empty values only.
    if (kept == 0) {
        return;
    }
    const auto keptPosition = [&](size_t k) -> size_t {
        if (firstKept) {
            return k == 0 ? first : changeBegin[static_cast<std::ptrdiff_t>(k - 1)];
        }
        return changeBegin[static_cast<std::ptrdiff_t>(k)];
    };
    if (limit == 0 || kept <= limit) {
        for (size_t k = 0; k < kept; ++k) {
            out.push_back(Point(keptPosition(k), minTimestamp));
        }
    } else {
        // The same even pick as the statement road's thinning.
        const double step = static_cast<double>(kept) / static_cast<double>(limit);
        for (uint64_t i = 0; i < limit; ++i) {
            // Five kept points and a limit of 2 give a step of 2.5 and picks 0 and 2; the clamp
            // below guards against rounding past the end.
            const auto k = static_cast<size_t>(static_cast<double>(i) * step);
            out.push_back(Point(keptPosition(std::min(k, kept - 1)), minTimestamp));
        }
    }
    // Comes on top of the limit, so up to limit + 1 points are added.
    out.push_back(Point(last - 1, minTimestamp));
}

}  // namespace Vorn::Module::Timeline
