#include "modules/summary/parallel/VLLMParallelStrategyAlgorithm.h"

#include <algorithm>

#include "framework/ServerLog.h"
#include "modules/summary/parallel/SummaryErrorTable.h"

namespace Vorn::Module::Summary {

namespace {

const char SUBJECT[] = "the vLLM";

const TokenMap DENSE_GROUPS = {{"dp", "dp"}, {"tp", "tp"}, {"pp", "pp"}};
const TokenMap EXPERT_GROUPS = {{"tp-innerDp", "exp"}};

constexpr const char NOT_UPDATED[] =
    "Failed to get connections for vLLM. Parallel strategy configs have not been updated yet.";
constexpr const char NO_GROUPS[] = "Failed to get connections by token list for the vLLM. Group name: ";

}  // namespace

VLLMParallelStrategyAlgorithm::VLLMParallelStrategyAlgorithm() : BaseParallelStrategyAlgorithm(Protocol::ALGORITHM_VLLM)
{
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
    if (tp == 0 || ep % tp != 0 || ep / tp == 0) {
        // Only an unchecked configuration gets here; the expert layout cannot be derived.
        Server::ServerLog::Error("[Summary] EP size ", ep, " is no multiple of TP size ", tp,
                                 " for the vLLM; the expert data-parallel sizes stay 1.");
        innerDpSize = 1;
        externalDpSize = 1;
        return;
    }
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
    shownFullParallelOrder.insert(shownFullParallelOrder.end(), {"innerDp", "externalDp"});
    shownFullParallelSizes.insert(shownFullParallelSizes.end(), {innerDpSize, externalDpSize});
}

void VLLMParallelStrategyAlgorithm::SetIndicatorAttributes()
{
    if (dimension == DIMENSION_EP_DP_PP_CP_TP) {
        SetIndicatorAttributesForEpDpPpCpTp();
    } else if (dimension == DIMENSION_EP_DP_PP) {
        SetIndicatorAttributesForEpDpPp();
    } else if (dimension == DIMENSION_EP_DP) {
        SetIndicatorAttributesForEpDp();
    } else {
        Server::ServerLog::Error("Failed to set indicator attributes for the vLLM. Unexpected dimension.");
    }
}

bool VLLMParallelStrategyAlgorithm::GetConnections(std::string& error)
{
    const auto lock = Lock();
    ClearViewData();
    SetIndicatorAttributes();
    IndexMap indexes = {{"cpIndex", 0}};
    for (const auto& token : fullParallelOrder) {
        indexes[token + "Index"] = 0;
    }
    bool warned = false;
    BuildArrangement(indexes, [this, &warned](IndexMap& next) { AdvanceElementIndices(next, warned); });
    if (dimension == DIMENSION_EP_DP) {
        return true;
    }
    return CollectConnections(error);
}

void VLLMParallelStrategyAlgorithm::AdvanceElementIndices(IndexMap& indexes, bool& warned) const
{
    AdvanceOdometer(indexes, parallelOrder);
    const uint32_t ep = config.epSize;
    if (dimension != DIMENSION_EP_DP_PP_CP_TP && (ep == 0 || config.dpSize % ep != 0)) {
        return;
    }
    const uint32_t t = ShowOf("tp").size;
    const uint32_t d = ShowOf("dp").size;
    const uint32_t e = ShowOf("ep").size;
    const uint32_t block = e == 0 ? 0 : d * t / e;
    if (block == 0) {
        if (!warned) {
            Server::ServerLog::Error("[Summary] The expert index of the vLLM view cannot be computed: "
                                     "DP x TP / EP is 0.");
            warned = true;
        }
        return;
    }
    indexes["epIndex"] = (indexes["tpIndex"] + t * indexes["dpIndex"]) / block;
}

bool VLLMParallelStrategyAlgorithm::CollectConnections(std::string& error)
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

bool VLLMParallelStrategyAlgorithm::GetConnectionsByTokenList(std::string& error, bool expert)
{
    if (!expert) {
        return AppendTokenMapConnections(DENSE_GROUPS,
                                         {shownParallelSizes, shownParallelOrder, worldRanks, true, NO_GROUPS}, error);
    }
    if (dimension != DIMENSION_EP_DP_PP_CP_TP) {
        return true;
    }
    // "innerDp" has no show-map entry of its own: the expert entry is never skipped.
    return AppendTokenMapConnections(EXPERT_GROUPS,
                                     {shownFullParallelSizes, shownFullParallelOrder, worldRanks, false, NO_GROUPS},
                                     error);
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
    static const std::vector<std::pair<std::string, PerformanceBox>> BOXES = {
        {DIMENSION_EP_DP_PP_CP_TP, PerformanceBox::RANK},
        {DIMENSION_EP_DP_PP, PerformanceBox::TP_GROUP},
        {DIMENSION_EP_DP, PerformanceBox::DP_GROUP},
    };
    const auto lock = Lock();
    return GetPerformanceByPlan(params, data, performance, error, {BOXES, DpGrouping::CONTIGUOUS, false, SUBJECT});
}

CommInfoMap VLLMParallelStrategyAlgorithm::ReduceCommunicationDataByDimension(const CommInfoMap& data,
                                                                              const std::string& dimensionText)
{
    const auto lock = Lock();
    CommInfoMap result = BaseParallelStrategyAlgorithm::ReduceCommunicationDataByDimension(data, dimensionText);
    if (dimensionText != DIMENSION_EP_DP_PP_CP_TP) {
        DropKinds(result, {"exp"});
    }
    return result;
}

}  // namespace Vorn::Module::Summary
