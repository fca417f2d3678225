#pragma once
// The system-view overall repository of profiler databases (data type 1): SQL over the
// profiler's own tables on the connection each call is given.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/PartedRead.h"
#include "modules/timeline/systemview/DbComputingReads.h"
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
    bool CommunicationReadsApart() const override { return true; }
    bool QueryCommunicationOpsByGroup(const Protocol::SystemViewOverallParams& params, uint64_t minTimestamp,
                                      const std::vector<Protocol::TraceSliceItem>& intervals,
                                      std::vector<OverallDetailRow>& rows,
                                      const std::shared_ptr<VirtualTraceDatabase>& database) override;

    // How many connections of their own the big computing reads are split over (0: all on
    // the caller's connection, one after another), however few rows the tables hold; the
    // answers are the same either way.
    void SetReadShares(size_t shares);

    // The device id text as the 32-bit number the queries bind: parsed from its start
    // (blanks and a sign allowed, trailing text ignored); 0 when it is no number or too large.
    static int32_t ParseDeviceNumber(const std::string& deviceId);

    // The STRING_IDS value of `id` in the database, through the name cache; the empty text,
    // with a warning, when the database has no such id or its names cannot be read.
    std::string GetStringsCacheValue(VirtualTraceDatabase& database, const std::string& id);

    // Visible for testing: the communication detail statement (see ReadCommunicationDetailRowsInOrder),
    // with the old schema's group numbering or the others', with or without a window.
    static std::string CommunicationDetailSql(bool oldSchema, bool windowed);

private:
    // STRING_IDS of one database: id as decimal text -> value.
    using StringIdMap = std::unordered_map<std::string, std::string>;

    void QueryCommunicationDetailInfo(int32_t deviceNumber, OverallMetricsContext& context,
                                      const Protocol::SystemViewOverallParams& params,
                                      std::vector<Protocol::SystemViewStatItem>& data,
                                      const std::vector<Protocol::TraceSliceItem>& uncovered,
                                      const std::shared_ptr<VirtualTraceDatabase>& database);

    // The group id (COMMUNICATION_OP.groupName) of the group named by params.categoryList[1];
    // false, logged, when it cannot be read or no group has that name.
    static bool QueryCommunicationGroupId(const Protocol::SystemViewOverallParams& params, int32_t deviceNumber,
                                          VirtualTraceDatabase& database, uint64_t& groupId);

    // ---- Computing events ----

    // TASK_PMU_INFO and one of the cube metric markers; sets useMacTime for the older form.
    static bool CheckKeyColumns(VirtualTraceDatabase& database);
    static std::vector<CpuCubeOperator> QueryCpuCubeOperators(const Protocol::SystemViewOverallParams& params,
                                                              VirtualTraceDatabase& database,
                                                              const StringIdMap& names);
    // The kernels of one task pass with their names and launches, by launch start.
    static std::vector<OverallKernelEvent> QueryKernelEvents(VirtualTraceDatabase& database,
                                                             const DbComputing::TaskPassQuery& query,
                                                             const DbComputing::CubeTimes& cubeTimes,
                                                             const DbComputing::LaunchesByConnection& launches,
                                                             const StringIdMap& names);
    // The kernel records of `rows` (launches attached) by launch start, built in `shares`.
    static std::vector<OverallKernelEvent> BuildKernelEvents(const std::vector<const DbComputing::KernelRow*>& rows,
                                                             const StringIdMap& names, size_t shares);
    // The host thread of the latest operator on the first 'fwdbwd' connection, when there is
    // one; false, logged, when the statement fails.
    static bool QueryBackwardTrackId(Database& database, uint64_t& backwardTrackId);

    // ---- STRING_IDS name cache ----

    // The names of the database, read once per path and kept until the overall results are
    // emptied; a read that fails or finds no row is not kept (the next call reads again).
    std::shared_ptr<const StringIdMap> GetStringsCache(VirtualTraceDatabase& database);
    // Reads STRING_IDS into the cache entry of `path`; false when nothing was read.
    bool UpdateStringsCache(VirtualTraceDatabase& database, const std::string& path);
    // The value of `id`; the empty text, with a warning, when the database has no such id.
    static std::string GetStringsCacheValue(const StringIdMap& names, const std::string& id);

    // STRING_IDS values by database path. A lookup holds its own copy of the pointer, so an
    // emptied cache never pulls names from under a running query.
    std::map<std::string, std::shared_ptr<const StringIdMap>> stringsCache;
    // The overall-results generation the cache was filled under.
    uint64_t stringsCacheGeneration = 0;
    std::recursive_mutex stringsCacheLock;
    RowIdPartBudget readShares = DefaultReadShares();

    static RowIdPartBudget DefaultReadShares();
};

}  // namespace Vorn::Module::Timeline
