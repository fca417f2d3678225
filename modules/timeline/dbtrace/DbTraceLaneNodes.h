#pragma once
// The lane nodes of a profiler database's lane tree and the tree surgery that needs no
// database: host processes and threads from the rows of the host lane queries, the Python
// call-stack lanes beside their threads, and the host thread a DPU label hangs under.
//
//   rows {"4294967303": [VRAX "runtime" 5000, PyTorch "pytorch"]}   (pid 1, tid 7)
//   -> Process 1 / Thread 7 / {PyTorch lane, VRAX label / runtime lane}
//
// A global thread id holds the process id in its upper 32 bits and the thread id in its
// lower 32 bits; a text that is not a number reads as 0.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/timeline/tracedb/MetaTypeNames.h"
#include "protocol/ParseEvents.h"

namespace Vorn::Module::FullDb {

using UnitTrackPtr = std::unique_ptr<Protocol::UnitTrack>;
using UnitTrackList = std::vector<UnitTrackPtr>;

// Node types.
inline constexpr const char* TRACK_PROCESS = "process";
inline constexpr const char* TRACK_THREAD = "thread";
inline constexpr const char* TRACK_LABEL = "label";
inline constexpr const char* TRACK_COUNTER = "counter";

// The name of a meta type; "" when it has none.
std::string MetaTypeText(Protocol::MetaType type);

// A node with these five fields; every other field keeps its default.
UnitTrackPtr MakeUnitTrack(const std::string& type, const std::string& cardId, const std::string& processId,
                           const std::string& processName, const std::string& metaType);
UnitTrackPtr MakeLabelTrack(const std::string& cardId, const std::string& processId, const std::string& processName,
                            const std::string& metaType);
// The two metric labels: ("__cpu_metrics__", "CPU Metrics", "CPU_METRICS") and
// ("__npu_metrics__", "NPU Metrics", "NPU_METRICS").
UnitTrackPtr MakeCpuMetricsLabel(const std::string& cardId);
UnitTrackPtr MakeNpuMetricsLabel(const std::string& cardId);
// The first root whose processId or metaType matches; else a new label appended to `roots`.
Protocol::UnitTrack& FindOrAddLabelTrack(const std::string& cardId, UnitTrackList& roots,
                                         const std::string& processId, const std::string& processName,
                                         const std::string& metaType);
Protocol::UnitTrack& FindOrAddCpuMetricsLabel(const std::string& cardId, UnitTrackList& roots);
Protocol::UnitTrack& FindOrAddNpuMetricsLabel(const std::string& cardId, UnitTrackList& roots);

struct GlobalTid {
    uint64_t value = 0;
    uint32_t pid = 0;
    uint32_t tid = 0;
};
GlobalTid ParseGlobalTid(const std::string& text);

// One row of a host lane query.
struct HostLaneRow {
    std::string globalTid;
    std::string metaType;  // the name of the meta type whose query gave the row
    std::string type;
    std::string name;
    int32_t maxDepth = 0;
};

// Global thread ids by number, ties (texts of one number) by text, so that all threads of a
// process come together: "4294967296" (pid 1) < "42949672960" (pid 10) < "4294967301" (pid 1)
// as texts, but not as numbers.
struct GlobalTidOrder {
    bool operator()(const std::string& left, const std::string& right) const;
};
// Global thread id -> its rows in arrival order.
using HostLaneMap = std::map<std::string, std::vector<HostLaneRow>, GlobalTidOrder>;

// Appends one host process per run of threads of one pid (the first thread always opens
// one), each thread with its API lanes, its VRAX label (the lanes of the VRAX levels) and its
// KVIX group (the marker lanes), in that order.
void BuildHostProcessTracks(const std::string& rankId, UnitTrackList& out, const HostLaneMap& lanes);

// Puts a Python stack lane right before each host thread whose global thread id has a depth
// in `stackDepths`, and regroups that thread's lanes: those before the PyTorch lane, the
// PyTorch lane, the lanes of its VRAX label (the label goes), those after.
void AddPythonStackLanes(const std::string& rankId, UnitTrackList& out,
                         const std::map<std::string, uint32_t>& stackDepths);

// Where DPU labels of a rank hang: the host processes among `roots`.
struct HostThreadContext {
    UnitTrackList& roots;
    std::string processMetaType;  // the name of meta type PROCESS
    std::string rankId;
    std::string threadMetaType;   // the name of meta type VRAX_API
};
// The first child of a host process whose processId is the global thread id; else a new host
// thread, in its process (made after the host processes when missing) by number.
Protocol::UnitTrack& FindOrAddHostThreadTrack(HostThreadContext& context, const std::string& globalTid);

}  // namespace Vorn::Module::FullDb
