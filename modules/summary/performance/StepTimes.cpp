/*
 * Replaces unusable step times in the caller's map and sums a rank's times. StepTotal builds on
 * NpuTime, so a change to the device time changes both.
 */
#include "modules/summary/performance/StepTimes.h"

#include <algorithm>
#include <cmath>

#include "framework/ServerLog.h"
#include "modules/summary/parallel/BaseParallelStrategyAlgorithm.h"

namespace Vorn::Module::Summary {

void ZeroNonFiniteTimes(std::map<uint32_t, Timeline::StepStatistic>& statistics, const std::string& source,
                        const std::string& step)
{
    for (auto& [rank, row] : statistics) {
        // `value` points into `row`, so the assignment below changes the caller's statistics.
        for (const auto& [name, value] : Timeline::NamedStepTimes(row)) {
            if (!std::isfinite(*value)) {
                Server::ServerLog::Warn("[Summary] The \"%\" time of rank % in step \"%\" of % is not a finite "
                                        "number; it is read as 0.",
                                        name, std::to_string(rank), step, source);
                *value = 0;
            }
        }
    }
}

double NpuTime(const Timeline::StepStatistic& row)
{
    using Base = BaseParallelStrategyAlgorithm;
    // Each addition is bounded by itself: 1e308 + 1e308 is already infinite before the free time
    // joins.
    return Base::FiniteSum(Base::FiniteSum(row.computeTime, row.pureCommunicationTime), row.freeTime);
}

double StepTotal(const Timeline::StepStatistic& row)
{
    // A negative preparing time counts as 0: device time 10 with preparing -1 gives 10, with 2
    // gives 12.
    return BaseParallelStrategyAlgorithm::FiniteSum(NpuTime(row), std::max(row.preparing, 0.0));
}

}  // namespace Vorn::Module::Summary
