#include "modules/communication/StatementRound.h"

#include <cmath>

namespace Vorn::Module::Communication {

std::optional<double> RoundFourLikeStatement(double value)
{
    // Beyond 2^52 a double has no fraction, and ROUND gives it back as it is.
    constexpr double NO_FRACTION = 4503599627370496.0;
    if (!(value >= -NO_FRACTION && value <= NO_FRACTION)) {
        return value;
    }
    // From 2^33 on the printing drops its nudge, and from 10^12 on it prints 16 digits at most.
    constexpr double NUDGED = 8589934592.0;
    const double magnitude = std::fabs(value);
    if (magnitude >= NUDGED) {
        return std::nullopt;
    }
    // The printed digits in units of the last place, in the printing's own precision.
    const long double units = static_cast<long double>(magnitude) * 10000.0L;
    const long double shifted = units + 0.5L + units * 3e-16L;
    const long double whole = std::floor(shifted);
    // The printing's own error is well below this at fourteen digits.
    constexpr long double MARGIN = 1e-3L;
    if (shifted - whole < MARGIN || whole + 1.0L - shifted < MARGIN) {
        return std::nullopt;
    }
    // The text read back: its digits over a power of ten, in the same precision, then narrowed.
    const auto rounded = static_cast<double>(whole / 10000.0L);
    // -0.0 prints without its sign.
    return value < 0 ? -rounded : rounded;
}

}  // namespace Vorn::Module::Communication
