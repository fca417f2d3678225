#include "modules/summary/parallel/MegatronParallelStrategyAlgorithm.h"

#include "framework/ServerLog.h"
#include "modules/summary/parallel/SummaryErrorTable.h"

namespace Vorn::Module::Summary {

namespace {

constexpr const char UNEXPECTED_ALGORITHM[] = "Failed to update parallel view. Unexpected algorithm for Megatron-LM.";
constexpr const char NOT_UPDATED[] =
    "Failed to get connections for Megatron. Parallel strategy configs have not been updated yet.";
constexpr const char NO_GROUPS[] = "Failed to get connections by token list for Megatron. Group name: ";
constexpr const char UNEXPECTED_CONFIG[] =
    "Failed to get parallelism performance indicator for Megatron-LM. Unexpected parallel config.";
constexpr const char UNEXPECTED_DIMENSION[] =
    "Failed to get parallelism performance indicator for Megatron-LM. Unexpected dimension.";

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
    if (strategyConfig.algorithm == Protocol::ALGORITHM_MEGATRON_TP_CP_EP_DP_PP) {
        parallelOrder = {"tp", "cp", "dp", "pp"};
    } else if (strategyConfig.algorithm == Protocol::ALGORITHM_MEGATRON_TP_CP_PP_EP_DP) {
        parallelOrder = {"tp", "cp", "pp", "dp"};
    } else {
        error = UNEXPECTED_ALGORITHM;
        SetRequestError(UPDATE_PARALLEL_VIEW_FAILED);
        return false;
    }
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
    if (dimension == DIMENSION_EP_DP_PP_CP_TP) {
        SetIndicatorAttributesForEpDpPpCpTp();
    } else if (dimension == DIMENSION_EP_DP_PP_CP || dimension == DIMENSION_EP_DP_PP) {
        SetIndicatorAttributesForEpDpPp();
    } else {
        SetIndicatorAttributesForEpDp();
    }
}

bool MegatronParallelStrategyAlgorithm::GetConnections(std::string& error)
{
    const auto lock = Lock();
    ClearViewData();
    SetIndicatorAttributes();
    IndexMap indexes;
    for (const auto& token : fullParallelOrder) {
        indexes[token + "Index"] = 0;
    }
    BuildArrangement(indexes, [this](IndexMap& next) { AdvanceIndexes(next); });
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
    if (worldRanks == 1) {
        error = NOT_UPDATED;
        SetRequestError(GET_CONNECTIONS_FAILED);
        return false;
    }
    if (!GetConnectionsByTokenList(error, false)) {
        return false;
    }
    if (ShowOf("ep").show && !GetConnectionsByTokenList(error, true)) {
        return false;
    }
    if (dimension == DIMENSION_EP_DP_PP_CP_TP) {
        allConnections = connections;
    }
    return true;
}

bool MegatronParallelStrategyAlgorithm::GetConnectionsByTokenList(std::string& error, bool expert)
{
    if (expert) {
        return AppendTokenMapConnections(EXPERT_CONNECTION_GROUPS,
                                         {shownFullParallelSizes, shownFullParallelOrder, shownCount, true, NO_GROUPS},
                                         error);
    }
    return AppendTokenMapConnections(DENSE_CONNECTION_GROUPS,
                                     {shownParallelSizes, shownParallelOrder, shownCount, true, NO_GROUPS}, error);
}

std::vector<ParallelConnection> MegatronParallelStrategyAlgorithm::GetArrangementRanks(std::string& error)
{
    const auto lock = Lock();
    if (allConnections.empty() && !GenerateConnections(error)) {
        return {};
    }
    return allConnections;
}

bool MegatronParallelStrategyAlgorithm::GetPerformanceIndicator(const PerformanceQueryParams& params,
                                                                const StepStatisticMap& data,
                                                                std::vector<ElementPerformance>& performance,
                                                                std::string& error)
{
    static const std::vector<std::pair<std::string, PerformanceBox>> PLAN = {
        {DIMENSION_EP_DP_PP_CP_TP, PerformanceBox::RANK},
        {DIMENSION_EP_DP_PP_CP, PerformanceBox::TP_GROUP},
        {DIMENSION_EP_DP_PP, PerformanceBox::CP_GROUP},
        {DIMENSION_EP_DP, PerformanceBox::DP_GROUP},
    };
    const auto lock = Lock();
    if (!(params.config == config)) {
        error = UNEXPECTED_CONFIG;
        return false;
    }
    worldRanks = config.tpSize * config.ppSize * config.dpSize * config.cpSize;
    tpStride = config.tpSize;
    const DpGrouping grouping = config.algorithm == Protocol::ALGORITHM_MEGATRON_TP_CP_EP_DP_PP
                                    ? DpGrouping::STRIDED
                                    : DpGrouping::CONTIGUOUS;
    if (!ComputePerformanceByPlan(params.dimension, data, PLAN, grouping, performance)) {
        error = UNEXPECTED_DIMENSION;
        return false;
    }
    return true;
}

}  // namespace Vorn::Module::Summary
