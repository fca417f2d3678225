#include "modules/timeline/kernel/KernelE2EChainClassifier.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <utility>

namespace Vorn::Module::Timeline {

namespace {

using Event = KernelE2EStageEvent;
using StageMember = KernelE2EEventRef KernelE2EChain::*;

// end - start, or nothing when the end lies before the start.
std::optional<uint64_t> Span(uint64_t start, uint64_t end)
{
    if (end < start) {
        return std::nullopt;
    }
    return end - start;
}

void AddTo(std::optional<uint64_t>& sum, const std::optional<uint64_t>& value)
{
    if (value) {
        sum = sum.value_or(0) + *value;
    }
}

void KeepMaximum(std::optional<uint64_t>& maximum, const std::optional<uint64_t>& value)
{
    if (value) {
        maximum = std::max(maximum.value_or(0), *value);
    }
}

// The first present event of `order`.
const Event* FirstPresent(const KernelE2EChain& chain, std::initializer_list<StageMember> order)
{
    for (StageMember stage : order) {
        if (chain.*stage) {
            return &*(chain.*stage);
        }
    }
    return nullptr;
}

// The name of the first present event of `order` that has one; "Unknown" when none has.
std::string FirstName(const KernelE2EChain& chain, std::initializer_list<StageMember> order)
{
    for (StageMember stage : order) {
        if (chain.*stage && !(chain.*stage)->name.empty()) {
            return std::string((chain.*stage)->name.View());
        }
    }
    return "Unknown";
}

// Times of the Python call, enqueue and dequeue, and the durations between them: what the
// members of an API-call group share.
void ComputeHostTimes(const KernelE2EChain& chain, KernelE2EChainMetrics& metrics)
{
    if (chain.pythonCall) {
        metrics.pythonCallStartNs = chain.pythonCall->startNs;
        metrics.pythonCallEndNs = chain.pythonCall->endNs;
        metrics.pythonApiTime = Span(chain.pythonCall->startNs, chain.pythonCall->endNs);
    }
    if (chain.enqueue) {
        metrics.enqueueStartNs = chain.enqueue->startNs;
        metrics.enqueueEndNs = chain.enqueue->endNs;
        metrics.enqueueTime = Span(chain.enqueue->startNs, chain.enqueue->endNs);
    }
    if (chain.dequeue) {
        metrics.dequeueStartNs = chain.dequeue->startNs;
        metrics.dequeueEndNs = chain.dequeue->endNs;
    }
    if (chain.pythonCall && chain.enqueue) {
        metrics.prepareTime = Span(chain.pythonCall->startNs, chain.enqueue->startNs);
    }
    if (chain.enqueue && chain.dequeue) {
        metrics.queueTime = Span(chain.enqueue->endNs, chain.dequeue->startNs);
    }
}

}  // namespace

const KernelE2EChainMetrics& KernelE2EChainClassifier::GetChainMetrics(KernelE2EChain& chain) const
{
    if (!chain.metrics) {
        chain.metrics = EvaluateChain(chain);
    }
    return *chain.metrics;
}

KernelE2EChainMetrics KernelE2EChainClassifier::EvaluateChain(const KernelE2EChain& chain) const
{
    KernelE2EChainMetrics metrics = InitMetrics(chain);
    if (!chain.isParent) {
        ComputeStageTimes(chain, metrics);
        if (IsApiGroupMember(chain)) {
            ClearSharedHostTimes(metrics);
        }
        return ClassifyChain(chain, std::move(metrics));
    }
    if (chain.vraxApi) {
        return EvaluateApiGroup(chain, std::move(metrics));
    }
    return EvaluatePythonCallGroup(chain, std::move(metrics));
}

std::string KernelE2EChainClassifier::BuildEventKey(const KernelE2EStageEvent& event) const
{
    return MakeEventKey(event);
}

KernelE2EChainMetrics KernelE2EChainClassifier::InitMetrics(const KernelE2EChain& chain) const
{
    KernelE2EChainMetrics metrics;
    metrics.id = PickRowId(chain);
    metrics.opName = PickRowName(chain);
    metrics.pathType = chain.pathType;
    metrics.parentKey = chain.parentKey;
    metrics.isParent = chain.isParent;
    return metrics;
}

void KernelE2EChainClassifier::ComputeStageTimes(const KernelE2EChain& chain, KernelE2EChainMetrics& metrics) const
{
    ComputeHostTimes(chain, metrics);
    if (chain.launch) {
        metrics.launchStartNs = chain.launch->startNs;
        metrics.launchEndNs = chain.launch->endNs;
        metrics.launchTime = Span(chain.launch->startNs, chain.launch->endNs);
    }
    // The pipeline ends with the launch, or with the dequeue when no launch was found.
    std::optional<uint64_t> pipelineEnd;
    if (chain.launch) {
        pipelineEnd = chain.launch->endNs;
    } else if (chain.dequeue) {
        pipelineEnd = chain.dequeue->endNs;
    }
    if (chain.dequeue) {
        metrics.pipeline2Time = Span(chain.dequeue->startNs, *pipelineEnd);
    }
    if (chain.pythonCall && pipelineEnd) {
        metrics.endToEndTime = Span(chain.pythonCall->startNs, *pipelineEnd);
    }
}

KernelE2EChainMetrics KernelE2EChainClassifier::ClassifyChain(const KernelE2EChain& chain,
                                                              KernelE2EChainMetrics metrics) const
{
    if (!chain.pythonCall || !chain.enqueue || !chain.dequeue) {
        metrics.status = KernelE2EStatus::INCOMPLETE;
        metrics.diagnostic = chain.reason.empty() ? std::string(KernelE2EDiagnostic::MISSING_HOST_STAGE) : chain.reason;
    } else if (!IsMonotonic(chain, chain.launch.has_value())) {
        metrics.status = KernelE2EStatus::INCOMPLETE;
        metrics.diagnostic = KernelE2EDiagnostic::NON_MONOTONIC;
    } else if (chain.launch) {
        metrics.status = KernelE2EStatus::NORMAL;
    } else {
        metrics.status = KernelE2EStatus::FALLBACK;
        metrics.diagnostic = KernelE2EDiagnostic::LAUNCH_FALLBACK;
    }
    return metrics;
}

// The row carries the host times its members share, once; the members add their pipeline
// and launch times, and the slowest member gives the end-to-end time.
KernelE2EChainMetrics KernelE2EChainClassifier::EvaluateApiGroup(const KernelE2EChain& chain,
                                                                 KernelE2EChainMetrics metrics) const
{
    ComputeHostTimes(chain, metrics);
    std::vector<KernelE2EChainMetrics> members;
    members.reserve(chain.children.size());
    std::optional<uint64_t> maxEndToEndTime;
    for (const KernelE2EChain& child : chain.children) {
        KernelE2EChainMetrics member = EvaluateChain(child);
        AddTo(metrics.pipeline2Time, member.pipeline2Time);
        AddTo(metrics.launchTime, member.launchTime);
        KeepMaximum(maxEndToEndTime, member.endToEndTime);
        members.push_back(std::move(member));
    }
    if (maxEndToEndTime) {
        metrics.endToEndTime = maxEndToEndTime;
    }
    MergeChildStatus(members, metrics);
    return metrics;
}

// Sums over every leaf below the row, nested API-call groups included; a nested group's
// shared enqueue and queue times count once per leaf.
KernelE2EChainMetrics KernelE2EChainClassifier::EvaluatePythonCallGroup(const KernelE2EChain& chain,
                                                                        KernelE2EChainMetrics metrics) const
{
    if (chain.pythonCall) {
        metrics.pythonCallStartNs = chain.pythonCall->startNs;
        metrics.pythonCallEndNs = chain.pythonCall->endNs;
        metrics.pythonApiTime = Span(chain.pythonCall->startNs, chain.pythonCall->endNs);
    }
    PythonCallGroupWalk walk{metrics, std::numeric_limits<uint64_t>::max(), std::nullopt, false, {}};
    for (const KernelE2EChain& child : chain.children) {
        VisitLeaves(child, walk);
    }
    if (chain.pythonCall && walk.sawEnqueue) {
        metrics.prepareTime = Span(chain.pythonCall->startNs, walk.earliestEnqueueStart);
    }
    if (walk.maxEndToEndTime) {
        metrics.endToEndTime = walk.maxEndToEndTime;
    }
    MergeChildStatus(walk.leaves, metrics);
    return metrics;
}

void KernelE2EChainClassifier::VisitLeaves(const KernelE2EChain& chain, PythonCallGroupWalk& walk) const
{
    if (!chain.children.empty()) {
        for (const KernelE2EChain& child : chain.children) {
            VisitLeaves(child, walk);
        }
        return;
    }
    // A leaf keeps its shared host times here, also inside a nested API-call group.
    KernelE2EChainMetrics leaf = InitMetrics(chain);
    ComputeStageTimes(chain, leaf);
    leaf = ClassifyChain(chain, std::move(leaf));
    AddLeafTimes(leaf, walk.group);
    if (chain.enqueue) {
        walk.earliestEnqueueStart = std::min(walk.earliestEnqueueStart, chain.enqueue->startNs);
        walk.sawEnqueue = true;
    }
    KeepMaximum(walk.maxEndToEndTime, leaf.endToEndTime);
    walk.leaves.push_back(std::move(leaf));
}

// "normal" unless a member says otherwise: the first "incomplete" member decides; otherwise
// the last "fallback" member gives the diagnostic.
void KernelE2EChainClassifier::MergeChildStatus(const std::vector<KernelE2EChainMetrics>& members,
                                                KernelE2EChainMetrics& metrics) const
{
    metrics.status = KernelE2EStatus::NORMAL;
    for (const KernelE2EChainMetrics& member : members) {
        if (member.status == KernelE2EStatus::INCOMPLETE) {
            metrics.status = KernelE2EStatus::INCOMPLETE;
            metrics.diagnostic = member.diagnostic;
            return;
        }
        if (member.status == KernelE2EStatus::FALLBACK) {
            metrics.status = KernelE2EStatus::FALLBACK;
            metrics.diagnostic = member.diagnostic;
        }
    }
}

// A group row is named by the event its members share; a chain by its deepest event.
std::string KernelE2EChainClassifier::PickRowId(const KernelE2EChain& chain) const
{
    const Event* event = nullptr;
    if (chain.isParent && chain.vraxApi) {
        event = &*chain.vraxApi;
    } else if (chain.isParent && chain.pythonCall) {
        event = &*chain.pythonCall;
    } else {
        event = FirstPresent(chain, {&KernelE2EChain::hardwareTask, &KernelE2EChain::launch, &KernelE2EChain::vraxApi,
                                     &KernelE2EChain::dequeue, &KernelE2EChain::pythonCall});
    }
    return event != nullptr ? BuildEventKey(*event) : chain.pathType;
}

// Top-level rows show the Python-level name; members of an API-call group show their kernel,
// members of a Python-call group their operator.
std::string KernelE2EChainClassifier::PickRowName(const KernelE2EChain& chain) const
{
    if (chain.isParent) {
        return chain.vraxApi && !chain.parentKey.empty() ? PickOperatorName(chain) : PickChainName(chain);
    }
    if (chain.parentKey.empty()) {
        return PickChainName(chain);
    }
    return IsApiGroupMember(chain) ? PickKernelName(chain) : PickOperatorName(chain);
}

std::string KernelE2EChainClassifier::PickChainName(const KernelE2EChain& chain) const
{
    return FirstName(chain, {&KernelE2EChain::pythonCall, &KernelE2EChain::pythonOp, &KernelE2EChain::vraxApi,
                             &KernelE2EChain::launch, &KernelE2EChain::hardwareTask});
}

std::string KernelE2EChainClassifier::PickOperatorName(const KernelE2EChain& chain) const
{
    return FirstName(chain, {&KernelE2EChain::pythonOp, &KernelE2EChain::vraxApi, &KernelE2EChain::launch,
                             &KernelE2EChain::hardwareTask, &KernelE2EChain::dequeue, &KernelE2EChain::enqueue});
}

std::string KernelE2EChainClassifier::PickKernelName(const KernelE2EChain& chain) const
{
    return FirstName(chain, {&KernelE2EChain::hardwareTask, &KernelE2EChain::launch, &KernelE2EChain::vraxApi,
                             &KernelE2EChain::pythonOp, &KernelE2EChain::dequeue, &KernelE2EChain::enqueue});
}

// Python call start <= enqueue start <= enqueue end <= dequeue start <= launch end (or
// dequeue end). Python call end and launch start are not tested.
bool KernelE2EChainClassifier::IsMonotonic(const KernelE2EChain& chain, bool withLaunch) const
{
    if (!chain.pythonCall || !chain.enqueue || !chain.dequeue || (withLaunch && !chain.launch)) {
        return false;
    }
    const uint64_t pipelineEnd = withLaunch ? chain.launch->endNs : chain.dequeue->endNs;
    return chain.enqueue->startNs >= chain.pythonCall->startNs && chain.enqueue->endNs >= chain.enqueue->startNs &&
           chain.dequeue->startNs >= chain.enqueue->endNs && pipelineEnd >= chain.dequeue->startNs;
}

// A plain chain inside an API-call group: its parent key is the key of its own API call.
bool KernelE2EChainClassifier::IsApiGroupMember(const KernelE2EChain& chain) const
{
    return chain.vraxApi && BuildEventKey(*chain.vraxApi) == chain.parentKey;
}

// The group row carries these once for all its members.
void KernelE2EChainClassifier::ClearSharedHostTimes(KernelE2EChainMetrics& metrics) const
{
    metrics.prepareTime.reset();
    metrics.pythonApiTime.reset();
    metrics.enqueueTime.reset();
    metrics.queueTime.reset();
}

void KernelE2EChainClassifier::AddLeafTimes(const KernelE2EChainMetrics& leaf, KernelE2EChainMetrics& group) const
{
    AddTo(group.enqueueTime, leaf.enqueueTime);
    AddTo(group.queueTime, leaf.queueTime);
    AddTo(group.pipeline2Time, leaf.pipeline2Time);
    AddTo(group.launchTime, leaf.launchTime);
}

}  // namespace Vorn::Module::Timeline
