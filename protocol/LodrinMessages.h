#pragma once
// Messages of the memory-leak views ("leaks" module): five commands under "Memory/leaks/" over
// an imported leak database, and the event that ends a leak or snapshot import. Every message
// here reads or writes itself. Times are nanoseconds; `relativeTime` says they count from the
// database's first timestamp.
//
// Readers are strict about "params" (an object, not null) and the keys each command requires;
// other members of the wrong type keep the field's default, which the check then judges:
//   {"id": 12, ..., "params": {"deviceId": "0"}} for "Memory/leaks/traces"
//   -> no request, "Request[requestId=12] json lacks member params or deviceId or threadId."

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "protocol/LeakRecords.h"
#include "protocol/MemoryDetailNode.h"
#include "protocol/JsonStream.h"
#include "protocol/ProtocolMessage.h"
#include "protocol/SnapshotMessages.h"
#include "protocol/TableViewParams.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

// ---------------------------------------------------------------------------------------
// Column lists of the leak tables; display names in backticks keep them here.

std::span<const ColumnAttr> LodrinEventColumns();
std::span<const ColumnAttr> LodrinBlockColumns();

// ---------------------------------------------------------------------------------------
// Parameter records

// Parameters of "Memory/leaks/events".
struct LodrinEventReqParams {
    TableViewParams tableViewParams;
    std::string deviceId;
    uint64_t startTimestamp = 0;
    uint64_t endTimestamp = 0;
    bool relativeTime = false;

    // deviceId, times, range filters within [0, 10^12], then paging unless it is 0/0.
    bool CheckParams(std::string& error) const;
};

// A threshold of an inefficiency flag of the blocks view.
struct LodrinBlockThreshold {
    uint32_t perT = 0;    // percent, at most 100
    uint64_t valueT = 0;  // at most 9223372036854775806
};

// Parameters of "Memory/leaks/blocks". The table parameters and thresholds are read in
// table form only; the chart is ordered by "startTimestamp".
struct LodrinMemoryBlockReqParams {
    TableViewParams tableViewParams;
    uint64_t startTimestamp = 0;
    uint64_t endTimestamp = 0;
    uint64_t minSize = 0;
    uint64_t maxSize = 0;
    std::string deviceId;
    std::string eventType;
    bool relativeTime = false;
    bool onlyAllocOrFreeInTimeRange = false;
    LodrinBlockThreshold lazyUsedThreshold;
    LodrinBlockThreshold delayedFreeThreshold;
    LodrinBlockThreshold longIdleThreshold;
    bool onlyInefficient = false;
    bool isTable = false;

    // Sizes (at most 1 GiB), times, deviceId, the thresholds, eventType, then paging.
    bool CheckParams(std::string& error) const;
};

// Parameters of "Memory/leaks/traces".
struct LodrinPythonTraceReqParams {
    uint64_t startTimestamp = 0;
    uint64_t endTimestamp = 0;
    bool relativeTime = false;
    std::string deviceId;
    uint64_t threadId = 0;
    bool allowTrim = false;

    // deviceId, times, then the thread.
    bool CheckParams(std::string& error) const;
};

// Parameters of "Memory/leaks/allocations"; the handler checks them itself.
struct LodrinMemoryAllocationReqParams {
    uint64_t startTimestamp = 0;
    uint64_t endTimestamp = 0;
    std::string deviceId;
    std::string eventType;
    bool optimized = false;
    bool relativeTime = false;
};

// ---------------------------------------------------------------------------------------
// Requests

class LodrinEventRequest : public Request {
public:
    LodrinEventRequest() : Request(CMD_MEMORY_LEAKS_EVENTS) {}
    static std::unique_ptr<LodrinEventRequest> FromJson(const rapidjson::Value& json, std::string& error);

    LodrinEventReqParams params;
};

class LodrinMemoryBlockRequest : public Request {
public:
    LodrinMemoryBlockRequest() : Request(CMD_MEMORY_LEAKS_BLOCKS) {}
    static std::unique_ptr<LodrinMemoryBlockRequest> FromJson(const rapidjson::Value& json, std::string& error);

    LodrinMemoryBlockReqParams params;
};

class LodrinPythonTraceRequest : public Request {
public:
    LodrinPythonTraceRequest() : Request(CMD_MEMORY_LEAKS_TRACES) {}
    static std::unique_ptr<LodrinPythonTraceRequest> FromJson(const rapidjson::Value& json, std::string& error);

    LodrinPythonTraceReqParams params;
};

class LodrinMemoryDetailRequest : public Request {
public:
    LodrinMemoryDetailRequest() : Request(CMD_MEMORY_LEAKS_DETAILS) {}
    static std::unique_ptr<LodrinMemoryDetailRequest> FromJson(const rapidjson::Value& json, std::string& error);

    uint64_t timestamp = 0;
    bool relativeTime = false;
    std::string deviceId;
    std::string eventType;
};

class LodrinMemoryAllocationRequest : public Request {
public:
    LodrinMemoryAllocationRequest() : Request(CMD_MEMORY_LEAKS_ALLOCATIONS) {}
    static std::unique_ptr<LodrinMemoryAllocationRequest> FromJson(const rapidjson::Value& json, std::string& error);

    LodrinMemoryAllocationReqParams params;
};

// Visible for testing: the three threshold objects of the blocks view's "params", in table
// form. A threshold key that is missing or not an object, and a member of another type,
// leave the pair as it was.
void ReadLodrinBlockThresholds(LodrinMemoryBlockRequest& request, const rapidjson::Value& params);

// ---------------------------------------------------------------------------------------
// Responses

// "headers" (the call-stack columns only when the database has them), "events", "total".
class LodrinEventResponse : public JsonResponse {
public:
    LodrinEventResponse() : JsonResponse(CMD_MEMORY_LEAKS_EVENTS) {}
    std::optional<rapidjson::Document> ToJson() const override;

    int64_t total = 0;  // events matching before paging
    std::vector<Module::Lodrin::MemoryEvent> events;
    bool hasCallStackC = false;       // not written; the database has the C call-stack column
    bool hasCallStackPython = false;  // not written; likewise for Python
};

// The extremes and count, the blocks, then "headers".
class LodrinMemoryBlocksResponse : public JsonResponse {
public:
    LodrinMemoryBlocksResponse() : JsonResponse(CMD_MEMORY_LEAKS_BLOCKS) {}
    std::optional<rapidjson::Document> ToJson() const override;

    std::vector<Module::Lodrin::MemoryBlock> blocks;
    uint64_t minTimestamp = 0;
    uint64_t maxTimestamp = 0;
    uint64_t minSize = 0;
    uint64_t maxSize = 0;
    uint64_t total = 0;
};

// "threadId" stands beside "body", not inside it.
class LodrinPythonTracesResponse : public JsonResponse {
public:
    LodrinPythonTracesResponse() : JsonResponse(CMD_MEMORY_LEAKS_TRACES) {}
    std::optional<rapidjson::Document> ToJson() const override;

    uint64_t maxTimestamp = 0;
    uint64_t minTimestamp = 9223372036854775807ULL;  // the first span read sets both
    uint64_t threadId = 0;
    std::vector<Module::Lodrin::PythonTraceSlice> traces;
    int32_t maxDepth = 0;
};

// The tree is the body, {} without one. Written without recursion: its depth comes from the
// user's file. A repeat answers with the tree kept from the first answer (`keptRoot`).
class LodrinMemoryDetailsResponse : public JsonResponse {
public:
    LodrinMemoryDetailsResponse() : JsonResponse(CMD_MEMORY_LEAKS_DETAILS) {}
    std::optional<rapidjson::Document> ToJson() const override;

    std::unique_ptr<Module::Lodrin::MemoryDetailNode> root;
    std::shared_ptr<const Module::Lodrin::MemoryDetailNode> keptRoot;  // written when there is no root
};

// One point of a usage line.
struct LodrinUsagePoint {
    uint64_t timestamp = 0;
    uint64_t value = 0;
};

// A curve has a point per event of the window: its text is streamed, not built as a tree. A
// repeat answers with the body's text kept from the first answer (`keptBody`) in place of the
// fields.
class LodrinMemoryAllocationsResponse : public JsonResponse, public StreamedResponse {
public:
    LodrinMemoryAllocationsResponse() : JsonResponse(CMD_MEMORY_LEAKS_ALLOCATIONS) {}
    std::optional<rapidjson::Document> ToJson() const override;
    bool WriteText(std::string& text) const override;
    // A kept body as pieces (WriteWithKeptBodyPieces), else the text in one.
    bool WriteTextPieces(std::vector<std::string>& pieces) const override;
    // The body of the fields alone, to be kept.
    bool WriteBody(std::string& body) const;

    std::shared_ptr<const std::string> keptBody;

    uint64_t minTimestamp = 0;
    uint64_t maxTimestamp = 0;
    std::vector<Module::Lodrin::MemoryAllocation> allocations;  // "id", "timestamp", "totalSize" written
    std::vector<LodrinUsagePoint> reservedLine;
    std::vector<LodrinUsagePoint> processUsedLine;
    std::vector<LodrinUsagePoint> deviceUsedLine;

private:
    void StreamBody(JsonStream& stream) const;
};

// ---------------------------------------------------------------------------------------
// "parse/leaksMemoryCompleted": a leak database (module text "leaks") or a memory snapshot
// ("memsnapshot") has been imported, or failed with `errMsg`. Always written under the module
// name "leaks"; the sender sets `result`. Written as the base fields, "body" {"deviceIds",
// "threadIds", "dbPath", "module", "fileHash", and for a snapshot "snapshotParsingComplete"
// and "snapshotSlices"}, then "errMsg".
class LodrinParseSuccessEvent : public JsonEvent {
public:
    static constexpr const char* MODULE_LEAKS_IMPORT = "leaks";
    static constexpr const char* MODULE_SNAPSHOT_IMPORT = "memsnapshot";

    LodrinParseSuccessEvent() : JsonEvent(EVENT_PARSE_LEAKS_MEMORY_COMPLETED) { moduleName = MODULE_LEAKS; }
    std::optional<rapidjson::Document> ToJson() const override;

    std::string dbPath;
    // Device id -> its event types (ordered, so the text does not depend on hashing).
    std::map<std::string, std::vector<std::string>> deviceIds;
    std::vector<uint64_t> threadIds;
    std::string module;
    std::string fileHash;
    bool snapshotParsingComplete = true;
    std::map<std::string, SnapshotDeviceSlices> snapshotSlices;  // device id -> its slices
    std::string errMsg;
};

}  // namespace Vorn::Protocol
