#pragma once
// The system-view overall repository of imported traces (data type 0). In that schema the
// overlap analysis and the communication data are ordinary processes, threads and slices:
// the "Overlap Analysis" process holds one thread per overlap category, the communication
// processes are named 'TRELL', 'COMMUNICATION' or 'Communication', and the low five bits of
// a process id are its device. Kernels come from kernel_detail, launches from complete
// 'async_npu' flows. No state: every call works on the handle it is given.

#include <map>
#include <utility>

#include "modules/timeline/systemview/SystemViewOverallRepoInterface.h"

namespace Vorn::Module::Timeline {

class SystemViewOverallTextRepo : public SystemViewOverallRepoInterface {
public:
    std::vector<OverallKernelEvent> QueryOverlapAnalysis(const Protocol::SystemViewOverallParams& params,
                                                         const std::shared_ptr<VirtualTraceDatabase>& database) override;
    // Always true: missing kernel data is a warning with the context untouched, a failing
    // sub-query an error with its list left empty.
    bool QueryComputingEvents(const Protocol::SystemViewOverallParams& params, OverallMetricsContext& context,
                              const std::shared_ptr<VirtualTraceDatabase>& database) override;
    void QueryCommunicationOverall(const Protocol::SystemViewOverallParams& params, OverallMetricsContext& context,
                                   std::vector<Protocol::SystemViewStatItem>& data,
                                   const std::shared_ptr<VirtualTraceDatabase>& database) override;
    bool QueryCommunicationOpsByGroup(const Protocol::SystemViewOverallParams& params, uint64_t minTimestamp,
                                      const std::vector<Protocol::TraceSliceItem>& intervals,
                                      std::vector<OverallDetailRow>& rows,
                                      const std::shared_ptr<VirtualTraceDatabase>& database) override;

    // Flow end (absolute ns) -> (flow start, start track) of the complete launch flows.
    using FlowDictionary = std::map<uint64_t, std::pair<uint64_t, uint64_t>>;

    // kernel_detail is there with a vector-time or MAC-time column; the MAC form sets the
    // database's MAC mode. False, with a warning, otherwise.
    static bool CheckKeyColumns(VirtualTraceDatabase& database);
    static FlowDictionary QueryFlowDictionary(const Protocol::SystemViewOverallParams& params,
                                              VirtualTraceDatabase& database);
    static std::vector<CpuCubeOperator> QueryCpuCubeOperators(const Protocol::SystemViewOverallParams& params,
                                                              VirtualTraceDatabase& database);
    static std::vector<OverallKernelEvent> QueryKernelEvents(const Protocol::SystemViewOverallParams& params,
                                                             const FlowDictionary& flows,
                                                             VirtualTraceDatabase& database);
    // The track where the first backward flow ends; `trackId` unchanged when there is none.
    static void QueryBackwardTrackId(VirtualTraceDatabase& database, uint64_t& trackId);

private:
    static void QueryCommunicationDetailInfo(const Protocol::SystemViewOverallParams& params,
                                             OverallMetricsContext& context,
                                             std::vector<Protocol::SystemViewStatItem>& data,
                                             const std::vector<Protocol::TraceSliceItem>& uncovered,
                                             VirtualTraceDatabase& database);
};

}  // namespace Vorn::Module::Timeline
