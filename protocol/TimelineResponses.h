#pragma once
// Responses of the "timeline" module and the rows they carry. Fields are named after the
// JSON keys the timeline converter writes for them; texts start empty, numbers 0, flags
// false and lists empty unless a default is written below. Rows are held by value unless
// a field says otherwise.
//
// Some responses carry their own `result` or `id`, which hide Response::result and
// ProtocolMessage::id: the framework's helpers take the response as a Response, and code
// that needs the base fields names them as Response::result and ProtocolMessage::id.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/KernelDetailFields.h"
#include "protocol/ProjectExplorerInfo.h"
#include "protocol/ProtocolMessage.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

// =======================================================================================
// Import, units, flows, search and counters
// =======================================================================================

// ---------------------------------------------------------------------------------------
// Rows

// One imported card or rank of "import/action".
struct ImportResultItem {
    std::string cardName;
    std::string rankId;
    std::string cardPath;
    std::string host;
    std::string dbPath;
    std::string cluster;
    bool result = false;
    int64_t projectType = 0;
    std::vector<std::string> dataPathList;
};

// One end point of a flow. "unit/flows" writes every field but the three extra texts;
// "flow/categoryEvents" writes dbPath, pid, tid, timestamp, depth and rankId.
struct FlowDetailItem {
    std::string tid;
    std::string id;
    std::string metaType;
    std::string rankId;
    int32_t depth = 0;  // written as an unsigned number
    uint64_t timestamp = 0;
    uint64_t duration = 0;
    std::string pid;
    std::string name;
    std::string extra1;  // filled by some trace queries, never written
    std::string extra2;
    std::string extra3;
    std::string dbPath;
};

// One flow, from one end point to the other.
struct FlowEventItem {
    std::string cat;
    std::string id;
    FlowDetailItem from;
    FlowDetailItem to;
    std::string title;
};

// One category of flows of "unit/flows".
struct UnitFlowGroup {
    std::string cat;
    std::vector<FlowEventItem> flows;
};

// One slice of a thread lane. "unit/threadTraces" writes name, duration, startTime,
// endTime, depth, threadId, cname and id.
struct TraceSliceItem {
    std::string name;
    uint64_t startTime = 0;
    uint64_t duration = 0;
    uint64_t endTime = 0;
    int32_t depth = 0;
    std::string threadId;
    std::string processId;  // filled by some trace queries, never written
    std::string id;
    std::string cname;
    std::string extra;  // filled by some trace queries, never written
};

// One interval of "unit/threadTracesSummary".
struct TraceSummaryItem {
    uint64_t startTime = 0;
    uint64_t duration = 0;
};

// One row of "unit/threads". `processes` is written as a list of {pid, tidList}.
struct UnitThreadsRow {
    std::string title;
    uint64_t wallDuration = 0;
    uint64_t occurrences = 0;
    uint64_t avgWallDuration = 0;
    uint64_t maxWallDuration = 0;
    uint64_t minWallDuration = 0;
    uint64_t selfTime = 0;
    std::map<std::string, std::set<std::string>> processes;  // pid -> thread ids
    std::set<std::string> metaTypeList;
};

// One transport of a communication slice; the list is written as
// "communicationBandwidthInfo".
struct CommunicationBandwidthItem {
    std::string transportType;
    double transitSize = 0.0;
    double transitTime = 0.0;
    double bandwidth = 0.0;
};

// One sample of a counter track; `value` is a JSON text written as the value it holds.
struct UnitCounterPoint {
    uint64_t timestamp = 0;
    std::string value;
};

// Matches of one rank of "search/count".
struct SearchCountItem {
    std::string rankId;
    std::string dbPath;
    uint32_t count = 0;
};

// One found slice of "search/all/slices".
struct SliceDetailItem {
    std::string name;
    uint64_t timestamp = 0;
    uint64_t duration = 0;
    std::string id;
    std::string pid;
    std::string tid;
    uint64_t depth = 0;
    std::string rankId;
    std::string deviceId;
    std::string dbPath;
    std::string metaType;
};

// One rank's time offset.
struct RankOffsetItem {
    std::string rankId;
    int64_t offset = 0;
};

// A slice found by its name by the trace databases' lookups; no response carries it.
struct NamedSliceItem {
    int64_t id = 0;  // row id
    uint64_t startTime = 0;
    uint64_t duration = 0;
    uint64_t endTime = 0;
    uint32_t depth = 0;
    std::string name;
    std::string tid;
    std::string pid;
    std::string metaType;
};

// Names the timeline code also uses for these records.
using CardParseResult = ImportResultItem;
using UnitFlowCategory = UnitFlowGroup;
using UnitThreadItem = UnitThreadsRow;
using CounterValueItem = UnitCounterPoint;

// ---------------------------------------------------------------------------------------
// Responses

// "import/action". A new one has `reset` true, `instrVersion` 90 and every other flag false.
class ImportActionResponse : public Response {
public:
    ImportActionResponse() : Response(CMD_IMPORT_ACTION) {}

    std::vector<ImportResultItem> result;  // hides Response::result
    std::vector<std::string> coreList;
    std::vector<std::string> sourceList;
    // The project's file tree, shared with the project records that hold it.
    std::vector<std::shared_ptr<Module::Global::ParseFileInfo>> children;
    bool isBinary = false;
    bool isCluster = false;
    bool isOnlyTraceJson = false;
    bool reset = true;
    bool isSimulation = false;
    bool isIpynb = false;
    bool isLeaks = false;
    bool isPending = false;
    bool hasCachelineRecords = false;
    bool hasNumaData = false;
    uint16_t instrVersion = 90;
    bool isQLV = false;
    bool isMultiDevice = false;
    bool isTriton = false;
    // Not written: a project parser refused the import (the reply then goes out failed).
    bool refusedByParser = false;
};

// "parse/cards"
class ParseCardsResponse : public Response {
public:
    ParseCardsResponse() : Response(CMD_PARSE_CARDS) {}

    bool isContinueParse = false;
};

// "remote/delete"
class RemoteDeleteResponse : public Response {
public:
    RemoteDeleteResponse() : Response(CMD_REMOTE_DELETE) {}

    bool startTimeUpdated = false;
    uint64_t maxTimeStamp = 0;
};

// "remote/reset": empty body.
class ResetWindowResponse : public Response {
public:
    ResetWindowResponse() : Response(CMD_REMOTE_RESET) {}
};

// "unit/setCardAlias": empty body.
class SetCardAliasResponse : public Response {
public:
    SetCardAliasResponse() : Response(CMD_UNIT_SET_CARD_ALIAS) {}
};

// "create/curve"
class CreateCurveResponse : public Response {
public:
    CreateCurveResponse() : Response(CMD_CREATE_CURVE) {}

    std::string curveName;
};

// "unit/threads"
class UnitThreadsResponse : public Response {
public:
    UnitThreadsResponse() : Response(CMD_UNIT_THREADS) {}

    bool emptyFlag = false;
    std::vector<UnitThreadsRow> data;
};

// The body of "unit/threadTraces": one list of slices per row of the lane (the index is the
// depth). The render engine fills it for one thread at a time.
struct UnitThreadTracesBody {
    uint64_t maxDepth = 0;
    uint64_t currentMaxDepth = 0;
    bool havePythonFunction = false;
    bool isLoading = false;
    std::vector<std::vector<TraceSliceItem>> data;
};

class UnitThreadTracesResponse : public Response, public UnitThreadTracesBody {
public:
    UnitThreadTracesResponse() : Response(CMD_UNIT_THREAD_TRACES) {}
};

// "unit/threadTracesSummary"
class UnitThreadTracesSummaryResponse : public Response {
public:
    UnitThreadTracesSummaryResponse() : Response(CMD_UNIT_THREAD_TRACES_SUMMARY) {}

    std::vector<TraceSummaryItem> data;
};

// "unit/threadDetail". rawStartTime and rawEndTime are written as decimal texts;
// transitTime and waitTime only when present.
class UnitThreadDetailResponse : public Response {
public:
    UnitThreadDetailResponse() : Response(CMD_UNIT_THREAD_DETAIL) {}

    bool emptyFlag = false;
    uint64_t selfTime = 0;
    uint64_t duration = 0;
    uint64_t rawStartTime = 0;
    uint64_t rawEndTime = 0;
    std::string args;
    std::vector<std::string> modelStreamIds;
    std::string title;
    std::string cat;
    std::string inputShapes;
    std::string inputDataTypes;
    std::string inputFormats;
    std::string outputShapes;
    std::string outputDataTypes;
    std::string outputFormats;
    std::string attrInfo;
    std::optional<double> transitTime;
    std::optional<double> waitTime;
    std::vector<CommunicationBandwidthItem> bandwidth;
};

// "unit/flows"
class UnitFlowsResponse : public Response {
public:
    UnitFlowsResponse() : Response(CMD_UNIT_FLOWS) {}

    std::vector<UnitFlowGroup> unitAllFlows;
};

// "flow/categoryList"
class FlowCategoryListResponse : public Response {
public:
    FlowCategoryListResponse() : Response(CMD_FLOW_CATEGORY_LIST) {}

    std::vector<std::string> category;
};

// "flow/categoryEvents". Null entries are skipped.
class FlowCategoryEventsResponse : public Response {
public:
    FlowCategoryEventsResponse() : Response(CMD_FLOW_CATEGORY_EVENTS) {}

    std::vector<std::unique_ptr<FlowEventItem>> flowDetailList;
};

// "unit/counter"
class UnitCounterResponse : public Response {
public:
    UnitCounterResponse() : Response(CMD_UNIT_COUNTER) {}

    std::vector<UnitCounterPoint> data;
};

// "search/count"
class SearchCountResponse : public Response {
public:
    SearchCountResponse() : Response(CMD_SEARCH_COUNT) {}

    uint32_t totalCount = 0;
    std::vector<SearchCountItem> countList;
};

// "search/slice"
class SearchSliceResponse : public Response {
public:
    SearchSliceResponse() : Response(CMD_SEARCH_SLICE) {}

    std::string rankId;
    std::string pid;
    std::string tid;
    std::string id;
    std::string dbPath;
    uint64_t startTime = 0;
    uint64_t duration = 0;
    uint32_t depth = 0;
    std::string metaType;
};

// "search/all/slices"
class SearchAllSlicesResponse : public Response {
public:
    SearchAllSlicesResponse() : Response(CMD_SEARCH_ALL_SLICES) {}

    std::vector<SliceDetailItem> searchAllSlicesDetails;
    std::string dbPath;
    uint64_t count = 0;
    uint64_t pageSize = 0;
    uint64_t currentPage = 0;
};

// "timeline/rankOffset". `result` and `baseOffset` form the body; `code` and `message`
// are written together under "error".
class RankOffsetResponse : public Response {
public:
    RankOffsetResponse() : Response(CMD_TIMELINE_RANK_OFFSET) {}

    std::vector<RankOffsetItem> result;  // hides Response::result
    uint64_t baseOffset = 0;
    int32_t code = 0;
    std::string message;
};

// =======================================================================================
// Kernels, system view, events view and tables
// =======================================================================================

// ---------------------------------------------------------------------------------------
// Events-view details

// One event of the events view. The writer adds the fields of the two subclasses after
// these; a detail of any other class keeps only these.
class EventDetail : public JsonSerializable {
public:
    // Writes nothing: the events-view writer writes the fields.
    rapidjson::Value ToJson(rapidjson::Document::AllocatorType& /*allocator*/) const override
    {
        return rapidjson::Value();
    }

    std::string id;
    std::string name;
    uint64_t start = 0;
    uint64_t duration = 0;
    uint64_t depth = 0;
    std::string threadId;
    std::string processId;
};

class HostEventDetail : public EventDetail {
public:
    std::string tid;
    std::string pid;
};

class DeviceEventDetail : public EventDetail {
public:
    std::string threadName;
    std::string rankId;
};

// ---------------------------------------------------------------------------------------
// Rows

// One column description.
struct TableColumn {
    std::string name;
    std::string type;
    std::string key;
};

// One kernel of "unit/kernelDetails". Written as id, name, type, acceleratorCore,
// startTime, duration, waitTime, taskId, blockNum, then the six shape, type and format texts.
struct KernelDetailItem : KernelDetailFields<uint64_t, uint64_t> {
    std::string id;
    std::string taskId;
    std::string name;
    std::string type;
    std::string acceleratorCore;
};

// One slice of a kernel chain that the front end highlights.
struct KernelHighlightSlice {
    std::string name;
    std::string role;
    uint64_t startTime = 0;
    uint64_t duration = 0;
    std::string pid;
    std::string tid;
    std::string id;
    std::string missingReason;
};

// One kernel end-to-end chain, a tree. Each time is written only when present.
struct KernelE2ERecord {
    std::string id;
    std::string opName;
    std::string pathType;
    bool isParent = false;
    std::optional<uint64_t> prepareTime;
    std::optional<uint64_t> pythonApiTime;
    std::optional<uint64_t> enqueueTime;
    std::optional<uint64_t> queueTime;
    std::optional<uint64_t> pipeline2Time;
    std::optional<uint64_t> launchTime;
    std::optional<uint64_t> endToEndTime;
    std::string status;
    std::string diagnostic;
    std::vector<KernelHighlightSlice> highlightSlices;
    std::vector<KernelE2ERecord> children;
};

// One kernel statistics row.
struct KernelOverallItem {
    std::string key;
    std::string type;
    std::string acceleratorCore;
    double totalTime = 0.0;
    double ratio = 0.0;
    int32_t number = 0;  // written as an unsigned number
    double avgTime = 0.0;
    double minTime = 0.0;
    double maxTime = 0.0;
};

// One kernel's MFU row.
struct KernelMfuItem {
    std::string rankId;
    std::string opName;
    std::string kernelName;
    uint64_t kernelStartNs = 0;
    uint64_t kernelEndNs = 0;
    uint64_t kernelDurationNs = 0;
    double mfu = 0.0;
    double actualTflops = 0.0;
    double chipPeakTflops = 0.0;
    double flops = 0.0;
    std::string flopsOpName;
    std::string inputShapes;
    std::string outputShapes;
};

// One node of the memcpy statistics tree.
struct MemcpyStatItem {
    std::string key;
    std::string name;
    uint64_t totalSize = 0;
    double totalTime = 0.0;
    int32_t number = 0;  // written as an unsigned number
    double avgSize = 0.0;
    uint64_t minSize = 0;
    uint64_t maxSize = 0;
    double avgTime = 0.0;
    double minTime = 0.0;
    double maxTime = 0.0;
    int32_t level = 0;
    std::vector<MemcpyStatItem> children;
};

// One memcpy operation.
struct MemcpyDetailItem {
    uint64_t timestamp = 0;
    uint64_t duration = 0;
    uint64_t size = 0;
    std::string id;
    std::string name;
};

// One operator occurrence.
struct SameOperatorItem {
    uint64_t timestamp = 0;
    uint64_t duration = 0;
    std::string id;
    std::string name;
    uint64_t depth = 0;
    std::string tid;
    std::string pid;
};

struct SystemViewDetailItem {
    std::string name;
    double time = 0.0;
    double totalTime = 0.0;
    uint64_t numberCalls = 0;
    double avg = 0.0;
    double min = 0.0;
    double max = 0.0;
};

struct SystemViewTraceItem {
    std::string name;
    uint64_t startTime = 0;
    double duration = 0.0;
};

// One node of the system-view overall tree; copies copy the whole subtree. When `max` is
// 0.0 the writer shows "-" for nums, avg, max and min; it writes five levels at most.
struct SystemViewStatItem {
    double totalTime = 0.0;
    double ratio = 0.0;
    uint32_t nums = 0;
    double avg = 0.0;
    double max = 0.0;
    double min = 0.0;
    std::string name;
    std::vector<SystemViewStatItem> children;
    uint32_t level = 0;
    std::string id;
};

// One table of "tableData/nameList".
struct TableDataLayer {
    std::string name;
    std::string description;
};

// Names the timeline code also uses for these records.
using KernelE2EHighlightSlice = KernelHighlightSlice;
using MemcpyOverallItem = MemcpyStatItem;

// ---------------------------------------------------------------------------------------
// Responses

// "unit/eventView". The response owns its details; null entries are skipped.
class EventsViewResponse : public Response {
public:
    EventsViewResponse() : Response(CMD_UNIT_EVENT_VIEW) {}

    std::vector<TableColumn> columnList;
    std::vector<std::unique_ptr<EventDetail>> eventDetails;
    uint64_t count = 0;
    uint64_t pageSize = 0;
    uint64_t currentPage = 0;
};

// "unit/kernelDetails"
class KernelDetailsResponse : public Response {
public:
    KernelDetailsResponse() : Response(CMD_UNIT_KERNEL_DETAILS) {}

    std::vector<std::string> acceleratorCoreList;
    std::vector<KernelDetailItem> kernelDetails;
    uint64_t count = 0;
    uint64_t pageSize = 0;
    uint64_t currentPage = 0;
};

// "unit/kernelE2ETime"
class KernelE2ETimeResponse : public Response {
public:
    KernelE2ETimeResponse() : Response(CMD_UNIT_KERNEL_E2E_TIME) {}

    std::vector<KernelE2ERecord> records;
    uint64_t totalCount = 0;
    uint64_t normalCount = 0;
    uint64_t fallbackCount = 0;
    uint64_t incompleteCount = 0;
    double launchMatchRate = 0.0;
};

// "unit/one/kernelDetail"
class OneKernelResponse : public Response {
public:
    OneKernelResponse() : Response(CMD_UNIT_ONE_KERNEL_DETAIL) {}

    std::string id;  // hides ProtocolMessage::id
    uint64_t depth = 0;
    uint64_t duration = 0;
    std::string threadId;
    std::string pid;
    std::string metaType;
    std::string step;
    std::string group;
    std::string rankId;
};

// "unit/kernelDetail": the fields of OneKernelResponse, then startTime. The writer
// leaves duration and metaType out.
class CommunicationKernelResponse : public Response {
public:
    CommunicationKernelResponse() : Response(CMD_UNIT_KERNEL_DETAIL) {}

    std::string id;  // hides ProtocolMessage::id
    uint64_t depth = 0;
    uint64_t duration = 0;
    std::string threadId;
    std::string pid;
    std::string metaType;
    std::string step;
    std::string group;
    std::string rankId;
    uint64_t startTime = 0;
};

// "kernel/total/list"
class KernelOverallResponse : public Response {
public:
    KernelOverallResponse() : Response(CMD_KERNEL_TOTAL_LIST) {}

    std::vector<KernelOverallItem> data;
    uint32_t current = 0;
    uint32_t pageSize = 0;
    uint64_t count = 0;
    bool isLoading = false;
};

// "systemView/kernelMfu/list"
class KernelMfuListResponse : public Response {
public:
    KernelMfuListResponse() : Response(CMD_SYSTEM_VIEW_KERNEL_MFU_LIST) {}

    bool available = false;
    std::vector<KernelMfuItem> data;
    std::vector<std::string> rankOptions;
    uint64_t count = 0;
    uint64_t current = 0;
    uint64_t pageSize = 0;
};

// "memcpy/total/list"
class MemcpyOverallResponse : public Response {
public:
    MemcpyOverallResponse() : Response(CMD_MEMCPY_TOTAL_LIST) {}

    std::vector<MemcpyStatItem> data;
    uint32_t current = 0;
    uint32_t pageSize = 0;
    uint64_t count = 0;
    bool isLoading = false;
};

// "memcpy/detail/list"
class MemcpyDetailResponse : public Response {
public:
    MemcpyDetailResponse() : Response(CMD_MEMCPY_DETAIL_LIST) {}

    std::vector<MemcpyDetailItem> sameOperatorsDetails;
    std::string rankId;
    uint64_t count = 0;
    uint64_t pageSize = 0;
    uint64_t currentPage = 0;
};

// "query/all/same/operators/duration" and "systemView/overall/more/details"; built with
// the first command.
class UnitThreadsOperatorsResponse : public Response {
public:
    UnitThreadsOperatorsResponse() : Response(CMD_QUERY_ALL_SAME_OPERATORS_DURATION) {}

    std::vector<SameOperatorItem> sameOperatorsDetails;
    std::string rankId;
    uint64_t count = 0;
    uint64_t pageSize = 0;
    uint64_t currentPage = 0;
};

// "unit/systemView"
class SystemViewResponse : public Response {
public:
    SystemViewResponse() : Response(CMD_UNIT_SYSTEM_VIEW) {}

    std::vector<SystemViewDetailItem> systemViewDetails;
    uint64_t count = 0;
    uint64_t pageSize = 0;
    uint64_t currentPage = 0;
};

// "unit/systemViewTrace"
class SystemViewTraceResponse : public Response {
public:
    SystemViewTraceResponse() : Response(CMD_UNIT_SYSTEM_VIEW_TRACE) {}

    std::vector<SystemViewTraceItem> systemViewDetails;
    uint64_t count = 0;
    uint64_t pageSize = 0;
    uint64_t currentPage = 0;
};

// "systemView/overall"
class SystemViewOverallResponse : public Response {
public:
    SystemViewOverallResponse() : Response(CMD_SYSTEM_VIEW_OVERALL) {}

    std::vector<SystemViewStatItem> data;
    std::vector<std::string> unmatchedCustomClassificationKeywords;
    uint32_t current = 0;
    uint32_t pageSize = 0;
    uint64_t count = 0;
    bool isLoading = false;
};

// "systemView/systemViewFtraceStat": each row maps a column name to its value.
class SystemViewFtraceStatResponse : public Response {
public:
    SystemViewFtraceStatResponse() : Response(CMD_SYSTEM_VIEW_FTRACE_STAT) {}

    std::vector<std::unordered_map<std::string, std::string>> data;
    uint32_t current = 0;
    uint32_t pageSize = 0;
    uint64_t count = 0;
};

// "expertAnalysis/AICoreFreq"
class ExpAnaAICoreFreqResponse : public Response {
public:
    ExpAnaAICoreFreqResponse() : Response(CMD_EXPERT_ANALYSIS_AICORE_FREQ) {}

    std::string rankId;
    std::string pid;
    std::string tid;
    bool hasProblem = false;
    uint64_t percent = 0;
};

// "tableData/nameList"
class TableDataNameListResponse : public Response {
public:
    TableDataNameListResponse() : Response(CMD_TABLE_DATA_NAME_LIST) {}

    std::vector<TableDataLayer> layers;
};

// "tableData/detail": each row maps a column name to its value.
class TableDataDetailResponse : public Response {
public:
    TableDataDetailResponse() : Response(CMD_TABLE_DATA_DETAIL) {}

    std::vector<TableColumn> columnAttr;
    std::vector<std::map<std::string, std::string>> tableData;
    uint64_t totalNum = 0;
};

// ---------------------------------------------------------------------------------------
// Bodies the trace databases fill

// One point of a device's AI core frequency curve.
struct AICoreFreqPoint {
    uint64_t timestamp = 0;  // ns, absolute
    uint64_t frequency = 0;  // MHz
};

// The trace databases write these bodies straight into the responses that carry them.
using OneKernelResult = OneKernelResponse;
using CommunicationKernelResult = CommunicationKernelResponse;
using ExpAnaAICoreFreqResult = ExpAnaAICoreFreqResponse;
using KernelDetailsResult = KernelDetailsResponse;
using SystemViewResult = SystemViewResponse;
using SystemViewTraceResult = SystemViewTraceResponse;

}  // namespace Vorn::Protocol
