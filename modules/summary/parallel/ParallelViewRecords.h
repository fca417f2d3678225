#pragma once
// Records a parallel-strategy algorithm hands out with its views and its slow-rank advice.
// The Summary responses carry them as they are.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vorn::Module::Summary {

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

}  // namespace Vorn::Module::Summary

namespace Vorn::Module {

// One candidate of the slow-rank advice. Its score is the sum of `synchronizeTime`.
struct AdviceInfoForSlowRank {
    uint32_t index = 0;  // rank or group number
    std::string name;
    std::unordered_map<std::string, uint32_t> indexes;        // token -> index
    std::unordered_map<std::string, double> synchronizeTime;  // token ("tp", "cp", "dp") -> time behind
    std::unordered_map<std::string, double> maxTime;          // token -> the group's longest time
};

}  // namespace Vorn::Module
