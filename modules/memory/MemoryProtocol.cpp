/*
 * Turns the memory module's JSON requests into typed request objects and its typed responses into
 * JSON documents. The Register methods pair each command with a reader or a writer, and must have
 * run before a message of that command can be converted. A reader lets NewRequest build the
 * request, copies members out of "params", and returns null when it refuses. A writer passes
 * WithBody a lambda that fills "body", and nested values are built with the same allocator,
 * because RapidJSON values don't own their memory. Readers and writers are static and share no
 * state with each other.
 */
#include "modules/memory/MemoryProtocol.h"

#include <limits>
#include <vector>

#include "framework/ServerLog.h"
#include "modules/timeline/protocol/TimelineProtocol.h"
#include "protocol/JsonFields.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

namespace {

using Allocator = rapidjson::Document::AllocatorType;

// The bounds the front end's size filter offers.
constexpr int32_t SIZE_FILTER_MIN = std::numeric_limits<int32_t>::min();
// These 32-bit bounds are only sent to the front end with the "size" column. ReadOperatorRequest
// uses the wider 64-bit limits when a request names no size bound.
constexpr int32_t SIZE_FILTER_MAX = std::numeric_limits<int32_t>::max();

// The requests that carry nothing but a rank id.
template <typename RankRequest>
std::unique_ptr<Request> ReadRankRequest(const rapidjson::Value& json, std::string& error)
{
    // NewRequest may give null; that null goes back to the caller as it is, with whatever it wrote
    // to error.
    auto request = NewRequest<RankRequest>(json, error);
    if (request != nullptr) {
        Json::ReadText(Json::ParamsOf(json), "rankId", request->rankId);
    }
    return request;
}

// A time bound of the operator view: -1 (no window) when absent, else read leniently.
double ReadTimeBound(const rapidjson::Value& params, std::string_view key)
{
    // Absence is tested apart from the value, so a bound of 0 stays 0 and isn't mistaken for a
    // missing one: {"startTime": 0} gives 0, {} gives -1.
    return Json::FindMember(params, key) == nullptr ? -1.0 : Json::ReadDoubleLoose(params, key);
}

// The filters, order and range filters of the operator view; false (logged) on a refusal.
bool ReadOperatorTableView(const rapidjson::Value& params, MemoryOperatorParams& fields, std::string& error)
{
    // The three steps stop at the first refusal, so error describes one problem, in the order
    // filters, order, range filters. What was parsed before a refusal stays in fields, which does
    // no harm because ReadOperatorRequest then drops the whole request.
    if (!ParseFilters(fields.filters, params, MemoryOperatorColumns(), error)) {
        Server::ServerLog::Error("Failed set filters from json param: %", error);
        return false;
    }
    if (!ParseOrderBy(fields.orderBy, fields.order, params, MemoryOperatorColumns(), error)) {
        Server::ServerLog::Error("Failed set order from json param: %", error);
        return false;
    }
    if (!ParseRangeFilters(fields.rangeFilters, params, MemoryOperatorColumns(), error)) {
        Server::ServerLog::Error("Failed set range filters from json param: %", error);
        return false;
    }
    return true;
}

// Writes one side of a component row; WriteComponentResponse calls it for the compare, baseline
// and diff parts alike, so a member added here appears in all three.
rapidjson::Value WriteComponent(const MemoryComponent& row, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    // Both branches of the choice must be std::string, hence the explicit construction of the
    // fallback text.
    Json::AddFixed(object, "component", row.component.empty() ? std::string("Unknown") : row.component, allocator);
    Json::AddFixed(object, "timestamp", row.timestamp, allocator);
    Json::AddFixed(object, "totalReserved", row.totalReserved, allocator);
    Json::AddFixed(object, "device", row.device, allocator);
    return object;
}

// The shown operator columns, "Source" first in compare mode, where nothing is searched or
// range-filtered; "size" also carries the bounds of its filter.
rapidjson::Value WriteOperatorColumns(bool isCompare, Allocator& allocator)
{
    // Added here and not read from MemoryOperatorColumns(), the list against which
    // ReadOperatorTableView checks filters and orders.
    static constexpr ColumnAttr SOURCE_COLUMN = {"Source", "source", true, false, false, false};
    std::vector<ColumnAttr> columns;
    if (isCompare) {
        columns.push_back(SOURCE_COLUMN);
    }
    // Each column is taken by value: compare mode clears flags below, and through a reference that
    // would change, or fail to compile against, the shared column list.
    for (ColumnAttr column : MemoryOperatorColumns()) {
        if (!column.shown) {
            continue;
        }
        if (isCompare) {
            column.searchable = false;
            column.rangeFilterable = false;
        }
        columns.push_back(column);
    }
    rapidjson::Value array(rapidjson::kArrayType);
    for (const ColumnAttr& column : columns) {
        rapidjson::Value object = ColumnAttrToJson(column, allocator);
        // The bounds are appended after the members ColumnAttrToJson wrote, and only for this key;
        // a renamed key would silently lose them.
        if (column.key == "size") {
            Json::AddFixed(object, "min", SIZE_FILTER_MIN, allocator);
            Json::AddFixed(object, "max", SIZE_FILTER_MAX, allocator);
        }
        // PushBack moves the value in RapidJSON: object is null afterwards, so the bounds have to
        // be added before this call.
        array.PushBack(object, allocator);
    }
    return array;
}

// Turns each inner vector into one inner array, keeping the order of lines and of the texts within
// them. Two lines of three texts give an array of two arrays with three elements each; an empty
// vector gives an empty array. The graph writers below share it.
rapidjson::Value WriteLines(const std::vector<std::vector<std::string>>& lines, Allocator& allocator)
{
    return Json::ArrayOf(lines, allocator, [&allocator](const std::vector<std::string>& line) {
        return Json::ToValue(line, allocator);
    });
}

}  // namespace

void MemoryProtocol::RegisterRequestParsers()
{
    // One lock covers the whole registration. It is a plain std::mutex, which may not be locked
    // twice by one thread, so AddRequestParser is called with it held and must not take it again.
    std::lock_guard<std::mutex> guard(mutex);
    AddRequestParser(CMD_MEMORY_VIEW_TYPE, ReadTypeRequest);
    AddRequestParser(CMD_MEMORY_VIEW_RESOURCE_TYPE, ReadResourceTypeRequest);
    AddRequestParser(CMD_MEMORY_VIEW_OPERATOR, ReadOperatorRequest);
    AddRequestParser(CMD_MEMORY_VIEW_COMPONENT, ReadComponentRequest);
    AddRequestParser(CMD_MEMORY_FIND_SLICE, ReadFindSliceRequest);
    AddRequestParser(CMD_MEMORY_VIEW_MEMORY_USAGE, ReadViewRequest);
    AddRequestParser(CMD_MEMORY_VIEW_OPERATOR_SIZE, ReadOperatorSizeRequest);
    AddRequestParser(CMD_MEMORY_VIEW_STATIC_OP_MEMORY_GRAPH, ReadStaticGraphRequest);
    // This command has no reader of its own below: the generic entry builds the request from its
    // type.
    AddRequestParser(CMD_MEMORY_VIEW_STATIC_OP_MEMORY_LIST, RequestParserEntry<MemoryStaticOperatorListRequest>);
    AddRequestParser(CMD_MEMORY_VIEW_STATIC_OP_MEMORY_SIZE, ReadStaticSizeRequest);
}

void MemoryProtocol::RegisterResponseWriters()
{
    // Same locking rule as for the parsers. WriteResponseOfClass ties a command to one response
    // class and the writer for it, so the handler of that command has to answer with exactly this
    // class; a new command needs an entry here and one among the parsers.
    std::lock_guard<std::mutex> guard(mutex);
    AddResponseWriter(CMD_MEMORY_VIEW_TYPE, WriteResponseOfClass<MemoryTypeResponse, WriteTypeResponse>);
    AddResponseWriter(CMD_MEMORY_VIEW_RESOURCE_TYPE,
                      WriteResponseOfClass<MemoryResourceTypeResponse, WriteResourceTypeResponse>);
    // The comparison class serves this command whether or not a comparison was asked for;
    // isCompare in the response makes the difference to the columns.
    AddResponseWriter(CMD_MEMORY_VIEW_OPERATOR,
                      WriteResponseOfClass<MemoryOperatorComparisonResponse, WriteOperatorResponse>);
    AddResponseWriter(CMD_MEMORY_VIEW_COMPONENT,
                      WriteResponseOfClass<MemoryComponentComparisonResponse, WriteComponentResponse>);
    AddResponseWriter(CMD_MEMORY_VIEW_MEMORY_USAGE, WriteResponseOfClass<MemoryViewResponse, WriteViewResponse>);
    AddResponseWriter(CMD_MEMORY_FIND_SLICE, WriteResponseOfClass<MemoryFindSliceResponse, WriteFindSliceResponse>);
    AddResponseWriter(CMD_MEMORY_VIEW_OPERATOR_SIZE,
                      WriteResponseOfClass<MemoryOperatorSizeResponse, WriteOperatorSizeResponse>);
    AddResponseWriter(CMD_MEMORY_VIEW_STATIC_OP_MEMORY_GRAPH,
                      WriteResponseOfClass<MemoryStaticOperatorGraphResponse, WriteStaticGraphResponse>);
    // The static operator list goes through the general body writer, so its members are not laid
    // out by a function of this class.
    AddResponseWriter(CMD_MEMORY_VIEW_STATIC_OP_MEMORY_LIST, WriteJsonResponseBody);
    AddResponseWriter(CMD_MEMORY_VIEW_STATIC_OP_MEMORY_SIZE,
                      WriteResponseOfClass<MemoryStaticOperatorSizeResponse, WriteStaticSizeResponse>);
}

void MemoryProtocol::RegisterEventWriters()
{
    // Events are kept apart from responses: they are found by event name, not by command, and
    // answer no request.
    std::lock_guard<std::mutex> guard(mutex);
    AddEventWriter(EVENT_MODULE_RESET, ModuleResetEventAdapter);
    AddEventWriter(EVENT_ALL_PAGES_SUCCESS, AllSuccessEventAdapter);
}

// ---------------------------------------------------------------------------------------
// Readers

std::unique_ptr<Request> MemoryProtocol::ReadTypeRequest(const rapidjson::Value& json, std::string& error)
{
    // Names only the class to build; the shared template does the reading, so this request and the
    // resource type request can't drift apart in how "rankId" is taken.
    return ReadRankRequest<MemoryTypeRequest>(json, error);
}

std::unique_ptr<Request> MemoryProtocol::ReadResourceTypeRequest(const rapidjson::Value& json, std::string& error)
{
    return ReadRankRequest<MemoryResourceTypeRequest>(json, error);
}

std::unique_ptr<Request> MemoryProtocol::ReadFindSliceRequest(const rapidjson::Value& json, std::string& error)
{
    // All three members are optional at this stage: a missing "id" or "name" is not refused here
    // but leaves the field at its default for the handler to judge.
    auto request = NewRequest<MemoryFindSliceRequest>(json, error);
    if (request != nullptr) {
        const rapidjson::Value& params = Json::ParamsOf(json);
        Json::ReadText(params, "rankId", request->rankId);
        Json::ReadText(params, "id", request->id);
        Json::ReadText(params, "name", request->name);
    }
    return request;
}

std::unique_ptr<Request> MemoryProtocol::ReadViewRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<MemoryViewRequest>(json, error);
    if (request != nullptr) {
        const rapidjson::Value& params = Json::ParamsOf(json);
        // A reference into the request, so the reads below fill the object that is returned.
        // "start" and "end" are kept as text here, while the operator reader turns its time bounds
        // into doubles.
        MemoryViewParams& fields = request->params;
        Json::ReadText(params, "rankId", fields.rankId);
        Json::ReadText(params, "type", fields.type);
        Json::ReadBool(params, "isCompare", fields.isCompare);
        Json::ReadText(params, "start", fields.start);
        Json::ReadText(params, "end", fields.end);
    }
    return request;
}

std::unique_ptr<Request> MemoryProtocol::ReadOperatorRequest(const rapidjson::Value& json, std::string& error)
{
    // The order of the reads matters only for refusals: the filters are checked before the search
    // text, so a request with both wrong reports the filters.
    auto request = NewRequest<MemoryOperatorRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    const rapidjson::Value& params = Json::ParamsOf(json);
    MemoryOperatorParams& fields = request->params;
    Json::ReadText(params, "rankId", fields.rankId);
    Json::ReadText(params, "type", fields.type);
    // Both bounds are read independently, so a request may carry just one: {"startTime": 2.5}
    // gives 2.5 and -1.
    fields.startTime = ReadTimeBound(params, "startTime");
    fields.endTime = ReadTimeBound(params, "endTime");
    // The widest limits go in before the reads, because ReadInteger leaves a field alone when its
    // member is missing. {"minSize": 10} thus gives the range from 10 to the largest int64_t, and
    // no bound at all lets every size through.
    fields.minSize = std::numeric_limits<int64_t>::min();
    fields.maxSize = std::numeric_limits<int64_t>::max();
    Json::ReadInteger(params, "minSize", fields.minSize);
    Json::ReadInteger(params, "maxSize", fields.maxSize);
    Json::ReadBool(params, "isOnlyShowAllocatedOrReleasedWithinInterval",
                   fields.isOnlyShowAllocatedOrReleasedWithinInterval);
    Json::ReadInteger(params, "currentPage", fields.currentPage);
    Json::ReadInteger(params, "pageSize", fields.pageSize);
    // Returning null destroys the half-filled request, which the unique_ptr still owns, and leaves
    // the reason in error.
    if (!ReadOperatorTableView(params, fields, error)) {
        return nullptr;
    }
    Json::ReadText(params, "searchName", fields.searchName);
    // The text has to be read before its length can be checked. The refusal is reported through
    // error alone, without the log line that refused filters get.
    if (!CheckFilterTextLength("searchName", fields.searchName, error)) {
        return nullptr;
    }
    Json::ReadBool(params, "isCompare", fields.isCompare);
    return request;
}

std::unique_ptr<Request> MemoryProtocol::ReadComponentRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<MemoryComponentRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    // Looked up by hand and not with ParamsOf, because this reader has to tell a missing "params"
    // from a present one.
    const rapidjson::Value* params = Json::FindMember(json, "params");
    // The null test must come first, as the second test dereferences params. Only the presence of
    // "rankId" counts here: a member of the wrong type passes, and the field keeps its default.
    if (params == nullptr || Json::FindMember(*params, "rankId") == nullptr) {
        error = "Request json lacks member rankId.";
        return nullptr;
    }
    MemoryComponentParams& fields = request->params;
    Json::ReadText(*params, "rankId", fields.rankId);
    Json::ReadInteger(*params, "currentPage", fields.currentPage);
    Json::ReadInteger(*params, "pageSize", fields.pageSize);
    // Order column and direction are passed on as plain text; unlike the operator reader, nothing
    // here compares them with a column list, so that is left to whoever uses them.
    Json::ReadText(*params, "orderBy", fields.orderBy);
    Json::ReadText(*params, "order", fields.order);
    Json::ReadBool(*params, "isCompare", fields.isCompare);
    return request;
}

std::unique_ptr<Request> MemoryProtocol::ReadOperatorSizeRequest(const rapidjson::Value& json, std::string& error)
{
    // Reads no "graphId", in contrast to the static size request further down; the view is chosen
    // by "type" instead.
    auto request = NewRequest<MemoryOperatorSizeRequest>(json, error);
    if (request != nullptr) {
        const rapidjson::Value& params = Json::ParamsOf(json);
        Json::ReadText(params, "rankId", request->rankId);
        Json::ReadText(params, "type", request->type);
        Json::ReadBool(params, "isCompare", request->isCompare);
    }
    return request;
}

std::unique_ptr<Request> MemoryProtocol::ReadStaticGraphRequest(const rapidjson::Value& json, std::string& error)
{
    // Besides NewRequest, the length of the model name is the only ground for refusal; the graph
    // id is taken at any length.
    auto request = NewRequest<MemoryStaticOperatorGraphRequest>(json, error);
    if (request != nullptr) {
        const rapidjson::Value& params = Json::ParamsOf(json);
        Json::ReadText(params, "rankId", request->rankId);
        Json::ReadText(params, "modelName", request->modelName);
        Json::ReadText(params, "graphId", request->graphId);
        Json::ReadBool(params, "isCompare", request->isCompare);
        // Runs inside the null check because it needs the built request, and after the reads
        // because it judges the text just stored.
        if (!CheckFilterTextLength("modelName", request->modelName, error)) {
            return nullptr;
        }
    }
    return request;
}

std::unique_ptr<Request> MemoryProtocol::ReadStaticSizeRequest(const rapidjson::Value& json, std::string& error)
{
    // Takes no model name, so the length check of the graph request has no counterpart here.
    auto request = NewRequest<MemoryStaticOperatorSizeRequest>(json, error);
    if (request != nullptr) {
        const rapidjson::Value& params = Json::ParamsOf(json);
        Json::ReadText(params, "rankId", request->rankId);
        Json::ReadText(params, "graphId", request->graphId);
        Json::ReadBool(params, "isCompare", request->isCompare);
    }
    return request;
}

// ---------------------------------------------------------------------------------------
// Writers

rapidjson::Document MemoryProtocol::WriteTypeResponse(const MemoryTypeResponse& response)
{
    // The lambda captures response by reference and so borrows it: it has to run within this call,
    // while the caller's object is alive. The same holds for the writers below.
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "type", response.type, allocator);
        Json::AddFixed(body, "graphId", response.graphId, allocator);
    });
}

rapidjson::Document MemoryProtocol::WriteResourceTypeResponse(const MemoryResourceTypeResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "type", response.type, allocator);
    });
}

rapidjson::Document MemoryProtocol::WriteViewResponse(const MemoryViewResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "legends", response.legends, allocator);
        // "legends" and "lines" are written as they stand; nothing here checks that a line has as
        // many texts as there are legends, so the handler must keep them matched.
        Json::AddFixed(body, "lines", WriteLines(response.lines, allocator), allocator);
        Json::AddFixed(body, "title", response.title, allocator);
        Json::AddFixed(body, "rankOffsetNs", response.rankOffsetNs, allocator);
    });
}

rapidjson::Document MemoryProtocol::WriteFindSliceResponse(const MemoryFindSliceResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        // Written without a found flag: a response that was never filled shows its default values,
        // so failure has to be reported by other means than this body.
        Json::AddFixed(body, "id", response.id, allocator);
        Json::AddFixed(body, "rankId", response.rankId, allocator);
        Json::AddFixed(body, "processId", response.processId, allocator);
        Json::AddFixed(body, "threadId", response.threadId, allocator);
        Json::AddFixed(body, "metaType", response.metaType, allocator);
        // Signed, as the slice records keep it.
        Json::AddFixed(body, "depth", static_cast<int32_t>(response.depth), allocator);
        Json::AddFixed(body, "startTime", response.startTime, allocator);
        Json::AddFixed(body, "duration", response.duration, allocator);
    });
}

// Shared by the three parts of a comparison row, so compare, baseline and diff always carry the
// same members in the same order. Values are copied from the row without conversion or rounding;
// differences must be computed before the row gets here.
rapidjson::Value MemoryProtocol::WriteOperatorRow(const MemoryOperator& row, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "id", row.id, allocator);
    // The fallback applies to each part separately, so a diff row whose name was left empty also
    // shows "Unknown".
    Json::AddFixed(object, "name", row.name.empty() ? std::string("Unknown") : row.name, allocator);
    Json::AddFixed(object, "size", row.size, allocator);
    Json::AddFixed(object, "allocationTime", row.allocationTime, allocator);
    Json::AddFixed(object, "releaseTime", row.releaseTime, allocator);
    Json::AddFixed(object, "duration", row.duration, allocator);
    Json::AddFixed(object, "allocationTotalAllocated", row.allocationTotalAllocated, allocator);
    Json::AddFixed(object, "allocationTotalReserved", row.allocationTotalReserved, allocator);
    Json::AddFixed(object, "releaseTotalAllocated", row.releaseTotalAllocated, allocator);
    Json::AddFixed(object, "releaseTotalReserved", row.releaseTotalReserved, allocator);
    Json::AddFixed(object, "activeReleaseTime", row.activeReleaseTime, allocator);
    Json::AddFixed(object, "activeDuration", row.activeDuration, allocator);
    Json::AddFixed(object, "allocationTotalActive", row.allocationTotalActive, allocator);
    Json::AddFixed(object, "releaseTotalActive", row.releaseTotalActive, allocator);
    Json::AddFixed(object, "streamPtr", row.streamPtr, allocator);
    return object;
}

rapidjson::Document MemoryProtocol::WriteOperatorResponse(const MemoryOperatorComparisonResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        // "totalNum" is taken from the response and not counted from the rows, so it can be larger
        // than the number of rows in one page.
        Json::AddFixed(body, "totalNum", response.totalNum, allocator);
        Json::AddFixed(body, "operatorDetail",
                       Json::ArrayOf(response.operatorDetail, allocator,
                                     [&allocator](const MemoryOperatorComparison& row) {
                                         rapidjson::Value triple(rapidjson::kObjectType);
                                         // The three parts are written even without a comparison,
                                         // so the front end finds the same shape in both modes and
                                         // the handler decides which part holds the values.
                                         Json::AddFixed(triple, "compare", WriteOperatorRow(row.compare, allocator),
                                                        allocator);
                                         Json::AddFixed(triple, "baseline",
                                                        WriteOperatorRow(row.baseline, allocator), allocator);
                                         Json::AddFixed(triple, "diff", WriteOperatorRow(row.diff, allocator),
                                                        allocator);
                                         return triple;
                                     }),
                       allocator);
        // Depends on the mode alone, so the columns are sent for an empty page too.
        Json::AddFixed(body, "columnAttr", WriteOperatorColumns(response.isCompare, allocator), allocator);
    });
}

rapidjson::Document MemoryProtocol::WriteComponentResponse(const MemoryComponentComparisonResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "totalNum", response.totalNum, allocator);
        Json::AddFixed(body, "componentDetail",
                       Json::ArrayOf(response.rows, allocator,
                                     [&allocator](const MemoryComponentComparison& row) {
                                         // Same compare, baseline and diff nesting as for
                                         // operators, so a reader of one table can read the other.
                                         rapidjson::Value triple(rapidjson::kObjectType);
                                         Json::AddFixed(triple, "compare", WriteComponent(row.compare, allocator),
                                                        allocator);
                                         Json::AddFixed(triple, "baseline", WriteComponent(row.baseline, allocator),
                                                        allocator);
                                         Json::AddFixed(triple, "diff", WriteComponent(row.diff, allocator),
                                                        allocator);
                                         return triple;
                                     }),
                       allocator);
        // Here the columns come from the response, not from a fixed list, so the handler must fill
        // them; left empty, they give an empty array.
        Json::AddFixed(body, "columnAttr",
                       Json::ArrayOf(response.columns, allocator,
                                     [&allocator](const MemoryColumnAttr& column) {
                                         rapidjson::Value object(rapidjson::kObjectType);
                                         Json::AddFixed(object, "name", column.name, allocator);
                                         Json::AddFixed(object, "type", column.type, allocator);
                                         Json::AddFixed(object, "key", column.key, allocator);
                                         return object;
                                     }),
                       allocator);
    });
}

rapidjson::Document MemoryProtocol::WriteOperatorSizeResponse(const MemoryOperatorSizeResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        // In compare mode these may be bounds of differences, so a negative minimum is a valid
        // value.
        Json::AddFixed(body, "minSize", response.minSize, allocator);
        Json::AddFixed(body, "maxSize", response.maxSize, allocator);
    });
}

rapidjson::Document MemoryProtocol::WriteStaticGraphResponse(const MemoryStaticOperatorGraphResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        // Carries neither title nor rank offset, unlike the memory usage view, though both share
        // the form of their lines.
        Json::AddFixed(body, "legends", response.legends, allocator);
        Json::AddFixed(body, "lines", WriteLines(response.lines, allocator), allocator);
    });
}

rapidjson::Document MemoryProtocol::WriteStaticSizeResponse(const MemoryStaticOperatorSizeResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        // Same two members as the operator size answer, but from a response class of its own,
        // which is why it has its own writer.
        Json::AddFixed(body, "minSize", response.minSize, allocator);
        Json::AddFixed(body, "maxSize", response.maxSize, allocator);
    });
}

}  // namespace Vorn::Protocol
