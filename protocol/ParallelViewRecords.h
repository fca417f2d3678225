#pragma once
// Records a parallel-strategy algorithm hands out with its views and its slow-rank advice.
// The Summary responses carry them as they are.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vorn::Module::Summary {

// View dimensions, coarse to fine.
inline constexpr const char DIMENSION_EP_DP[] = "ep-dp";
inline constexpr const char DIMENSION_EP_DP_PP[] = "ep-dp-pp";
inline constexpr const char DIMENSION_EP_DP_PP_CP[] = "ep-dp-pp-cp";
inline constexpr const char DIMENSION_EP_DP_PP_CP_TP[] = "ep-dp-pp-cp-tp";

// Whether a kind of parallelism takes part in the current view, and how large it is there.
// An entry read before anything set it is hidden with size 1.
struct ShowInfo {
    bool show = false;
    uint32_t size = 1;
};

// One row of the indicator legend of a view.
struct IndicatorAttribute {
    uint8_t order = 0;  // position in its list; not sent
    std::string key;
    std::string name;
    bool renderHeatMap = false;
    bool renderChart = false;
    bool visible = false;
    std::string chart;  // "bar" or "line"
    std::string stack;
    std::string yAxisType;  // "time" or "ratio"
};

// One box of the arrangement grid.
struct ArrangementElement {
    struct Position {
        uint32_t x = 0;
        uint32_t y = 0;
    };

    uint32_t index = 0;
    std::string name;  // such as "dp1-pp0-tp3"
    Position position;
    std::unordered_map<std::string, uint32_t> attribute;  // "tpIndex", "dpIndex", ... -> index
    std::vector<uint32_t> ranks;                          // increasing
    std::string formattedRanks;
};

// One communication group drawn between boxes.
struct ParallelConnection {
    std::vector<uint32_t> list;
    std::string type;  // "tp", "dp", "pp", "exp", ...
    std::vector<std::string> group;
};

struct RankDbPath {
    std::string rankId;
    std::string dbPath;
};

// The finished view an arrangement request answers with.
struct ParallelViewData {
    uint32_t viewSize = 0;
    std::vector<IndicatorAttribute> indicatorAttributes;
    std::vector<ArrangementElement> arrangementElements;
    std::vector<ParallelConnection> connections;
    std::vector<RankDbPath> rankDbPaths;
};

// The step statistics of one rank, or an aggregate of a group of ranks. Times in
// microseconds.
struct StepStatisticData {
    std::string rankId;
    std::string stepId;
    std::string stageId;
    double computing = 0;
    double pureCommunication = 0;     // communication not overlapped by computing
    double overlapCommunication = 0;  // computing and communication overlapped
    double communication = 0;
    double free = 0;
    double stage = 0;
    double bubble = 0;
    double pureCommunicationExcludeReceive = 0;
    double preparing = -1.0;  // -1: not measured
    double npuTime = 0;
    std::array<double, 3> carried{};  // filled and read by the Summary services; copied along here
};

// Step statistics by rank number.
using StepStatisticMap = std::unordered_map<uint32_t, StepStatisticData>;

// The performance of one view box: value key ("computing", "computingMax", ...) -> value.
struct ElementPerformance {
    uint32_t index = 0;
    std::unordered_map<std::string, double> values;
};

}  // namespace Vorn::Module::Summary

namespace Vorn::Module {

// One communication time of one rank (or, once reduced, of one group of ranks).
struct CommInfoUnderRank {
    double time = 0;  // milliseconds
    std::string rankId;
    std::string rankSet;
    std::string type;  // the group's token: "tp", "cp", "dp", "exp", "moeTp", ...
    std::string groupIdHash;
};

// One candidate of the slow-rank advice. Its score is the sum of `synchronizeTime`.
struct AdviceInfoForSlowRank {
    uint32_t index = 0;  // rank or group number
    std::string name;
    std::unordered_map<std::string, uint32_t> indexes;        // token -> index
    std::unordered_map<std::string, double> synchronizeTime;  // token ("tp", "cp", "dp") -> time behind
    std::unordered_map<std::string, double> maxTime;          // token -> the group's longest time

    // The score: the sum of `synchronizeTime`, 0 when it is empty.
    double GetTotalSynchronizeTime() const
    {
        double total = 0;
        for (const auto& entry : synchronizeTime) {
            total += entry.second;
        }
        return total;
    }
};

}  // namespace Vorn::Module

namespace Vorn::Module::Summary {

// Communication times by rank-number text (or, once reduced, by group-number text).
using CommInfoMap = std::unordered_map<std::string, std::vector<CommInfoUnderRank>>;

}  // namespace Vorn::Module::Summary
