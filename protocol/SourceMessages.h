#pragma once
// Messages of the source module: the source-code, line and instruction views of the opened
// operator bin file, and the detail views with their baseline comparison.
//
//   {"command":"source/api/line","params":{"coreName":"core0","sourceName":"main.cpp"}}
//     -> body {"lines":[{"Line":3,"Instruction Executed":4,"Cycle":1.5,"Address Range":[["0x1","0x8"]]}]}
//
// Requests read their texts and flags leniently: a missing key, or one of another JSON kind,
// leaves the field at its default; the handlers check the texts.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "protocol/SourceDetailsRecords.h"
#include "protocol/SourceApiRecords.h"
#include "protocol/JsonStream.h"
#include "protocol/ProtocolMessage.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

// ---- Requests ----

class SourceCodeFileRequest : public Request {
public:
    SourceCodeFileRequest() : Request(CMD_SOURCE_CODE_FILE) {}
    static std::unique_ptr<Request> FromJson(const rapidjson::Value& json, std::string& error);
    std::string sourceName;
};

class SourceApiLineRequest : public Request {
public:
    SourceApiLineRequest() : Request(CMD_SOURCE_API_LINE) {}
    static std::unique_ptr<Request> FromJson(const rapidjson::Value& json, std::string& error);
    std::string coreName;
    std::string sourceName;
};

class SourceApiLineDynamicRequest : public Request {
public:
    SourceApiLineDynamicRequest() : Request(CMD_SOURCE_API_LINE_DYNAMIC) {}
    static std::unique_ptr<Request> FromJson(const rapidjson::Value& json, std::string& error);
    std::string coreName;
    std::string sourceName;
};

class SourceApiInstrRequest : public Request {
public:
    SourceApiInstrRequest() : Request(CMD_SOURCE_API_INSTRUCTIONS) {}
    static std::unique_ptr<Request> FromJson(const rapidjson::Value& json, std::string& error);
};

class SourceApiInstrDynamicRequest : public Request {
public:
    SourceApiInstrDynamicRequest() : Request(CMD_SOURCE_API_INSTRUCTIONS_DYNAMIC) {}
    static std::unique_ptr<Request> FromJson(const rapidjson::Value& json, std::string& error);
    std::string coreName;
};

class SourceDetailBaseInfoRequest : public Request {
public:
    SourceDetailBaseInfoRequest() : Request(CMD_SOURCE_DETAILS_BASE_INFO) {}
    static std::unique_ptr<Request> FromJson(const rapidjson::Value& json, std::string& error);
    bool isCompared = false;
};

class SourceDetailsLoadInfoRequest : public Request {
public:
    SourceDetailsLoadInfoRequest() : Request(CMD_SOURCE_DETAILS_COMPUTE_WORKLOAD) {}
    static std::unique_ptr<Request> FromJson(const rapidjson::Value& json, std::string& error);
    bool isCompared = false;
};

class DetailsMemoryGraphRequest : public Request {
public:
    DetailsMemoryGraphRequest() : Request(CMD_SOURCE_DETAILS_MEMORY_GRAPH) {}
    static std::unique_ptr<Request> FromJson(const rapidjson::Value& json, std::string& error);
    std::string blockId;
    bool isCompared = false;
};

class DetailsMemoryTableRequest : public Request {
public:
    DetailsMemoryTableRequest() : Request(CMD_SOURCE_DETAILS_MEMORY_TABLE) {}
    static std::unique_ptr<Request> FromJson(const rapidjson::Value& json, std::string& error);
    std::string blockId;
    bool isCompared = false;
};

class DetailsInterCoreLoadGraphRequest : public Request {
public:
    DetailsInterCoreLoadGraphRequest() : Request(CMD_SOURCE_DETAILS_INTER_CORE_LOAD_ANALYSIS) {}
    static std::unique_ptr<Request> FromJson(const rapidjson::Value& json, std::string& error);
    bool isCompared = false;
};

class DetailsRooflineRequest : public Request {
public:
    DetailsRooflineRequest() : Request(CMD_SOURCE_DETAILS_ROOFLINE) {}
    static std::unique_ptr<Request> FromJson(const rapidjson::Value& json, std::string& error);
};

class SourceTopWarpStallReasonRequest : public Request {
public:
    SourceTopWarpStallReasonRequest() : Request(CMD_SOURCE_TOP_WARP_STALL_REASON) {}
    static std::unique_ptr<Request> FromJson(const rapidjson::Value& json, std::string& error);
    bool isCompared = false;
};

// ---- Records of the source and API views ----

struct SourceLineRecord {
    int32_t line = 0;
    float cycles = 0;
    int32_t instructionsExecuted = 0;
    std::vector<std::pair<std::string, std::string>> addressRange;
};

struct SourceInstrRecord {
    std::string address;
    std::string innerCode;
    int32_t cycles = 0;
    int32_t instructionsExecuted = 0;
    std::string pipe;
    std::string source;
    int32_t theoreticalStallCycles = 0;
    int32_t realStallCycles = 0;
};

struct SourceDynamicInstrRecord {
    std::unordered_map<std::string, int32_t> intColumns;
    std::unordered_map<std::string, float> floatColumns;
    std::unordered_map<std::string, std::string> textColumns;
    std::unordered_map<std::string, Module::Source::StallDetail> columnDetails;
};

struct SourceDynamicLineRecord : SourceDynamicInstrRecord {
    std::vector<std::pair<std::string, std::string>> addressRange;
};

// ---- Responses of the source and API views ----

class SourceCodeFileResponse : public JsonResponse {
public:
    SourceCodeFileResponse() : JsonResponse(CMD_SOURCE_CODE_FILE) {}
    std::optional<rapidjson::Document> ToJson() const override;
    std::string fileContent;
};

class SourceApiLineResponse : public JsonResponse, public StreamedResponse {
public:
    SourceApiLineResponse() : JsonResponse(CMD_SOURCE_API_LINE) {}
    std::optional<rapidjson::Document> ToJson() const override;
    bool WriteText(std::string& text) const override;
    std::vector<SourceLineRecord> lines;
};

// Declared columns when `filesDtype` is not empty, else the fixed columns of `lines`.
class SourceApiLineDynamicResponse : public JsonResponse, public StreamedResponse {
public:
    SourceApiLineDynamicResponse() : JsonResponse(CMD_SOURCE_API_LINE_DYNAMIC) {}
    std::optional<rapidjson::Document> ToJson() const override;
    bool WriteText(std::string& text) const override;
    std::map<std::string, int32_t> filesDtype;
    std::vector<SourceDynamicLineRecord> dynamicLines;
    std::vector<SourceLineRecord> lines;
};

// The instruction block's JSON text, sent as one string.
class SourceApiInstrResponse : public JsonResponse {
public:
    SourceApiInstrResponse() : JsonResponse(CMD_SOURCE_API_INSTRUCTIONS) {}
    std::optional<rapidjson::Document> ToJson() const override;
    std::string instructions;
};

// Declared columns when `instructionsDtype` is not empty, else the fixed columns.
class SourceApiInstrDynamicResponse : public JsonResponse, public StreamedResponse {
public:
    SourceApiInstrDynamicResponse() : JsonResponse(CMD_SOURCE_API_INSTRUCTIONS_DYNAMIC) {}
    std::optional<rapidjson::Document> ToJson() const override;
    bool WriteText(std::string& text) const override;
    std::string core;
    std::map<std::string, int32_t> instructionsDtype;
    std::vector<SourceDynamicInstrRecord> dynamicInstructions;
    std::vector<SourceInstrRecord> instructions;
};

// ---- The compared views' shared pieces ----

// One record of the opened file (compare), of the baseline file and their difference.
template <typename T>
struct CompareItem {
    T baseline;
    T compare;
    T diff;
};

struct TopWarpStallReason {
    std::string name;
    int64_t value = 0;
};

// ---- Records of the detail views (figures are the bin file's decimal texts) ----

struct DetailsTableRow {
    std::string name;
    std::vector<std::string> value;
};

struct DetailsBlockTable {
    std::string tableName;
    std::vector<std::string> size;
    std::vector<std::string> headerName;
    std::vector<DetailsTableRow> row;
};

struct DetailsBaseInfo {
    std::string name;
    std::string soc;
    std::string opType;
    std::string blockDim;
    std::string mixBlockDim;
    std::string duration;
    std::string deviceId;
    std::string pid;
    DetailsBlockTable blockDetail;
    std::vector<std::string> advice;
};

struct DetailsLoadInfoItem {
    std::string blockId;
    std::string blockType;
    std::string name;
    std::string unit;
    std::string value;
    std::string originValue;
};

struct DetailsLoadInfoData {
    std::vector<CompareItem<DetailsLoadInfoItem>> detailDataList;
    std::vector<std::string> advice;
};

struct DetailsLoadInfo {
    std::vector<std::string> blockIdList;
    DetailsLoadInfoData chartData;
    DetailsLoadInfoData tableData;
};

struct MemoryUnitInfo {
    std::string memoryPath;
    std::string request;
    std::string requestSuffix;
    std::string bandwidth;
    std::string bandwidthSuffix;
    std::string peakRatio;
    bool display = false;
};

struct L2CacheInfo {
    std::string hit;
    std::string miss;
    std::string totalRequest;
    std::string hitRatio;
};

struct ComputeUnitCycles {
    std::string cycle;
    std::string totalCycles;
    std::string ratio;
};

struct DetailsMemoryGraph {
    std::string blockId;
    std::string blockType;
    std::string chipType;
    std::vector<CompareItem<MemoryUnitInfo>> memoryUnit;
    CompareItem<L2CacheInfo> l2Cache;
    std::vector<std::string> advice;
    CompareItem<ComputeUnitCycles> vector;
    CompareItem<ComputeUnitCycles> vector1;
    CompareItem<ComputeUnitCycles> cube;
};

struct MemoryTableDetail {
    std::string tableName;
    std::vector<std::string> size;
    std::vector<std::string> headerName;
    std::vector<CompareItem<DetailsTableRow>> row;
};

struct DetailsMemoryTable {
    std::string blockId;
    std::string tableOpType;
    std::vector<MemoryTableDetail> tableDetail;
    std::vector<std::string> advice;
};

// ---- Responses of the detail views ----

// "compare" and "baseline" only: base information has no difference.
class DetailsBaseInfoResponse : public JsonResponse {
public:
    DetailsBaseInfoResponse() : JsonResponse(CMD_SOURCE_DETAILS_BASE_INFO) {}
    std::optional<rapidjson::Document> ToJson() const override;
    CompareItem<DetailsBaseInfo> baseInfo;
};

class DetailsLoadInfoResponse : public JsonResponse {
public:
    DetailsLoadInfoResponse() : JsonResponse(CMD_SOURCE_DETAILS_COMPUTE_WORKLOAD) {}
    std::optional<rapidjson::Document> ToJson() const override;
    std::vector<std::string> blockIdList;
    DetailsLoadInfoData chartData;
    DetailsLoadInfoData tableData;
};

class DetailsMemoryGraphResponse : public JsonResponse {
public:
    DetailsMemoryGraphResponse() : JsonResponse(CMD_SOURCE_DETAILS_MEMORY_GRAPH) {}
    std::optional<rapidjson::Document> ToJson() const override;
    std::vector<DetailsMemoryGraph> coreMemory;
};

class DetailsMemoryTableResponse : public JsonResponse {
public:
    DetailsMemoryTableResponse() : JsonResponse(CMD_SOURCE_DETAILS_MEMORY_TABLE) {}
    std::optional<rapidjson::Document> ToJson() const override;
    std::vector<DetailsMemoryTable> memoryTable;
};

// Each metric as {"value": {"compare", "baseline", "diff"}, "level"}.
class DetailsInterCoreLoadGraphResponse : public JsonResponse {
public:
    DetailsInterCoreLoadGraphResponse() : JsonResponse(CMD_SOURCE_DETAILS_INTER_CORE_LOAD_ANALYSIS) {}
    std::optional<rapidjson::Document> ToJson() const override;
    Module::Source::InterCoreLoadGraph graph;
};

class DetailsRooflineResponse : public JsonResponse {
public:
    DetailsRooflineResponse() : JsonResponse(CMD_SOURCE_DETAILS_ROOFLINE) {}
    std::optional<rapidjson::Document> ToJson() const override;
    Module::Source::RooflineData roofline;
};

// The cache-line records block's text; its body is the text's object.
class CachelineRecordResponse : public JsonResponse {
public:
    CachelineRecordResponse() : JsonResponse(CMD_SOURCE_CACHELINE_RECORDS) {}
    std::optional<rapidjson::Document> ToJson() const override;
    std::string records;
};

class TopWarpStallReasonResponse : public JsonResponse {
public:
    TopWarpStallReasonResponse() : JsonResponse(CMD_SOURCE_TOP_WARP_STALL_REASON) {}
    std::optional<rapidjson::Document> ToJson() const override;
    std::string unit;
    std::vector<CompareItem<TopWarpStallReason>> data;
};

}  // namespace Vorn::Protocol
