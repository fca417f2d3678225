/*
 * Finds the operator ranges inside a task's time window and folds them into forward and backward
 * micro batches. Each classifier works in two steps: a query turns database ranges into nodes
 * typed "FP" or "BP" in start order, and a state machine then walks them once, holding the micro
 * batch being built in `currentNode`. The FSDP variant searches Python slices for fixed operator
 * names and keeps its state between calls. The Megatron variant searches markers named by the
 * configuration, resets itself for each non-empty list, and counts nested operators to learn how
 * many make up one backward batch. Both rely on the start order, with the longer node first on a
 * tie.
 */
#include "modules/rl/RLMicroBatchClassifier.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "framework/ServerLog.h"
#include "modules/timeline/engine/SliceRecords.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"
#include "modules/timeline/render/RenderEngine.h"
#include "modules/timeline/repository/PythonApiRepo.h"

namespace Vorn::Module::RL {

namespace {

using Server::ServerLog;
using Timeline::CompeteSlice;

// Times are stored signed in the node but computed unsigned here, so the additions and differences
// below wrap instead of overflowing a signed type.
uint64_t Start(const RLNodeData& node)
{
    return static_cast<uint64_t>(node.startTime);
}

uint64_t Length(const RLNodeData& node)
{
    return static_cast<uint64_t>(node.duration);
}

uint64_t End(const RLNodeData& node)
{
    return Start(node) + Length(node);
}

// Any type other than "FP" is handled as backward, including the empty type that MegatronNodesOf
// gives to a name its task does not configure.
bool IsForward(const RLNodeData& node)
{
    return node.nodeType == "FP";
}

// Enqueue nodes carry the type "BP" like autograd nodes, so only the name tells them apart.
bool IsEnqueue(const RLNodeData& node)
{
    return !IsForward(node) && node.name == ENQUEUE_RECORD_EVENT_OPERATOR;
}

// The current node reaches to the end of the visited one (an unsigned difference).
void Extend(RLNodeData& current, const RLNodeData& visited)
{
    // A current node of 100..200 and a visited one of 250..300 give a duration of 300 - 100 = 200,
    // so the gap between them becomes part of the micro batch.
    current.duration = static_cast<int64_t>(End(visited) - Start(current));
}

RLNodeData NodeOf(uint64_t start, uint64_t end, const std::string& type, const std::string& name,
                  const std::string& stageType)
{
    RLNodeData node;
    node.nodeType = type;
    node.startTime = static_cast<int64_t>(start);
    node.duration = static_cast<int64_t>(end - start);
    node.name = name;
    node.stageType = stageType;
    return node;
}

// Keeps the order of the slices, which Merge relies on. The nodes get the given constant as their
// name, not the name of the slice found.
std::vector<RLNodeData> NodesOf(const std::vector<CompeteSlice>& slices, const char* type, const char* name,
                                const std::string& stageType)
{
    std::vector<RLNodeData> nodes;
    nodes.reserve(slices.size());
    for (const auto& slice : slices) {
        nodes.push_back(NodeOf(slice.startTime, slice.endTime, type, name, stageType));
    }
    return nodes;
}

}  // namespace

// `pattern` is matched as a LIKE pattern, so a caller that wants a prefix appends "%" itself.
// `depth` is handed to the query unchanged.
std::vector<CompeteSlice> FindPythonSlices(const std::string& fileKey, const TaskWindow& window,
                                           const std::string& pattern, int64_t depth)
{
    Timeline::PythonApiRepo repo(std::make_unique<Timeline::PytorchApiTable>(),
                                 std::make_unique<Timeline::StringIdsTable>(),
                                 std::make_unique<Timeline::PytorchCallchainsTable>(), "pytorch");
    Timeline::SliceQuery query;
    query.startTime = window.start;
    query.endTime = window.end;
    query.rankId = RankId(fileKey);
    query.name = pattern;
    query.depth = depth;
    std::vector<CompeteSlice> slices;
    repo.FindSliceByVagueNameAndTime(query, slices);
    return slices;
}

// A window whose end would pass the largest unsigned value gets the end 0. With a start 9 below
// that maximum and a length of 20, 20 > 9 holds and the end is 0. The end then lies before the
// start, which QueryOperatorNodesOfTasks uses to keep such a task out of the shared read.
TaskWindow WindowOf(const RLNodeData& task)
{
    const uint64_t start = Start(task);
    const uint64_t length = Length(task);
    const bool overflows = length > std::numeric_limits<uint64_t>::max() - start;
    return TaskWindow{start, overflows ? 0 : start + length};
}

// ---- FSDP ----

std::vector<RLNodeData> RLMicroBatchFSDPClassifier::QueryOperatorNodes(const std::string& fileId,
                                                                       const RLConfig& config, const RLNodeData& task)
{
    const auto configured = config.taskMap.find(task.name);
    // The configured micro batches only decide whether the task is examined at all; the names
    // searched for below are fixed constants.
    if (configured == config.taskMap.end() || configured->second.microBatches.empty()) {
        return {};
    }
    const std::string fileKey = RankResolver::Instance().FileOfPath(DbPath(fileId)).Text();
    const TaskWindow window = WindowOf(task);
    const auto forward = NodesOf(FindPythonSlices(fileKey, window, FSDP_FORWARD_OPERATOR, -1), "FP",
                                 FSDP_FORWARD_OPERATOR, task.stageType);
    // "_" and "%" in the constant are LIKE wildcards; the constant holds neither.
    auto backward = NodesOf(FindPythonSlices(fileKey, window, std::string(AUTOGRAD_ENGINE_OPERATOR) + "%", 0), "BP",
                            AUTOGRAD_ENGINE_OPERATOR, task.stageType);
    // Enqueue events serve only to close a backward batch, so without autograd nodes the query for
    // them is spared.
    if (!backward.empty()) {
        const auto enqueue = NodesOf(FindPythonSlices(fileKey, window, ENQUEUE_RECORD_EVENT_OPERATOR, 0), "BP",
                                     ENQUEUE_RECORD_EVENT_OPERATOR, task.stageType);
        // The enqueue nodes go in before the forward ones are merged, because Merge takes two
        // lists that are each already in start order.
        backward = Merge(backward, enqueue);
    }
    return Merge(forward, backward);
}

// Merges two lists that must each be sorted by start. On equal starts the longer node goes first,
// so an enclosing range precedes what it encloses: 10..60 comes before 10..30 whichever list holds
// it. When the lengths are equal too, the node of `second` goes first.
std::vector<RLNodeData> RLMicroBatchFSDPClassifier::Merge(const std::vector<RLNodeData>& first,
                                                          const std::vector<RLNodeData>& second)
{
    std::vector<RLNodeData> merged;
    merged.reserve(first.size() + second.size());
    size_t a = 0;
    size_t b = 0;
    while (a < first.size() && b < second.size()) {
        const bool takeFirst = Start(first[a]) < Start(second[b]) ||
                               (Start(first[a]) == Start(second[b]) && Length(first[a]) > Length(second[b]));
        merged.push_back(takeFirst ? first[a++] : second[b++]);
    }
    merged.insert(merged.end(), first.begin() + static_cast<std::ptrdiff_t>(a), first.end());
    merged.insert(merged.end(), second.begin() + static_cast<std::ptrdiff_t>(b), second.end());
    return merged;
}

std::vector<RLNodeData> RLMicroBatchFSDPClassifier::ClassifyMicroBatches(std::vector<RLNodeData> nodes)
{
    std::vector<RLNodeData> result;
    if (nodes.empty()) {
        return result;
    }
    // Overwrites the current node, so a finished batch must be pushed before this is called.
    // `taken` records that `currentNode` holds a real node.
    const auto take = [this](RLNodeData& node) {
        currentNode = std::move(node);
        taken = true;
    };
    for (auto& node : nodes) {
        switch (state) {
            case RLClassifierState::Init:
                if (IsForward(node)) {
                    take(node);
                    state = RLClassifierState::Forward;
                } else {
                    // A backward node with no forward before it is dropped, and the state stays
                    // Init until the first forward node arrives.
                    ServerLog::Warn("Receive BP at init");
                }
                break;
            case RLClassifierState::Forward:
                if (IsForward(node)) {
                    // A forward node that starts before the current one ends is taken as part of
                    // it and dropped without lengthening it. One that starts exactly at the end
                    // opens a new micro batch.
                    if (Start(node) >= End(currentNode)) {
                        result.push_back(std::move(currentNode));
                        take(node);
                    }
                } else if (!IsEnqueue(node)) {
                    // The first autograd node ends the forward batch. Enqueue nodes met during a
                    // forward pass are ignored and change nothing.
                    result.push_back(std::move(currentNode));
                    take(node);
                    state = RLClassifierState::Backward;
                }
                break;
            case RLClassifierState::Backward:
                if (IsForward(node)) {
                    result.push_back(std::move(currentNode));
                    take(node);
                    state = RLClassifierState::Forward;
                } else if (!IsEnqueue(node) || Start(node) <= End(currentNode)) {
                    // Further autograd nodes, and enqueue nodes that start no later than the
                    // current end, belong to the running backward batch.
                    Extend(currentNode, node);
                } else {
                    // An enqueue that starts after the current end is the last piece of the batch.
                    // The batch has to be extended before it is moved into the result.
                    Extend(currentNode, node);
                    result.push_back(std::move(currentNode));
                    // The enqueue node is only held here and is not itself a micro batch; the test
                    // after the loop keeps it out of the result.
                    take(node);
                    state = RLClassifierState::AfterEnqueue;
                }
                break;
            case RLClassifierState::AfterEnqueue:
                // The previous batch was already pushed on entering this state, so the next node
                // is taken without a push. Further enqueue nodes are skipped.
                if (IsForward(node)) {
                    take(node);
                    state = RLClassifierState::Forward;
                } else if (!IsEnqueue(node)) {
                    take(node);
                    state = RLClassifierState::Backward;
                }
                break;
        }
    }
    // Only a node that was taken: an all-empty node would be drawn at the start of the trace.
    // A copy: the state, this node included, goes on into a later call.
    if (state != RLClassifierState::AfterEnqueue && taken) {
        result.push_back(currentNode);
    }
    return result;
}

// ---- Megatron ----

namespace {

// One range as MegatronNodesOf reads it.
struct RangeRef {
    uint64_t start;
    uint64_t end;
    // Borrowed from the range being read, so a RangeRef must not outlive it; NodeOf copies the
    // text into the node.
    const std::string& name;
};

// The task's operator nodes of `ranges` (start order), typed by the task's micro batches.
template <typename Ranges, typename RangeAt>
std::vector<RLNodeData> MegatronNodesOf(const Ranges& ranges, RangeAt rangeAt, const RLTaskConfig& taskConfig,
                                        const RLNodeData& task)
{
    std::vector<RLNodeData> nodes;
    nodes.reserve(ranges.size());
    for (const auto& at : ranges) {
        const RangeRef range = rangeAt(at);
        // `rangeAt` lets one loop serve both whole slices and places in a SpanRanges. The type
        // comes from the map, so when a task lists one operator name twice the later entry
        // decides.
        const auto type = taskConfig.microBatchMap.find(range.name);
        nodes.push_back(NodeOf(range.start, range.end,
                               type == taskConfig.microBatchMap.end() ? std::string() : type->second.type, range.name,
                               task.stageType));
    }
    // The state machine recognizes nesting only when the enclosing node comes first, so the nodes
    // are sorted here whatever order the ranges came in.
    RLMicroBatchMegatronClassifier::SortOperators(nodes);
    return nodes;
}

// The markers of `names` over the window: a profiler database's through the repository's lean
// road (times and names only), a text trace's through the render engine.
SpanRanges ReadSpanRanges(const std::string& fileId, int32_t dataType, const std::vector<std::string>& names,
                          const TaskWindow& window)
{
    // Both branches end in a SpanRanges, so the caller can cut out each task's part without
    // knowing which kind of database was read.
    if (dataType == Timeline::RenderEngine::TEXT_QUERY_KIND) {
        return SpanRanges(
            Timeline::RenderEngine::Instance()->QueryKvixRlDetail(fileId, dataType, names, window.start, window.end));
    }
    Timeline::NameListQuery query;
    query.fileId = fileId;
    query.names = names;
    query.metaType = Protocol::MetaTypeValue(Protocol::MetaType::KvixEvents);
    query.startTime = window.start;
    query.endTime = window.end;
    Timeline::KvixRepo repo(std::make_unique<Timeline::KvixEventsTable>(),
                            std::make_unique<Timeline::EnumKvixEventTypeTable>(),
                            std::make_unique<Timeline::StringIdsTable>());
    Timeline::KvixNamedMarkers markers;
    repo.FindNamedMarkers(query, markers);
    return SpanRanges(std::move(markers));
}

// Times the statement compares as signed 64-bit values: a window beyond them is asked alone.
constexpr uint64_t LARGEST_SIGNED = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

}  // namespace

// Stores the ranges as parallel columns, with each distinct name kept once. The names A, B, A
// become `names` {A, B} and `nameOf` {0, 1, 0}.
SpanRanges::SpanRanges(const std::vector<CompeteSlice>& spanRanges)
{
    markers.starts.reserve(spanRanges.size());
    markers.ends.reserve(spanRanges.size());
    markers.nameOf.reserve(spanRanges.size());
    std::unordered_map<std::string, uint32_t> places;
    for (const auto& range : spanRanges) {
        markers.starts.push_back(range.startTime);
        markers.ends.push_back(range.endTime);
        // The place offered is the size of `names` before the push below, which is where a new
        // name will land. For a known name try_emplace leaves the old place untouched.
        const auto [place, added] = places.try_emplace(range.name, static_cast<uint32_t>(markers.names.size()));
        if (added) {
            markers.names.push_back(range.name);
        }
        markers.nameOf.push_back(place->second);
    }
}

// The columns must already agree: `starts`, `ends` and `nameOf` of one length, and each entry of
// `nameOf` a valid place in `names`. Within indexes them without testing.
SpanRanges::SpanRanges(Timeline::KvixNamedMarkers spanMarkers) : markers(std::move(spanMarkers)) {}

// Gives the places, in stored order, of the ranges with a wanted name that lie wholly inside the
// window, bounds included. For the window 100..200 the range 100..200 is in, while 150..210 is
// out.
std::vector<size_t> SpanRanges::Within(const std::unordered_set<std::string>& taskNames,
                                       const TaskWindow& window) const
{
    // The wanted names are looked up once per distinct name, so the loop over the ranges compares
    // no strings.
    std::vector<char> named(markers.names.size(), 0);
    for (size_t place = 0; place < markers.names.size(); ++place) {
        named[place] = taskNames.count(markers.names[place]) != 0 ? 1 : 0;
    }
    // Compared as signed values, as the statement does, so that a task cut out of the shared read
    // is judged by the same order of times as one queried alone.
    const auto start = static_cast<int64_t>(window.start);
    const auto end = static_cast<int64_t>(window.end);
    std::vector<size_t> within;
    for (size_t at = 0; at < markers.starts.size(); ++at) {
        if (named[markers.nameOf[at]] != 0 && static_cast<int64_t>(markers.starts[at]) >= start &&
            static_cast<int64_t>(markers.ends[at]) <= end) {
            within.push_back(at);
        }
    }
    return within;
}

std::vector<RLNodeData> RLMicroBatchMegatronClassifier::QueryOperatorNodes(const std::string& fileId,
                                                                           const RLConfig& config,
                                                                           const RLNodeData& task)
{
    const auto configured = config.taskMap.find(task.name);
    // A task missing from the configuration is logged as an error, whereas one with no micro
    // batches returns quietly below, before any query is made.
    if (configured == config.taskMap.end()) {
        ServerLog::Error("[RL] task config not found when query micro batch");
        return {};
    }
    const RLTaskConfig& taskConfig = configured->second;
    std::vector<std::string> names;
    for (const auto& microBatch : taskConfig.microBatches) {
        names.push_back(microBatch.name);
    }
    if (names.empty()) {
        return {};
    }
    const auto dataType = static_cast<int32_t>(Timeline::DataBaseManager::Instance().GetDataType(fileId));
    const TaskWindow window = WindowOf(task);
    const auto ranges =
        Timeline::RenderEngine::Instance()->QueryKvixRlDetail(fileId, dataType, names, window.start, window.end);
    return MegatronNodesOf(
        ranges, [](const CompeteSlice& range) { return RangeRef{range.startTime, range.endTime, range.name}; },
        taskConfig, task);
}

// Reads the ranges of many tasks with one query over their common span, then cuts each task's part
// out in memory. The result is parallel to `tasks`: entry i belongs to task i, whichever way it
// was read.
std::vector<std::vector<RLNodeData>> RLMicroBatchMegatronClassifier::QueryOperatorNodesOfTasks(
    const std::string& fileId, const RLConfig& config, const std::vector<RLNodeData>& tasks)
{
    std::vector<std::vector<RLNodeData>> nodes(tasks.size());
    // Tasks with micro batches and a window the statement bounds are read together; the others
    // as QueryOperatorNodes reads them.
    std::vector<size_t> together;
    std::set<std::string> names;
    // Starts inverted, with the largest start and the end 0, so the first task's window replaces
    // both through min and max.
    TaskWindow span{std::numeric_limits<uint64_t>::max(), 0};
    for (size_t at = 0; at < tasks.size(); ++at) {
        const auto configured = config.taskMap.find(tasks[at].name);
        const TaskWindow window = WindowOf(tasks[at]);
        // The lookup result is tested first because the later conditions dereference it. An end
        // within the signed range, together with start < end, keeps the start within it as well.
        if (configured == config.taskMap.end() || configured->second.microBatches.empty() ||
            window.start >= window.end || window.end > LARGEST_SIGNED) {
            // A separate classifier is used for the query, and an unknown task is logged there
            // just as in a single call.
            nodes[at] = RLMicroBatchMegatronClassifier().QueryOperatorNodes(fileId, config, tasks[at]);
            continue;
        }
        for (const auto& microBatch : configured->second.microBatches) {
            names.insert(microBatch.name);
        }
        // The span also covers the gaps between tasks. Windows 100..200 and 500..600 give
        // 100..600, so a range 300..310 is read too and is dropped later by Within for both tasks.
        span.start = std::min(span.start, window.start);
        span.end = std::max(span.end, window.end);
        together.push_back(at);
    }
    if (together.empty()) {
        return nodes;
    }
    const auto dataType = static_cast<int32_t>(Timeline::DataBaseManager::Instance().GetDataType(fileId));
    const SpanRanges spanRanges =
        ReadSpanRanges(fileId, dataType, std::vector<std::string>(names.begin(), names.end()), span);
    const auto rangeAt = [&spanRanges](size_t at) {
        return RangeRef{spanRanges.StartAt(at), spanRanges.EndAt(at), spanRanges.NameAt(at)};
    };
    for (const size_t at : together) {
        const RLTaskConfig& taskConfig = config.taskMap.at(tasks[at].name);
        // The shared read used the names of many tasks together, so it has to be narrowed to this
        // task's own. A foreign name would otherwise get an empty type and be handled as backward.
        std::unordered_set<std::string> taskNames;
        for (const auto& microBatch : taskConfig.microBatches) {
            taskNames.insert(microBatch.name);
        }
        nodes[at] =
            MegatronNodesOf(spanRanges.Within(taskNames, WindowOf(tasks[at])), rangeAt, taskConfig, tasks[at]);
    }
    return nodes;
}

// Orders by start, the longer node first on a tie, so an enclosing operator precedes those it
// encloses. Nodes equal in both may come out in any order.
void RLMicroBatchMegatronClassifier::SortOperators(std::vector<RLNodeData>& nodes)
{
    std::sort(nodes.begin(), nodes.end(), [](const RLNodeData& a, const RLNodeData& b) {
        return Start(a) != Start(b) ? Start(a) < Start(b) : Length(a) > Length(b);
    });
}

// Clears the pending counts along with the state; counts left from one task would otherwise decide
// how the backward operators of the next are grouped.
void RLMicroBatchMegatronClassifier::Reset()
{
    state = RLClassifierState::Init;
    remainingCount = 0;
    currentNode = RLNodeData{};
    pendingCounts = {};
    taken = false;
}

std::vector<RLNodeData> RLMicroBatchMegatronClassifier::ClassifyMicroBatches(std::vector<RLNodeData> nodes)
{
    std::vector<RLNodeData> result;
    if (nodes.empty()) {
        return result;
    }
    // Not reserved: a micro batch folds many operators, and room for one per operator would
    // mostly stay unused.
    Reset();
    const auto take = [this](RLNodeData& node) {
        currentNode = std::move(node);
        taken = true;
    };
    // Replaces the count by the oldest one pending, or by 0 when none is left; the queue pairs
    // backward batches with forward ones in the order they ran.
    const auto pop = [this] {
        remainingCount = 0;
        if (!pendingCounts.empty()) {
            remainingCount = pendingCounts.front();
            pendingCounts.pop();
        }
    };
    for (auto& node : nodes) {
        // Must be worked out before the switch, since `take` moves the node away and replaces the
        // current one. Equal bounds count as nested.
        const bool nested = Start(node) >= Start(currentNode) && End(node) <= End(currentNode);
        switch (state) {
            case RLClassifierState::Init:
                if (IsForward(node)) {
                    take(node);
                    remainingCount = 0;
                    state = RLClassifierState::Forward;
                } else {
                    ServerLog::Error("Receive a backward pass operator at init state, ignored");
                }
                break;
            case RLClassifierState::Forward:
                if (IsForward(node)) {
                    // A nested forward operator is absorbed without a trace. One that reaches
                    // beyond the current node, even if it overlaps it, starts a new micro batch.
                    if (!nested) {
                        result.push_back(std::move(currentNode));
                        pendingCounts.push(remainingCount);
                        remainingCount = 0;
                        take(node);
                    }
                } else if (nested) {
                    // Nested backward-typed operators are only counted, never reported, and tell
                    // how many to expect in the backward pass.
                    ++remainingCount;
                } else {
                    result.push_back(std::move(currentNode));
                    // The count is queued before `pop` takes one: after a single forward batch the
                    // count needed is the very one just queued.
                    pendingCounts.push(remainingCount);
                    remainingCount = 0;
                    pop();
                    take(node);
                    state = RLClassifierState::Backward;
                }
                break;
            case RLClassifierState::Backward:
                if (IsForward(node)) {
                    result.push_back(std::move(currentNode));
                    pop();
                    take(node);
                    // The first operator was taken when the batch began, so a count of 3 allows
                    // two more: 3 > 1 and 2 > 1 extend the batch, and at 1 the next operator opens
                    // a new one. Counts of 0 and 1 both give batches of a single operator.
                    state = RLClassifierState::Forward;
                } else if (static_cast<int32_t>(remainingCount) > 1) {
                    Extend(currentNode, node);
                    --remainingCount;
                } else {
                    result.push_back(std::move(currentNode));
                    pop();
                    take(node);
                }
                break;
            case RLClassifierState::AfterEnqueue:
                break;
        }
    }
    // Pushes the batch still open at the end. Nothing was taken if no forward node came, and the
    // result is then empty. Moving is fine here because the next non-empty call resets the state
    // first.
    if (taken) {
        result.push_back(std::move(currentNode));
    }
    return result;
}

}  // namespace Vorn::Module::RL
