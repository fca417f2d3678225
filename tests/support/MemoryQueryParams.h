#pragma once
// Parameter records of the memory view queries as the Memory module's handlers fill them
// (rank "rank", the device given, first page of 10, no time window), and the numbers of a
// curve as texts for comparisons.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "protocol/MemoryMessages.h"

namespace Vorn::Test {

inline Protocol::MemoryViewParams MemoryView(const std::string& deviceId, const std::string& type)
{
    Protocol::MemoryViewParams params;
    params.rankId = "rank";
    params.deviceId = deviceId;
    params.type = type;
    return params;
}

inline Protocol::MemoryOperatorParams MemoryOperatorPage(const std::string& deviceId = "0")
{
    Protocol::MemoryOperatorParams params;
    params.rankId = "rank";
    params.deviceId = deviceId;
    params.type = "Overall";
    params.startTime = -1;
    params.endTime = -1;
    params.currentPage = 1;
    params.pageSize = 10;
    return params;
}

inline Protocol::MemoryComponentParams MemoryComponentPage(const std::string& deviceId = "0")
{
    Protocol::MemoryComponentParams params;
    params.rankId = "rank";
    params.deviceId = deviceId;
    params.currentPage = 1;
    params.pageSize = 10;
    return params;
}

// "%g" of each value, "nan" for a missing one.
inline std::vector<std::string> CurveNumbers(const std::vector<double>& values)
{
    std::vector<std::string> texts;
    for (const double value : values) {
        char text[64];
        std::snprintf(text, sizeof(text), "%g", value);
        texts.push_back(std::isnan(value) ? "nan" : text);
    }
    return texts;
}

}  // namespace Vorn::Test
