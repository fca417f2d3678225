#pragma once
// Reading a JSON trace at the level of the document and of single values.
//
// A trace is an array of event objects, or an object whose "traceEvents" holds that array and
// which may carry "baseTimeNanoseconds" (a base time added to every event's "ts"):
//   {"baseTimeNanoseconds": 42, "traceEvents": [{"ph": "X", "ts": 1, ...}]}
// The base time is looked for only in the file's head (ProbeTraceFileHead).
//
// The member readers take an event (or its "args") and one key; the first member of that name
// counts. They never throw: a missing member or a value of another type gives "", no value or
// 0, and the conversion failures of the number readers are logged and give 0.
//   {"ph":"X"}          GetPhase -> "X"          {"ph":88}       GetPhase -> ""
//   {"a":{"b": 1}}      GetOptionalMemberText("a") -> {"b":1}    missing -> no value
//   {"n":"12abc"}       GetInt64Member("n") -> 12                {"n":2.9} -> 2

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

namespace Vorn::Module::Timeline {

// The event's "ph" text.
std::string GetPhase(const rapidjson::Value& event);
// A string member's characters up to its first NUL; "" for anything else.
std::string GetStringMember(const rapidjson::Value& object, const char* key);
// A string member's characters; any other value as compact JSON text ("null" for null); no
// value when the member is missing.
std::optional<std::string> GetOptionalMemberText(const rapidjson::Value& object, const char* key);
// An integer member; a floating-point one truncated toward zero (0 and an error record when it
// lies outside the signed 64-bit range); a string read as by stoll (leading digits).
int64_t GetInt64Member(const rapidjson::Value& object, const char* key);
// Any number as a double widened to long double; a string read as by stold.
long double GetLongDoubleMember(const rapidjson::Value& object, const char* key);

// Parses one chunk's text ('[' events ']' as the chunk reader gives it) into `document`, the
// one way chunks are parsed: iteratively and refusing nesting deeper than
// JsonUtil::MAX_JSON_DEPTH, so no input can exhaust the stack; numbers to the nearest double
// (times of 16 and more digits, "ts": 1712195495519695.8, come out up to three doubles away
// with RapidJSON's faster default conversion); a leading UTF-8 byte-order mark skipped. False
// on any parse error, trailing text included.
//
// Only "ts" and "dur" at an event's top level with one to three decimals stay the string of
// their text, which the time readers turn into nanoseconds exactly (a double holds about 16
// digits, a nanosecond time in microseconds 19):
//   [{"ts": 1700000000000000.125, "dur": 1.5e3}] -> "ts" "1700000000000000.125", "dur" 1500.0
//
// One event nesting too deeply (a 10^5-deep "args") does not cost the chunk: the chunk is then
// parsed event by event and that event is left out, its place in `skipped` when given.
//   [{"name":"a"}, {"name":"deep","args":<300 levels>}, {"name":"b"}] -> [a, b], skipped "deep"
struct SkippedEvent {
    size_t offset = 0;  // of the event's first byte in the chunk text
    std::string name;   // its "name", when one stands at its top level; at most 100 bytes
};
// Why a chunk did not parse: where in its text the parser stopped, and what it met there.
// `cutShort` when the text ended before its value did (only blanks or zero bytes from there).
//   "[{\"ph\":\"X\",\"ts\":1"  -> offset 15, cut short
//   "[{\"ph\" \"X\"}]"         -> offset 6, "Missing a colon after a name of object member."
struct ChunkParseError {
    size_t offset = 0;
    bool cutShort = false;
    std::string what;
};
bool ParseTraceChunk(const std::string& text, rapidjson::Document& document,
                     std::vector<SkippedEvent>* skipped = nullptr, ChunkParseError* error = nullptr);

// The byte ranges [begin, end) of the elements of the JSON array that `text` holds (a
// leading byte-order mark and blanks skipped), found by a walk that skips strings; nothing
// when the text is no complete array or more than blanks follow it. Visible for testing.
//   "[1, {\"a\":\"]\"}]" -> (1, 2), (4, 13)
std::optional<std::vector<std::pair<size_t, size_t>>> ArrayElementRanges(std::string_view text);

// The number at the start of `text` as the standard conversions read it (leading blanks and a
// sign allowed, the rest ignored): int64_t like stoll, double like stod, long double like
// stold. No number, or one out of range, gives 0 and the error record "Invalid argument: " or
// "Out of range: " with `conversion` ("stoll", "stod", "stold").
template <typename Number>
Number ConvertLeadingNumber(const char* text, const char* conversion);

// The member itself, or null when `object` is not an object or has no member of that name.
const rapidjson::Value* FindMemberValue(const rapidjson::Value& object, const char* key);

// The file's "baseTimeNanoseconds" found in its head (read in 4096-byte blocks up to the first
// block that shows the key or "traceEvents", at most about 256 KiB); 0 when there is none.
int64_t ProbeTraceFileHead(const std::string& filePath);
// The non-negative decimal integer after the first quoted "baseTimeNanoseconds" in `head`
// (blanks, quotes and the colon skipped; a fraction ignored); 0 when there is none or it
// overflows.   R"("baseTimeNanoseconds": "42")" -> 42,  R"("baseTimeNanoseconds":-5)" -> 0
int64_t ParseBaseTimeNanoseconds(const std::string& head);

// The calling thread's timestamp offset, added to every "ts" while a chunk is built.
void SetTimestampOffset(int64_t offset);
int64_t GetTimestampOffset();

}  // namespace Vorn::Module::Timeline
