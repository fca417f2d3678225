#pragma once
// Names of the timeline's track kinds (meta types), by number. 28 and 29 have no name.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/TimelineRequests.h"

namespace Vorn::Protocol {

inline const std::map<int, std::string> MetaTypeNames = {
    {0, "Zorbel Hardware"},
    {1, "TRELL"},
    {2, "CCU"},
    {3, "OVERLAP_ANALYSIS"},
    {4, "VRAX_API"},
    {5, "PYTORCH_API"},
    {6, "HBM"},
    {7, "LLC"},
    {8, "DDR"},
    {9, "ACC_PMU"},
    {10, "SOC_BANDWIDTH_LEVEL"},
    {11, "NPU_MEM"},
    {12, "PLOVEX"},
    {13, "QOS"},
    {14, "PCIE"},
    {15, "NIC"},
    {16, "ROCE"},
    {17, "NETDEV_STATS"},
    {18, "SAMPLE_PMU_TIMELINE"},
    {19, "AICORE_FREQ"},
    {20, "CPU_USAGE"},
    {21, "CPU_FREQ"},
    {22, "HOST_DISK_USAGE"},
    {23, "HOST_MEM_USAGE"},
    {24, "HOST_NETWORK_USAGE"},
    {25, "OSRT_API"},
    {26, "KVIX_EVENTS"},
    {27, "TEXT"},
    {30, "GC_RECORD"},
    {31, "PYTORCH_API_PYTHON_STACK"},
    {32, "PROCESS"},
    {33, "DPU"},
    {34, "SIO"},
    {35, "UB"},
};

// The number of the track kind named exactly `name` ("TEXT" -> 27, "text" -> none).
inline std::optional<int> FindMetaTypeByName(std::string_view name)
{
    return FindMetaTypeByName(MetaTypeNames, name);
}

}  // namespace Vorn::Protocol
