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

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "protocol/ParallelViewRecords.h"
#include "modules/summary/parallel/TopNAdviceMaintainer.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

// What a performance request hands the algorithm: the step, the view dimension and the
// configuration the request was made for.
struct PerformanceQueryParams {
    std::string step;
    std::string dimension;
    Protocol::ParallelStrategyConfig config;
};

// Connection kinds: token list ("tp-dp", tokens joined by "-") -> connection type, visited in
// this order.
using TokenMap = std::vector<std::pair<std::string, std::string>>;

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
                           const std::vector<ElementPerformance>& performance);
    // Slot 7: the connections of the last finest view.
    virtual std::vector<ParallelConnection> GetArrangementRanks(std::string& error) = 0;
    // Slot 8: per-rank communication times merged to the boxes of `dimensionText` by its
    // reducer; empty for a dimension without one.
    virtual CommInfoMap ReduceCommunicationDataByDimension(const CommInfoMap& data, const std::string& dimensionText);
    // Slot 9: one entry per rank that has data, in increasing rank order.
    virtual void GetRankPerformance(const StepStatisticMap& data, std::vector<ElementPerformance>& performance);
    // Slot 10: one entry per tensor-parallel group in the cache, in increasing group order.
    virtual void GetTpGroupPerformance(std::vector<ElementPerformance>& performance);

    // Holds the object's lock for a sequence of calls; every operation also takes it itself.
    std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock<std::recursive_mutex>(mutex); }

    Protocol::ParallelStrategyConfig GetStrategyConfig() const;
    // Back to the initial view state; the configuration, the dimension, the last finest
    // connections, the match flag and the reducers stay.
    void ResetState();
    // Empties the legend, the boxes and the connections.
    void ClearViewData();
    // Copies of the view for the arrangement answer.
    ParallelViewData GetParallelView() const;

    // The slow-rank advice by communication time, level by level from data-parallel groups
    // down to tensor-parallel groups as deep as the current view goes; the three strongest
    // candidates are kept. False when the data holds no times of a level's kind (the
    // configuration does not match the job). The tensor level keeps only the "tp" entries
    // of `data`.
    bool CalculateSlowRankAdvice(CommInfoMap& data);
    // The advice and the match flag of the last calculation.
    std::vector<AdviceInfoForSlowRank> GetSlowRankAdvice(bool& match) const;
    // "dp1-pp0-cp2-tp3": each of dp, pp, cp, tp whose size in `cfg` is at least 2.
    static std::string GetGroupName(const Protocol::ParallelStrategyConfig& cfg,
                                    const std::unordered_map<std::string, uint32_t>& indexes);

    // "" when last < first; "4" for (4, 4); "4,5" for (4, 5); "4-7" for (4, 7).
    static std::string FormatRankRange(uint32_t first, uint32_t last);
    // Items joined by ",".
    static std::string JoinByComma(const std::vector<std::string>& items);
    // x to three decimals, halves away from zero (a value too large for any fraction as it is).
    static double Thousandths(double value);
    // The same, but 0 within 1e-9 of 0 or of the largest double.
    static double RoundToThousandth(double value);
    // a + b, held within the finite doubles: a sum past the largest one stays just below it
    // (and not at it, which marks an unset minimum), so huge step times still write as JSON.
    static double FiniteSum(double a, double b);
    // The advice texts of a finest view's per-rank performance: computing, not-overlapped
    // communication and free time whose spread exceeds 5 % of the mean step time.
    static void GenerateAdvice(const std::string& dimensionText, std::vector<std::string>& advice,
                               const std::vector<ElementPerformance>& performance);
    static void AppendAdvice(const std::array<double, 3>& maxima, const std::array<double, 3>& minima,
                             double meanStepTime, std::vector<std::string>& advice);

protected:
    // An index map: index key ("tpIndex", "dpIndex", ...) -> index; an absent key reads 0.
    using IndexMap = std::unordered_map<std::string, uint32_t>;

    // The ranks a box covers: pipeline, context and tensor index ranges, inclusive.
    struct RankBox {
        uint32_t ppFirst = 0;
        uint32_t ppLast = 0;
        uint32_t cpFirst = 0;
        uint32_t cpLast = 0;
        uint32_t tpFirst = 0;
        uint32_t tpLast = 0;
    };

    // The boxes a performance request is answered with at one dimension.
    enum class PerformanceBox {
        RANK,      // one entry per rank
        TP_GROUP,  // max, min and range per tensor-parallel group
        CP_GROUP,  // the same per context-parallel group
        DP_GROUP,  // sums of the context-group maxima per data-parallel index
    };
    // The box of each dimension a class answers performance requests for.
    using BoxPlan = std::vector<std::pair<std::string, PerformanceBox>>;
    // How data-parallel groups are found among the context groups.
    enum class DpGrouping {
        STRIDED,     // pipeline outside data: groups i, i + dp, i + 2·dp, ...
        CONTIGUOUS,  // pipeline inside data: groups i·pp .. i·pp + pp − 1
    };

    // How a class walks a token map.
    struct TokenWalk {
        const std::vector<uint32_t>& sizes;     // the layout's sizes
        const std::vector<std::string>& order;  // and names, fastest first
        uint32_t worldSize;                     // the numbers to cover
        bool skipHidden;                        // an entry naming a hidden kind makes no connections
        const char* failure;                    // the error text before the type of a kind without groups
        std::string failureEnd = {};            // and after it
    };

    // A configuration with `algorithm` = `identifier` and the base's default sizes.
    explicit BaseParallelStrategyAlgorithm(const std::string& identifier);

    // The helpers below run under the lock the calling slot holds.

    // The first step of every slot 3: configuration, layout flag, dimension and strides.
    void UpdateConfigAndDimension(const std::string& dimensionText, const Protocol::ParallelStrategyConfig& cfg);
    // Which kinds the dimension shows, with their sizes; 3302 for an unknown dimension.
    bool UpdateShowMap(std::string& error);
    void ShowDimension(uint32_t size, const std::string& token);
    void UpdateShownStrides();
    // The show-map entry of `token`, hidden with size 1 when there is none.
    ShowInfo ShowOf(const std::string& token) const;
    uint32_t GetParallelSize(const std::string& token) const;
    uint32_t GetRankByIndexes(uint32_t dp, uint32_t pp, uint32_t cp, uint32_t tp) const;
    std::string GetElementName(const IndexMap& indexes) const;
    ArrangementElement::Position GetElementPosition(const IndexMap& indexes) const;
    std::vector<uint32_t> GetElementRanks(uint32_t boxIndex, const IndexMap& indexes, std::string& formatted) const;
    std::vector<uint32_t> GetRanksInRange(const IndexMap& indexes, const RankBox& box, std::string& formatted) const;
    void SetIndicatorAttributesForEpDp();
    void SetIndicatorAttributesForEpDpPp();
    void SetIndicatorAttributesForEpDpPpCpTp();
    // The legend of `dimension`: the rank legend at the finest view, the group legend at
    // "ep-dp-pp" (and at "ep-dp-pp-cp" unless `strictSubject` is given), the data legend
    // otherwise. With `strictSubject`, any other dimension gets no legend and an error line
    // naming the class.
    void SetIndicatorAttributesByDimension(const char* strictSubject = nullptr);

    void CalculateTpGroupIndicators(const StepStatisticMap& data);
    void CalculateCpGroupIndicators();
    void SumDpGroupIndicator(uint32_t first, uint32_t step, uint32_t& counter);
    void CalculateDpGroupIndicators();
    void CalculateDpGroupIndicatorsPpInner();
    void GetCpGroupPerformance(std::vector<ElementPerformance>& performance) const;
    void GetDpGroupPerformance(std::vector<ElementPerformance>& performance) const;
    // Slot 5's common part: the per-rank values, or the group caches from fine to coarse up
    // to the box of `dimensionText` in `plan`. False for a dimension the plan lacks, after
    // every aggregation has run.
    bool ComputePerformanceByPlan(const std::string& dimensionText, const StepStatisticMap& data, const BoxPlan& plan,
                                  DpGrouping grouping, std::vector<ElementPerformance>& performance);

    // Ranks, tensor groups at "ep-dp-pp-cp", context groups at "ep-dp-pp", data groups.
    static const BoxPlan& BoxesWithContextView();
    // Ranks, tensor groups at "ep-dp-pp", data groups: layouts without context parallelism.
    static const BoxPlan& BoxesWithoutContextView();

    // What a class's slot 5 computes.
    struct PerformancePlan {
        const BoxPlan& boxes;  // by dimension
        DpGrouping grouping;
        bool countsContext;   // the ranks are tp·pp·dp·cp (else tp·pp·dp)
        const char* subject;  // the class as its error texts name it: "Megatron-LM", "the vLLM", ...
    };
    // A class's slot 5: refuses a request made for another configuration than the one in
    // force, sets the rank count and the tensor stride, then computes by the plan.
    bool GetPerformanceByPlan(const PerformanceQueryParams& params, const StepStatisticMap& data,
                              std::vector<ElementPerformance>& performance, std::string& error,
                              const PerformancePlan& plan);
    // A class's slot 3 where the walk warns at most once a view: under the lock, clears the
    // view, sets the indicator attributes by dimension (`strictSubject` as there), lays the
    // arrangement out with `advance` and, but in the "ep-dp" dimension (no connections),
    // collects the connections with `collect`.
    bool ArrangeThenCollect(const char* strictSubject, const std::function<void(IndexMap&, bool&)>& advance,
                            const std::function<bool(std::string&)>& collect, std::string& error);
    // A class's slot 7: the last finest connections, collected now when there are none.
    std::vector<ParallelConnection> GetAllConnections(std::string& error,
                                                      const std::function<bool(std::string&)>& collect);
    // Slot 3's identifier check: false with 3303 and the text naming `subject` when not served.
    static bool CheckViewAlgorithm(bool served, const char* subject, std::string& error);
    // False with 2102 and the text naming `subject` while the configuration covers one rank.
    bool CheckConfigsUpdated(const char* subject, std::string& error) const;
    // The index map of box 0: every token of `fullParallelOrder` and "cpIndex" at 0.
    IndexMap FirstBoxIndexes() const;
    // epIndex = (inner index + innerSize × dpIndex) / block; with a block of 0 the index stays
    // and one error line per view (`warned`) names `subject`.
    static void SetExpertIndex(IndexMap& indexes, const char* innerKey, uint32_t innerSize, uint32_t block,
                               const char* subject, bool& warned);
    // 2102 while one rank; then the dense connections, the expert ones while "ep" is shown,
    // and at the finest view a copy of all as the last finest connections.
    bool CollectDenseThenExpert(const char* subject, const std::function<bool(std::string&, bool)>& byTokenList,
                                std::string& error);
    // The connections of `map` over the shown dense (or, with `expert`, expert) order.
    bool AppendShownConnections(const TokenMap& map, bool expert, uint32_t worldSize, bool skipHidden,
                                const char* failure, std::string& error);

    // The tokens of `order` that the show map shows, in order, with their sizes.
    void FilterShown(const std::vector<std::string>& order, std::vector<std::string>& shown,
                     std::vector<uint32_t>& sizes) const;
    // One odometer step over `order` (innermost first) with the shown sizes: the first token
    // below its last index counts up, the ones before it start again at 0; the last token
    // wraps only when `lastWraps` holds.
    void AdvanceOdometer(IndexMap& indexes, const std::vector<std::string>& order, bool lastWraps = false) const;
    // Boxes 0 .. shownCount − 1; the index map advances before every box but the first.
    void BuildArrangement(IndexMap indexes, const std::function<void(IndexMap&)>& advance);
    // One connection per group of every entry of `map`, in map order; false with
    // `walk.failure` + type in `error` at the first kind without groups (earlier ones stay).
    bool AppendTokenMapConnections(const TokenMap& map, const TokenWalk& walk, std::string& error);

    // Removes the entries of the given kinds from every list.
    static void DropKinds(CommInfoMap& data, const std::vector<std::string>& kinds);
    // Slot 8 of the base; below the finest view without the times of `kinds`.
    CommInfoMap ReduceWithoutKindsBelowFinest(const CommInfoMap& data, const std::string& dimensionText,
                                              const std::vector<std::string>& kinds);
    CommInfoMap CopyCommunicationData(const CommInfoMap& data) const;
    CommInfoMap ReduceCommunicationDataByTp(const CommInfoMap& data) const;
    CommInfoMap ReduceCommunicationDataByTpCp(const CommInfoMap& data) const;
    // Merges ranks into groups of `groupSize` consecutive ranks (and `innerSize` blocks of
    // data-parallel spans) and averages each kind's time over the members that reported it.
    // A key that is no number throws std::invalid_argument (std::out_of_range beyond 64 bits).
    CommInfoMap ReduceCommunicationData(const CommInfoMap& data, uint32_t groupSize, uint32_t innerSize) const;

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

    std::vector<AdviceInfoForSlowRank> slowRankAdvice;  // of the last slow-rank calculation
    bool matchSuccess = true;

    std::map<std::string, Reducer> reducerMap;  // filled by the derived constructor

private:
    // The levels of the slow-rank advice: each returns its candidates.
    TopNAdviceMaintainer AnalyseDp(const CommInfoMap& data);
    TopNAdviceMaintainer AnalyseCp(const TopNAdviceMaintainer& dpList, const CommInfoMap& data);
    TopNAdviceMaintainer AnalyseTp(const TopNAdviceMaintainer& cpList, CommInfoMap& data);
    void AnalyseAllTpGroups(const Protocol::ParallelStrategyConfig& cfg, const CommInfoMap& data,
                            TopNAdviceMaintainer& candidates) const;
    // Compares the members of the `token` group below `parent` with the group's longest time.
    void AnalyseGroupOfToken(const std::string& token, AdviceInfoForSlowRank parent,
                             const Protocol::ParallelStrategyConfig& cfg, const CommInfoMap& data,
                             TopNAdviceMaintainer& candidates) const;
    uint32_t GetRankByTokenIndexes(const std::unordered_map<std::string, uint32_t>& indexes,
                                   const Protocol::ParallelStrategyConfig& cfg) const;
};

}  // namespace Vorn::Module::Summary
