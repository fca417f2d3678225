/*
 * Turns filled system-view responses into JSON documents. Each response writer passes WithBody a
 * lambda that fills "body", and the row helpers in the unnamed namespace build nested values with
 * the same allocator, so a finished value can be moved into its parent without a deep copy.
 * Responses are only read, and nothing is remembered between calls: the one counter, for
 * same-operator rows without an id, lives as long as the list being written. Keys appear in the
 * order of the Add calls, while counts and page numbers are written as the response holds them,
 * not worked out from the rows.
 */
#include "modules/timeline/protocol/SystemViewResponseWriters.h"

#include <map>
#include <unordered_map>
#include <string>
#include <vector>

#include "framework/ServerLog.h"
#include "modules/timeline/protocol/TimelineJsonWriting.h"

namespace Vorn::Protocol {

using TimelineJson::AddChildrenBelow;
using TimelineJson::AddPageFields;
using TimelineJson::Allocator;
using TimelineJson::EachToJson;
using TimelineJson::RowIdWriter;
using TimelineJson::WithBody;

namespace {

// Stands in for numbers, so "max", for one, reaches the client either as a number or as this text.
constexpr char kDash[] = "-";

// Handed to EachToJson by name, which calls it as toJson(item, allocator); a further parameter
// would need a lambda around it, as the overview tree has.
rapidjson::Value SystemViewDetailToJson(const SystemViewDetailItem& detail, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "name", detail.name, allocator);
    Json::AddFixed(object, "time", detail.time, allocator);
    Json::AddFixed(object, "totalTime", detail.totalTime, allocator);
    Json::AddFixed(object, "numberCalls", detail.numberCalls, allocator);
    Json::AddFixed(object, "avg", detail.avg, allocator);
    Json::AddFixed(object, "min", detail.min, allocator);
    Json::AddFixed(object, "max", detail.max, allocator);
    return object;
}

// These rows go out under the same "systemViewDetails" key as those of SystemViewDetailToJson, but
// describe one span each instead of totals over calls, so the two shapes cannot stand in for each
// other.
rapidjson::Value SystemViewTraceToJson(const SystemViewTraceItem& detail, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "name", detail.name, allocator);
    Json::AddFixed(object, "startTime", detail.startTime, allocator);
    Json::AddFixed(object, "duration", detail.duration, allocator);
    return object;
}

// Rows come in two shapes, chosen by whether the id is empty. Ids "", "a", "" give: name with id
// 0, depth with id "a", name with id 1.
rapidjson::Value SameOperatorRowsToJson(const std::vector<SameOperatorItem>& rows, Allocator& allocator)
{
    // Lives outside the lambda and is captured by reference, so the count carries over from row to
    // row. Created inside, it would give every row without an id the number 0. A new call starts
    // again at 0, so these numbers identify a row within one response only.
    RowIdWriter ids;
    return EachToJson(rows, allocator, [&ids](const SameOperatorItem& row, Allocator& allocator) {
        rapidjson::Value object(rapidjson::kObjectType);
        Json::AddFixed(object, "timestamp", row.timestamp, allocator);
        Json::AddFixed(object, "duration", row.duration, allocator);
        // The same test that RowIdWriter::Add makes: "name" goes with a numeric id and "depth"
        // with a text id. Changing one test without the other would mix the two shapes.
        if (row.id.empty()) {
            Json::AddFixed(object, "name", row.name, allocator);
        } else {
            Json::AddFixed(object, "depth", row.depth, allocator);
        }
        // Call this once per row, as a call with an empty id also advances the counter.
        ids.Add(object, row.id, allocator);
        Json::AddFixed(object, "tid", row.tid, allocator);
        Json::AddFixed(object, "pid", row.pid, allocator);
        return object;
    });
}

// A row's columns in map order; the member names are copied, as they come from the data.
rapidjson::Value TextMapToJson(const std::unordered_map<std::string, std::string>& row, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    // The map is unordered, so two rows with the same columns may list them in a different order;
    // a client has to look columns up by name.
    for (const auto& [column, value] : row) {
        // Add rather than AddFixed: AddFixed only refers to its key, and this key belongs to the
        // response, which may be gone while the document is still in use.
        Json::Add(object, column, value, allocator);
    }
    return object;
}

// "key" is the link to the table rows: TableRowToJson looks up cells by it and uses it as the
// member name, while "name" is sent along and plays no part in the lookup.
rapidjson::Value TableColumnToJson(const TableColumn& column, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "name", column.name, allocator);
    Json::AddFixed(object, "type", column.type, allocator);
    Json::AddFixed(object, "key", column.key, allocator);
    return object;
}

rapidjson::Value TableColumnsToJson(const std::vector<TableColumn>& columns, Allocator& allocator)
{
    return EachToJson(columns, allocator, TableColumnToJson);
}

// The base fields of a detail, then those of its kind; nothing for a detail of another
// kind (or none), with a warning.
std::optional<rapidjson::Value> EventDetailToJson(const EventDetail* detail, Allocator& allocator)
{
    // A dynamic_cast of a null pointer gives null, so an absent detail ends in the same branch as
    // one of an unknown kind, and detail can be dereferenced once that branch is passed.
    const auto* host = dynamic_cast<const HostEventDetail*>(detail);
    const auto* device = dynamic_cast<const DeviceEventDetail*>(detail);
    if (host == nullptr && device == nullptr) {
        Server::ServerLog::Warn("Events View Response.dynamic cast failed.");
        return std::nullopt;
    }
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "id", detail->id, allocator);
    Json::AddFixed(object, "name", detail->name, allocator);
    Json::AddFixed(object, "start", detail->start, allocator);
    Json::AddFixed(object, "duration", detail->duration, allocator);
    Json::AddFixed(object, "depth", detail->depth, allocator);
    Json::AddFixed(object, "threadId", detail->threadId, allocator);
    Json::AddFixed(object, "processId", detail->processId, allocator);
    // At least one of the two casts succeeded, so device is not null in the else branch. A new
    // kind of detail needs its own cast, a place in the test above and a branch here.
    if (host != nullptr) {
        Json::AddFixed(object, "tid", host->tid, allocator);
        Json::AddFixed(object, "pid", host->pid, allocator);
    } else {
        Json::AddFixed(object, "threadName", device->threadName, allocator);
        Json::AddFixed(object, "rankId", device->rankId, allocator);
    }
    return object;
}

// One row, column by column: only keys that a column names, in column order.
rapidjson::Value TableRowToJson(const std::map<std::string, std::string>& row, const std::vector<TableColumn>& columns,
                                Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    for (const auto& column : columns) {
        // A column without a cell is skipped, not written as null or "". With columns a, b and the
        // row {a: "1", c: "3"} the result is {"a": "1"}: b has no cell and c has no column.
        if (auto cell = row.find(column.key); cell != row.end()) {
            Json::Add(object, column.key, cell->second, allocator);
        }
    }
    return object;
}

}  // namespace

// `depth` is the node's place in the tree being written, counted from 1, and serves only to stop
// the recursion. It is separate from node.level, which is sent as it stands.
rapidjson::Value SystemViewStatItemToJson(const SystemViewStatItem& node, Allocator& allocator, uint32_t depth)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "totalTime", node.totalTime, allocator);
    Json::AddFixed(object, "ratio", node.ratio, allocator);
    // Only max decides: when it is zero, nums, avg and min are shown as dashes whatever they hold,
    // while totalTime and ratio above keep their values.
    if (node.max == 0.0) {  // -0.0 too; a NaN is not zero
        Json::AddFixed(object, "nums", kDash, allocator);
        Json::AddFixed(object, "avg", kDash, allocator);
        Json::AddFixed(object, "max", kDash, allocator);
        Json::AddFixed(object, "min", kDash, allocator);
    } else {
        Json::AddFixed(object, "nums", node.nums, allocator);
        Json::AddFixed(object, "avg", node.avg, allocator);
        Json::AddFixed(object, "max", node.max, allocator);
        Json::AddFixed(object, "min", node.min, allocator);
    }
    Json::AddFixed(object, "name", node.name, allocator);
    Json::AddFixed(object, "id", node.id, allocator);
    Json::AddFixed(object, "level", node.level, allocator);
    // Recursion runs through AddChildrenBelow, which calls this function again with depth + 1. A
    // node at depth 4 still writes its children, at depth 5; those stop because 5 >= 5, and
    // nothing marks that deeper nodes were left out.
    AddChildrenBelow(object, node.children, depth, MAX_OVERVIEW_DEPTH, allocator, SystemViewStatItemToJson);
    return object;
}

std::optional<rapidjson::Document> SystemViewResponseToJson(const SystemViewResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "systemViewDetails",
                       EachToJson(response.systemViewDetails, allocator, SystemViewDetailToJson), allocator);
        AddPageFields(body, response, allocator);
    });
}

std::optional<rapidjson::Document> SystemViewTraceResponseToJson(const SystemViewTraceResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "systemViewDetails",
                       EachToJson(response.systemViewDetails, allocator, SystemViewTraceToJson), allocator);
        AddPageFields(body, response, allocator);
    });
}

std::optional<rapidjson::Document> SystemViewOverallResponseToJson(const SystemViewOverallResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        // ArrayOf with a lambda instead of EachToJson, because the node writer also needs a depth.
        // Starting at 1 is what makes the limit five levels; starting at 0 would let a sixth
        // through.
        Json::AddFixed(body, "data",
                       Json::ArrayOf(response.data, allocator,
                                     [&allocator](const SystemViewStatItem& node) {
                                         return SystemViewStatItemToJson(node, allocator, 1);
                                     }),
                       allocator);
        // Written out instead of calling AddPageFields, because this response names its page
        // "current" and not "currentPage".
        Json::AddFixed(body, "count", response.count, allocator);
        Json::AddFixed(body, "pageSize", response.pageSize, allocator);
        Json::AddFixed(body, "current", response.current, allocator);
        Json::AddFixed(body, "isLoading", response.isLoading, allocator);
        Json::AddFixed(body, "unmatchedCustomClassificationKeywords", response.unmatchedCustomClassificationKeywords,
                       allocator);
    });
}

std::optional<rapidjson::Document> UnitThreadsOperatorsResponseToJson(const UnitThreadsOperatorsResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "sameOperatorsDetails", SameOperatorRowsToJson(response.sameOperatorsDetails, allocator),
                       allocator);
        // An empty rank leaves the key out altogether, so a client must allow for its absence.
        // ExpAnaAICoreFreqResponseToJson, in contrast, writes "rankId" even when it is empty.
        if (!response.rankId.empty()) {
            Json::AddFixed(body, "rankId", response.rankId, allocator);
        }
        AddPageFields(body, response, allocator);
    });
}

std::optional<rapidjson::Document> SystemViewFtraceStatResponseToJson(const SystemViewFtraceStatResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "data", EachToJson(response.data, allocator, TextMapToJson), allocator);
        // The page key is "current" here too, so AddPageFields does not fit.
        Json::AddFixed(body, "current", response.current, allocator);
        Json::AddFixed(body, "pageSize", response.pageSize, allocator);
        Json::AddFixed(body, "count", response.count, allocator);
    });
}

std::optional<rapidjson::Document> EventsViewResponseToJson(const EventsViewResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        // A loop instead of EachToJson, which makes one element for every item: here a detail may
        // yield nothing and must leave no gap in the array.
        rapidjson::Value details(rapidjson::kArrayType);
        for (const auto& detail : response.eventDetails) {
            if (std::optional<rapidjson::Value> object = EventDetailToJson(detail.get(), allocator)) {
                // PushBack moves the value into the array and leaves *object null, so it must not
                // be read afterwards.
                details.PushBack(*object, allocator);
            }
        }
        Json::AddFixed(body, "eventDetails", std::move(details), allocator);
        Json::AddFixed(body, "columnList", TableColumnsToJson(response.columnList, allocator), allocator);
        // The count comes from the response and is not lowered for details that were left out, so
        // it can differ from what the array suggests.
        AddPageFields(body, response, allocator);
    });
}

std::optional<rapidjson::Document> TableDataNameListResponseToJson(const TableDataNameListResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "layers",
                       Json::ArrayOf(response.layers, allocator,
                                     [&allocator](const TableDataLayer& layer) {
                                         rapidjson::Value object(rapidjson::kObjectType);
                                         Json::AddFixed(object, "name", layer.name, allocator);
                                         Json::AddFixed(object, "description", layer.description, allocator);
                                         return object;
                                     }),
                       allocator);
    });
}

std::optional<rapidjson::Document> TableDataDetailResponseToJson(const TableDataDetailResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "totalNum", response.totalNum, allocator);
        Json::AddFixed(body, "tableData",
                       Json::ArrayOf(response.tableData, allocator,
                                     [&response, &allocator](const auto& row) {
                                         return TableRowToJson(row, response.columnAttr, allocator);
                                     }),
                       allocator);
        Json::AddFixed(body, "columnAttr", TableColumnsToJson(response.columnAttr, allocator), allocator);
    });
}

std::optional<rapidjson::Document> ExpAnaAICoreFreqResponseToJson(const ExpAnaAICoreFreqResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "rankId", response.rankId, allocator);
        Json::AddFixed(body, "pid", response.pid, allocator);
        Json::AddFixed(body, "tid", response.tid, allocator);
        Json::AddFixed(body, "hasProblem", response.hasProblem, allocator);
        // Written whatever hasProblem says, so the body has the same five keys in both cases.
        Json::AddFixed(body, "percent", response.percent, allocator);
    });
}

}  // namespace Vorn::Protocol
