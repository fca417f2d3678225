/*
 * Reads the JSON requests for memory snapshot views into typed request objects, checks their
 * parameters, and writes the matching responses and events back as JSON. Each FromJson returns
 * null with the reason in `error` when reading fails; range and text checks sit apart in
 * CheckParams, which FromJson does not call, so a parsed request is not yet a checked one. The two
 * column lists are shared: they are handed to the table parameter parser on the way in and become
 * the "headers" on the way out. Records turn themselves into JSON values with the allocator of the
 * document being built, and the responses assemble those values. The blocks response has a second,
 * streaming writer whose output must keep the same keys as its ToJson.
 */
#include "protocol/SnapshotMessages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "common/ParamCheck.h"
#include "framework/ProtocolUtil.h"
#include "framework/ServerLog.h"
#include "protocol/JsonFields.h"

namespace Vorn::Protocol {

namespace {

constexpr const char kLacksDeviceOrEventType[] = "] json lacks member params or deviceId or eventType.";
constexpr const char kLacksDevice[] = "] json lacks member params or deviceId.";

// ---------------------------------------------------------------------------------------
// Written forms

// "0x" and lower-case hexadecimal digits: 255 -> "0xff", 0 -> "0x0".
std::string HexText(uint64_t value)
{
    // The largest value needs 18 characters, "0x" plus 16 digits for ffffffffffffffff, and the
    // 19th byte holds the terminator. A longer prefix would need a larger buffer, or snprintf
    // would cut the digits.
    char text[19];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Megabytes with three decimals, halves away from zero: 1572864 -> 1.5, 400 -> 0.
double MegaBytes(uint64_t bytes)
{
    // The cast comes before the division so that fractions survive. Scaling by 1000, rounding and
    // scaling back keeps three decimals, so 524 bytes become 0 while 525 bytes become 0.001.
    return std::round(static_cast<double>(bytes) / 1048576.0 * 1000.0) / 1000.0;
}

// The object of a present event, else {} (an event with a negative id counts as absent).
rapidjson::Value OptionalEvent(const std::optional<TraceEntryDetailDTO>& event, bool requireId,
                               JsonAllocator& allocator)
{
    // With `requireId` a stored event whose id is -1 is treated like a missing one. Without it,
    // presence alone decides and a negative id is written out in full.
    if (event.has_value() && (!requireId || event->id >= 0)) {
        return event->ToJson(allocator);
    }
    // An empty object rather than null lets callers add the key in either case, so the shape of
    // the output does not depend on the data.
    return rapidjson::Value(rapidjson::kObjectType);
}

// Works for a container whose elements offer ToJson(allocator). The nested values take their
// memory from that allocator, so they must end up in the document that owns it.
template <typename Records>
rapidjson::Value RecordsToJson(const Records& records, JsonAllocator& allocator)
{
    return Json::ArrayOf(records, allocator, [&allocator](const auto& record) { return record.ToJson(allocator); });
}

// "headers": one column object per column, with "min" and "max" where `ranges` gives them to
// a range-filterable column.
rapidjson::Value Headers(std::span<const ColumnAttr> columns,
                         const std::unordered_map<std::string, std::pair<int64_t, int64_t>>* ranges,
                         JsonAllocator& allocator)
{
    // Column order in the output follows the order of `columns`. A null `ranges` means that no
    // column gets limits.
    rapidjson::Value headers(rapidjson::kArrayType);
    for (const ColumnAttr& column : columns) {
        if (!column.shown) {
            continue;
        }
        rapidjson::Value header = ColumnAttrToJson(column, allocator);
        // Both conditions must hold before limits are written: the column allows range filtering
        // and the map has an entry under its key. A filterable column without an entry keeps its
        // header but lacks "min" and "max". The key is turned into a std::string because that is
        // the map's key type.
        if (ranges != nullptr && column.rangeFilterable) {
            if (const auto it = ranges->find(std::string(column.key)); it != ranges->end()) {
                Json::AddFixed(header, "min", it->second.first, allocator);
                Json::AddFixed(header, "max", it->second.second, allocator);
            }
        }
        // PushBack moves the value in and leaves `header` null, so "min" and "max" have to be
        // added before this call.
        headers.PushBack(header, allocator);
    }
    return headers;
}

// A block's bar inside the view: from its allocation (or the view's start) to its free (or the
// view's end when it is never freed).
std::pair<int64_t, int64_t> BarEnds(const Module::MemSnapshot::Block& block, int64_t minTimestamp,
                                    int64_t maxTimestamp)
{
    // In a view of 100 to 200, a block allocated at 50 and freed at 150 gives {100, 150}, and one
    // allocated at 120 and not freed gives {120, 200}. The negative test must come before the
    // minimum, because min(-1, 200) would put the bar's end at -1. The block is expected to
    // overlap the view: a free at 80 would give {100, 80}.
    return {std::max(block.allocEventId, minTimestamp),
            block.freeEventId < 0 ? maxTimestamp : std::min(block.freeEventId, maxTimestamp)};
}

// A bar limited to the view [minTimestamp, maxTimestamp]; the true indices ride along.
BlockViewItemDTO LimitToView(const BlockViewItemDTO& block, int64_t minTimestamp, int64_t maxTimestamp)
{
    // Works on a copy, so the block held by the response keeps its true indices and can be
    // serialized again with the same result.
    BlockViewItemDTO bar = block;
    // Both raw fields are taken from the untouched input, not from `bar`, so they hold the true
    // indices whatever the clamping below does. BlockViewItemDTO::ToJson writes them as
    // "allocEventId" and "freeEventId".
    bar.rawAllocEventId = block.allocEventId;
    bar.rawFreeEventId = block.freeEventId;
    // Overwrites the two index fields in one assignment. From here on they mean the drawn ends of
    // the bar, not the events themselves.
    std::tie(bar.allocEventId, bar.freeEventId) = BarEnds(block, minTimestamp, maxTimestamp);
    return bar;
}

// ---------------------------------------------------------------------------------------
// Reading

// Fails the reader with the table parameters' reason, logged.
bool ReadTableParams(const rapidjson::Value& params, TableViewParams& table, std::span<const ColumnAttr> columns,
                     std::string& error)
{
    // The parser fills `error` with the reason. The caller's only duty on false is to give up the
    // request, since the message is already set and logged here.
    if (!ParseTableViewParams(params, table, columns, error)) {
        Server::ServerLog::Error("Failed set common table params from json param: %", error);
        return false;
    }
    return true;
}

// The two curve requests read the same keys.
template <typename CurveRequest>
std::unique_ptr<CurveRequest> ReadCurveRequest(const rapidjson::Value& json, std::string& error)
{
    // Null means the request was rejected and `error` tells why. Leaving at once also matters for
    // the next step, which takes the params object out of the JSON and relies on its presence
    // having been established. "sliceIndex" is not among the required keys.
    auto request = NewRequestWithParams<CurveRequest>(json, error, {"deviceId", "eventType"}, kLacksDeviceOrEventType);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    Json::ReadText(params, "deviceId", request->deviceId);
    Json::ReadText(params, "eventType", request->eventType);
    // The curve requests keep page and size as plain fields of their own, so a temporary
    // PageParams receives the shared reading rules and its two values are copied over. Note the
    // argument order: ReadPageParams takes its target first, the Json readers take the source
    // first.
    PageParams page;
    ReadPageParams(page, params);
    request->currentPage = page.currentPage;
    request->pageSize = page.pageSize;
    Json::ReadInteger(params, "sliceIndex", request->sliceIndex);
    return request;
}

bool CheckIndices(uint64_t startTimestamp, uint64_t endTimestamp, std::string& error)
{
    // Only the end index is held against the limit, and the order check before it is what ties the
    // start index to the end. The && stops at the first failure, so `error` keeps the reason of
    // the check that failed.
    return CheckIndexOrder(startTimestamp, endTimestamp, error) && CheckIndexLimit(endTimestamp, error);
}

// The parameter-text rule, its detail after `prefix`.
bool CheckText(const std::string& text, const char* prefix, std::string& error)
{
    // The prefix names the field at fault, which lets a caller check several texts in a row and
    // still tell them apart in the error.
    return Module::CheckParamTextPrefixed(Module::CheckParamText, text, prefix, error);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Columns

std::span<const ColumnAttr> MemSnapshotBlockColumns()
{
    // name, key, shown, sortable, searchable, rangeFilterable
    static constexpr std::array<ColumnAttr, 7> columns = {{
        {"ID", "id", true, true, false, true},
        {"Address", "address", true, true, true, false},
        {"Size(KBytes)", "size", true, true, false, true},
        {"Requested Size(KBytes)", "requestedSize", true, true, false, true},
        {"State", "state", true, true, true, false},
        {"Alloc Event ID", "allocEventId", true, true, false, true},
        {"Free Event ID", "freeEventId", true, true, false, true},
    }};
    // The array has static storage, so the returned span stays valid after the call. The keys here
    // must equal those written by BlockTableItemDTO::ToJson, because header and row cells are
    // matched through them; the same keys are looked up in the response's column ranges.
    return columns;
}

std::span<const ColumnAttr> MemSnapshotEventColumns()
{
    // Same field order as in the block columns: shown, sortable, searchable, rangeFilterable. The
    // numeric columns are range-filterable but not searchable, the text-like ones the other way
    // round, and "callstack" alone cannot be sorted. The keys must match
    // TraceEntryTableItemDTO::ToJson.
    static constexpr std::array<ColumnAttr, 9> columns = {{
        {"ID", "id", true, true, false, true},
        {"Action", "action", true, true, true, false},
        {"Address", "address", true, true, true, false},
        {"Size(KBytes)", "size", true, true, false, true},
        {"Stream", "stream", true, true, true, false},
        {"Allocated(KBytes)", "allocated", true, true, false, true},
        {"Active(KBytes)", "active", true, true, false, true},
        {"Reserved(KBytes)", "reserved", true, true, false, true},
        {"CallStack", "callstack", true, false, true, false},
    }};
    return columns;
}

// ---------------------------------------------------------------------------------------
// Checks

bool MemSnapshotBlocksReqParams::CheckParams(std::string& error) const
{
    // The checks run from cheap number comparisons to text rules and end at the first failure.
    // They apply whether or not a table was asked for, so in either mode the size and index limits
    // have to be in order.
    return CheckSizeOrder(minSize, maxSize, error) && CheckIndices(startTimestamp, endTimestamp, error) &&
           CheckText(deviceId, "Invalid deviceId, detail: ", error) &&
           CheckText(eventType, "Invalid eventType, detail: ", error);
}

bool MemSnapshotEventsReqParams::CheckParams(std::string& error) const
{
    // Without a table FromJson does not read the two indices, so their default values go through
    // this check and must pass it. Page size is handed over before page number here.
    return CheckIndices(startTimestamp, endTimestamp, error) &&
           CheckText(deviceId, "Invalid deviceId, detail: ", error) &&
           CheckOptionalPageParams(tableViewParams.pageSize, tableViewParams.currentPage, error);
}

bool MemSnapshotLeakStatsReqParams::CheckParams(std::string& error) const
{
    return CheckIndices(startTimestamp, endTimestamp, error) &&
           CheckText(deviceId, "Invalid deviceId, detail: ", error);
}

// ---------------------------------------------------------------------------------------
// Readers

std::unique_ptr<MemSnapshotStateRequest> MemSnapshotStateRequest::FromJson(const rapidjson::Value& json,
                                                                           std::string& error)
{
    // "sliceIndex" is read below but is not required, so its absence does not reject the request.
    auto request = NewRequestWithParams<MemSnapshotStateRequest>(json, error, {"deviceId", "eventId"},
                                                                 "] json lacks member params, deviceId or eventId.");
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    Json::ReadInteger(params, "eventId", request->eventId);
    Json::ReadText(params, "deviceId", request->deviceId);
    Json::ReadInteger(params, "sliceIndex", request->sliceIndex);
    return request;
}

std::unique_ptr<MemSnapshotLeakStatsRequest> MemSnapshotLeakStatsRequest::FromJson(const rapidjson::Value& json,
                                                                                   std::string& error)
{
    auto request = NewRequestWithParams<MemSnapshotLeakStatsRequest>(json, error, {"deviceId"}, kLacksDevice);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    // `params` is the JSON object and `fields` the typed structure being filled; the typed one is
    // also what CheckParams later inspects.
    auto& fields = request->params;
    Json::ReadText(params, "deviceId", fields.deviceId);
    Json::ReadInteger(params, "startTimestamp", fields.startTimestamp);
    Json::ReadInteger(params, "endTimestamp", fields.endTimestamp);
    Json::ReadInteger(params, "sliceIndex", fields.sliceIndex);
    return request;
}

std::unique_ptr<MemSnapshotAllocationsRequest> MemSnapshotAllocationsRequest::FromJson(const rapidjson::Value& json,
                                                                                       std::string& error)
{
    // Only the request type differs from the allocation lines request. A key added to one curve
    // request belongs in the shared reader, which then changes both.
    return ReadCurveRequest<MemSnapshotAllocationsRequest>(json, error);
}

std::unique_ptr<MemSnapshotAllocationLinesRequest> MemSnapshotAllocationLinesRequest::FromJson(
    const rapidjson::Value& json, std::string& error)
{
    return ReadCurveRequest<MemSnapshotAllocationLinesRequest>(json, error);
}

std::unique_ptr<MemSnapshotBlocksRequest> MemSnapshotBlocksRequest::FromJson(const rapidjson::Value& json,
                                                                             std::string& error)
{
    auto request =
        NewRequestWithParams<MemSnapshotBlocksRequest>(json, error, {"deviceId", "eventType"}, kLacksDeviceOrEventType);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    // Read before the branch below, which depends on it to pick between table and graph reading.
    Json::ReadBool(params, "isTable", fields.isTable);
    Json::ReadInteger(params, "startTimestamp", fields.startTimestamp);
    Json::ReadInteger(params, "endTimestamp", fields.endTimestamp);
    Json::ReadInteger(params, "minSize", fields.minSize);
    Json::ReadInteger(params, "maxSize", fields.maxSize);
    Json::ReadText(params, "deviceId", fields.deviceId);
    Json::ReadText(params, "eventType", fields.eventType);
    Json::ReadInteger(params, "sliceIndex", fields.sliceIndex);
    Json::ReadBool(params, "onlyUnreleasedInRange", fields.onlyUnreleasedInRange);
    // A table request hands its sorting, filtering and paging keys to the common table parser
    // together with the block columns. If that fails, returning null drops the half-filled
    // request, and `error` already holds the reason.
    if (fields.isTable) {
        if (!ReadTableParams(params, fields.tableViewParams, MemSnapshotBlockColumns(), error)) {
            return nullptr;
        }
        return request;
    }
    // In graph mode the order is fixed by allocation event, and the table parser is not run. Only
    // paging is still taken from the request. The name must remain one of the block column keys.
    fields.tableViewParams.orderBy = "allocEventId";
    ReadPageParams(fields.tableViewParams, params);
    return request;
}

std::unique_ptr<MemSnapshotDetailRequest> MemSnapshotDetailRequest::FromJson(const rapidjson::Value& json,
                                                                             std::string& error)
{
    auto request = NewRequestWithParams<MemSnapshotDetailRequest>(json, error, {"deviceId", "type", "id"},
                                                                  "] json lacks member params deviceId, type or id.");
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    Json::ReadText(params, "deviceId", request->deviceId);
    Json::ReadText(params, "type", request->type);
    Json::ReadInteger(params, "id", request->id);
    // Presence is recorded apart from the value, because the value alone cannot show it: a request
    // with "stream": 0 and one without "stream" could both leave 0 in the field. Code that uses
    // these three optional values should look at the flag first.
    request->hasEventId = Json::FindMember(params, "eventId") != nullptr;
    request->hasSegmentAddress = Json::FindMember(params, "segmentAddress") != nullptr;
    request->hasStream = Json::FindMember(params, "stream") != nullptr;
    Json::ReadInteger(params, "eventId", request->eventId);
    Json::ReadText(params, "segmentAddress", request->segmentAddress);
    Json::ReadInteger(params, "stream", request->stream);
    Json::ReadInteger(params, "sliceIndex", request->sliceIndex);
    return request;
}

std::unique_ptr<MemSnapshotEventsRequest> MemSnapshotEventsRequest::FromJson(const rapidjson::Value& json,
                                                                             std::string& error)
{
    auto request = NewRequestWithParams<MemSnapshotEventsRequest>(json, error, {"deviceId"}, kLacksDevice);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    Json::ReadBool(params, "isTable", fields.isTable);
    Json::ReadText(params, "deviceId", fields.deviceId);
    Json::ReadInteger(params, "sliceIndex", fields.sliceIndex);
    // The index range belongs to the table mode alone. A list request that sends "startTimestamp"
    // or "endTimestamp" has them ignored and gets just its paging read.
    if (fields.isTable) {
        Json::ReadInteger(params, "startTimestamp", fields.startTimestamp);
        Json::ReadInteger(params, "endTimestamp", fields.endTimestamp);
        if (!ReadTableParams(params, fields.tableViewParams, MemSnapshotEventColumns(), error)) {
            return nullptr;
        }
        return request;
    }
    ReadPageParams(fields.tableViewParams, params);
    return request;
}

// ---------------------------------------------------------------------------------------
// Records

rapidjson::Value BlockViewItemDTO::ToJson(JsonAllocator& allocator) const
{
    // The underscored keys carry the clamped bar ends, the plain ones the true event indices, so
    // LimitToView must have filled the raw fields first. For a view of 100 to 200 and a block
    // living from 50 to 150, "_startTimestamp" is 100 and "allocEventId" is 50.
    rapidjson::Value json(rapidjson::kObjectType);
    Json::AddFixed(json, "id", id, allocator);
    // Sent as decimal text, since a 64-bit address above 2^53 would lose digits in a reader that
    // keeps JSON numbers as doubles, as JavaScript does.
    Json::AddFixed(json, "addr", std::to_string(address), allocator);
    Json::AddFixed(json, "size", size, allocator);
    Json::AddFixed(json, "_startTimestamp", allocEventId, allocator);
    Json::AddFixed(json, "_endTimestamp", freeEventId, allocator);
    Json::AddFixed(json, "allocEventId", rawAllocEventId, allocator);
    Json::AddFixed(json, "freeEventId", rawFreeEventId, allocator);
    return json;
}

rapidjson::Value BlockTableItemDTO::ToJson(JsonAllocator& allocator) const
{
    // Rows are not clamped to the view: "allocEventId" and "freeEventId" are the stored indices,
    // and a block that was not freed shows its negative value. The key is "address" here but
    // "addr" in the graph form, so the two shapes cannot replace each other.
    rapidjson::Value json(rapidjson::kObjectType);
    Json::AddFixed(json, "id", id, allocator);
    Json::AddFixed(json, "address", std::to_string(address), allocator);
    Json::AddFixed(json, "size", size, allocator);
    Json::AddFixed(json, "requestedSize", requestedSize, allocator);
    Json::AddFixed(json, "state", state, allocator);
    Json::AddFixed(json, "allocEventId", allocEventId, allocator);
    Json::AddFixed(json, "freeEventId", freeEventId, allocator);
    return json;
}

rapidjson::Value TraceEntryDetailDTO::ToJson(JsonAllocator& allocator) const
{
    // These keys are display labels with the unit inside, so the sizes must go through MegaBytes
    // to agree with them. The address is hexadecimal, unlike the decimal one in BlockDetailDTO.
    rapidjson::Value json(rapidjson::kObjectType);
    Json::AddFixed(json, "ID", id, allocator);
    Json::AddFixed(json, "Action", action, allocator);
    Json::AddFixed(json, "Address", HexText(address), allocator);
    Json::AddFixed(json, "Size(MBytes)", MegaBytes(size), allocator);
    Json::AddFixed(json, "Stream", stream, allocator);
    Json::AddFixed(json, "Caching Allocated(MBytes)", MegaBytes(allocated), allocator);
    Json::AddFixed(json, "Caching Active(MBytes)", MegaBytes(active), allocator);
    Json::AddFixed(json, "Caching Reserved(MBytes)", MegaBytes(reserved), allocator);
    Json::AddFixed(json, "CallStack", callstack, allocator);
    return json;
}

rapidjson::Value BlockDetailDTO::ToJson(JsonAllocator& allocator) const
{
    rapidjson::Value json(rapidjson::kObjectType);
    Json::AddFixed(json, "ID", id, allocator);
    Json::AddFixed(json, "Requested Size(MBytes)", MegaBytes(requestedSize), allocator);
    Json::AddFixed(json, "Size(MBytes)", MegaBytes(size), allocator);
    Json::AddFixed(json, "Address", std::to_string(address), allocator);
    // The three event keys are written in each case. A missing event, or one with a negative id,
    // shows up as {} so that the reader can tell "no such event" without looking for the key.
    Json::AddFixed(json, "Alloc Event", OptionalEvent(allocEvent, true, allocator), allocator);
    Json::AddFixed(json, "Free Requested Event", OptionalEvent(freeRequestedEvent, true, allocator), allocator);
    Json::AddFixed(json, "Free Completed Event", OptionalEvent(freeCompletedEvent, true, allocator), allocator);
    return json;
}

rapidjson::Value SegmentBlockItemDTO::ToJson(JsonAllocator& allocator) const
{
    rapidjson::Value json(rapidjson::kObjectType);
    Json::AddFixed(json, "id", id, allocator);
    Json::AddFixed(json, "size", size, allocator);
    Json::AddFixed(json, "offset", offset, allocator);
    return json;
}

rapidjson::Value SegmentItemDTO::ToJson(JsonAllocator& allocator) const
{
    rapidjson::Value json(rapidjson::kObjectType);
    // Hexadecimal, the same form as in SegmentDetailDTO, while the sizes stay plain unscaled
    // numbers.
    Json::AddFixed(json, "address", HexText(address), allocator);
    Json::AddFixed(json, "stream", stream, allocator);
    Json::AddFixed(json, "size", size, allocator);
    Json::AddFixed(json, "allocOrMapEventId", allocOrMapEventId, allocator);
    Json::AddFixed(json, "allocated", allocated, allocator);
    // The blocks are nested inside their segment and serialized with the same allocator, so the
    // whole tree belongs to one document.
    Json::AddFixed(json, "blocks", RecordsToJson(blocks, allocator), allocator);
    return json;
}

rapidjson::Value SegmentDetailDTO::ToJson(JsonAllocator& allocator) const
{
    rapidjson::Value json(rapidjson::kObjectType);
    Json::AddFixed(json, "Address", HexText(segment.address), allocator);
    Json::AddFixed(json, "Stream", segment.stream, allocator);
    Json::AddFixed(json, "Segment Size(MBytes)", MegaBytes(segmentSize), allocator);
    Json::AddFixed(json, "Allocated Size(MBytes)", MegaBytes(allocatedSize), allocator);
    Json::AddFixed(json, "Gap Size(MBytes)", MegaBytes(gapSize), allocator);
    Json::AddFixed(json, "Block Count", blockCount, allocator);
    Json::AddFixed(json, "Gap Count", gapCount, allocator);
    Json::AddFixed(json, "Max Gap Size(MBytes)", MegaBytes(maxGapSize), allocator);
    // The message appears exactly when the event object below is empty. That pairing depends on
    // `requireId` being false there: with true, an event of negative id would be written as {}
    // without any message explaining it.
    if (!allocOrMapEvent.has_value()) {
        Json::AddFixed(json, "Event Message", "allocation event not captured", allocator);
    }
    Json::AddFixed(json, "Alloc Or Map Event", OptionalEvent(allocOrMapEvent, false, allocator), allocator);
    return json;
}

rapidjson::Value TraceEntryListItemDTO::ToJson(JsonAllocator& allocator) const
{
    rapidjson::Value json(rapidjson::kObjectType);
    Json::AddFixed(json, "id", id, allocator);
    Json::AddFixed(json, "action", action, allocator);
    // Passed on as it is stored, without the hexadecimal or decimal conversion that other records
    // apply. The table row record below does the same.
    Json::AddFixed(json, "address", address, allocator);
    Json::AddFixed(json, "size", size, allocator);
    Json::AddFixed(json, "stream", stream, allocator);
    return json;
}

rapidjson::Value TraceEntryTableItemDTO::ToJson(JsonAllocator& allocator) const
{
    // The keys have to stay equal to the event column keys, "callstack" in lower case included;
    // the detail record spells the same data "CallStack".
    rapidjson::Value json(rapidjson::kObjectType);
    Json::AddFixed(json, "id", id, allocator);
    Json::AddFixed(json, "action", action, allocator);
    Json::AddFixed(json, "address", address, allocator);
    Json::AddFixed(json, "size", size, allocator);
    Json::AddFixed(json, "stream", stream, allocator);
    Json::AddFixed(json, "allocated", allocated, allocator);
    Json::AddFixed(json, "active", active, allocator);
    Json::AddFixed(json, "reserved", reserved, allocator);
    Json::AddFixed(json, "callstack", callstack, allocator);
    return json;
}

rapidjson::Value AllocationRecordDTO::ToJson(JsonAllocator& allocator) const
{
    rapidjson::Value json(rapidjson::kObjectType);
    Json::AddFixed(json, "timestamp", timestamp, allocator);
    Json::AddFixed(json, "totalSize", totalSize, allocator);
    return json;
}

rapidjson::Value ReservedRecordDTO::ToJson(JsonAllocator& allocator) const
{
    rapidjson::Value json(rapidjson::kObjectType);
    Json::AddFixed(json, "timestamp", timestamp, allocator);
    Json::AddFixed(json, "reservedSize", reservedSize, allocator);
    return json;
}

// ---------------------------------------------------------------------------------------
// Responses and events

std::optional<rapidjson::Document> MemSnapshotStateResponse::ToJson() const
{
    // WithBody supplies the body object and its allocator, and the lambda fills them in. Values
    // must be made with the allocator passed in, not with one of another document.
    return WithBody(*this, [this](rapidjson::Value& body, JsonAllocator& allocator) {
        Json::AddFixed(body, "segments", RecordsToJson(segments, allocator), allocator);
    });
}

std::optional<rapidjson::Document> MemSnapshotBlocksResponse::ToJson() const
{
    return WithBody(*this, [this](rapidjson::Value& body, JsonAllocator& allocator) {
        Json::AddFixed(body, "minTimestamp", minTimestamp, allocator);
        Json::AddFixed(body, "maxTimestamp", maxTimestamp, allocator);
        Json::AddFixed(body, "minSize", minSize, allocator);
        Json::AddFixed(body, "maxSize", maxSize, allocator);
        Json::AddFixed(body, "total", total, allocator);
        // Table and graph share the five figures above. The table adds headers with the known
        // limits of its columns and writes full rows; the return leaves only the lambda, so the
        // document is still completed.
        if (isTable) {
            Json::AddFixed(body, "headers", Headers(MemSnapshotBlockColumns(), &columnRanges, allocator), allocator);
            Json::AddFixed(body, "blocks", RecordsToJson(tableBlocks, allocator), allocator);
            return;
        }
        // Event indices are signed because a negative free index marks a block that was not freed.
        // The view limits are brought to the same type so that the clamping compares like with
        // like.
        const auto viewStart = static_cast<int64_t>(minTimestamp);
        const auto viewEnd = static_cast<int64_t>(maxTimestamp);
        Json::AddFixed(body, "blocks",
                       Json::ArrayOf(viewBlocks, allocator,
                                     [&](const BlockViewItemDTO& block) {
                                         // Clamps a copy of each block at writing time, so
                                         // `viewBlocks` keeps the true indices and WriteText can
                                         // clamp from them as well.
                                         return LimitToView(block, viewStart, viewEnd).ToJson(allocator);
                                     }),
                       allocator);
    });
}

bool MemSnapshotBlocksResponse::WriteText(std::string& text) const
{
    // A table goes through ToJson, and false is returned if no document was built or it could not
    // be written.
    if (isTable) {
        // A page of rows: the document road is fast enough.
        const auto document = ToJson();
        return document.has_value() && Json::WriteText(*document, text);
    }
    constexpr size_t kBytesPerBar = 130;  // about what a bar of a generated snapshot takes
    // Reserves on top of what `text` already holds, to avoid repeated growth while bars are added:
    // 10,000 bars reserve about 1.3 million bytes. It is an estimate, not a limit, and the string
    // still grows if bars turn out longer.
    text.reserve(text.size() + viewBlocks.size() * kBytesPerBar);
    // The graph form is written straight into the text, without a document in between. Keys, their
    // order and their values repeat those of ToJson and BlockViewItemDTO::ToJson by hand, so a
    // change in one place has to be made in the other.
    return WriteWithBody(*this, text, [this](JsonStream& stream) {
        stream.Member("minTimestamp", minTimestamp);
        stream.Member("maxTimestamp", maxTimestamp);
        stream.Member("minSize", minSize);
        stream.Member("maxSize", maxSize);
        stream.Member("total", total);
        const auto viewStart = static_cast<int64_t>(minTimestamp);
        const auto viewEnd = static_cast<int64_t>(maxTimestamp);
        stream.Key("blocks");
        stream.StartArray();
        for (const auto& block : viewBlocks) {
            // Uses BarEnds directly instead of LimitToView, which saves a copy of each block. The
            // block keeps its true indices, and these are what go out as "allocEventId" and
            // "freeEventId".
            const auto [barStart, barEnd] = BarEnds(block, viewStart, viewEnd);
            stream.StartObject();
            stream.Member("id", block.id);
            stream.Member("addr", std::to_string(block.address));
            stream.Member("size", block.size);
            stream.Member("_startTimestamp", barStart);
            stream.Member("_endTimestamp", barEnd);
            stream.Member("allocEventId", block.allocEventId);
            stream.Member("freeEventId", block.freeEventId);
            stream.EndObject();
        }
        stream.EndArray();
    });
}

std::optional<rapidjson::Document> MemSnapshotDetailResponse::ToJson() const
{
    rapidjson::Document document;
    // A new Document is a JSON null and cannot take members, so the base information has to be set
    // before "body" is added.
    ProtocolUtil::SetResponseJsonBaseInfo(*this, document);
    // Without a detail the response carries no "body" key at all, rather than an empty one. This
    // is why the document is put together here and not through WithBody.
    if (detail != nullptr) {
        auto& allocator = document.GetAllocator();
        Json::AddFixed(document, "body", detail->ToJson(allocator), allocator);
    }
    return document;
}

std::optional<rapidjson::Document> MemSnapshotEventsResponse::ToJson() const
{
    return WithBody(*this, [this](rapidjson::Value& body, JsonAllocator& allocator) {
        Json::AddFixed(body, "minTimestamp", minTimestamp, allocator);
        Json::AddFixed(body, "maxTimestamp", maxTimestamp, allocator);
        Json::AddFixed(body, "total", total, allocator);
        if (isTable) {
            // No ranges are passed, so event headers lack "min" and "max" even for
            // range-filterable columns, unlike the block headers.
            Json::AddFixed(body, "headers", Headers(MemSnapshotEventColumns(), nullptr, allocator), allocator);
            Json::AddFixed(body, "events", RecordsToJson(tableEvents, allocator), allocator);
        } else {
            // The list form has no headers and uses the shorter records, under the same "events"
            // key. Readers have to know which mode they asked for.
            Json::AddFixed(body, "events", RecordsToJson(listEvents, allocator), allocator);
        }
    });
}

std::optional<rapidjson::Document> MemSnapshotLeakStatsResponse::ToJson() const
{
    return WithBody(*this, [this](rapidjson::Value& body, JsonAllocator& allocator) {
        Json::AddFixed(body, "totalSize", totalSize, allocator);
        Json::AddFixed(body, "maxSize", maxSize, allocator);
        Json::AddFixed(body, "minSize", minSize, allocator);
    });
}

std::optional<rapidjson::Document> MemSnapshotAllocationsResponse::ToJson() const
{
    return WithBody(*this, [this](rapidjson::Value& body, JsonAllocator& allocator) {
        Json::AddFixed(body, "minTimestamp", minTimestamp, allocator);
        Json::AddFixed(body, "maxTimestamp", maxTimestamp, allocator);
        Json::AddFixed(body, "maxSize", maxSize, allocator);
        // "total" is an object here, not a number as in the blocks and events responses: a count
        // of 500 is written as {"allocations": 500}. If no count is set, the key is left out.
        if (total.has_value()) {
            rapidjson::Value count(rapidjson::kObjectType);
            Json::AddFixed(count, "allocations", *total, allocator);
            // RapidJSON values cannot be copied, so the object is moved in and `count` must not be
            // used afterwards.
            Json::AddFixed(body, "total", std::move(count), allocator);
        }
        Json::AddFixed(body, "allocations", RecordsToJson(allocations, allocator), allocator);
    });
}

std::optional<rapidjson::Document> MemSnapshotAllocationLinesResponse::ToJson() const
{
    return WithBody(*this, [this](rapidjson::Value& body, JsonAllocator& allocator) {
        Json::AddFixed(body, "minTimestamp", minTimestamp, allocator);
        Json::AddFixed(body, "maxTimestamp", maxTimestamp, allocator);
        // Same rule as in the allocations response, but the count sits under "reservedLine", the
        // name of the array it belongs to.
        if (total.has_value()) {
            rapidjson::Value count(rapidjson::kObjectType);
            Json::AddFixed(count, "reservedLine", *total, allocator);
            Json::AddFixed(body, "total", std::move(count), allocator);
        }
        Json::AddFixed(body, "reservedLine", RecordsToJson(reservedLine, allocator), allocator);
    });
}

std::optional<rapidjson::Document> MemSnapshotParseProgressEvent::ToJson() const
{
    return WithBody(*this, [this](rapidjson::Value& body, JsonAllocator& allocator) {
        Json::AddFixed(body, "fileId", fileId, allocator);
        Json::AddFixed(body, "progress", progress, allocator);
    });
}

std::optional<rapidjson::Document> MemSnapshotSliceReadyEvent::ToJson() const
{
    return WithBody(*this, [this](rapidjson::Value& body, JsonAllocator& allocator) {
        Json::AddFixed(body, "fileId", fileId, allocator);
        Json::AddFixed(body, "fileHash", fileHash, allocator);
        Json::AddFixed(body, "deviceId", deviceId, allocator);
        // The slice's own figures are grouped in a nested object, while the file and device keys
        // stay at the top of the body. It is filled completely before being moved in, since the
        // local value is null after that.
        rapidjson::Value slice(rapidjson::kObjectType);
        Json::AddFixed(slice, "index", index, allocator);
        Json::AddFixed(slice, "startEventId", startEventId, allocator);
        Json::AddFixed(slice, "endEventId", endEventId, allocator);
        Json::AddFixed(slice, "ready", ready, allocator);
        Json::AddFixed(body, "slice", std::move(slice), allocator);
    });
}

}  // namespace Vorn::Protocol
