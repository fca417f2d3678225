#pragma once
// The parallel-strategy algorithm of the Quellix-LLM mixture-of-experts layout
// ("quellix-llm(tp-dp-ep-pp-moetp)"). The same ranks are split twice: the dense layers by tp,
// then dp, with pp outermost; the expert layers by moeTp, then ep, again with pp outermost
// (moeTp × ep = tp × dp). The two splits count as two independent wheels. No context
// parallelism.
//
// tp 2, dp 2, moeTp 2, ep 2 at "ep-dp-pp-cp-tp": cells (tpIndex, dpIndex) = (moeTpIndex,
// epIndex) = (0,0), (1,0), (0,1), (1,1); "tp" [0,1] [2,3], "dp" [0,2] [1,3], "moeTp" [0,1]
// [2,3], "exp" [0,2] [1,3].

#include <string>
#include <vector>

#include "modules/summary/parallel/BaseParallelStrategyAlgorithm.h"

namespace Vorn::Module::Summary {

class QuellixLLMParallelStrategyAlgorithm : public BaseParallelStrategyAlgorithm {
public:
    QuellixLLMParallelStrategyAlgorithm();

    bool UpdateParallelView(const std::string& dimensionText, const Protocol::ParallelStrategyConfig& strategyConfig,
                            std::string& error) override;
    bool GetConnections(std::string& error) override;
    bool GetPerformanceIndicator(const PerformanceQueryParams& params, const StepStatisticMap& data,
                                 std::vector<ElementPerformance>& performance, std::string& error) override;
    std::vector<ParallelConnection> GetArrangementRanks(std::string& error) override;
    // The base's reduction; below the finest view without the "moeTp" and "exp" times.
    CommInfoMap ReduceCommunicationDataByDimension(const CommInfoMap& data, const std::string& dimensionText) override;

protected:
    void UpdateDimensionOrders();
    void SetIndicatorAttributes();
    // The dense wheel, then (at the finest view) the expert wheel.
    void AdvanceElementIndices(IndexMap& indexes) const;
    bool CollectConnections(std::string& error);
    bool GetConnectionsByTokenList(std::string& error, bool expert);
};

}  // namespace Vorn::Module::Summary
