/*
 * Supplies the axis orders, group tables and expert sizes of the tp-pp-dp-ep layout, while the
 * base class's helpers do the walking, collecting and reducing. SetStrategyConfig derives the two
 * expert sizes, and UpdateParallelView sets the axis orders and the show map for the chosen view.
 * Stepping through the elements reads that state, so a view has to be updated before its
 * connections are requested. Dense groups exist in every view, expert groups only in the finest
 * one.
 */
#include "modules/summary/parallel/VLLMParallelStrategyAlgorithm.h"

#include "framework/ServerLog.h"

namespace Vorn::Module::Summary {

namespace {

const char SUBJECT[] = "the vLLM";

const TokenMap DENSE_GROUPS = {{"dp", "dp"}, {"tp", "tp"}, {"pp", "pp"}};
// The key names the axes one group spans: with tp 2 and innerDp 2 a group has 4 ranks. The kind
// "exp" is also the one ReduceCommunicationDataByDimension leaves out, so both must change
// together.
const TokenMap EXPERT_GROUPS = {{"tp-innerDp", "exp"}};

constexpr const char NO_GROUPS[] = "Failed to get connections by token list for the vLLM. Group name: ";

}  // namespace

VLLMParallelStrategyAlgorithm::VLLMParallelStrategyAlgorithm() : BaseParallelStrategyAlgorithm(Protocol::ALGORITHM_VLLM)
{
    // The reduction is looked up by view. The lambdas capture this object, so the entries are
    // valid only for it and only while it lives.
    reducerMap[DIMENSION_EP_DP_PP_CP_TP] = [this](const CommInfoMap& data) { return CopyCommunicationData(data); };
    reducerMap[DIMENSION_EP_DP_PP] = [this](const CommInfoMap& data) { return ReduceCommunicationDataByTpCp(data); };
}

void VLLMParallelStrategyAlgorithm::SetStrategyConfig(const Protocol::ParallelStrategyConfig& strategyConfig)
{
    const auto lock = Lock();
    BaseParallelStrategyAlgorithm::SetStrategyConfig(strategyConfig);
    const uint32_t ep = config.epSize;
    const uint32_t tp = config.tpSize;
    if (ep == 1) {
        return;  // read only while experts are shown
    }
    // The zero test on tp comes first because the remainder would divide by it. An ep of 0 passes
    // the remainder test, and only the quotient test stops it from becoming a zero divisor for
    // externalDpSize.
    if (tp == 0 || ep % tp != 0 || ep / tp == 0) {
        // Only an unchecked configuration gets here; the expert layout cannot be derived.
        Server::ServerLog::Error("[Summary] EP size ", ep, " is no multiple of TP size ", tp,
                                 " for the vLLM; the expert data-parallel sizes stay 1.");
        innerDpSize = 1;
        externalDpSize = 1;
        return;
    }
    // With tp 4, ep 8 and dp 6, innerDp is 2 and externalDp is 3.
    innerDpSize = ep / tp;
    externalDpSize = config.dpSize / innerDpSize;
}

bool VLLMParallelStrategyAlgorithm::UpdateParallelView(const std::string& dimensionText,
                                                       const Protocol::ParallelStrategyConfig& strategyConfig,
                                                       std::string& error)
{
    const auto lock = Lock();
    UpdateConfigAndDimension(dimensionText, strategyConfig);
    if (!CheckViewAlgorithm(strategyConfig.algorithm == Protocol::ALGORITHM_VLLM, SUBJECT, error)) {
        return false;
    }
    parallelOrder = {"tp", "pp", "dp"};
    fullParallelOrder = {"tp", "pp", "dp", "ep"};
    // The show map must be current before UpdateDimensionOrders, which asks it whether the expert
    // axis is shown.
    if (!UpdateShowMap(error)) {
        return false;
    }
    UpdateDimensionOrders();
    UpdateShownStrides();
    return true;
}

void VLLMParallelStrategyAlgorithm::UpdateDimensionOrders()
{
    FilterShown(parallelOrder, shownParallelOrder, shownParallelSizes);
    if (!ShowOf("ep").show) {
        return;  // nothing reads the expert lists then
    }
    FilterShown({"tp", "pp"}, shownFullParallelOrder, shownFullParallelSizes);
    // These two axes are appended without filtering, names and sizes in the same order, so that
    // both lists stay parallel.
    shownFullParallelOrder.insert(shownFullParallelOrder.end(), {"innerDp", "externalDp"});
    shownFullParallelSizes.insert(shownFullParallelSizes.end(), {innerDpSize, externalDpSize});
}

bool VLLMParallelStrategyAlgorithm::GetConnections(std::string& error)
{
    return ArrangeThenCollect(
        SUBJECT, [this](IndexMap& next, bool& warned) { AdvanceElementIndices(next, warned); },
        [this](std::string& text) { return CollectConnections(text); }, error);
}

void VLLMParallelStrategyAlgorithm::AdvanceElementIndices(IndexMap& indexes, bool& warned) const
{
    AdvanceOdometer(indexes, parallelOrder);
    const uint32_t ep = config.epSize;
    // Below the finest view an expert index is set only if dp is a multiple of ep; otherwise just
    // the dense indexes advance.
    if (dimension != DIMENSION_EP_DP_PP_CP_TP && (ep == 0 || config.dpSize % ep != 0)) {
        return;
    }
    const uint32_t t = ShowOf("tp").size;
    const uint32_t e = ShowOf("ep").size;
    // Multiplying before dividing matters in integers: tp 2, dp 4, ep 4 gives 4 × 2 / 4 = 2, while
    // 2 / 4 first would give 0. A zero ep yields block 0 instead of a division by zero.
    const uint32_t block = e == 0 ? 0 : ShowOf("dp").size * t / e;
    SetExpertIndex(indexes, "tpIndex", t, block, "vLLM", warned);
}

bool VLLMParallelStrategyAlgorithm::CollectConnections(std::string& error)
{
    const auto byTokenList = [this](std::string& text, bool expert) { return GetConnectionsByTokenList(text, expert); };
    return CollectDenseThenExpert("vLLM", byTokenList, error);
}

bool VLLMParallelStrategyAlgorithm::GetConnectionsByTokenList(std::string& error, bool expert)
{
    if (!expert) {
        return AppendShownConnections(DENSE_GROUPS, false, worldRanks, true, NO_GROUPS, error);
    }
    // Having no expert groups in a coarser view is a normal result, so it must not fail the whole
    // collection.
    if (dimension != DIMENSION_EP_DP_PP_CP_TP) {
        return true;
    }
    // "innerDp" has no show-map entry of its own: the expert entry is never skipped.
    return AppendShownConnections(EXPERT_GROUPS, true, worldRanks, false, NO_GROUPS, error);
}

std::vector<ParallelConnection> VLLMParallelStrategyAlgorithm::GetArrangementRanks(std::string& error)
{
    const auto lock = Lock();
    return GetAllConnections(error, [this](std::string& text) { return CollectConnections(text); });
}

bool VLLMParallelStrategyAlgorithm::GetPerformanceIndicator(const PerformanceQueryParams& params,
                                                            const StepStatisticMap& data,
                                                            std::vector<ElementPerformance>& performance,
                                                            std::string& error)
{
    // Pipeline lies inside data parallelism: a data group is a run of pp tensor groups.
    const auto lock = Lock();
    // A caller may already hold this lock across several calls, as the performance pass does; the
    // mutex is recursive, so taking it again does not block.
    return GetPerformanceByPlan(params, data, performance, error,
                                {BoxesWithoutContextView(), DpGrouping::CONTIGUOUS, false, SUBJECT});
}

CommInfoMap VLLMParallelStrategyAlgorithm::ReduceCommunicationDataByDimension(const CommInfoMap& data,
                                                                              const std::string& dimensionText)
{
    const auto lock = Lock();
    return ReduceWithoutKindsBelowFinest(data, dimensionText, {"exp"});
}

}  // namespace Vorn::Module::Summary
