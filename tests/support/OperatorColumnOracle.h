#pragma once
// What the kept operator columns are judged by, in tests and in the fuzz target alike: the
// order of two statement values and the time text a difference reads.

#include <optional>
#include <string>

namespace Vorn::Test {

// NULL first, then the numbers: -1, 0 or 1.
inline int OrderOfValues(const std::optional<double>& a, const std::optional<double>& b)
{
    if (!a || !b) {
        return (a ? 1 : 0) - (b ? 1 : 0);
    }
    return *a < *b ? -1 : (*b < *a ? 1 : 0);
}

// The time text the whole rows carry: none or a negative time reads "N/A", which the differences
// read as 0 (written "0" here).
inline std::string TimeTextOf(const std::string& text)
{
    return text.empty() || text.front() == '-' ? "0" : text;
}

}  // namespace Vorn::Test
