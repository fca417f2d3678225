#pragma once
// Messages of the Triton memory module ("triton"): the kernel and scopes of the imported
// memory-information file, the segments of a scope at one moment, the blocks of a scope in a
// time range, and the event of a finished import. Every message here reads or writes itself;
// the answers carry the memory model's own records. No paging, ordering or filtering.
//
//   {"params": {"_startTimestamp": 5, "_endTimestamp": -1}} for "Triton/memory/blocks"
//   -> startTimestamp 5, endTimestamp 18446744073709551615 (the open end)

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "protocol/TritonMemoryRecords.h"
#include "protocol/JsonStream.h"
#include "protocol/ProtocolMessage.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

inline constexpr uint64_t TRITON_OPEN_END = UINT64_MAX;

class TritonBasicInfoRequest : public Request {
public:
    TritonBasicInfoRequest() : Request(CMD_TRITON_MEMORY_BASIC_INFO) {}
    // Reads no parameters; needs no "params".
    static std::unique_ptr<TritonBasicInfoRequest> FromJson(const rapidjson::Value& json, std::string& error);
};

class TritonMemoryUsageRequest : public Request {
public:
    TritonMemoryUsageRequest() : Request(CMD_TRITON_MEMORY_USAGE) {}
    static std::unique_ptr<TritonMemoryUsageRequest> FromJson(const rapidjson::Value& json, std::string& error);

    uint64_t timestamp = 0;
    std::string scope;
};

class TritonMemoryBlocksRequest : public Request {
public:
    TritonMemoryBlocksRequest() : Request(CMD_TRITON_MEMORY_BLOCKS) {}
    // "_startTimestamp" takes 0..2^64-1; "_endTimestamp" takes 0..2^63-1, anything else
    // (negative, absent, larger, fractional, another type) is the open end.
    static std::unique_ptr<TritonMemoryBlocksRequest> FromJson(const rapidjson::Value& json, std::string& error);

    std::string scope;
    uint64_t startTimestamp = 0;
    uint64_t endTimestamp = TRITON_OPEN_END;
};

class TritonBasicInfoResponse : public JsonResponse {
public:
    TritonBasicInfoResponse() : JsonResponse(CMD_TRITON_MEMORY_BASIC_INFO) {}
    std::optional<rapidjson::Document> ToJson() const override;

    std::string kernelName;
    std::vector<std::string> scopeTypes;
};

// Each segment: "address" (its allocation time as decimal text), "totalSize", "callstack"
// (its source location), "_startTimestamp", "_endTimestamp" (its life), and its blocks.
class TritonMemoryUsageResponse : public JsonResponse {
public:
    TritonMemoryUsageResponse() : JsonResponse(CMD_TRITON_MEMORY_USAGE) {}
    std::optional<rapidjson::Document> ToJson() const override;

    std::vector<Module::Triton::TritonMemorySegment> segments;
};

// The extremes start where the first block sets them; with no block they stay there.
class TritonMemoryBlocksResponse : public JsonResponse, public StreamedResponse {
public:
    TritonMemoryBlocksResponse() : JsonResponse(CMD_TRITON_MEMORY_BLOCKS) {}
    std::optional<rapidjson::Document> ToJson() const override;
    bool WriteText(std::string& text) const override;

    std::vector<Module::Triton::TritonMemoryBlock> blocks;
    uint64_t maxSize = 0;
    uint64_t minSize = UINT64_MAX;
    uint64_t maxTimestamp = 0;
    uint64_t minTimestamp = UINT64_MAX;
    uint64_t total = 0;
    std::string status;
    std::string errMsg;
};

// The compact JSON text of a block's attributes, sent as the string "attr":
//   {"buffer", "offset", "virtualAddress", "sourceLocation", "allocLine", "tmpBuf"}
std::string TritonBlockAttributeText(const Module::Triton::TritonMemoryBlock& block);

// "parse/tritonCompleted": a Triton memory profile has been read. Written under the module
// name "triton" with an empty "body".
class TritonParseSuccessEvent : public JsonEvent {
public:
    TritonParseSuccessEvent() : JsonEvent(EVENT_PARSE_TRITON_COMPLETED)
    {
        moduleName = MODULE_TRITON;
        result = true;
    }
    std::optional<rapidjson::Document> ToJson() const override;
};

}  // namespace Vorn::Protocol
