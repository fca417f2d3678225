/*
 * Regroups a lane tree in place by moving ownership of its counter lanes. GroupMetricCounters
 * builds two empty metric lanes, hands them to the recursive CollectMetricCounters and appends
 * them only afterwards, so that the walk does not visit them. At each lane the walk sorts the
 * child counters with IsCpuMetricCounter and passes both lists to AttachMetricCounters, which
 * hangs them under a childless copy of that lane. Only children are tested, so a counter standing
 * directly in the top list stays where it is.
 */
#include "modules/timeline/tracedb/MetricLanes.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "common/StringUtil.h"
#include "modules/timeline/dbtrace/DbTraceLaneNodes.h"

namespace Vorn::Module::Timeline {

using Protocol::UnitTrack;

namespace {

// Looked for as substrings of a lower-cased name: a new word must be in lower case, and it also
// matches inside longer words.
constexpr std::string_view DEVICE_METRIC_WORDS[] = {"npu", "hbm",    "llc", "ai core", "acc_pmu", "stars",
                                                    "qos", "ddr",    "pcie", "nic",    "plovex",  "sample_pmu"};
constexpr std::string_view HOST_USAGE_WORDS[] = {"disk usage", "memory usage", "mem usage", "network usage"};

bool ContainsAny(std::string_view text, const std::string_view* begin, const std::string_view* end)
{
    return std::any_of(begin, end, [text](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

// Every field but `children`; `type` becomes "label".
std::unique_ptr<UnitTrack> MakeLabelCopy(const UnitTrack& source)
{
    // The children are unique pointers, so a UnitTrack cannot be copied whole. A field added to
    // UnitTrack has to be added here too, or the label copies carry its default.
    auto copy = std::make_unique<UnitTrack>();
    copy->type = FullDb::TRACK_LABEL;
    copy->cardId = source.cardId;
    copy->dbPath = source.dbPath;
    copy->processId = source.processId;
    copy->parentPid = source.parentPid;
    copy->processName = source.processName;
    copy->label = source.label;
    copy->threadId = source.threadId;
    copy->threadName = source.threadName;
    copy->sourceLabel = source.sourceLabel;
    copy->groupNameValue = source.groupNameValue;
    copy->rankList = source.rankList;
    copy->metaType = source.metaType;
    copy->metricGroup = source.metricGroup;
    copy->maxDepth = source.maxDepth;
    copy->bucketWidthNs = source.bucketWidthNs;
    copy->dataType = source.dataType;
    copy->headerTooltip = source.headerTooltip;
    copy->maxValue = source.maxValue;
    return copy;
}

}  // namespace

bool IsMetricsLane(const std::string& processId, const std::string& metaType)
{
    return processId == CPU_METRICS_PROCESS_ID || processId == NPU_METRICS_PROCESS_ID ||
           metaType == CPU_METRICS_META_TYPE || metaType == NPU_METRICS_META_TYPE;
}

bool IsCpuMetricCounter(const UnitTrack& counter, const UnitTrack& lane)
{
    const std::string label = StringUtil::ToLower(lane.label);
    if (label == "cpu" || label == "host") {
        return true;
    }
    if (label == "npu") {
        return false;
    }
    const std::string name = StringUtil::ToLower(counter.threadName.empty() ? counter.processName : counter.threadName);
    // Device words are tested before the usages: "HBM Memory Usage" stops here at "hbm" and does
    // not reach "memory usage" below, which would make it a host metric.
    if (ContainsAny(name, std::begin(DEVICE_METRIC_WORDS), std::end(DEVICE_METRIC_WORDS))) {
        return false;
    }
    // "CPU 3 Usage" passes here, while "CPU Freq" lacks "usage", matches nothing below either and
    // ends as a device metric.
    if (name.starts_with("cpu") && name.find("usage") != std::string::npos) {
        return true;
    }
    return ContainsAny(name, std::begin(HOST_USAGE_WORDS), std::end(HOST_USAGE_WORDS));
}

void GroupMetricCounters(const std::string& rankId, UnitTrackList& lanes)
{
    auto cpuLane = FullDb::MakeCpuMetricsLabel(rankId);
    auto npuLane = FullDb::MakeNpuMetricsLabel(rankId);
    CollectMetricCounters(lanes, *cpuLane, *npuLane);
    if (!cpuLane->children.empty()) {
        lanes.push_back(std::move(cpuLane));
    }
    if (!npuLane->children.empty()) {
        lanes.push_back(std::move(npuLane));
    }
}

bool CollectMetricCounters(UnitTrackList& lanes, UnitTrack& cpuLane, UnitTrack& npuLane)
{
    bool anyMoved = false;
    size_t position = 0;
    while (position < lanes.size()) {
        if (!lanes[position]) {
            lanes.erase(lanes.begin() + static_cast<std::ptrdiff_t>(position));
            continue;
        }
        UnitTrack& lane = *lanes[position];
        // The recursion runs before this lane's own counters are taken out, and it has already
        // erased the nested lanes it emptied, so the loop below sees only the children that
        // remain.
        bool moved = CollectMetricCounters(lane.children, cpuLane, npuLane);
        UnitTrackList cpuCounters;
        UnitTrackList npuCounters;
        UnitTrackList kept;
        for (auto& child : lane.children) {
            if (!child || child->type != FullDb::TRACK_COUNTER) {
                kept.push_back(std::move(child));
            } else if (IsCpuMetricCounter(*child, lane)) {
                cpuCounters.push_back(std::move(child));
            } else {
                npuCounters.push_back(std::move(child));
            }
        }
        lane.children = std::move(kept);
        moved = moved || !cpuCounters.empty() || !npuCounters.empty();
        AttachMetricCounters(cpuLane, lane, std::move(cpuCounters));
        AttachMetricCounters(npuLane, lane, std::move(npuCounters));
        anyMoved = anyMoved || moved;
        // A lane that was empty from the start stays, as nothing moved out of it. For a process
        // whose one thread holds one counter, the recursion erases the thread and reports a move,
        // so the process goes too. The position is not advanced, because the next lane slides into
        // it.
        if (moved && lane.children.empty()) {
            lanes.erase(lanes.begin() + static_cast<std::ptrdiff_t>(position));
        } else {
            ++position;
        }
    }
    return anyMoved;
}

void AttachMetricCounters(UnitTrack& metricLane, const UnitTrack& source, UnitTrackList counters)
{
    if (counters.empty()) {
        return;
    }
    auto copy = MakeLabelCopy(source);
    copy->children = std::move(counters);
    metricLane.children.push_back(std::move(copy));
}

}  // namespace Vorn::Module::Timeline
