#include "modules/import/trace/TraceValueReaders.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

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

bool IsJsonBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The index of the last byte of [begin, end) that is no blank; `begin` is none.
size_t LastNonBlank(std::string_view text, size_t begin, size_t end)
{
    size_t last = end - 1;
    while (last > begin && IsJsonBlank(text[last])) {
        --last;
    }
    return last;
}

// The text of the "name" member at the top level of one event's text, cut to 100 bytes;
// empty when it has none before its end. Walks the text once, strings skipped.
std::string TopLevelName(std::string_view event)
{
    constexpr size_t SHOWN = 100;
    size_t depth = 0;
    bool nextIsName = false;
    for (size_t i = 0; i < event.size(); ++i) {
        const char c = event[i];
        if (c == '"') {
            size_t close = i + 1;
            while (close < event.size() && event[close] != '"') {
                close += event[close] == '\\' ? 2 : 1;
            }
            const std::string_view content = event.substr(i + 1, std::min(close, event.size()) - i - 1);
            if (depth == 1 && nextIsName) {
                return std::string(content.substr(0, SHOWN));
            }
            size_t after = close + 1;
            while (after < event.size() && IsJsonBlank(event[after])) {
                ++after;
            }
            nextIsName = depth == 1 && content == "name" && after < event.size() && event[after] == ':';
            i = close;
        } else if (c == '{' || c == '[') {
            ++depth;
            nextIsName = false;
        } else if (c == '}' || c == ']') {
            depth = depth > 0 ? depth - 1 : 0;
        } else if (c == ',') {
            nextIsName = false;
        }
    }
    return {};
}

// A number text of the form digits '.' one to three digits: microseconds that integer
// nanoseconds hold exactly.   "1700000000000000.125" yes;  "1.2345" "1e3" "-1.5" "12" no
bool IsShortDecimal(std::string_view text)
{
    const size_t point = text.find('.');
    if (point == 0 || point == std::string_view::npos || text.size() - point - 1 > 3 || text.size() - point < 2) {
        return false;
    }
    const auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(text.substr(0, point)) && digits(text.substr(point + 1));
}

// Hands a parse's SAX events on to a document, except that a "ts" or "dur" number at the top
// level of an event (objects at `eventDepth`) with one to three decimals becomes a string of its
// own text, which the time readers turn into nanoseconds with integer arithmetic:
//   {"ts": 1700000000000000.125} -> "1700000000000000.125" -> 1700000000000000125 ns
// (the nearest double, 1700000000000000.0 or .25, would lose the last digits). Any other number
// stays a number. The number's text is read back from the source at the stream's position,
// which the reader leaves just behind the number when it reports it.
template <typename Stream>
class ExactTimeHandler {
public:
    ExactTimeHandler(rapidjson::Document& document, const Stream& stream, const char* source, unsigned eventDepth)
        : document(document), stream(stream), source(source), eventDepth(eventDepth)
    {
    }

    bool Null()
    {
        Value();
        return document.Null();
    }
    bool Bool(bool value)
    {
        Value();
        return document.Bool(value);
    }
    bool Int(int value)
    {
        Value();
        return document.Int(value);
    }
    bool Uint(unsigned value)
    {
        Value();
        return document.Uint(value);
    }
    bool Int64(int64_t value)
    {
        Value();
        return document.Int64(value);
    }
    bool Uint64(uint64_t value)
    {
        Value();
        return document.Uint64(value);
    }
    bool Double(double value)
    {
        if (Value()) {
            const std::string_view text = NumberText();
            if (IsShortDecimal(text)) {
                return document.String(text.data(), static_cast<rapidjson::SizeType>(text.size()), true);
            }
        }
        return document.Double(value);
    }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy)
    {
        Value();
        return document.RawNumber(text, length, copy);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy)
    {
        Value();
        return document.String(text, length, copy);
    }
    bool StartObject()
    {
        Open();
        return document.StartObject();
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy)
    {
        const std::string_view key(text, length);
        timeKey = depth == eventDepth && (key == "ts" || key == "dur");
        return document.Key(text, length, copy);
    }
    bool EndObject(rapidjson::SizeType members)
    {
        --depth;
        return document.EndObject(members);
    }
    bool StartArray()
    {
        Open();
        return document.StartArray();
    }
    bool EndArray(rapidjson::SizeType elements)
    {
        --depth;
        return document.EndArray(elements);
    }

private:
    // True when the value now reported is a time member's; the next one is not, until its key.
    bool Value() { return std::exchange(timeKey, false); }
    void Open()
    {
        timeKey = false;
        ++depth;
    }
    // The number that ends where the stream stands: back over the characters a JSON number has.
    std::string_view NumberText() const
    {
        const size_t end = stream.Tell();
        size_t begin = end;
        while (begin > 0 && std::string_view("0123456789.eE+-").find(source[begin - 1]) != std::string_view::npos) {
            --begin;
        }
        return {source + begin, end - begin};
    }

    rapidjson::Document& document;
    const Stream& stream;
    const char* source;
    unsigned eventDepth;
    unsigned depth = 0;
    bool timeKey = false;
};

struct ParseOutcome {
    bool parsed = false;
    bool tooDeep = false;  // refused for nesting deeper than the limit
    ChunkParseError error;  // where and why, when not parsed (offsets in the text parsed)
};

// True when nothing but blanks and zero bytes stands in [data + from, data + size). The reader
// takes a zero byte for the end of its text: a value followed by one is read as done, and what
// stands after it would be dropped unread (a file padded with zero bytes ends so, and stays
// readable).
bool OnlyPaddingFrom(const char* data, size_t from, size_t size)
{
    return std::all_of(data + from, data + size, [](char c) { return c == '\0' || IsJsonBlank(c); });
}

// Parses [data, data + size) into `document` as ParseStreamLimited does (iteratively, numbers
// to the nearest double, nesting deeper than `limit` refused), through ExactTimeHandler with
// the events' members at `eventDepth`. Text after a zero byte that ends the value fails it.
ParseOutcome ParseKeepingTimes(rapidjson::Document& document, const char* data, size_t size, unsigned limit,
                               unsigned eventDepth)
{
    rapidjson::MemoryStream memory(data, size);
    JsonUtil::DepthLimitedStream<rapidjson::MemoryStream> limited(memory, limit);
    rapidjson::Reader reader;
    rapidjson::ParseResult result;
    bool whole = false;
    const auto generate = [&](rapidjson::Document& target) {
        ExactTimeHandler<decltype(limited)> handler(target, limited, data, eventDepth);
        result = reader.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag>(limited, handler);
        whole = !result.IsError() && OnlyPaddingFrom(data, memory.Tell(), size);
        return whole;
    };
    document.SetNull();
    document.Populate(generate);
    ParseOutcome outcome{whole, result.IsError() && limited.TooDeep(), {}};
    if (!whole) {
        outcome.error.offset = result.IsError() ? result.Offset() : memory.Tell();
        outcome.error.cutShort = result.IsError() && OnlyPaddingFrom(data, std::min(outcome.error.offset, size), size);
        outcome.error.what = result.IsError() ? rapidjson::GetParseError_En(result.Code())
                                              : "Text follows the end of the events array.";
    }
    return outcome;
}

// The chunk as an array of its events, each parsed alone one level less deep than a chunk
// may be (it sits inside the array); the events too deep for that are left out. False when
// the chunk is no array or an event fails for any other reason.
bool ParseEventByEvent(const std::string& text, rapidjson::Document& document, std::vector<SkippedEvent>* skipped,
                       ChunkParseError& error)
{
    const auto ranges = ArrayElementRanges(text);
    if (!ranges.has_value()) {
        error = {text.size(), true, "The events array does not end."};
        return false;
    }
    document.SetArray();
    auto& allocator = document.GetAllocator();
    for (const auto& [begin, end] : *ranges) {
        rapidjson::Document event(&allocator);
        const ParseOutcome outcome =
            ParseKeepingTimes(event, text.data() + begin, end - begin, JsonUtil::MAX_JSON_DEPTH - 1, 1);
        if (outcome.parsed) {
            document.PushBack(static_cast<rapidjson::Value&>(event).Move(), allocator);
            continue;
        }
        if (!outcome.tooDeep) {
            error = outcome.error;
            error.offset += begin;
            // An event cut short inside the array is followed by more text: it is not the end.
            error.cutShort = false;
            return false;
        }
        if (skipped != nullptr) {
            skipped->push_back({begin, TopLevelName(std::string_view(text).substr(begin, end - begin))});
        }
    }
    return true;
}

}  // namespace

bool ParseTraceChunk(const std::string& text, rapidjson::Document& document, std::vector<SkippedEvent>* skipped,
                     ChunkParseError* error)
{
    const size_t skip = JsonUtil::ByteOrderMarkLength(text);
    const ParseOutcome outcome =
        ParseKeepingTimes(document, text.data() + skip, text.size() - skip, JsonUtil::MAX_JSON_DEPTH, 2);
    if (outcome.parsed) {
        return true;
    }
    ChunkParseError failure = outcome.error;
    failure.offset += skip;
    const bool parsed = outcome.tooDeep && ParseEventByEvent(text, document, skipped, failure);
    if (!parsed && error != nullptr) {
        *error = std::move(failure);
    }
    return parsed;
}

std::optional<std::vector<std::pair<size_t, size_t>>> ArrayElementRanges(std::string_view text)
{
    size_t at = JsonUtil::ByteOrderMarkLength(std::string(text.substr(0, 3)));
    const auto skipBlanks = [&text, &at]() {
        while (at < text.size() && IsJsonBlank(text[at])) {
            ++at;
        }
    };
    skipBlanks();
    if (at >= text.size() || text[at] != '[') {
        return std::nullopt;
    }
    ++at;
    std::vector<std::pair<size_t, size_t>> ranges;
    size_t depth = 0;
    size_t begin = std::string_view::npos;
    JsonUtil::JsonStringTracker strings;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (strings.Step(c)) {
            begin = begin == std::string_view::npos ? at : begin;
            continue;
        }
        if (c == '{' || c == '[') {
            begin = begin == std::string_view::npos ? at : begin;
            ++depth;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        } else if (depth == 0 && (c == ',' || c == ']')) {
            if (begin != std::string_view::npos) {
                ranges.emplace_back(begin, LastNonBlank(text, begin, at) + 1);
                begin = std::string_view::npos;
            }
            if (c == ']') {
                ++at;
                skipBlanks();
                return at == text.size() ? std::optional(ranges) : std::nullopt;
            }
        } else if (!IsJsonBlank(c)) {
            begin = begin == std::string_view::npos ? at : begin;
        }
    }
    return std::nullopt;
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
