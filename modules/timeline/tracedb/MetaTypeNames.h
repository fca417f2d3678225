#pragma once
// Names of the timeline's track kinds (meta types), by number. 28 and 29 have no name.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/TimelineRequests.h"

namespace Vorn::Protocol {

// The kind of a timeline track's data; it picks the repository that answers for the track.
// Records carry it as a signed 32-bit number (MetaTypeValue).
enum class MetaType : int32_t {
    ZorbelHardware = 0,
    Trell = 1,
    Ccu = 2,
    OverlapAnalysis = 3,
    VraxApi = 4,
    PytorchApi = 5,
    Hbm = 6,
    Llc = 7,
    Ddr = 8,
    AccPmu = 9,
    SocBandwidthLevel = 10,
    NpuMem = 11,
    Plovex = 12,
    Qos = 13,
    Pcie = 14,
    Nic = 15,
    Roce = 16,
    NetdevStats = 17,
    SamplePmuTimeline = 18,
    AicoreFreq = 19,
    CpuUsage = 20,
    CpuFreq = 21,
    HostDiskUsage = 22,
    HostMemUsage = 23,
    HostNetworkUsage = 24,
    OsrtApi = 25,
    KvixEvents = 26,
    Text = 27,      // imported traces
    Unknown = 28,   // no kind looked up yet, or a process name of no kind
    GcRecord = 30,
    PytorchApiPythonStack = 31,
    Process = 32,
    Dpu = 33,
    Sio = 34,
    Ub = 35,
};

constexpr int32_t MetaTypeValue(MetaType type)
{
    return static_cast<int32_t>(type);
}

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

// The track kind of a profiler database's process name; other process names have none.
inline const std::map<std::string, MetaType, std::less<>> ProcessNameMetaTypes = {
    {"Zorbel Hardware", MetaType::ZorbelHardware},
    {"VRAX", MetaType::VraxApi},
};

// The name of a track kind (4 -> "VRAX_API"); none for a number without a name (28).
inline std::optional<std::string> GetMetaTypeName(int number)
{
    const auto found = MetaTypeNames.find(number);
    return found == MetaTypeNames.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// The number of the track kind named exactly `name` ("TEXT" -> 27, "text" -> none).
inline std::optional<int> FindMetaTypeByName(std::string_view name)
{
    return FindMetaTypeByName(MetaTypeNames, name);
}

}  // namespace Vorn::Protocol
