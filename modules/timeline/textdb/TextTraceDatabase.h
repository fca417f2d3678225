#pragma once
// The trace database the system builds from one rank's imported JSON traces: the tables
// slice, thread, process, flow and counter, the import state in "status_info", the card alias
// in "META_DATA", and the ftrace statistics tables.
//
// One object is one pooled connection. Several objects of one file write at once, each from
// the one task that borrowed it; every statement that writes runs under the file's shared
// path lock. Writing follows the import:
//
//   db.PrepareAllStatements();
//   db.AddProcess(process); db.AddThread(thread); db.AddSlice(slice);   // per event
//   db.UpdateThreadName(meta);                                          // metadata events
//   db.FlushAll();                                                      // end of a chunk
//
// Slices, flows and counters go out in multi-row INSERTs of 1000 rows as each list fills;
// threads and processes are kept once per track and pid and upserted by FlushAll without
// overwriting what metadata events stored. Metadata events are folded: the last of each kind
// for a pid or track is kept and written once, in the order the first of them came, before the
// next batch or by FlushAll (ahead of the thread and process upserts, as when each was written
// at once). Traces that repeat their metadata with every slice would otherwise cost one write
// per repeat. A write that fails drops its rows, logs, and sets the connection's write-error
// flag (HasWriteError) until the borrower clears it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "database/ThreadEvent.h"
#include "database/TraceEvents.h"
#include "modules/timeline/cache/LaneDigest.h"
#include "modules/timeline/textdb/SliceDepthCollector.h"
#include "modules/timeline/textdb/TextTraceFtrace.h"
#include "modules/timeline/textdb/WriteBehind.h"
#include "modules/timeline/tracedb/TextTraceRows.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"

namespace Vorn::Module::Timeline {

struct FlowPoint;
struct TextFlowRow;

// The greatest depth of one (track, python_function or not) group of slices.
struct LaneDepthMaximum {
    int64_t trackId = 0;
    bool python = false;
    uint32_t maxDepth = 0;
};

// One row of an import's slice batch with the depth it is written with.
struct DepthSlice {
    const Trace::Slice* slice = nullptr;
    uint32_t depth = 0;
};

class FlowRepoInterface;
class SliceRepoHelper;

class TextTraceDatabase : public VirtualTraceDatabase {
public:
    static constexpr size_t BATCH_SIZE = 1000;
    // Status key of the SourceStamps of the trace files the tables were imported from.
    static constexpr const char* SOURCE_STAMPS_KEY = "Timeline source files";
    // Full batches queued for the write-behind thread before the caller waits.
    static constexpr size_t WRITE_BEHIND_BATCHES = 16;
    // Track id -> (tid, pid).
    using ThreadMap = std::map<uint64_t, std::pair<std::string, std::string>>;

    // Not opened here: the pool opens it with OpenDb.
    explicit TextTraceDatabase(std::shared_ptr<std::recursive_mutex> pathLock);
    // Flushes what is still pending, then releases the statements before the connection.
    ~TextTraceDatabase() override;

    // Base open, then SetConfig, AddGroupIdColumn and the version check; a file of another
    // schema version comes back empty.
    bool OpenDb(const std::string& path, bool clear) override;
    // WAL, synchronous OFF and case-sensitive LIKE.
    bool SetConfig() override;

    // ---- Schema and maintenance ----

    // Creates the five tables; fails while any of them exists.
    bool CreateTables();
    // Drops the five tables and the lane summary (never the ftrace tables, the status or
    // metadata tables).
    bool DropTraceTables();
    // Adds `group_id` to a slice table written before the column existed.
    bool AddGroupIdColumn();
    // The indexes of the queries and of DeleteEmptyThreads; run after the bulk insert.
    bool CreateIndexes();
    // Removes threads with no slice whose tid names no counter; true once the statement ran.
    bool DeleteEmptyThreads();
    // Removes flow points whose track has no slice; true once the statement ran.
    bool DeleteEmptyFlows();
    bool SetParseStatus(const std::string& value);
    bool CheckParseStatus(const std::string& value);
    // Releases the cached write statements and allows PrepareAllStatements again.
    void FinalizeStatements();

    // ---- Batched writing ----

    // Prepares the cached write statements once in the object's life.
    bool PrepareAllStatements();
    // The three 1000-row batch statements.
    bool PrepareInsertStatements();
    // The metadata and the thread/process upserts.
    bool PrepareProcessThreadStatements();
    std::unique_ptr<SqliteStatement> CreateSliceInsertStatement(size_t rows);
    std::unique_ptr<SqliteStatement> CreateSliceDepthInsertStatement(size_t rows);
    std::unique_ptr<SqliteStatement> CreateFlowInsertStatement(size_t rows);
    std::unique_ptr<SqliteStatement> CreateCounterInsertStatement(size_t rows);

    // Each keeps a copy (or takes the record over); the 1000th pending record writes the list.
    bool AddSlice(const Trace::Slice& slice);
    bool AddSlice(Trace::Slice&& slice);
    bool AddFlow(const Trace::Flow& flow);
    bool AddFlow(Trace::Flow&& flow);
    bool AddCounter(const Trace::Counter& counter);
    bool AddCounter(Trace::Counter&& counter);
    // Kept once per track id / pid until FlushAll; the first one stays.
    bool AddThread(const Trace::ThreadEvent& thread);
    bool AddProcess(const Trace::ProcessEvent& process);

    // One multi-row INSERT of the whole list (at most 1000 records); an empty list writes
    // nothing and succeeds.
    bool InsertSliceList(const std::vector<Trace::Slice>& slices);
    virtual bool InsertFlowList(const std::vector<Trace::Flow>& flows);
    bool InsertCounterList(const std::vector<Trace::Counter>& counters);
    // The pending threads / processes, keeping names, ids and sort indexes already stored.
    bool InsertThreadInfo();
    bool InsertProcessInfo();
    // Writes and empties everything pending; a failed ftrace list stays pending.
    void FlushAll();
    // Empties every pending list and set without writing (batches already handed to the
    // write-behind thread are written first).
    void DiscardPending();

    // From now on each batch that fills is written, with the metadata folded before it, by a
    // thread of this connection's own, in the order the batches filled, while the caller goes
    // on adding records; no other statement may run on the connection meanwhile. FlushAll,
    // DiscardPending and StopWriteBehind wait for those writes; HasWriteError tells of them
    // once one of the three has returned.
    void StartWriteBehind();
    // Waits for the writes handed over; afterwards every write is the caller's again.
    void StopWriteBehind();

    // Metadata events, kept until the next write (the last of a kind per pid or track wins);
    // names and labels overwrite what is stored. A failed write is logged with the kind's text
    // and flags the connection.
    bool UpdateProcessName(const Trace::MetaData& meta);
    bool UpdateProcessLabel(const Trace::MetaData& meta);
    bool UpdateProcessSortIndex(const Trace::MetaData& meta);
    bool UpdateThreadName(const Trace::MetaData& meta);
    bool UpdateThreadSortIndex(const Trace::MetaData& meta);

    // Set by any failed write since the last ClearWriteError.
    bool HasWriteError() const { return writeError; }
    // SQLite's message of the first failed write since the last ClearWriteError.
    const std::string& GetWriteErrorMessage() const { return writeErrorMessage; }
    void ClearWriteError()
    {
        writeError = false;
        writeErrorMessage.clear();
    }

    // ---- Depth input ----

    // Every slice this connection writes from now on is handed to `collector` (nullptr: to
    // none); a replacement of the whole table clears it first.
    // Also starts the connection's depth guess afresh.
    void SetDepthCollector(std::shared_ptr<SliceDepthCollector> collector);
    const std::shared_ptr<SliceDepthCollector>& GetDepthCollector() const { return depthCollector; }

    // ---- Slice replacement ----

    // Appends every slice in table order; false unless every row was read.
    virtual bool QuerySliceList(std::vector<TextSliceRow>& rows);
    // Swaps the whole slice table for `rows` in one transaction (new ids; depths NULL, or
    // guessed while an import's collector is attached); on false the table is left as it was.
    virtual bool ReplaceSlices(const std::vector<TextSliceRow>& rows);

    // ---- Readers of the import road ----

    bool QueryExtremumTimestamp(uint64_t& minTimestamp, uint64_t& maxTimestamp) override;
    ThreadMap QueryAllThreads();
    // Ordered by sort index, then stored name.
    std::vector<TextProcessInfo> QueryAllProcesses();
    // Tid of each "Stream..." thread -> the model id in its slices' arguments (TextTraceModelIds.cpp).
    std::map<std::string, std::string> QueryHardwareThreadModelIds() override;

    // ---- Thread lanes and lookups by track, process, slice and flag (TextTraceThreads.cpp) ----

    // The slices of the selected lanes in the window and depth range, summed up by name. The
    // track ids run parallel to metadataList; a missing or 0 id and a window ending before it
    // starts skip the entry (logged). The python call-stack lane of a thread shows only its
    // "python_function" slices, its plain lane only the others. Always true.
    bool QueryThreads(const Protocol::UnitThreadsParams& params, Protocol::UnitThreadsResponse& out,
                      uint64_t minTimestamp, const std::vector<uint64_t>& trackIds) override;
    // The merged busy spans of every thread of `processId` in the window; a metric lane runs
    // no statement and gives none.
    bool QueryThreadTracesSummary(const Protocol::UnitThreadTracesSummaryParams& params,
                                  std::vector<Protocol::TraceSummaryItem>& spans, uint64_t minTimestamp) override;
    // The track ids of the threads of `pid`, in the order the database gives them.
    std::vector<uint64_t> QueryTrackIdsByPid(const std::string& pid);
    // The slice's track id into `point.trackId` and its flag id into `point.flowId`; true once
    // read, also when there is no such slice (the record is then untouched).
    bool QuerySliceById(const std::string& sliceId, FlowPoint& point);
    // Id and depth of each slice of the track carrying the flag id.
    std::vector<Protocol::NamedSliceItem> QuerySimpleSliceByFlagAndTrackId(const std::string& flagId,
                                                                           uint64_t trackId);

    // ---- The lane tree of the rank (TextTraceUnitMetadata.cpp) ----

    // (pid, counter name) -> the args of one of its samples.
    using CounterInfoMap = std::map<std::pair<std::string, std::string>, std::string>;

    // Processes (nested by parentPid), each with its thread, python call-stack and counter
    // lanes, then the CPU and NPU metric lanes the counters move to. Always true.
    bool QueryUnitMetadata(const std::string& rankId, std::vector<std::unique_ptr<Protocol::UnitTrack>>& out) override;
    // pid -> its threads by sort index, then name.
    std::map<std::string, std::vector<TextThreadInfo>> QueryAllThreadsByPid();
    CounterInfoMap QueryAllCounterInfo();
    // The member names of a counter's args, sorted byte-wise: {"write":1,"read":2} -> read,
    // write. Empty (logged) for text that is not a JSON object.
    static std::vector<std::string> GetCounterDataType(const std::string& args);
    // Appends the counter or thread lane of `thread` to `process`.
    static void AddThreadTrack(const std::string& rankId, const CounterInfoMap& counters, Protocol::UnitTrack& process,
                               const TextThreadInfo& thread);

    // ---- The rank's stored lane summary (TextTraceLaneSummary.cpp) ----
    // What the lane tree, the stream groups and the time range need of the slice and counter
    // tables (the deepest row per track, python call stacks apart; one sample per counter; the
    // model id rows of the streams; the extreme timestamps), taken once when the import
    // completes, so that a re-open reads a few rows instead of both tables. It counts only
    // while its stamp holds the rank's present parse status and its guard triggers on slice
    // and counter exist: a build that knows nothing of it drops those tables (and the
    // triggers) on a fresh import, and any later write to them empties the stamp.

    // The summary, then `value` as the parse status, in one transaction. When the summary
    // cannot be written the status alone is (logged); false only when that fails too.
    bool SetParseStatusWithLaneSummary(const std::string& value);
    // The greatest depth of each (track, python or not) as the depth pass of an import has just
    // written them: the next summary takes them instead of scanning slice. Dropped by any slice
    // write of this connection and when an import's collector is attached or detached.
    void SetKnownLaneDepths(std::vector<LaneDepthMaximum> maxima) { knownLaneDepths = std::move(maxima); }
    // The lanes as the depth pass of an import has just laid them out, kept compact in the
    // slice cache under the file's path for the first request of a wide window (LaneDigest.h).
    // Any slice write of a connection of the file drops them, as does an import's start.
    void SetLaneDigests(SharedFileLaneDigests digests);
    // The digests kept beside a current lane summary for a later open, unless some are there
    // already; false when the summary is not current or the write fails.
    bool StoreLaneDigests(const FileLaneDigests& digests);
    // The digests stored beside a current summary; null without them or when one is damaged.
    SharedFileLaneDigests ReadStoredLaneDigests();
    // A rank whose parse status is `value` and that has no current summary (imported by an
    // older build, or written to since) gets one; true when a current one is there afterwards.
    bool EnsureLaneSummary(const std::string& value);
    // True when the stored summary belongs to the rows as they are.
    bool HasCurrentLaneSummary();
    // Drops the summary's tables and triggers; true also when there were none.
    bool DropLaneSummary();
    // Answers of other questions about the rows, kept beside the summary under a key that
    // names the question and its inputs: none unless the summary is current and holds one;
    // storing needs a current summary (false without).
    std::optional<bool> QueryStoredAnswer(const std::string& key);
    bool StoreAnswer(const std::string& key, bool answer);

    // The samples of counter `threadName` of process `pid` in the window, equal successive
    // values collapsed, thinned to COUNTER_POINT_LIMIT, the last sample repeated.
    bool QueryUnitCounter(const Protocol::UnitCounterParams& params, uint64_t minTimestamp,
                          std::vector<Protocol::UnitCounterPoint>& samples) override;

    // ---- Slice-name search (TextTraceSearch.cpp) ----
    // A window keeps the slices that lie wholly inside it; the python-function window of a
    // thread holds its "python_function" slices, the plain window the others.

    bool QuerySliceNameCount(const Protocol::SearchCountParams& params, const std::vector<SearchTrackFilter>& tracks,
                             uint32_t& count, std::string& error) override;
    bool QuerySliceName(const Protocol::SearchSliceParams& params, uint32_t index, uint64_t minTimestamp,
                        Protocol::SearchSliceResponse& out, const std::vector<SearchTrackFilter>& tracks,
                        std::string& error) override;
    void ReadSliceMatchesAhead(const Protocol::SearchSliceParams& params, uint32_t index,
                               uint64_t minTimestamp) override;
    bool QuerySliceNameCountInAllTracks(const Protocol::SearchCountParams& params, uint32_t& count,
                                        std::string& error);
    bool QuerySliceNameInAllTracks(const Protocol::SearchSliceParams& params, uint32_t index, uint64_t minTimestamp,
                                   Protocol::SearchSliceResponse& out, std::string& error);
    // The order column must be one of the page's result columns (name, timestamp, duration,
    // id, tid, pid, depth; "s." or "t." in front is the same column), else false.
    bool SearchAllSlicesDetails(const Protocol::SearchAllSlicesParams& params, Protocol::SearchAllSlicesResponse& out,
                                uint64_t minTimestamp, const std::vector<SearchTrackFilter>& tracks) override;
    bool SearchAllSlicesDetailsInAllTracks(const Protocol::SearchAllSlicesParams& params,
                                           Protocol::SearchAllSlicesResponse& out, uint64_t minTimestamp);
    // The page statement over the windows; empty when the order column is refused.
    static std::string BuildLockedSearchAllSlicesSql(const Protocol::SearchAllSlicesParams& params,
                                                     const std::vector<SearchTrackFilter>& tracks);
    // Rows of a page statement (name, timestamp, duration, id, tid, pid, depth by position);
    // a slice that starts before `minTimestamp` is left out.
    static void ReadSearchSliceDetails(const Protocol::SearchAllSlicesParams& params,
                                       Protocol::SearchAllSlicesResponse& out, uint64_t minTimestamp,
                                       SqliteResultSet& rows);
    // Every match in database order: name, row id, start, duration (tag 0).
    bool LoadSliceCache(LightSliceCache& cache, const Protocol::SearchAllSlicesParams& params,
                        uint64_t minTimestamp) override;
    // The rows in the order the database returns them; ids no longer there are left out.
    bool QuerySliceDetailsByRowIds(const LightSliceCache& cache, const std::vector<SliceRowRef>& rows,
                                   const Protocol::SearchAllSlicesParams& params,
                                   std::vector<Protocol::SliceDetailItem>& out, uint64_t minTimestamp) override;

    // ---- Slices by name and same operators (TextTraceSlicesByName.cpp) ----

    // Slices named exactly `name` on python call-stack lanes; nothing unless `metaType` is
    // "PYTORCH_API_PYTHON_STACK".
    bool QueryHostSlicesByName(const std::string& name, const std::string& metaType,
                               std::vector<Protocol::NamedSliceItem>& slices) override;
    // The same on plain lanes; nothing unless `metaType` is "TEXT".
    bool QueryTextSlicesByName(const std::string& name, const std::string& metaType,
                               std::vector<Protocol::NamedSliceItem>& slices) override;
    // Whether a slice named one of `names` lies on a thread of a process labelled `label`
    // whose name is none of `excludedProcessNames` (a process without a name or label is
    // left out); the statement stops at the first such slice. Nothing when it fails.
    std::optional<bool> HasNamedSliceOnLabelledProcesses(const std::vector<std::string>& names,
                                                         const std::string& label,
                                                         const std::vector<std::string>& excludedProcessNames);
    // One page of the slices named `params.name` on the tracks that touch the window, with the
    // count of all of them. The order column must be timestamp, duration, id, depth or
    // track_id, else false.
    bool QueryAllSameOperatorsDuration(const Protocol::UnitThreadsOperatorsParams& params,
                                       Protocol::UnitThreadsOperatorsResponse& out, uint64_t minTimestamp,
                                       const std::vector<uint64_t>& trackIds) override;
    // Appends the rows of page `current`; rows before `minTimestamp` or outside the depth
    // range are dropped before paging.
    static void ReadSameOperatorsPage(SqliteResultSet& rows, uint64_t minTimestamp,
                                      const Protocol::UnitThreadsOperatorsParams& params,
                                      Protocol::UnitThreadsOperatorsResponse& out);
    // `trackList` is the ids as decimal numbers joined by ", ".
    uint64_t QuerySameOperatorsCount(const std::string& name, const std::string& trackList, uint64_t start,
                                     uint64_t end, bool pythonFunction);

    // ---- Flows (TextTraceFlows.cpp) ----

    // Points of one flow id, in a map ordered by flow id.
    using FlowPointsById = std::map<std::string, std::vector<FlowPoint>>;

    // The flows that touch the selected slice, each endpoint bound to the slice it sits on,
    // grouped by category (ascending). Simulation traces pair the two points of the slice's
    // flag id instead. Always true.
    bool QueryUnitFlows(const Protocol::UnitFlowsParams& params, std::vector<Protocol::UnitFlowGroup>& categories,
                        uint64_t minTimestamp, uint64_t trackId) override;
    bool QuerySimulationUnitFlows(const Protocol::UnitFlowsParams& params,
                                  std::vector<Protocol::UnitFlowGroup>& categories, uint64_t minTimestamp);
    // Pairs the points of every flow id with two points or more; a flow with an end before
    // `minTimestamp` is dropped, the others are made relative to it.
    static void AssembleUnitFlows(std::vector<Protocol::UnitFlowGroup>& categories, uint64_t minTimestamp,
                                  FlowPointsById& pointsByFlowId);
    bool QueryFlowCategoryList(std::vector<std::string>& categories) override;
    // The points of one flow id.
    std::vector<TextFlowRow> QuerySingleFlowDetail(const std::string& flowId);

    // ---- Card alias and constant answers ----

    bool SetCardAlias(const Protocol::SetCardAliasParams& params) override;
    std::string QueryCardAlias() override;
    std::string GetHostName() override;
    std::string GetRawHostName() override;
    bool QueryDeviceSlicesByName(const std::string& rankId, const std::string& name, const std::string& metaType,
                                 std::vector<Protocol::NamedSliceItem>& slices) override;
    bool QueryFwdBwdDataFromKvix(std::vector<Protocol::TraceSliceItem>& slices) override;
    bool QueryCommunicationOpsWithConnectionId(std::vector<Protocol::TraceSliceItem>& slices) override;

    // ---- Ftrace statistics ----

    // Creates the table when missing and adds the four IRQ columns an older one lacks; true
    // also when one of those additions fails.
    bool CreateTraceTaskSummaryTable();
    bool CreateTraceIrqDetailTable();
    // Each keeps a copy; the 1000th pending record writes the list.
    bool AddTraceTaskSummary(const TraceTaskSummary& summary);
    bool AddTraceIrqDetail(const TraceIrqDetail& detail);
    // One plain multi-row INSERT: a key already stored fails the whole list.
    bool InsertTraceTaskSummaryList(const std::vector<TraceTaskSummary>& summaries);
    bool InsertTraceIrqDetailList(const std::vector<TraceIrqDetail>& details);
    // Adds the two counts to the row of (comm, pid, cpu_id); no such row changes nothing.
    bool UpdateTraceTaskSummaryCsCount(const std::string& comm, int64_t pid, int32_t cpuId, int64_t csCount,
                                       int64_t csInvoluntaryCount);
    // Adds the summed interrupt counts and times of `trace_irq_detail` to the task rows.
    bool AggregateIrqToTaskSummary();

    // ---- Statistics, system view, kernels, advice and pipeline reads ----
    // (TextTraceStatistics.cpp, TextTraceSystemView.cpp, TextTraceKernel.cpp,
    // TextTraceAdvisor.cpp, TextTracePipeline.cpp)

    // Kernel time per compute-unit kind (microseconds, from "kernel_detail"), with shares.
    bool QueryComputeStatisticsData(const Protocol::SummaryStatisticParams& params,
                                    std::vector<Protocol::SummaryStatisticsItem>& items) override;
    // The overlapped and the not-overlapped communication item (microseconds), in the step's
    // window when a step is given.
    bool QueryCommunicationStatisticsData(const Protocol::SummaryStatisticParams& params,
                                          std::vector<Protocol::SummaryStatisticsItem>& items) override;
    // The window of the slice "ProfilerStep#<stepId>"; true (outputs untouched) also when no
    // such slice exists.
    bool QueryStepDuration(const std::string& stepId, uint64_t& start, uint64_t& end) override;
    bool QueryAICoreFreqData(const Protocol::ExpAnaAICoreFreqParams& params, Protocol::ExpAnaAICoreFreqResult& result,
                             std::vector<Protocol::AICoreFreqPoint>& points, uint64_t& maxFrequency,
                             uint64_t& minFrequency) override;

    LayerOperatorTime QueryLayerOperatorTime(const Protocol::SystemViewParams& params, const std::string& namePattern,
                                             uint64_t minTimestamp, const std::string& windowClause) override;
    bool QuerySystemViewData(const Protocol::SystemViewParams& params, Protocol::SystemViewResult& result,
                             uint64_t minTimestamp) override;
    bool QuerySystemViewTraceData(const Protocol::SystemViewParams& params, Protocol::SystemViewTraceResult& result,
                                  uint64_t minTimestamp) override;

    std::pair<std::string, std::string> QueryKernelTid(uint64_t trackId) override;
    std::vector<std::string> QueryCoreType() override;
    bool QueryKernelDetailData(const Protocol::KernelDetailsParams& params, Protocol::KernelDetailsResult& result,
                               uint64_t minTimestamp) override;
    uint64_t QueryTotalKernel(const Protocol::KernelDetailsParams& params, uint64_t minTimestamp) override;
    bool QueryKernelDepthAndThread(const Protocol::KernelParams& params, Protocol::OneKernelResult& result,
                                   uint64_t minTimestamp) override;
    bool QueryCommunicationKernelInfo(const std::string& name, const std::string& rankId,
                                      Protocol::CommunicationKernelResult& result) override;
    // (name, view name) of every row of "data_table", by id.
    std::vector<std::pair<std::string, std::string>> QueryTableDataNames();

    bool QueryAICpuOpCanBeOptimized(const Advisor::AdvisorQueryParams& params, const std::vector<std::string>& opTypes,
                                    const std::map<std::string, Advisor::AICpuTypeRule>& typeRules,
                                    std::vector<Protocol::AdvisorOpItem>& items, uint64_t minTimestamp) override;
    bool QueryBrqnnOpExceedThreshold(const Advisor::AdvisorQueryParams& params, uint64_t countThreshold,
                                     std::vector<Protocol::AdvisorOpItem>& items, uint64_t minTimestamp) override;
    bool QueryOperatorDispatchData(const Advisor::AdvisorQueryParams& params,
                                   std::vector<Protocol::AdvisorOpItem>& items, uint64_t minTimestamp,
                                   uint64_t countThreshold) override;
    bool QueryAffinityOptimizer(const Advisor::AdvisorQueryParams& params, const std::string& optimizerNames,
                                std::vector<Protocol::TraceSliceItem>& items, uint64_t minTimestamp) override;
    bool QueryAffinityApi(const Advisor::AdvisorQueryParams& params, const std::set<std::string>& replaceableApis,
                          uint64_t minTimestamp,
                          std::map<uint64_t, std::vector<Protocol::FlowDetailItem>>& topLevelByTrack,
                          std::map<uint64_t, std::vector<uint32_t>>& matchesByTrack) override;
    bool QueryAffinityCallTable(const Advisor::AdvisorQueryParams& params, const std::set<std::string>& replaceableApis,
                                uint64_t minTimestamp, Timeline::AffinityCallTable& table) override;
    bool QueryFusibleOperators(const Advisor::AdvisorQueryParams& params, const std::vector<Advisor::FusionRule>& rules,
                               Protocol::FusibleOperatorResult& result, uint64_t minTimestamp) override;
    Timeline::FusionScanOutcome QueryFusionMatches(const Advisor::AdvisorQueryParams& params,
                                                   const std::vector<Advisor::FusionRule>& rules,
                                                   uint64_t minTimestamp,
                                                   std::vector<Timeline::FusionMatch>& matches) override;

    // Holds the path lock for the whole read: the temporary pair table is rebuilt each call.
    bool QueryFwdBwdDataByFlow(const std::string& rankId, uint64_t minTimestamp,
                               const std::pair<uint64_t, uint64_t>& range,
                               std::vector<Protocol::TraceSliceItem>& items) override;
    bool QueryP2PCommunicationOpData(const std::string& rankId, uint64_t minTimestamp,
                                     const std::pair<uint64_t, uint64_t>& range,
                                     std::vector<Protocol::TraceSliceItem>& items) override;
    bool QueryByteAlignmentAnalyzerData(std::vector<Communication::ByteAlignmentOperatorInfo>& operators) override;

    // ---- Events view and ftrace statistics pages ----

    // One page of the slices of the request's process (TraceSql::QueryEventsViewText on a
    // statement of this connection); false when the database is closed or the query fails.
    bool QueryEventsViewData(const Protocol::EventsViewParams& params, Protocol::EventsViewResponse& body,
                             uint64_t minTimestamp) override;
    // One page of `trace_task_summary`, filtered ("cpu", "pid" and "comm" match the value
    // anywhere in their text; other names are ignored) and ordered by the column of the sort
    // key (TaskSummaryColumnByKey; "running_ns" otherwise), ascending only for "ascend".
    // `total` gets the number of matching rows. Both reads hold the path lock.
    std::vector<TraceTaskSummary> QueryTraceTaskSummary(const Protocol::SystemViewFtraceStatParams& params,
                                                        uint64_t offset, uint64_t limit, int64_t& total);

    // ---- Helpers of the query operations ----

    // "PYTORCH_API_PYTHON_STACK" for a python stack, else "TEXT".
    static std::string GetTextMetaTypeName(bool isPythonStack);
    // "7", true -> "python_stack:text:7"; "7", false -> "7".
    static std::string MakePythonStackThreadId(const std::string& threadId, bool isPythonStack);
    // " -7a" -> -7, "abc" -> 0, "99999999999" -> 0 (outside 32 bits).
    static int32_t StringToIntOrZero(const std::string& text);
    // Lead bytes and continuation counts only; the empty text is valid.
    static bool IsValidUtf8(const char* bytes, size_t length);

private:
    // The SQL text and binding of one of the three batch tables.
    template <typename Record>
    struct BatchTable;

    template <typename Record>
    bool WriteBatch(const std::vector<Record>& records, std::unique_ptr<SqliteStatement>& cached,
                    const BatchTable<Record>& table);
    bool InsertSlicesWithDepths(const std::vector<Trace::Slice>& slices, const std::vector<uint32_t>& depths);
    // With the depths guessed for the rows (read only while an import's collector is attached).
    bool InsertSliceList(const std::vector<Trace::Slice>& slices, const std::vector<uint32_t>& depths);
    template <typename Record>
    bool AddToBatch(Record record, std::vector<Record>& pending);
    // Runs one cached upsert of a metadata event under the path lock.
    template <typename Bind>
    bool RunUpdate(SqliteStatement* statement, const char* failureText, const Bind& bind);
    // Writes the folded metadata events with their statements (2 to 6) and empties them.
    bool WritePendingMetadata();
    // Writes folded metadata events taken from the connection, in the order they came.
    struct PendingMetadata;
    bool WriteMetadata(const PendingMetadata& folded);
    // The full batch goes out after the metadata folded before it: here, or on the write-behind
    // thread, which then owns both.
    template <typename Record>
    void WriteFullBatch(std::vector<Record>& pending);
    template <typename Record>
    bool InsertList(const std::vector<Record>& records);
    template <typename Record>
    bool WriteFtraceBatch(const std::vector<Record>& records, std::unique_ptr<SqliteStatement>& cached);
    // Steps a bound batch once under the path lock, then clears its bindings; a failure is
    // logged with `failureText` and flags the connection.
    bool StepBatch(SqliteStatement& statement, const char* failureText);
    // ExecSql under the path lock; `closedText` is logged instead when the database is closed.
    bool ExecLockedIfOpen(const std::string& sql, const char* closedText);
    // The statements whose answers the lane summary keeps.
    std::string AllCounterInfoSql() const;
    std::string ExtremumTimestampSql() const;
    static std::string StreamModelIdSql();
    // (pid, converted name) -> args of the rows `sql` gives.
    CounterInfoMap ReadCounterInfo(const std::string& sql);
    // (name, table) of the lane summary's triggers as the file holds them.
    std::set<std::pair<std::string, std::string>> ReadGuards();
    // The stored time range; false when there is no current summary.
    bool ReadStoredExtremumTimestamp(uint64_t& minTimestamp, uint64_t& maxTimestamp);
    // The greatest depth of each (track, python or not) into lane_summary_depth.
    bool FillLaneDepths();
    // The summary's statements in one transaction; the caller holds the path lock.
    bool WriteLaneSummary(const std::string& parseStatus);
    // Runs one statement straight on the connection, without ExecSql's log line.
    bool ExecOnConnection(const char* sql);
    void MarkWriteError()
    {
        if (!writeError) {
            writeErrorMessage = GetErrorMessage();
        }
        writeError = true;
    }

    std::string sliceTable = "slice";
    std::string threadTable = "thread";
    std::string processTable = "process";
    std::string flowTable = "flow";
    std::string counterTable = "counter";
    std::string parseStatusKey = "Timeline files parsing status";
    int32_t kernelLookupHalfWidth = 500;  // ns either side of a time point
    std::string cardAliasKey = "RANK_LABEL";
    bool statementsPrepared = false;

    std::unique_ptr<SqliteStatement> sliceBatchStatement;             // 1
    std::unique_ptr<SqliteStatement> processNameStatement;            // 2
    std::unique_ptr<SqliteStatement> processLabelStatement;           // 3
    std::unique_ptr<SqliteStatement> processSortIndexStatement;       // 4
    std::unique_ptr<SqliteStatement> threadNameStatement;             // 5
    std::unique_ptr<SqliteStatement> threadSortIndexStatement;        // 6
    std::unique_ptr<SqliteStatement> flowBatchStatement;              // 7
    std::unique_ptr<SqliteStatement> counterBatchStatement;           // 8
    std::unique_ptr<SqliteStatement> threadUpsertStatement;           // 9
    std::unique_ptr<SqliteStatement> processUpsertStatement;          // 10
    std::unique_ptr<SqliteStatement> taskSummaryBatchStatement;       // 11
    std::unique_ptr<SqliteStatement> irqDetailBatchStatement;         // 12
    std::unique_ptr<SqliteStatement> taskSummaryCsUpdateStatement;    // 13

    std::vector<Trace::Slice> pendingSlices;
    std::vector<Trace::Flow> pendingFlows;
    std::vector<Trace::Counter> pendingCounters;
    std::map<uint64_t, Trace::ThreadEvent> pendingThreads;      // by track id
    std::map<std::string, Trace::ProcessEvent> pendingProcesses;  // by pid, byte-wise
    std::vector<TraceTaskSummary> pendingTaskSummaries;
    std::vector<TraceIrqDetail> pendingIrqDetails;
    enum class MetadataKind : uint8_t { PROCESS_NAME, PROCESS_LABEL, PROCESS_SORT_INDEX, THREAD_NAME, THREAD_SORT_INDEX };
    // The last metadata event of each kind for a pid or track, in the order the first of them
    // came: rows are then created in the order the file names them, and the lane tree lists
    // processes that tie in that order.
    struct PendingMetadata {
        std::vector<std::pair<MetadataKind, Trace::MetaData>> events;
        std::map<std::pair<MetadataKind, std::string>, size_t> processSlots;  // (kind, pid) -> index in events
        std::map<std::pair<MetadataKind, int64_t>, size_t> threadSlots;       // (kind, track id) -> index
        bool Empty() const { return events.empty(); }
    };
    PendingMetadata pendingMetadata;
    // Keeps `meta` as the event of its kind and key, in the place of the first one.
    void FoldMetadata(MetadataKind kind, const Trace::MetaData& meta);

    bool writeError = false;
    std::string writeErrorMessage;
    std::shared_ptr<SliceDepthCollector> depthCollector;
    SliceDepthGuess depthGuess;
    std::optional<std::vector<LaneDepthMaximum>> knownLaneDepths;
    // Drops the known depths and the lane digests: the rows are no longer the ones they describe.
    void ForgetLaneLayout();
    std::unique_ptr<SqliteStatement> sliceDepthBatchStatement;  // built on the first full batch
    std::unique_ptr<WriteBehind> writeBehind;  // while a chunk of an import writes

    // Read the file through its pool (the rank id is their file key); released after the
    // destructor's flush.
    std::unique_ptr<SliceRepoHelper> sliceRepoHelper;
    std::unique_ptr<FlowRepoInterface> flowRepository;
};

}  // namespace Vorn::Module::Timeline
