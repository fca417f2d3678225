/*
 * Reads the system clock once, splits it into local calendar fields and hands these to the
 * formatter registered for the requested number. A new format needs an entry in the map below; a
 * number without one ends in an empty text before the clock is read.
 */
#include "common/TimeUtil.h"

#include <chrono>
#include <ctime>
#include <functional>
#include <map>

#include "common/NumberUtil.h"

namespace Vorn::TimeUtil {

namespace {

using StringUtil::PadNumber;
using Formatter = std::function<std::string(const TimeParts&)>;

// Built on the first call and never changed afterwards, so concurrent callers can read it without
// a lock.
const std::map<int, Formatter>& Formatters()
{
    static const std::map<int, Formatter> formatters{
        {TIME_FORMAT_LONG, FormatLongTime},
        {TIME_FORMAT_COMPACT, FormatCompactTime},
    };
    return formatters;
}

TimeParts CurrentLocalParts()
{
    // Seconds and milliseconds come from this single reading, so they can't straddle a second
    // boundary: 5,012,345,678 ns gives second 5 and millisecond 12.
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count();
    const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1000000000);
    std::tm local{};
    // localtime_r fills the caller's own struct, where localtime would share one buffer between
    // threads.
    localtime_r(&seconds, &local);
    TimeParts parts;
    // tm counts years from 1900 and months from 0: 124 and 2 mean March 2024.
    parts.year = local.tm_year + 1900;
    parts.month = local.tm_mon + 1;
    parts.day = local.tm_mday;
    parts.hour = local.tm_hour;
    parts.minute = local.tm_min;
    parts.second = local.tm_sec;
    parts.millisecond = static_cast<int32_t>((nanoseconds / 1000000) % 1000);
    return parts;
}

}  // namespace

std::string FormatLongTime(const TimeParts& parts)
{
    return PadNumber(parts.year, 4) + "-" + PadNumber(parts.month, 2) + "-" + PadNumber(parts.day, 2) + " " +
           PadNumber(parts.hour, 2) + ":" + PadNumber(parts.minute, 2) + ":" + PadNumber(parts.second, 2) + "." +
           PadNumber(parts.millisecond, 3);
}

std::string FormatCompactTime(const TimeParts& parts)
{
    return PadNumber(parts.year, 4) + PadNumber(parts.month, 2) + PadNumber(parts.day, 2) + PadNumber(parts.hour, 2) +
           PadNumber(parts.minute, 2) + PadNumber(parts.second, 2) + PadNumber(parts.millisecond, 3);
}

std::string GetCurrentTimeText(int format)
{
    const auto& formatters = Formatters();
    const auto found = formatters.find(format);
    if (found == formatters.end()) {
        return {};
    }
    return found->second(CurrentLocalParts());
}

}  // namespace Vorn::TimeUtil
