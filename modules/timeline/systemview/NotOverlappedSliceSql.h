#pragma once
// The statements that list a device's spans of communication not overlapped by computation,
// in the placeholder order QueryOverlapAnalysisData binds: the minimum timestamp twice, the
// device number, the span kind, and with a window its absolute start and end.

#include <string>

namespace Vorn::Module::Timeline::NotOverlappedSliceSql {

// Imported traces: the slices of the device's "Communication(Not Overlapped)" thread.
inline constexpr const char* TEXT_SPAN_KIND = "Communication(Not Overlapped)";
// Profiler databases: OVERLAP_ANALYSIS rows of this type.
inline constexpr const char* DB_SPAN_KIND = "2";

inline std::string ForText(bool windowed)
{
    return std::string("SELECT name, timestamp - ? as startNs, end_time - ? as endNs, duration FROM slice WHERE "
                       "track_id in (SELECT track_id FROM thread t JOIN process p ON t.pid = p.pid WHERE (p.pid & "
                       "0x1f) = ? AND t.thread_name = ?) ") +
           (windowed ? " AND end_time >= ? AND timestamp <= ? " : "") + " ORDER BY timestamp ASC";
}

inline std::string ForDb(bool windowed)
{
    return std::string("SELECT deviceId as name, startNs - ? as startNs, endNs - ? as endNs, endNs - startNs as "
                       "duration FROM OVERLAP_ANALYSIS WHERE deviceId = ? AND type = ? ") +
           (windowed ? " AND endNs >= ? AND startNs <= ? " : "") + " ORDER BY deviceId ASC, startNs ASC";
}

}  // namespace Vorn::Module::Timeline::NotOverlappedSliceSql
