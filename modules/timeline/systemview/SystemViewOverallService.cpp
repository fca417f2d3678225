/*
 * Builds the metric tree of one rank in two passes and answers which kernels lie below a category.
 * QueryOverall resolves the device and the repository, lets BuildOverlapNodes make the top nodes
 * from the overlap rows, and hands over to ComputeOverallTree. There the repository fills the
 * context with operators and kernels, QueryComputingData links and classifies them, and
 * SummarizeMetrics hangs them below the first top node. The order matters, because each step reads
 * what the one before left in the OverallMetricsContext, and the order in which ids are taken
 * fixes the node ids. The communication breakdown may run on a second thread, on its own context
 * and copy of the tree, and is merged once both are done.
 */
#include "modules/timeline/systemview/SystemViewOverallService.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <thread>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/StringUtil.h"
#include "common/WorkerThreads.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "framework/RequestProject.h"
#include "framework/ServerLog.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/systemview/SystemViewOverallRepoFactory.h"

namespace Vorn::Module::Timeline::SystemViewOverallService {

using Protocol::CustomClassificationRule;
using Protocol::SystemViewStatItem;
using Server::ServerLog;

namespace {

// Start value for the minimum of the computing node, so that the first smaller child minimum
// replaces it in SummarizeNode.
constexpr double UINT32_LIMIT = 4294967295.0;
// A double cannot hold 2^63 - 1 exactly, so this literal becomes 2^63. That still fits the
// uint64_t to which CollectKernelDetails converts durations that pass the check.
constexpr double INT64_LIMIT = 9223372036854775807.0;

// Overlap category names as the repositories deliver them.
constexpr const char* OVERLAP_COMMUNICATION = "Communication(Not Overlapped)";
constexpr const char* OVERLAP_COMPUTING = "Computing";
constexpr const char* OVERLAP_FREE = "Free";

// Picks the repository by the data type of the file's database. QueryOverall tests the result for
// null before using it.
std::shared_ptr<SystemViewOverallRepoInterface> RepoOfFile(const std::string& fileId)
{
    // A file id is an alias of its database path or the path itself.
    auto& manager = DataBaseManager::Instance();
    // The lookup is made within the project of the current request. When it yields no path, the id
    // itself is used as the path.
    const std::string resolved = RankResolver::Instance().PathOf(RequestProject::Current(), RankId(fileId)).Text();
    const auto dataType = manager.GetDataType(resolved.empty() ? fileId : resolved);
    return SystemViewOverallRepoFactory::Instance()->GetRepo(static_cast<int32_t>(dataType));
}

// The summed duration of the overlap row named `category`; empty when there is none.
std::optional<double> OverlapDuration(const std::vector<OverallKernelEvent>& rows, const char* category)
{
    // The first row wins. An overlap row carries its category as a path of exactly one name, so a
    // row with a longer or empty path cannot be mistaken for one.
    for (const auto& row : rows) {
        if (row.categoryPath.size() == 1 && row.categoryPath.front() == category) {
            return row.duration;
        }
    }
    return std::nullopt;
}

// Makes a first-level node without children. It takes the next id from the context, so the order
// of the calls decides the ids of the top nodes.
SystemViewStatItem TopNode(OverallMetricsContext& context, const char* name, double totalTime, double ratio)
{
    SystemViewStatItem node;
    node.name = name;
    node.totalTime = totalTime;
    node.ratio = ratio;
    node.level = 1;
    node.id = context.TakeNodeId();
    return node;
}

// The operators of one host track: the built-in list and one list per rule, each with the
// cursor of its forward sweep.
struct OperatorList {
    // These point into context.cpuCubeOperators, so that vector must not grow or be replaced while
    // the lists are in use. They must be ordered by start time for the sweep to work.
    std::vector<const CpuCubeOperator*> operators;
    size_t cursor = 0;

    // The operator running at `time`, moving the cursor past those that ended before it.
    const CpuCubeOperator* Sweep(uint64_t time)
    {
        // The cursor never moves back, so callers must ask with times that do not decrease. With
        // operators 10-20 and 30-40, time 25 skips the first and finds nothing because the second
        // starts at 30, then time 35 returns the second. Both ends count as inside, so time 20
        // still belongs to the first.
        while (cursor < operators.size() && operators[cursor]->end < time) {
            ++cursor;
        }
        if (cursor < operators.size() && operators[cursor]->start <= time) {
            return operators[cursor];
        }
        return nullptr;
    }
};

// byRule stays empty until the track gets an operator that was matched by a rule, and then has one
// list per rule, indexed like the rules themselves.
struct TrackOperators {
    OperatorList builtin;
    std::vector<OperatorList> byRule;
};

// Splits the operators by track and list and keeps their order, so a context sorted by start time
// gives lists sorted by start time.
std::unordered_map<uint64_t, TrackOperators> GroupOperatorsByTrack(const OverallMetricsContext& context,
                                                                   size_t ruleCount)
{
    std::unordered_map<uint64_t, TrackOperators> tracks;
    for (const auto& op : context.cpuCubeOperators) {
        auto& track = tracks[op.trackId];
        if (op.isBuiltinCube) {
            track.builtin.operators.push_back(&op);
            continue;
        }
        // Changes nothing after the first time, because the size is the same for the whole call.
        track.byRule.resize(ruleCount);
        // An index beyond the rules would write outside byRule, so such an operator is left out.
        if (op.ruleIndex < ruleCount) {
            track.byRule[op.ruleIndex].operators.push_back(&op);
        }
    }
    return tracks;
}

// Built-in operators go first, then the rules in their order, so with several operators running at
// the same time the earliest list wins. Lists behind the hit keep their cursor where it was, which
// costs nothing, since their next sweep skips whatever has ended by then.
const CpuCubeOperator* MatchOperator(TrackOperators& track, uint64_t time)
{
    if (const auto* found = track.builtin.Sweep(time)) {
        return found;
    }
    for (auto& list : track.byRule) {
        if (const auto* found = list.Sweep(time)) {
            return found;
        }
    }
    return nullptr;
}

// Counts one kernel. FindOrAddChild starts max and min at minus and plus infinity, so the first
// kernel sets both.
void AddKernelToNode(SystemViewStatItem& node, double duration)
{
    node.nums += 1;
    node.totalTime += duration;
    node.max = std::max(node.max, duration);
    node.min = std::min(node.min, duration);
}

// node.nums + add in 32 bits; pinned at the limit with a warning naming the child.
void AddChildCount(SystemViewStatItem& node, const SystemViewStatItem& child)
{
    // Added in 64 bits so that the overflow can be seen: 4294967290 and 10 give 4294967300, which
    // is above the 32-bit maximum of 4294967295 and is pinned there.
    const uint64_t sum = static_cast<uint64_t>(node.nums) + child.nums;
    if (sum > std::numeric_limits<uint32_t>::max()) {
        node.nums = std::numeric_limits<uint32_t>::max();
        ServerLog::Warn("Add operation failed when summarize overall metrics. Integer overflow. name: %", child.name);
        return;
    }
    node.nums = static_cast<uint32_t>(sum);
}

// Node ids of `node` and its subtree moved up by `base`.
void ShiftNodeIds(SystemViewStatItem& node, uint32_t base)
{
    // Ids are decimal text, so they are read, moved and written back: with base 9, id "2" becomes
    // "11". std::stoul throws on text that does not start with a number, so every node passed here
    // must already have its id.
    node.id = std::to_string(base + static_cast<uint32_t>(std::stoul(node.id)));
    for (auto& child : node.children) {
        ShiftNodeIds(child, base);
    }
}

// The communication node (and any node appended after the top nodes) of a breakdown made on
// a copy of `data`, with the ids it took moved behind those `context` has given.
void MergeApartNodes(OverallMetricsContext& context, uint32_t taken, std::vector<SystemViewStatItem> apartData,
                     std::vector<SystemViewStatItem>& data)
{
    // Read once before the loop so that all moved nodes shift by the same amount. If the context
    // stands at 9 and the breakdown took 2 ids, its ids 0 and 1 become 9 and 10, and the context
    // goes on at 11.
    const uint32_t base = context.nextNodeId;
    for (size_t index = 0; index < apartData.size(); ++index) {
        SystemViewStatItem& node = apartData[index];
        // data.size() is read anew each round. Pushing a node raises it by one along with the
        // index, so several appended nodes are all taken over: index 4 at size 4 pushes, then
        // index 5 meets size 5. This relies on the computing pass adding nothing to the top level.
        if (index >= data.size()) {
            ShiftNodeIds(node, base);
            data.push_back(std::move(node));
        } else if (node.name == COMMUNICATION_TIME) {
            // Its own id came from `context` before the copy; only its subtree is new.
            for (auto& child : node.children) {
                ShiftNodeIds(child, base);
            }
            // Replaces the whole node by its copy. Nothing is lost, because the computing pass
            // changes only the first top node.
            data[index] = std::move(node);
        }
    }
    context.nextNodeId = base + taken;
}

// What a kernel's category path depends on besides the rules (see OverallKernelEvent::Classify).
struct ClassifyKey {
    // The three views point at the kernel's own strings. A key is valid only while the kernels
    // stay in place and these strings are unchanged, which holds during one run of ClassifyKernels
    // over a vector that is not resized.
    std::string_view name;
    std::string_view type;
    std::string_view host;
    // A launch time of 0 means that no launching flow was found for the kernel.
    bool launched = false;
    bool backward = false;
    bool cube = false;

    explicit ClassifyKey(const OverallKernelEvent& kernel)
        : name(kernel.opName),
          type(kernel.opType),
          host(kernel.hostOpName),
          launched(kernel.flowStartTime != 0),
          backward(kernel.isBackward),
          cube(kernel.UsesCube())
    {
    }

    bool operator==(const ClassifyKey& other) const = default;
};

struct ClassifyKeyHash {
    size_t operator()(const ClassifyKey& key) const
    {
        const std::hash<std::string_view> hash;
        size_t seed = hash(key.name);
        // The three flags share one number, with bits 1, 2 and 4: a launched cube kernel outside
        // the backward track gives 5.
        for (const size_t part : {hash(key.type), hash(key.host),
                                  size_t{key.launched} | size_t{key.backward} << 1 | size_t{key.cube} << 2}) {
            // The seed so far takes part in each step, so the order of the parts counts and
            // swapping type and host usually gives another hash.
            seed ^= part + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        }
        return seed;
    }
};

// Each kernel's category path; a kernel depends on nothing but itself and the rules, so
// large lists are classified in pieces side by side, and kernels alike in every field the
// path depends on (most share their name, type and operator) take the path of the first.
void ClassifyKernels(std::vector<OverallKernelEvent>& kernels, const std::vector<CustomClassificationRule>& rules)
{
    constexpr size_t MIN_KERNELS_PER_PIECE = 50000;
    constexpr size_t MOST_PIECES = 4;
    // Each piece has its own map and touches just its own range of kernels, so the pieces need no
    // lock. The price is that kernels that are alike may be classified once in each piece.
    const auto classify = [&kernels, &rules](size_t from, size_t to) {
        std::unordered_map<ClassifyKey, std::vector<std::string>, ClassifyKeyHash> paths;
        for (size_t index = from; index < to; ++index) {
            OverallKernelEvent& kernel = kernels[index];
            // The key does not include a path already present, so a kernel that arrives with one
            // is neither looked up nor stored for others.
            if (!kernel.categoryPath.empty()) {
                kernel.Classify(rules);
                continue;
            }
            const ClassifyKey key(kernel);
            if (const auto known = paths.find(key); known != paths.end()) {
                kernel.categoryPath = known->second;
                continue;
            }
            kernel.Classify(rules);
            paths.emplace(key, kernel.categoryPath);
        }
    };
    // Half the processors at most, as the reads before it.
    ForEachPart(kernels.size(), [&classify](size_t, size_t from, size_t to) { classify(from, to); },
                MIN_KERNELS_PER_PIECE, WorkerThreadCount(MOST_PIECES, HALVING_DIVISOR));
}

}  // namespace

double RoundToHundredths(double value)
{
    return std::round(value * 100) / 100;
}

double RatioOf(double part, double whole)
{
    // Each share is rounded by itself, so shares need not add up to 100: three equal parts give
    // 33.33 each, 99.99 together.
    return whole == 0 ? 0.0 : RoundToHundredths(part / whole * 100);
}

bool QueryOverall(Protocol::SystemViewOverallRequest& request, Protocol::SystemViewOverallResponse& response,
                  std::string& errorText, const std::shared_ptr<VirtualTraceDatabase>& database)
{
    auto& params = request.params;
    OverallMetricsContext context;
    const std::string deviceId = RankDevice(RankId(params.rankId));
    if (deviceId.empty()) {
        errorText = "Failed to get deviceId for system view overall statistics.";
        SetRequestError(GET_DEVICE_ID_FAILED);
        return false;
    }
    // Written back into the request because the repositories take the device from params.
    params.deviceId = deviceId;
    const auto repo = RepoOfFile(request.fileId);
    // Without a repository the time is 0, so the check further down leaves the function before
    // repo is dereferenced.
    context.e2eTime = repo ? BuildOverlapNodes(context, *repo, params, database, response.data) : 0.0;
    // No overlap row at all: a rank without device time (a CPU-only trace) has nothing to show.
    if (repo && context.overlapRows.empty()) {
        // This has to come before the test for a zero time, since having no rows also gives 0 but
        // counts as success with an empty tree.
        ServerLog::Info("No overlap analysis rows for system view overall; nothing to show. rankId:", params.rankId);
        response.data.clear();
        return true;
    }
    // Zero stands for a missing repository, for one of the three categories missing from the rows,
    // or for durations that sum to nothing.
    if (context.e2eTime == 0.0) {
        errorText = "Failed to query system view overall. Overlap information query incomplete or missing.";
        SetRequestError(QUERY_SYSTEM_VIEW_OVERALL_FAILED);
        return false;
    }
    // Another connection of the file's pool for the communication breakdown, when the pool lends one.
    std::shared_ptr<VirtualTraceDatabase> communicationDatabase;
    // When this stays null, ComputeOverallTree runs the breakdown after the computing part on the
    // first connection.
    if (repo->CommunicationReadsApart()) {
        communicationDatabase = GetTraceDatabaseByResolvedId(request.fileId);
    }
    response.unmatchedCustomClassificationKeywords =
        ComputeOverallTree(context, *repo, params, database, communicationDatabase, response.data);
    return true;
}

std::vector<std::string> ComputeOverallTree(OverallMetricsContext& context, SystemViewOverallRepoInterface& repo,
                                            const Protocol::SystemViewOverallParams& params,
                                            const std::shared_ptr<VirtualTraceDatabase>& database,
                                            const std::shared_ptr<VirtualTraceDatabase>& communicationDatabase,
                                            std::vector<SystemViewStatItem>& data)
{
    // The breakdown works on copies: its node ids count from 0 and move behind the computing
    // ones once both are done.
    OverallMetricsContext apart;
    // The breakdown needs the end-to-end time for its ratios. It is copied so that the second
    // thread does not read the context that this thread goes on filling.
    apart.e2eTime = context.e2eTime;
    std::vector<SystemViewStatItem> apartData;
    std::future<void> communication;
    const bool beside = communicationDatabase && repo.CommunicationReadsApart();
    if (beside) {
        // The copy must be made before the thread starts and before SummarizeMetrics changes data,
        // so that neither side sees the other's half-made nodes.
        apartData = data;
        // The task uses locals by reference. The future is declared after apart and apartData and
        // is therefore destroyed first, and the destructor of a std::async future waits for the
        // task. An exception thrown by the computing part thus cannot leave the thread working on
        // dead objects.
        communication = std::async(std::launch::async, [&] {
            repo.QueryCommunicationOverall(params, apart, apartData, communicationDatabase);
        });
    }
    // A failure is logged and the tree is still returned, with the top nodes and the communication
    // breakdown.
    if (!repo.QueryComputingEvents(params, context, database)) {
        ServerLog::Warn("Failed to get computing data for system view overall.");
    }
    if (!context.kernelEvents.empty()) {
        QueryComputingData(context, params.customClassificationRules);
        SummarizeMetrics(context, data);
    }
    // Must follow QueryComputingData, which fills in the host operator names that the keywords are
    // compared with.
    std::vector<std::string> unmatched = CollectUnmatchedKeywords(context, params.customClassificationRules);
    // Here the breakdown takes its ids straight from the context, behind those of the computing
    // nodes. MergeApartNodes reproduces that numbering for the parallel case.
    if (!beside) {
        repo.QueryCommunicationOverall(params, context, data, database);
        return unmatched;
    }
    // Waits for the thread and rethrows what it threw. Only after this may apart and apartData be
    // read here.
    communication.get();
    MergeApartNodes(context, apart.nextNodeId, std::move(apartData), data);
    return unmatched;
}

double BuildOverlapNodes(OverallMetricsContext& context, SystemViewOverallRepoInterface& repo,
                         const Protocol::SystemViewOverallParams& params,
                         const std::shared_ptr<VirtualTraceDatabase>& database,
                         std::vector<SystemViewStatItem>& data)
{
    // Kept in the context so that QueryOverall can tell "no rows" from "rows without a usable
    // total", which both return 0.
    context.overlapRows = repo.QueryOverlapAnalysis(params, database);
    // Taken by name: a row of an unexpected overlap type must not shift the others.
    const auto comm = OverlapDuration(context.overlapRows, OVERLAP_COMMUNICATION);
    const auto comp = OverlapDuration(context.overlapRows, OVERLAP_COMPUTING);
    const auto free = OverlapDuration(context.overlapRows, OVERLAP_FREE);
    if (!comm || !comp || !free) {
        return 0.0;
    }
    const double total = *comm + *comp + *free;
    if (std::fabs(total) < std::numeric_limits<double>::epsilon()) {
        return total;
    }
    // The computing node must be pushed first, because SummarizeMetrics takes the front of the
    // list. With 600 computing, 300 communication and 100 free, the total is 1000 and the ratios
    // are 60, 30 and 10.
    auto computing = TopNode(context, COMPUTING_TIME, *comp, RatioOf(*comp, total));
    computing.min = UINT32_LIMIT;  // start of the minimum over its children
    data.push_back(std::move(computing));
    data.push_back(TopNode(context, COMMUNICATION_TIME, *comm, RatioOf(*comm, total)));
    data.push_back(TopNode(context, FREE_TIME, *free, RatioOf(*free, total)));
    // Only the displayed time is rounded. The value returned is the unrounded total, which later
    // ratios divide by.
    data.push_back(TopNode(context, E2E_TIME, RoundToHundredths(total), 100.0));
    return total;
}

void QueryComputingData(OverallMetricsContext& context, const std::vector<CustomClassificationRule>& rules)
{
    auto tracks = GroupOperatorsByTrack(context, rules.size());
    // The sweeps run forward only, so the kernels of a track must come in ascending order of
    // launch time. The repository has to deliver them that way.
    for (auto& kernel : context.kernelEvents) {
        if (kernel.flowStartTime != 0) {
            const auto track = tracks.find(kernel.flowStartTrackId);
            const CpuCubeOperator* match =
                track == tracks.end() ? nullptr : MatchOperator(track->second, kernel.flowStartTime);
            if (match != nullptr) {
                kernel.hostOpName = match->name;
                // A kernel counts as backward when the operator that launched it ran on the
                // backward track.
                kernel.isBackward = match->trackId == context.backwardTrackId;
            }
        }
    }
    // Comes after the linking, since the path may depend on the host operator name and the
    // backward flag set above.
    ClassifyKernels(context.kernelEvents, rules);
    if (context.kernelEvents.empty()) {
        ServerLog::Warn("No valid kernels found when querying computing data in system view overall. Please ensure "
                        "that the profiling data is set to level 1 or higher and aic_metrics is set to "
                        "PipeUtilization.");
    }
}

void SummarizeMetrics(OverallMetricsContext& context, std::vector<SystemViewStatItem>& data)
{
    if (data.empty()) {
        return;
    }
    auto& computing = data.front();
    for (const auto& kernel : context.kernelEvents) {
        // Walks down from the computing node, one level per name. A kernel with the path A, B is
        // counted in A and again in B below it, while one with an empty path reaches no node and
        // its time is left to the remainder.
        SystemViewStatItem* node = &computing;
        for (const auto& name : kernel.categoryPath) {
            // Adding a child may move its siblings in memory, but the walk keeps only the pointer
            // to the child just returned, and adding below that child does not move it.
            node = &FindOrAddChild(context, node->children, name);
            AddKernelToNode(*node, kernel.duration);
        }
    }
    // Sorted before the remainder is appended, so "Other" stays last whatever the category names
    // are. Deeper levels keep the order in which their names first appeared.
    std::sort(computing.children.begin(), computing.children.end(),
              [](const SystemViewStatItem& left, const SystemViewStatItem& right) { return left.name < right.name; });
    double rest = computing.totalTime;
    for (const auto& child : computing.children) {
        rest -= child.totalTime;
    }
    // With 100 in total and children of 60.25 and 30.5, "Other" gets 9.25. Rounding first keeps
    // tiny floating-point leftovers from becoming a node, and a negative rest, where the kernels
    // sum to more than the overlap time, adds none.
    rest = RoundToHundredths(rest);
    if (rest > 0) {
        SystemViewStatItem other;
        other.name = OTHER;
        other.totalTime = rest;
        other.level = 1;
        other.id = context.TakeNodeId();
        computing.children.push_back(std::move(other));
    }
    SummarizeNode(context, computing, 0);
}

// Finishes a node after its children: sums counts for the computing node, then sets level,
// average, rounded total and ratio. Nodes deeper than maxSummaryDepth keep their raw totals.
void SummarizeNode(OverallMetricsContext& context, SystemViewStatItem& node, uint32_t depth)
{
    if (depth > context.maxSummaryDepth) {
        return;
    }
    node.level = static_cast<uint32_t>(depth + 1);
    // Kernels were not counted on the computing node itself, so its count and extremes come from
    // its children. The nodes below already counted their kernels directly, and adding their
    // children would count them twice.
    const bool isComputing = node.name == COMPUTING_TIME;
    for (auto& child : node.children) {
        if (isComputing) {
            AddChildCount(node, child);
            node.max = std::max(node.max, child.max);
            // "Other" is a remainder and not a measured kernel, so it must not lower the minimum.
            if (child.name != OTHER) {
                node.min = std::min(node.min, child.min);
            }
        }
        SummarizeNode(context, child, depth + 1);
        // Only minus infinity is below the lowest finite double, so this replaces the start value
        // of a child without kernels by 0. The minimum is handled the same way below.
        if (child.max < -std::numeric_limits<double>::max()) {
            child.max = 0;
        }
        if (child.min > std::numeric_limits<double>::max()) {
            child.min = 0;
        }
    }
    // The average is taken from the exact total, so this line must stay before the one that rounds
    // it.
    node.avg = node.nums == 0 ? 0.0 : RoundToHundredths(node.totalTime / node.nums);
    node.totalTime = RoundToHundredths(node.totalTime);
    // The ratio is a share of the end-to-end time at every level, not of the parent node.
    node.ratio = RatioOf(node.totalTime, context.e2eTime);
}

// Looks for the child by exact name and appends it when missing. The reference returned holds
// until the same list grows again.
SystemViewStatItem& FindOrAddChild(OverallMetricsContext& context, std::vector<SystemViewStatItem>& children,
                                   const std::string& name)
{
    const auto found = std::find_if(children.begin(), children.end(),
                                    [&name](const SystemViewStatItem& child) { return child.name == name; });
    if (found != children.end()) {
        return *found;
    }
    SystemViewStatItem child;
    child.max = -std::numeric_limits<double>::infinity();
    child.min = std::numeric_limits<double>::infinity();
    child.name = name;
    // Only a start value: SummarizeNode sets the level from the depth for nodes within the summary
    // depth.
    child.level = 1;
    child.id = context.TakeNodeId();
    children.push_back(std::move(child));
    return children.back();
}

std::vector<std::string> CollectUnmatchedKeywords(const OverallMetricsContext& context,
                                                  const std::vector<CustomClassificationRule>& rules)
{
    std::vector<std::string> unmatched;
    // Without kernels no keyword had a chance to match, so none is reported.
    if (context.kernelEvents.empty()) {
        return unmatched;
    }
    // Each distinct host name once: many kernels share their operator's name.
    std::unordered_set<std::string_view> distinct;
    for (const auto& kernel : context.kernelEvents) {
        if (!kernel.hostOpName.empty()) {
            distinct.insert(kernel.hostOpName);
        }
    }
    std::vector<std::string> hostNames;
    hostNames.reserve(distinct.size());
    for (const std::string_view name : distinct) {
        // The views end with the kernels' strings, but these lowered copies stand on their own and
        // are made once instead of once per keyword.
        hostNames.push_back(StringUtil::ToLower(name));
    }
    for (const auto& rule : rules) {
        for (const auto& keyword : rule.keywords) {
            const std::string lowered = StringUtil::ToLower(keyword);
            const bool matched = std::any_of(hostNames.begin(), hostNames.end(), [&lowered](const std::string& host) {
                // A keyword matches anywhere inside a name, so "MatMul" is found in
                // "aten::matmul". An empty keyword is found in any name and is reported only when
                // there are no host names at all.
                return host.find(lowered) != std::string::npos;
            });
            if (!matched) {
                // A keyword that stands in two rules and matches nothing is listed twice.
                unmatched.push_back(keyword);
            }
        }
    }
    return unmatched;
}

std::vector<OverallDetailRow> CollectKernelDetails(const OverallMetricsContext& context,
                                                   const std::vector<std::string>& categoryPath, uint64_t minTimestamp,
                                                   const std::string& nameFilter)
{
    std::vector<OverallDetailRow> rows;
    // An empty path would be the start of every kernel's path and would select them all, so it
    // selects none.
    if (categoryPath.empty()) {
        return rows;
    }
    const std::string loweredFilter = StringUtil::ToLower(nameFilter);
    for (const auto& kernel : context.kernelEvents) {
        // Keeps kernels whose path begins with the wanted one: "Conv" keeps "Conv, X", but "Conv,
        // X" drops a kernel that has just "Conv". The length is tested first because std::equal
        // reads as many names from the kernel's path as the wanted path has.
        if (kernel.categoryPath.size() < categoryPath.size() ||
            !std::equal(categoryPath.begin(), categoryPath.end(), kernel.categoryPath.begin())) {
            continue;
        }
        if (!loweredFilter.empty() && StringUtil::ToLower(kernel.opName).find(loweredFilter) == std::string::npos) {
            continue;
        }
        const double ns = context.nsPerUs * kernel.duration;
        // Written as a negation so that a NaN duration, for which every comparison is false, is
        // dropped along with the negative ones.
        if (!(ns >= 0) || ns > INT64_LIMIT) {
            ServerLog::Warn("Unexpected condition: kernel duration is too long. Duration: ", kernel.duration);
            continue;
        }
        // The times are unsigned, so subtracting a later minimum would wrap round to a huge
        // timestamp.
        if (kernel.startTime < minTimestamp) {
            ServerLog::Warn("Unexpected condition: kernel event start time is less than min timestamp. Kernel start "
                            "time: ",
                            kernel.startTime, " Min time stamp: ", minTimestamp);
            continue;
        }
        OverallDetailRow row;
        row.timestamp = kernel.startTime - minTimestamp;
        // The conversion cuts off fractions of a nanosecond.
        row.duration = static_cast<uint64_t>(ns);
        row.name = kernel.opName;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace Vorn::Module::Timeline::SystemViewOverallService
