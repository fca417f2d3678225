// "Memory/snapshot/blocks" (a device's blocks as a table or as chart bars) and
// "Memory/snapshot/detail" (one block with its events, one event, or one segment at an event).
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <utility>

#include "common/ParamCheck.h"
#include "modules/snapshot/MemSnapshotDatabase.h"
#include "modules/snapshot/MemSnapshotHandlers.h"
#include "modules/snapshot/MemoryState.h"
#include "modules/snapshot/MemoryStateCache.h"
#include "protocol/SnapshotMessages.h"
#include "protocol/TableViewParams.h"

namespace Vorn::Module::MemSnapshot {

namespace {

constexpr int64_t MAX_CHART_PAGE_SIZE = 32000;
constexpr uint64_t LARGEST_EVENT_ID = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

Protocol::TraceEntryDetailDTO ToDetail(const TraceEntry& entry)
{
    Protocol::TraceEntryDetailDTO detail;
    detail.id = entry.id;
    detail.action = entry.action;
    detail.address = static_cast<uint64_t>(entry.address);
    detail.size = static_cast<uint64_t>(entry.size);
    detail.stream = static_cast<uint64_t>(entry.stream);
    detail.allocated = static_cast<uint64_t>(entry.allocated);
    detail.active = static_cast<uint64_t>(entry.active);
    detail.reserved = static_cast<uint64_t>(entry.reserved);
    detail.callstack = entry.callstack;
    return detail;
}

void FillBlockDetailEvents(Protocol::BlockDetailDTO& dto, const Protocol::MemSnapshotDetailRequest& request,
                           const std::shared_ptr<FullDb::MemSnapshotDatabase>& database)
{
    if (dto.allocEventId >= 0) {
        if (const auto entry = QueryMemSnapshotDetailHandler::FindTraceEntry(request, dto.allocEventId, database)) {
            dto.allocEvent = ToDetail(*entry);
        }
        if (const auto entry = database->QueryFreeRequestedEntry(dto, request.deviceId)) {
            dto.freeRequestedEvent = ToDetail(*entry);
        }
    }
    if (dto.freeEventId > 0) {
        if (const auto entry = QueryMemSnapshotDetailHandler::FindTraceEntry(request, dto.freeEventId, database)) {
            dto.freeCompletedEvent = ToDetail(*entry);
        }
    }
}

}  // namespace

bool ParseSegmentAddress(const std::string& text, uint64_t& address)
{
    if (text.empty()) {
        return false;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 0);
    if (end == begin || errno == ERANGE || *end != '\0') {
        return false;
    }
    // strtoull also accepts text without digits after white space and a sign; require one.
    bool digit = false;
    for (const char* c = begin; c != end; ++c) {
        digit = digit || std::isdigit(static_cast<unsigned char>(*c)) != 0;
    }
    if (!digit) {
        return false;
    }
    address = static_cast<uint64_t>(value);
    return true;
}

void QueryMemSnapshotBlockHandler::ComputeBlockRangeBounds(
    FullDb::MemSnapshotDatabase& database, const std::string& deviceId,
    std::unordered_map<std::string, std::pair<int64_t, int64_t>>& bounds)
{
    int64_t low = std::numeric_limits<int64_t>::min();
    int64_t high = std::numeric_limits<int64_t>::max();
    database.QueryBlockIdRange(deviceId, low, high);
    const int64_t maxEntry = database.GetMaxEntryId(deviceId);
    bounds["id"] = {low, high};
    bounds["allocEventId"] = {-1, maxEntry};
    bounds["freeEventId"] = {-1, maxEntry};
}

bool QueryMemSnapshotBlockHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::MemSnapshotBlocksRequest&>(*request);
    const auto& params = typed.params;
    auto response = std::make_unique<Protocol::MemSnapshotBlocksResponse>();
    response->isTable = params.isTable;
    SetBaseResponse(typed, *response);
    std::string error;
    if (!params.CheckParams(error)) {
        return Fail(std::move(response), error);
    }
    const auto& page = params.tableViewParams;
    const bool pagingOk = params.isTable
                              ? Protocol::CheckOptionalPageParams(page.pageSize, page.currentPage, error)
                              : CheckCurvePaging(page.currentPage, page.pageSize, error, MAX_CHART_PAGE_SIZE);
    if (!pagingOk) {
        return Fail(std::move(response), error);
    }
    const auto context = MakeSnapshotQueryContext(typed, params.deviceId, params.sliceIndex);
    const auto database = OpenDatabaseOf(context);
    if (!database) {
        return Fail(std::move(response), logTag + "Failed to query blocks: get database connection failed");
    }
    int64_t total = -1;
    if (params.isTable) {
        total = database->QueryBlocksTable(params, response->tableBlocks);
    } else if (page.pageSize < 1) {
        total = database->QueryAllBlocks(params.deviceId, response->viewBlocks)
                    ? static_cast<int64_t>(response->viewBlocks.size())
                    : -1;
    } else {
        total = database->QueryBlocksByPage(page, params.deviceId, response->viewBlocks);
    }
    if (total < 0) {
        return Fail(std::move(response), logTag + "Failed to query blocks: query db failed.");
    }
    response->total = static_cast<uint64_t>(total);
    const int64_t largest = database->GetMaxEntryId(params.deviceId);
    response->maxTimestamp = largest < 0 ? 0 : static_cast<uint64_t>(largest);
    if (params.isTable) {
        ComputeBlockRangeBounds(*database, params.deviceId, response->columnRanges);
    }
    if (context.slice) {
        const auto& slice = *context.slice;
        response->minTimestamp = static_cast<uint64_t>(slice.startEventId);
        // The shown range is never empty.
        response->maxTimestamp = static_cast<uint64_t>(
            slice.startEventId < slice.endEventId ? slice.endEventId : slice.endEventId + 1);
    }
    return Succeed(std::move(response));
}

std::optional<TraceEntry> QueryMemSnapshotDetailHandler::FindTraceEntry(
    const Protocol::MemSnapshotDetailRequest& request, int64_t eventId,
    const std::shared_ptr<FullDb::MemSnapshotDatabase>& database)
{
    if (database && database->IsOpen()) {
        if (auto entry = database->QueryTraceEntryById(eventId, request.deviceId)) {
            return entry;
        }
    }
    if (eventId < 0) {
        return std::nullopt;
    }
    const auto manifest = LoadSliceManifest(GetSnapshotPath(request));
    if (!manifest) {
        return std::nullopt;
    }
    const auto slice = FindReadySliceByEventId(*manifest, request.deviceId, eventId);
    if (!slice || slice->index == request.sliceIndex) {
        return std::nullopt;
    }
    const auto other = OpenDatabaseOf(MakeSnapshotQueryContext(request, request.deviceId, slice->index));
    return other ? other->QueryTraceEntryById(eventId, request.deviceId) : std::nullopt;
}

std::unique_ptr<Protocol::SegmentDetailDTO> QueryMemSnapshotDetailHandler::QuerySegmentDetail(
    const Protocol::MemSnapshotDetailRequest& request, const std::shared_ptr<FullDb::MemSnapshotDatabase>& database,
    std::string& message)
{
    uint64_t address = 0;
    if (!ParseSegmentAddress(request.segmentAddress, address)) {
        message = "Failed to query segment detail: invalid segmentAddress " + request.segmentAddress;
        return nullptr;
    }
    const std::string scope = MemoryStateScope(GetSnapshotPath(request), request.deviceId, request.sliceIndex);
    auto segments = GetCachedMemoryState(scope, request.deviceId, request.eventId);
    if (!segments) {
        segments = MemSnapshotService::GetSegmentsAtEvent(request.eventId, request.deviceId, database);
        PutCachedMemoryState(scope, request.deviceId, request.eventId, *segments);
    }
    const auto found = std::find_if(segments->begin(), segments->end(), [&](const Segment& segment) {
        return segment.address == address && static_cast<uint64_t>(segment.stream) == request.stream;
    });
    if (found == segments->end()) {
        message = std::string(DETAIL_TAG) + "Failed to query segment detail: segment not found";
        return nullptr;
    }
    auto dto = std::make_unique<Protocol::SegmentDetailDTO>();
    const SegmentSummary summary = SummarizeSegment(*found);
    dto->segment = *found;
    dto->segmentSize = summary.size;
    dto->allocatedSize = summary.allocated;
    dto->gapSize = summary.gapSize;
    dto->blockCount = summary.blockCount;
    dto->gapCount = summary.gapCount;
    dto->maxGapSize = summary.maxGapSize;
    if (const auto entry = FindTraceEntry(request, found->allocOrMapEventId, database)) {
        dto->allocOrMapEvent = ToDetail(*entry);
    }
    return dto;
}

bool QueryMemSnapshotDetailHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::MemSnapshotDetailRequest&>(*request);
    auto response = std::make_unique<Protocol::MemSnapshotDetailResponse>();
    response->type = typed.type;
    SetBaseResponse(typed, *response);
    std::string detail;
    if (!CheckParamText(typed.deviceId, detail)) {
        return Fail(std::move(response), "Invalid deviceId, detail: " + detail);
    }
    if (typed.type != "block" && typed.type != "event" && typed.type != "segment") {
        return Fail(std::move(response), "Invalid type");
    }
    if (typed.type == "segment") {
        if (!typed.hasEventId || !typed.hasSegmentAddress || !typed.hasStream) {
            return Fail(std::move(response), "Invalid segment detail params");
        }
        if (typed.eventId > LARGEST_EVENT_ID) {
            return Fail(std::move(response), "eventId exceeds INT64_MAX");
        }
        if (!CheckParamText(typed.segmentAddress, detail)) {
            return Fail(std::move(response), "Invalid segmentAddress, detail: " + detail);
        }
    }
    const auto context = MakeSnapshotQueryContext(typed, typed.deviceId, typed.sliceIndex);
    const auto database = OpenDatabaseOf(context);
    if (!database) {
        if (!context.slice) {
            return Succeed(std::move(response));
        }
        return Fail(std::move(response), std::string(DETAIL_TAG) + "Failed to query detail: get database connection failed");
    }
    const std::string id = std::to_string(typed.id);
    if (typed.type == "block") {
        const auto block = database->QueryBlockById(typed.id, typed.deviceId);
        if (!block) {
            return Fail(std::move(response),
                        std::string(DETAIL_TAG) + "Failed to query block detail: block not found with id " + id);
        }
        auto dto = std::make_unique<Protocol::BlockDetailDTO>();
        static_cast<Block&>(*dto) = *block;
        FillBlockDetailEvents(*dto, typed, database);
        response->detail = std::move(dto);
    } else if (typed.type == "event") {
        const auto entry = FindTraceEntry(typed, typed.id, database);
        if (!entry) {
            return Fail(std::move(response),
                        std::string(DETAIL_TAG) + "Failed to query event detail: event not found with id " + id);
        }
        response->detail = std::make_unique<Protocol::TraceEntryDetailDTO>(ToDetail(*entry));
    } else {
        std::string message;
        auto dto = QuerySegmentDetail(typed, database, message);
        if (!dto) {
            return Fail(std::move(response), message);
        }
        response->detail = std::move(dto);
    }
    return Succeed(std::move(response));
}

}  // namespace Vorn::Module::MemSnapshot
