/*
 * Turns the JSON requests of the leak commands into typed requests, checks their values, and turns
 * answers and the parse-success event back into JSON. A FromJson reader yields null with a reason
 * in `error` when a needed member or a table part is refused; it does not call CheckParams, so
 * value limits hold only once the caller has run that as well. The column tables tie both
 * directions together: table requests are parsed against them, and the table answers take their
 * headers from them. Answers are built as rapidjson documents through ToJson, while the allocation
 * answer can also be streamed as text or repeat a body text kept from before. Those forms of the
 * allocation answer have to agree key for key.
 */
#include "protocol/LodrinMessages.h"

#include <array>
#include <string_view>
#include <utility>

#include "common/ParamCheck.h"
#include "framework/ProtocolUtil.h"
#include "framework/ServerLog.h"
#include "protocol/JsonFields.h"
#include "protocol/KeptBodyPieces.h"

namespace Vorn::Protocol {

namespace {

using Module::Lodrin::MemoryDetailNode;

// Inclusive bound: a maxSize of 1073741824 passes and 1073741825 is refused.
constexpr uint64_t MAX_BLOCK_SIZE = 1073741824;  // 1 GiB
constexpr uint32_t MAX_THRESHOLD_PERCENT = 100;
// One below the largest signed 64-bit number, and itself still accepted, so a value that passes
// also fits an int64_t.
constexpr uint64_t MAX_THRESHOLD_VALUE = 9223372036854775806ULL;
constexpr uint64_t MAX_THREAD_ID = 9223372036854775806ULL;

// Named once because the event column table and the header filter of LodrinEventResponse must use
// the same text; if they differed, the header of an absent call stack would no longer be left out.
constexpr const char kCallStackC[] = "`Call Stack(C)`";
constexpr const char kCallStackPython[] = "`Call Stack(Python)`";
// Shared by the block and allocation readers, which need the same two members.
constexpr const char kLacksDeviceOrEventType[] = "] json lacks member params or deviceId or eventType.";

// Stores the reason and hands back false, so that a check can refuse in a single return statement.
bool Fail(std::string& error, std::string text)
{
    error = std::move(text);
    return false;
}

// The parameter-text rule, its detail after `prefix`.
bool CheckText(const std::string& text, const char* prefix, std::string& error)
{
    // Passes the rule itself as an argument; `prefix` tells the client which parameter was
    // refused, as deviceId and eventType go through the same rule.
    return Module::CheckParamTextPrefixed(Module::CheckParamText, text, prefix, error);
}

// Both bounds are inclusive: perT 100 passes and 101 fails. The two parts share one message, so
// the client learns which threshold was refused but not which half of it.
bool CheckThreshold(const LodrinBlockThreshold& threshold, const char* message, std::string& error)
{
    if (threshold.perT > MAX_THRESHOLD_PERCENT || threshold.valueT > MAX_THRESHOLD_VALUE) {
        return Fail(error, message);
    }
    return true;
}

// The page, filters, order and range filters of a table request; a refused part is logged
// with its reason, which stays in `error`.
bool ReadTableParams(const rapidjson::Value& params, TableViewParams& table, std::span<const ColumnAttr> columns,
                     std::string& error)
{
    // Page numbers are only read here and give no verdict; CheckParams judges them later through
    // CheckOptionalPageParams.
    ReadPageParams(table, params);
    // The three parsers run in turn and stop at the first refusal, so `error` holds one reason.
    // `table` may be partly filled by then, which does no harm because the readers drop the whole
    // request on false.
    if (!ParseFilters(table.filters, params, columns, error)) {
        Server::ServerLog::Error("Failed set filters from json param: %", error);
        return false;
    }
    if (!ParseOrderBy(table.orderBy, table.desc, params, columns, error)) {
        Server::ServerLog::Error("Failed set order from json param: %", error);
        return false;
    }
    if (!ParseRangeFilters(table.rangeFilters, params, columns, error)) {
        Server::ServerLog::Error("Failed set range filters from json param: %", error);
        return false;
    }
    return true;
}

// A member that is absent or not an object leaves `threshold` as it was, so the request's default
// stands. An object may also bring just one of the two values.
void ReadThreshold(const rapidjson::Value& params, std::string_view key, LodrinBlockThreshold& threshold)
{
    const rapidjson::Value* member = Json::FindMember(params, key);
    if (member != nullptr && member->IsObject()) {
        Json::ReadInteger(*member, "perT", threshold.perT);
        Json::ReadInteger(*member, "valueT", threshold.valueT);
    }
}

// The shown columns of `columns`, without the ones `leaveOut` refuses.
template <typename LeaveOut>
rapidjson::Value HeadersOf(std::span<const ColumnAttr> columns, JsonAllocator& allocator, LeaveOut leaveOut)
{
    rapidjson::Value headers(rapidjson::kArrayType);
    for (const ColumnAttr& column : columns) {
        // The shown flag is tested first, so a hidden column gets no header whatever `leaveOut`
        // says. The order of the table is the order of the headers.
        if (column.shown && !leaveOut(column)) {
            headers.PushBack(ColumnAttrToJson(column, allocator), allocator);
        }
    }
    return headers;
}

// The two flags decide whether the call stack keys exist at all, rather than being sent empty.
// They must be the same flags that filter the headers, or the client would get a column without
// values or values without a column.
rapidjson::Value EventToJson(const Module::Lodrin::MemoryEvent& event, bool withCallStackC, bool withCallStackPython,
                             JsonAllocator& allocator)
{
    rapidjson::Value json(rapidjson::kObjectType);
    Json::AddFixed(json, "id", event.id, allocator);
    Json::AddFixed(json, "event", event.event, allocator);
    Json::AddFixed(json, "eventType", event.eventType, allocator);
    Json::AddFixed(json, "name", event.name, allocator);
    Json::AddFixed(json, "_timestamp", event.timestamp, allocator);
    Json::AddFixed(json, "processId", event.processId, allocator);
    Json::AddFixed(json, "threadId", event.threadId, allocator);
    Json::AddFixed(json, "deviceId", event.deviceId, allocator);
    Json::AddFixed(json, "ptr", event.ptr, allocator);
    Json::AddFixed(json, "attr", event.attr, allocator);
    if (withCallStackC) {
        Json::AddFixed(json, "callStackC", event.callStackC, allocator);
    }
    if (withCallStackPython) {
        Json::AddFixed(json, "callStackPython", event.callStackPython, allocator);
    }
    return json;
}

// Writes more than the headers announce: deviceId and eventType are hidden columns, and lazyUsed,
// delayedFree and longIdle have no column at all, yet each row carries them. The access timestamps
// are signed and start at -1 in MemoryBlock, so a block that never had them set is sent with -1.
rapidjson::Value BlockToJson(const Module::Lodrin::MemoryBlock& block, JsonAllocator& allocator)
{
    rapidjson::Value json(rapidjson::kObjectType);
    Json::AddFixed(json, "id", block.id, allocator);
    Json::AddFixed(json, "addr", block.addr, allocator);
    Json::AddFixed(json, "size", block.size, allocator);
    Json::AddFixed(json, "_startTimestamp", block.startTimestamp, allocator);
    Json::AddFixed(json, "_endTimestamp", block.endTimestamp, allocator);
    Json::AddFixed(json, "owner", block.owner, allocator);
    Json::AddFixed(json, "attr", block.attr, allocator);
    Json::AddFixed(json, "processId", block.processId, allocator);
    Json::AddFixed(json, "threadId", block.threadId, allocator);
    Json::AddFixed(json, "deviceId", block.deviceId, allocator);
    Json::AddFixed(json, "eventType", block.eventType, allocator);
    Json::AddFixed(json, "_firstAccessTimestamp", block.firstAccessTimestamp, allocator);
    Json::AddFixed(json, "_lastAccessTimestamp", block.lastAccessTimestamp, allocator);
    Json::AddFixed(json, "maxAccessInterval", block.maxAccessInterval, allocator);
    Json::AddFixed(json, "lazyUsed", block.lazyUsed, allocator);
    Json::AddFixed(json, "delayedFree", block.delayedFree, allocator);
    Json::AddFixed(json, "longIdle", block.longIdle, allocator);
    return json;
}

// One line of the allocation curve as an array of points. With valueKey "reservedSize", a point of
// timestamp 5 and value 100 becomes {"timestamp": 5, "reservedSize": 100}. StreamUsageLine writes
// the same shape as text.
rapidjson::Value UsageLine(const std::vector<LodrinUsagePoint>& line, const char* valueKey, JsonAllocator& allocator)
{
    return Json::ArrayOf(line, allocator, [valueKey, &allocator](const LodrinUsagePoint& point) {
        rapidjson::Value json(rapidjson::kObjectType);
        Json::AddFixed(json, "timestamp", point.timestamp, allocator);
        // StringRef keeps the pointer and does not copy the key, so `valueKey` must outlive the
        // document. The callers pass string literals, which do; a temporary string's c_str() would
        // dangle.
        json.AddMember(rapidjson::StringRef(valueKey), point.value, allocator);
        return json;
    });
}

// {"name", "tag", "size", "subNodes": [...]} of a whole tree, children in order and null
// children left out. An explicit stack of open nodes stands in for recursion.
rapidjson::Value DetailTreeToJson(const MemoryDetailNode& root, JsonAllocator& allocator)
{
    // A node whose children are still being visited. `children` is kept apart from `json` until
    // the node is finished, and `nextChild` remembers where to go on after a child has been
    // closed.
    struct Open {
        const MemoryDetailNode* node;
        size_t nextChild;
        rapidjson::Value json;
        rapidjson::Value children;
    };
    // Writes the node's own fields at once, so that "subNodes", added on closing, comes last in
    // the object.
    const auto open = [&allocator](const MemoryDetailNode& node) {
        Open frame{&node, 0, rapidjson::Value(rapidjson::kObjectType), rapidjson::Value(rapidjson::kArrayType)};
        Json::AddFixed(frame.json, "name", node.name, allocator);
        Json::AddFixed(frame.json, "tag", node.tag, allocator);
        Json::AddFixed(frame.json, "size", node.size, allocator);
        return frame;
    };
    // Holds the path from the root to the node being worked on. For a root R with children A, null
    // and B, where A has a child C, the nodes open as R, A, C, B and close as C, A, B, R. Depth
    // costs heap memory here and not call stack, so a very deep tree can be written.
    std::vector<Open> stack;
    stack.push_back(open(root));
    rapidjson::Value result;
    while (!stack.empty()) {
        Open& top = stack.back();
        if (top.nextChild < top.node->subNodes.size()) {
            // The index moves on before the child is opened, so when this frame is on top again it
            // continues with the next child instead of opening the same one twice.
            const MemoryDetailNode* child = top.node->subNodes[top.nextChild++].get();
            if (child != nullptr) {
                // push_back may move the frames to new storage, which leaves the reference `top`
                // dangling.
                stack.push_back(open(*child));  // `top` is not used past this point
            }
            // Taken for a null child too: the index has already moved past it, so the loop goes on
            // with its next sibling.
            continue;
        }
        // Reached once all children are closed. A leaf gets an empty array, so "subNodes" is
        // present in every node.
        Json::AddFixed(top.json, "subNodes", std::move(top.children), allocator);
        // Moved out of the frame first, because pop_back destroys the frame and its values with
        // it.
        rapidjson::Value finished = std::move(top.json);
        stack.pop_back();
        if (stack.empty()) {
            // The frame just closed was the root, so the loop ends here with the whole tree in
            // `result`.
            result = std::move(finished);
        } else {
            // The frame below is the parent, since a child is opened directly on top of it.
            // PushBack takes the value over and leaves `finished` null, so the subtree is not
            // copied.
            stack.back().children.PushBack(finished, allocator);
        }
    }
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Columns

std::span<const ColumnAttr> LodrinEventColumns()
{
    // name, key, shown, sortable, searchable, rangeFilterable
    static constexpr std::array<ColumnAttr, 12> columns = {{
        {"ID", "id", true, true, false, false},
        {"Event", "event", true, false, true, false},
        {"`Event Type`", "eventType", true, true, true, false},
        {"Name", "name", true, true, true, false},
        {"`Timestamp(ns)`", "_timestamp", true, true, false, true},
        {"`Process Id`", "processId", true, true, true, false},
        {"`Thread Id`", "threadId", true, true, true, false},
        {"`Device Id`", "deviceId", false, false, false, false},
        {"Ptr", "ptr", true, true, true, false},
        {"Attr", "attr", true, false, true, false},
        {kCallStackPython, "callStackPython", true, false, true, false},
        {kCallStackC, "callStackC", true, false, true, false},
    }};
    // The array is static, so the span stays valid after the return. Its size is written out by
    // hand: a row too many does not compile, but a row taken out without lowering the 12 leaves an
    // empty column at the end.
    return columns;
}

// The flags are independent of each other: eventType is hidden from the headers and can still be
// sorted and searched, and deviceId has every flag off. The name is what precedes the key, and the
// two differ for the timestamps, as in "startTimestamp" and "_startTimestamp".
std::span<const ColumnAttr> LodrinBlockColumns()
{
    // The size has to follow the number of rows, as in the event table.
    static constexpr std::array<ColumnAttr, 14> columns = {{
        {"id", "id", true, true, false, false},
        {"deviceId", "deviceId", false, false, false, false},
        {"addr", "addr", true, true, true, false},
        {"size", "size", true, true, false, true},
        {"startTimestamp", "_startTimestamp", true, true, false, true},
        {"endTimestamp", "_endTimestamp", true, true, false, true},
        {"eventType", "eventType", false, true, true, false},
        {"owner", "owner", true, true, true, false},
        {"processId", "processId", true, true, true, false},
        {"threadId", "threadId", true, true, true, false},
        {"attr", "attr", true, false, true, false},
        {"firstAccessTimestamp", "_firstAccessTimestamp", true, false, false, true},
        {"lastAccessTimestamp", "_lastAccessTimestamp", true, false, false, true},
        {"maxAccessInterval", "maxAccessInterval", true, false, false, true},
    }};
    return columns;
}

// ---------------------------------------------------------------------------------------
// Checks

bool LodrinEventReqParams::CheckParams(std::string& error) const
{
    // The chain stops at the first refusal, so `error` tells of one fault only, and the order of
    // the checks decides which one the client sees.
    return CheckText(deviceId, "Invalid deviceId, detail: ", error) &&
           CheckTimestampOrder(startTimestamp, endTimestamp, error) && CheckTimestampRange(endTimestamp, error) &&
           CheckRangeFilters(tableViewParams.rangeFilters, error) &&
           CheckOptionalPageParams(tableViewParams.pageSize, tableViewParams.currentPage, error);
}

bool LodrinMemoryBlockReqParams::CheckParams(std::string& error) const
{
    // The order of the two sizes is looked at first, so a request that breaks both rules is
    // refused for its order and not for the 1 GiB limit.
    if (!CheckSizeOrder(minSize, maxSize, error)) {
        return false;
    }
    if (maxSize > MAX_BLOCK_SIZE) {
        return Fail(error, "The maximum size (maxSize = " + std::to_string(maxSize) + ") exceeds " +
                               std::to_string(MAX_BLOCK_SIZE) + ".");
    }
    // The thresholds are checked for curve requests as well; those never had them read from the
    // JSON by FromJson, so it is their defaults that are tested.
    return CheckTimestampOrder(startTimestamp, endTimestamp, error) && CheckTimestampLimit(endTimestamp, error) &&
           CheckText(deviceId, "Invalid deviceId, detail: ", error) &&
           CheckThreshold(lazyUsedThreshold, "Invalid lazy_used threshold.", error) &&
           CheckThreshold(delayedFreeThreshold, "Invalid delayed free threshold.", error) &&
           CheckThreshold(longIdleThreshold, "Invalid long idle threshold", error) &&
           CheckText(eventType, "Invalid eventType, detail: ", error) &&
           CheckOptionalPageParams(tableViewParams.pageSize, tableViewParams.currentPage, error);
}

bool LodrinPythonTraceReqParams::CheckParams(std::string& error) const
{
    if (!CheckText(deviceId, "Invalid deviceId, detail: ", error) ||
        !CheckTimestampOrder(startTimestamp, endTimestamp, error) || !CheckTimestampLimit(endTimestamp, error)) {
        return false;
    }
    // Comes after the text and time checks, so it is reported only when those have passed.
    if (threadId > MAX_THREAD_ID) {
        return Fail(error, "The threadId value is too large.");
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Readers

std::unique_ptr<LodrinEventRequest> LodrinEventRequest::FromJson(const rapidjson::Value& json, std::string& error)
{
    // The needed members are checked before anything is read; on a miss the result is null and the
    // reason is already in `error`, so the reader just passes the null on.
    auto request =
        NewRequestWithParams<LodrinEventRequest>(json, error, {"deviceId"}, "] json lacks member params or deviceId.");
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    Json::ReadText(params, "deviceId", fields.deviceId);
    Json::ReadInteger(params, "startTimestamp", fields.startTimestamp);
    Json::ReadInteger(params, "endTimestamp", fields.endTimestamp);
    Json::ReadBool(params, "relativeTime", fields.relativeTime);
    // The event columns decide what the filters, order and ranges are parsed against. A refusal
    // here discards the request, including the fields read above.
    if (!ReadTableParams(params, fields.tableViewParams, LodrinEventColumns(), error)) {
        return nullptr;
    }
    return request;
}

// Takes the params object, not the whole request JSON. Unlike ReadThreshold it lies outside the
// unnamed namespace, so other sources can call it too.
void ReadLodrinBlockThresholds(LodrinMemoryBlockRequest& request, const rapidjson::Value& params)
{
    ReadThreshold(params, "lazyUsedThreshold", request.params.lazyUsedThreshold);
    ReadThreshold(params, "delayedFreeThreshold", request.params.delayedFreeThreshold);
    ReadThreshold(params, "longIdleThreshold", request.params.longIdleThreshold);
}

std::unique_ptr<LodrinMemoryBlockRequest> LodrinMemoryBlockRequest::FromJson(const rapidjson::Value& json,
                                                                             std::string& error)
{
    auto request =
        NewRequestWithParams<LodrinMemoryBlockRequest>(json, error, {"deviceId", "eventType"}, kLacksDeviceOrEventType);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    // Has to be read before the branch below, which chooses between a table page and the full set
    // of blocks.
    Json::ReadBool(params, "isTable", fields.isTable);
    Json::ReadBool(params, "onlyInefficient", fields.onlyInefficient);
    Json::ReadBool(params, "onlyAllocOrFreeInTimeRange", fields.onlyAllocOrFreeInTimeRange);
    Json::ReadInteger(params, "startTimestamp", fields.startTimestamp);
    Json::ReadInteger(params, "endTimestamp", fields.endTimestamp);
    Json::ReadInteger(params, "minSize", fields.minSize);
    Json::ReadInteger(params, "maxSize", fields.maxSize);
    Json::ReadText(params, "deviceId", fields.deviceId);
    Json::ReadBool(params, "relativeTime", fields.relativeTime);
    Json::ReadText(params, "eventType", fields.eventType);
    // Without a table there are no page, filters, order or thresholds to read: whatever the client
    // sent of these is ignored, and the blocks are asked for by start time. An order sent along
    // with isTable false therefore has no effect.
    if (!fields.isTable) {
        fields.tableViewParams.orderBy = "startTimestamp";
        return request;
    }
    if (!ReadTableParams(params, fields.tableViewParams, LodrinBlockColumns(), error)) {
        return nullptr;
    }
    // Only table requests get this far, so a client that wants its own thresholds has to ask for a
    // table.
    ReadLodrinBlockThresholds(*request, params);
    return request;
}

std::unique_ptr<LodrinPythonTraceRequest> LodrinPythonTraceRequest::FromJson(const rapidjson::Value& json,
                                                                             std::string& error)
{
    // Both deviceId and threadId are needed, as a trace belongs to one thread; the time range and
    // the two switches may be left out.
    auto request = NewRequestWithParams<LodrinPythonTraceRequest>(
        json, error, {"deviceId", "threadId"}, "] json lacks member params or deviceId or threadId.");
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    Json::ReadInteger(params, "startTimestamp", fields.startTimestamp);
    Json::ReadBool(params, "allowTrim", fields.allowTrim);
    Json::ReadInteger(params, "endTimestamp", fields.endTimestamp);
    Json::ReadBool(params, "relativeTime", fields.relativeTime);
    Json::ReadInteger(params, "threadId", fields.threadId);
    Json::ReadText(params, "deviceId", fields.deviceId);
    return request;
}

// Asks about one moment rather than a range, so timestamp is a needed member here. The values go
// straight into the request, which has no separate params struct for them.
std::unique_ptr<LodrinMemoryDetailRequest> LodrinMemoryDetailRequest::FromJson(const rapidjson::Value& json,
                                                                               std::string& error)
{
    auto request = NewRequestWithParams<LodrinMemoryDetailRequest>(
        json, error, {"deviceId", "timestamp", "eventType"},
        "] json lacks member params or deviceId or timestamp or eventType.");
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    Json::ReadInteger(params, "timestamp", request->timestamp);
    Json::ReadText(params, "deviceId", request->deviceId);
    Json::ReadBool(params, "relativeTime", request->relativeTime);
    Json::ReadText(params, "eventType", request->eventType);
    return request;
}

std::unique_ptr<LodrinMemoryAllocationRequest> LodrinMemoryAllocationRequest::FromJson(const rapidjson::Value& json,
                                                                                       std::string& error)
{
    // Has the same needed members as the block request, hence the shared message. Start and end
    // may be missing and then keep their defaults.
    auto request = NewRequestWithParams<LodrinMemoryAllocationRequest>(json, error, {"deviceId", "eventType"},
                                                                       kLacksDeviceOrEventType);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    Json::ReadInteger(params, "startTimestamp", fields.startTimestamp);
    Json::ReadInteger(params, "endTimestamp", fields.endTimestamp);
    Json::ReadText(params, "deviceId", fields.deviceId);
    Json::ReadBool(params, "optimized", fields.optimized);
    Json::ReadBool(params, "relativeTime", fields.relativeTime);
    Json::ReadText(params, "eventType", fields.eventType);
    return request;
}

// ---------------------------------------------------------------------------------------
// Writers

std::optional<rapidjson::Document> LodrinEventResponse::ToJson() const
{
    return WithBody(*this, [this](rapidjson::Value& body, JsonAllocator& allocator) {
        Json::AddFixed(body, "headers",
                       HeadersOf(LodrinEventColumns(), allocator,
                                 [this](const ColumnAttr& column) {
                                     // Leaves out the header of a call stack that the answer does
                                     // not have; EventToJson leaves out the matching key under the
                                     // same two flags.
                                     return (column.name == kCallStackC && !hasCallStackC) ||
                                            (column.name == kCallStackPython && !hasCallStackPython);
                                 }),
                       allocator);
        Json::AddFixed(body, "events",
                       Json::ArrayOf(events, allocator,
                                     [this, &allocator](const auto& event) {
                                         return EventToJson(event, hasCallStackC, hasCallStackPython, allocator);
                                     }),
                       allocator);
        // Carried as its own number and not taken from the size of `events`, so the two may
        // differ.
        Json::AddFixed(body, "total", total, allocator);
    });
}

std::optional<rapidjson::Document> LodrinMemoryBlocksResponse::ToJson() const
{
    return WithBody(*this, [this](rapidjson::Value& body, JsonAllocator& allocator) {
        Json::AddFixed(body, "minTimestamp", minTimestamp, allocator);
        Json::AddFixed(body, "maxTimestamp", maxTimestamp, allocator);
        Json::AddFixed(body, "minSize", minSize, allocator);
        Json::AddFixed(body, "maxSize", maxSize, allocator);
        Json::AddFixed(body, "total", total, allocator);
        Json::AddFixed(
            body, "blocks",
            Json::ArrayOf(blocks, allocator, [&allocator](const auto& block) { return BlockToJson(block, allocator); }),
            allocator);
        Json::AddFixed(body, "headers",
                       HeadersOf(LodrinBlockColumns(), allocator, [](const ColumnAttr&) { return false; }), allocator);
    });
}

std::optional<rapidjson::Document> LodrinPythonTracesResponse::ToJson() const
{
    // Built by hand and not through WithBody, because threadId goes beside the body at the top
    // level of the document instead of inside it.
    rapidjson::Document document;
    ProtocolUtil::SetResponseJsonBaseInfo(*this, document);
    auto& allocator = document.GetAllocator();
    rapidjson::Value body(rapidjson::kObjectType);
    Json::AddFixed(body, "traces",
                   Json::ArrayOf(traces, allocator,
                                 [&allocator](const auto& trace) {
                                     rapidjson::Value json(rapidjson::kObjectType);
                                     Json::AddFixed(json, "func", trace.func, allocator);
                                     Json::AddFixed(json, "startTimestamp", trace.start, allocator);
                                     Json::AddFixed(json, "endTimestamp", trace.end, allocator);
                                     Json::AddFixed(json, "depth", trace.depth, allocator);
                                     return json;
                                 }),
                   allocator);
    Json::AddFixed(body, "minTimestamp", minTimestamp, allocator);
    Json::AddFixed(body, "maxTimestamp", maxTimestamp, allocator);
    Json::AddFixed(body, "maxDepth", maxDepth, allocator);
    Json::AddFixed(document, "threadId", threadId, allocator);
    // The body is moved in last; a field added to `body` after this line would not reach the
    // answer.
    Json::AddFixed(document, "body", std::move(body), allocator);
    return document;
}

std::optional<rapidjson::Document> LodrinMemoryDetailsResponse::ToJson() const
{
    rapidjson::Document document;
    ProtocolUtil::SetResponseJsonBaseInfo(*this, document);
    auto& allocator = document.GetAllocator();
    // The answer's own tree goes before the kept one. With neither, the body is an empty object,
    // so the client finds a "body" in every case.
    const Module::Lodrin::MemoryDetailNode* tree = root != nullptr ? root.get() : keptRoot.get();
    Json::AddFixed(document, "body",
                   tree != nullptr ? DetailTreeToJson(*tree, allocator) : rapidjson::Value(rapidjson::kObjectType),
                   allocator);
    return document;
}

std::optional<rapidjson::Document> LodrinMemoryAllocationsResponse::ToJson() const
{
    // A kept body wins over the fields: `allocations` and the three lines are then not looked at.
    // The kept text has to be read back into values here, work that WriteText and WriteTextPieces
    // spare by using the text as it is.
    if (keptBody != nullptr) {
        return WithBody(*this, [this](rapidjson::Value& body, JsonAllocator& allocator) {
            ReadKeptBody(*keptBody, body, allocator);
        });
    }
    // The same keys in the same order as StreamBody. A field added to one belongs in the other
    // too, or the answer would depend on which writer the caller picked.
    return WithBody(*this, [this](rapidjson::Value& body, JsonAllocator& allocator) {
        Json::AddFixed(body, "minTimestamp", minTimestamp, allocator);
        Json::AddFixed(body, "maxTimestamp", maxTimestamp, allocator);
        Json::AddFixed(body, "allocations",
                       Json::ArrayOf(allocations, allocator,
                                     [&allocator](const auto& point) {
                                         rapidjson::Value json(rapidjson::kObjectType);
                                         Json::AddFixed(json, "id", point.id, allocator);
                                         Json::AddFixed(json, "timestamp", point.timestamp, allocator);
                                         Json::AddFixed(json, "totalSize", point.totalSize, allocator);
                                         return json;
                                     }),
                       allocator);
        Json::AddFixed(body, "reservedLine", UsageLine(reservedLine, "reservedSize", allocator), allocator);
        Json::AddFixed(body, "processUsedLine", UsageLine(processUsedLine, "processUsed", allocator), allocator);
        Json::AddFixed(body, "deviceUsedLine", UsageLine(deviceUsedLine, "deviceUsed", allocator), allocator);
    });
}

namespace {

// The streamed counterpart of UsageLine. An empty line still gives its key with an empty array, as
// it does there.
void StreamUsageLine(JsonStream& stream, std::string_view key, const std::vector<LodrinUsagePoint>& line,
                     std::string_view valueKey)
{
    stream.Key(key);
    stream.StartArray();
    for (const auto& point : line) {
        stream.StartObject();
        stream.Member("timestamp", point.timestamp);
        stream.Member(valueKey, point.value);
        stream.EndObject();
    }
    stream.EndArray();
}

}  // namespace

bool LodrinMemoryAllocationsResponse::WriteText(std::string& text) const
{
    // The kept text goes out unchanged behind this answer's own base fields, so nothing is
    // formatted again.
    if (keptBody != nullptr) {
        return WriteWithKeptBody(*this, text, *keptBody);
    }
    // About what a point and its share of the three lines take.
    constexpr size_t kBytesPerPoint = 160;
    // Counts on top of what `text` already holds, since the caller's string may not be empty.
    // 100000 points ask for 16000000 bytes up front, which spares repeated growth and copying; a
    // low guess only costs a further growth, as the string can still expand.
    text.reserve(text.size() + allocations.size() * kBytesPerPoint);
    return WriteWithBody(*this, text, [this](JsonStream& stream) { StreamBody(stream); });
}

// Only a kept body has its own way into pieces; an answer still held as fields is left to the base
// class.
bool LodrinMemoryAllocationsResponse::WriteTextPieces(std::vector<std::string>& pieces) const
{
    if (keptBody != nullptr) {
        return WriteWithKeptBodyPieces(*this, pieces, *keptBody);
    }
    return StreamedResponse::WriteTextPieces(pieces);
}

// Writes the body alone, without the base fields, and does not look at keptBody: the text comes
// from the fields even when a kept one is set.
bool LodrinMemoryAllocationsResponse::WriteBody(std::string& body) const
{
    constexpr size_t kBytesPerPoint = 160;
    body.reserve(body.size() + allocations.size() * kBytesPerPoint);
    return WriteBodyText(body, [this](JsonStream& stream) { StreamBody(stream); });
}

// Shared by WriteText and WriteBody, so that a whole answer and a body written alone hold the same
// members. The stream writes as it goes, so each StartArray and StartObject needs its End in the
// right order.
void LodrinMemoryAllocationsResponse::StreamBody(JsonStream& stream) const
{
    stream.Member("minTimestamp", minTimestamp);
    stream.Member("maxTimestamp", maxTimestamp);
    stream.Key("allocations");
    stream.StartArray();
    for (const auto& point : allocations) {
        stream.StartObject();
        stream.Member("id", point.id);
        stream.Member("timestamp", point.timestamp);
        stream.Member("totalSize", point.totalSize);
        stream.EndObject();
    }
    stream.EndArray();
    StreamUsageLine(stream, "reservedLine", reservedLine, "reservedSize");
    StreamUsageLine(stream, "processUsedLine", processUsedLine, "processUsed");
    StreamUsageLine(stream, "deviceUsedLine", deviceUsedLine, "deviceUsed");
}

std::optional<rapidjson::Document> LodrinParseSuccessEvent::ToJson() const
{
    // The lambda fills only the body; the top-level fields are settled after it, on the finished
    // document.
    auto document = WithBody(*this, [this](rapidjson::Value& body, JsonAllocator& allocator) {
        rapidjson::Value devices(rapidjson::kObjectType);
        for (const auto& [deviceId, eventTypes] : deviceIds) {
            // Event types as the tool recorded them, up to a NUL.
            devices.AddMember(Json::Text(deviceId, allocator),
                              Json::ArrayOf(eventTypes, allocator,
                                            [&allocator](const std::string& type) {
                                                return Json::Text(std::string_view(type.c_str()), allocator);
                                            }),
                              allocator);
        }
        Json::AddFixed(body, "deviceIds", std::move(devices), allocator);
        Json::AddFixed(body, "threadIds",
                       Json::ArrayOf(threadIds, allocator, [](uint64_t id) { return rapidjson::Value(id); }),
                       allocator);
        Json::AddFixed(body, "dbPath", dbPath, allocator);
        Json::AddFixed(body, "module", module, allocator);
        Json::AddFixed(body, "fileHash", fileHash, allocator);
        // Leaves the lambda, not ToJson: other modules get a body without any snapshot keys, and
        // moduleName and errMsg below are still handled for them.
        if (module != MODULE_SNAPSHOT_IMPORT) {
            return;
        }
        Json::AddFixed(body, "snapshotParsingComplete", snapshotParsingComplete, allocator);
        rapidjson::Value slices(rapidjson::kObjectType);
        // Gives one object per device under its id. The slices that are ready appear twice in
        // form, as a list of indexes in "readySlices" and as a flag on each entry of "slices";
        // both are copied from the event as they stand and not derived from each other here.
        for (const auto& [deviceId, device] : snapshotSlices) {
            rapidjson::Value json(rapidjson::kObjectType);
            Json::AddFixed(json, "eventCount", device.eventCount, allocator);
            Json::AddFixed(json, "sliceCount", device.sliceCount, allocator);
            Json::AddFixed(
                json, "readySlices",
                Json::ArrayOf(device.readySlices, allocator, [](int32_t index) { return rapidjson::Value(index); }),
                allocator);
            Json::AddFixed(json, "slices",
                           Json::ArrayOf(device.slices, allocator,
                                         [&allocator](const auto& slice) {
                                             rapidjson::Value state(rapidjson::kObjectType);
                                             Json::AddFixed(state, "index", slice.index, allocator);
                                             Json::AddFixed(state, "startEventId", slice.startEventId, allocator);
                                             Json::AddFixed(state, "endEventId", slice.endEventId, allocator);
                                             Json::AddFixed(state, "ready", slice.ready, allocator);
                                             return state;
                                         }),
                           allocator);
            // AddMember takes `json` over and leaves it null, which is fine as each round makes a
            // new one.
            slices.AddMember(Json::Text(deviceId, allocator), json, allocator);
        }
        Json::AddFixed(body, "snapshotSlices", std::move(slices), allocator);
    });
    auto& allocator = document.GetAllocator();
    // Overwrites the name that the base fields brought with MODULE_LEAKS, while "module" in the
    // body keeps the event's own value. If the base fields hold no moduleName, none is added.
    if (auto moduleName = document.FindMember("moduleName"); moduleName != document.MemberEnd()) {
        moduleName->value.SetString(MODULE_LEAKS, allocator);
    }
    // Sits at the top level beside the body and is written for every module, snapshot import or
    // not.
    Json::AddFixed(document, "errMsg", errMsg, allocator);
    return document;
}

}  // namespace Vorn::Protocol
