#pragma once
// The step times of a cluster's ranks as the Summary views read them: every time a finite
// number, and the sums of times held within the finite doubles, so one bad cell of a step
// file can neither fail a whole view's answer nor turn a total into infinity.
//
//   rank 3 computing "inf" -> 0, with a warning naming the cluster, rank 3, its step and "Computing"

#include <cstdint>
#include <map>
#include <string>

#include "modules/communication/ClusterDataRecords.h"

namespace Vorn::Module::Summary {

// Replaces each time that is no finite number by 0, with a warning naming `source` (the
// cluster's database), the rank, the step text and the time.
void ZeroNonFiniteTimes(std::map<uint32_t, Timeline::StepStatistic>& statistics, const std::string& source,
                        const std::string& step);

// Computing + communication not overlapped + free, the time the device was busy or idle.
double NpuTime(const Timeline::StepStatistic& row);
// The same with the preparing time when it is positive: the rank's step total.
double StepTotal(const Timeline::StepStatistic& row);

}  // namespace Vorn::Module::Summary
