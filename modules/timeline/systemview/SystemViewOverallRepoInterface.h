#pragma once
// What the system-view overall statistics ask of one kind of rank data (imported traces or
// profiler databases). Every operation works on the handle it is given and nothing else; data
// problems are logged and show as an empty list or a false result, never as an exception.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "modules/timeline/sql/SqlTextParts.h"
#include "modules/timeline/systemview/OverallMetricsContext.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

// One row of the drill-down of a category (times in ns, the timestamp after the minimum):
// the same record as an operator occurrence.
using OverallDetailRow = Protocol::SameOperatorItem;

// The statements of a request get a window condition only when its ends differ.
inline bool IsWindowed(const Protocol::SystemViewOverallParams& params)
{
    return SqlText::HasWindow(params.startTime, params.endTime);
}

class SystemViewOverallRepoInterface {
public:
    virtual ~SystemViewOverallRepoInterface() = default;

    // One row per overlap category of params.deviceId in the window, ordered by category name:
    // categoryPath holds the name, duration the summed microseconds.
    virtual std::vector<OverallKernelEvent> QueryOverlapAnalysis(
        const Protocol::SystemViewOverallParams& params, const std::shared_ptr<VirtualTraceDatabase>& database) = 0;

    // Replaces the operators and kernels of the context (and sets its backward track when
    // one is found). False: the computing data was not read.
    virtual bool QueryComputingEvents(const Protocol::SystemViewOverallParams& params, OverallMetricsContext& context,
                                      const std::shared_ptr<VirtualTraceDatabase>& database) = 0;

    // Attaches one node per communication group below "Communication(Not Overlapped) Time"
    // (appended first when `data` has none).
    virtual void QueryCommunicationOverall(const Protocol::SystemViewOverallParams& params,
                                           OverallMetricsContext& context,
                                           std::vector<Protocol::SystemViewStatItem>& data,
                                           const std::shared_ptr<VirtualTraceDatabase>& database) = 0;

    // True when QueryCommunicationOverall reads nothing of the context but its end-to-end
    // time and takes only node ids from it: it may then run beside the computing reads.
    virtual bool CommunicationReadsApart() const { return false; }

    // The communication operations of the group named by params.categoryList[1].
    virtual bool QueryCommunicationOpsByGroup(const Protocol::SystemViewOverallParams& params, uint64_t minTimestamp,
                                              const std::vector<Protocol::TraceSliceItem>& intervals,
                                              std::vector<OverallDetailRow>& rows,
                                              const std::shared_ptr<VirtualTraceDatabase>& database) = 0;
};

}  // namespace Vorn::Module::Timeline
