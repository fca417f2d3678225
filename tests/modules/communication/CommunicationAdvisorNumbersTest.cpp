// The advisor tables' numbers: written as the C library's "%f" writes them, at any size.

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/communication/CommunicationAdvisor.h"

namespace {

// Compares the module's Fixed with the C library's "%f", using snprintf as the reference, over
// signed zeros, values near a tie at the sixth decimal, huge and denormal magnitudes, infinities
// and NaN.
std::string Printed(double value)
{
    // The longest text is that of -DBL_MAX: a sign, 309 integer digits, the point and six
    // decimals, 317 characters plus the terminator, so 512 bytes hold it uncut.
    std::vector<char> text(512);
    std::snprintf(text.data(), text.size(), "%f", value);
    return text.data();
}

TEST(CommunicationAdvisorNumbers, EveryNumberIsWrittenAsPrintfWritesIt)
{
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             14.4,
                             -2.5,
                             0.0000005,
                             0.0000015,
                             0.0000025,
                             1e-7,
                             -1e-7,
                             123456.1234565,
                             1700000000000.123,
                             1e22,
                             1e56,
                             1e300,
                             -DBL_MAX,
                             DBL_MAX,
                             DBL_MIN,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::nan("")};
    for (const double value : values) {
        SCOPED_TRACE(value);
        // Comparing text keeps -0.0 apart from 0.0 and lets NaN match, which comparing doubles
        // would not.
        EXPECT_EQ(Vorn::Module::Communication::Fixed(value), Printed(value));
    }
    EXPECT_EQ(Vorn::Module::Communication::Fixed(0.5), "0.500000");
    // 1e300 has 301 integer digits, then the point and six decimals: 301 + 1 + 6 = 308.
    EXPECT_EQ(Vorn::Module::Communication::Fixed(1e300).size(), 308U) << "no digit cut off";
}

}  // namespace
