#pragma once
// Helpers over RapidJSON documents: parse with a short error text, read a file after the
// path check, convert arrays and string maps, read and add string members, copy and write
// compact text. None of them throws on bad input, and none recurses over a value, so text
// from outside can neither crash the parser nor the code that copies or writes it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>

namespace Vorn::JsonUtil {

// Deepest nesting any JSON text from outside may have. Parsing refuses deeper texts, so
// every document made from outside text can also be handed to RapidJSON's own recursive
// operations (Accept, copy constructors, comparisons) without exhausting the stack.
inline constexpr unsigned MAX_JSON_DEPTH = 256;

// "Error code:<code>. str:<bytes offset-10 .. offset+9 of text, cut at its ends>".
// Visible for testing.
std::string MakeParseErrorText(const std::string& text, unsigned code, size_t offset);
// "Nesting deeper than 256 levels. str:<the same excerpt>". Visible for testing.
std::string MakeDepthErrorText(const std::string& text, size_t offset);

// Bytes of a UTF-8 byte-order mark at the start of `text` (0 to 3).
size_t ByteOrderMarkLength(const std::string& text);

// Follows JSON strings through text read one character at a time, so that brackets and
// braces inside string values can be told from those of the structure.
//   "a\"}" }  -> Step is true for the 6 characters of the string, false for ' ' and '}'
class JsonStringTracker {
public:
    // True when `c` belongs to a string: its quotes, escapes and content.
    template <typename Ch>
    bool Step(Ch c)
    {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            return true;
        }
        inString = c == '"';
        return inString;
    }

    // True after an opening quote until its closing one.
    bool InString() const { return inString; }

private:
    bool inString = false;
    bool escaped = false;
};

// A RapidJSON input stream that hides the opening bracket which would nest deeper than
// `limit`: the parser then sees the end of the text there and fails with a parse error.
// Brackets inside strings do not count.
//   limit 2: "[[1]]" parses; "[[[1]]]" fails at offset 2 and TooDeep() is true.
template <typename InputStream>
class DepthLimitedStream {
public:
    using Ch = typename InputStream::Ch;

    DepthLimitedStream(InputStream& inner, unsigned limit) : inner(inner), limit(limit) {}

    Ch Peek() const
    {
        const Ch c = inner.Peek();
        return IsHidden(c) ? Ch('\0') : c;
    }

    Ch Take()
    {
        if (IsHidden(inner.Peek())) {
            return Ch('\0');  // the hidden bracket stays where it is
        }
        const Ch c = inner.Take();
        if (strings.Step(c)) {
            return c;
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
        return c;
    }

    size_t Tell() const { return inner.Tell(); }
    bool TooDeep() const { return tooDeep; }

    // Input only; RapidJSON's stream concept names these.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    size_t PutEnd(Ch*) { return 0; }

private:
    bool IsHidden(Ch c) const
    {
        if (strings.InString() || depth < limit || (c != '[' && c != '{')) {
            return false;
        }
        tooDeep = true;
        return true;
    }

    InputStream& inner;
    unsigned limit;
    unsigned depth = 0;
    JsonStringTracker strings;
    mutable bool tooDeep = false;
};

// The one way outside JSON is parsed: iteratively (no recursion, however deep the text)
// and refusing nesting deeper than MAX_JSON_DEPTH as a parse error. Returns true when the
// text was refused for its depth; the document's parse error is set in that case too.
//   "[[...[]...]]" with 300 levels -> parse error, true; with 256 levels -> parsed, false.
// A smaller `limit` serves a value that will sit inside others.
template <unsigned ParseFlags = rapidjson::kParseDefaultFlags, typename Encoding = rapidjson::UTF8<>,
          typename InputStream>
bool ParseStreamLimited(rapidjson::Document& document, InputStream& stream, unsigned limit = MAX_JSON_DEPTH)
{
    DepthLimitedStream<InputStream> limited(stream, limit);
    document.ParseStream<ParseFlags | rapidjson::kParseIterativeFlag, Encoding>(limited);
    return document.HasParseError() && limited.TooDeep();
}

// True when no opening bracket of `data` (outside strings) nests deeper than `limit`: exactly
// when DepthLimitedStream over the same bytes would hide none.
bool NestsWithin(const char* data, size_t size, unsigned limit);

// Parses `text` (by length, a leading UTF-8 byte-order mark skipped) through
// ParseStreamLimited. On failure returns nothing and sets `error` to "Error code:<code>.
// str:<up to 10 bytes either side of the error>" (MakeDepthErrorText's text when the text
// nests too deeply); on success `error` is left as it was. With
// rapidjson::kParseNumbersAsStringsFlag every number stays a string holding its source
// text: 1.50 -> "1.50".
template <unsigned ParseFlags = rapidjson::kParseDefaultFlags>
std::optional<rapidjson::Document> TryParse(const std::string& text, std::string& error)
{
    const size_t skip = ByteOrderMarkLength(text);
    // A plain byte stream: RapidJSON's UTF-8 stream would also drop a lone 0xBB or 0xBF
    // at the start, so "\xBB1" would read as 1.
    rapidjson::MemoryStream stream(text.data() + skip, text.size() - skip);
    rapidjson::Document document;
    bool tooDeep = false;
    if (NestsWithin(text.data() + skip, text.size() - skip, MAX_JSON_DEPTH)) {
        // The limited stream would hide nothing: the same parse without its per-byte checks.
        document.ParseStream<ParseFlags | rapidjson::kParseIterativeFlag>(stream);
    } else {
        tooDeep = ParseStreamLimited<ParseFlags>(document, stream);
    }
    if (document.HasParseError()) {
        const size_t offset = document.GetErrorOffset() + skip;
        error = tooDeep ? MakeDepthErrorText(text, offset)
                        : MakeParseErrorText(text, static_cast<unsigned>(document.GetParseError()), offset);
        return std::nullopt;
    }
    return std::optional<rapidjson::Document>(std::move(document));
}

// Deepest nesting of arrays and objects in `value`, found without recursion:
//   1 -> 0, [] -> 1, {"a": [[], 2]} -> 3.
size_t NestingDepth(const rapidjson::Value& value);

// Makes `target` a deep copy of `source` without recursion, however deep `source` is;
// strings are copied into `allocator`.
void CopyValue(const rapidjson::Value& source, rapidjson::Value& target,
               rapidjson::Document::AllocatorType& allocator);

// Compact JSON text of `value`, written without recursion, however deep `value` is.
// False, with `text` untouched, when a number is NaN or infinite (JSON has no such numbers).
//   {"a": [1, "x"]} -> {"a":[1,"x"]}
bool WriteCompact(const rapidjson::Value& value, std::string& text);

// The file parsed (streamed through ParseStreamLimited, default mode, no byte-order mark
// skipped), or a document with a null root: without parse error when the path is refused
// or cannot be opened, with it when the content does not parse or nests too deeply.
rapidjson::Document ReadJsonFile(const std::string& path);

// A string value's text (up to its first NUL); anything else logs and gives "".
std::string GetString(const rapidjson::Value& value);

// Member getters of the details readers. None fails; a value that is not an object has no
// members.
//   GetStringByKey({"a":"x","b":1}, "b") -> ""
//   GetInt64ByKey: 7 -> 7; 7.9 -> 7; " 12x" -> 12; "x" -> 0 ("Invalid argument: ..."); true -> 0
//   GetFloatByKey: 0.5 -> 0.5; "0.5" -> 0.5; 1 -> 0 (an integer); "1e39" -> 0 ("Value out of range.");
//                  "nan" -> 0 (no number)
//   GetStringArrayByKey(["a", 3, "b"]) -> {"a", "", "b"} (GetString logs the 3)
std::string GetStringByKey(const rapidjson::Value& object, const char* key);
int64_t GetInt64ByKey(const rapidjson::Value& object, const char* key);
float GetFloatByKey(const rapidjson::Value& object, const char* key);
std::vector<std::string> GetStringArrayByKey(const rapidjson::Value& object, const char* key);

// The integer rule of the expert-data files. Keyed: a 32-bit JSON integer as it is; a
// floating-point number in [-2^63, 2^63) truncated toward zero (else "Value out of range: "
// logged, 0); a string as by stoll ("Invalid argument: stoll" / "Out of range: stoll" logged,
// 0); a missing member and any other value 0 silently (also integers beyond 32 bits).
//   {"n": 7.9} -> 7;  {"n": " 12x"} -> 12;  {"n": 3000000000} -> 0;  {"n": 1e300} -> 0, logged
// Keyless (an array element): only a 32-bit JSON integer; anything else logs and gives 0.
int64_t GetInt(const rapidjson::Value& object, const char* key);
int64_t GetInt(const rapidjson::Value& value);

// Appends the member name: text (both copied). A name added twice gives two members.
void AddMember(rapidjson::Value& object, std::string_view name, const std::string& text,
               rapidjson::Document::AllocatorType& allocator);
// Appends the member name: [texts...] (all copied).
void AddMember(rapidjson::Value& object, std::string_view name, const std::vector<std::string>& texts,
               rapidjson::Document::AllocatorType& allocator);

// Compact JSON text of the value (WriteCompact); empty when it cannot be written.
std::string ToString(const rapidjson::Value& value);

}  // namespace Vorn::JsonUtil
