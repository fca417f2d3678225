#pragma once
// "numa/overview": the NUMA overview of a rank's profiler database over a time window.
//   {"rankId": "host 0", "startTime": 0, "endTime": 0}  (equal times: the whole span)
// Fails with 4003 when the window ends before it starts, 4004 when no database of the rank
// holds the four NUMA tables, 5001 when the metric query fails or finds no level.

#include <memory>

#include "modules/numa/NumaRequestHandler.h"

namespace Vorn::Module::Numa {

class QueryNumaOverviewHandler : public NumaRequestHandler {
public:
    static constexpr int RANGE_INVALID = 4003;
    static constexpr int NO_DATA_SOURCE = 4004;
    static constexpr int NO_METRICS = 5001;

    QueryNumaOverviewHandler() { command = CMD_NUMA_OVERVIEW; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Numa
