#pragma once
// Messages of the memory-snapshot views, served by the "leaks" module: seven commands under
// "Memory/snapshot/", two events of the snapshot import, and the records the answers carry.
// Every message here reads or writes itself.
//
// The snapshot's time axis is the index of its trace entries: "startTimestamp" and
// "endTimestamp" carry event indices. "sliceIndex" -1 means the message named no slice.
//
// Readers are strict about "params" (an object) and the keys each command requires; other
// members of the wrong type keep the field's default:
//   {"id": 7, ..., "params": {"deviceId": "0"}} for "Memory/snapshot/state"
//   -> no request, "Request[requestId=7] json lacks member params, deviceId or eventId."

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "protocol/SnapshotRecords.h"
#include "protocol/JsonStream.h"
#include "protocol/ProtocolMessage.h"
#include "protocol/TableViewParams.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

using JsonAllocator = rapidjson::Document::AllocatorType;

// ---------------------------------------------------------------------------------------
// Column lists of the snapshot tables (every column shown)

std::span<const ColumnAttr> MemSnapshotBlockColumns();
std::span<const ColumnAttr> MemSnapshotEventColumns();

// ---------------------------------------------------------------------------------------
// Parameter records

// Parameters of "Memory/snapshot/blocks". In chart form only the page is read and the
// order is "allocEventId".
struct MemSnapshotBlocksReqParams {
    TableViewParams tableViewParams;
    uint64_t startTimestamp = 0;  // first event index
    uint64_t endTimestamp = 0;    // last event index
    uint64_t minSize = 0;
    uint64_t maxSize = 0;
    std::string deviceId;
    std::string eventType;
    int32_t sliceIndex = -1;
    bool onlyUnreleasedInRange = false;
    bool isTable = false;

    // Sizes, then indices, then deviceId and eventType.
    bool CheckParams(std::string& error) const;
};

// Parameters of "Memory/snapshot/events"; the indices are read in table form only.
struct MemSnapshotEventsReqParams {
    TableViewParams tableViewParams;
    uint64_t startTimestamp = 0;
    uint64_t endTimestamp = 0;
    std::string deviceId;
    int32_t sliceIndex = -1;
    bool isTable = false;

    // Indices, deviceId, then paging unless it is 0/0.
    bool CheckParams(std::string& error) const;
};

// Parameters of "Memory/snapshot/leakStats".
struct MemSnapshotLeakStatsReqParams {
    uint64_t startTimestamp = 0;
    uint64_t endTimestamp = 0;
    std::string deviceId;
    int32_t sliceIndex = -1;

    // Indices, then deviceId.
    bool CheckParams(std::string& error) const;
};

// ---------------------------------------------------------------------------------------
// Requests

class MemSnapshotStateRequest : public Request {
public:
    MemSnapshotStateRequest() : Request(CMD_MEMORY_SNAPSHOT_STATE) {}
    static std::unique_ptr<MemSnapshotStateRequest> FromJson(const rapidjson::Value& json, std::string& error);

    uint64_t eventId = 0;
    std::string deviceId;
    int32_t sliceIndex = -1;
};

class MemSnapshotBlocksRequest : public Request {
public:
    MemSnapshotBlocksRequest() : Request(CMD_MEMORY_SNAPSHOT_BLOCKS) {}
    static std::unique_ptr<MemSnapshotBlocksRequest> FromJson(const rapidjson::Value& json, std::string& error);

    MemSnapshotBlocksReqParams params;
};

// The detail of a "block", "segment" or "event". The three flags tell whether the message
// sent the key at all, whatever its value.
class MemSnapshotDetailRequest : public Request {
public:
    MemSnapshotDetailRequest() : Request(CMD_MEMORY_SNAPSHOT_DETAIL) {}
    static std::unique_ptr<MemSnapshotDetailRequest> FromJson(const rapidjson::Value& json, std::string& error);

    std::string deviceId;
    std::string type;
    int64_t id = 0;
    uint64_t eventId = 0;
    std::string segmentAddress;
    uint64_t stream = 0;
    bool hasEventId = false;
    bool hasSegmentAddress = false;
    bool hasStream = false;
    int32_t sliceIndex = -1;
};

class MemSnapshotEventsRequest : public Request {
public:
    MemSnapshotEventsRequest() : Request(CMD_MEMORY_SNAPSHOT_EVENTS) {}
    static std::unique_ptr<MemSnapshotEventsRequest> FromJson(const rapidjson::Value& json, std::string& error);

    MemSnapshotEventsReqParams params;
};

class MemSnapshotLeakStatsRequest : public Request {
public:
    MemSnapshotLeakStatsRequest() : Request(CMD_MEMORY_SNAPSHOT_LEAK_STATS) {}
    static std::unique_ptr<MemSnapshotLeakStatsRequest> FromJson(const rapidjson::Value& json, std::string& error);

    MemSnapshotLeakStatsReqParams params;
};

class MemSnapshotAllocationsRequest : public Request {
public:
    MemSnapshotAllocationsRequest() : Request(CMD_MEMORY_SNAPSHOT_ALLOCATIONS) {}
    static std::unique_ptr<MemSnapshotAllocationsRequest> FromJson(const rapidjson::Value& json, std::string& error);

    int64_t currentPage = 0;
    int64_t pageSize = 0;
    std::string deviceId;
    std::string eventType;
    int32_t sliceIndex = -1;
};

class MemSnapshotAllocationLinesRequest : public Request {
public:
    MemSnapshotAllocationLinesRequest() : Request(CMD_MEMORY_SNAPSHOT_ALLOCATION_LINES) {}
    static std::unique_ptr<MemSnapshotAllocationLinesRequest> FromJson(const rapidjson::Value& json,
                                                                       std::string& error);

    int64_t currentPage = 0;
    int64_t pageSize = 0;
    std::string deviceId;
    std::string eventType;
    int32_t sliceIndex = -1;
};

// ---------------------------------------------------------------------------------------
// Records that write themselves. Sizes are bytes unless said; the written forms:
//   hex text "0xff", decimal text "255", MB 1572864 -> 1.5 (three decimals, halves away from 0)

// One bar of the blocks chart. The block's event indices are the bar's ends
// ("_startTimestamp", "_endTimestamp"); the raw ones are the true indices.
struct BlockViewItemDTO : JsonSerializable, Module::MemSnapshot::Block {
    int64_t rawAllocEventId = -1;
    int64_t rawFreeEventId = -1;

    rapidjson::Value ToJson(JsonAllocator& allocator) const override;
};

// One row of the blocks table; sizes in KB as the table query gives them.
struct BlockTableItemDTO : JsonSerializable {
    int64_t id = 0;
    uint64_t address = 0;
    double size = 0;
    double requestedSize = 0;
    std::string state;
    int64_t allocEventId = -1;
    int64_t freeEventId = -1;

    rapidjson::Value ToJson(JsonAllocator& allocator) const override;
};

// The detail of one event.
struct TraceEntryDetailDTO : JsonSerializable {
    int64_t id = -1;
    std::string action;
    uint64_t address = 0;
    uint64_t size = 0;
    uint64_t stream = 0;
    uint64_t allocated = 0;
    uint64_t active = 0;
    uint64_t reserved = 0;
    std::string callstack;

    rapidjson::Value ToJson(JsonAllocator& allocator) const override;
};

// The detail of one block with its events; an absent event, or one with a negative id, is
// written as {}.
struct BlockDetailDTO : JsonSerializable, Module::MemSnapshot::Block {
    std::optional<TraceEntryDetailDTO> allocEvent;
    std::optional<TraceEntryDetailDTO> freeRequestedEvent;
    std::optional<TraceEntryDetailDTO> freeCompletedEvent;

    rapidjson::Value ToJson(JsonAllocator& allocator) const override;
};

struct SegmentBlockItemDTO : JsonSerializable {
    int64_t id = 0;
    uint64_t size = 0;
    uint64_t offset = 0;  // the block's address minus its segment's

    rapidjson::Value ToJson(JsonAllocator& allocator) const override;
};

// One segment of the state view.
struct SegmentItemDTO : JsonSerializable {
    uint64_t address = 0;
    uint64_t stream = 0;
    uint64_t size = 0;
    int64_t allocOrMapEventId = 0;
    uint64_t allocated = 0;
    std::vector<SegmentBlockItemDTO> blocks;

    rapidjson::Value ToJson(JsonAllocator& allocator) const override;
};

// The detail of one segment: its address and stream, its statistics and the event that
// allocated or mapped it ("allocation event not captured" when there is none).
struct SegmentDetailDTO : JsonSerializable {
    Module::MemSnapshot::Segment segment;
    uint64_t segmentSize = 0;
    uint64_t allocatedSize = 0;
    uint64_t gapSize = 0;
    uint64_t blockCount = 0;
    uint64_t gapCount = 0;
    uint64_t maxGapSize = 0;
    std::optional<TraceEntryDetailDTO> allocOrMapEvent;

    rapidjson::Value ToJson(JsonAllocator& allocator) const override;
};

// One row of the events list.
struct TraceEntryListItemDTO : JsonSerializable {
    int64_t id = -1;
    std::string action;
    uint64_t address = 0;
    uint64_t size = 0;
    uint64_t stream = 0;

    rapidjson::Value ToJson(JsonAllocator& allocator) const override;
};

// One row of the events table; sizes in KB as the table query gives them.
struct TraceEntryTableItemDTO : JsonSerializable {
    int64_t id = -1;
    std::string action;
    uint64_t address = 0;
    double size = 0;
    uint64_t stream = 0;
    double allocated = 0;
    double active = 0;
    double reserved = 0;
    std::string callstack;

    rapidjson::Value ToJson(JsonAllocator& allocator) const override;
};

// One point of the allocated-memory curve.
struct AllocationRecordDTO : JsonSerializable {
    int64_t timestamp = 0;  // event index
    uint64_t totalSize = 0;

    rapidjson::Value ToJson(JsonAllocator& allocator) const override;
};

// One point of the reserved-memory curve.
struct ReservedRecordDTO : JsonSerializable {
    int64_t timestamp = 0;
    uint64_t reservedSize = 0;

    rapidjson::Value ToJson(JsonAllocator& allocator) const override;
};

// Size statistics of the blocks still allocated at the end of a range, in KB.
struct MemSnapshotLeakStatsDTO {
    double totalSize = 0;
    double maxSize = 0;
    double minSize = 0;
};

// ---------------------------------------------------------------------------------------
// Responses

class MemSnapshotStateResponse : public JsonResponse {
public:
    MemSnapshotStateResponse() : JsonResponse(CMD_MEMORY_SNAPSHOT_STATE) {}
    std::optional<rapidjson::Document> ToJson() const override;

    std::vector<SegmentItemDTO> segments;
};

// Table form: "headers" (the range-filterable ones with "min" and "max" from
// `columnRanges`) and the table rows; chart form: the bars, limited to the view. The chart of
// all blocks has no paging: its text is streamed.
class MemSnapshotBlocksResponse : public JsonResponse, public StreamedResponse {
public:
    MemSnapshotBlocksResponse() : JsonResponse(CMD_MEMORY_SNAPSHOT_BLOCKS) {}
    std::optional<rapidjson::Document> ToJson() const override;
    bool WriteText(std::string& text) const override;

    std::vector<BlockTableItemDTO> tableBlocks;
    std::vector<BlockViewItemDTO> viewBlocks;
    uint64_t minSize = 0;
    uint64_t maxSize = 0;
    uint64_t minTimestamp = 0;
    uint64_t maxTimestamp = 0;
    uint64_t total = 0;
    bool isTable = false;
    std::unordered_map<std::string, std::pair<int64_t, int64_t>> columnRanges;  // key -> (lowest, highest)
};

// The detail object is the whole body; without one there is no "body".
class MemSnapshotDetailResponse : public JsonResponse {
public:
    MemSnapshotDetailResponse() : JsonResponse(CMD_MEMORY_SNAPSHOT_DETAIL) {}
    std::optional<rapidjson::Document> ToJson() const override;

    std::string type;  // not written
    std::unique_ptr<JsonSerializable> detail;
};

class MemSnapshotEventsResponse : public JsonResponse {
public:
    MemSnapshotEventsResponse() : JsonResponse(CMD_MEMORY_SNAPSHOT_EVENTS) {}
    std::optional<rapidjson::Document> ToJson() const override;

    std::vector<TraceEntryListItemDTO> listEvents;
    std::vector<TraceEntryTableItemDTO> tableEvents;
    uint64_t total = 0;
    uint64_t minTimestamp = 0;
    uint64_t maxTimestamp = 0;
    bool isTable = false;
};

class MemSnapshotLeakStatsResponse : public JsonResponse, public MemSnapshotLeakStatsDTO {
public:
    MemSnapshotLeakStatsResponse() : JsonResponse(CMD_MEMORY_SNAPSHOT_LEAK_STATS) {}
    std::optional<rapidjson::Document> ToJson() const override;
};

class MemSnapshotAllocationsResponse : public JsonResponse {
public:
    MemSnapshotAllocationsResponse() : JsonResponse(CMD_MEMORY_SNAPSHOT_ALLOCATIONS) {}
    std::optional<rapidjson::Document> ToJson() const override;

    uint64_t minTimestamp = 0;
    uint64_t maxTimestamp = 0;
    uint64_t maxSize = 0;
    std::optional<uint64_t> total;  // written as {"allocations": total} when set
    std::vector<AllocationRecordDTO> allocations;
};

class MemSnapshotAllocationLinesResponse : public JsonResponse {
public:
    MemSnapshotAllocationLinesResponse() : JsonResponse(CMD_MEMORY_SNAPSHOT_ALLOCATION_LINES) {}
    std::optional<rapidjson::Document> ToJson() const override;

    uint64_t minTimestamp = 0;
    uint64_t maxTimestamp = 0;
    std::optional<uint64_t> total;  // written as {"reservedLine": total} when set
    std::vector<ReservedRecordDTO> reservedLine;
};

// ---------------------------------------------------------------------------------------
// Events of the snapshot import (module "leaks"; the sender sets `result`)

class MemSnapshotParseProgressEvent : public JsonEvent {
public:
    MemSnapshotParseProgressEvent() : JsonEvent(EVENT_PARSE_MEM_SNAPSHOT_PROGRESS) { moduleName = MODULE_LEAKS; }
    std::optional<rapidjson::Document> ToJson() const override;

    std::string fileId;
    int32_t progress = 0;
};

// One slice of a snapshot import that can now be queried.
class MemSnapshotSliceReadyEvent : public JsonEvent {
public:
    MemSnapshotSliceReadyEvent() : JsonEvent(EVENT_PARSE_MEM_SNAPSHOT_SLICE_READY) { moduleName = MODULE_LEAKS; }
    std::optional<rapidjson::Document> ToJson() const override;

    std::string fileId;
    std::string fileHash;
    std::string deviceId;
    int32_t index = -1;  // "slice": {"index", "startEventId", "endEventId", "ready"}
    int64_t startEventId = 0;
    int64_t endEventId = -1;
    bool ready = false;
};

// The slice state of one slice of a snapshot, as the completion event lists it.
struct SnapshotSliceState {
    int32_t index = 0;
    int64_t startEventId = 0;
    int64_t endEventId = 0;
    bool ready = false;
};

// The slices of one device of a snapshot.
struct SnapshotDeviceSlices {
    int64_t eventCount = 0;
    int32_t sliceCount = 0;
    std::vector<int32_t> readySlices;  // indices of the slices ready for queries
    std::vector<SnapshotSliceState> slices;
};

}  // namespace Vorn::Protocol
