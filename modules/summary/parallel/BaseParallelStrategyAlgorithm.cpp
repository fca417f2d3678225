#include "modules/summary/parallel/BaseParallelStrategyAlgorithm.h"

namespace Vorn::Module::Summary {

BaseParallelStrategyAlgorithm::BaseParallelStrategyAlgorithm(const std::string& identifier)
{
    config.algorithm = identifier;
}

void BaseParallelStrategyAlgorithm::SetStrategyConfig(const Protocol::ParallelStrategyConfig& strategyConfig)
{
    const auto lock = Lock();
    config = strategyConfig;
}

Protocol::ParallelStrategyConfig BaseParallelStrategyAlgorithm::GetStrategyConfig() const
{
    const auto lock = Lock();
    return config;
}

void BaseParallelStrategyAlgorithm::ResetState()
{
    const auto lock = Lock();
    ppInnerOrder = false;
    viewSize = 0;
    ClearViewData();
    shownPpStride = 1;
    shownCount = shownTpStride = shownCpStride = shownDpStride = 1;
    parallelOrder.clear();
    fullParallelOrder.clear();
    showMap.clear();
    shownParallelOrder.clear();
    shownFullParallelOrder.clear();
    shownParallelSizes.clear();
    shownFullParallelSizes.clear();
    worldRanks = tpStride = cpStride = dpStride = ppStride = 1;
    tpGroupMax.clear();
    tpGroupMin.clear();
    cpGroupMax.clear();
    cpGroupMin.clear();
    dpGroupSum.clear();
    slowRankAdvice.clear();
}

void BaseParallelStrategyAlgorithm::ClearViewData()
{
    const auto lock = Lock();
    indicatorAttributes.clear();
    arrangementElements.clear();
    connections.clear();
}

}  // namespace Vorn::Module::Summary
