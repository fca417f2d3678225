/*
 * Turns the module's requests from JSON into typed objects and its responses and events back into
 * JSON. Three registration methods tie each command or event name to a static converter; the
 * request converters hand over to the request types' own parsers, and the others pass a builder
 * from the unnamed namespace to a shared template. The builders fill only the body, through a
 * callback given to WithBody. Nothing is kept between messages beyond the registered converters.
 */
#include "modules/inference/QLVProtocol.h"

#include "protocol/JsonFields.h"
#include "protocol/ParseEvents.h"
#include "protocol/QlvMessages.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

namespace {

using Allocator = rapidjson::Document::AllocatorType;

// The lines are gathered in an array of their own and moved into the body at the end. Every value
// is made with the document's allocator, because RapidJSON moves values without copying their
// memory and a value from another allocator could outlive it.
rapidjson::Document UsageViewJson(const QLVUsageViewResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "legends", response.legends, allocator);
        rapidjson::Value lines(rapidjson::kArrayType);
        lines.Reserve(static_cast<rapidjson::SizeType>(response.lines.size()), allocator);
        for (const auto& line : response.lines) {
            // PushBack takes the value over and leaves the source null, so no line is copied a
            // second time.
            lines.PushBack(Json::ToValue(line, allocator), allocator);
        }
        Json::AddFixed(body, "lines", std::move(lines), allocator);
        Json::AddFixed(body, "title", response.title, allocator);
        Json::AddFixed(body, "description", response.description, allocator);
    });
}

// Rows are written by walking the column list rather than the row, so members come in the same
// order in every row whatever order the row's map has.
rapidjson::Document TableViewJson(const QLVTableViewResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "totalNum", response.totalNum, allocator);
        rapidjson::Value rows(rapidjson::kArrayType);
        for (const auto& row : response.operatorDetail) {
            rapidjson::Value object(rapidjson::kObjectType);
            for (const auto& column : response.columnAttr) {
                // A column the row has no cell for is left out rather than written as null: with
                // columns ts and v, a row holding only ts = 1 becomes {"ts": "1"}.
                if (const auto cell = row.find(column.key); cell != row.end()) {
                    object.AddMember(Json::ToValue(column.key, allocator), Json::ToValue(cell->second, allocator),
                                     allocator);
                }
            }
            // The object is null after this, which is why each turn of the loop declares a new
            // one.
            rows.PushBack(object, allocator);
        }
        Json::AddFixed(body, "operatorDetail", std::move(rows), allocator);
        rapidjson::Value columns(rapidjson::kArrayType);
        for (const auto& column : response.columnAttr) {
            rapidjson::Value object(rapidjson::kObjectType);
            Json::AddFixed(object, "name", column.name, allocator);
            Json::AddFixed(object, "type", column.type, allocator);
            Json::AddFixed(object, "key", column.key, allocator);
            columns.PushBack(object, allocator);
        }
        Json::AddFixed(body, "columnAttr", std::move(columns), allocator);
    });
}

// Groups keep the order of the response; with none, the body still carries an empty array.
rapidjson::Document GroupJson(const QLVGroupResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        rapidjson::Value groups(rapidjson::kArrayType);
        for (const auto& group : response.groups) {
            rapidjson::Value object(rapidjson::kObjectType);
            Json::AddFixed(object, "label", group.label, allocator);
            Json::AddFixed(object, "value", group.value, allocator);
            groups.PushBack(object, allocator);
        }
        Json::AddFixed(body, "groups", std::move(groups), allocator);
    });
}

rapidjson::Document StatisticCompletedJson(const ParseStatisticCompletedEvent& event)
{
    return WithBody(event, [&event](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "rankIds", event.rankIds, allocator);
        Json::AddFixed(body, "dbPath", event.dbPath, allocator);
        // A success carries no "error" member at all, so a reader must test for its presence and
        // not for an empty string.
        if (!event.error.empty()) {
            Json::AddFixed(body, "error", event.error, allocator);
        }
    });
}

}  // namespace

// The three registration methods lock the same non-recursive mutex, so none of them may call
// another or be called with it held.
void QLVProtocol::RegisterRequestParsers()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddRequestParser(CMD_QLV_USAGE_VIEW, ToUsageViewParamsRequest);
    AddRequestParser(CMD_QLV_TABLE_VIEW, ToTableRequest);
    AddRequestParser(CMD_QLV_GROUP, ToGroupRequest);
}

void QLVProtocol::RegisterResponseWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddResponseWriter(CMD_QLV_USAGE_VIEW, ToUsageViewResponseJson);
    AddResponseWriter(CMD_QLV_TABLE_VIEW, ToTableViewResponseJson);
    AddResponseWriter(CMD_QLV_GROUP, ToGroupResponseJson);
}

void QLVProtocol::RegisterEventWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddEventWriter(EVENT_PARSE_STATISTIC_COMPLETED, ToStatisticCompletedEventJson);
}

// A request parser reports what went wrong through `error`, which is passed on untouched to the
// request type's own reader.
std::unique_ptr<Request> QLVProtocol::ToGroupRequest(const rapidjson::Value& json, std::string& error)
{
    return QLVGroupRequest::FromJson(json, error);
}

std::unique_ptr<Request> QLVProtocol::ToUsageViewParamsRequest(const rapidjson::Value& json, std::string& error)
{
    return QLVUsageViewParamsRequest::FromJson(json, error);
}

std::unique_ptr<Request> QLVProtocol::ToTableRequest(const rapidjson::Value& json, std::string& error)
{
    return QLVTableRequest::FromJson(json, error);
}

// The template arguments pair the response class with its builder; the two must match, as the
// builder reads that class's fields.
std::optional<rapidjson::Document> QLVProtocol::ToUsageViewResponseJson(const Response& response)
{
    return WriteResponseOfClass<QLVUsageViewResponse, UsageViewJson>(response);
}

std::optional<rapidjson::Document> QLVProtocol::ToTableViewResponseJson(const Response& response)
{
    return WriteResponseOfClass<QLVTableViewResponse, TableViewJson>(response);
}

std::optional<rapidjson::Document> QLVProtocol::ToGroupResponseJson(const Response& response)
{
    return WriteResponseOfClass<QLVGroupResponse, GroupJson>(response);
}

std::optional<rapidjson::Document> QLVProtocol::ToStatisticCompletedEventJson(const Event& event)
{
    return WriteEventOfClass<ParseStatisticCompletedEvent, StatisticCompletedJson>(event);
}

}  // namespace Vorn::Protocol
