#pragma once
// Requests of the "timeline" module. Each class holds its parameters in one record,
// `params`, whose fields are named after the "params" keys that fill them. A field the
// JSON lacks, or gives with another type, keeps its default: texts empty, numbers 0,
// flags false, unless a default is written below.
//
// `deviceId` fields come from no JSON: the handler resolves them from `rankId` before it
// queries. `isPythonStack` fields come from no JSON either: the handlers set them on a
// copy of the record for the lane that shows a process's Python call stack.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ColumnFilter.h"
#include "protocol/ProtocolMessage.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

// ---------------------------------------------------------------------------------------
// Records held in request lists

// One element of a "metadataList": selects one track.
struct SearchSliceItem {
    std::string tid;
    std::string pid;
    std::string metaType;  // a name of MetaTypeNames
    std::string rankId;
    int64_t lockStartTime = 0;
    int64_t lockEndTime = 0;
    bool hidePythonFunction = false;
    bool isPythonStack = false;
};

// One "filterconditions" or "equalConditions" entry.
struct TableDataCondition {
    std::string col;
    std::string content;
};

// One "customClassificationRules" entry.
struct CustomClassificationRule {
    std::string category;
    std::vector<std::string> keywords;
    bool splitByDirection = true;
};

// One "processes" entry: a process and its threads, sorted and without duplicates.
struct ProcessThreadFilter {
    std::string pid;
    std::set<std::string> tidList;
};

// Names the timeline code also uses for these records.
using UnitThreadsMetadata = SearchSliceItem;
using ColumnCondition = ColumnFilter;
using ProcessThreadsItem = ProcessThreadFilter;

// ---------------------------------------------------------------------------------------
// Parameter records

struct ImportActionParams {
    std::string projectName;
    std::vector<std::string> path;
    int32_t projectAction = 2;  // 0 or 1; 2 stands for no action given
    bool isConflict = false;

    // Checks the path list before an import; may replace its entries by their real paths.
    // False with the reason in `errorText` for: no path (code 4101 recorded for the
    // request), an entry refused by the path-security check (before and after resolving),
    // a path that cannot be resolved, and a first entry that is a folder without visible,
    // safe entries or with more than 100000 of them (code 4102).
    bool CheckImportActionParams(std::string& errorText);
};

struct ParseCardsParams {
    std::vector<std::string> cards;
    std::vector<std::string> dbPaths;
};

struct UnitThreadTracesParams {
    std::string cardId;
    std::string dbPath;
    std::string processId;
    std::string threadId;
    std::vector<std::string> threadIdList;
    std::string metaType;
    int64_t startTime = 0;
    int64_t endTime = 0;
    double timePerPx = 0.0;
    bool isFilterPythonFunction = false;
    bool isPythonStack = false;
    bool isHideFlagEvents = false;
};

struct UnitThreadTracesSummaryParams {
    std::string cardId;
    std::string dbPath;
    std::string processId;
    std::string metaType;
    std::string unitType;
    int64_t startTime = 0;
    int64_t endTime = 0;
};

struct UnitThreadsParams {
    std::string rankId;
    std::string dbPath;
    std::vector<SearchSliceItem> metadataList;  // tid, pid, metaType, hidePythonFunction
    int64_t startTime = 0;
    int64_t endTime = 0;
    std::string startDepth;
    std::string endDepth;
};

struct ThreadDetailParams {
    std::string rankId;
    std::string dbPath;
    std::string pid;
    std::string tid;
    std::string id;
    std::string metaType;
    int64_t startTime = 0;
    uint32_t depth = 0;
    bool isPythonStack = false;
};

struct UnitFlowsParams {
    std::string dbPath;
    std::string rankId;
    std::string tid;
    std::string pid;
    std::string id;
    std::string metaType;
    bool isPythonStack = false;
    int64_t startTime = 0;
    int64_t endTime = 0;
    bool isSimulation = false;
};

struct SetCardAliasParams {
    std::string rankId;
    std::string cardAlias;
};

struct SearchCountParams {
    bool isMatchCase = false;
    bool isMatchExact = false;
    std::string rankId;
    std::string dbPath;
    std::string searchContent;
    std::string nameFilter;  // no key of its own in "search/count"
    std::vector<SearchSliceItem> metadataList;  // tid, pid, metaType, rankId, lock times
};

struct SearchSliceParams {
    bool isMatchCase = false;
    bool isMatchExact = false;
    std::string rankId;
    std::string dbPath;
    std::string searchContent;
    int32_t index = 0;
    std::vector<SearchSliceItem> metadataList;
};

struct SearchAllSlicesParams {
    bool isMatchCase = false;
    bool isMatchExact = false;
    std::string rankId;
    std::string dbPath;
    std::string searchContent;
    std::string nameFilter;
    std::string orderBy;
    std::string order;
    std::string resultDbPath;  // set by the handler (the request's base text), not read from JSON
    int64_t current = 0;
    int64_t pageSize = 0;
    std::vector<SearchSliceItem> metadataList;
};

struct RemoteDeleteParams {
    std::vector<std::string> rankId;
};

struct FlowCategoryListParams {
    std::string dbPath;
    std::string rankId;
};

struct FlowCategoryEventsParams {
    std::string dbPath;
    std::string rankId;
    std::string host;
    std::string category;
    int64_t startTime = 0;
    int64_t endTime = 0;
    double timePerPx = 0.0;
    bool isSimulation = false;
    std::vector<SearchSliceItem> metadataList;  // tid, pid, metaType
    int64_t lockStartTime = 0;
    int64_t lockEndTime = 0;
};

struct UnitCounterParams {
    std::string rankId;
    std::string pid;
    std::string threadName;
    std::string threadId;
    int64_t startTime = 0;
    int64_t endTime = 0;
    std::string metaType;
    std::string dbPath;
    std::string metricGroup;
};

struct SystemViewParams {
    std::string orderBy;
    std::string order;
    int64_t current = 0;
    int64_t pageSize = 0;
    std::string type;
    std::string rankId;
    std::string dbPath;
    std::string deviceId;
    int64_t startTime = 0;
    int64_t endTime = 0;
    bool isQueryTotal = false;
    std::string layer;
    std::string searchName;
};

struct EventsViewParams {
    std::string orderBy;
    std::string order;
    int64_t currentPage = 0;
    int64_t pageSize = 0;
    std::string dbPath;
    std::string rankId;
    std::string pid;
    std::string processName;
    std::string tid;
    std::string threadName;
    std::string metaType;
    int64_t startTime = 0;
    int64_t endTime = 0;
    std::vector<std::string> threadIdList;
    std::vector<ColumnFilter> filterCondition;
};

struct KernelDetailsParams {
    std::string orderBy;
    std::string order;
    int64_t current = 0;
    int64_t pageSize = 0;
    int64_t startTime = 0;
    int64_t endTime = 0;
    std::string rankId;
    std::string deviceId;
    std::string coreType;
    std::string searchName;
    bool computingOnly = false;
    std::vector<ColumnFilter> filterCondition;
};

struct KernelE2ETimeParams {
    std::string rankId;
    int64_t startTime = 0;
    int64_t endTime = 0;
    int64_t current = 1;
    int64_t pageSize = 100;
    std::string pathType = "all";
    std::string opName;
    std::string sortField = "endToEndTime";
    std::string sortOrder = "desc";
};

struct KernelParams {
    std::string rankId;
    std::string dbPath;
    std::string name;
    int64_t timestamp = 0;
    int64_t duration = 0;
    std::string threadId;
    std::string processId;
    std::string metaType;
};

struct CommunicationKernelParams {
    std::string rankId;
    std::string name;
    std::string clusterPath;
};

struct UnitThreadsOperatorsParams {
    std::string rankId;
    std::string dbPath;
    std::vector<ProcessThreadFilter> processes;
    std::vector<std::string> metaTypeList;
    bool isPythonStack = false;
    int64_t startTime = 0;
    int64_t endTime = 0;
    std::string name;
    std::string orderBy;
    std::string order;
    int64_t current = 0;
    int64_t pageSize = 0;
    std::string startDepth;
    std::string endDepth;
};

struct TableDataNameListParams {
    std::string rankId;
    bool isZh = true;
};

struct TableDataDetailParams {
    std::string rankId;
    int64_t selectKey = 0;
    int64_t pageSize = 0;
    int64_t currentPage = 0;
    std::string order;
    std::string orderBy;
    std::string type;
    std::vector<TableDataCondition> filterconditions;
    std::vector<TableDataCondition> equalConditions;
};

// "systemView/overall" fills only rankId, current, pageSize, the times and the rules.
struct SystemViewOverallParams {
    std::string rankId;
    std::string deviceId;
    std::vector<std::string> categoryList;
    std::string name;
    std::string orderBy;
    std::string order;
    uint32_t current = 0;
    uint32_t pageSize = 0;
    int64_t startTime = 0;
    int64_t endTime = 0;
    std::vector<CustomClassificationRule> customClassificationRules;
};

struct SystemViewFtraceStatParams {
    std::string layer;
    int64_t current = 0;
    int64_t pageSize = 0;
    std::string rankId;
    std::string orderBy;
    std::string order;
    std::vector<ColumnFilter> filterCondition;
};

struct KernelMfuListParams {
    std::string clusterPath;
    int64_t current = 0;
    int64_t pageSize = 0;
    std::vector<std::string> rankIds;
    std::string opName;
    std::string kernelName;
    std::string orderBy;
    std::string order;
};

struct ExpAnaAICoreFreqParams {
    std::string rankId;
    std::string deviceId;
};

struct MemcpyOverallParams {
    std::string rankId;
    std::string deviceId;
    uint32_t current = 0;
    uint32_t pageSize = 0;
    int64_t startTime = 0;
    int64_t endTime = 0;
};

struct KernelOverallParams {
    std::string rankId;
    std::string deviceId;
    std::vector<ColumnFilter> filterCondition;
    uint32_t current = 0;
    uint32_t pageSize = 0;
    int64_t startTime = 0;
    int64_t endTime = 0;
    std::string orderBy;
    std::string order;
};

struct RankOffsetParams {
    std::string sliceName;
    std::string rankId;
    std::string fileId;
    std::string pid;
    std::string metaType;
    std::string alignType;
    std::string id;
    int64_t startTime = 0;  // sent as decimal text: see Json::LeadingDecimalInt64
    int64_t duration = 0;
};

struct CreateCurveParams {
    std::string fileId;
    std::string pid;
    std::string tid;
    std::string x;               // the slice name the curve is built for
    std::vector<std::string> y;  // carried, unused
    std::string type;            // "1" line curve, "2" bubble curve
};

// ---------------------------------------------------------------------------------------
// Requests

// "import/action"
class ImportActionRequest : public Request {
public:
    ImportActionRequest() : Request(CMD_IMPORT_ACTION) {}
    ImportActionParams params;
};

// "parse/cards"
class ParseCardsRequest : public Request {
public:
    ParseCardsRequest() : Request(CMD_PARSE_CARDS) {}
    ParseCardsParams params;
};

// "unit/threadTraces"
class UnitThreadTracesRequest : public Request {
public:
    UnitThreadTracesRequest() : Request(CMD_UNIT_THREAD_TRACES) {}
    UnitThreadTracesParams params;
};

// "unit/threadTracesSummary"
class UnitThreadTracesSummaryRequest : public Request {
public:
    UnitThreadTracesSummaryRequest() : Request(CMD_UNIT_THREAD_TRACES_SUMMARY) {}
    UnitThreadTracesSummaryParams params;
};

// "unit/threads"
class UnitThreadsRequest : public Request {
public:
    UnitThreadsRequest() : Request(CMD_UNIT_THREADS) {}
    UnitThreadsParams params;
};

// "unit/threadDetail"
class ThreadDetailRequest : public Request {
public:
    ThreadDetailRequest() : Request(CMD_UNIT_THREAD_DETAIL) {}
    ThreadDetailParams params;
};

// "unit/flows"
class UnitFlowsRequest : public Request {
public:
    UnitFlowsRequest() : Request(CMD_UNIT_FLOWS) {}
    UnitFlowsParams params;
};

// "unit/setCardAlias"
class SetCardAliasRequest : public Request {
public:
    SetCardAliasRequest() : Request(CMD_UNIT_SET_CARD_ALIAS) {}
    SetCardAliasParams params;
};

// "remote/reset": no parameters.
class ResetWindowRequest : public Request {
public:
    ResetWindowRequest() : Request(CMD_REMOTE_RESET) {}
};

// "search/count"
class SearchCountRequest : public Request {
public:
    SearchCountRequest() : Request(CMD_SEARCH_COUNT) {}
    SearchCountParams params;
};

// "search/slice"
class SearchSliceRequest : public Request {
public:
    SearchSliceRequest() : Request(CMD_SEARCH_SLICE) {}
    SearchSliceParams params;
};

// "search/all/slices"
class SearchAllSlicesRequest : public Request {
public:
    SearchAllSlicesRequest() : Request(CMD_SEARCH_ALL_SLICES) {}
    SearchAllSlicesParams params;
};

// "remote/delete"
class RemoteDeleteRequest : public Request {
public:
    RemoteDeleteRequest() : Request(CMD_REMOTE_DELETE) {}
    RemoteDeleteParams params;
};

// "flow/categoryList"
class FlowCategoryListRequest : public Request {
public:
    FlowCategoryListRequest() : Request(CMD_FLOW_CATEGORY_LIST) {}
    FlowCategoryListParams params;
};

// "flow/categoryEvents"
class FlowCategoryEventsRequest : public Request {
public:
    FlowCategoryEventsRequest() : Request(CMD_FLOW_CATEGORY_EVENTS) {}
    FlowCategoryEventsParams params;
};

// "unit/counter"
class UnitCounterRequest : public Request {
public:
    UnitCounterRequest() : Request(CMD_UNIT_COUNTER) {}
    UnitCounterParams params;
};

// "unit/systemView" and "unit/systemViewTrace"; `command` tells them apart.
class SystemViewRequest : public Request {
public:
    SystemViewRequest() : Request(CMD_UNIT_SYSTEM_VIEW) {}
    SystemViewParams params;
};

// "unit/eventView"
class EventsViewRequest : public Request {
public:
    EventsViewRequest() : Request(CMD_UNIT_EVENT_VIEW) {}
    EventsViewParams params;
};

// "unit/kernelDetails"
class KernelDetailsRequest : public Request {
public:
    KernelDetailsRequest() : Request(CMD_UNIT_KERNEL_DETAILS) {}
    KernelDetailsParams params;
};

// "unit/kernelE2ETime"
class KernelE2ETimeRequest : public Request {
public:
    KernelE2ETimeRequest() : Request(CMD_UNIT_KERNEL_E2E_TIME) {}
    KernelE2ETimeParams params;
};

// "unit/one/kernelDetail"
class KernelRequest : public Request {
public:
    KernelRequest() : Request(CMD_UNIT_ONE_KERNEL_DETAIL) {}
    KernelParams params;
};

// "unit/kernelDetail"
class CommunicationKernelRequest : public Request {
public:
    CommunicationKernelRequest() : Request(CMD_UNIT_KERNEL_DETAIL) {}
    CommunicationKernelParams params;
};

// "query/all/same/operators/duration"
class UnitThreadsOperatorsRequest : public Request {
public:
    UnitThreadsOperatorsRequest() : Request(CMD_QUERY_ALL_SAME_OPERATORS_DURATION) {}
    UnitThreadsOperatorsParams params;
};

// "tableData/nameList"
class TableDataNameListRequest : public Request {
public:
    TableDataNameListRequest() : Request(CMD_TABLE_DATA_NAME_LIST) {}
    TableDataNameListParams params;
};

// "tableData/detail"
class TableDataDetailRequest : public Request {
public:
    TableDataDetailRequest() : Request(CMD_TABLE_DATA_DETAIL) {}
    TableDataDetailParams params;
};

// "systemView/overall"
class SystemViewOverallRequest : public Request {
public:
    SystemViewOverallRequest() : Request(CMD_SYSTEM_VIEW_OVERALL) {}
    SystemViewOverallParams params;
};

// "systemView/overall/more/details" and "memcpy/detail/list"; built with the first
// command whichever of the two it came from.
class SystemViewOverallMoreDetailsRequest : public Request {
public:
    SystemViewOverallMoreDetailsRequest() : Request(CMD_SYSTEM_VIEW_OVERALL_MORE_DETAILS) {}
    SystemViewOverallParams params;
};

// "systemView/systemViewFtraceStat"
class SystemViewFtraceStatRequest : public Request {
public:
    SystemViewFtraceStatRequest() : Request(CMD_SYSTEM_VIEW_FTRACE_STAT) {}
    SystemViewFtraceStatParams params;
};

// "systemView/kernelMfu/list"
class KernelMfuListRequest : public Request {
public:
    KernelMfuListRequest() : Request(CMD_SYSTEM_VIEW_KERNEL_MFU_LIST) {}
    KernelMfuListParams params;
};

// "expertAnalysis/AICoreFreq"
class ExpAnaAICoreFreqRequest : public Request {
public:
    ExpAnaAICoreFreqRequest() : Request(CMD_EXPERT_ANALYSIS_AICORE_FREQ) {}
    ExpAnaAICoreFreqParams params;
};

// "memcpy/total/list"
class MemcpyOverallRequest : public Request {
public:
    MemcpyOverallRequest() : Request(CMD_MEMCPY_TOTAL_LIST) {}
    MemcpyOverallParams params;
};

// "kernel/total/list"
class KernelOverallRequest : public Request {
public:
    KernelOverallRequest() : Request(CMD_KERNEL_TOTAL_LIST) {}
    KernelOverallParams params;
};

// "timeline/rankOffset"
class RankOffsetRequest : public Request {
public:
    RankOffsetRequest() : Request(CMD_TIMELINE_RANK_OFFSET) {}
    RankOffsetParams params;
};

// "create/curve"
class CreateCurveRequest : public Request {
public:
    CreateCurveRequest() : Request(CMD_CREATE_CURVE) {}
    CreateCurveParams params;
};

// ---------------------------------------------------------------------------------------
// Checks and lookups

// The same check as ImportActionParams::CheckImportActionParams.
bool CheckImportActionParams(ImportActionParams& params, std::string& errorText);

// The smallest number whose name equals `name` byte for byte; none when no name matches.
// MetaTypeNames (modules/timeline/tracedb/MetaTypeNames.h) is the table the timeline searches.
std::optional<int> FindMetaTypeByName(const std::map<int, std::string>& names, std::string_view name);

}  // namespace Vorn::Protocol

namespace Vorn::Module::Timeline {

// The import's path test: true when the path fails the framework's path-security check, as a
// folder to list when it names one, otherwise as a file to read (so a missing path fails).
bool IsImportPathUnsafe(const std::string& path);

}  // namespace Vorn::Module::Timeline
