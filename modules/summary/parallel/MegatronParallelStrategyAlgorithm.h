#pragma once
// The parallel-strategy algorithm of jobs trained with Megatron-LM. Two rank layouts:
//   "megatron-lm(tp-cp-ep-dp-pp)": tp innermost, then cp, dp, pp;
//   "megatron-lm(tp-cp-pp-ep-dp)": tp, cp, pp, dp (pipeline inside data).
// Expert parallelism splits the data-parallel index into contiguous blocks of dp / ep.
//
// tp 2, dp 2, pp 2 at "ep-dp-pp-cp-tp": 8 one-rank boxes; "tp" [0,1] [2,3] [4,5] [6,7],
// "dp" [0,2] [1,3] [4,6] [5,7], "pp" [0,4] [1,5] [2,6] [3,7], "mp" [0,1,4,5] [2,3,6,7],
// "tp-dp" [0,1,2,3] [4,5,6,7].

#include <string>
#include <vector>

#include "modules/summary/parallel/BaseParallelStrategyAlgorithm.h"

namespace Vorn::Module::Summary {

// The communication groups of the layout's dense dimensions: "tp-pp" is the model-parallel
// group "mp".
extern const TokenMap DENSE_CONNECTION_GROUPS;
// The expert groups; their "dp" is what remains of data parallelism once the experts are taken
// out (dp / ep).
extern const TokenMap EXPERT_CONNECTION_GROUPS;

class MegatronParallelStrategyAlgorithm : public BaseParallelStrategyAlgorithm {
public:
    MegatronParallelStrategyAlgorithm();

    bool UpdateParallelView(const std::string& dimensionText, const Protocol::ParallelStrategyConfig& strategyConfig,
                            std::string& error) override;
    bool GetConnections(std::string& error) override;
    bool GetPerformanceIndicator(const PerformanceQueryParams& params, const StepStatisticMap& data,
                                 std::vector<ElementPerformance>& performance, std::string& error) override;
    std::vector<ParallelConnection> GetArrangementRanks(std::string& error) override;

protected:
    // The shown dense and expert orders and sizes of the current show map.
    void UpdateShownOrders();
    // The legend of the current dimension.
    void SetIndicatorAttributes();
    // The odometer step of the box enumeration, then the expert index of the data index.
    void AdvanceIndexes(IndexMap& indexes) const;
    // The dense connections, then the expert ones while "ep" is shown.
    bool GenerateConnections(std::string& error);
    bool GetConnectionsByTokenList(std::string& error, bool expert);
};

}  // namespace Vorn::Module::Summary
