#pragma once
// Messages of the "memory" module: nine memory views under "Memory/view/" and the slice
// lookup "Memory/find/slice", the parameter records three of them check, their rows, and the
// event that reports the memory set-up of the ranks of an import (the timeline converter
// writes that one). The static-operator list reads and writes itself:
//   {"params": {"rankId": "3", "graphId": "g1", "startNodeIndex": "12", "orderBy": "size"}}
//   -> rankId 3, graphId g1, startNodeIndex 12, endNodeIndex -1, orderBy size,
//      minSize INT64_MIN, maxSize INT64_MAX

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "protocol/OperatorMemoryFields.h"
#include "protocol/ParseEvents.h"
#include "protocol/ProtocolMessage.h"
#include "protocol/TableViewParams.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

// ---------------------------------------------------------------------------------------
// Parameter records

// Parameters of "Memory/view/memoryUsage".
struct MemoryViewParams {
    std::string rankId;
    std::string deviceId;  // the device the rank maps to; set by the handler
    std::string type;      // "Overall", "Stream" or "Component"
    std::string start;     // decimal text; the handler converts it
    std::string end;
    bool isCompare = false;

    // rankId and deviceId, the grouping, then no comparison by stream.
    bool CheckMemoryViewParams(std::string& error) const;
    // The key of the memory-view cache: "3@@@@Overall@@@@NotCompare".
    std::string MakeViewKey() const;
};

// Parameters of "Memory/view/operator".
struct MemoryOperatorParams {
    std::string orderBy;  // as ParseOrderBy sets it
    bool order = false;   // descending
    int64_t currentPage = 0;
    int64_t pageSize = 0;
    std::map<std::string, std::string> filters;
    std::map<std::string, std::pair<double, double>> rangeFilters;
    std::string rankId;
    std::string deviceId;  // set by the handler
    std::string type;      // "Overall" or "Stream"
    std::string searchName;
    int64_t minSize = 0;
    int64_t maxSize = 0;
    double startTime = 0;
    double endTime = 0;
    bool isCompare = false;
    bool isOnlyShowAllocatedOrReleasedWithinInterval = false;

    // rankId and deviceId, the grouping, the window (whose end plus `minTimestamp`, the
    // process-wide first timestamp in ns, must fit 64 bits), then paging unless it is 0/0.
    bool CheckMemoryOperatorParams(std::string& error, uint64_t minTimestamp) const;
};

// Parameters of "Memory/view/component".
struct MemoryComponentParams {
    std::string rankId;
    std::string deviceId;  // set by the handler
    int64_t currentPage = 0;
    int64_t pageSize = 0;
    std::string orderBy;  // "component", "timestamp", "totalReserved", "device" or empty
    std::string order;    // "ascend", "descend" or empty
    bool isCompare = false;

    // rankId and deviceId, paging (always), then the order and its column.
    bool CheckMemoryComponentParams(std::string& error) const;
};

// Parameters of "Memory/view/staticOpMemoryList".
struct StaticOperatorListParams {
    std::string orderBy;  // as ParseOrderBy sets it
    bool order = false;   // descending
    int64_t currentPage = 0;
    int64_t pageSize = 0;
    std::string rankId;
    std::string graphId;
    std::string searchName;
    int64_t minSize = 0;
    int64_t maxSize = 0;
    int64_t startNodeIndex = 0;
    int64_t endNodeIndex = 0;
    bool isCompare = false;
};

// The 16 columns of the operator memory table, in the order of its rows: the views send
// them as "columnAttr", and requests may order and filter only by their sortable,
// searchable and range-filterable keys.
std::span<const ColumnAttr> MemoryOperatorColumns();

// The columns of the static-operator table, and the source column a comparison adds after
// the operator name.
std::span<const ColumnAttr> StaticOperatorColumns();
const ColumnAttr& StaticOperatorSourceColumn();

// ---------------------------------------------------------------------------------------
// Requests

class MemoryTypeRequest : public Request {
public:
    MemoryTypeRequest() : Request(CMD_MEMORY_VIEW_TYPE) {}

    std::string rankId;
};

class MemoryResourceTypeRequest : public Request {
public:
    MemoryResourceTypeRequest() : Request(CMD_MEMORY_VIEW_RESOURCE_TYPE) {}

    std::string rankId;
};

class MemoryFindSliceRequest : public Request {
public:
    MemoryFindSliceRequest() : Request(CMD_MEMORY_FIND_SLICE) {}

    std::string rankId;
    std::string id;
    std::string name;
};

class MemoryOperatorSizeRequest : public Request {
public:
    MemoryOperatorSizeRequest() : Request(CMD_MEMORY_VIEW_OPERATOR_SIZE) {}

    std::string rankId;
    std::string deviceId;  // set by the handler
    std::string type;
    bool isCompare = false;
};

class MemoryStaticOperatorGraphRequest : public Request {
public:
    MemoryStaticOperatorGraphRequest() : Request(CMD_MEMORY_VIEW_STATIC_OP_MEMORY_GRAPH) {}

    std::string rankId;
    std::string modelName;
    std::string graphId;
    bool isCompare = false;
};

class MemoryStaticOperatorSizeRequest : public Request {
public:
    MemoryStaticOperatorSizeRequest() : Request(CMD_MEMORY_VIEW_STATIC_OP_MEMORY_SIZE) {}

    std::string rankId;
    std::string graphId;
    bool isCompare = false;
};

class MemoryViewRequest : public Request {
public:
    MemoryViewRequest() : Request(CMD_MEMORY_VIEW_MEMORY_USAGE) {}

    MemoryViewParams params;
};

class MemoryOperatorRequest : public Request {
public:
    MemoryOperatorRequest() : Request(CMD_MEMORY_VIEW_OPERATOR) {}

    MemoryOperatorParams params;
};

class MemoryComponentRequest : public Request {
public:
    MemoryComponentRequest() : Request(CMD_MEMORY_VIEW_COMPONENT) {}

    MemoryComponentParams params;
};

class MemoryStaticOperatorListRequest : public Request {
public:
    MemoryStaticOperatorListRequest() : Request(CMD_MEMORY_VIEW_STATIC_OP_MEMORY_LIST) {}

    // Lenient, except that the order must name a sortable column of the list: a request
    // without "params", or ordered by "source", is refused (and logged).
    static std::unique_ptr<MemoryStaticOperatorListRequest> FromJson(const rapidjson::Value& json, std::string& error);

    StaticOperatorListParams params;
};

// ---------------------------------------------------------------------------------------
// Rows

// One operator's memory row.
struct MemoryOperator : OperatorMemoryFields<std::string> {
    std::string deviceId;
    std::string id;
};

// The current row, the matching baseline row and their difference.
struct MemoryOperatorComparison {
    MemoryOperator compare;
    MemoryOperator baseline;
    MemoryOperator diff;
};

// One component's memory row.
struct MemoryComponent {
    std::string component;
    std::string timestamp;
    double totalReserved = 0;
    std::string device;
};

struct MemoryComponentComparison {
    MemoryComponent compare;
    MemoryComponent baseline;
    MemoryComponent diff;
};

// A column of the component table: display name, "string" or "number", row field key.
struct MemoryColumnAttr {
    std::string name;
    std::string type;
    std::string key;
};

// The curves of one memory view, kept per view key by the memory module.
struct MemoryViewData {
    std::string title;
    std::vector<std::string> legends;
    std::vector<std::vector<std::string>> lines;  // one row per point, cells in legend order
    std::vector<double> values;                   // the numeric cells row after row; NaN for a missing one
};

// One operator of a static graph; `size` in MB.
struct MemoryStaticOperator {
    std::string deviceId;
    std::string opName;
    int64_t nodeIndexStart = 0;
    int64_t nodeIndexEnd = 0;
    double size = 0;
};

// The name the static-operator list gives its rows.
using StaticOperatorItem = MemoryStaticOperator;

// One row of the static-operator list; outside comparison only `compare` is filled.
struct MemoryStaticOperatorComparison {
    MemoryStaticOperator compare;
    MemoryStaticOperator baseline;
    MemoryStaticOperator diff;
};

// ---------------------------------------------------------------------------------------
// Responses

class MemoryTypeResponse : public Response {
public:
    MemoryTypeResponse() : Response(CMD_MEMORY_VIEW_TYPE) {}

    std::string type;
    std::vector<std::string> graphId;
};

class MemoryResourceTypeResponse : public Response {
public:
    MemoryResourceTypeResponse() : Response(CMD_MEMORY_VIEW_RESOURCE_TYPE) {}

    std::string type;
};

class MemoryViewResponse : public Response {
public:
    MemoryViewResponse() : Response(CMD_MEMORY_VIEW_MEMORY_USAGE) {}

    std::string title;
    std::vector<std::string> legends;
    std::vector<std::vector<std::string>> lines;
    std::vector<double> values;  // not written
    uint64_t rankOffsetNs = 0;
};

class MemoryFindSliceResponse : public Response {
public:
    MemoryFindSliceResponse() : Response(CMD_MEMORY_FIND_SLICE) {}

    std::string id;
    std::string rankId;
    std::string processId;
    std::string threadId;
    std::string metaType;
    uint32_t depth = 0;
    uint64_t startTime = 0;
    uint64_t duration = 0;
};

class MemoryOperatorSizeResponse : public Response {
public:
    MemoryOperatorSizeResponse() : Response(CMD_MEMORY_VIEW_OPERATOR_SIZE) {}

    double minSize = 0;
    double maxSize = 0;
};

class MemoryStaticOperatorSizeResponse : public Response {
public:
    MemoryStaticOperatorSizeResponse() : Response(CMD_MEMORY_VIEW_STATIC_OP_MEMORY_SIZE) {}

    double minSize = 0;
    double maxSize = 0;
};

class MemoryStaticOperatorGraphResponse : public Response {
public:
    MemoryStaticOperatorGraphResponse() : Response(CMD_MEMORY_VIEW_STATIC_OP_MEMORY_GRAPH) {}

    std::vector<std::string> legends;
    std::vector<std::vector<std::string>> lines;
};

class MemoryOperatorComparisonResponse : public Response {
public:
    MemoryOperatorComparisonResponse() : Response(CMD_MEMORY_VIEW_OPERATOR) {}

    std::vector<MemoryOperatorComparison> operatorDetail;
    int64_t totalNum = 0;
    bool isCompare = false;  // copied from the request; decides the columns
};

class MemoryComponentComparisonResponse : public Response {
public:
    MemoryComponentComparisonResponse() : Response(CMD_MEMORY_VIEW_COMPONENT) {}

    std::vector<MemoryColumnAttr> columns;
    std::vector<MemoryComponentComparison> rows;
    int64_t totalNum = 0;
};

// {"totalNum", "operatorDetail": [{"compare", "baseline", "diff"}...], "columnAttr": [...]}
class MemoryStaticOperatorListCompResponse : public JsonResponse {
public:
    MemoryStaticOperatorListCompResponse() : JsonResponse(CMD_MEMORY_VIEW_STATIC_OP_MEMORY_LIST) {}

    std::optional<rapidjson::Document> ToJson() const override;
    // {"deviceId", "opName", "nodeIndexStart", "nodeIndexEnd", "size"}
    static rapidjson::Value WriteOperator(const MemoryStaticOperator& item,
                                          rapidjson::Document::AllocatorType& allocator);

    std::vector<MemoryStaticOperatorComparison> rows;  // written as "operatorDetail"
    int64_t totalNum = 0;
    bool isCompare = false;  // copied from the request; adds the source column
};

// ---------------------------------------------------------------------------------------
// Import event

// One rank's memory parse result. Written as "rankId", "hasMemory" (false when unknown),
// "dbPath", then the rank information as "rankInfo".
struct MemoryRankResult {
    std::string rankId;
    std::string dbPath;
    std::optional<bool> hasMemory;
    RankInfo rankInfo;  // clusterId, host, rankId, deviceId, rankName
};

// The name the timeline code also uses for this record.
using MemoryParseResult = MemoryRankResult;

// "parse/memoryCompleted": the memory data of ranks is ready (module "timeline"). The
// sender sets the base `result` and `isCluster`.
class ParseMemoryCompletedEvent : public Event {
public:
    ParseMemoryCompletedEvent() : Event(EVENT_PARSE_MEMORY_COMPLETED) {}

    bool isCluster = false;
    std::vector<MemoryRankResult> memoryResult;
    std::string dbPath;
    std::string error;  // why a rank failed (the file and the cause); written only when set
};

}  // namespace Vorn::Protocol
