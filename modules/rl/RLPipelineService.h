#pragma once
// The pipeline view of every rank: one task per trace alias on the service's own pool finds the
// rank's task markers (named after configured tasks), matches a configuration and classifies the
// micro batches inside each task; the lanes are then sorted, hosts and ranks greatest first.
//
//   alias "nodeA_3 7" -> host "nodeA", rank "7";  "solo" -> host "", rank "solo"
//
// Calls must not overlap: each begins by resetting the shared state (the handler is
// synchronous, so the request lane runs one call at a time).

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/KeptRows.h"
#include "modules/rl/RLConfig.h"
#include "modules/rl/RLMicroBatchClassifier.h"
#include "protocol/MessageText.h"
#include "protocol/RlMessages.h"

namespace Vorn {
class ThreadPool;
}

namespace Vorn::Module::RL {

enum class RLFrameworkKind { Unknown, Megatron, FSDP };

class RLPipelineService {
public:
    using Lanes = std::unordered_map<std::string, Protocol::RLPipelineRankData>;

    static RLPipelineService& Instance();
    ~RLPipelineService();

    // The view of the imported ranks: its body's wire text (response.keptBody) kept under the
    // ranks' files and the import generation once every rank has been parsed, so a repeat is
    // neither queried nor written again, only sent.
    bool GetPipelineInfo(Protocol::RLPipelineResponse& response);
    void Reset();

    static constexpr uint64_t KEPT_VIEWS = 2;

    // Visible for testing.
    static void SplitAlias(const std::string& alias, std::string& hostName, std::string& rankId);
    static bool CompareRankData(const Protocol::RLPipelineRankData& a, const Protocol::RLPipelineRankData& b);
    void MergeRankNodes(const std::string& hostName, const std::string& rankId, std::vector<RLNodeData> nodes,
                        Lanes& lanes);
    // Moves the lanes that hold slices into `out`, sorted; `lanes` is left empty.
    void CollectRankData(Lanes& lanes, std::vector<Protocol::RLPipelineRankData>& out);
    static const char* FrameworkText(RLFrameworkKind kind);

private:
    RLPipelineService() = default;

    // Queries every rank of `aliases` into `response`.
    void BuildPipelineInfo(const std::vector<std::string>& aliases, Protocol::RLPipelineResponse& response);
    static RLFrameworkKind DetectFramework(const std::string& alias);
    void QueryRank(const std::string& alias);
    std::vector<RLNodeData> QueryRankTasks(const std::string& alias);
    std::vector<RLNodeData> QueryRankMicroBatches(const std::string& fileId, const std::vector<RLNodeData>& tasks,
                                                  const RLConfig& config);
    std::vector<RLNodeData> ClassifyTask(const std::string& fileId, const RLConfig& config, const RLNodeData& task);

    std::mutex mutex;
    uint64_t minTime = UINT64_MAX;
    uint64_t maxTime = 0;
    std::set<std::string> stageTypes;
    Lanes taskLanes;
    Lanes microBatchLanes;
    RLFrameworkKind frameworkKind = RLFrameworkKind::Unknown;  // written only by the calling thread
    std::string framework;
    std::unique_ptr<ThreadPool> pool;
    KeptResults<Protocol::WireText> keptViews{KEPT_VIEWS,
                                              [](const Protocol::WireText& body) { return body.Capacity(); }};
};

}  // namespace Vorn::Module::RL
