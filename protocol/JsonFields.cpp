/*
 * Reads typed values out of parsed rapidjson objects and builds the values that go into new ones.
 * The strict readers find a member through FindMember, check its JSON type and only then assign
 * the caller's field, so a false return means the field is unchanged. The loose readers return a
 * number instead and turn what they cannot use into 0. Values made by Text and Add may live in the
 * allocator passed in, which has to outlive them.
 */
#include "protocol/JsonFields.h"


#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "common/JsonUtil.h"
#include "common/NumberUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Protocol::Json {

namespace {

// rapidjson measures strings in SizeType, 32 bits unless configured otherwise, so a text must be
// shorter than 2^32 bytes for its length to survive the cast.
rapidjson::SizeType SizeOf(std::string_view text)
{
    return static_cast<rapidjson::SizeType>(text.size());
}

// Shared body of ReadTextList and ReadTextSet; `insert` hides how each collection takes an
// element. With AS_EMPTY, ["b", 3, "b"] gives a list "b", "", "b" but a set "", "b".
template <typename Collection, typename Insert>
bool ReadTexts(const rapidjson::Value& object, std::string_view key, Collection& field, NonText nonText,
               Insert insert)
{
    const rapidjson::Value* member = FindMember(object, key);
    if (member == nullptr || !member->IsArray()) {
        return false;
    }
    // Elements gather in a local collection that then replaces the field whole, so old and new
    // content never mix and an empty array clears the field.
    Collection texts;
    for (const auto& element : member->GetArray()) {
        if (element.IsString()) {
            insert(texts, TextOf(element));
        } else if (nonText == NonText::AS_EMPTY) {
            insert(texts, std::string());
        }
    }
    field = std::move(texts);
    return true;
}

}  // namespace

const rapidjson::Value& EmptyObject()
{
    // Built once on first use and kept until the program ends, so callers may hold the reference.
    static const rapidjson::Value empty(rapidjson::kObjectType);
    return empty;
}

const rapidjson::Value& ParamsOf(const rapidjson::Value& message)
{
    const rapidjson::Value* params = FindMember(message, "params");
    return params != nullptr && params->IsObject() ? *params : EmptyObject();
}

const rapidjson::Value* FindMember(const rapidjson::Value& object, std::string_view key)
{
    // rapidjson's own FindMember asserts that it is called on an object, hence the check first.
    if (!object.IsObject()) {
        return nullptr;
    }
    // The name only refers to the key's bytes: no copy, no allocation and no terminator needed.
    const rapidjson::Value name(rapidjson::StringRef(key.data(), SizeOf(key)));
    auto it = object.FindMember(name);
    // The pointer leads into the object's member storage and holds only until the object is
    // changed or destroyed.
    return it == object.MemberEnd() ? nullptr : &it->value;
}

std::string TextOf(const rapidjson::Value& value)
{
    // The value must already be known to be a string, as GetString asserts it.
    const std::string_view text(value.GetString(), value.GetStringLength());
    // Without a NUL, find gives npos and substr takes the whole text.
    return std::string(text.substr(0, text.find('\0')));
}

bool ReadText(const rapidjson::Value& object, std::string_view key, std::string& field)
{
    const rapidjson::Value* member = FindMember(object, key);
    if (member == nullptr || !member->IsString()) {
        return false;
    }
    field = TextOf(*member);
    return true;
}

std::string TextOrEmpty(const rapidjson::Value& object, std::string_view key)
{
    std::string text;
    ReadText(object, key, text);
    return text;
}

bool ReadBool(const rapidjson::Value& object, std::string_view key, bool& field)
{
    const rapidjson::Value* member = FindMember(object, key);
    if (member == nullptr || !member->IsBool()) {
        return false;
    }
    field = member->GetBool();
    return true;
}

bool ReadNumber(const rapidjson::Value& object, std::string_view key, double& field)
{
    const rapidjson::Value* member = FindMember(object, key);
    if (member == nullptr || !member->IsNumber()) {
        return false;
    }
    // Integers are converted too, and beyond 2^53 they may be rounded: 9007199254740993 becomes
    // 9007199254740992.
    field = member->GetDouble();
    return true;
}

bool ReadUint64Bits(const rapidjson::Value& object, std::string_view key, int64_t& field)
{
    // Reading through uint64_t lets ReadInteger's range check turn negatives away before the cast
    // below.
    uint64_t value = 0;
    if (!ReadInteger(object, key, value)) {
        return false;
    }
    field = static_cast<int64_t>(value);
    return true;
}

bool ReadTextList(const rapidjson::Value& object, std::string_view key, std::vector<std::string>& field,
                  NonText nonText)
{
    return ReadTexts(object, key, field, nonText,
                     [](std::vector<std::string>& texts, std::string text) { texts.push_back(std::move(text)); });
}

bool ReadTextSet(const rapidjson::Value& object, std::string_view key, std::set<std::string>& field,
                 NonText nonText)
{
    return ReadTexts(object, key, field, nonText,
                     [](std::set<std::string>& texts, std::string text) { texts.insert(std::move(text)); });
}

namespace {

// 2^63: the first double beyond int64 (and -2^63 the last one inside).
constexpr double INT64_BOUND = 9223372036854775808.0;

int64_t TruncateLoose(double value)
{
    // The test is negated so that NaN, which fails both comparisons, is refused as well. It has to
    // come before the cast, because converting a double outside int64 is undefined. -2^63 passes,
    // 2^63 does not.
    if (!(value >= -INT64_BOUND && value < INT64_BOUND)) {
        Server::ServerLog::Error("Value out of range: ", std::to_string(value));
        return 0;
    }
    return static_cast<int64_t>(std::trunc(value));
}

// For " +12kb" the start moves past the blank and the plus, from_chars reads 12 and stops at the
// k.
int64_t ParseLoose(std::string_view text)
{
    size_t start = 0;
    // std::isspace is undefined for negative char values, so bytes from 0x80 up go through
    // unsigned char.
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])) != 0) {
        ++start;
    }
    // from_chars takes "-" but not "+"; one sign only, so "+-3" holds no number.
    if (start + 1 < text.size() && text[start] == '+' && text[start + 1] != '-') {
        ++start;
    }
    int64_t value = 0;
    const char* first = text.data() + start;
    const auto [end, code] = std::from_chars(first, text.data() + text.size(), value);
    if (code == std::errc::invalid_argument) {
        Server::ServerLog::Error("Invalid argument: ", "the text holds no decimal integer");
        return 0;
    }
    if (code == std::errc::result_out_of_range) {
        Server::ServerLog::Error("Out of range: ", "the number does not fit 64 bits");
        return 0;
    }
    return value;
}

}  // namespace

int64_t ReadInt64Loose(const rapidjson::Value& object, std::string_view key)
{
    const rapidjson::Value* member = FindMember(object, key);
    if (member == nullptr) {
        return 0;
    }
    if (member->IsInt64()) {
        return member->GetInt64();
    }
    if (member->IsDouble()) {
        return TruncateLoose(member->GetDouble());
    }
    if (member->IsString()) {
        return ParseLoose(std::string_view(member->GetString(), member->GetStringLength()));
    }
    // Reached by booleans, null, arrays and objects, and also by integers from 2^63 to 2^64-1,
    // which rapidjson holds as unsigned and reports as neither Int64 nor Double.
    return 0;
}

double ReadDoubleLoose(const rapidjson::Value& object, std::string_view key)
{
    const rapidjson::Value* member = FindMember(object, key);
    if (member == nullptr) {
        return 0.0;
    }
    if (member->IsNumber()) {
        return member->GetDouble();
    }
    if (!member->IsString()) {
        return 0.0;
    }
    const std::string text(member->GetString(), member->GetStringLength());
    // strtod sets errno on a range error but never clears it, so an old ERANGE would be mistaken
    // for this call's.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // An end that has not moved is what tells "abc" from a real "0", as both give 0.
    if (end == text.c_str()) {
        Server::ServerLog::Error("Invalid argument: ", "the text holds no number");
        return 0.0;
    }
    // ERANGE may also report underflow, so infinity is asked for too: "1e400" is refused, while
    // "1e-400" returns its tiny or zero result.
    if (errno == ERANGE && std::isinf(value)) {
        Server::ServerLog::Error("Out of range: ", "the number does not fit a double");
        return 0.0;
    }
    // "nan" and "inf" read as numbers but name none.
    if (!std::isfinite(value)) {
        Server::ServerLog::Error("Invalid argument: ", "the text names no finite number");
        return 0.0;
    }
    return value;
}

// Keys are tried in the order given, and a member whose value is null counts as present. The
// result views the caller's characters and is valid as long as they are.
std::optional<std::string_view> FirstMissingMember(const rapidjson::Value& object,
                                                   std::initializer_list<std::string_view> keys)
{
    for (const std::string_view key : keys) {
        if (FindMember(object, key) == nullptr) {
            return key;
        }
    }
    return std::nullopt;
}

int64_t LeadingDecimalInt64(std::string_view text)
{
    return StringUtil::StringToInt<int64_t>(std::string(text));
}

rapidjson::Value Text(std::string_view text, Allocator& allocator)
{
    // Passing the allocator selects the constructor that copies; without it the value would only
    // refer to `text`.
    return rapidjson::Value(text.data(), SizeOf(text), allocator);
}

rapidjson::Value ToValue(rapidjson::Value&& value, Allocator& /*allocator*/)
{
    return std::move(value);
}

void Add(rapidjson::Value& object, std::string_view key, rapidjson::Value&& value, Allocator& allocator)
{
    // AddMember takes over the contents of `value` and leaves it null. The allocator should be the
    // one the object's other members use.
    object.AddMember(Text(key, allocator), value, allocator);
}

bool WriteText(const rapidjson::Value& value, std::string& text)
{
    return JsonUtil::WriteCompact(value, text);
}

}  // namespace Vorn::Protocol::Json
