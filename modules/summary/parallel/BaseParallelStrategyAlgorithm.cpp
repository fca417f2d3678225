/*
 * Turns a parallel configuration and a view dimension into boxes, legend rows and communication
 * groups. A derived class first has the strides computed from the configuration, fills its token
 * orders, and then has the show map and the shown strides built from them; ArrangeThenCollect lays
 * out the boxes and gathers the connections on that base. Two sets of strides run side by side:
 * those of the full configuration number ranks, and the shown ones place boxes, with a hidden kind
 * counting 1. All of this state is shared under one recursive lock, and ResetState has to come
 * between two configurations.
 */
#include "modules/summary/parallel/BaseParallelStrategyAlgorithm.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "common/StringUtil.h"
#include "framework/ServerLog.h"
#include "modules/summary/parallel/OrthogonalRankGroups.h"
#include "modules/summary/parallel/SummaryErrorTable.h"

namespace Vorn::Module::Summary {

namespace {

constexpr const char SHOW_MAP_FAILED[] = "Failed to update show map for parallel view. Unexpected dimension.";

uint32_t IndexOf(const std::unordered_map<std::string, uint32_t>& indexes, const std::string& key)
{
    const auto it = indexes.find(key);
    return it == indexes.end() ? 0 : it->second;
}

// The ranks first..last (none when last < first).
void AppendRange(uint32_t first, uint32_t last, std::vector<uint32_t>& ranks)
{
    // The 64-bit counter lets the loop end even when last is the largest 32-bit value, where a
    // 32-bit counter would wrap to 0 and run on.
    for (uint64_t rank = first; rank <= last; ++rank) {
        ranks.push_back(static_cast<uint32_t>(rank));
    }
}

struct LegendRow {
    const char* key;
    const char* name;
    bool heat;
    bool chart;
    bool visible;
};

const char NPU_TIME_TEXT[] = "Computing + Communication(Not Overlapped) + Free";
const char NOT_OVERLAPPED_TEXT[] = "Communication(Not Overlapped)";

}  // namespace

BaseParallelStrategyAlgorithm::BaseParallelStrategyAlgorithm(const std::string& identifier)
{
    config.algorithm = identifier;
}

void BaseParallelStrategyAlgorithm::SetStrategyConfig(const Protocol::ParallelStrategyConfig& strategyConfig)
{
    // Only the configuration changes here. Strides, rank count and view keep their old values
    // until UpdateConfigAndDimension runs.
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
    // UpdateConfigAndDimension can raise this flag but not lower it, so without this line a
    // pipeline-inner layout would leak into the next configuration's rank numbers.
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
    // A rank count of 1 also marks the strides as not yet computed: CheckConfigsUpdated refuses
    // connections until the next update.
    worldRanks = tpStride = cpStride = dpStride = ppStride = 1;
    // Cached groups are not computed again, so these must go before other data or another grouping
    // is used, or old values would be reported under the same group indexes.
    tpGroupMax.clear();
    tpGroupMin.clear();
    cpGroupMax.clear();
    cpGroupMin.clear();
    dpGroupSum.clear();
    slowRankAdvice.clear();
}

void BaseParallelStrategyAlgorithm::ClearViewData()
{
    // Callers such as ResetState and ArrangeThenCollect already hold the lock; the mutex is
    // recursive, so taking it again on the same thread does not block.
    const auto lock = Lock();
    indicatorAttributes.clear();
    arrangementElements.clear();
    connections.clear();
}

ParallelViewData BaseParallelStrategyAlgorithm::GetParallelView() const
{
    // All parts are copied under one lock, so the boxes and connections belong to the same state
    // of the object.
    const auto lock = Lock();
    return {viewSize, indicatorAttributes, arrangementElements, connections, rankDbPaths};
}

void BaseParallelStrategyAlgorithm::UpdateConfigAndDimension(const std::string& dimensionText,
                                                             const Protocol::ParallelStrategyConfig& cfg)
{
    config = cfg;
    const std::string& algorithm = config.algorithm;
    // These two layouts number pipeline ranks inside data ranks; GetRankByIndexes and
    // GetRanksInRange both branch on the flag.
    if (algorithm == Protocol::ALGORITHM_MEGATRON_TP_CP_PP_EP_DP || algorithm == Protocol::ALGORITHM_VLLM) {
        ppInnerOrder = true;
    }
    dimension = dimensionText;
    const uint32_t tp = config.tpSize;
    const uint32_t cp = config.cpSize;
    const uint32_t dp = config.dpSize;
    const uint32_t pp = config.ppSize;
    // Each stride is the count of ranks below one step of the next kind. With tp 4, cp 1, dp 2, pp
    // 2 they are tp 4, cp 4, dp 8, pp 8, and the world has 16 ranks. Either dpStride or ppStride
    // is used for numbering, depending on the layout flag.
    tpStride = tp;
    cpStride = tp * cp;
    dpStride = tp * cp * dp;
    ppStride = tp * cp * pp;
    worldRanks = tp * cp * dp * pp;
}

bool BaseParallelStrategyAlgorithm::UpdateShowMap(std::string& error)
{
    // The tokens of the order start hidden, so the order must be filled before this call. A token
    // outside the order keeps an earlier entry until ResetState clears the map.
    for (const auto& token : fullParallelOrder) {
        showMap[token] = ShowInfo{};
    }
    // The dimensions nest: each one shows the kinds of the one before plus its own, so the method
    // adds kinds step by step and returns at the requested level. An unknown text falls through
    // every level and ends in the error, with the map already filled.
    ShowDimension(config.epSize, "ep");
    ShowDimension(config.dpSize, "dp");
    if (dimension == DIMENSION_EP_DP) {
        return true;
    }
    ShowDimension(config.ppSize, "pp");
    if (dimension == DIMENSION_EP_DP_PP) {
        return true;
    }
    ShowDimension(config.cpSize, "cp");
    if (dimension == DIMENSION_EP_DP_PP_CP) {
        return true;
    }
    ShowDimension(config.tpSize, "tp");
    ShowDimension(config.moeTpSize, "moeTp");
    if (dimension == DIMENSION_EP_DP_PP_CP_TP) {
        return true;
    }
    error = SHOW_MAP_FAILED;
    SetRequestError(UPDATE_SHOW_MAP_FAILED);
    return false;
}

void BaseParallelStrategyAlgorithm::ShowDimension(uint32_t size, const std::string& token)
{
    // A kind of size 1 stays hidden, since it would add neither a box nor a part to a name.
    if (size != 1) {
        showMap[token] = ShowInfo{true, size};
    }
}

ShowInfo BaseParallelStrategyAlgorithm::ShowOf(const std::string& token) const
{
    const auto it = showMap.find(token);
    return it == showMap.end() ? ShowInfo{} : it->second;
}

void BaseParallelStrategyAlgorithm::UpdateShownStrides()
{
    // The products must be taken in this order, as each builds on an earlier one. With tp 4, cp 1,
    // dp 2, pp 2 the finest view has 16 boxes; at "ep-dp-pp" tp counts 1 and 4 boxes remain.
    shownTpStride = ShowOf("tp").size;
    shownCpStride = shownTpStride * ShowOf("cp").size;
    shownPpStride = shownCpStride * ShowOf("pp").size;
    shownDpStride = shownCpStride * ShowOf("dp").size;
    shownCount = shownDpStride * ShowOf("pp").size;
    viewSize = shownCount;
}

// The size comes from the configuration whatever the view shows, unlike ShowOf; an unknown token
// counts 1.
uint32_t BaseParallelStrategyAlgorithm::GetParallelSize(const std::string& token) const
{
    if (token == "dp") {
        return config.dpSize;
    }
    if (token == "ep") {
        return config.epSize;
    }
    if (token == "pp") {
        return config.ppSize;
    }
    if (token == "tp") {
        return config.tpSize;
    }
    if (token == "cp") {
        return config.cpSize;
    }
    if (token == "moeTp") {
        return config.moeTpSize;
    }
    return 1;
}

uint32_t BaseParallelStrategyAlgorithm::GetRankByIndexes(uint32_t dp, uint32_t pp, uint32_t cp, uint32_t tp) const
{
    // With tp 4, cp 1, dp 2, pp 2, the indexes dp 1, pp 0, cp 0, tp 3 give 3 + 1·8 = 11 when
    // pipeline lies inside data, and 3 + 1·4 = 7 when it lies outside.
    if (ppInnerOrder) {
        return tp + cp * tpStride + pp * cpStride + dp * ppStride;
    }
    return tp + cp * tpStride + dp * cpStride + pp * dpStride;
}

std::string BaseParallelStrategyAlgorithm::GetElementName(const IndexMap& indexes) const
{
    std::string name;
    for (const char* token : {"dp", "pp", "cp", "tp"}) {
        const auto it = showMap.find(token);
        // A kind gets into the name only if the view shows it and the configuration has at least
        // two of it. With dp 2, pp 2 and tp hidden, the box at dp 1, pp 0 is named "dp1-pp0"; with
        // nothing to show the name is empty.
        if (it == showMap.end() || !it->second.show || GetParallelSize(token) < 2) {
            continue;
        }
        name += token + std::to_string(IndexOf(indexes, std::string(token) + "Index")) + "-";
    }
    if (!name.empty()) {
        name.pop_back();
    }
    return name;
}

ArrangementElement::Position BaseParallelStrategyAlgorithm::GetElementPosition(const IndexMap& indexes) const
{
    // Each pipeline stage is a row, and within it data, context and tensor indexes run from
    // slowest to fastest. With shown tp 4 and cp 1, dp 1 and tp 3 give x = 7. Shown strides close
    // the gaps that hidden kinds would leave.
    const uint32_t x = IndexOf(indexes, "dpIndex") * shownCpStride + IndexOf(indexes, "cpIndex") * shownTpStride +
                       IndexOf(indexes, "tpIndex");
    return {x, IndexOf(indexes, "ppIndex")};
}

std::vector<uint32_t> BaseParallelStrategyAlgorithm::GetElementRanks(uint32_t boxIndex, const IndexMap& indexes,
                                                                     std::string& formatted) const
{
    if (worldRanks < 2) {
        return {};
    }
    // At the finest view the box index is taken as the rank itself, so the walk passed to
    // BuildArrangement must advance in rank-numbering order.
    if (dimension == DIMENSION_EP_DP_PP_CP_TP) {
        formatted = std::to_string(boxIndex);
        return {boxIndex};
    }
    // The box starts with the full range of each kind below data, and the branches pin the kinds
    // the view shows to their own index. At "ep-dp" nothing is pinned, so a box covers all stages
    // of its data index.
    RankBox box{0, config.ppSize - 1, 0, config.cpSize - 1, 0, config.tpSize - 1};
    if (dimension == DIMENSION_EP_DP_PP_CP) {
        box.ppFirst = box.ppLast = IndexOf(indexes, "ppIndex");
        box.cpFirst = box.cpLast = IndexOf(indexes, "cpIndex");
    } else if (dimension == DIMENSION_EP_DP_PP) {
        box.ppFirst = box.ppLast = IndexOf(indexes, "ppIndex");
    }
    return GetRanksInRange(indexes, box, formatted);
}

std::vector<uint32_t> BaseParallelStrategyAlgorithm::GetRanksInRange(const IndexMap& indexes, const RankBox& box,
                                                                     std::string& formatted) const
{
    const uint32_t dp = IndexOf(indexes, "dpIndex");
    std::vector<uint32_t> ranks;
    // Tensor and context ranks are innermost in both layouts, so within one stage the covered
    // ranks are consecutive and the two corners suffice.
    if (box.ppFirst == box.ppLast) {
        const uint32_t pp = IndexOf(indexes, "ppIndex");
        const uint32_t first = GetRankByIndexes(dp, pp, box.cpFirst, box.tpFirst);
        const uint32_t last = GetRankByIndexes(dp, pp, box.cpLast, box.tpLast);
        formatted = FormatRankRange(first, last);
        AppendRange(first, last, ranks);
        return ranks;
    }
    if (!ppInnerOrder) {
        // One data index's ranks lie in one block per pipeline stage.
        std::vector<std::string> segments;
        // With tp 4, cp 1, dp 2, pp 2 and data index 1, stage 0 gives 4-7 and stage 1 gives 12-15,
        // joined as "4-7,12-15". One range from 4 to 15 would wrongly take in ranks 8 to 11 of
        // data index 0.
        for (uint64_t p = box.ppFirst; p <= box.ppLast; ++p) {
            const uint32_t stage = static_cast<uint32_t>(p);
            const uint32_t start = box.tpFirst + box.cpFirst * tpStride + stage * dpStride + dp * cpStride;
            const uint32_t end = box.tpLast + box.cpLast * tpStride + stage * dpStride + dp * cpStride;
            segments.push_back(FormatRankRange(start, end));
            AppendRange(start, end, ranks);
        }
        formatted = JoinByComma(segments);
        return ranks;
    }
    // With pipeline inside data the stages of one data index follow each other without a gap, so
    // one range is enough: the same sizes and data index 1 give "8-15".
    const uint32_t first = GetRankByIndexes(dp, box.ppFirst, box.cpFirst, box.tpFirst);
    const uint32_t last = GetRankByIndexes(dp, box.ppLast, box.cpLast, box.tpLast);
    formatted = FormatRankRange(first, last);
    AppendRange(first, last, ranks);
    return ranks;
}

std::string BaseParallelStrategyAlgorithm::FormatRankRange(uint32_t first, uint32_t last)
{
    if (last < first) {
        return "";
    }
    if (last == first) {
        return std::to_string(first);
    }
    const char* separator = last - first == 1 ? "," : "-";
    return std::to_string(first) + separator + std::to_string(last);
}

std::string BaseParallelStrategyAlgorithm::JoinByComma(const std::vector<std::string>& items)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += ",";
        }
        text += items[i];
    }
    return text;
}

void BaseParallelStrategyAlgorithm::SetIndicatorAttributesForEpDp()
{
    const LegendRow rows[] = {
        {"computing", "Computing", true, true, true},
        {"communication", "Communication", true, true, true},
        {"free", "Free", true, true, true},
        {"overlapped", NOT_OVERLAPPED_TEXT, true, false, false},
    };
    for (const auto& row : rows) {
        // The order number is the list's current length, so numbering starts at 0 only if the
        // legend was cleared first.
        const auto order = static_cast<uint8_t>(indicatorAttributes.size());
        const std::string prefix = "Sum of Max ";
        indicatorAttributes.push_back(
            {order, prefix + row.key, prefix + row.name, row.heat, row.chart, row.visible, "bar", "", "time"});
    }
}

void BaseParallelStrategyAlgorithm::SetIndicatorAttributesForEpDpPp()
{
    enum Kind { MAX, MIN, RANGE };
    struct Row {
        const char* key;
        Kind kind;
        const char* text;
        bool chart;
        bool visible;
    };
    const Row rows[] = {
        {"computing", MAX, "Computing", true, true},      {"communication", MAX, "Communication", true, true},
        {"free", MAX, "Free", true, true},                {"npuTime", MAX, NPU_TIME_TEXT, true, false},
        {"computing", MIN, "Computing", false, true},     {"communication", MIN, "Communication", false, false},
        {"free", MIN, "Free", false, false},              {"npuTime", MIN, NPU_TIME_TEXT, false, false},
        {"computing", RANGE, "Computing", false, true},   {"communication", RANGE, "Communication", false, false},
        {"free", RANGE, "Free", false, false},            {"npuTime", RANGE, NPU_TIME_TEXT, false, false},
        {"overlapped", MAX, NOT_OVERLAPPED_TEXT, false, false},
        {"overlapped", MIN, NOT_OVERLAPPED_TEXT, false, false},
    };
    for (const auto& row : rows) {
        std::string key = row.key;
        std::string name = row.text;
        // The kind goes at the end of the key but may go before the text: "computing" becomes
        // "computingMax" with "Max Computing", and "computingRange" with "Computing Range". The
        // key is what tells the rows of one quantity apart.
        switch (row.kind) {
            case MAX: key += "Max"; name = "Max " + name; break;
            case MIN: key += "Min"; name = "Min " + name; break;
            case RANGE: key += "Range"; name += " Range"; break;
        }
        const auto order = static_cast<uint8_t>(indicatorAttributes.size());
        indicatorAttributes.push_back({order, key, name, true, row.chart, row.visible, "bar", "", "time"});
    }
}

void BaseParallelStrategyAlgorithm::SetIndicatorAttributesForEpDpPpCpTp()
{
    struct Row {
        LegendRow legend;
        bool line;     // a ratio drawn as a line; otherwise a time drawn as bars
        bool stacked;  // stacked in the time chart
    };
    const Row rows[] = {
        {{"computing", "Computing", true, false, true}, false, false},
        {{"communication", "Communication", true, false, true}, false, false},
        {{"pureComputing", "Computing(Not Overlapped)", true, true, true}, false, true},
        {{"notOverlapped", "Computing/Communication Overlapped", true, true, true}, false, true},
        {{"overlapped", NOT_OVERLAPPED_TEXT, true, true, true}, false, true},
        {{"free", "Free", true, true, true}, false, true},
        {{"preparing", "Preparing", true, true, true}, false, true},
        {{"excludeReceive", "Communication(Not Overlapped and Exclude Receive)", true, false, false}, false, false},
        {{"stage", "Stage", true, false, false}, false, false},
        {{"bubble", "Bubble", true, false, false}, false, false},
        {{"computingRatio", "Computing Ratio", false, true, true}, true, false},
        {{"communicationRatio", "Communication Ratio", false, true, true}, true, false},
    };
    for (const auto& row : rows) {
        const auto order = static_cast<uint8_t>(indicatorAttributes.size());
        indicatorAttributes.push_back({order, row.legend.key, row.legend.name, row.legend.heat, row.legend.chart,
                                       row.legend.visible, row.line ? "line" : "bar", row.stacked ? "time" : "",
                                       row.line ? "ratio" : "time"});
    }
}

void BaseParallelStrategyAlgorithm::FilterShown(const std::vector<std::string>& order, std::vector<std::string>& shown,
                                                std::vector<uint32_t>& sizes) const
{
    // Both outputs are rebuilt together, so sizes[i] always belongs to shown[i]; the group
    // generation takes them as such a pair.
    shown.clear();
    sizes.clear();
    for (const auto& token : order) {
        const ShowInfo info = ShowOf(token);
        if (info.show) {
            shown.push_back(token);
            sizes.push_back(info.size);
        }
    }
}

void BaseParallelStrategyAlgorithm::AdvanceOdometer(IndexMap& indexes, const std::vector<std::string>& order,
                                                    bool lastWraps) const
{
    for (size_t i = 0; i < order.size(); ++i) {
        uint32_t& index = indexes[order[i] + "Index"];
        // With tp 2 and dp 3, innermost first, (tp 1, dp 0) resets tp and carries to (tp 0, dp 1).
        // A hidden token has size 1, so it stays at 0 and passes the carry on.
        if (index < ShowOf(order[i]).size - 1) {
            ++index;
            return;
        }
        if (lastWraps || i + 1 < order.size()) {
            index = 0;
        }
    }
}

void BaseParallelStrategyAlgorithm::BuildArrangement(IndexMap indexes, const std::function<void(IndexMap&)>& advance)
{
    for (uint32_t i = 0; i < shownCount; ++i) {
        // Box 0 uses the start indexes unchanged, so the walk advances one time fewer than there
        // are boxes. The map was taken by value and each element stores its own copy, so later
        // steps leave finished boxes alone.
        if (i != 0) {
            advance(indexes);
        }
        ArrangementElement element;
        element.index = i;
        element.attribute = indexes;
        element.name = GetElementName(indexes);
        element.position = GetElementPosition(indexes);
        element.ranks = GetElementRanks(i, indexes, element.formattedRanks);
        arrangementElements.push_back(std::move(element));
    }
}

bool BaseParallelStrategyAlgorithm::AppendTokenMapConnections(const TokenMap& map, const TokenWalk& walk,
                                                              std::string& error)
{
    for (const auto& [tokenList, type] : map) {
        const std::vector<std::string> tokens = StringUtil::SplitByRegex(tokenList, "-");
        // One hidden token rules out the whole entry: "tp-dp" makes no connections while tp is
        // hidden. Without skipHidden, such an entry goes on to the group generation.
        if (walk.skipHidden &&
            std::any_of(tokens.begin(), tokens.end(), [this](const auto& token) { return !ShowOf(token).show; })) {
            continue;
        }
        RankGroups groups = GenerateOrthogonalRankGroups(tokens, walk.sizes, walk.order, walk.worldSize);
        // No groups counts as a failure and ends the walk, so later entries are not tried.
        if (groups.empty()) {
            error = walk.failure + type + walk.failureEnd;
            return false;
        }
        for (auto& group : groups) {
            connections.push_back({std::move(group), type, {}});
        }
    }
    return true;
}

bool BaseParallelStrategyAlgorithm::ArrangeThenCollect(const char* strictSubject,
                                                       const std::function<void(IndexMap&, bool&)>& advance,
                                                       const std::function<bool(std::string&)>& collect,
                                                       std::string& error)
{
    const auto lock = Lock();
    ClearViewData();
    SetIndicatorAttributesByDimension(strictSubject);
    // The flag lives as long as this one layout, which limits a repeated problem in the walk to
    // one log line per view instead of one per box.
    bool warned = false;
    BuildArrangement(FirstBoxIndexes(), [&advance, &warned](IndexMap& next) { advance(next, warned); });
    if (dimension == DIMENSION_EP_DP) {
        return true;
    }
    return collect(error);
}

std::vector<ParallelConnection> BaseParallelStrategyAlgorithm::GetAllConnections(
    std::string& error, const std::function<bool(std::string&)>& collect)
{
    // A stored list is returned without collecting again. With CollectDenseThenExpert as the
    // collector, the list is filled only at the finest view; at a coarser one the call succeeds
    // and returns an empty list.
    if (allConnections.empty() && !collect(error)) {
        return {};
    }
    return allConnections;
}

bool BaseParallelStrategyAlgorithm::CheckViewAlgorithm(bool served, const char* subject, std::string& error)
{
    if (served) {
        return true;
    }
    error = std::string("Failed to update parallel view. Unexpected algorithm for ") + subject + ".";
    SetRequestError(UPDATE_PARALLEL_VIEW_FAILED);
    return false;
}

void BaseParallelStrategyAlgorithm::SetIndicatorAttributesByDimension(const char* strictSubject)
{
    if (dimension == DIMENSION_EP_DP_PP_CP_TP) {
        SetIndicatorAttributesForEpDpPpCpTp();
    } else if (dimension == DIMENSION_EP_DP_PP || (dimension == DIMENSION_EP_DP_PP_CP && strictSubject == nullptr)) {
        SetIndicatorAttributesForEpDpPp();
    } else if (dimension == DIMENSION_EP_DP || strictSubject == nullptr) {
        SetIndicatorAttributesForEpDp();
    } else {
        Server::ServerLog::Error("Failed to set indicator attributes for ", strictSubject, ". Unexpected dimension.");
    }
}

bool BaseParallelStrategyAlgorithm::CheckConfigsUpdated(const char* subject, std::string& error) const
{
    // This tests the product of the sizes, so a configured job of exactly one rank is refused just
    // like an object that was never updated.
    if (worldRanks != 1) {
        return true;
    }
    error = std::string("Failed to get connections for ") + subject +
            ". Parallel strategy configs have not been updated yet.";
    SetRequestError(GET_CONNECTIONS_FAILED);
    return false;
}

BaseParallelStrategyAlgorithm::IndexMap BaseParallelStrategyAlgorithm::FirstBoxIndexes() const
{
    // "cpIndex" is present even for layouts whose order has no context kind, so every box's
    // attributes carry it.
    IndexMap indexes = {{"cpIndex", 0}};
    for (const auto& token : fullParallelOrder) {
        indexes[token + "Index"] = 0;
    }
    return indexes;
}

void BaseParallelStrategyAlgorithm::SetExpertIndex(IndexMap& indexes, const char* innerKey, uint32_t innerSize,
                                                   uint32_t block, const char* subject, bool& warned)
{
    // Leaving early avoids an integer division by zero; "epIndex" keeps the value it had.
    if (block == 0) {
        if (!warned) {
            Server::ServerLog::Error("[Summary] The expert index of the ", subject,
                                     " view cannot be computed: its expert block size is 0.");
            warned = true;
        }
        return;
    }
    // With inner size 2, inner index 1, data index 3 and a block of 4, this gives (1 + 2·3) / 4 =
    // 1: ranks are counted across data and cut into blocks, and the remainder is dropped.
    indexes["epIndex"] = (indexes[innerKey] + innerSize * indexes["dpIndex"]) / block;
}

bool BaseParallelStrategyAlgorithm::CollectDenseThenExpert(
    const char* subject, const std::function<bool(std::string&, bool)>& byTokenList, std::string& error)
{
    if (!CheckConfigsUpdated(subject, error) || !byTokenList(error, false)) {
        return false;
    }
    if (ShowOf("ep").show && !byTokenList(error, true)) {
        return false;
    }
    // The copy comes after both passes, so a failure in either leaves the previous finest
    // connections in place, while the view may already hold some of the new ones.
    if (dimension == DIMENSION_EP_DP_PP_CP_TP) {
        allConnections = connections;
    }
    return true;
}

bool BaseParallelStrategyAlgorithm::AppendShownConnections(const TokenMap& map, bool expert, uint32_t worldSize,
                                                           bool skipHidden, const char* failure, std::string& error)
{
    // Sizes and order must come from the same pair, as they are matched by position. The walk only
    // refers to these members, which outlive the call.
    const auto& sizes = expert ? shownFullParallelSizes : shownParallelSizes;
    const auto& order = expert ? shownFullParallelOrder : shownParallelOrder;
    return AppendTokenMapConnections(map, {sizes, order, worldSize, skipHidden, failure}, error);
}

}  // namespace Vorn::Module::Summary
