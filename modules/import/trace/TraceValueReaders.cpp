#include "modules/import/trace/TraceValueReaders.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <type_traits>

#include <rapidjson/memorystream.h>

#include "common/JsonUtil.h"
#include "common/SafeFile.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

thread_local int64_t threadTimestampOffset = 0;

constexpr size_t HEAD_BLOCK_BYTES = 4096;
constexpr size_t HEAD_LIMIT_BYTES = 262144;
constexpr std::string_view BASE_TIME_KEY = "\"baseTimeNanoseconds\"";
constexpr std::string_view TRACE_EVENTS_KEY = "\"traceEvents\"";

// The largest signed 64-bit value plus one, exactly, as a double.
constexpr double TWO_TO_63 = 9223372036854775808.0;

// True once the head holds either key; only the tail that the last block may complete is
// searched again.
bool HeadShowsKey(const std::string& head, size_t searchedBefore)
{
    const size_t overlap = BASE_TIME_KEY.size() - 1;
    const size_t from = searchedBefore > overlap ? searchedBefore - overlap : 0;
    const std::string_view tail = std::string_view(head).substr(from);
    return tail.find(BASE_TIME_KEY) != std::string_view::npos ||
           tail.find(TRACE_EVENTS_KEY) != std::string_view::npos;
}

}  // namespace

bool ParseTraceChunk(const std::string& text, rapidjson::Document& document)
{
    const size_t skip = JsonUtil::ByteOrderMarkLength(text);
    rapidjson::MemoryStream stream(text.data() + skip, text.size() - skip);
    JsonUtil::ParseStreamLimited<rapidjson::kParseFullPrecisionFlag>(document, stream);
    return !document.HasParseError();
}

template <typename Number>
Number ConvertLeadingNumber(const char* text, const char* conversion)
{
    char* end = nullptr;
    errno = 0;
    Number value = 0;
    if constexpr (std::is_same_v<Number, int64_t>) {
        value = std::strtoll(text, &end, 10);
    } else if constexpr (std::is_same_v<Number, double>) {
        value = std::strtod(text, &end);
    } else {
        value = std::strtold(text, &end);
    }
    if (end == text) {
        ServerLog::Error("Invalid argument: ", conversion);
        return 0;
    }
    if (errno == ERANGE) {
        ServerLog::Error("Out of range: ", conversion);
        return 0;
    }
    return value;
}

template int64_t ConvertLeadingNumber<int64_t>(const char* text, const char* conversion);
template double ConvertLeadingNumber<double>(const char* text, const char* conversion);
template long double ConvertLeadingNumber<long double>(const char* text, const char* conversion);

const rapidjson::Value* FindMemberValue(const rapidjson::Value& object, const char* key)
{
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto member = object.FindMember(key);
    return member == object.MemberEnd() ? nullptr : &member->value;
}

std::string GetPhase(const rapidjson::Value& event)
{
    return GetStringMember(event, "ph");
}

std::string GetStringMember(const rapidjson::Value& object, const char* key)
{
    const rapidjson::Value* value = FindMemberValue(object, key);
    if (value == nullptr || !value->IsString()) {
        return {};
    }
    return std::string(value->GetString());  // up to the first NUL
}

std::optional<std::string> GetOptionalMemberText(const rapidjson::Value& object, const char* key)
{
    const rapidjson::Value* value = FindMemberValue(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->IsString()) {
        return std::string(value->GetString());
    }
    std::string text;
    JsonUtil::WriteCompact(*value, text);
    return text;
}

int64_t GetInt64Member(const rapidjson::Value& object, const char* key)
{
    const rapidjson::Value* value = FindMemberValue(object, key);
    if (value == nullptr) {
        return 0;
    }
    if (value->IsInt64()) {
        return value->GetInt64();
    }
    if (value->IsDouble()) {
        const double number = value->GetDouble();
        if (number >= -TWO_TO_63 && number < TWO_TO_63) {
            return static_cast<int64_t>(number);
        }
        ServerLog::Error("Value out of range: ", number);
        return 0;
    }
    if (value->IsString()) {
        return ConvertLeadingNumber<int64_t>(value->GetString(), "stoll");
    }
    return 0;
}

long double GetLongDoubleMember(const rapidjson::Value& object, const char* key)
{
    const rapidjson::Value* value = FindMemberValue(object, key);
    if (value == nullptr) {
        return 0;
    }
    if (value->IsNumber()) {
        return static_cast<long double>(value->GetDouble());
    }
    if (value->IsString()) {
        return ConvertLeadingNumber<long double>(value->GetString(), "stold");
    }
    return 0;
}

int64_t ProbeTraceFileHead(const std::string& filePath)
{
    std::ifstream stream = OpenReadFileSafely(filePath, std::ios_base::in | std::ios_base::binary);
    if (!stream.is_open()) {
        return 0;
    }
    std::string head;
    char block[HEAD_BLOCK_BYTES];
    while (head.size() < HEAD_LIMIT_BYTES) {
        stream.read(block, sizeof(block));
        const auto got = static_cast<size_t>(stream.gcount());
        if (got == 0) {
            break;
        }
        const size_t searchedBefore = head.size();
        head.append(block, got);
        if (HeadShowsKey(head, searchedBefore) || !stream) {
            break;
        }
    }
    return ParseBaseTimeNanoseconds(head);
}

int64_t ParseBaseTimeNanoseconds(const std::string& head)
{
    const size_t key = head.find(BASE_TIME_KEY);
    if (key == std::string::npos) {
        return 0;
    }
    size_t position = key + BASE_TIME_KEY.size();
    while (position < head.size()) {
        const char c = head[position];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '"' && c != ':') {
            break;
        }
        ++position;
    }
    if (position == head.size() || head[position] < '0' || head[position] > '9') {
        return 0;
    }
    constexpr int64_t LIMIT = INT64_MAX;
    int64_t value = 0;
    for (; position < head.size() && head[position] >= '0' && head[position] <= '9'; ++position) {
        const int digit = head[position] - '0';
        if (value > (LIMIT - digit) / 10) {
            return 0;
        }
        value = value * 10 + digit;
    }
    return value;
}

void SetTimestampOffset(int64_t offset)
{
    threadTimestampOffset = offset;
}

int64_t GetTimestampOffset()
{
    return threadTimestampOffset;
}

}  // namespace Vorn::Module::Timeline
