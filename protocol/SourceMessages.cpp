#include "protocol/SourceMessages.h"

#include "common/JsonUtil.h"
#include "framework/ProtocolUtil.h"
#include "protocol/JsonFields.h"

namespace Vorn::Protocol {

using Json::Allocator;
using rapidjson::Value;

namespace {

// The frame of every lenient source reader: the base fields, then `read(params, request)`.
template <typename T, typename Read>
std::unique_ptr<Request> ReadRequest(const Value& json, std::string& error, Read read)
{
    auto request = NewRequest<T>(json, error);
    if (request != nullptr) {
        read(Json::ParamsOf(json), *request);
    }
    return request;
}

template <typename T>
std::unique_ptr<Request> ReadCoreAndSource(const Value& json, std::string& error)
{
    return ReadRequest<T>(json, error, [](const Value& params, T& request) {
        Json::ReadText(params, "coreName", request.coreName);
        Json::ReadText(params, "sourceName", request.sourceName);
    });
}

template <typename T>
std::unique_ptr<Request> ReadCompared(const Value& json, std::string& error)
{
    return ReadRequest<T>(json, error,
                          [](const Value& params, T& request) { Json::ReadBool(params, "isCompared", request.isCompared); });
}

template <typename T>
std::unique_ptr<Request> ReadBlockCompared(const Value& json, std::string& error)
{
    return ReadRequest<T>(json, error, [](const Value& params, T& request) {
        Json::ReadText(params, "blockId", request.blockId);
        Json::ReadBool(params, "isCompared", request.isCompared);
    });
}

template <typename T>
std::unique_ptr<Request> ReadNothing(const Value& json, std::string& error)
{
    return ReadRequest<T>(json, error, [](const Value&, T&) {});
}

Value AddressRanges(const std::vector<std::pair<std::string, std::string>>& ranges, Allocator& allocator)
{
    Value array(rapidjson::kArrayType);
    for (const auto& [start, end] : ranges) {
        Value pair(rapidjson::kArrayType);
        pair.PushBack(Json::Text(start, allocator), allocator);
        pair.PushBack(Json::Text(end, allocator), allocator);
        array.PushBack(pair, allocator);
    }
    return array;
}

Value StallDetailObject(const Module::Source::StallDetail& detail, Allocator& allocator)
{
    Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "Percent", detail.percent, allocator);
    Value details(rapidjson::kObjectType);
    for (const auto& [name, count] : detail.details) {
        Json::Add(details, name, count, allocator);
    }
    Json::AddFixed(object, "Details", std::move(details), allocator);
    return object;
}

// Text columns, integer columns, number columns, then (for lines) "Address Range", then the
// stall columns.
Value DynamicRecordObject(const SourceDynamicInstrRecord& record,
                          const std::vector<std::pair<std::string, std::string>>* addressRange, Allocator& allocator)
{
    Value object(rapidjson::kObjectType);
    for (const auto& [name, text] : record.textColumns) {
        Json::Add(object, name, text, allocator);
    }
    for (const auto& [name, value] : record.intColumns) {
        Json::Add(object, name, value, allocator);
    }
    for (const auto& [name, value] : record.floatColumns) {
        Json::Add(object, name, value, allocator);
    }
    if (addressRange != nullptr) {
        Json::AddFixed(object, "Address Range", AddressRanges(*addressRange, allocator), allocator);
    }
    for (const auto& [name, detail] : record.columnDetails) {
        Json::Add(object, name, StallDetailObject(detail, allocator), allocator);
    }
    return object;
}

Value TypeTable(const char* member, const std::map<std::string, int32_t>& types, Allocator& allocator)
{
    Value codes(rapidjson::kObjectType);
    for (const auto& [name, code] : types) {
        Json::Add(codes, name, code, allocator);
    }
    Value table(rapidjson::kObjectType);
    Json::Add(table, member, std::move(codes), allocator);
    return table;
}

// The fixed-column line: "source/api/line" names its members in the singular.
Value FixedLineObject(const SourceLineRecord& line, bool plural, Allocator& allocator)
{
    Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "Line", line.line, allocator);
    if (plural) {
        Json::AddFixed(object, "Instructions Executed", line.instructionsExecuted, allocator);
        Json::AddFixed(object, "Cycles", line.cycles, allocator);
    } else {
        Json::AddFixed(object, "Instruction Executed", line.instructionsExecuted, allocator);
        Json::AddFixed(object, "Cycle", line.cycles, allocator);
    }
    Json::AddFixed(object, "Address Range", AddressRanges(line.addressRange, allocator), allocator);
    return object;
}

Value FixedInstructionObject(const SourceInstrRecord& instruction, Allocator& allocator)
{
    Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "Source", instruction.source, allocator);
    Json::AddFixed(object, "Address", instruction.address, allocator);
    Json::AddFixed(object, "Zorbel Inner Code", instruction.innerCode, allocator);
    Json::AddFixed(object, "Cycles", instruction.cycles, allocator);
    Json::AddFixed(object, "Instructions Executed", instruction.instructionsExecuted, allocator);
    Json::AddFixed(object, "Pipe", instruction.pipe, allocator);
    Json::AddFixed(object, "RealStallCycles", instruction.realStallCycles, allocator);
    Json::AddFixed(object, "TheoreticalStallCycles", instruction.theoreticalStallCycles, allocator);
    return object;
}

Value StallReasonObject(const TopWarpStallReason& reason, Allocator& allocator)
{
    Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "name", reason.name, allocator);
    Json::AddFixed(object, "value", reason.value, allocator);
    return object;
}

// The streamed forms of the objects above: the same members in the same order.
void StreamAddressRanges(const std::vector<std::pair<std::string, std::string>>& ranges, JsonStream& stream)
{
    stream.StartArray();
    for (const auto& [start, end] : ranges) {
        stream.StartArray();
        stream.Value(start);
        stream.Value(end);
        stream.EndArray();
    }
    stream.EndArray();
}

void StreamDynamicRecord(const SourceDynamicInstrRecord& record,
                         const std::vector<std::pair<std::string, std::string>>* addressRange, JsonStream& stream)
{
    stream.StartObject();
    for (const auto& [name, text] : record.textColumns) {
        stream.Member(name, text);
    }
    for (const auto& [name, value] : record.intColumns) {
        stream.Member(name, value);
    }
    for (const auto& [name, value] : record.floatColumns) {
        stream.Member(name, value);
    }
    if (addressRange != nullptr) {
        stream.Key("Address Range");
        StreamAddressRanges(*addressRange, stream);
    }
    for (const auto& [name, detail] : record.columnDetails) {
        stream.Key(name);
        stream.StartObject();
        stream.Member("Percent", detail.percent);
        stream.Key("Details");
        stream.StartObject();
        for (const auto& [reason, count] : detail.details) {
            stream.Member(reason, count);
        }
        stream.EndObject();
        stream.EndObject();
    }
    stream.EndObject();
}

void StreamTypeTable(const char* member, const std::map<std::string, int32_t>& types, JsonStream& stream)
{
    stream.StartObject();
    stream.Key(member);
    stream.StartObject();
    for (const auto& [name, code] : types) {
        stream.Member(name, code);
    }
    stream.EndObject();
    stream.EndObject();
}

void StreamFixedLine(const SourceLineRecord& line, bool plural, JsonStream& stream)
{
    stream.StartObject();
    stream.Member("Line", line.line);
    stream.Member(plural ? "Instructions Executed" : "Instruction Executed", line.instructionsExecuted);
    stream.Member(plural ? "Cycles" : "Cycle", line.cycles);
    stream.Key("Address Range");
    StreamAddressRanges(line.addressRange, stream);
    stream.EndObject();
}

void StreamFixedInstruction(const SourceInstrRecord& instruction, JsonStream& stream)
{
    stream.StartObject();
    stream.Member("Source", instruction.source);
    stream.Member("Address", instruction.address);
    stream.Member("Zorbel Inner Code", instruction.innerCode);
    stream.Member("Cycles", instruction.cycles);
    stream.Member("Instructions Executed", instruction.instructionsExecuted);
    stream.Member("Pipe", instruction.pipe);
    stream.Member("RealStallCycles", instruction.realStallCycles);
    stream.Member("TheoreticalStallCycles", instruction.theoreticalStallCycles);
    stream.EndObject();
}

template <typename Range, typename StreamItem>
void StreamArray(const Range& items, JsonStream& stream, StreamItem streamItem)
{
    stream.StartArray();
    for (const auto& item : items) {
        streamItem(item);
    }
    stream.EndArray();
}

}  // namespace

// ---- Readers ----

std::unique_ptr<Request> SourceCodeFileRequest::FromJson(const Value& json, std::string& error)
{
    return ReadRequest<SourceCodeFileRequest>(json, error, [](const Value& params, SourceCodeFileRequest& request) {
        Json::ReadText(params, "sourceName", request.sourceName);
    });
}

std::unique_ptr<Request> SourceApiLineRequest::FromJson(const Value& json, std::string& error)
{
    return ReadCoreAndSource<SourceApiLineRequest>(json, error);
}

std::unique_ptr<Request> SourceApiLineDynamicRequest::FromJson(const Value& json, std::string& error)
{
    return ReadCoreAndSource<SourceApiLineDynamicRequest>(json, error);
}

std::unique_ptr<Request> SourceApiInstrRequest::FromJson(const Value& json, std::string& error)
{
    return ReadNothing<SourceApiInstrRequest>(json, error);
}

std::unique_ptr<Request> SourceApiInstrDynamicRequest::FromJson(const Value& json, std::string& error)
{
    return ReadRequest<SourceApiInstrDynamicRequest>(
        json, error, [](const Value& params, SourceApiInstrDynamicRequest& request) {
            Json::ReadText(params, "coreName", request.coreName);
        });
}

std::unique_ptr<Request> SourceDetailBaseInfoRequest::FromJson(const Value& json, std::string& error)
{
    return ReadCompared<SourceDetailBaseInfoRequest>(json, error);
}

std::unique_ptr<Request> SourceDetailsLoadInfoRequest::FromJson(const Value& json, std::string& error)
{
    return ReadCompared<SourceDetailsLoadInfoRequest>(json, error);
}

std::unique_ptr<Request> DetailsMemoryGraphRequest::FromJson(const Value& json, std::string& error)
{
    return ReadBlockCompared<DetailsMemoryGraphRequest>(json, error);
}

std::unique_ptr<Request> DetailsMemoryTableRequest::FromJson(const Value& json, std::string& error)
{
    return ReadBlockCompared<DetailsMemoryTableRequest>(json, error);
}

std::unique_ptr<Request> DetailsInterCoreLoadGraphRequest::FromJson(const Value& json, std::string& error)
{
    return ReadCompared<DetailsInterCoreLoadGraphRequest>(json, error);
}

std::unique_ptr<Request> DetailsRooflineRequest::FromJson(const Value& json, std::string& error)
{
    return ReadNothing<DetailsRooflineRequest>(json, error);
}

std::unique_ptr<Request> SourceTopWarpStallReasonRequest::FromJson(const Value& json, std::string& error)
{
    return ReadCompared<SourceTopWarpStallReasonRequest>(json, error);
}

// ---- Writers ----

std::optional<rapidjson::Document> SourceCodeFileResponse::ToJson() const
{
    return WithBody(*this, [this](Value& body, Allocator& allocator) {
        Json::AddFixed(body, "fileContent", fileContent, allocator);
    });
}

std::optional<rapidjson::Document> SourceApiLineResponse::ToJson() const
{
    return WithBody(*this, [this](Value& body, Allocator& allocator) {
        Value array(rapidjson::kArrayType);
        for (const auto& line : lines) {
            array.PushBack(FixedLineObject(line, false, allocator), allocator);
        }
        Json::AddFixed(body, "lines", std::move(array), allocator);
    });
}

std::optional<rapidjson::Document> SourceApiLineDynamicResponse::ToJson() const
{
    return WithBody(*this, [this](Value& body, Allocator& allocator) {
        Value array(rapidjson::kArrayType);
        if (filesDtype.empty()) {
            for (const auto& line : lines) {
                array.PushBack(FixedLineObject(line, true, allocator), allocator);
            }
            Json::AddFixed(body, "Lines", std::move(array), allocator);
            return;
        }
        for (const auto& line : dynamicLines) {
            array.PushBack(DynamicRecordObject(line, &line.addressRange, allocator), allocator);
        }
        Json::AddFixed(body, "Lines", std::move(array), allocator);
        Json::AddFixed(body, "Files Dtype", TypeTable("Lines", filesDtype, allocator), allocator);
    });
}

std::optional<rapidjson::Document> SourceApiInstrResponse::ToJson() const
{
    return WithBody(*this, [this](Value& body, Allocator& allocator) {
        Json::AddFixed(body, "instructions", instructions, allocator);
    });
}

std::optional<rapidjson::Document> SourceApiInstrDynamicResponse::ToJson() const
{
    return WithBody(*this, [this](Value& body, Allocator& allocator) {
        Value array(rapidjson::kArrayType);
        if (instructionsDtype.empty()) {
            for (const auto& instruction : instructions) {
                array.PushBack(FixedInstructionObject(instruction, allocator), allocator);
            }
            Json::AddFixed(body, "Instructions", std::move(array), allocator);
            return;
        }
        for (const auto& instruction : dynamicInstructions) {
            array.PushBack(DynamicRecordObject(instruction, nullptr, allocator), allocator);
        }
        Json::AddFixed(body, "Instructions", std::move(array), allocator);
        Json::AddFixed(body, "Instructions Dtype", TypeTable("Instructions", instructionsDtype, allocator), allocator);
        Json::AddFixed(body, "Core", core, allocator);
    });
}

bool SourceApiLineResponse::WriteText(std::string& text) const
{
    return WriteWithBody(*this, text, [this](JsonStream& stream) {
        stream.Key("lines");
        StreamArray(lines, stream, [&stream](const SourceLineRecord& line) { StreamFixedLine(line, false, stream); });
    });
}

bool SourceApiLineDynamicResponse::WriteText(std::string& text) const
{
    return WriteWithBody(*this, text, [this](JsonStream& stream) {
        stream.Key("Lines");
        if (filesDtype.empty()) {
            StreamArray(lines, stream, [&stream](const SourceLineRecord& line) { StreamFixedLine(line, true, stream); });
            return;
        }
        StreamArray(dynamicLines, stream, [&stream](const SourceDynamicLineRecord& line) {
            StreamDynamicRecord(line, &line.addressRange, stream);
        });
        stream.Key("Files Dtype");
        StreamTypeTable("Lines", filesDtype, stream);
    });
}

bool SourceApiInstrDynamicResponse::WriteText(std::string& text) const
{
    return WriteWithBody(*this, text, [this](JsonStream& stream) {
        stream.Key("Instructions");
        if (instructionsDtype.empty()) {
            StreamArray(instructions, stream,
                        [&stream](const SourceInstrRecord& instruction) { StreamFixedInstruction(instruction, stream); });
            return;
        }
        StreamArray(dynamicInstructions, stream, [&stream](const SourceDynamicInstrRecord& instruction) {
            StreamDynamicRecord(instruction, nullptr, stream);
        });
        stream.Key("Instructions Dtype");
        StreamTypeTable("Instructions", instructionsDtype, stream);
        stream.Member("Core", core);
    });
}

std::optional<rapidjson::Document> CachelineRecordResponse::ToJson() const
{
    rapidjson::Document document;
    ProtocolUtil::SetResponseJsonBaseInfo(*this, document);
    auto& allocator = document.GetAllocator();
    Value body(rapidjson::kObjectType);
    std::string error;
    if (!records.empty()) {
        const auto parsed = JsonUtil::TryParse(records, error);
        if (parsed.has_value() && parsed->IsObject()) {
            JsonUtil::CopyValue(*parsed, body, allocator);
        }
    }
    document.AddMember("body", body, allocator);
    return document;
}

std::optional<rapidjson::Document> TopWarpStallReasonResponse::ToJson() const
{
    return WithBody(*this, [this](Value& body, Allocator& allocator) {
        Json::AddFixed(body, "unit", unit, allocator);
        Value array(rapidjson::kArrayType);
        for (const auto& item : data) {
            Value object(rapidjson::kObjectType);
            Json::AddFixed(object, "compare", StallReasonObject(item.compare, allocator), allocator);
            Json::AddFixed(object, "baseline", StallReasonObject(item.baseline, allocator), allocator);
            Json::AddFixed(object, "diff", StallReasonObject(item.diff, allocator), allocator);
            array.PushBack(object, allocator);
        }
        Json::AddFixed(body, "data", std::move(array), allocator);
    });
}

}  // namespace Vorn::Protocol
