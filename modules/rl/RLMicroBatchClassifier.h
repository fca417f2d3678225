#pragma once
// The micro-batch classifiers: inside one task node's window they read the operator ranges of
// the rank and fold them into forward ("FP") and backward ("BP") micro-batch nodes.
//
//   Megatron: FP "TransformerBlock" holding three "TransformerLayer", then four "TransformerLayer"
//     -> FP (the block), BP (first to third layer), BP (fourth layer)
//   FSDP: FP, BP "autograd::engine", BP "autograd::engine", "Enqueue@record_event" after them, FP
//     -> FP, BP (first backward start to the enqueue's end), FP
//
// One object serves one task node; times compare as unsigned 64-bit values.

#include <cstdint>
#include <queue>
#include <string>
#include <unordered_set>
#include <vector>

#include "modules/rl/RLConfig.h"
#include "modules/timeline/engine/SliceRecords.h"
#include "modules/timeline/repository/KvixRepo.h"
#include "protocol/RlMessages.h"

namespace Vorn::Module::RL {

using RLNodeData = Protocol::RLPipelineSlice;

inline constexpr const char* FSDP_FORWARD_OPERATOR = "FullyShardedDataParallel.forward";
inline constexpr const char* AUTOGRAD_ENGINE_OPERATOR = "autograd::engine";
inline constexpr const char* ENQUEUE_RECORD_EVENT_OPERATOR = "Enqueue@record_event";

enum class RLClassifierState : int32_t {
    Init = 0,          // no forward node taken yet
    Forward = 1,       // the current node is a forward pass
    Backward = 2,      // the current node is a backward pass
    AfterEnqueue = 3,  // a backward pass was closed by an enqueue node (FSDP only)
};

// The task's window: [start, start + duration]; the end is 0 when the sum overflows.
struct TaskWindow {
    uint64_t start = 0;
    uint64_t end = 0;
};
TaskWindow WindowOf(const RLNodeData& task);

// The Python-API slices of the file whose names match the LIKE `pattern` inside the window, at
// `depth` (-1: any), earliest first; one repository per call, so pool threads share nothing.
std::vector<Timeline::CompeteSlice> FindPythonSlices(const std::string& fileKey, const TaskWindow& window,
                                                     const std::string& pattern, int64_t depth);

// A statement's ranges over a span holding task windows (in its order), cut by window: what
// the statement over a window alone gives. Times compare as the statement compares them, signed.
class SpanRanges {
public:
    explicit SpanRanges(const std::vector<Timeline::CompeteSlice>& spanRanges);
    explicit SpanRanges(Timeline::KvixNamedMarkers spanMarkers);
    // The places, in order, of the ranges of `taskNames` inside the window.
    std::vector<size_t> Within(const std::unordered_set<std::string>& taskNames, const TaskWindow& window) const;
    uint64_t StartAt(size_t place) const { return markers.starts[place]; }
    uint64_t EndAt(size_t place) const { return markers.ends[place]; }
    const std::string& NameAt(size_t place) const { return markers.names[markers.nameOf[place]]; }

private:
    Timeline::KvixNamedMarkers markers;
};

class RLMicroBatchClassifierBase {
public:
    virtual std::vector<RLNodeData> QueryOperatorNodes(const std::string& fileId, const RLConfig& config,
                                                       const RLNodeData& task) = 0;
    // Takes the nodes to move each one it keeps into the result instead of copying it.
    virtual std::vector<RLNodeData> ClassifyMicroBatches(std::vector<RLNodeData> nodes) = 0;
    virtual ~RLMicroBatchClassifierBase() = default;
};

class RLMicroBatchFSDPClassifier : public RLMicroBatchClassifierBase {
public:
    std::vector<RLNodeData> QueryOperatorNodes(const std::string& fileId, const RLConfig& config,
                                               const RLNodeData& task) override;
    std::vector<RLNodeData> ClassifyMicroBatches(std::vector<RLNodeData> nodes) override;

    // Visible for testing: two start-ordered lists merged by start, longer first, the second
    // list's node first on a full tie.
    static std::vector<RLNodeData> Merge(const std::vector<RLNodeData>& first, const std::vector<RLNodeData>& second);

private:
    RLNodeData currentNode;
    RLClassifierState state = RLClassifierState::Init;
    bool taken = false;  // a forward or backward node became the current node
};

class RLMicroBatchMegatronClassifier : public RLMicroBatchClassifierBase {
public:
    std::vector<RLNodeData> QueryOperatorNodes(const std::string& fileId, const RLConfig& config,
                                               const RLNodeData& task) override;
    std::vector<RLNodeData> ClassifyMicroBatches(std::vector<RLNodeData> nodes) override;
    void Reset();
    // QueryOperatorNodes of every task, in the order of `tasks`, read in one statement over the
    // span of their windows: a rank's tasks would otherwise scan its markers once each.
    static std::vector<std::vector<RLNodeData>> QueryOperatorNodesOfTasks(const std::string& fileId,
                                                                          const RLConfig& config,
                                                                          const std::vector<RLNodeData>& tasks);

    // Visible for testing: start order, longer first on equal starts.
    static void SortOperators(std::vector<RLNodeData>& nodes);

private:
    RLClassifierState state = RLClassifierState::Init;
    std::queue<uint32_t> pendingCounts;
    uint32_t remainingCount = 0;
    RLNodeData currentNode;
    bool taken = false;
};

}  // namespace Vorn::Module::RL
