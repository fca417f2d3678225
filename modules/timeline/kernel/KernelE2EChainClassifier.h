#pragma once
// Evaluates a kernel end-to-end chain or group row: its identity and name, stage times, and
// whether it is "normal", "fallback" (no launch; dequeue end stands in) or "incomplete".
//
// Example: PYTHON_CALL 100-150, ENQUEUE 160-170, DEQUEUE 180-190, LAUNCH 200-230 ->
//   pythonApiTime 50, prepareTime 60, enqueueTime 10, queueTime 10, pipeline2Time 50,
//   launchTime 30, endToEndTime 130, "normal".
//
// Stateless: create one wherever needed. Only GetChainMetrics writes, into the chain it is
// given, so a chain must not be evaluated from two threads at once.

#include <optional>
#include <string>
#include <vector>

#include "modules/timeline/kernel/KernelE2ERecords.h"

namespace Vorn::Module::Timeline {

class KernelE2EChainClassifier {
public:
    // The chain's stored metrics, evaluated and stored on first use. Later calls, and copies
    // of the chain made afterwards, answer from the stored value.
    const KernelE2EChainMetrics& GetChainMetrics(KernelE2EChain& chain) const;

    // A fresh evaluation; never reads or writes stored metrics (of the chain or its members).
    KernelE2EChainMetrics EvaluateChain(const KernelE2EChain& chain) const;

    // "<sourceId or unknown>:<stage>:<id>", the same text grouping writes into `parentKey`.
    std::string BuildEventKey(const KernelE2EStageEvent& event) const;

private:
    // What the walk over a Python-call group's leaves gathers.
    struct PythonCallGroupWalk {
        KernelE2EChainMetrics& group;
        uint64_t earliestEnqueueStart;
        std::optional<uint64_t> maxEndToEndTime;
        bool sawEnqueue = false;
        std::vector<KernelE2EChainMetrics> leaves;
    };

    KernelE2EChainMetrics InitMetrics(const KernelE2EChain& chain) const;
    void ComputeStageTimes(const KernelE2EChain& chain, KernelE2EChainMetrics& metrics) const;
    KernelE2EChainMetrics ClassifyChain(const KernelE2EChain& chain, KernelE2EChainMetrics metrics) const;
    KernelE2EChainMetrics EvaluateApiGroup(const KernelE2EChain& chain, KernelE2EChainMetrics metrics) const;
    KernelE2EChainMetrics EvaluatePythonCallGroup(const KernelE2EChain& chain, KernelE2EChainMetrics metrics) const;
    void VisitLeaves(const KernelE2EChain& chain, PythonCallGroupWalk& walk) const;
    void MergeChildStatus(const std::vector<KernelE2EChainMetrics>& members, KernelE2EChainMetrics& metrics) const;

    std::string PickRowId(const KernelE2EChain& chain) const;
    std::string PickRowName(const KernelE2EChain& chain) const;
    std::string PickChainName(const KernelE2EChain& chain) const;
    std::string PickOperatorName(const KernelE2EChain& chain) const;
    std::string PickKernelName(const KernelE2EChain& chain) const;
    bool IsMonotonic(const KernelE2EChain& chain, bool withLaunch) const;
    bool IsApiGroupMember(const KernelE2EChain& chain) const;
    void ClearSharedHostTimes(KernelE2EChainMetrics& metrics) const;
    void AddLeafTimes(const KernelE2EChainMetrics& leaf, KernelE2EChainMetrics& group) const;
};

}  // namespace Vorn::Module::Timeline
