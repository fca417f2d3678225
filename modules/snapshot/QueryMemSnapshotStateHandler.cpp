// "Memory/snapshot/events", "Memory/snapshot/leakStats" and "Memory/snapshot/state": a
// device's events as a page or a table, the blocks still alive at the end of a range, and
// the device's segments right after one event.
#include <limits>
#include <utility>

#include "common/ParamCheck.h"
#include "modules/snapshot/MemSnapshotDatabase.h"
#include "modules/snapshot/MemSnapshotHandlers.h"
#include "modules/snapshot/MemoryState.h"
#include "modules/snapshot/MemoryStateCache.h"
#include "protocol/SnapshotMessages.h"

namespace Vorn::Module::MemSnapshot {

namespace {

constexpr int64_t MAX_EVENT_PAGE_SIZE = 100000;
// Slices store event ids as int64_t while a state request carries an unsigned one, so this is the
// largest id that both can represent.
constexpr uint64_t LARGEST_EVENT_ID = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

}  // namespace

// Appends to `items` without clearing it, and keeps the order of the segments and of the blocks
// inside each one. Block addresses become offsets from the start of their segment, so a reader
// adds the segment address to get the block address back.
void ConvertSegmentsToDto(const std::vector<Segment>& segments, std::vector<Protocol::SegmentItemDTO>& items)
{
    for (const auto& segment : segments) {
        Protocol::SegmentItemDTO item;
        item.address = segment.address;
        item.stream = static_cast<uint64_t>(segment.stream);
        item.size = segment.size;
        item.allocOrMapEventId = segment.allocOrMapEventId;
        item.allocated = segment.allocated;
        for (const auto& block : segment.blocks) {
            Protocol::SegmentBlockItemDTO blockItem;
            blockItem.id = block.id;
            blockItem.size = static_cast<uint64_t>(block.size);
            // A block at 0x1200 in a segment at 0x1000 gets offset 0x200. The subtraction is
            // unsigned, so it relies on a block not starting below its segment.
            blockItem.offset = static_cast<uint64_t>(block.address) - segment.address;
            item.blocks.push_back(blockItem);
        }
        items.push_back(std::move(item));
    }
}

// Names the database a state was computed from, for use as a cache scope. A negative index is
// resolved to the largest ready slice first, so when that is slice 3, requests for -1 and for 3
// both yield "<snapshot>#slice=3". Without a manifest or a matching ready slice the plain path is
// the scope. The device is not part of it, so the cache call has to pass the device separately.
std::string MemoryStateScope(const std::string& snapshotPath, const std::string& deviceId, int32_t sliceIndex)
{
    const auto manifest = LoadSliceManifest(snapshotPath);
    if (manifest) {
        if (const auto slice = FindReadySlice(*manifest, deviceId, sliceIndex)) {
            return snapshotPath + "#slice=" + std::to_string(slice->index);
        }
    }
    return snapshotPath;
}

// Checks the paging of the list form of the events request; the table form goes through its own
// CheckParams. Pages count from 1, and `error` is written only when the request is refused.
bool QueryMemSnapshotEventHandler::CheckEventPaging(const Protocol::TableViewParams& params, std::string& error) const
{
    if (params.currentPage < 1 || params.pageSize < 1) {
        error = logTag + "Invalid params: pageSize and currentPage must be greater than 0";
        return false;
    }
    if (params.pageSize > MAX_EVENT_PAGE_SIZE) {
        error = logTag + "Invalid params: pageSize must be less than 100000";
        return false;
    }
    // Dividing avoids the overflow that multiplying here could cause. Once this passes,
    // currentPage * pageSize fits in int64_t: with pageSize 100 the last accepted page is
    // 92233720368547758. The division needs the check above that pageSize is at least 1.
    if (params.currentPage > std::numeric_limits<int64_t>::max() / params.pageSize) {
        error = logTag + "Invalid params: currentPage exceeds the maximum value";
        return false;
    }
    return true;
}

// Answers one request in two shapes: isTable selects the parameter check, the query and the list
// of the response that is filled. The ranges reported afterwards depend on whether the context
// resolved to a slice.
bool QueryMemSnapshotEventHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::MemSnapshotEventsRequest&>(*request);
    const auto& params = typed.params;
    auto response = std::make_unique<Protocol::MemSnapshotEventsResponse>();
    // Done before the first check so that the failure replies below carry the base fields too.
    SetBaseResponse(typed, *response);
    response->isTable = params.isTable;
    std::string error;
    if (params.isTable ? !params.CheckParams(error) : !CheckEventPaging(params.tableViewParams, error)) {
        return Fail(std::move(response), error);
    }
    const auto context = MakeSnapshotQueryContext(typed, params.deviceId, params.sliceIndex);
    const auto database = OpenDatabaseOf(context);
    if (!database) {
        return Fail(std::move(response), logTag + "Failed to query events: get database connection failed");
    }
    const int64_t count = params.isTable ? database->QueryTraceEntriesTable(params, response->tableEvents)
                                         : database->QueryTraceEntriesByPage(params.tableViewParams, params.deviceId,
                                                                             response->listEvents);
    // A negative count is the error signal of both queries; zero is a valid, empty result.
    if (count < 0) {
        return Fail(std::move(response), logTag + "Failed to query events: query db failed.");
    }
    // For a slice the range comes from the manifest, and the timestamps carry event ids. A slice
    // of events 100 to 199 reports 100 and 199, and a list request gets total 199 - 100 + 1 = 100
    // whatever the query counted. A table request keeps the count of its query.
    if (context.slice) {
        response->minTimestamp = static_cast<uint64_t>(context.slice->startEventId);
        response->maxTimestamp = static_cast<uint64_t>(context.slice->endEventId);
        response->total = params.isTable ? static_cast<uint64_t>(count)
                                         : static_cast<uint64_t>(context.slice->endEventId -
                                                                 context.slice->startEventId + 1);
    } else {
        const int64_t largest = database->GetMaxEntryId(params.deviceId);
        response->minTimestamp = 0;
        // A negative maximum is reported as 0, since the cast would otherwise turn it into a huge
        // unsigned value.
        response->maxTimestamp = largest < 0 ? 0 : static_cast<uint64_t>(largest);
        response->total = static_cast<uint64_t>(count);
    }
    return Succeed(std::move(response));
}

bool QueryMemSnapshotLeakStatsHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::MemSnapshotLeakStatsRequest&>(*request);
    const auto& params = typed.params;
    auto response = std::make_unique<Protocol::MemSnapshotLeakStatsResponse>();
    SetBaseResponse(typed, *response);
    std::string error;
    if (!params.CheckParams(error)) {
        return Fail(std::move(response), error);
    }
    const auto context = MakeSnapshotQueryContext(typed, params.deviceId, params.sliceIndex);
    const auto database = OpenDatabaseOf(context);
    if (database) {
        double total = 0;
        double largest = 0;
        double smallest = 0;
        if (!database->QueryPotentialLeakStats(params, total, largest, smallest)) {
            return Fail(std::move(response), logTag + "Failed to query leak stats: query db failed.");
        }
        response->totalSize = total;
        response->maxSize = largest;
        response->minSize = smallest;
        return Succeed(std::move(response));
    }
    // A missing database is an error only when a slice was resolved. Otherwise the request
    // succeeds with the response's default figures.
    if (context.slice) {
        return Fail(std::move(response), logTag + "Failed to query leak stats: get database connection failed");
    }
    return Succeed(std::move(response));
}

// Computes the segments right after one event, stores them in the state cache and returns them.
// Nothing is read from the cache here, so a repeated request computes the state again and puts it
// under the same key.
bool QueryMemSnapshotStateHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::MemSnapshotStateRequest&>(*request);
    auto response = std::make_unique<Protocol::MemSnapshotStateResponse>();
    SetBaseResponse(typed, *response);
    std::string detail;
    if (!CheckParamText(typed.deviceId, detail)) {
        return Fail(std::move(response), "Invalid deviceId, detail: " + detail);
    }
    // Checked before any database is opened; INT64_MAX itself is still accepted.
    if (typed.eventId > LARGEST_EVENT_ID) {
        return Fail(std::move(response), "eventId exceeds INT64_MAX");
    }
    const auto context = MakeSnapshotQueryContext(typed, typed.deviceId, typed.sliceIndex);
    const auto database = OpenDatabaseOf(context);
    if (!database) {
        return Fail(std::move(response), logTag + "Failed to query state: get database connection failed");
    }
    const auto segments = MemSnapshotService::GetSegmentsAtEvent(typed.eventId, typed.deviceId, database);
    // Computed and opened before the cache is touched: its mutex is the innermost lock.
    PutCachedMemoryState(MemoryStateScope(GetSnapshotPath(typed), typed.deviceId, typed.sliceIndex), typed.deviceId,
                         typed.eventId, segments);
    // Converted from the same segments that went into the cache, so the reply and the cached state
    // agree.
    ConvertSegmentsToDto(segments, response->segments);
    return Succeed(std::move(response));
}

}  // namespace Vorn::Module::MemSnapshot
