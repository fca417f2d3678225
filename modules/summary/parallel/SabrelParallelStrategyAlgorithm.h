#pragma once
// The parallel-strategy algorithm of "sabrel(tp-cp-ep-dp-pp)". Ranks count tp innermost, then
// cp, dp, pp; expert parallelism divides the dp × cp ranks of a stage, so in the expert view
// cp counts 1 and dp counts dp × cp / ep. Besides the Megatron-style groups, its Sabrel
// settings refine two kinds:
//   - context parallelism: the Ulysses and ring parts of the two hybrid CP algorithms
//     ("cp_ulysses", "cp_ring") and ring windows ("cp_ring_intra");
//   - two-dimensional TP: tp = nd1dim1 × (tp / nd1dim1) = nd2dim1 × (tp / nd2dim1)
//     ("nd1_dim1", "nd1_dim2", "nd2_dim1", "nd2_dim2").
//
// cp 8, "hybird_cp_algo", Ulysses 2, window 2: "cp_ulysses" {0,1} {2,3} {4,5} {6,7},
// "cp_ring" {0,2,4,6} {1,3,5,7}, "cp_ring_intra" {0,2} {1,3} {4,6} {5,7}.

#include <set>
#include <string>
#include <vector>

#include "modules/summary/parallel/BaseParallelStrategyAlgorithm.h"

namespace Vorn::Module::Summary {

class SabrelParallelStrategyAlgorithm : public BaseParallelStrategyAlgorithm {
public:
    SabrelParallelStrategyAlgorithm();

    // The configuration, then the sub-degrees of its Sabrel settings.
    void SetStrategyConfig(const Protocol::ParallelStrategyConfig& strategyConfig) override;
    bool UpdateParallelView(const std::string& dimensionText, const Protocol::ParallelStrategyConfig& strategyConfig,
                            std::string& error) override;
    bool GetConnections(std::string& error) override;
    bool GetPerformanceIndicator(const PerformanceQueryParams& params, const StepStatisticMap& data,
                                 std::vector<ElementPerformance>& performance, std::string& error) override;
    std::vector<ParallelConnection> GetArrangementRanks(std::string& error) override;

    // Replaces the first `name` of `names` by `replacementNames`, and its size by
    // `replacementSizes`. False (lists unchanged) when names and sizes differ in length.
    static bool ReplaceParallelGroup(const std::string& name, std::vector<std::string>& names,
                                     std::vector<uint32_t>& sizes, const std::vector<std::string>& replacementNames,
                                     const std::vector<uint32_t>& replacementSizes);

protected:
    void UpdateDimensionOrders();
    // The dense odometer step, then the expert index from the context and data indexes.
    // `warned` keeps the error line of an impossible expert index to one per view.
    void AdvanceElementIndices(IndexMap& indexes, bool& warned) const;
    // Dense groups, CP sub-groups, tp2d groups, then expert groups at the two finest views.
    bool CollectConnections(std::string& error);
    bool GetConnectionsByTokenList(std::string& error, bool expert);
    // The Ulysses and ring groups; `names` and `sizes` keep the replacement for the next step.
    bool GetHybridCpConnections(std::vector<std::string>& names, std::vector<uint32_t>& sizes, std::string& error);
    bool GetCpWindowConnections(std::vector<std::string>& names, std::vector<uint32_t>& sizes, std::string& error);
    bool GetTp2dConnections(std::string& error, const std::vector<std::string>& replacementNames,
                            const std::vector<uint32_t>& replacementSizes, const TokenMap& tokenMap);
    // True (with a log line per type) when the last configuration left a sub-degree of one of
    // `types` underived.
    bool SkipUnderived(const std::vector<std::string>& types) const;

    bool hybridCp = false;  // the CP algorithm is one of the two hybrid ones
    uint32_t ulyssesSize = 1;
    uint32_t ringSize = 1;
    uint32_t windowSize = 1;
    uint32_t windowCount = 1;
    uint32_t nd1Factor1 = 1;
    uint32_t nd1Factor2 = 1;
    uint32_t nd2Factor1 = 1;
    uint32_t nd2Factor2 = 1;

private:
    // Connection types whose sub-degrees the last configuration could not give (a divisor 0).
    std::set<std::string> underivedTypes;
};

}  // namespace Vorn::Module::Summary
