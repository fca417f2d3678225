// The slow-rank advice by communication time. In a synchronous collective the members that
// arrive early wait for the last one; a member whose time lies far below the longest of its
// group is the one the others waited for.

#include <cmath>

#include "modules/summary/parallel/BaseParallelStrategyAlgorithm.h"

namespace Vorn::Module::Summary {

namespace {

constexpr uint32_t CANDIDATES_KEPT = 10;
constexpr uint32_t CANDIDATES_PASSED_ON = 3;
constexpr double SLOW_THRESHOLD = 0.05;

uint32_t IndexOf(const std::unordered_map<std::string, uint32_t>& indexes, const char* token)
{
    const auto it = indexes.find(token);
    return it == indexes.end() ? 0 : it->second;
}

// Keeps only the entries of `type` in every list; true when some list keeps one.
bool KeepOnly(CommInfoMap& data, const std::string& type)
{
    bool any = false;
    for (auto& [key, list] : data) {
        std::erase_if(list, [&](const CommInfoUnderRank& entry) { return entry.type != type; });
        any = any || !list.empty();
    }
    return any;
}

const std::vector<CommInfoUnderRank>* ListOf(const CommInfoMap& data, uint32_t rank)
{
    const auto it = data.find(std::to_string(rank));
    return it == data.end() || it->second.empty() ? nullptr : &it->second;
}

}  // namespace

bool BaseParallelStrategyAlgorithm::CalculateSlowRankAdvice(CommInfoMap& data)
{
    const auto lock = Lock();
    slowRankAdvice.clear();
    matchSuccess = true;
    if (dimension == DIMENSION_EP_DP) {
        return true;
    }
    const TopNAdviceMaintainer dpList = AnalyseDp(data);
    if (dimension == DIMENSION_EP_DP_PP) {
        slowRankAdvice = dpList.GetTopN(CANDIDATES_PASSED_ON);
        return matchSuccess;
    }
    const TopNAdviceMaintainer cpList = AnalyseCp(dpList, data);
    if (dimension == DIMENSION_EP_DP_PP_CP) {
        slowRankAdvice = cpList.GetTopN(CANDIDATES_PASSED_ON);
        return matchSuccess;
    }
    slowRankAdvice = AnalyseTp(cpList, data).GetTopN(CANDIDATES_PASSED_ON);
    return matchSuccess;
}

std::vector<AdviceInfoForSlowRank> BaseParallelStrategyAlgorithm::GetSlowRankAdvice(bool& match) const
{
    const auto lock = Lock();
    match = matchSuccess;
    return slowRankAdvice;
}

TopNAdviceMaintainer BaseParallelStrategyAlgorithm::AnalyseDp(const CommInfoMap& data)
{
    TopNAdviceMaintainer candidates(CANDIDATES_KEPT);
    if (config.dpSize == 1) {
        return candidates;
    }
    Protocol::ParallelStrategyConfig cfg = config;
    cfg.tpSize = 1;
    cfg.cpSize = 1;
    CommInfoMap reduced = ReduceCommunicationDataByDimension(data, DIMENSION_EP_DP_PP);  // one list per context group
    matchSuccess = KeepOnly(reduced, "dp");
    if (matchSuccess) {
        for (uint32_t pp = 0; pp < config.ppSize; ++pp) {
            AdviceInfoForSlowRank parent;
            parent.indexes = {{"cp", 0}, {"tp", 0}, {"pp", pp}};
            AnalyseGroupOfToken("dp", parent, cfg, reduced, candidates);
        }
    }
    return candidates;
}

TopNAdviceMaintainer BaseParallelStrategyAlgorithm::AnalyseCp(const TopNAdviceMaintainer& dpList,
                                                              const CommInfoMap& data)
{
    if (config.cpSize == 1) {
        return dpList;
    }
    Protocol::ParallelStrategyConfig cfg = config;
    cfg.tpSize = 1;
    CommInfoMap reduced = ReduceCommunicationDataByDimension(data, DIMENSION_EP_DP_PP_CP);  // one list per tensor group
    TopNAdviceMaintainer candidates(CANDIDATES_KEPT);
    matchSuccess = KeepOnly(reduced, "cp");
    if (!matchSuccess) {
        return candidates;
    }
    if (!dpList.IsEmpty()) {
        for (const auto& parent : dpList.GetTopN(CANDIDATES_PASSED_ON)) {
            AnalyseGroupOfToken("cp", parent, cfg, reduced, candidates);
        }
        return candidates;
    }
    for (uint32_t dp = 0; dp < config.dpSize; ++dp) {
        for (uint32_t pp = 0; pp < config.ppSize; ++pp) {
            AdviceInfoForSlowRank parent;
            parent.indexes = {{"dp", dp}, {"tp", 0}, {"pp", pp}};
            AnalyseGroupOfToken("cp", parent, cfg, reduced, candidates);
        }
    }
    return candidates;
}

TopNAdviceMaintainer BaseParallelStrategyAlgorithm::AnalyseTp(const TopNAdviceMaintainer& cpList, CommInfoMap& data)
{
    if (config.tpSize == 1) {
        return cpList;
    }
    const Protocol::ParallelStrategyConfig cfg = config;
    TopNAdviceMaintainer candidates(CANDIDATES_KEPT);
    matchSuccess = KeepOnly(data, "tp");
    if (!matchSuccess) {
        return candidates;
    }
    if (!cpList.IsEmpty()) {
        for (const auto& parent : cpList.GetTopN(CANDIDATES_PASSED_ON)) {
            AnalyseGroupOfToken("tp", parent, cfg, data, candidates);
        }
        return candidates;
    }
    AnalyseAllTpGroups(cfg, data, candidates);
    return candidates;
}

void BaseParallelStrategyAlgorithm::AnalyseAllTpGroups(const Protocol::ParallelStrategyConfig& cfg,
                                                       const CommInfoMap& data,
                                                       TopNAdviceMaintainer& candidates) const
{
    for (uint32_t dp = 0; dp < config.dpSize; ++dp) {
        for (uint32_t pp = 0; pp < config.ppSize; ++pp) {
            for (uint32_t cp = 0; cp < config.cpSize; ++cp) {
                AdviceInfoForSlowRank parent;
                parent.indexes = {{"dp", dp}, {"cp", cp}, {"pp", pp}};
                AnalyseGroupOfToken("tp", parent, cfg, data, candidates);
            }
        }
    }
}

void BaseParallelStrategyAlgorithm::AnalyseGroupOfToken(const std::string& token, AdviceInfoForSlowRank parent,
                                                        const Protocol::ParallelStrategyConfig& cfg,
                                                        const CommInfoMap& data,
                                                        TopNAdviceMaintainer& candidates) const
{
    const uint32_t count = GetParallelSize(token);
    double max = 0;
    for (uint32_t i = 0; i < count; ++i) {
        parent.indexes[token] = i;
        if (const auto* list = ListOf(data, GetRankByTokenIndexes(parent.indexes, cfg))) {
            max = std::max(max, list->front().time);
        }
    }
    if (std::fabs(max) < 1e-9) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        parent.indexes[token] = i;
        const uint32_t rank = GetRankByTokenIndexes(parent.indexes, cfg);
        const auto* list = ListOf(data, rank);
        if (list == nullptr) {
            continue;
        }
        AdviceInfoForSlowRank candidate;
        candidate.index = rank;
        candidate.name = GetGroupName(cfg, parent.indexes);
        candidate.indexes = parent.indexes;
        candidate.maxTime[token] = max;
        const double behind = std::round((max - list->front().time) * 1000) / 1000;
        candidate.synchronizeTime[token] = behind;
        bool slow = behind / max > SLOW_THRESHOLD;
        for (const char* level : {"dp", "cp"}) {
            const auto it = parent.synchronizeTime.find(level);
            if (it != parent.synchronizeTime.end()) {
                candidate.synchronizeTime[level] = it->second;
                candidate.maxTime[level] = parent.maxTime[level];
                slow = true;
            }
        }
        if (slow) {
            candidates.Add(candidate);
        }
    }
}

uint32_t BaseParallelStrategyAlgorithm::GetRankByTokenIndexes(const std::unordered_map<std::string, uint32_t>& indexes,
                                                              const Protocol::ParallelStrategyConfig& cfg) const
{
    const uint32_t span = cfg.tpSize * cfg.cpSize;
    const uint32_t dp = IndexOf(indexes, "dp");
    const uint32_t pp = IndexOf(indexes, "pp");
    const uint32_t base = ppInnerOrder ? (cfg.ppSize * dp + pp) * span : (cfg.dpSize * pp + dp) * span;
    return cfg.tpSize * IndexOf(indexes, "cp") + IndexOf(indexes, "tp") + base;
}

std::string BaseParallelStrategyAlgorithm::GetGroupName(const Protocol::ParallelStrategyConfig& cfg,
                                                        const std::unordered_map<std::string, uint32_t>& indexes)
{
    const std::pair<const char*, uint32_t> tokens[] = {
        {"dp", cfg.dpSize}, {"pp", cfg.ppSize}, {"cp", cfg.cpSize}, {"tp", cfg.tpSize}};
    std::string name;
    for (const auto& [token, size] : tokens) {
        if (size >= 2) {
            name += token + std::to_string(IndexOf(indexes, token)) + "-";
        }
    }
    if (!name.empty()) {
        name.pop_back();
    }
    return name;
}

}  // namespace Vorn::Module::Summary
