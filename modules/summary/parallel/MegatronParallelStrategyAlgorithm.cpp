#include "modules/summary/parallel/MegatronParallelStrategyAlgorithm.h"

#include "framework/ServerLog.h"

namespace Vorn::Module::Summary {

namespace {

constexpr const char NO_GROUPS[] = "Failed to get connections by token list for Megatron. Group name: ";

}  // namespace

const TokenMap DENSE_CONNECTION_GROUPS = {
    {"dp", "dp"},
    {"cp", "cp"},
    {"tp", "tp"},
    {"pp", "pp"},
    {"dp-cp", "dp-cp"},
    {"tp-pp", "mp"},
    {"tp-dp-cp", "tp-dp-cp"},
    {"tp-dp", "tp-dp"},
    {"tp-cp", "tp-cp"},
};

const TokenMap EXPERT_CONNECTION_GROUPS = {
    {"ep", "exp"},
    {"tp-ep", "tp_exp"},
    {"dp", "dp_modulo_exp"},
    {"dp-cp", "dp_modulo_exp_cp"},
    {"tp-ep-pp", "mp_exp"},
};

MegatronParallelStrategyAlgorithm::MegatronParallelStrategyAlgorithm()
    : BaseParallelStrategyAlgorithm(Protocol::ALGORITHM_MEGATRON_TP_CP_EP_DP_PP)
{
    reducerMap[DIMENSION_EP_DP_PP_CP_TP] = [this](const CommInfoMap& data) { return CopyCommunicationData(data); };
    reducerMap[DIMENSION_EP_DP_PP_CP] = [this](const CommInfoMap& data) { return ReduceCommunicationDataByTp(data); };
    reducerMap[DIMENSION_EP_DP_PP] = [this](const CommInfoMap& data) { return ReduceCommunicationDataByTpCp(data); };
}

bool MegatronParallelStrategyAlgorithm::UpdateParallelView(const std::string& dimensionText,
                                                           const Protocol::ParallelStrategyConfig& strategyConfig,
                                                           std::string& error)
{
    const auto lock = Lock();
    UpdateConfigAndDimension(dimensionText, strategyConfig);
    const bool ppOutside = strategyConfig.algorithm == Protocol::ALGORITHM_MEGATRON_TP_CP_EP_DP_PP;
    const bool ppInside = strategyConfig.algorithm == Protocol::ALGORITHM_MEGATRON_TP_CP_PP_EP_DP;
    if (!CheckViewAlgorithm(ppOutside || ppInside, "Megatron-LM", error)) {
        return false;
    }
    parallelOrder = ppOutside ? std::vector<std::string>{"tp", "cp", "dp", "pp"}
                              : std::vector<std::string>{"tp", "cp", "pp", "dp"};
    // "ep" goes just inside "dp".
    fullParallelOrder = parallelOrder;
    fullParallelOrder.insert(fullParallelOrder.begin() + (parallelOrder.back() == "pp" ? 2 : 3), "ep");
    if (!UpdateShowMap(error)) {
        return false;
    }
    UpdateShownOrders();
    UpdateShownStrides();
    const ShowInfo expert = ShowOf("ep");
    if (expert.show && expert.size == 0) {
        // Dividing the data index by the expert blocks is impossible: no boxes at all.
        Server::ServerLog::Error("[Summary] EP size is 0; the parallel view of Megatron-LM stays empty.");
        shownCount = viewSize = 0;
    }
    return true;
}

void MegatronParallelStrategyAlgorithm::UpdateShownOrders()
{
    FilterShown(parallelOrder, shownParallelOrder, shownParallelSizes);
    const ShowInfo expert = ShowOf("ep");
    if (!expert.show) {
        return;  // nothing reads the expert lists then
    }
    FilterShown(fullParallelOrder, shownFullParallelOrder, shownFullParallelSizes);
    for (size_t i = 0; i < shownFullParallelOrder.size(); ++i) {
        if (shownFullParallelOrder[i] == "dp") {
            shownFullParallelSizes[i] = expert.size == 0 ? 0 : shownFullParallelSizes[i] / expert.size;
        }
    }
}

void MegatronParallelStrategyAlgorithm::SetIndicatorAttributes()
{
    SetIndicatorAttributesByDimension();
}

bool MegatronParallelStrategyAlgorithm::GetConnections(std::string& error)
{
    const auto lock = Lock();
    ClearViewData();
    SetIndicatorAttributes();
    BuildArrangement(FirstBoxIndexes(), [this](IndexMap& next) { AdvanceIndexes(next); });
    if (worldRanks == 1 || dimension == DIMENSION_EP_DP || shownCount == 0) {
        return true;
    }
    return GenerateConnections(error);
}

void MegatronParallelStrategyAlgorithm::AdvanceIndexes(IndexMap& indexes) const
{
    AdvanceOdometer(indexes, parallelOrder);
    const uint32_t expertSize = ShowOf("ep").size;
    const uint32_t block = expertSize == 0 ? 0 : ShowOf("dp").size / expertSize;
    if (block != 0) {
        indexes["epIndex"] = indexes["dpIndex"] / block;
    }
}

bool MegatronParallelStrategyAlgorithm::GenerateConnections(std::string& error)
{
    const auto byTokenList = [this](std::string& text, bool expert) { return GetConnectionsByTokenList(text, expert); };
    return CollectDenseThenExpert("Megatron", byTokenList, error);
}

bool MegatronParallelStrategyAlgorithm::GetConnectionsByTokenList(std::string& error, bool expert)
{
    // The boxes of the view are the numbers the groups cover.
    return AppendShownConnections(expert ? EXPERT_CONNECTION_GROUPS : DENSE_CONNECTION_GROUPS, expert, shownCount,
                                  true, NO_GROUPS, error);
}

std::vector<ParallelConnection> MegatronParallelStrategyAlgorithm::GetArrangementRanks(std::string& error)
{
    const auto lock = Lock();
    return GetAllConnections(error, [this](std::string& text) { return GenerateConnections(text); });
}

bool MegatronParallelStrategyAlgorithm::GetPerformanceIndicator(const PerformanceQueryParams& params,
                                                                const StepStatisticMap& data,
                                                                std::vector<ElementPerformance>& performance,
                                                                std::string& error)
{
    const auto lock = Lock();
    // Pipeline ranks lie outside data ranks only in the first layout.
    const DpGrouping grouping = config.algorithm == Protocol::ALGORITHM_MEGATRON_TP_CP_EP_DP_PP
                                    ? DpGrouping::STRIDED
                                    : DpGrouping::CONTIGUOUS;
    return GetPerformanceByPlan(params, data, performance, error,
                                {BoxesWithContextView(), grouping, true, "Megatron-LM"});
}

}  // namespace Vorn::Module::Summary
