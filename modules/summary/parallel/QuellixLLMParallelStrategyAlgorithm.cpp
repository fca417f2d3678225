/*
 * Lays out the ranks of a mixture-of-experts job twice, once by tp, dp and pp and once by moeTp
 * and ep, and turns both splits into boxes and communication groups. UpdateParallelView has to run
 * first: it sets the orders and shown sizes that the group collection reads. GetConnections and
 * GetArrangementRanks both go through CollectConnections, which gathers dense groups at each view
 * and expert groups only at the finest. The public methods take the lock; the protected helpers
 * rely on their caller holding it.
 */
#include "modules/summary/parallel/QuellixLLMParallelStrategyAlgorithm.h"

namespace Vorn::Module::Summary {

namespace {

const char SUBJECT[] = "the Quellix-LLM";

const std::vector<std::string> EXPERT_VIEW_ORDER = {"moeTp", "ep", "pp"};
const std::vector<std::string> EXPERT_WHEEL = {"moeTp", "ep"};

const TokenMap DENSE_GROUPS = {{"dp", "dp"}, {"tp", "tp"}, {"pp", "pp"}};
// Left is the name used in the orders, right the connection type given to the groups, so ep
// appears as "exp".
const TokenMap EXPERT_GROUPS = {{"moeTp", "moeTp"}, {"ep", "exp"}};

constexpr const char NO_GROUPS[] = "Failed to get connections by token list for the Quellix-LLM. Group name: ";

}  // namespace

QuellixLLMParallelStrategyAlgorithm::QuellixLLMParallelStrategyAlgorithm()
    : BaseParallelStrategyAlgorithm(Protocol::ALGORITHM_QUELLIX)
{
    reducerMap[DIMENSION_EP_DP_PP_CP_TP] = [this](const CommInfoMap& data) { return CopyCommunicationData(data); };
    reducerMap[DIMENSION_EP_DP_PP] = [this](const CommInfoMap& data) { return ReduceCommunicationDataByTpCp(data); };
}

bool QuellixLLMParallelStrategyAlgorithm::UpdateParallelView(const std::string& dimensionText,
                                                             const Protocol::ParallelStrategyConfig& strategyConfig,
                                                             std::string& error)
{
    const auto lock = Lock();
    UpdateConfigAndDimension(dimensionText, strategyConfig);
    if (!CheckViewAlgorithm(strategyConfig.algorithm == Protocol::ALGORITHM_QUELLIX, SUBJECT, error)) {
        return false;
    }
    parallelOrder = {"tp", "dp", "pp"};
    fullParallelOrder = {"tp", "dp", "pp", "moeTp", "ep"};
    if (!UpdateShowMap(error)) {
        return false;
    }
    UpdateDimensionOrders();
    UpdateShownStrides();
    return true;
}

void QuellixLLMParallelStrategyAlgorithm::UpdateDimensionOrders()
{
    FilterShown(parallelOrder, shownParallelOrder, shownParallelSizes);
    // EXPERT_VIEW_ORDER is filtered instead of fullParallelOrder, which lists both splits of the
    // same ranks: with tp 2, dp 2, moeTp 2, ep 2 and pp 1 its sizes multiply to 16 for 4 ranks,
    // while moeTp × ep × pp gives 4. When ep is hidden the expert lists keep their old contents,
    // and CollectConnections asks for no expert groups then.
    if (ShowOf("ep").show) {
        FilterShown(EXPERT_VIEW_ORDER, shownFullParallelOrder, shownFullParallelSizes);
    }
}

void QuellixLLMParallelStrategyAlgorithm::SetIndicatorAttributes()
{
    SetIndicatorAttributesByDimension(SUBJECT);
}

bool QuellixLLMParallelStrategyAlgorithm::GetConnections(std::string& error)
{
    const auto lock = Lock();
    ClearViewData();
    SetIndicatorAttributes();
    BuildArrangement(FirstBoxIndexes(), [this](IndexMap& next) { AdvanceElementIndices(next); });
    return CollectConnections(error);
}

void QuellixLLMParallelStrategyAlgorithm::AdvanceElementIndices(IndexMap& indexes) const
{
    AdvanceOdometer(indexes, parallelOrder);
    if (dimension == DIMENSION_EP_DP_PP_CP_TP) {
        // pp is left out of this wheel because the dense step already turns it. With tp 2, dp 4,
        // moeTp 4 and ep 2, box 5 is tp 1, dp 2 in one split and moeTp 1, ep 1 in the other.
        AdvanceOdometer(indexes, EXPERT_WHEEL, true);
    }
}

bool QuellixLLMParallelStrategyAlgorithm::CollectConnections(std::string& error)
{
    if (!CheckConfigsUpdated(SUBJECT, error) || !GetConnectionsByTokenList(error, false)) {
        return false;
    }
    if (dimension != DIMENSION_EP_DP_PP_CP_TP) {
        return true;
    }
    if (ShowOf("ep").show && !GetConnectionsByTokenList(error, true)) {
        return false;
    }
    // Reached only at the finest view and after both splits succeeded, so a coarser view does not
    // replace the full set here.
    allConnections = connections;
    return true;
}

bool QuellixLLMParallelStrategyAlgorithm::GetConnectionsByTokenList(std::string& error, bool expert)
{
    return AppendShownConnections(expert ? EXPERT_GROUPS : DENSE_GROUPS, expert, worldRanks, true, NO_GROUPS, error);
}

std::vector<ParallelConnection> QuellixLLMParallelStrategyAlgorithm::GetArrangementRanks(std::string& error)
{
    const auto lock = Lock();
    return GetAllConnections(error, [this](std::string& text) { return CollectConnections(text); });
}

bool QuellixLLMParallelStrategyAlgorithm::GetPerformanceIndicator(const PerformanceQueryParams& params,
                                                                  const StepStatisticMap& data,
                                                                  std::vector<ElementPerformance>& performance,
                                                                  std::string& error)
{
    // The tensor-group view serves "ep-dp-pp" here; "ep-dp-pp-cp" has none.
    const auto lock = Lock();
    return GetPerformanceByPlan(params, data, performance, error,
                                {BoxesWithoutContextView(), DpGrouping::STRIDED, false, SUBJECT});
}

CommInfoMap QuellixLLMParallelStrategyAlgorithm::ReduceCommunicationDataByDimension(const CommInfoMap& data,
                                                                                    const std::string& dimensionText)
{
    const auto lock = Lock();
    return ReduceWithoutKindsBelowFinest(data, dimensionText, {"moeTp", "exp"});
}

}  // namespace Vorn::Module::Summary
