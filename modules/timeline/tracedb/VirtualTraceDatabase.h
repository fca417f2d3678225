#pragma once
// The common interface of the two trace databases: the profiler's own database read in
// place (FullDb::DbTraceDataBase) and the database built from imported traces
// (TextTraceDatabase). Trace connections are lent by the database manager's pools, one
// borrower at a time.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "database/Database.h"
#include "database/SqliteResultSet.h"
#include "modules/advisor/AdvisorQueryRecords.h"
#include "modules/communication/ByteAlignmentInfo.h"
#include "modules/timeline/sql/AffinityCallTable.h"
#include "modules/timeline/sql/FusionRunScan.h"
#include "modules/timeline/tracedb/LightSliceCache.h"
#include "modules/timeline/sql/SearchTrackFilter.h"
#include "modules/timeline/sql/TraceSqlPipeline.h"
#include "protocol/AdvisorMessages.h"
#include "protocol/ParseEvents.h"
#include "protocol/SummaryMessages.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

// Operator count and total time (ns) of one layer of the system view.
struct LayerOperatorTime {
    uint64_t operatorCount = 0;
    double totalTime = 0.1;  // never 0: it divides the time shares

    bool operator==(const LayerOperatorTime&) const = default;
};

// The hardware streams of a rank that run one model; the caller fills the two texts.
struct HardwareThreadGroup {
    std::string cardId;
    std::string processId;
    std::vector<std::string> threadIds;  // byte-wise order

    bool operator==(const HardwareThreadGroup&) const = default;
};

class VirtualTraceDatabase : public Database {
public:
    // The counter queries thin a lane's samples to at most this many points (and its last).
    static constexpr uint32_t COUNTER_POINT_LIMIT = 10000;

    // `pathLock` is the lock the manager keeps for the database path; nothing is opened.
    explicit VirtualTraceDatabase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~VirtualTraceDatabase() override;

    // The host key of the data; empty until the database knows its host.
    virtual std::string GetHostName() { return {}; }

    // ---- Time range, card alias and the answers of data one flavour lacks ----
    // The bodies here are the "no data" answers; each flavour overrides what it holds.

    // The earliest and latest timestamp of the data (absolute ns); on false both stay as
    // they were.
    virtual bool QueryExtremumTimestamp(uint64_t& minTimestamp, uint64_t& maxTimestamp);
    // Stores the alias the user gave the card (`cardAlias`).
    virtual bool SetCardAlias(const Protocol::SetCardAliasParams& params);
    // The stored card alias; empty when none was set.
    virtual std::string QueryCardAlias();
    // The host name as the data records it, before any host key is made of it.
    virtual std::string GetRawHostName();
    // Every device-side slice named `name` of the given meta type, appended to `slices`.
    virtual bool QueryDeviceSlicesByName(const std::string& rankId, const std::string& name,
                                         const std::string& metaType, std::vector<Protocol::NamedSliceItem>& slices);
    // Forward/backward step phases recorded by marker instrumentation.
    virtual bool QueryFwdBwdDataFromKvix(std::vector<Protocol::TraceSliceItem>& slices);
    // Send and receive communication operators with their connection ids.
    virtual bool QueryCommunicationOpsWithConnectionId(std::vector<Protocol::TraceSliceItem>& slices);

    // ---- Flows and the pipeline view ----
    // The bodies here are the "no data" answers: false, outputs untouched.

    // The flows that touch the selected slice (`params.id` of lane kind `params.metaType`),
    // one category each, appended; times relative to `timeOffset`. True when any was found.
    virtual bool QueryUnitFlows(const Protocol::UnitFlowsParams& /*params*/,
                                std::vector<Protocol::UnitFlowGroup>& /*categories*/, uint64_t /*timeOffset*/,
                                uint64_t /*trackId*/)
    {
        return false;
    }
    // The flow categories present in the data, appended.
    virtual bool QueryFlowCategoryList(std::vector<std::string>& /*categories*/) { return false; }
    // Forward and backward phases of the pipeline steps found from the forward/backward flows.
    virtual bool QueryFwdBwdDataByFlow(const std::string& /*rankId*/, uint64_t /*timeOffset*/,
                                       const TraceSql::TimeRange& /*range*/,
                                       std::vector<Protocol::TraceSliceItem>& /*slices*/)
    {
        return false;
    }
    // Point-to-point send and receive operators inside the range.
    virtual bool QueryP2PCommunicationOpData(const std::string& /*rankId*/, uint64_t /*timeOffset*/,
                                             const TraceSql::TimeRange& /*range*/,
                                             std::vector<Protocol::TraceSliceItem>& /*slices*/)
    {
        return false;
    }
    // Each communication operator with its memory-copy and reduce tasks.
    virtual bool QueryByteAlignmentAnalyzerData(std::vector<Communication::ByteAlignmentOperatorInfo>& /*operators*/)
    {
        return false;
    }

    // ---- Answers only one flavour gives ----

    // Slices of plain lanes named `name`; true with nothing appended when there are none.
    virtual bool QueryTextSlicesByName(const std::string& /*name*/, const std::string& /*metaType*/,
                                       std::vector<Protocol::NamedSliceItem>& /*slices*/)
    {
        return true;
    }
    // Overlapped and not-overlapped communication time; false when there is no such data.
    virtual bool QueryCommunicationStatisticsData(const Protocol::SummaryStatisticParams& /*params*/,
                                                  std::vector<Protocol::SummaryStatisticsItem>& /*items*/)
    {
        return false;
    }
    // Start and end of one training step; false (outputs untouched) when unknown.
    virtual bool QueryStepDuration(const std::string& /*stepId*/, uint64_t& /*start*/, uint64_t& /*end*/)
    {
        return false;
    }
    // Operator count and time of one system-view layer; the starting value when unknown.
    virtual LayerOperatorTime QueryLayerOperatorTime(const Protocol::SystemViewParams& /*params*/,
                                                     const std::string& /*namePattern*/, uint64_t /*minTimestamp*/,
                                                     const std::string& /*windowClause*/)
    {
        return {};
    }
    // One page of the events of one lane ("unit/eventView"); false when there is no such data.
    virtual bool QueryEventsViewData(const Protocol::EventsViewParams& /*params*/,
                                     Protocol::EventsViewResponse& /*body*/, uint64_t /*minTimestamp*/)
    {
        return false;
    }
    // ---- Timeline answers of a profiler database ----
    // The bodies here are the "no data" answers (false, outputs untouched).

    // The samples of one counter lane in the request's window, appended to `samples`.
    virtual bool QueryUnitCounter(const Protocol::UnitCounterParams& /*params*/, uint64_t /*minTimestamp*/,
                                  std::vector<Protocol::UnitCounterPoint>& /*samples*/)
    {
        return false;
    }
    // Per-name statistics of the slices of the selected lanes ("unit/threads"); `trackIds` runs
    // parallel to the request's metadataList (0: the lane has no track).
    virtual bool QueryThreads(const Protocol::UnitThreadsParams& /*params*/, Protocol::UnitThreadsResponse& /*out*/,
                              uint64_t /*timeOffset*/, const std::vector<uint64_t>& /*trackIds*/)
    {
        return false;
    }
    // The merged busy spans of one lane ("unit/threadTracesSummary"), appended to `spans`.
    virtual bool QueryThreadTracesSummary(const Protocol::UnitThreadTracesSummaryParams& /*params*/,
                                          std::vector<Protocol::TraceSummaryItem>& /*spans*/, uint64_t /*timeOffset*/)
    {
        return false;
    }
    // Every host-side slice of one meta type named `name`, appended to `slices`.
    virtual bool QueryHostSlicesByName(const std::string& /*name*/, const std::string& /*metaType*/,
                                       std::vector<Protocol::NamedSliceItem>& /*slices*/)
    {
        return false;
    }
    // One page of the occurrences of one operator on the lanes of `trackIds`.
    virtual bool QueryAllSameOperatorsDuration(const Protocol::UnitThreadsOperatorsParams& /*params*/,
                                               Protocol::UnitThreadsOperatorsResponse& /*out*/,
                                               uint64_t /*timeOffset*/, const std::vector<uint64_t>& /*trackIds*/)
    {
        return false;
    }
    // The lane and depth of the kernel named in the request that starts at its timestamp.
    virtual bool QueryKernelDepthAndThread(const Protocol::KernelParams& /*params*/, Protocol::OneKernelResponse& /*out*/,
                                           uint64_t /*timeOffset*/)
    {
        return false;
    }
    // One page of the system view's per-name statistics.
    virtual bool QuerySystemViewData(const Protocol::SystemViewParams& /*params*/,
                                     Protocol::SystemViewResponse& /*out*/, uint64_t /*timeOffset*/)
    {
        return false;
    }
    // One page of the single slices behind the system view.
    virtual bool QuerySystemViewTraceData(const Protocol::SystemViewParams& /*params*/,
                                          Protocol::SystemViewTraceResponse& /*out*/, uint64_t /*timeOffset*/)
    {
        return false;
    }
    // Compute time per accelerator core type with its share.
    virtual bool QueryComputeStatisticsData(const Protocol::SummaryStatisticParams& /*params*/,
                                            std::vector<Protocol::SummaryStatisticsItem>& /*items*/)
    {
        return false;
    }
    // (thread id, process id) of a track; two empty texts when unknown.
    virtual std::pair<std::string, std::string> QueryKernelTid(uint64_t /*trackId*/) { return {}; }

    // ---- Statistics, system view, kernels, advice and pipeline reads ----
    // Times in results are relative to `minTimestamp` (the global minimum, absolute ns);
    // request windows are relative to it and have no effect when their ends are equal.

    // The AI core frequency curve of one device; `maxFrequency` only rises, `minFrequency`
    // only falls.
    virtual bool QueryAICoreFreqData(const Protocol::ExpAnaAICoreFreqParams& /*params*/,
                                     Protocol::ExpAnaAICoreFreqResult& /*result*/,
                                     std::vector<Protocol::AICoreFreqPoint>& /*points*/, uint64_t& /*maxFrequency*/,
                                     uint64_t& /*minFrequency*/)
    {
        return false;
    }
    // The distinct compute-unit kinds of the kernels.
    virtual std::vector<std::string> QueryCoreType() { return {}; }
    // One filtered, ordered page of kernels with the kinds and the count of all matches.
    virtual bool QueryKernelDetailData(const Protocol::KernelDetailsParams& /*params*/,
                                       Protocol::KernelDetailsResult& /*result*/, uint64_t /*minTimestamp*/)
    {
        return false;
    }
    // The number of kernels the page's filters match.
    virtual uint64_t QueryTotalKernel(const Protocol::KernelDetailsParams& /*params*/, uint64_t /*minTimestamp*/)
    {
        return 0;
    }
    // The first slice of a name, with its start and lane.
    virtual bool QueryCommunicationKernelInfo(const std::string& /*name*/, const std::string& /*rankId*/,
                                              Protocol::CommunicationKernelResult& /*result*/)
    {
        return false;
    }
    // AI CPU kernels of the device that the advice flags: a listed type, data types outside
    // the rule of their type ("other" for types without a rule), or a long run.
    virtual bool QueryAICpuOpCanBeOptimized(const Advisor::AdvisorQueryParams& /*params*/,
                                            const std::vector<std::string>& /*opTypes*/,
                                            const std::map<std::string, Advisor::AICpuTypeRule>& /*typeRules*/,
                                            std::vector<Protocol::AdvisorOpItem>& /*items*/,
                                            uint64_t /*minTimestamp*/)
    {
        return false;
    }
    // Operator-library calls whose name occurs at least `countThreshold` times.
    virtual bool QueryBrqnnOpExceedThreshold(const Advisor::AdvisorQueryParams& /*params*/,
                                             uint64_t /*countThreshold*/,
                                             std::vector<Protocol::AdvisorOpItem>& /*items*/,
                                             uint64_t /*minTimestamp*/)
    {
        return false;
    }
    // Single-operator compile-and-execute calls, none unless there are `countThreshold`.
    virtual bool QueryOperatorDispatchData(const Advisor::AdvisorQueryParams& /*params*/,
                                           std::vector<Protocol::AdvisorOpItem>& /*items*/,
                                           uint64_t /*minTimestamp*/, uint64_t /*countThreshold*/)
    {
        return false;
    }
    // Calls of the optimizer steps named in `optimizerNames` (quoted, comma-separated).
    virtual bool QueryAffinityOptimizer(const Advisor::AdvisorQueryParams& /*params*/,
                                        const std::string& /*optimizerNames*/,
                                        std::vector<Protocol::TraceSliceItem>& /*items*/, uint64_t /*minTimestamp*/)
    {
        return false;
    }
    // Per lane, the outermost framework operator calls and the positions among them of the
    // calls named in `replaceableApis`.
    virtual bool QueryAffinityApi(const Advisor::AdvisorQueryParams& /*params*/,
                                  const std::set<std::string>& /*replaceableApis*/, uint64_t /*minTimestamp*/,
                                  std::map<uint64_t, std::vector<Protocol::FlowDetailItem>>& /*topLevelByTrack*/,
                                  std::map<uint64_t, std::vector<uint32_t>>& /*matchesByTrack*/)
    {
        return false;
    }
    // The same calls as one table of shared texts; by default QueryAffinityApi's answer moved in.
    virtual bool QueryAffinityCallTable(const Advisor::AdvisorQueryParams& params,
                                        const std::set<std::string>& replaceableApis, uint64_t minTimestamp,
                                        Timeline::AffinityCallTable& table)
    {
        std::map<uint64_t, std::vector<Protocol::FlowDetailItem>> calls;
        std::map<uint64_t, std::vector<uint32_t>> hits;
        if (!QueryAffinityApi(params, replaceableApis, minTimestamp, calls, hits)) {
            return false;
        }
        table = Timeline::ToAffinityCallTable(calls, hits);
        return true;
    }
    // One page of kernel runs that match a fusion rule, and the number of all matches.
    virtual bool QueryFusibleOperators(const Advisor::AdvisorQueryParams& /*params*/,
                                       const std::vector<Advisor::FusionRule>& /*rules*/,
                                       Protocol::FusibleOperatorResult& /*result*/, uint64_t /*minTimestamp*/)
    {
        return false;
    }
    // Every kernel run of the device and window of `params` that matches a fusion rule, in task
    // order with what each order column reads, for orders sorted in memory (OrderFusionMatches
    // orders them as QueryFusibleOperators would). Answered, Failed (logged), or RunStatement
    // where only QueryFusibleOperators orders this database's matches.
    virtual Timeline::FusionScanOutcome QueryFusionMatches(const Advisor::AdvisorQueryParams& /*params*/,
                                                           const std::vector<Advisor::FusionRule>& /*rules*/,
                                                           uint64_t /*minTimestamp*/,
                                                           std::vector<Timeline::FusionMatch>& /*matches*/)
    {
        return Timeline::FusionScanOutcome::RunStatement;
    }

    // ---- Slice-name search ----
    // With `tracks` empty and the request's metadataList empty the whole database is searched;
    // with `tracks` empty but lock entries given (no locked lane is in this rank) nothing is.
    // Otherwise each track is searched inside its own window (absolute ns). Start times in
    // answers are relative to `timeOffset`. The bodies here answer nothing, with an error line.

    // A search that cannot run (a statement that does not prepare or fails while it steps, such
    // as a damaged file) says so: false, with SQLite's reason in `error`; it never passes for
    // "no match".

    // Adds up per-track counts; an addition that would pass the largest unsigned 32-bit value
    // is not made (one warning) and the sum so far is the result.
    static uint32_t SumTrackCounts(const std::vector<uint32_t>& counts);
    // SumTrackCounts of the "count" column of every row; false, with the reason in `error`,
    // when a step fails.
    static bool SumCountRows(SqliteResultSet& rows, uint32_t& count, std::string& error);
    // How many slices match, into `count` (0 when the search fails).
    virtual bool QuerySliceNameCount(const Protocol::SearchCountParams& params,
                                     const std::vector<SearchTrackFilter>& tracks, uint32_t& count,
                                     std::string& error);
    // The index-th match (zero-based) in time order into `out`; false when there is none, and
    // false with `error` set when the search fails.
    virtual bool QuerySliceName(const Protocol::SearchSliceParams& params, uint32_t index, uint64_t timeOffset,
                                Protocol::SearchSliceResponse& out, const std::vector<SearchTrackFilter>& tracks,
                                std::string& error);
    // Reads ahead what the index-th match's step over the whole database will look in (the kept
    // list of the matches, or its head), answering nothing and logging no step of its own: a step
    // past the last match is the step's failure, not the read's. Nothing by default: a database
    // that keeps no list of matches has nothing to read ahead.
    virtual void ReadSliceMatchesAhead(const Protocol::SearchSliceParams& params, uint32_t index,
                                       uint64_t timeOffset);
    // One page of matches appended to out.searchAllSlicesDetails, with the total in out.count.
    virtual bool SearchAllSlicesDetails(const Protocol::SearchAllSlicesParams& params,
                                        Protocol::SearchAllSlicesResponse& out, uint64_t timeOffset,
                                        const std::vector<SearchTrackFilter>& tracks);
    // Refills the light cache of every match of the whole database; false when none matched
    // or the read failed.
    virtual bool LoadSliceCache(LightSliceCache& cache, const Protocol::SearchAllSlicesParams& params,
                                uint64_t timeOffset);
    // The details of the referenced cache rows, appended to `out`.
    virtual bool QuerySliceDetailsByRowIds(const LightSliceCache& cache, const std::vector<SliceRowRef>& rows,
                                           const Protocol::SearchAllSlicesParams& params,
                                           std::vector<Protocol::SliceDetailItem>& out, uint64_t timeOffset);

    // ---- The lane tree of a rank ----

    // Appends the lanes the timeline draws for one rank (`rankId`) to `out`, as roots that
    // own their children; false when there are none to give.
    virtual bool QueryUnitMetadata(const std::string& /*rankId*/,
                                   std::vector<std::unique_ptr<Protocol::UnitTrack>>& /*out*/)
    {
        return false;
    }

    // ---- Hardware streams by model ----

    // One group per valid model id, in byte-wise order of the model ids (the ids themselves
    // are not kept), each with its streams' thread ids. The empty model id and "4294967295"
    // are skipped with a warning each. False, with `groups` cleared, when the database gives
    // no model ids at all. One body serves both flavours.
    virtual bool QueryGroupedHardwareThreads(std::vector<HardwareThreadGroup>& groups);
    // Stream id -> the model id its tasks run; empty when unknown.
    virtual std::map<std::string, std::string> QueryHardwareThreadModelIds() { return {}; }

    // The data carries the MAC-unit metric in its older form (mac_time instead of
    // aiv_vec_time). Set by the system-view key-column checks, only ever from false to true;
    // the kernel queries pick their cube-time columns by it.
    bool UsesMacTime() const { return useMacTime; }
    void SetUseMacTime() { useMacTime = true; }

protected:
    // Runs one model-id statement of QueryHardwareThreadModelIds and hands each row to
    // `readRow`; a statement that does not prepare or run is logged with the model-id texts.
    void ForEachModelIdRow(const std::string& sql, const std::function<void(SqliteResultSet&)>& readRow);

private:
    bool useMacTime = false;
};

}  // namespace Vorn::Module::Timeline
