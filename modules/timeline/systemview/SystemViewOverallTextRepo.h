#pragma once
// The system-view overall repository of imported traces (data type 0). Until its queries
// arrive it finds nothing, so the overall request answers 9113 for such ranks.

#include "modules/timeline/systemview/SystemViewOverallRepoInterface.h"

namespace Vorn::Module::Timeline {

class SystemViewOverallTextRepo : public SystemViewOverallRepoInterface {
public:
    std::vector<OverallKernelEvent> QueryOverlapAnalysis(const Protocol::SystemViewOverallParams&,
                                                         const std::shared_ptr<VirtualTraceDatabase>&) override
    {
        return {};
    }
    bool QueryComputingEvents(const Protocol::SystemViewOverallParams&, OverallMetricsContext&,
                              const std::shared_ptr<VirtualTraceDatabase>&) override
    {
        return false;
    }
    void QueryCommunicationOverall(const Protocol::SystemViewOverallParams&, OverallMetricsContext&,
                                   std::vector<Protocol::SystemViewStatItem>&,
                                   const std::shared_ptr<VirtualTraceDatabase>&) override
    {
    }
    bool QueryCommunicationOpsByGroup(const Protocol::SystemViewOverallParams&, uint64_t,
                                      const std::vector<Protocol::TraceSliceItem>&, std::vector<OverallDetailRow>&,
                                      const std::shared_ptr<VirtualTraceDatabase>&) override
    {
        return false;
    }
};

}  // namespace Vorn::Module::Timeline
