#pragma once
// Records of the inter-core load and roofline views, filled by their readers and written by the
// responses of protocol/SourceMessages.h. Plain values; every member starts empty or 0.

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace Vorn::Module::Source {

// The difference of two counts is signed (a baseline above the compare value is negative);
// that of two rates keeps their type.
template <typename T>
using LoadMetricDiff = std::conditional_t<std::is_integral_v<T>, int64_t, T>;

// One metric of a sub-core: the opened file's value, the baseline's, their difference and the
// opened file's load level (0 to 10) among the sub-cores of its type.
template <typename T>
struct LoadMetric {
    T baseline{};
    T compare{};
    LoadMetricDiff<T> diff{};
    int32_t level = 0;
};

struct SubCoreLoadDetail {
    std::string subCoreName;
    LoadMetric<uint64_t> cycles;
    LoadMetric<uint64_t> throughput;
    LoadMetric<float> cacheHitRate;
    LoadMetric<uint64_t> simtVfInstructions;
    LoadMetric<float> simtVfInstructionPerCycle;
};

struct CoreLoadDetail {
    uint8_t coreId = 0;
    std::vector<SubCoreLoadDetail> subCoreDetails;
};

struct InterCoreLoadGraph {
    std::string soc;
    std::string opType;
    std::string advice;
    std::vector<CoreLoadDetail> opDetails;
};

struct RooflineLine {
    std::string bw;
    std::string bwName;
    std::string computility;
    std::string computilityName;
    std::vector<std::string> point;
    std::string ratio;
};

struct Roofline {
    std::string title;
    std::vector<RooflineLine> rooflines;
};

struct RooflineData {
    std::string soc;
    std::string advice;
    std::vector<Roofline> data;
};

}  // namespace Vorn::Module::Source
