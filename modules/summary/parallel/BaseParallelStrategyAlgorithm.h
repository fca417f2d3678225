#pragma once
// The base of the parallel-strategy algorithms, one derived class per job framework. An
// algorithm turns a job's parallel configuration into views of its ranks: boxes on a grid,
// the communication groups between them, per-box performance indicators, advice texts and a
// slow-rank advice by communication time.
//
// Callers drive it in this order: slot 2 (configuration); for an arrangement, slot 3, slot 4,
// then GetParallelView; for a performance request, slot 5, slot 6 and the slow-rank advice.
//
// One object is shared by the handlers of a project, some of which run on pool threads. Every
// public operation takes the object's recursive lock; a caller that needs a sequence to run
// as one (a reset followed by slot 2, a whole view, a performance pass) holds Lock() across it.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "modules/summary/parallel/ParallelViewRecords.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

// What a performance request hands the algorithm: the step, the view dimension and the
// configuration the request was made for.
struct PerformanceQueryParams {
    std::string step;
    std::string dimension;
    Protocol::ParallelStrategyConfig config;
};

class BaseParallelStrategyAlgorithm {
public:
    using Reducer = std::function<CommInfoMap(const CommInfoMap&)>;

    BaseParallelStrategyAlgorithm(const BaseParallelStrategyAlgorithm&) = delete;
    BaseParallelStrategyAlgorithm& operator=(const BaseParallelStrategyAlgorithm&) = delete;
    virtual ~BaseParallelStrategyAlgorithm() = default;

    // Slot 2: copies every field of `strategyConfig` into `config`.
    virtual void SetStrategyConfig(const Protocol::ParallelStrategyConfig& strategyConfig);
    // Slot 3: the frame of the view of `dimensionText` for `strategyConfig`.
    virtual bool UpdateParallelView(const std::string& dimensionText,
                                    const Protocol::ParallelStrategyConfig& strategyConfig, std::string& error) = 0;
    // Slot 4: the legend, the boxes and the connections of the current frame.
    virtual bool GetConnections(std::string& error) = 0;
    // Slot 5: one performance entry per box of the request's dimension.
    virtual bool GetPerformanceIndicator(const PerformanceQueryParams& params, const StepStatisticMap& data,
                                         std::vector<ElementPerformance>& performance, std::string& error) = 0;
    // Slot 6: appends advice texts for the per-rank performance of a finest view.
    virtual void GetAdvice(const std::string& dimensionText, std::vector<std::string>& advice,
                           const std::vector<ElementPerformance>& performance) = 0;
    // Slot 7: the connections of the last finest view.
    virtual std::vector<ParallelConnection> GetArrangementRanks(std::string& error) = 0;
    // Slot 8: per-rank communication times merged to the boxes of `dimensionText`.
    virtual CommInfoMap ReduceCommunicationDataByDimension(const CommInfoMap& data,
                                                           const std::string& dimensionText) = 0;
    // Slot 9: one entry per rank that has data.
    virtual void GetRankPerformance(const StepStatisticMap& data, std::vector<ElementPerformance>& performance) = 0;
    // Slot 10: one entry per tensor-parallel group in the cache.
    virtual void GetTpGroupPerformance(std::vector<ElementPerformance>& performance) = 0;

    // Holds the object's lock for a sequence of calls; every operation also takes it itself.
    std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock<std::recursive_mutex>(mutex); }

    Protocol::ParallelStrategyConfig GetStrategyConfig() const;
    // Back to the initial view state; the configuration, the dimension, the last finest
    // connections, the match flag and the reducers stay.
    void ResetState();
    // Empties the legend, the boxes and the connections.
    void ClearViewData();

protected:
    // A configuration with `algorithm` = `identifier` and the base's default sizes.
    explicit BaseParallelStrategyAlgorithm(const std::string& identifier);

    mutable std::recursive_mutex mutex;

    Protocol::ParallelStrategyConfig config;
    bool ppInnerOrder = false;  // pipeline ranks lie inside data ranks in the numbering
    std::string dimension = DIMENSION_EP_DP_PP_CP_TP;

    // From the configuration: tp·cp·dp·pp, tp, tp·cp, tp·cp·dp, tp·cp·pp.
    uint32_t worldRanks = 1;
    uint32_t tpStride = 1;
    uint32_t cpStride = 1;
    uint32_t dpStride = 1;
    uint32_t ppStride = 1;

    // From the show map; a hidden kind counts 1.
    uint32_t shownCount = 1;
    uint32_t shownTpStride = 1;
    uint32_t shownCpStride = 1;
    uint32_t shownDpStride = 1;
    uint32_t shownPpStride = 1;
    uint32_t viewSize = 0;

    std::vector<IndicatorAttribute> indicatorAttributes;
    std::vector<ArrangementElement> arrangementElements;
    std::vector<ParallelConnection> connections;
    std::vector<RankDbPath> rankDbPaths;  // never filled by the algorithms

    std::vector<std::string> parallelOrder;      // rank numbering, innermost first, without "ep"
    std::vector<std::string> fullParallelOrder;  // the same with "ep"
    std::vector<std::string> shownParallelOrder;
    std::vector<std::string> shownFullParallelOrder;
    std::vector<uint32_t> shownParallelSizes;
    std::vector<uint32_t> shownFullParallelSizes;

    std::vector<ParallelConnection> allConnections;  // of the last finest view

    std::unordered_map<std::string, ShowInfo> showMap;

    // Performance caches by group index; a group once cached is not computed again.
    std::unordered_map<uint32_t, StepStatisticData> tpGroupMax;
    std::unordered_map<uint32_t, StepStatisticData> tpGroupMin;
    std::unordered_map<uint32_t, StepStatisticData> cpGroupMax;
    std::unordered_map<uint32_t, StepStatisticData> cpGroupMin;
    std::unordered_map<uint32_t, StepStatisticData> dpGroupSum;

    std::vector<AdviceInfoForSlowRank> slowRankAdvice;
    bool matchSuccess = true;

    std::map<std::string, Reducer> reducerMap;  // filled by the derived constructor
};

}  // namespace Vorn::Module::Summary
