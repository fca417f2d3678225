#pragma once
// The system-view overall repository of profiler databases (data type 1): SQL over the
// profiler's own tables on the connection each call is given.

#include <map>
#include <mutex>
#include <string>

#include "modules/timeline/systemview/SystemViewOverallRepoInterface.h"

namespace Vorn::Module::Timeline {

class SystemViewOverallDbRepo : public SystemViewOverallRepoInterface {
public:
    std::vector<OverallKernelEvent> QueryOverlapAnalysis(const Protocol::SystemViewOverallParams& params,
                                                         const std::shared_ptr<VirtualTraceDatabase>& database) override;
    bool QueryComputingEvents(const Protocol::SystemViewOverallParams& params, OverallMetricsContext& context,
                              const std::shared_ptr<VirtualTraceDatabase>& database) override;
    void QueryCommunicationOverall(const Protocol::SystemViewOverallParams& params, OverallMetricsContext& context,
                                   std::vector<Protocol::SystemViewStatItem>& data,
                                   const std::shared_ptr<VirtualTraceDatabase>& database) override;
    bool QueryCommunicationOpsByGroup(const Protocol::SystemViewOverallParams& params, uint64_t minTimestamp,
                                      const std::vector<Protocol::TraceSliceItem>& intervals,
                                      std::vector<OverallDetailRow>& rows,
                                      const std::shared_ptr<VirtualTraceDatabase>& database) override;

    // The device id text as the 32-bit number the queries bind: parsed from its start
    // (blanks and a sign allowed, trailing text ignored); 0 when it is no number or too large.
    static int32_t ParseDeviceNumber(const std::string& deviceId);

private:
    void QueryCommunicationDetailInfo(int32_t deviceNumber, OverallMetricsContext& context,
                                      const Protocol::SystemViewOverallParams& params,
                                      std::vector<Protocol::SystemViewStatItem>& data,
                                      const std::vector<Protocol::TraceSliceItem>& uncovered,
                                      const std::shared_ptr<VirtualTraceDatabase>& database);

    // STRING_IDS values by database path, then by id text.
    std::map<std::string, std::map<std::string, std::string>> stringsCache;
    std::recursive_mutex stringsCacheLock;
};

}  // namespace Vorn::Module::Timeline
