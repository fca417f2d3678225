#pragma once
// Messages of the summary module.

#include <cstdint>
#include <string>

namespace Vorn::Protocol {

// How a training or inference job was parallelised.
struct ParallelStrategyConfig {
    std::string algorithm = "megatron-lm(tp-cp-ep-dp-pp)";
    int32_t ppSize = 0;
    int32_t tpSize = 0;
    int32_t dpSize = 0;
    int32_t cpSize = 1;
    int32_t epSize = 1;
    int32_t moeTpSize = 1;
    std::string label;  // carried along, never read from or written to JSON
    bool tp2d = false;
    int32_t nd1dim1 = 1;
    int32_t nd2dim1 = 1;
    std::string cpAlgorithm;
    int32_t worldSize = 1;
    bool sequenceParallel = false;

    bool operator==(const ParallelStrategyConfig&) const = default;
};

// Parameters of "summary/statistic".
struct SummaryStatisticParams {
    std::string rankId;
    std::string timeFlag;  // "compute..." asks for compute statistics, anything else communication
    std::string stepId;
    std::string clusterPath;
};

// One row of the statistics view.
struct SummaryStatisticsItem {
    std::string acceleratorCore;  // compute-unit kind; empty in communication rows
    std::string overlapType;      // "Communication(Overlapped)" or "Communication(Not Overlapped)"
    double duration = 0;
    double utilization = 0;       // share of the total, 0 to 1

    bool operator==(const SummaryStatisticsItem&) const = default;
};

}  // namespace Vorn::Protocol
