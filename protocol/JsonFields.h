#pragma once
// Member readers and writers shared by every module's converter, so that one field of a
// request or a body is one line of code.
//
// Readers are lenient: a member is taken only when it exists with the expected JSON type;
// anything else leaves the field as it was.
//   {"a": "x", "b": 7, "c": 7.0}  ReadText(a) -> "x"; ReadInteger<int32_t>(b) -> 7;
//                                 ReadInteger<int32_t>(c) -> unchanged (7.0 is no integer)
// Writers copy keys and texts into the document, so nothing they add can dangle.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

namespace Vorn::Protocol::Json {

using Allocator = rapidjson::Document::AllocatorType;

// ---------------------------------------------------------------------------------------
// Reading

// A shared object without members: what an absent or non-object "params" reads as.
const rapidjson::Value& EmptyObject();

// The message's "params" when it is an object, otherwise EmptyObject().
const rapidjson::Value& ParamsOf(const rapidjson::Value& message);

// The member `key` of `object`; null when `object` is not an object or has no such member.
const rapidjson::Value* FindMember(const rapidjson::Value& object, std::string_view key);

// A string value's text up to its first NUL: "ab\u0000c" -> "ab".
std::string TextOf(const rapidjson::Value& value);

// String member -> field (up to the first NUL).
bool ReadText(const rapidjson::Value& object, std::string_view key, std::string& field);

// The string member's text, or "" for anything else (the field is always overwritten).
std::string TextOrEmpty(const rapidjson::Value& object, std::string_view key);

// true/false member -> field.
bool ReadBool(const rapidjson::Value& object, std::string_view key, bool& field);

// Any number member -> field as a double.
bool ReadNumber(const rapidjson::Value& object, std::string_view key, double& field);

// Integer member (written without fraction or exponent) that fits T -> field.
//   ReadInteger<uint32_t>: -1 and 4294967296 leave the field; 4294967295 is taken.
template <typename T>
bool ReadInteger(const rapidjson::Value& object, std::string_view key, T& field);

// Integer member from 0 to 2^64-1 -> a signed 64-bit field, bit for bit, for fields that
// hold unsigned 64-bit values in a signed type. Negative numbers leave the field.
//   18446744073709551615 -> -1 (reads back as 2^64-1 through static_cast<uint64_t>)
bool ReadUint64Bits(const rapidjson::Value& object, std::string_view key, int64_t& field);

// How an array of texts treats an element that is not a string.
enum class NonText {
    SKIP,      // ["a", 3, "b"] -> {"a", "b"}
    AS_EMPTY,  // ["a", 3, "b"] -> {"a", "", "b"}
};

// Array member -> field, replacing its content. A member that is not an array leaves it.
bool ReadTextList(const rapidjson::Value& object, std::string_view key, std::vector<std::string>& field,
                  NonText nonText);
// The same into an ordered set: ["b", "a", "b"] -> {"a", "b"}.
bool ReadTextSet(const rapidjson::Value& object, std::string_view key, std::set<std::string>& field,
                 NonText nonText);

// Array member of objects -> field, replacing its content: one T per element, filled by
// readElement(const rapidjson::Value& elementObject, T& item) from its defaults. An element
// that is not an object is read as an object without members.
template <typename T, typename ReadElement>
bool ReadObjectList(const rapidjson::Value& object, std::string_view key, std::vector<T>& field,
                    ReadElement readElement);

// A number member read the lenient way of the memory views:
//   absent -> 0; an integer within int64 -> itself (larger integers -> 0); a number with a
//   fraction or exponent -> truncated toward zero (7.9 -> 7), 0 and an error record when it
//   lies outside int64; text -> its leading decimal integer ("12" -> 12, " -3x" -> -3), 0 and
//   an error record when it holds none or it does not fit int64; anything else -> 0.
int64_t ReadInt64Loose(const rapidjson::Value& object, std::string_view key);

// The same for doubles: absent -> 0; any number -> its value; text -> its leading number
// ("2.5" -> 2.5, "2.5ms" -> 2.5), 0 and an error record when it holds none, overflows, or
// names no finite number ("nan", "inf"); anything else -> 0.
double ReadDoubleLoose(const rapidjson::Value& object, std::string_view key);

// The first of `keys` that `object` has no member for; nothing when it has them all. A
// value that is not an object has none of them.
std::optional<std::string_view> FirstMissingMember(const rapidjson::Value& object,
                                                   std::initializer_list<std::string_view> keys);

// The leading base-10 integer of a text: blanks skipped, an optional sign, then digits;
// what follows them is ignored. No digits, or a number beyond int64: 0.
//   "120" -> 120, "-25" -> -25, "12ab" -> 12, "ab" -> 0, "" -> 0, "99999999999999999999" -> 0
int64_t LeadingDecimalInt64(std::string_view text);

// ---------------------------------------------------------------------------------------
// Writing

// A string value holding a copy of `text`.
rapidjson::Value Text(std::string_view text, Allocator& allocator);

// The JSON value of a field: bool, any integer, float or double, text, a vector or set of
// texts, an optional (null when empty) or an already built rapidjson::Value (moved).
template <typename T>
rapidjson::Value ToValue(const T& field, Allocator& allocator);
rapidjson::Value ToValue(rapidjson::Value&& value, Allocator& allocator);

// Appends key: value to `object` (a JSON object). A key added twice gives two members.
template <typename T>
void Add(rapidjson::Value& object, std::string_view key, const T& field, Allocator& allocator);
void Add(rapidjson::Value& object, std::string_view key, rapidjson::Value&& value, Allocator& allocator);

// Appends key: value with the key referenced, not copied: for string literals and other
// keys that outlive the document. Saves one allocation per member in large bodies.
template <size_t N, typename T>
void AddFixed(rapidjson::Value& object, const char (&key)[N], const T& field, Allocator& allocator);
template <size_t N>
void AddFixed(rapidjson::Value& object, const char (&key)[N], rapidjson::Value&& value, Allocator& allocator);

// Appends key: value only when the optional holds one.
template <typename T>
void AddIfPresent(rapidjson::Value& object, std::string_view key, const std::optional<T>& field,
                  Allocator& allocator);

// An array with toValue(item) of every item, in order (reserved up front when the range
// knows its size).
template <typename Range, typename ToItemValue>
rapidjson::Value ArrayOf(const Range& items, Allocator& allocator, ToItemValue toValue);

// Compact JSON text of `value`. False, with `text` untouched, when the value cannot be
// written as JSON (a NaN or infinite number): the caller sends nothing rather than a
// document cut short.
bool WriteText(const rapidjson::Value& value, std::string& text);

// ---------------------------------------------------------------------------------------
// Template definitions

template <typename T>
bool ReadInteger(const rapidjson::Value& object, std::string_view key, T& field)
{
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "ReadInteger takes integer fields");
    const rapidjson::Value* member = FindMember(object, key);
    if (member == nullptr || !member->IsNumber() || member->IsDouble()) {
        return false;
    }
    if (member->IsInt64()) {
        const int64_t value = member->GetInt64();
        if (!std::in_range<T>(value)) {
            return false;
        }
        field = static_cast<T>(value);
        return true;
    }
    // Only integers above the int64 range are left.
    const uint64_t value = member->GetUint64();
    if (!std::in_range<T>(value)) {
        return false;
    }
    field = static_cast<T>(value);
    return true;
}

template <typename T, typename ReadElement>
bool ReadObjectList(const rapidjson::Value& object, std::string_view key, std::vector<T>& field,
                    ReadElement readElement)
{
    const rapidjson::Value* member = FindMember(object, key);
    if (member == nullptr || !member->IsArray()) {
        return false;
    }
    std::vector<T> items;
    items.reserve(member->Size());
    for (const auto& element : member->GetArray()) {
        T item{};
        readElement(element.IsObject() ? element : EmptyObject(), item);
        items.push_back(std::move(item));
    }
    field = std::move(items);
    return true;
}

namespace Detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
inline constexpr bool IS_TEXT = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                                std::is_same_v<T, const char*> || std::is_same_v<T, char*>;

template <typename T>
inline constexpr bool IS_TEXT_COLLECTION =
    std::is_same_v<T, std::vector<std::string>> || std::is_same_v<T, std::set<std::string>>;

template <typename T>
inline constexpr bool UNSUPPORTED = false;

}  // namespace Detail

template <typename T>
rapidjson::Value ToValue(const T& field, Allocator& allocator)
{
    using D = std::decay_t<T>;
    if constexpr (std::is_array_v<T>) {
        static_assert(std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>,
                      "only character arrays have a JSON form");
        return Text(std::string_view(field), allocator);
    } else if constexpr (std::is_same_v<D, bool>) {
        return rapidjson::Value(field);
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        if constexpr (sizeof(D) <= sizeof(int32_t)) {
            return rapidjson::Value(static_cast<int32_t>(field));
        } else {
            return rapidjson::Value(static_cast<int64_t>(field));
        }
    } else if constexpr (std::is_integral_v<D>) {
        if constexpr (sizeof(D) <= sizeof(uint32_t)) {
            return rapidjson::Value(static_cast<uint32_t>(field));
        } else {
            return rapidjson::Value(static_cast<uint64_t>(field));
        }
    } else if constexpr (std::is_floating_point_v<D>) {
        return rapidjson::Value(static_cast<double>(field));
    } else if constexpr (Detail::IS_TEXT<D>) {
        if constexpr (std::is_pointer_v<D>) {
            return Text(field == nullptr ? std::string_view() : std::string_view(field), allocator);
        } else {
            return Text(field, allocator);
        }
    } else if constexpr (Detail::IS_TEXT_COLLECTION<D>) {
        rapidjson::Value array(rapidjson::kArrayType);
        array.Reserve(static_cast<rapidjson::SizeType>(field.size()), allocator);
        for (const auto& text : field) {
            array.PushBack(Text(text, allocator), allocator);
        }
        return array;
    } else if constexpr (Detail::IsOptional<D>::value) {
        return field.has_value() ? ToValue(*field, allocator) : rapidjson::Value();
    } else {
        static_assert(Detail::UNSUPPORTED<D>, "no JSON form for this field type");
        return rapidjson::Value();
    }
}

template <typename T>
void Add(rapidjson::Value& object, std::string_view key, const T& field, Allocator& allocator)
{
    Add(object, key, ToValue(field, allocator), allocator);
}

template <size_t N>
void AddFixed(rapidjson::Value& object, const char (&key)[N], rapidjson::Value&& value, Allocator& allocator)
{
    object.AddMember(rapidjson::StringRef(key, N - 1), value, allocator);
}

template <size_t N, typename T>
void AddFixed(rapidjson::Value& object, const char (&key)[N], const T& field, Allocator& allocator)
{
    AddFixed(object, key, ToValue(field, allocator), allocator);
}

template <typename T>
void AddIfPresent(rapidjson::Value& object, std::string_view key, const std::optional<T>& field,
                  Allocator& allocator)
{
    if (field.has_value()) {
        Add(object, key, *field, allocator);
    }
}

template <typename Range, typename ToItemValue>
rapidjson::Value ArrayOf(const Range& items, Allocator& allocator, ToItemValue toValue)
{
    rapidjson::Value array(rapidjson::kArrayType);
    if constexpr (requires { items.size(); }) {
        array.Reserve(static_cast<rapidjson::SizeType>(items.size()), allocator);
    }
    for (const auto& item : items) {
        array.PushBack(toValue(item), allocator);
    }
    return array;
}

}  // namespace Vorn::Protocol::Json
