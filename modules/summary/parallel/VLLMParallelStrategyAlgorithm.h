#pragma once
// The parallel-strategy algorithm of vLLM inference deployments ("vllm(tp-pp-dp-ep)"). Ranks
// count tp fastest, then pp, then dp; an expert group holds the ep = tp × innerDp ranks of
// one stage and one external data index (dp = innerDp × externalDp). No context parallelism.
//
// tp 2, pp 2, dp 4, ep 4 at "ep-dp-pp-cp-tp": innerDp 2, externalDp 2; 16 cells; "dp" groups
// [0,4,8,12] [1,5,9,13] ...; "exp" groups [0,1,4,5] [2,3,6,7] [8,9,12,13] [10,11,14,15].

#include <string>
#include <vector>

#include "modules/summary/parallel/BaseParallelStrategyAlgorithm.h"

namespace Vorn::Module::Summary {

class VLLMParallelStrategyAlgorithm : public BaseParallelStrategyAlgorithm {
public:
    VLLMParallelStrategyAlgorithm();

    // The configuration, then the two data-parallel sizes of the expert layout.
    void SetStrategyConfig(const Protocol::ParallelStrategyConfig& strategyConfig) override;
    bool UpdateParallelView(const std::string& dimensionText, const Protocol::ParallelStrategyConfig& strategyConfig,
                            std::string& error) override;
    bool GetConnections(std::string& error) override;
    bool GetPerformanceIndicator(const PerformanceQueryParams& params, const StepStatisticMap& data,
                                 std::vector<ElementPerformance>& performance, std::string& error) override;
    std::vector<ParallelConnection> GetArrangementRanks(std::string& error) override;
    // The base's reduction; below the finest view without the expert ("exp") times.
    CommInfoMap ReduceCommunicationDataByDimension(const CommInfoMap& data, const std::string& dimensionText) override;

protected:
    void UpdateDimensionOrders();
    // The dense odometer step, then the expert index from the tensor and data indexes.
    // `warned` keeps the error line of an impossible expert index to one per view.
    void AdvanceElementIndices(IndexMap& indexes, bool& warned) const;
    bool CollectConnections(std::string& error);
    bool GetConnectionsByTokenList(std::string& error, bool expert);

    uint32_t innerDpSize = 1;     // data replicas inside one expert group: ep / tp
    uint32_t externalDpSize = 1;  // expert groups along dp: dp / innerDp
};

}  // namespace Vorn::Module::Summary
