#pragma once
// The inter-core load block (type 12): every core's sub-cores with their cycles, throughput, L2
// hit rate and SIMT instruction figures, each rated 0 to 10 against the sub-cores of its type
// (a logistic curve over the type's mean and sample standard deviation; a type seen once, or
// whose values are all equal, rates 0).
//
//   {"op_type":"vector","op_detail":[{"core_id":1,"core_detail":[{"subcore_type":"vec",
//     "subcore_id":0,"cycles":100}]}, ...]}
//   -> opDetails [{coreId 0, subCoreDetails [{"vec0", cycles {compare 100, level ..}}, ..]}]
//
// A "vector" operator has its cores paired: cores 2k and 2k+1 (by id) become core k holding
// their first sub-cores, ids 0 and 1; at most 127 cores result.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>

#include "protocol/SourceDetailsRecords.h"

namespace Vorn::Module::Source {

struct SubCoreDetail {
    std::string subcoreType;
    uint8_t subcoreId = 0;
    uint64_t cycles = 0;
    uint64_t throughput = 0;
    float l2CacheHitRate = 0;
    int64_t instructions = 0;
    float instructionPerCycle = 0;
};

struct CoreDetail {
    uint8_t coreId = 0;
    std::vector<SubCoreDetail> subCores;
};

struct InterCoreLoadAnalysis {
    std::string soc;
    std::string opType;
    std::string advice;
    std::vector<CoreDetail> cores;
};

struct SubCoreStatistics {
    long double mean = 0;
    uint64_t count = 0;
    long double standardDeviation = 0;
    std::vector<long double> values;
};

// Made for one block and dropped after it.
class InterCoreLoadAnalyzer {
public:
    using Statistics = std::unordered_map<std::string, SubCoreStatistics>;

    // False (logged) when the text is rejected; `out` is then untouched and `reason` (when
    // given) says what is wrong with the text, as the end of a sentence about the block
    // ("is not valid JSON: ...").
    bool Analyze(const std::string& text, InterCoreLoadGraph& out, std::string* reason = nullptr);
    std::optional<InterCoreLoadAnalysis> Parse(const std::string& text, std::string* reason = nullptr);

    // 10 / (1 + e^-((x - mean) / deviation)), truncated; 0 for a deviation below 2^-63.
    static int32_t LoadLevel(long double value, const SubCoreStatistics& statistics);

private:
    void ParseCoreDetails(InterCoreLoadAnalysis& analysis, const rapidjson::Value& cores);
    void AddStatistics(const SubCoreDetail& subCore);
    void ComputeStatistics();
    void PairVectorCores(InterCoreLoadAnalysis& analysis) const;
    int32_t Level(const Statistics& table, const std::string& type, long double value) const;

    uint8_t firstVectorSubCoreId = 0;
    uint8_t secondVectorSubCoreId = 1;
    Statistics l2CacheHitRateStatistics;
    Statistics cyclesStatistics;
    Statistics throughputStatistics;
    Statistics instructionsStatistics;
};

}  // namespace Vorn::Module::Source
