/*
 * Checks the parameters of three memory views, holds the column lists of the operator tables, and
 * reads and writes the static-operator list. A check stops at its first failure, puts the message
 * in `error` and returns false, so the order of the tests decides which message the caller gets.
 * The static column list serves both directions: FromJson judges the requested order by it, and
 * ToJson sends it as "columnAttr". For a comparison ToJson inserts one more column, which is not
 * in that list and so cannot be ordered by.
 */
#include "protocol/MemoryMessages.h"

#include <array>
#include <limits>

#include "common/ParamCheck.h"
#include "framework/ProtocolUtil.h"
#include "framework/ServerLog.h"
#include "protocol/JsonFields.h"

namespace Vorn::Protocol {

namespace {

constexpr const char kStream[] = "Stream";

// rankId (a path-built id) must not be empty, deviceId may be, at most 500 bytes of legal characters.
bool CheckRankAndDevice(const std::string& rankId, const std::string& deviceId, std::string& error)
{
    // The && skips the device test once the rank has failed, so `error` keeps the message about
    // the rank.
    return Module::CheckPathParamText(rankId, error) && Module::CheckParamTextAllowEmpty(deviceId, error);
}

// Returns false in every case, so a check can set its message and leave in one statement.
bool Fail(std::string& error, std::string text)
{
    error = std::move(text);
    return false;
}

// name, key, shown, sortable, searchable, rangeFilterable
constexpr std::array<ColumnAttr, 5> STATIC_OPERATOR_COLUMNS = {{
    {"Device ID", "deviceId", true, true, false, false},
    {"Name", "opName", true, true, false, false},
    {"Node Index Start", "nodeIndexStart", true, true, false, false},
    {"Node Index End", "nodeIndexEnd", true, true, false, false},
    {"Size(MB)", "size", true, true, false, false},
}};

// name, key, shown, sortable, searchable, rangeFilterable
constexpr std::array<ColumnAttr, 16> MEMORY_OPERATOR_COLUMNS = {{
    {"ID", "id", false, false, false, false},
    {"Name", "name", true, true, true, false},
    {"Size(KB)", "size", true, true, false, true},
    {"Allocation Time(ms)", "allocationTime", true, true, false, true},
    {"Release Time(ms)", "releaseTime", true, true, false, true},
    {"Active Release Time(ms)", "activeReleaseTime", true, true, false, true},
    {"Duration(ms)", "duration", true, true, false, true},
    {"Active Duration(ms)", "activeDuration", true, true, false, true},
    {"Allocation Total Allocated(MB)", "allocationTotalAllocated", true, true, false, true},
    {"Allocation Total Reserved(MB)", "allocationTotalReserved", true, true, false, true},
    {"Allocation Total Active(MB)", "allocationTotalActive", true, true, false, true},
    {"Release Total Allocated(MB)", "releaseTotalAllocated", true, true, false, true},
    {"Release Total Reserved(MB)", "releaseTotalReserved", true, true, false, true},
    {"Release Total Active(MB)", "releaseTotalActive", true, true, false, true},
    {"Stream", "streamPtr", true, true, false, false},
    {"deviceId", "deviceId", false, false, false, false},
}};

// Kept out of STATIC_OPERATOR_COLUMNS because only a comparison shows it, and because that list
// also decides what a request may order by.
constexpr ColumnAttr STATIC_OPERATOR_SOURCE_COLUMN = {"Source", "source", true, false, false, false};

// A node index: -1 when absent, else read the lenient way ("12" -> 12, 7.9 -> 7).
int64_t ReadNodeIndex(const rapidjson::Value& params, std::string_view key)
{
    // Looking the member up first keeps an index of 0 apart from a missing one: {"startNodeIndex":
    // 0} gives 0, {} gives -1.
    return Json::FindMember(params, key) == nullptr ? -1 : Json::ReadInt64Loose(params, key);
}

// A size bound: `absent` when the member is absent, else the integer it holds (0 when it
// holds no int64).
int64_t ReadSizeBound(const rapidjson::Value& params, std::string_view key, int64_t absent)
{
    int64_t value = 0;
    if (Json::FindMember(params, key) == nullptr) {
        return absent;
    }
    // A member that holds no int64 leaves `value` at 0 and does not fall back to `absent`: a
    // "maxSize" of true gives 0, not INT64_MAX.
    Json::ReadInteger(params, key, value);
    return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Checks

bool MemoryViewParams::CheckMemoryViewParams(std::string& error) const
{
    if (!CheckRankAndDevice(rankId, deviceId, error)) {
        return false;
    }
    if (type != "Overall" && type != kStream && type != "Component") {
        return Fail(error, "Group By parameter should be Overall or Stream or Component.");
    }
    // Stream has passed the grouping test as a valid type; only its combination with a comparison
    // is refused here.
    if (isCompare && type == kStream) {
        return Fail(error, "Memory comparing does not support request type Stream.");
    }
    return true;
}

std::string MemoryViewParams::MakeViewKey() const
{
    // deviceId, start and end are not part of the key, so requests that differ only in these share
    // one key.
    return rankId + "@@@@" + type + "@@@@" + (isCompare ? "IsCompare" : "NotCompare");
}

bool MemoryOperatorParams::CheckMemoryOperatorParams(std::string& error, uint64_t minTimestamp) const
{
    if (!CheckRankAndDevice(rankId, deviceId, error)) {
        return false;
    }
    // Narrower than the check of the memory view: "Component" is refused here.
    if (type != "Overall" && type != kStream) {
        return Fail(error, "Group By parameter should be Overall or Stream.");
    }
    if (isCompare && type == kStream) {
        return Fail(error, "Memory comparing does not support request type Stream.");
    }
    // Equal times pass, so a window of zero length is legal: 5 to 5 is accepted, 6 to 5 is not.
    if (startTime > endTime) {
        return Fail(error, "Start Time should be smaller or equal to End Time.");
    }
    // The handler adds the first timestamp to the end; that sum must fit 64 bits.
    if (endTime > static_cast<double>(std::numeric_limits<uint64_t>::max() - minTimestamp)) {
        return Fail(error, "End Time is invalid.");
    }
    // Reached only when all other fields are legal. 0/0 passes as "no paging", which the component
    // check below does not allow.
    return CheckOptionalPageParams(pageSize, currentPage, error);
}

bool MemoryComponentParams::CheckMemoryComponentParams(std::string& error) const
{
    if (!CheckRankAndDevice(rankId, deviceId, error) || !CheckPageParams(pageSize, currentPage, error)) {
        return false;
    }
    // An empty order passes. The match is exact, so "Ascend" is refused, and the message quotes
    // the text received.
    if (!order.empty() && order != "ascend" && order != "descend") {
        return Fail(error,
                    "Order parameter is not legal: Order parameter is " + order + ", it should be ascend or descend.");
    }
    // Tested apart from the order, so either may be given without the other: "descend" with an
    // empty column passes.
    if (!orderBy.empty() && orderBy != "component" && orderBy != "timestamp" && orderBy != "totalReserved" &&
        orderBy != "device") {
        return Fail(error, "Order By parameter is not legal: Order By parameter is " + orderBy +
                               ", it should be one of the column names");
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Column lists and the static-operator list

std::span<const ColumnAttr> MemoryOperatorColumns()
{
    // The span points into a constant with static storage, so callers may keep it for the life of
    // the program.
    return MEMORY_OPERATOR_COLUMNS;
}

std::span<const ColumnAttr> StaticOperatorColumns()
{
    return STATIC_OPERATOR_COLUMNS;
}

const ColumnAttr& StaticOperatorSourceColumn()
{
    return STATIC_OPERATOR_SOURCE_COLUMN;
}

std::unique_ptr<MemoryStaticOperatorListRequest> MemoryStaticOperatorListRequest::FromJson(const rapidjson::Value& json,
                                                                                           std::string& error)
{
    // On failure the null result is passed on, with `error` as NewRequest left it.
    auto request = NewRequest<MemoryStaticOperatorListRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    // "params" of whatever type; a null in its place when absent, which the order refuses.
    static const rapidjson::Value absent;
    const rapidjson::Value* member = Json::FindMember(json, "params");
    const rapidjson::Value& params = member != nullptr ? *member : absent;
    auto& fields = request->params;
    Json::ReadText(params, "rankId", fields.rankId);
    Json::ReadText(params, "graphId", fields.graphId);
    fields.startNodeIndex = ReadNodeIndex(params, "startNodeIndex");
    fields.endNodeIndex = ReadNodeIndex(params, "endNodeIndex");
    // Fills both the column and the descending flag. This is the only refusal logged here;
    // returning null also frees the partly filled request.
    if (!ParseOrderBy(fields.orderBy, fields.order, params, StaticOperatorColumns(), error)) {
        Server::ServerLog::Error("Failed set order from json param: %", error);
        return nullptr;
    }
    Json::ReadInteger(params, "currentPage", fields.currentPage);
    Json::ReadInteger(params, "pageSize", fields.pageSize);
    // An absent bound opens its side to the full int64 range, replacing the record's default of 0:
    // {"minSize": 5} alone gives 5 to INT64_MAX, and neither key lets every size through.
    fields.minSize = ReadSizeBound(params, "minSize", std::numeric_limits<int64_t>::min());
    fields.maxSize = ReadSizeBound(params, "maxSize", std::numeric_limits<int64_t>::max());
    Json::ReadText(params, "searchName", fields.searchName);
    // The text must be read before its length can be judged; a refusal here drops the whole
    // request, although its order was accepted.
    if (!CheckFilterTextLength("searchName", fields.searchName, error)) {
        return nullptr;
    }
    Json::ReadBool(params, "isCompare", fields.isCompare);
    return request;
}

// Builds one object for each of the three parts of a list row, so these always carry the same five
// keys. The object takes its memory from `allocator` and must not outlive the document that owns
// it.
rapidjson::Value MemoryStaticOperatorListCompResponse::WriteOperator(const MemoryStaticOperator& item,
                                                                     rapidjson::Document::AllocatorType& allocator)
{
    rapidjson::Value row(rapidjson::kObjectType);
    Json::AddFixed(row, "deviceId", item.deviceId, allocator);
    Json::AddFixed(row, "opName", item.opName, allocator);
    Json::AddFixed(row, "nodeIndexStart", item.nodeIndexStart, allocator);
    Json::AddFixed(row, "nodeIndexEnd", item.nodeIndexEnd, allocator);
    Json::AddFixed(row, "size", item.size, allocator);
    return row;
}

// The lambda fills the body with the count, the rows and then the columns, while WithBody supplies
// the body and its allocator.
std::optional<rapidjson::Document> MemoryStaticOperatorListCompResponse::ToJson() const
{
    return WithBody(*this, [this](rapidjson::Value& body, Json::Allocator& allocator) {
        // A copy per response, because the shared list is constant. A comparison turns its five
        // columns into six: Device ID, Name, Source, Node Index Start, Node Index End, Size(MB).
        std::vector<ColumnAttr> columns;
        for (const ColumnAttr& column : StaticOperatorColumns()) {
            columns.push_back(column);
            if (isCompare && column.key == "opName") {
                columns.push_back(StaticOperatorSourceColumn());
            }
        }
        Json::AddFixed(body, "totalNum", totalNum, allocator);
        Json::AddFixed(
            body, "operatorDetail",
            Json::ArrayOf(rows, allocator,
                          [&allocator](const MemoryStaticOperatorComparison& row) {
                              // All three parts are written even outside a comparison, where
                              // "baseline" and "diff" then show their defaults: empty names,
                              // indexes 0 and size 0. The reader meets one row shape in both
                              // modes.
                              rapidjson::Value triple(rapidjson::kObjectType);
                              Json::AddFixed(triple, "compare", WriteOperator(row.compare, allocator), allocator);
                              Json::AddFixed(triple, "baseline", WriteOperator(row.baseline, allocator), allocator);
                              Json::AddFixed(triple, "diff", WriteOperator(row.diff, allocator), allocator);
                              return triple;
                          }),
            allocator);
        Json::AddFixed(body, "columnAttr", ColumnAttrsToJson(allocator, columns), allocator);
    });
}

}  // namespace Vorn::Protocol
