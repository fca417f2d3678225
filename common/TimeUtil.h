#pragma once
// The current local time as text, as the import code stamps its records.
//   format 0: "2024-03-05 07:08:09.012"   format 1: "20240305070809012"

#include <cstdint>
#include <string>

namespace Vorn::TimeUtil {

struct TimeParts {
    int32_t year = 0;         // four digits, e.g. 2024
    int32_t month = 0;        // 1-12
    int32_t day = 0;          // 1-31
    int32_t hour = 0;         // 0-23
    int32_t minute = 0;
    int32_t second = 0;
    int32_t millisecond = 0;  // 0-999
};

inline constexpr int TIME_FORMAT_LONG = 0;
inline constexpr int TIME_FORMAT_COMPACT = 1;

std::string FormatLongTime(const TimeParts& parts);
std::string FormatCompactTime(const TimeParts& parts);
// The current local time in the form selected by `format`; any other number gives "".
std::string GetCurrentTimeText(int format);

}  // namespace Vorn::TimeUtil
