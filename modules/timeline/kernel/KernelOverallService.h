#pragma once
// The kernel summary of "kernel/total/list": the computing kernels of one device in a time
// window, grouped by kernel type and accelerator core, narrowed by case-insensitive parts
// of either, and sorted. Works on either kind of trace database; lives for one request.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

struct KernelOverallStat {
    std::string type;
    std::string acceleratorCore;
    uint64_t number = 0;
    double totalTime = 0.0;
    double avgTime = 0.0;
    double maxTime = 0.0;
    double minTime = 0.0;
};

enum class KernelOverallSortKey : int32_t {
    TYPE = 0,
    ACCELERATOR_CORE = 1,
    NUMBER = 2,
    TOTAL_TIME = 3,
    AVG_TIME = 4,
    MIN_TIME = 5,
    MAX_TIME = 6,
};

class KernelOverallService {
public:
    KernelOverallService(std::shared_ptr<VirtualTraceDatabase> database, std::string fileId);

    // The groups in first-seen order, or sorted when the request names an order.
    bool ComputeKernelOverall(uint64_t startTime, uint64_t endTime, const std::string& deviceId,
                              const Protocol::KernelOverallParams& params, std::vector<KernelOverallStat>& statistics);

    // Every computing kernel of the device that overlaps the window, by start time, on one page.
    bool QueryComputingKernels(uint64_t startTime, uint64_t endTime, const std::string& deviceId,
                               const std::string& coreType, Protocol::KernelDetailsResponse& rows);

    // `keyOrder` lists the keys of `groups` in the order their first kernel was met.
    static void GroupKernels(const Protocol::KernelDetailsResponse& rows, const Protocol::KernelOverallParams& params,
                             std::map<std::string, KernelOverallStat>& groups, std::vector<std::string>& keyOrder);

    // The length-prefixed key of a type and core: "Cast", "AI_CORE" -> "4:Cast|7:AI_CORE".
    static std::string GroupKey(const std::string& type, const std::string& acceleratorCore);
    // Unknown texts, "totalTime" and "ratio" sort by total time (the share follows it).
    static KernelOverallSortKey GetSortKey(const std::string& orderBy);
    // Ties go by type ascending whatever the direction.
    static bool CompareStats(KernelOverallSortKey key, bool descending, const KernelOverallStat& a,
                             const KernelOverallStat& b);
    static void SortStats(std::vector<KernelOverallStat>& statistics, KernelOverallSortKey key, bool descending);

private:
    std::shared_ptr<VirtualTraceDatabase> database;
    std::string fileId;
};

}  // namespace Vorn::Module::Timeline
