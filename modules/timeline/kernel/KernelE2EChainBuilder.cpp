#include "modules/timeline/kernel/KernelE2EChainBuilder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "framework/ServerLog.h"
#include "modules/timeline/kernel/ComputingKernel.h"
#include "common/WorkerThreads.h"

namespace Vorn::Module::Timeline {

namespace {

using Event = KernelE2EStageEvent;
using EventList = std::vector<Event>;
using EventRefs = std::vector<const Event*>;

// The stage lists of the index, in this order.
enum StageSlot : size_t { PYTHON_CALL, PYTHON_OP, ENQUEUE, DEQUEUE, VRAX_API, LAUNCH, HARDWARE, STAGE_COUNT };

constexpr std::array<std::string_view, STAGE_COUNT> STAGE_TEXTS = {
    KernelE2EStage::PYTHON_CALL, KernelE2EStage::PYTHON_OP, KernelE2EStage::ENQUEUE, KernelE2EStage::DEQUEUE,
    KernelE2EStage::VRAX_API,    KernelE2EStage::LAUNCH,    KernelE2EStage::HARDWARE,
};

constexpr std::string_view BRQOP_API_NAME = "brqopCompileAndExecute";

std::optional<size_t> FindStageSlot(std::string_view stage)
{
    for (size_t slot = 0; slot < STAGE_COUNT; ++slot) {
        if (STAGE_TEXTS[slot] == stage) {
            return slot;
        }
    }
    return std::nullopt;
}

using CandidateTest = bool (*)(const Event&);

bool IsAnyEvent(const Event&)
{
    return true;
}

bool IsBrqnnApi(const Event& event)
{
    return IsBrqnnApiName(event.name);
}

// Events of one list ordered by start, with what bounds a backward search: maxCandidateEnd[i]
// is the latest end among the candidates in events[0..i]. Once it is below a target's end,
// nothing at or before i can enclose the target, so a target that nothing encloses costs a
// binary search instead of a walk over every earlier event.
struct StartSortedView {
    std::vector<const Event*> events;
    std::vector<uint64_t> maxCandidateEnd;
};

StartSortedView MakeStartSortedView(std::vector<const Event*> events, CandidateTest isCandidate)
{
    std::sort(events.begin(), events.end(), [](const Event* a, const Event* b) { return a->startNs < b->startNs; });
    StartSortedView view;
    view.maxCandidateEnd.reserve(events.size());
    uint64_t maxEnd = 0;
    for (const Event* event : events) {
        if (isCandidate(*event)) {
            maxEnd = std::max(maxEnd, event->endNs);
        }
        view.maxCandidateEnd.push_back(maxEnd);
    }
    view.events = std::move(events);
    return view;
}


// A flow map's key: the stage and id of an event. Only events of the seven stages are ever
// looked up, so a flow end of any other stage gets no key.
struct StageKey {
    size_t slot;
    uint64_t id;

    bool operator==(const StageKey&) const = default;
};

struct StageKeyHash {
    size_t operator()(const StageKey& key) const { return std::hash<uint64_t>{}(key.id) * STAGE_COUNT + key.slot; }
};

using EventsByKey = std::unordered_map<StageKey, const Event*, StageKeyHash>;
using ViewsByThread = std::unordered_map<uint64_t, StartSortedView>;

// Everything one BuildChains call looks events up in; it points into `store`.
struct KernelE2EEventIndex {
    std::shared_ptr<KernelE2EEventStore> store = std::make_shared<KernelE2EEventStore>();
    std::array<EventRefs, STAGE_COUNT> stageEvents;  // each stage's distinct events, in read order
    std::vector<KernelE2EFlowLink> flowLinks;  // into the store's sources, or into its flows
    EventsByKey enqueueByDequeueKey;  // "async_task_queue": stage key of the dequeue -> enqueue
    EventsByKey sourceByTaskKey;      // "HostToDevice": stage key of the task -> its source
    EventsByKey taskBySourceKey;      // "HostToDevice": stage key of the source -> the task
    StartSortedView dequeuesByStart;
    StartSortedView vraxApisByStart;  // bounded for operator-library calls, the only ones searched
    StartSortedView launchesByStart;
    ViewsByThread pythonCallsByThread;
    ViewsByThread pythonOpsByThread;
};

std::optional<StageKey> StageKeyOf(const Event& event)
{
    const auto slot = FindStageSlot(event.stage);
    if (!slot) {
        return std::nullopt;
    }
    return StageKey{*slot, event.id};
}

// The event's thread: its global thread id, else its track; 0 = none.
uint64_t ThreadKeyOf(const Event& event)
{
    return event.globalTid != 0 ? event.globalTid : event.trackId;
}

// What makes two events of one stage the same event: id, times, source and name. The sort
// reads each event's numbers beside its position, so it walks one contiguous list and reaches
// the texts only for events that tie on all three.
struct IdentityEntry {
    uint64_t id = 0;
    uint64_t startNs = 0;
    uint64_t endNs = 0;
    uint32_t position = 0;  // in the stage's read order

    bool SameNumbers(const IdentityEntry& other) const
    {
        return id == other.id && startNs == other.startNs && endNs == other.endNs;
    }
};

// Keeps the distinct events of one stage, in read order; of same events the first read. Two
// same events share their stage, so each stage can be sifted on its own.
void IndexStageEvents(size_t slot, const EventRefs& read, KernelE2EEventIndex& index)
{
    std::vector<IdentityEntry> byIdentity(read.size());
    for (size_t i = 0; i < read.size(); ++i) {
        byIdentity[i] = {read[i]->id, read[i]->startNs, read[i]->endNs, static_cast<uint32_t>(i)};
    }
    // Same events sort next to each other, the first read first.
    std::sort(byIdentity.begin(), byIdentity.end(), [&read](const IdentityEntry& a, const IdentityEntry& b) {
        if (!a.SameNumbers(b)) {
            return std::tie(a.id, a.startNs, a.endNs) < std::tie(b.id, b.startNs, b.endNs);
        }
        const Event& x = *read[a.position];
        const Event& y = *read[b.position];
        return std::tie(x.sourceId, x.name, a.position) < std::tie(y.sourceId, y.name, b.position);
    });
    std::vector<bool> repeated(read.size(), false);
    for (size_t i = 1; i < byIdentity.size(); ++i) {
        const IdentityEntry& before = byIdentity[i - 1];
        const IdentityEntry& entry = byIdentity[i];
        repeated[entry.position] = entry.SameNumbers(before) &&
                                   read[entry.position]->sourceId == read[before.position]->sourceId &&
                                   read[entry.position]->name == read[before.position]->name;
    }
    EventRefs& kept = index.stageEvents[slot];
    kept.clear();  // a stage made again from more events
    for (size_t i = 0; i < read.size(); ++i) {
        if (!repeated[i]) {
            kept.push_back(read[i]);
        }
    }
}

// The flow maps of the index; each is filled by a pass of its own over the flows.
enum FlowMap : size_t { ENQUEUE_BY_DEQUEUE, SOURCE_BY_TASK, TASK_BY_SOURCE, FLOW_MAP_COUNT };

void IndexFlows(FlowMap map, const std::vector<KernelE2EFlowLink>& flows, KernelE2EEventIndex& index)
{
    const bool hostToDevice = map != ENQUEUE_BY_DEQUEUE;
    const std::string_view category =
        hostToDevice ? KernelE2EFlowCategory::HOST_TO_DEVICE : KernelE2EFlowCategory::ASYNC_TASK_QUEUE;
    const bool byTarget = map != TASK_BY_SOURCE;
    EventsByKey& events = map == ENQUEUE_BY_DEQUEUE ? index.enqueueByDequeueKey
                          : map == SOURCE_BY_TASK   ? index.sourceByTaskKey
                                                    : index.taskBySourceKey;
    // The first flow that produces a key wins.
    for (const KernelE2EFlowLink& flow : flows) {
        if (flow.category != category) {
            continue;
        }
        if (const auto key = StageKeyOf(byTarget ? *flow.to : *flow.from)) {
            events.try_emplace(*key, byTarget ? flow.from : flow.to);
        }
    }
}

std::vector<KernelE2EFlowLink> LinksOf(const std::vector<KernelE2EFlow>& flows)
{
    std::vector<KernelE2EFlowLink> links;
    links.reserve(flows.size());
    for (const KernelE2EFlow& flow : flows) {
        links.push_back({flow.category, &flow.from, &flow.to});
    }
    return links;
}

ViewsByThread MakeViewsByThread(const EventRefs& list)
{
    std::unordered_map<uint64_t, std::vector<const Event*>> byThread;
    for (const Event* event : list) {
        const uint64_t thread = ThreadKeyOf(*event);
        if (thread != 0) {
            byThread[thread].push_back(event);
        }
    }
    ViewsByThread views;
    for (auto& [thread, events] : byThread) {
        views.emplace(thread, MakeStartSortedView(std::move(events), IsAnyEvent));
    }
    return views;
}

// One stage's events as read, then the searches over them made.
void IndexStage(size_t slot, const EventRefs& read, KernelE2EEventIndex& index)
{
    IndexStageEvents(slot, read, index);
    const EventRefs& events = index.stageEvents[slot];
    switch (slot) {
        case DEQUEUE:
            index.dequeuesByStart = MakeStartSortedView(events, IsAnyEvent);
            break;
        case VRAX_API:
            index.vraxApisByStart = MakeStartSortedView(events, IsBrqnnApi);
            break;
        case LAUNCH:
            index.launchesByStart = MakeStartSortedView(events, IsAnyEvent);
            break;
        case PYTHON_CALL:
            index.pythonCallsByThread = MakeViewsByThread(events);
            break;
        case PYTHON_OP:
            index.pythonOpsByThread = MakeViewsByThread(events);
            break;
        default:
            break;
    }
}

using StageLists = std::array<EventRefs, STAGE_COUNT>;

// The store's lists, in this order.
enum SourceList : size_t { PYTHON_SOURCE, VRAX_SOURCE, TASK_SOURCE };

// Appends every stage's events of `list` in read order: one pass over the events rather than
// one per stage.
void AddEventsByStage(const EventList& list, StageLists& byStage)
{
    for (const Event& event : list) {
        if (const auto slot = FindStageSlot(event.stage)) {
            byStage[*slot].push_back(&event);
        }
    }
}

// Indexes every stage but the hardware tasks' from the Python and VRAX lists alone, while the
// tasks and flows are still read. Returns what each stage read, for CompleteEventIndex.
StageLists IndexHostStages(KernelE2EEventIndex& index)
{
    StageLists read;
    AddEventsByStage(index.store->sources[PYTHON_SOURCE], read);
    AddEventsByStage(index.store->sources[VRAX_SOURCE], read);
    // Each stage writes members of its own, so they are made at once.
    ForEachPart(
        STAGE_COUNT,
        [&index, &read](size_t, size_t first, size_t last) {
            for (size_t slot = first; slot < last; ++slot) {
                if (slot != HARDWARE) {
                    IndexStage(slot, read[slot], index);
                }
            }
        },
        1);
    return read;
}

// The rest of the index once the tasks and flow links are read: the hardware stage, any other
// stage the task list holds events of (made again from all its events), and the flow maps.
void CompleteEventIndex(StageLists read, KernelE2EEventIndex& index)
{
    StageLists fromTasks;
    AddEventsByStage(index.store->sources[TASK_SOURCE], fromTasks);
    std::vector<size_t> stages;
    for (size_t slot = 0; slot < STAGE_COUNT; ++slot) {
        if (slot == HARDWARE || !fromTasks[slot].empty()) {
            read[slot].insert(read[slot].end(), fromTasks[slot].begin(), fromTasks[slot].end());
            stages.push_back(slot);
        }
    }
    const size_t tasks = stages.size() + FLOW_MAP_COUNT;
    ForEachPart(
        tasks,
        [&index, &read, &stages](size_t, size_t first, size_t last) {
            for (size_t task = first; task < last; ++task) {
                if (task < stages.size()) {
                    IndexStage(stages[task], read[stages[task]], index);
                } else {
                    IndexFlows(static_cast<FlowMap>(task - stages.size()), index.flowLinks, index);
                }
            }
        },
        1);
}

// Makes the handles a chain holds. Each maker shares the store through an owner of its own,
// so makers on different threads never count references on one shared counter.
class EventRefMaker {
public:
    explicit EventRefMaker(const KernelE2EEventIndex& index)
        : index(index), owner(std::make_shared<const std::shared_ptr<KernelE2EEventStore>>(index.store))
    {
    }

    const KernelE2EEventIndex& Index() const { return index; }
    KernelE2EEventRef Ref(const Event* event) const
    {
        if (event == nullptr) {
            return {};
        }
        return KernelE2EEventRef(std::shared_ptr<const Event>(owner, event));
    }

private:
    const KernelE2EEventIndex& index;
    std::shared_ptr<const void> owner;
};

// The shortest candidate of `view` whose interval holds the target's, both ends inclusive.
// Of two equally short ones the later in start order wins. Walks back from the last event
// starting at or before the target and stops once no earlier event can be shorter than the
// best found, or none can reach the target's end.
const Event* FindInnermostEnclosing(const Event& target, const StartSortedView& view,
                                   CandidateTest isCandidate = IsAnyEvent)
{
    const auto& events = view.events;
    const auto upper = std::upper_bound(events.begin(), events.end(), target.startNs,
                                        [](uint64_t start, const Event* event) { return start < event->startNs; });
    const Event* best = nullptr;
    uint64_t bestDuration = std::numeric_limits<uint64_t>::max();
    for (auto position = static_cast<size_t>(upper - events.begin()); position-- > 0;) {
        if (view.maxCandidateEnd[position] < target.endNs) {
            break;
        }
        const Event& event = *events[position];
        if (best != nullptr && target.endNs >= event.startNs && target.endNs - event.startNs >= bestDuration) {
            break;
        }
        if (!isCandidate(event) || event.startNs > target.startNs || event.endNs < target.endNs) {
            continue;
        }
        const uint64_t duration = event.endNs - event.startNs;
        if (best == nullptr || duration < bestDuration) {
            best = &event;
            bestDuration = duration;
        }
    }
    return best;
}

const Event* FindEnclosingOnThread(const Event& target, const ViewsByThread& eventsByThread)
{
    const uint64_t thread = ThreadKeyOf(target);
    if (thread == 0) {
        return nullptr;
    }
    const auto found = eventsByThread.find(thread);
    if (found == eventsByThread.end()) {
        return nullptr;
    }
    return FindInnermostEnclosing(target, found->second);
}

// The innermost operator-library API call around a launch; other calls are never chosen.
const Event* FindEnclosingBrqnnApi(const Event& launch, const StartSortedView& vraxApisByStart)
{
    return FindInnermostEnclosing(launch, vraxApisByStart, IsBrqnnApi);
}

// Every event of `view` inside `outer` (both ends inclusive), from any thread, ordered by
// (start, end, id).
EventRefs CollectContained(const Event& outer, const StartSortedView& view)
{
    const auto& events = view.events;
    auto position = std::lower_bound(events.begin(), events.end(), outer.startNs,
                                     [](const Event* event, uint64_t start) { return event->startNs < start; });
    EventRefs contained;
    for (; position != events.end() && (*position)->startNs <= outer.endNs; ++position) {
        if ((*position)->endNs <= outer.endNs) {
            contained.push_back(*position);
        }
    }
    std::sort(contained.begin(), contained.end(), [](const Event* a, const Event* b) {
        return std::tie(a->startNs, a->endNs, a->id) < std::tie(b->startNs, b->endNs, b->id);
    });
    return contained;
}

const Event* FindByStageKey(const EventsByKey& map, const Event& event)
{
    const auto key = StageKeyOf(event);
    if (!key) {
        return nullptr;
    }
    const auto found = map.find(*key);
    return found == map.end() ? nullptr : found->second;
}

// Dequeue, enqueue, Python operator and Python call of a chain that has its VRAX API call.
// Each link is sought only when the one before it was found.
void FillHostStages(KernelE2EChain& chain, const EventRefMaker& maker)
{
    const KernelE2EEventIndex& index = maker.Index();
    const Event* dequeue = FindInnermostEnclosing(*chain.vraxApi, index.dequeuesByStart);
    chain.dequeue = maker.Ref(dequeue);
    if (dequeue == nullptr) {
        return;
    }
    const Event* enqueue = FindByStageKey(index.enqueueByDequeueKey, *dequeue);
    chain.enqueue = maker.Ref(enqueue);
    if (enqueue == nullptr) {
        return;
    }
    const Event* pythonOp = FindEnclosingOnThread(*enqueue, index.pythonOpsByThread);
    chain.pythonOp = maker.Ref(pythonOp);
    chain.pythonCall =
        maker.Ref(FindEnclosingOnThread(pythonOp != nullptr ? *pythonOp : *enqueue, index.pythonCallsByThread));
}

// The host-side part of both reason rules.
std::string MissingHostStageReason(const KernelE2EChain& chain, const char* missingDequeue)
{
    if (!chain.dequeue) {
        return missingDequeue;
    }
    if (!chain.enqueue) {
        return "missing enqueue (async_task_queue not found)";
    }
    if (!chain.pythonCall) {
        return "missing python call";
    }
    return {};
}

std::string BrqopReason(const KernelE2EChain& chain)
{
    return MissingHostStageReason(chain, "missing dequeue for brqopCompileAndExecute");
}

std::string BrqnnReason(const KernelE2EChain& chain)
{
    if (!chain.launch) {
        return "missing launch for brqnn hardware task";
    }
    if (!chain.vraxApi) {
        return "missing VRAX brqnn API for launch";
    }
    return MissingHostStageReason(chain, "missing dequeue for brqnn API");
}

// One chain per launch inside each compile-and-execute call; one without launch when the
// call holds none.
void BuildBrqopChains(const Event& api, const EventRefMaker& maker, std::vector<KernelE2EChain>& chains)
{
    if (api.name.find(BRQOP_API_NAME) == std::string::npos) {
        return;
    }
    const KernelE2EEventIndex& index = maker.Index();
    KernelE2EChain chain;
    chain.pathType = KernelE2EPathType::BRQOP;
    chain.vraxApi = maker.Ref(&api);
    FillHostStages(chain, maker);
    chain.reason = BrqopReason(chain);
    const EventRefs launches = CollectContained(api, index.launchesByStart);
    if (launches.empty()) {
        chains.push_back(std::move(chain));
        return;
    }
    for (size_t i = 0; i < launches.size(); ++i) {
        // The last launch takes the host stages over instead of a copy.
        KernelE2EChain launched = i + 1 < launches.size() ? chain : std::move(chain);
        launched.hardwareTask = maker.Ref(FindByStageKey(index.taskBySourceKey, *launches[i]));
        launched.launch = maker.Ref(launches[i]);
        chains.push_back(std::move(launched));
    }
}

// One chain per operator-library hardware task.
void BuildBrqnnChains(const Event& task, const EventRefMaker& maker, std::vector<KernelE2EChain>& chains)
{
    if (!IsBrqnnApiName(task.name)) {
        return;
    }
    const KernelE2EEventIndex& index = maker.Index();
    KernelE2EChain chain;
    chain.pathType = KernelE2EPathType::BRQNN;
    chain.hardwareTask = maker.Ref(&task);
    // The source of the task's first HostToDevice flow, whatever its stage.
    const Event* launch = FindByStageKey(index.sourceByTaskKey, task);
    chain.launch = maker.Ref(launch);
    if (launch != nullptr) {
        chain.vraxApi = maker.Ref(FindEnclosingBrqnnApi(*launch, index.vraxApisByStart));
    }
    if (chain.vraxApi) {
        FillHostStages(chain, maker);
    }
    chain.reason = BrqnnReason(chain);
    chains.push_back(std::move(chain));
}

// How many chains each rule makes of an event, without making them.
size_t CountContained(const Event& outer, const StartSortedView& view)
{
    const auto& events = view.events;
    auto position = std::lower_bound(events.begin(), events.end(), outer.startNs,
                                     [](const Event* event, uint64_t start) { return event->startNs < start; });
    size_t count = 0;
    for (; position != events.end() && (*position)->startNs <= outer.endNs; ++position) {
        count += (*position)->endNs <= outer.endNs ? 1 : 0;
    }
    return count;
}

size_t CountBrqopChains(const Event& api, const KernelE2EEventIndex& index)
{
    if (api.name.find(BRQOP_API_NAME) == std::string::npos) {
        return 0;
    }
    return std::max<size_t>(1, CountContained(api, index.launchesByStart));
}

size_t CountBrqnnChains(const Event& task, const KernelE2EEventIndex&)
{
    return IsBrqnnApiName(task.name) ? 1 : 0;
}

using ChainRule = void (*)(const Event&, const EventRefMaker&, std::vector<KernelE2EChain>&);
using ChainCount = size_t (*)(const Event&, const KernelE2EEventIndex&);

struct ChainSource {
    const EventRefs* events;
    ChainRule rule;
    ChainCount count;
};

size_t CountChainsOf(const ChainSource& source, const KernelE2EEventIndex& index)
{
    const EventRefs& events = *source.events;
    std::vector<size_t> counts(WorkerPartCount(events.size()), 0);
    ForEachPart(events.size(), [&](size_t part, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            counts[part] += source.count(*events[i], index);
        }
    });
    size_t total = 0;
    for (const size_t count : counts) {
        total += count;
    }
    return total;
}

// The chains of every source, in source order, each source's in its events' order. The index
// is only read, so parts of each list are built at once; the joined list is made meanwhile
// (first touching that much memory takes as long as building the chains).
std::vector<KernelE2EChain> BuildAllChains(const std::vector<ChainSource>& sources, const KernelE2EEventIndex& index)
{
    size_t expected = 0;
    for (const ChainSource& source : sources) {
        expected += CountChainsOf(source, index);
    }
    std::vector<KernelE2EChain> chains;
    auto sized = std::async(std::launch::async, [&chains, expected] { chains.resize(expected); });
    std::vector<std::vector<KernelE2EChain>> parts;
    for (const ChainSource& source : sources) {
        const EventRefs& events = *source.events;
        const size_t first = parts.size();
        parts.resize(first + WorkerPartCount(events.size()));
        ForEachPart(events.size(), [&](size_t part, size_t begin, size_t end) {
            std::vector<KernelE2EChain>& built = parts[first + part];
            built.reserve(end - begin);
            const EventRefMaker maker(index);
            for (size_t i = begin; i < end; ++i) {
                source.rule(*events[i], maker, built);
            }
        });
    }
    sized.get();
    std::vector<size_t> offsets;
    size_t total = 0;
    for (const auto& part : parts) {
        offsets.push_back(total);
        total += part.size();
    }
    chains.resize(total);  // only if a count missed: then the rest is made here
    ForEachPart(
        parts.size(),
        [&](size_t, size_t begin, size_t end) {
            for (size_t part = begin; part < end; ++part) {
                std::move(parts[part].begin(), parts[part].end(),
                          chains.begin() + static_cast<std::ptrdiff_t>(offsets[part]));
                std::vector<KernelE2EChain>().swap(parts[part]);
            }
        },
        1);
    return chains;
}

using SharedSlot = uint32_t KernelE2EGroupKeys::*;

// One level of grouping: rows whose shared event's slot occurs more than once become the
// members of one group row, placed where the first of them stood. A row's shared event is its
// first chain's: a group row copies its upper stages from its first member.
std::vector<KernelE2ERowPlan> GroupPlansByShared(std::vector<KernelE2ERowPlan> rows,
                                                 const std::vector<KernelE2EGroupKeys>& keys, SharedSlot shared,
                                                 KernelE2ERowPlan::Kind kind)
{
    constexpr uint32_t NO_GROUP = UINT32_MAX;
    // Slots lie below the number of keys.
    std::vector<uint32_t> counts(keys.size(), 0);
    for (const KernelE2ERowPlan& row : rows) {
        if (const uint32_t slot = keys[row.chain].*shared; slot != KernelE2EGroupKeys::NO_SLOT) {
            ++counts[slot];
        }
    }
    std::vector<KernelE2ERowPlan> grouped;
    grouped.reserve(rows.size());
    std::vector<uint32_t> groupPositions(keys.size(), NO_GROUP);
    for (KernelE2ERowPlan& row : rows) {
        const uint32_t slot = keys[row.chain].*shared;
        const uint32_t count = slot != KernelE2EGroupKeys::NO_SLOT ? counts[slot] : 0;
        if (count < 2) {
            grouped.push_back(std::move(row));
            continue;
        }
        uint32_t& position = groupPositions[slot];
        if (position == NO_GROUP) {
            position = static_cast<uint32_t>(grouped.size());
            KernelE2ERowPlan group;
            group.kind = kind;
            group.chain = row.chain;
            group.members.reserve(count);
            grouped.push_back(std::move(group));
        }
        grouped[position].members.push_back(std::move(row));
    }
    return grouped;
}

void StartApiCallGroup(const KernelE2EChain& first, KernelE2EChain& group)
{
    group.pythonCall = first.pythonCall;
    group.pythonOp = first.pythonOp;
    group.enqueue = first.enqueue;
    group.dequeue = first.dequeue;
    group.vraxApi = first.vraxApi;
}

void StartPythonCallGroup(const KernelE2EChain& first, KernelE2EChain& group)
{
    group.pythonCall = first.pythonCall;
}

}  // namespace

KernelE2EEventStore::~KernelE2EEventStore()
{
    const size_t flowList = sources.size();
    try {
        ForEachPart(
            flowList + 1,
            [this, flowList](size_t, size_t first, size_t last) {
                for (size_t list = first; list < last; ++list) {
                    if (list == flowList) {
                        std::vector<KernelE2EFlow>().swap(flows);
                    } else {
                        EventList().swap(sources[list]);
                    }
                }
            },
            1);
    } catch (...) {  // NOLINT(bugprone-empty-catch): no thread to be had; the members free the rest
    }
}

KernelE2EChainBuilder::KernelE2EChainBuilder(std::unique_ptr<KernelE2ERepoInterface> repository)
    : repository(std::move(repository))
{
}

std::vector<KernelE2EChain> KernelE2EChainBuilder::BuildChains(const KernelE2EQueryWindow& window)
{
    if (repository == nullptr) {
        Server::ServerLog::Error("KernelE2E: no event repository for rankId: %", window.rankId);
        return {};
    }
    // The index owns the lists as they are read, so flow links may point into them.
    auto index = std::make_unique<KernelE2EEventIndex>();
    auto& [pythonEvents, vraxApiEvents, hardwareTasks] = index->store->sources;
    if (repository->PrepareParallelReads()) {
        auto ahead = std::async(std::launch::async, [this, &window] { repository->ReadAhead(window); });
        auto vrax = std::async(std::launch::async, [this, &window] { return repository->QueryVraxApiEvents(window); });
        pythonEvents = repository->QueryPythonApiEvents(window);
        vraxApiEvents = vrax.get();
        ahead.get();
    } else {
        repository->ReadAhead(window);
        pythonEvents = repository->QueryPythonApiEvents(window);
        vraxApiEvents = repository->QueryVraxApiEvents(window);
    }
    // The host stages are indexed while the tasks and flows are read: neither writes what the
    // other reads.
    auto hostStages = std::async(std::launch::async, [&index] { return IndexHostStages(*index); });
    hardwareTasks = repository->QueryHardwareTasks(window, pythonEvents, vraxApiEvents);
    if (auto links = repository->QueryFlowLinks(window, pythonEvents, vraxApiEvents, hardwareTasks)) {
        index->flowLinks = std::move(*links);
    } else {
        index->store->flows = repository->QueryFlows(window, pythonEvents, vraxApiEvents, hardwareTasks);
        index->flowLinks = LinksOf(index->store->flows);
    }
    index->store->texts = repository->Texts();
    Server::ServerLog::Info("KernelE2E: queried % python events, % VRAX events, % task events, % flows",
                            pythonEvents.size(), vraxApiEvents.size(), hardwareTasks.size(), index->flowLinks.size());

    CompleteEventIndex(hostStages.get(), *index);
    std::vector<KernelE2EChain> chains =
        BuildAllChains({{&index->stageEvents[VRAX_API], BuildBrqopChains, CountBrqopChains},
                        {&index->stageEvents[HARDWARE], BuildBrqnnChains, CountBrqnnChains}},
                       *index);
    lastStore = std::move(index->store);
    return chains;
}

std::vector<KernelE2EGroupKeys> KernelE2EChainBuilder::GroupKeysOf(const std::vector<KernelE2EChain>& chains)
{
    std::vector<KernelE2EGroupKeys> keys(chains.size());
    // The two kinds of slot are numbered side by side: each writes a field of its own.
    ForEachPart(
        2,
        [&chains, &keys](size_t, size_t first, size_t last) {
            for (size_t kind = first; kind < last; ++kind) {
                const bool byApiCall = kind == 0;
                std::unordered_map<uint64_t, uint32_t> slots;
                slots.reserve(chains.size());
                for (size_t i = 0; i < chains.size(); ++i) {
                    const KernelE2EEventRef& shared = byApiCall ? chains[i].vraxApi : chains[i].pythonCall;
                    if (shared) {
                        // The next free slot is the map's size: the first chain of an id takes it.
                        const auto next = static_cast<uint32_t>(slots.size());
                        (byApiCall ? keys[i].apiCallSlot : keys[i].pythonCallSlot) =
                            slots.try_emplace(shared->id, next).first->second;
                    }
                }
            }
        },
        1);
    return keys;
}

std::vector<KernelE2ERowPlan> KernelE2EChainBuilder::PlanGroups(const std::vector<KernelE2EGroupKeys>& keys,
                                                                const std::vector<uint32_t>& order)
{
    std::vector<KernelE2ERowPlan> rows(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        rows[i].chain = order[i];
    }
    auto byApiCall = GroupPlansByShared(std::move(rows), keys, &KernelE2EGroupKeys::apiCallSlot,
                                        KernelE2ERowPlan::Kind::API_CALL_GROUP);
    // A level-1 group row stays a group row inside a Python-call group.
    return GroupPlansByShared(std::move(byApiCall), keys, &KernelE2EGroupKeys::pythonCallSlot,
                              KernelE2ERowPlan::Kind::PYTHON_CALL_GROUP);
}

KernelE2EChain KernelE2EChainBuilder::MakeRow(const KernelE2ERowPlan& plan, const std::vector<KernelE2EChain>& chains,
                                              const std::vector<KernelE2EChainMetrics>* groupMetrics)
{
    const KernelE2EChain& first = chains[plan.chain];
    if (plan.kind == KernelE2ERowPlan::Kind::CHAIN) {
        return first;
    }
    const bool byApiCall = plan.kind == KernelE2ERowPlan::Kind::API_CALL_GROUP;
    KernelE2EChain group;
    group.pathType = first.pathType;
    (byApiCall ? StartApiCallGroup : StartPythonCallGroup)(first, group);
    group.isParent = true;
    group.children.reserve(plan.members.size());
    for (const KernelE2ERowPlan& memberPlan : plan.members) {
        KernelE2EChain member = MakeRow(memberPlan, chains, groupMetrics);
        member.parentKey = MakeEventKey(byApiCall ? *member.vraxApi : *member.pythonCall);
        if (byApiCall) {
            member.isParent = false;
        }
        group.children.push_back(std::move(member));
    }
    if (groupMetrics != nullptr && plan.metrics != KernelE2ERowPlan::NO_METRICS) {
        group.metrics = (*groupMetrics)[plan.metrics];
    }
    return group;
}

}  // namespace Vorn::Module::Timeline
