#pragma once
// Messages of the "operator" module: six commands over one rank's operators (durations by
// group and by compute unit, statistic and detail pages, the rows of one operator, the CSV
// export) and the two events of the operator import. Also the parameter checks the handlers
// run first, the reading of the operator filter list and the operator group table.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "common/ParamCheck.h"
#include "protocol/ColumnFilter.h"
#include "protocol/ParseEvents.h"
#include "protocol/ProtocolMessage.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

// ---------------------------------------------------------------------------------------
// Operator groups and columns

// A group of the operator views: "Operator Type" 0, "Operator" 1, "Input Shape" 2,
// "Communication Operator Type" 3, "Communication Operator" 4.
struct OperatorGroupInfo {
    int kind = 0;
    bool isCommunication = false;
};

// The kind of a group name that is not in the table.
inline constexpr int UNKNOWN_OPERATOR_GROUP_KIND = 5;

// The five groups, built on first use.
const std::map<std::string, OperatorGroupInfo, std::less<>>& GetOperatorGroupTable();
// The name itself when it is empty or one of the five groups, else "unknown" (for log lines).
std::string NormalizeOperatorGroup(std::string_view group);
// False for a name that is not in the table.
bool IsCommunicationOperatorGroup(std::string_view group);
// UNKNOWN_OPERATOR_GROUP_KIND for a name that is not in the table.
int GetOperatorGroupKind(std::string_view group);

using OperatorColumnSet = std::set<std::string, std::less<>>;
// Columns a statistic page may be ordered by.
const OperatorColumnSet& OperatorStatisticOrderColumns();
// Columns a detail page may be ordered by.
const OperatorColumnSet& OperatorDetailOrderColumns();
// Columns a statistic page may be filtered on.
const OperatorColumnSet& OperatorStatisticFilterColumns();
// Columns a detail page may be filtered on.
const OperatorColumnSet& OperatorDetailFilterColumns();

// ---------------------------------------------------------------------------------------
// Parameter records and their checks

// The bytes that no text these checks test may hold: the parameter-text rule's own list.
inline constexpr std::string_view ParamForbiddenCharacters = Module::ILLEGAL_PARAM_CHARS;

// One filter of a statistic, detail or more-info page: a column key and the text searched.
using OperatorColumnFilter = ColumnFilter;

// Parameters of "operator/category" and "operator/compute_unit", checked together.
struct OperatorCategoryReqParams {
    std::string rankId;
    std::string deviceId;  // the device the rank resolves to; set by the handler
    std::string group;
    int64_t topK = 0;
};

// rankId, deviceId (may be empty), group, then topK of at least -1.
bool CheckOperatorQueryParams(const OperatorCategoryReqParams& params, std::string& error);

// Parameters of "operator/exportDetails".
struct OperatorExportParams {
    bool isCompare = false;
    std::string rankId;
    std::string deviceId;  // set by the handler
    std::string group;
    int64_t topK = 0;
};

// The same tests as CheckOperatorQueryParams with the export's own texts.
bool CheckOperatorExportParams(const OperatorExportParams& params, std::string& error);

// Parameters of "operator/statistic" and "operator/details".
struct OperatorStatisticReqParams {
    bool isCompare = false;
    std::string rankId;
    std::string deviceId;  // set by the handler
    std::string group;
    int64_t topK = 0;
    int64_t current = 1;
    int64_t pageSize = 0;
    std::string orderBy;
    std::string order;
    std::vector<OperatorColumnFilter> filters;
    // Filled by the operator database before it queries: per filter with a value, the column
    // and the stored texts that match it.
    std::vector<std::pair<std::string, std::vector<std::string>>> resolvedFilters;

    // topK, paging, rankId, deviceId, then order and filter columns of either view.
    bool CheckParams(std::string& error) const;
};

// Parameters of "operator/more_info".
struct OperatorMoreInfoParams {
    std::string rankId;
    std::string deviceId;  // set by the handler
    std::string group;
    int64_t topK = 0;
    std::string opType;
    std::string opName;
    std::string shape;
    std::string accCore;
    int64_t current = 1;
    int64_t pageSize = 0;
    std::string orderBy;
    std::string order;
    std::vector<OperatorColumnFilter> filters;

    // rankId, deviceId, opName or opType, a group of kind 0, 2 or 3, then the detail
    // view's order and filter columns.
    bool CheckParams(std::string& error) const;
};

// Reads "filters" of the message's "params" into `filters` (ReadColumnFilterTexts); a bad
// element (not JSON, or JSON that is not an object) sets `error` to the invalid-filter text
// of the request's command and the others are still read. False, the request to be refused,
// when a value is longer than a filter may be (CheckColumnFilterLengths). The readers call
// it last.
bool ReadOperatorFilters(const Request& request, const rapidjson::Value& message,
                         std::vector<OperatorColumnFilter>& filters, std::string& error);

// ---------------------------------------------------------------------------------------
// Requests

class OperatorCategoryInfoRequest : public Request {
public:
    OperatorCategoryInfoRequest() : Request(CMD_OPERATOR_CATEGORY) {}

    std::string rankId;
    std::string deviceId;  // set by the handler
    std::string group;
    int64_t topK = 0;
};

class OperatorComputeUnitInfoRequest : public Request {
public:
    OperatorComputeUnitInfoRequest() : Request(CMD_OPERATOR_COMPUTE_UNIT) {}

    std::string rankId;
    std::string deviceId;  // set by the handler
    std::string group;
    int64_t topK = 0;
};

class OperatorStatisticInfoRequest : public Request {
public:
    OperatorStatisticInfoRequest() : Request(CMD_OPERATOR_STATISTIC) {}

    OperatorStatisticReqParams params;
};

class OperatorDetailInfoRequest : public Request {
public:
    OperatorDetailInfoRequest() : Request(CMD_OPERATOR_DETAILS) {}

    OperatorStatisticReqParams params;
};

class OperatorMoreInfoRequest : public Request {
public:
    OperatorMoreInfoRequest() : Request(CMD_OPERATOR_MORE_INFO) {}

    OperatorMoreInfoParams params;
};

class OperatorExportDetailsRequest : public Request {
public:
    OperatorExportDetailsRequest() : Request(CMD_OPERATOR_EXPORT_DETAILS) {}

    OperatorExportParams params;
};

// ---------------------------------------------------------------------------------------
// Rows

// One entry of the requested grouping and its total duration (microseconds).
struct OperatorDurationInfoRes {
    std::string name;
    double duration = 0;
};

// One statistic row; texts as the operator database gives them (times already rounded).
struct OperatorStatisticInfoRes {
    std::string opType;
    std::string opName;
    std::string inputShape;
    std::string accCore;
    std::string totalTime;
    std::string count;
    std::string avgTime;
    std::string maxTime;
    std::string minTime;
};

// One operator compared with the baseline.
struct OperatorStatisticCmpInfoRes {
    OperatorStatisticInfoRes diff;
    OperatorStatisticInfoRes baseline;
    OperatorStatisticInfoRes compare;
};

// One detail row.
struct OperatorDetailInfoRes {
    std::string deviceId;  // the rank or device column of the query; not written
    std::string stepId;    // the step or stream column of the query; not written
    std::string name;
    std::string type;
    std::string accCore;
    std::string startTime;
    std::string duration;
    std::string waitTime;
    std::string blockNum;
    std::string inputShape;
    std::string inputType;
    std::string inputFormat;
    std::string outputShape;
    std::string outputType;
    std::string outputFormat;
    std::map<std::string, std::string> pmuValues;  // extra metric column -> value, written as members
};

struct OperatorDetailCmpInfoRes {
    OperatorDetailInfoRes diff;
    OperatorDetailInfoRes baseline;
    OperatorDetailInfoRes compare;
};

// ---------------------------------------------------------------------------------------
// Responses

class OperatorCategoryInfoResponse : public Response {
public:
    OperatorCategoryInfoResponse() : Response(CMD_OPERATOR_CATEGORY) {}

    std::vector<OperatorDurationInfoRes> data;
};

class OperatorComputeUnitInfoResponse : public Response {
public:
    OperatorComputeUnitInfoResponse() : Response(CMD_OPERATOR_COMPUTE_UNIT) {}

    std::vector<OperatorDurationInfoRes> data;
};

class OperatorStatisticInfoResponse : public Response {
public:
    OperatorStatisticInfoResponse() : Response(CMD_OPERATOR_STATISTIC) {}

    int64_t total = 0;  // rows before paging
    std::vector<OperatorStatisticCmpInfoRes> data;
};

class OperatorDetailInfoResponse : public Response {
public:
    OperatorDetailInfoResponse() : Response(CMD_OPERATOR_DETAILS) {}

    int64_t total = 0;
    std::string level;  // "l0" or "l1", as the operator database reports it
    std::set<std::string> pmuHeaders;
    std::vector<OperatorDetailCmpInfoRes> data;
};

class OperatorMoreInfoResponse : public Response {
public:
    OperatorMoreInfoResponse() : Response(CMD_OPERATOR_MORE_INFO) {}

    int64_t total = 0;
    std::string level;
    std::set<std::string> pmuHeaders;
    std::vector<OperatorDetailInfoRes> data;
};

class OperatorExportDetailsResponse : public Response {
public:
    OperatorExportDetailsResponse() : Response(CMD_OPERATOR_EXPORT_DETAILS) {}

    bool exceedingFileLimit = false;
    std::string filePath;
};

// ---------------------------------------------------------------------------------------
// Events (module "operator"; the sender sets the module name and `result`)

// "parse/operatorCompleted": the operator data of a rank has been imported (`status`), or
// the import failed with `error`.
class ParseOperatorCompletedEvent : public Event {
public:
    ParseOperatorCompletedEvent() : Event(EVENT_PARSE_OPERATOR_COMPLETED) {}

    std::string rankId;
    bool status = false;
    std::string error;
    std::string dbPath;
    std::vector<RankInfo> rankList;
};

// The operator views' own name for the parse-status event.
using OperatorParseStatusEvent = ParseOperatorCompletedEvent;

// "parse/operatorClear": only the event's base fields.
class OperatorParseClearEvent : public Event {
public:
    OperatorParseClearEvent() : Event(EVENT_PARSE_OPERATOR_CLEAR) {}
};

}  // namespace Vorn::Protocol
