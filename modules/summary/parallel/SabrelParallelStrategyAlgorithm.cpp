/*
 * Derives the groups of a layout that splits tp and cp further, and numbers its boxes.
 * SetStrategyConfig turns the settings into sub-degrees and notes in underivedTypes the connection
 * types it could not size; UpdateParallelView then picks the orders and shown sizes for one
 * dimension. CollectConnections combines the two: it takes the shown lists, swaps tp or cp for its
 * factors with ReplaceParallelGroup and appends the resulting groups. GetConnections and
 * GetArrangementRanks both rely on it, so those two steps have to come first.
 */
#include "modules/summary/parallel/SabrelParallelStrategyAlgorithm.h"

#include <algorithm>

#include "framework/ServerLog.h"
#include "modules/summary/parallel/MegatronParallelStrategyAlgorithm.h"

namespace Vorn::Module::Summary {

namespace {

const char SUBJECT[] = "Sabrel";

constexpr const char NO_GROUPS[] = "Failed to get connections by token list for Sabrel. Group name: ";
constexpr const char NO_CP_GROUPS[] = "Failed to get connections by token list. Group name: ";
constexpr const char NO_TP2D_GROUPS[] = "Failed to get connections for tp2d. Group name: ";

// These spellings double as keys of underivedTypes: SetStrategyConfig inserts them and
// SkipUnderived looks them up. The Ulysses branch writes the three CP names out itself, so a
// renamed type has to change there and in the token maps too.
const std::vector<std::string> HYBRID_TYPES = {"cp_ulysses", "cp_ring"};
const std::vector<std::string> WINDOW_TYPES = {"cp_ring_intra"};
const std::vector<std::string> ND1_TYPES = {"nd1_dim1", "nd1_dim2"};
const std::vector<std::string> ND2_TYPES = {"nd2_dim1", "nd2_dim2"};

// The left names must match those ReplaceParallelGroup puts into the order. "inter", the second
// factor of a window split, has no entry, so no groups are asked for along it.
const TokenMap HYBRID_GROUPS = {{"ulysses", "cp_ulysses"}, {"ring", "cp_ring"}};
const TokenMap WINDOW_GROUPS = {{"win", "cp_ring_intra"}};
const TokenMap ND1_GROUPS = {{"nd1dim1", "nd1_dim1"}, {"nd1dim2", "nd1_dim2"}};
const TokenMap ND2_GROUPS = {{"nd2dim1", "nd2_dim1"}, {"nd2dim2", "nd2_dim2"}};

// Decides on the Ulysses and ring split only. Ring windows are narrower: CP_ALGORITHM_HYBRID gets
// them, CP_ALGORITHM_HYBRID_ADAPTIVE does not.
bool IsHybrid(const std::string& cpAlgorithm)
{
    return cpAlgorithm == Protocol::CP_ALGORITHM_HYBRID || cpAlgorithm == Protocol::CP_ALGORITHM_HYBRID_ADAPTIVE;
}

void LogUnderived(const char* setting, const std::vector<std::string>& types)
{
    std::string names;
    for (const auto& type : types) {
        names += (names.empty() ? "" : ", ") + type;
    }
    Server::ServerLog::Error("[Summary] Sabrel ", setting, " is 0; the sub-groups ", names, " are not derived.");
}

}  // namespace

SabrelParallelStrategyAlgorithm::SabrelParallelStrategyAlgorithm()
    : BaseParallelStrategyAlgorithm(Protocol::ALGORITHM_SABREL)
{
    reducerMap[DIMENSION_EP_DP_PP_CP_TP] = [this](const CommInfoMap& data) { return CopyCommunicationData(data); };
    reducerMap[DIMENSION_EP_DP_PP_CP] = [this](const CommInfoMap& data) { return ReduceCommunicationDataByTp(data); };
    reducerMap[DIMENSION_EP_DP_PP] = [this](const CommInfoMap& data) { return ReduceCommunicationDataByTpCp(data); };
}

void SabrelParallelStrategyAlgorithm::SetStrategyConfig(const Protocol::ParallelStrategyConfig& strategyConfig)
{
    const auto lock = Lock();
    // The base call comes first because `settings` refers to the member `config`, not to the
    // argument, and so has to see the new configuration.
    BaseParallelStrategyAlgorithm::SetStrategyConfig(strategyConfig);
    const Protocol::SabrelCpSettings& settings = config.sabrel;
    // Without this, a type marked by an earlier configuration would stay skipped after a valid
    // one.
    underivedTypes.clear();
    // A divisor of 0 (only in a configuration that bypassed the check) leaves its factors as
    // they were; the sub-groups that need them are skipped later.
    const auto underived = [this](const char* setting, const std::vector<std::string>& types) {
        LogUnderived(setting, types);
        underivedTypes.insert(types.begin(), types.end());
    };
    hybridCp = IsHybrid(settings.cpAlgorithm);
    if (hybridCp) {
        if (settings.ulyssesDegree == 0) {
            underived("Ulysses degree", {"cp_ulysses", "cp_ring", "cp_ring_intra"});
        } else {
            ulyssesSize = settings.ulyssesDegree;
            // cp 8 with Ulysses degree 2 gives a ring of 4. The window count below may divide this
            // ring, so the ring is set first.
            ringSize = config.cpSize / settings.ulyssesDegree;
        }
    }
    if (settings.tp2d) {
        if (settings.nd1dim1 == 0) {
            underived("nd1dim1", ND1_TYPES);
        } else {
            nd1Factor1 = settings.nd1dim1;
            // tp 8 with nd1dim1 2 gives the factors 2 and 4; the nd2 pair splits the same tp on
            // its own.
            nd1Factor2 = config.tpSize / settings.nd1dim1;
        }
        if (settings.nd2dim1 == 0) {
            underived("nd2dim1", ND2_TYPES);
        } else {
            nd2Factor1 = settings.nd2dim1;
            nd2Factor2 = config.tpSize / settings.nd2dim1;
        }
        return;  // the ring windows keep their values
    }
    const bool hybridWindows = settings.cpAlgorithm == Protocol::CP_ALGORITHM_HYBRID;
    if (!hybridWindows && settings.cpAlgorithm != Protocol::CP_ALGORITHM_MEGATRON) {
        return;
    }
    if (hybridWindows && underivedTypes.count("cp_ring_intra") != 0) {
        return;  // the ring to divide is unknown
    }
    if (settings.cpWindowSize == 0) {
        underived("CP window size", WINDOW_TYPES);
        return;
    }
    windowSize = settings.cpWindowSize;
    // With cp 8, Ulysses 2 and window 2, the hybrid ring of 4 gives 2 windows, while the Megatron
    // algorithm divides cp itself and gets 4.
    windowCount = (hybridWindows ? ringSize : config.cpSize) / settings.cpWindowSize;
}

bool SabrelParallelStrategyAlgorithm::UpdateParallelView(const std::string& dimensionText,
                                                         const Protocol::ParallelStrategyConfig& strategyConfig,
                                                         std::string& error)
{
    const auto lock = Lock();
    UpdateConfigAndDimension(dimensionText, strategyConfig);  // the sub-degrees stay those of slot 2
    if (!CheckViewAlgorithm(strategyConfig.algorithm == Protocol::ALGORITHM_SABREL, SUBJECT, error)) {
        return false;
    }
    // Innermost first. Set only once the algorithm check has passed, so a refused algorithm keeps
    // the previous orders.
    parallelOrder = {"tp", "cp", "dp", "pp"};
    fullParallelOrder = {"tp", "cp", "ep", "dp", "pp"};
    if (!UpdateShowMap(error)) {
        return false;
    }
    UpdateDimensionOrders();
    UpdateShownStrides();
    return true;
}

void SabrelParallelStrategyAlgorithm::UpdateDimensionOrders()
{
    FilterShown(parallelOrder, shownParallelOrder, shownParallelSizes);
    if (!ShowOf("ep").show) {
        return;  // nothing reads the expert lists then
    }
    FilterShown(fullParallelOrder, shownFullParallelOrder, shownFullParallelSizes);
    // In the expert split, ep and dp share the dp × cp ranks. With cp 2, dp 4 and ep 2 the lists
    // hold cp 1, ep 2 and dp 4, whose product is the same 8 ranks as cp 2 × dp 4. Left at 2, cp
    // would be counted twice. Names and sizes share their index, so a size is found by its name's
    // place.
    const uint32_t expert = ShowOf("ep").size;
    for (size_t i = 0; i < shownFullParallelOrder.size(); ++i) {
        if (shownFullParallelOrder[i] == "cp") {
            shownFullParallelSizes[i] = 1;  // folded into the expert data-parallel dimension
        } else if (shownFullParallelOrder[i] == "dp") {
            // 0 when ep exceeds dp × cp; the expert connections then fail in the rank groups.
            shownFullParallelSizes[i] = expert == 0 ? 0 : ShowOf("cp").size * ShowOf("dp").size / expert;
        }
    }
}

bool SabrelParallelStrategyAlgorithm::GetConnections(std::string& error)
{
    return ArrangeThenCollect(
        nullptr, [this](IndexMap& next, bool& warned) { AdvanceElementIndices(next, warned); },
        [this](std::string& text) { return CollectConnections(text); }, error);
}

void SabrelParallelStrategyAlgorithm::AdvanceElementIndices(IndexMap& indexes, bool& warned) const
{
    AdvanceOdometer(indexes, parallelOrder);
    const bool contextShown = dimension == DIMENSION_EP_DP_PP_CP_TP || dimension == DIMENSION_EP_DP_PP_CP;
    const uint32_t ep = config.epSize;
    if (!contextShown && (ep == 0 || config.dpSize % ep != 0)) {
        return;
    }
    const uint32_t c = ShowOf("cp").size;
    const uint32_t e = ShowOf("ep").size;
    // The same quotient UpdateDimensionOrders uses for the expert dp size: 4 for cp 2, dp 4 and ep
    // 2. An ep of 0 gives a block of 0 instead of a division by zero.
    const uint32_t block = e == 0 ? 0 : ShowOf("dp").size * c / e;
    SetExpertIndex(indexes, "cpIndex", c, block, SUBJECT, warned);
}

bool SabrelParallelStrategyAlgorithm::SkipUnderived(const std::vector<std::string>& types) const
{
    bool skip = false;
    for (const auto& type : types) {
        if (underivedTypes.count(type) != 0) {
            Server::ServerLog::Error("[Summary] Skip the Sabrel sub-groups ", type, ": their sizes are not derived.");
            skip = true;
        }
    }
    return skip;
}

bool SabrelParallelStrategyAlgorithm::CollectConnections(std::string& error)
{
    if (!CheckConfigsUpdated(SUBJECT, error) || !GetConnectionsByTokenList(error, false)) {
        return false;
    }
    const Protocol::SabrelCpSettings& settings = config.sabrel;
    if (ShowOf("cp").show) {
        // The window step works on the names the hybrid step left.
        std::vector<std::string> names = shownParallelOrder;
        std::vector<uint32_t> sizes = shownParallelSizes;
        // For cp 8, Ulysses 2 and window 2 the order tp, cp, dp, pp becomes tp, ulysses, ring, dp,
        // pp with sizes 2 and 4 in place of 8; the window step then turns ring into win 2 and
        // inter 2. With the steps swapped there would be no ring to divide.
        if (hybridCp && !SkipUnderived(HYBRID_TYPES) && !GetHybridCpConnections(names, sizes, error)) {
            return false;
        }
        const bool windowed = settings.cpAlgorithm == Protocol::CP_ALGORITHM_HYBRID ||
                              settings.cpAlgorithm == Protocol::CP_ALGORITHM_MEGATRON;
        // tp2d rules windows out because SetStrategyConfig returns before sizing them in that
        // case.
        if (!settings.tp2d && windowed && !SkipUnderived(WINDOW_TYPES) &&
            !GetCpWindowConnections(names, sizes, error)) {
            return false;
        }
    }
    // nd1 and nd2 each start from a fresh copy of the shown lists in GetTp2dConnections, since
    // both split the whole tp and must not be stacked.
    if (ShowOf("tp").show && settings.tp2d) {
        if (!SkipUnderived(ND1_TYPES) &&
            !GetTp2dConnections(error, {"nd1dim1", "nd1dim2"}, {nd1Factor1, nd1Factor2}, ND1_GROUPS)) {
            return false;
        }
        if (!SkipUnderived(ND2_TYPES) &&
            !GetTp2dConnections(error, {"nd2dim1", "nd2dim2"}, {nd2Factor1, nd2Factor2}, ND2_GROUPS)) {
            return false;
        }
    }
    if (ShowOf("ep").show) {
        if (dimension != DIMENSION_EP_DP_PP_CP_TP && dimension != DIMENSION_EP_DP_PP_CP) {
            return true;
        }
        if (!GetConnectionsByTokenList(error, true)) {
            return false;
        }
    }
    if (dimension == DIMENSION_EP_DP_PP_CP_TP) {
        allConnections = connections;
    }
    return true;
}

bool SabrelParallelStrategyAlgorithm::GetConnectionsByTokenList(std::string& error, bool expert)
{
    return AppendShownConnections(expert ? EXPERT_CONNECTION_GROUPS : DENSE_CONNECTION_GROUPS, expert, worldRanks,
                                  true, NO_GROUPS, error);
}

bool SabrelParallelStrategyAlgorithm::ReplaceParallelGroup(const std::string& name, std::vector<std::string>& names,
                                                           std::vector<uint32_t>& sizes,
                                                           const std::vector<std::string>& replacementNames,
                                                           const std::vector<uint32_t>& replacementSizes)
{
    if (names.size() != sizes.size()) {
        Server::ServerLog::Error("Failed to replace parallel group: ", name, ". Unexpected order or parallel size.");
        return false;
    }
    const auto it = std::find(names.begin(), names.end(), name);
    // A dimension that is not in the list is no failure: both lists stay as they are.
    if (it == names.end()) {
        return true;
    }
    // Erasing invalidates `it`, and the sizes need the same place, so the position is kept as a
    // number. Replacing cp by 2 and 4 in the sizes 2, 8, 2 gives 2, 2, 4, 2.
    const auto position = it - names.begin();
    names.erase(it);
    names.insert(names.begin() + position, replacementNames.begin(), replacementNames.end());
    sizes.erase(sizes.begin() + position);
    sizes.insert(sizes.begin() + position, replacementSizes.begin(), replacementSizes.end());
    return true;
}

bool SabrelParallelStrategyAlgorithm::GetHybridCpConnections(std::vector<std::string>& names,
                                                             std::vector<uint32_t>& sizes, std::string& error)
{
    // Ulysses goes before ring, which makes it the inner part: with cp 8 and Ulysses 2, cp indexes
    // 0 and 1 share a Ulysses group, and 0, 2, 4 and 6 share a ring.
    ReplaceParallelGroup("cp", names, sizes, {"ulysses", "ring"}, {ulyssesSize, ringSize});
    return AppendTokenMapConnections(HYBRID_GROUPS, {sizes, names, worldRanks, false, NO_CP_GROUPS}, error);
}

bool SabrelParallelStrategyAlgorithm::GetCpWindowConnections(std::vector<std::string>& names,
                                                             std::vector<uint32_t>& sizes, std::string& error)
{
    const std::string& cpAlgorithm = config.sabrel.cpAlgorithm;
    const char* windowed = cpAlgorithm == Protocol::CP_ALGORITHM_HYBRID ? "ring" : "cp";
    // The window is the inner factor, so it takes neighbouring ring members: ring 0, 2, 4, 6 with
    // window 2 yields 0, 2 and 4, 6. The hybrid algorithm finds "ring" only because the hybrid
    // step has rewritten the same two lists.
    ReplaceParallelGroup(windowed, names, sizes, {"win", "inter"}, {windowSize, windowCount});
    return AppendTokenMapConnections(
        WINDOW_GROUPS, {sizes, names, worldRanks, false, NO_CP_GROUPS, "Cp algorithm: " + cpAlgorithm}, error);
}

bool SabrelParallelStrategyAlgorithm::GetTp2dConnections(std::string& error,
                                                         const std::vector<std::string>& replacementNames,
                                                         const std::vector<uint32_t>& replacementSizes,
                                                         const TokenMap& tokenMap)
{
    std::vector<std::string> names = shownParallelOrder;
    std::vector<uint32_t> sizes = shownParallelSizes;
    ReplaceParallelGroup("tp", names, sizes, replacementNames, replacementSizes);
    return AppendTokenMapConnections(tokenMap, {sizes, names, worldRanks, false, NO_TP2D_GROUPS}, error);
}

std::vector<ParallelConnection> SabrelParallelStrategyAlgorithm::GetArrangementRanks(std::string& error)
{
    const auto lock = Lock();
    // CollectConnections is passed on as the way to gather the groups; it fills allConnections
    // only when the dimension is the finest one.
    return GetAllConnections(error, [this](std::string& text) { return CollectConnections(text); });
}

bool SabrelParallelStrategyAlgorithm::GetPerformanceIndicator(const PerformanceQueryParams& params,
                                                              const StepStatisticMap& data,
                                                              std::vector<ElementPerformance>& performance,
                                                              std::string& error)
{
    const auto lock = Lock();
    return GetPerformanceByPlan(params, data, performance, error,
                                {BoxesWithContextView(), DpGrouping::STRIDED, true, SUBJECT});
}

}  // namespace Vorn::Module::Summary
