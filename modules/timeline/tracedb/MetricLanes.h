#pragma once
// The CPU and NPU metric lanes of an imported trace's lane tree. Every counter lane leaves the
// lane it sits in for a "label" copy of that lane under one of two extra top-level lanes:
//
//   Process "1" { thread 7, counter "CPU Usage", counter "HBM Bandwidth" }
//   -> Process "1" { thread 7 },
//      CPU Metrics { label copy of Process "1" { counter "CPU Usage" } },
//      NPU Metrics { label copy of Process "1" { counter "HBM Bandwidth" } }
//
// A lane left without children by the move goes away. Copies of deeper lanes come before the
// copy of their ancestor.

#include <memory>
#include <string>
#include <vector>

#include "protocol/ParseEvents.h"

namespace Vorn::Module::Timeline {

using UnitTrackList = std::vector<std::unique_ptr<Protocol::UnitTrack>>;

// Process ids and meta types of the two metric lanes.
inline constexpr const char* CPU_METRICS_PROCESS_ID = "__cpu_metrics__";
inline constexpr const char* NPU_METRICS_PROCESS_ID = "__npu_metrics__";
inline constexpr const char* CPU_METRICS_META_TYPE = "CPU_METRICS";
inline constexpr const char* NPU_METRICS_META_TYPE = "NPU_METRICS";

// True for either metric lane, by process id or by meta type.
bool IsMetricsLane(const std::string& processId, const std::string& metaType);
// Whether `counter`, sitting in `lane`, is a host (CPU) metric: a lane labelled "cpu" or
// "host" says yes and one labelled "npu" no (any letter case); otherwise the counter's name
// (its thread name, else its process name) decides: device words ("npu", "hbm", ...) say no,
// "cpu...usage" and the disk, memory and network usages yes, anything else no.
bool IsCpuMetricCounter(const Protocol::UnitTrack& counter, const Protocol::UnitTrack& lane);
// Moves the counters of `lanes` (at any depth) under the CPU and NPU metric lanes and appends
// each of those when it received anything, CPU first.
void GroupMetricCounters(const std::string& rankId, UnitTrackList& lanes);
// The walk of GroupMetricCounters over one list; true when any counter moved.
bool CollectMetricCounters(UnitTrackList& lanes, Protocol::UnitTrack& cpuLane, Protocol::UnitTrack& npuLane);
// Appends to `metricLane` a "label" copy of `source` (its children not copied) holding
// `counters`; nothing for an empty list.
void AttachMetricCounters(Protocol::UnitTrack& metricLane, const Protocol::UnitTrack& source, UnitTrackList counters);

}  // namespace Vorn::Module::Timeline
