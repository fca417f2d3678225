#pragma once
// Helpers over RapidJSON documents: parse with a short error text, read a file after the
// path check, convert arrays and string maps, read and add string members, write compact
// text. None of them throws on bad input.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>

namespace Vorn::JsonUtil {

// "Error code:<code>. str:<bytes offset-10 .. offset+9 of text, cut at its ends>".
// Visible for testing.
std::string MakeParseErrorText(const std::string& text, unsigned code, size_t offset);

// Bytes of a UTF-8 byte-order mark at the start of `text` (0 to 3).
size_t ByteOrderMarkLength(const std::string& text);

// Parses `text` (by length, a leading UTF-8 byte-order mark skipped). On failure returns
// nothing and sets `error` to "Error code:<code>. str:<up to 10 bytes either side of the
// error>"; on success `error` is left as it was. With rapidjson::kParseNumbersAsStringsFlag
// every number stays a string holding its source text: 1.50 -> "1.50".
template <unsigned ParseFlags = rapidjson::kParseDefaultFlags>
std::optional<rapidjson::Document> TryParse(const std::string& text, std::string& error)
{
    const size_t skip = ByteOrderMarkLength(text);
    rapidjson::Document document;
    document.Parse<ParseFlags>(text.data() + skip, text.size() - skip);
    if (document.HasParseError()) {
        error = MakeParseErrorText(text, static_cast<unsigned>(document.GetParseError()),
                                   document.GetErrorOffset() + skip);
        return std::nullopt;
    }
    return std::optional<rapidjson::Document>(std::move(document));
}

// The file parsed (streamed, default mode, no byte-order mark skipped), or a document
// with a null root: without parse error when the path is refused or cannot be opened,
// with it when the content does not parse.
rapidjson::Document ReadJsonFile(const std::string& path);

// ["a", 1, "b"] -> {"a", "b"} (a warning per skipped element). Anything but an array
// gives an empty list.
std::vector<std::string> JsonToVector(const std::string& text);

// {"a":"1","a":"2"} -> {a: 2}. An empty or unparsable text, or a root that is not an
// object, gives an empty map; members whose value is not a string are skipped.
std::unordered_map<std::string, std::string> JsonToStringMap(const std::string& text);

// A string value's text (up to its first NUL); anything else logs and gives "".
std::string GetString(const rapidjson::Value& value);

// Appends the member name: text (both copied). A name added twice gives two members.
void AddMember(rapidjson::Value& object, std::string_view name, const std::string& text,
               rapidjson::Document::AllocatorType& allocator);
// Appends the member name: [texts...] (all copied).
void AddMember(rapidjson::Value& object, std::string_view name, const std::vector<std::string>& texts,
               rapidjson::Document::AllocatorType& allocator);

// Compact JSON text of the value.
std::string ToString(const rapidjson::Value& value);

}  // namespace Vorn::JsonUtil
