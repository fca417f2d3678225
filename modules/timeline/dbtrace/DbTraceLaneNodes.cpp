/*
 * Turns host lane rows, already grouped by global thread id, into a tree of process, thread and
 * lane nodes, and edits such a tree later. BuildHostProcessTracks walks the ordered map once and
 * appends finished processes. AddPythonStackLanes then rewrites the children of the roots it is
 * given, so the threads and their VRAX labels must be in place before it runs.
 * FindOrAddHostThreadTrack extends an existing tree and inserts by number. Nodes are owned by
 * their parent's child list through unique pointers, so regrouping moves pointers and a returned
 * reference outlives a growing list.
 */
#include "modules/timeline/dbtrace/DbTraceLaneNodes.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "common/NumberUtil.h"

namespace Vorn::Module::FullDb {

using Protocol::MetaType;
using Protocol::UnitTrack;

namespace {

// Compared with a lane's threadId, which MakeApiLane fills from the row's type column and not from
// its name.
constexpr const char* PYTORCH_LANE_THREAD_ID = "pytorch";
constexpr const char* PYTHON_STACK_PREFIX = "python_stack:";
// API lanes of these VRAX levels go under the thread's VRAX label.
constexpr const char* VRAX_LEVEL_NAMES[] = {"brq", "runtime", "model", "node", "trell", "communication"};

bool IsVraxLevel(const std::string& name)
{
    return std::find(std::begin(VRAX_LEVEL_NAMES), std::end(VRAX_LEVEL_NAMES), name) != std::end(VRAX_LEVEL_NAMES);
}

void MoveAll(UnitTrackList& from, UnitTrackList& to)
{
    std::move(from.begin(), from.end(), std::back_inserter(to));
    // Moving leaves null pointers in the source list; clearing it keeps a later walk from
    // dereferencing them.
    from.clear();
}

// Host thread nodes of one global thread id, before their lanes are attached.
struct HostThreadNodes {
    UnitTrackPtr thread;
    UnitTrackPtr vraxLabel;
    UnitTrackPtr kvixGroup;
};

// The three nodes start unconnected and share the global thread id as processId.
// BuildHostProcessTracks attaches the label and the group only when they received lanes; otherwise
// they are destroyed with the struct.
HostThreadNodes MakeHostThreadNodes(const std::string& rankId, const std::string& globalTid, uint32_t tid)
{
    const std::string vraxName = MetaTypeText(MetaType::VraxApi);
    HostThreadNodes nodes;
    nodes.thread = MakeUnitTrack(TRACK_PROCESS, rankId, globalTid, "Thread " + std::to_string(tid), vraxName);
    nodes.thread->threadId = std::to_string(tid);
    nodes.vraxLabel = MakeLabelTrack(rankId, globalTid, "VRAX", vraxName);
    nodes.kvixGroup = MakeUnitTrack(TRACK_PROCESS, rankId, globalTid, "KVIX", MetaTypeText(MetaType::KvixEvents));
    nodes.kvixGroup->threadId = std::to_string(tid);
    return nodes;
}

UnitTrackPtr MakeHostProcess(const std::string& rankId, const std::string& globalTid, uint32_t pid)
{
    // The processId is the global thread id of the thread that opened the process, not the bare
    // pid. FindOrAddHostThreadTrack therefore parses it to get the pid back.
    return MakeUnitTrack(TRACK_PROCESS, rankId, globalTid, "Process " + std::to_string(pid),
                         MetaTypeText(MetaType::Process));
}

UnitTrackPtr MakeApiLane(const std::string& rankId, const std::string& globalTid, const HostLaneRow& row)
{
    UnitTrackPtr lane = MakeUnitTrack(TRACK_THREAD, rankId, globalTid, "", row.metaType);
    lane->threadId = row.type;
    lane->threadName = row.name;
    lane->maxDepth = row.maxDepth;
    return lane;
}

UnitTrackPtr MakePythonStackLane(const std::string& rankId, const UnitTrack& thread, uint32_t depth)
{
    UnitTrackPtr lane = MakeUnitTrack(TRACK_THREAD, rankId, thread.processId, thread.processName,
                                      MetaTypeText(MetaType::PytorchApiPythonStack));
    lane->threadId = PYTHON_STACK_PREFIX + thread.processId;
    lane->threadName = "Python Stack " + std::to_string(ParseGlobalTid(thread.processId).tid);
    // The depth is unsigned but maxDepth is a signed 32-bit field, so it is capped first:
    // 3000000000 becomes 2147483647 instead of a negative number.
    lane->maxDepth = static_cast<int32_t>(std::min<uint32_t>(depth, std::numeric_limits<int32_t>::max()));
    return lane;
}

// A thread with a Python stack shows its lanes before the PyTorch lane, the PyTorch lane, the
// lanes of its VRAX label (the label itself goes), then its lanes after the PyTorch lane.
void RegroupPythonStackThread(UnitTrack& thread)
{
    const std::string pytorchName = MetaTypeText(MetaType::PytorchApi);
    const std::string vraxName = MetaTypeText(MetaType::VraxApi);
    UnitTrackPtr pytorchLane;
    UnitTrackList before;
    UnitTrackList labelLanes;
    UnitTrackList after;
    for (UnitTrackPtr& child : thread.children) {
        // Only the first matching lane becomes the pivot; a second one is filed under the lanes
        // after it. Without a match everything stays in `before`, and the label's lanes end up
        // last.
        if (!pytorchLane && child->metaType == pytorchName && child->threadId == PYTORCH_LANE_THREAD_ID) {
            pytorchLane = std::move(child);
        } else if (child->metaType == vraxName && child->type == TRACK_LABEL) {
            MoveAll(child->children, labelLanes);
        } else {
            (pytorchLane ? after : before).push_back(std::move(child));
        }
    }
    // The old list still holds moved-from null entries and the emptied label, and this assignment
    // drops them. Children {A, PyTorch, label {runtime, node}, KVIX} become {A, PyTorch, runtime,
    // node, KVIX}.
    thread.children = std::move(before);
    if (pytorchLane) {
        thread.children.push_back(std::move(pytorchLane));
    }
    MoveAll(labelLanes, thread.children);
    MoveAll(after, thread.children);
}

bool IsHostProcess(const UnitTrack& root, const std::string& processMetaType)
{
    return root.metaType == processMetaType;
}

}  // namespace

std::string MetaTypeText(MetaType type)
{
    return Protocol::GetMetaTypeName(Protocol::MetaTypeValue(type)).value_or("");
}

UnitTrackPtr MakeUnitTrack(const std::string& type, const std::string& cardId, const std::string& processId,
                           const std::string& processName, const std::string& metaType)
{
    auto track = std::make_unique<UnitTrack>();
    track->type = type;
    track->cardId = cardId;
    track->processId = processId;
    track->processName = processName;
    track->metaType = metaType;
    return track;
}

UnitTrackPtr MakeLabelTrack(const std::string& cardId, const std::string& processId, const std::string& processName,
                            const std::string& metaType)
{
    return MakeUnitTrack(TRACK_LABEL, cardId, processId, processName, metaType);
}

UnitTrackPtr MakeCpuMetricsLabel(const std::string& cardId)
{
    return MakeLabelTrack(cardId, "__cpu_metrics__", "CPU Metrics", "CPU_METRICS");
}

UnitTrackPtr MakeNpuMetricsLabel(const std::string& cardId)
{
    return MakeLabelTrack(cardId, "__npu_metrics__", "NPU Metrics", "NPU_METRICS");
}

UnitTrack& FindOrAddLabelTrack(const std::string& cardId, UnitTrackList& roots, const std::string& processId,
                               const std::string& processName, const std::string& metaType)
{
    for (UnitTrackPtr& root : roots) {
        // Either key is enough, so a root with the same meta type but another processId is reused,
        // and it is returned unchanged.
        if (root->processId == processId || root->metaType == metaType) {
            return *root;
        }
    }
    roots.push_back(MakeLabelTrack(cardId, processId, processName, metaType));
    return *roots.back();
}

UnitTrack& FindOrAddCpuMetricsLabel(const std::string& cardId, UnitTrackList& roots)
{
    return FindOrAddLabelTrack(cardId, roots, "__cpu_metrics__", "CPU Metrics", "CPU_METRICS");
}

UnitTrack& FindOrAddNpuMetricsLabel(const std::string& cardId, UnitTrackList& roots)
{
    return FindOrAddLabelTrack(cardId, roots, "__npu_metrics__", "NPU Metrics", "NPU_METRICS");
}

GlobalTid ParseGlobalTid(const std::string& text)
{
    GlobalTid parsed;
    parsed.value = StringUtil::StringToInt<uint64_t>(text);
    parsed.pid = static_cast<uint32_t>(parsed.value >> 32U);
    parsed.tid = static_cast<uint32_t>(parsed.value & 0xFFFFFFFFU);
    return parsed;
}

bool GlobalTidOrder::operator()(const std::string& left, const std::string& right) const
{
    const uint64_t leftValue = ParseGlobalTid(left).value;
    const uint64_t rightValue = ParseGlobalTid(right).value;
    if (leftValue != rightValue) {
        return leftValue < rightValue;
    }
    // Without this tie-break, different texts with one value, such as "abc" and "0" (both read as
    // 0), would be one key to the map and their rows would merge.
    return left < right;
}

void BuildHostProcessTracks(const std::string& rankId, UnitTrackList& out, const HostLaneMap& lanes)
{
    const std::string kvixName = MetaTypeText(MetaType::KvixEvents);
    UnitTrackPtr process;
    uint32_t previousPid = 0;
    for (const auto& [globalTid, rows] : lanes) {
        const GlobalTid ids = ParseGlobalTid(globalTid);
        // Testing for a missing process matters because 0 is also a possible pid, for example from
        // an unreadable id. Comparing with the previous pid alone is enough since the map's order
        // keeps the threads of a pid adjacent.
        if (!process || ids.pid != previousPid) {
            if (process) {
                out.push_back(std::move(process));
            }
            process = MakeHostProcess(rankId, globalTid, ids.pid);
        }
        previousPid = ids.pid;

        HostThreadNodes nodes = MakeHostThreadNodes(rankId, globalTid, ids.tid);
        for (const HostLaneRow& row : rows) {
            // The meta type is tested before the name, so a marker row that happens to be named
            // "runtime" still goes to the KVIX group.
            UnitTrack& parent = row.metaType == kvixName ? *nodes.kvixGroup
                                : IsVraxLevel(row.name)  ? *nodes.vraxLabel
                                                         : *nodes.thread;
            parent.children.push_back(MakeApiLane(rankId, globalTid, row));
        }
        // Attached after the row loop, so that the label and then the group follow the thread's
        // direct lanes whatever order the rows came in.
        if (!nodes.vraxLabel->children.empty()) {
            nodes.thread->children.push_back(std::move(nodes.vraxLabel));
        }
        if (!nodes.kvixGroup->children.empty()) {
            nodes.thread->children.push_back(std::move(nodes.kvixGroup));
        }
        process->children.push_back(std::move(nodes.thread));
    }
    if (process) {
        out.push_back(std::move(process));
    }
}

void AddPythonStackLanes(const std::string& rankId, UnitTrackList& out,
                         const std::map<std::string, uint32_t>& stackDepths)
{
    if (stackDepths.empty()) {
        return;
    }
    for (UnitTrackPtr& root : out) {
        UnitTrackList children;
        children.reserve(root->children.size());
        for (UnitTrackPtr& child : root->children) {
            // The lookup is by exact text, not by number, and covers the children of every root,
            // not only those of host processes.
            const auto depth = stackDepths.find(child->processId);
            if (depth != stackDepths.end()) {
                // The lane copies its ids from the thread, so it has to be built before the
                // thread's pointer is moved into the new list below.
                children.push_back(MakePythonStackLane(rankId, *child, depth->second));
                RegroupPythonStackThread(*child);
            }
            children.push_back(std::move(child));
        }
        root->children = std::move(children);
    }
}

UnitTrack& FindOrAddHostThreadTrack(HostThreadContext& context, const std::string& globalTid)
{
    UnitTrackList& roots = context.roots;
    // This first pass looks for the exact id text in all host processes; only when it fails does
    // the pid decide where a new thread goes.
    for (UnitTrackPtr& root : roots) {
        if (!IsHostProcess(*root, context.processMetaType)) {
            continue;
        }
        for (UnitTrackPtr& child : root->children) {
            if (child->processId == globalTid) {
                return *child;
            }
        }
    }

    const GlobalTid ids = ParseGlobalTid(globalTid);
    auto process = std::find_if(roots.begin(), roots.end(), [&](const UnitTrackPtr& root) {
        return IsHostProcess(*root, context.processMetaType) && ParseGlobalTid(root->processId).pid == ids.pid;
    });
    if (process == roots.end()) {
        // Inserting before the first root of another kind keeps the host processes in front; with
        // no such root the new one goes to the end.
        const auto firstOther = std::find_if(roots.begin(), roots.end(), [&](const UnitTrackPtr& root) {
            return !IsHostProcess(*root, context.processMetaType);
        });
        // Inserting into the vector invalidates its iterators, so `process` takes the one that
        // insert returns.
        process = roots.insert(firstOther, MakeUnitTrack(TRACK_PROCESS, context.rankId, globalTid,
                                                         "Process " + std::to_string(ids.pid),
                                                         context.processMetaType));
    }

    UnitTrackPtr thread = MakeUnitTrack(TRACK_PROCESS, context.rankId, globalTid, "Thread " + std::to_string(ids.tid),
                                        context.threadMetaType);
    thread->threadId = std::to_string(ids.tid);
    UnitTrackList& threads = (*process)->children;
    // The new thread goes before the first child with a larger number. A Python stack lane carries
    // its thread's processId, so inserting tid 7 among {stack 3, thread 3, stack 9, thread 9}
    // lands before stack 9 and splits no pair.
    const auto later = std::find_if(threads.begin(), threads.end(), [&](const UnitTrackPtr& child) {
        return ParseGlobalTid(child->processId).value > ids.value;
    });
    return **threads.insert(later, std::move(thread));
}

}  // namespace Vorn::Module::FullDb
