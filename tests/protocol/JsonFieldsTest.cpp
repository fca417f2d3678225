/*
 * Pins how the JSON field helpers read members into C++ fields and write them back. A reader
 * returns true and changes its target only when the member exists with a fitting type; otherwise
 * the target keeps what it held, which is why the tests start from recognisable values such as 42
 * or "old". The writers add members to a rapidjson document through its own allocator, and
 * WriteText then turns it into text. That text is compared as a whole, so member order and number
 * types are covered as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/JsonFields.h"
#include "tests/support/ValidJson.h"

namespace Json = Vorn::Protocol::Json;

using Vorn::Test::ParseValidJson;

namespace {

// Reads {"v": <literal>} into a field of type T that starts at `start`; the field's value
// afterwards, or nothing when the reader left it alone.
template <typename T>
std::optional<T> ReadIntegerLiteral(const std::string& literal, T start = T{42})
{
    // The literal is pasted in as it stands, so it can be any JSON value: 5 gives a number and "5"
    // with its quotes gives a string.
    const auto document = ParseValidJson("{\"v\": " + literal + "}");
    T field = start;
    // The returned bool decides whether the field was read, not a change of value, so a literal
    // equal to `start` would still count as read.
    if (!Json::ReadInteger(document, "v", field)) {
        EXPECT_EQ(field, start) << literal;
        return std::nullopt;
    }
    return field;
}

}  // namespace

TEST(JsonFieldsRead, IntegersAreTakenOnlyWhenTheyFitTheField)
{
    // Fractions, exponents, texts, booleans and out-of-range values leave the field.
    EXPECT_EQ(ReadIntegerLiteral<int32_t>("5"), 5);
    EXPECT_EQ(ReadIntegerLiteral<int32_t>("-2147483648"), std::numeric_limits<int32_t>::min());
    // One past the largest int32_t; it must be refused, not wrapped to the minimum.
    EXPECT_EQ(ReadIntegerLiteral<int32_t>("2147483648"), std::nullopt);
    // 5.0 and 5e0 are whole in value, but rapidjson parses them as doubles, and the reader goes by
    // the parsed type.
    EXPECT_EQ(ReadIntegerLiteral<int32_t>("5.0"), std::nullopt);
    EXPECT_EQ(ReadIntegerLiteral<int32_t>("5e0"), std::nullopt);
    EXPECT_EQ(ReadIntegerLiteral<int32_t>("\"5\""), std::nullopt);
    EXPECT_EQ(ReadIntegerLiteral<int32_t>("true"), std::nullopt);
    EXPECT_EQ(ReadIntegerLiteral<int32_t>("null"), std::nullopt);

    EXPECT_EQ(ReadIntegerLiteral<uint32_t>("4294967295"), std::numeric_limits<uint32_t>::max());
    // This is 2^32, which would become 0 if it were cut to 32 bits; likewise -1 below must not
    // turn into 4294967295.
    EXPECT_EQ(ReadIntegerLiteral<uint32_t>("4294967296"), std::nullopt);
    EXPECT_EQ(ReadIntegerLiteral<uint32_t>("-1"), std::nullopt);

    EXPECT_EQ(ReadIntegerLiteral<int64_t>("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    // 2^63 fits uint64_t but not int64_t, so it is refused here, while ReadUint64Bits takes it.
    EXPECT_EQ(ReadIntegerLiteral<int64_t>("9223372036854775808"), std::nullopt);

    EXPECT_EQ(ReadIntegerLiteral<uint64_t>("18446744073709551615"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(ReadIntegerLiteral<uint64_t>("-1"), std::nullopt);
}

TEST(JsonFieldsRead, UnsignedSixtyFourBitIntegersAreKeptBitForBitInSignedFields)
{
    struct Case {
        std::string literal;
        // Empty when the reader must return false and leave the field at 42.
        std::optional<int64_t> read;
    };
    // The 64 bits are kept and only read as signed: 2^63 has just the top bit set and becomes the
    // minimum, and 2^64-1 has all bits set and becomes -1. The literal -1 is refused because it is
    // not an unsigned number, so a -1 read this way stands for 2^64-1.
    const std::vector<Case> cases = {
        {"0", 0},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"18446744073709551615", -1},
        {"-1", std::nullopt},
        {"18446744073709551616", std::nullopt},  // parsed as a double
        {"1.0", std::nullopt},
        {"\"1\"", std::nullopt},
    };
    for (const auto& item : cases) {
        const auto document = ParseValidJson("{\"v\": " + item.literal + "}");
        int64_t field = 42;
        const bool read = Json::ReadUint64Bits(document, "v", field);
        EXPECT_EQ(read, item.read.has_value()) << item.literal;
        EXPECT_EQ(field, item.read.value_or(42)) << item.literal;
    }
}

TEST(JsonFieldsRead, ScalarReadersKeepTheFieldOnAnotherType)
{
    const auto document = ParseValidJson(R"({"text": "ab\u0000cd", "number": 3, "real": 2.5, "flag": true, "no": null})");

    std::string text = "old";
    EXPECT_TRUE(Json::ReadText(document, "text", text));
    EXPECT_EQ(text, "ab");  // up to the first NUL
    // Neither a wrong type nor a missing member clears the text read before.
    EXPECT_FALSE(Json::ReadText(document, "number", text));
    EXPECT_FALSE(Json::ReadText(document, "missing", text));
    EXPECT_EQ(text, "ab");

    double real = -1.0;
    // An integer is accepted for a double field, but a boolean, as tried below, is not.
    EXPECT_TRUE(Json::ReadNumber(document, "number", real));
    EXPECT_EQ(real, 3.0);
    EXPECT_TRUE(Json::ReadNumber(document, "real", real));
    EXPECT_EQ(real, 2.5);
    EXPECT_FALSE(Json::ReadNumber(document, "flag", real));

    bool flag = false;
    EXPECT_TRUE(Json::ReadBool(document, "flag", flag));
    EXPECT_TRUE(flag);
    // null does not count as false; the flag stays true from the read before.
    EXPECT_FALSE(Json::ReadBool(document, "no", flag));
    EXPECT_TRUE(flag);

    EXPECT_EQ(Json::TextOrEmpty(document, "text"), "ab");
    // A number is not turned into the text "3"; another type gives the empty text.
    EXPECT_EQ(Json::TextOrEmpty(document, "number"), "");

    // A container that is not an object has no members.
    const auto array = ParseValidJson("[1]");
    // rapidjson's own member lookup asserts that the value is an object, so the reader has to find
    // this out first.
    EXPECT_FALSE(Json::ReadText(array, "text", text));
}

TEST(JsonFieldsRead, TextListsSkipOrBlankNonTexts)
{
    const auto document = ParseValidJson(R"({"list": ["b", 3, "a", "b"], "notList": "a"})");

    std::vector<std::string> list;
    EXPECT_TRUE(Json::ReadTextList(document, "list", list, Json::NonText::SKIP));
    EXPECT_EQ(list, (std::vector<std::string>{"b", "a", "b"}));
    // The list still holds three texts from the read before, so four entries show that it is
    // replaced, not extended. AS_EMPTY keeps the place of the 3, so positions match the JSON
    // array, which SKIP does not preserve.
    EXPECT_TRUE(Json::ReadTextList(document, "list", list, Json::NonText::AS_EMPTY));
    EXPECT_EQ(list, (std::vector<std::string>{"b", "", "a", "b"}));

    std::vector<std::string> kept = {"x"};
    // A single text is not taken as a list of one.
    EXPECT_FALSE(Json::ReadTextList(document, "notList", kept, Json::NonText::SKIP));
    EXPECT_EQ(kept, std::vector<std::string>{"x"});

    std::set<std::string> set;
    EXPECT_TRUE(Json::ReadTextSet(document, "list", set, Json::NonText::SKIP));
    EXPECT_EQ(set, (std::set<std::string>{"a", "b"}));
}

TEST(JsonFieldsRead, ObjectListsReadNonObjectsAsEmptyObjects)
{
    // The defaults differ from what the JSON holds, so they show which members were left unread.
    struct Item {
        std::string name = "default";
        int32_t size = -1;
    };
    const auto document = ParseValidJson(R"({"items": [{"name": "a", "size": 2}, 7, {"size": "x"}]})");
    std::vector<Item> items;
    // The callback can ignore the readers' results because a failed read keeps the default. For
    // the 7 it is given an empty object, so that item keeps both defaults and the list still has
    // one item per array element.
    ASSERT_TRUE(Json::ReadObjectList(document, "items", items, [](const rapidjson::Value& object, Item& item) {
        Json::ReadText(object, "name", item.name);
        Json::ReadInteger(object, "size", item.size);
    }));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, "a");
    EXPECT_EQ(items[0].size, 2);
    EXPECT_EQ(items[1].name, "default");
    EXPECT_EQ(items[2].size, -1);
}

TEST(JsonFieldsRead, ParamsOfGivesAnEmptyObjectForMissingOrWrongParams)
{
    // The parsed message is a temporary that ends with this statement, so the member is looked up
    // within it.
    EXPECT_TRUE(Json::ParamsOf(ParseValidJson(R"({"params": {"a": 1}})")).HasMember("a"));
    // The member is missing, a number or an array, and in the last case the message itself is no
    // object.
    for (const char* message : {R"({})", R"({"params": 3})", R"({"params": [1]})", R"([])"}) {
        const auto& params = Json::ParamsOf(ParseValidJson(message));
        EXPECT_TRUE(params.IsObject()) << message;
        EXPECT_EQ(params.MemberCount(), 0u) << message;
    }
}

TEST(JsonFieldsRead, LeadingDecimalInt64)
{
    // Leading blanks and a single sign are taken, then digits up to the first other character.
    // Without a digit the result is 0, and so it is for a value outside int64_t, which is not
    // clamped to the nearest limit: -9223372036854775809, one below the minimum, gives 0.
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"120", 120},
        {"-25", -25},
        {"+7", 7},
        {"  42", 42},
        {"12ab", 12},
        {"", 0},
        {"ab", 0},
        {"-", 0},
        {"+-5", 0},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"99999999999999999999", 0},
        {"-9223372036854775809", 0},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Json::LeadingDecimalInt64(text), expected) << '"' << text << '"';
    }
}

TEST(JsonFieldsWrite, MembersKeepTheirOrderAndJsonTypes)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    std::string key = "temporary";
    Json::Add(document, key, std::string("copied"), allocator);
    key = "overwritten";  // keys and texts are copied, so this changes nothing

    Json::Add(document, "flag", true, allocator);
    Json::Add(document, "small", static_cast<int16_t>(-3), allocator);
    Json::Add(document, "version", static_cast<uint16_t>(65535), allocator);
    // Must stay an unsigned integer: as a signed value it would be -1, and as a double it would
    // lose digits.
    Json::Add(document, "big", std::numeric_limits<uint64_t>::max(), allocator);
    Json::Add(document, "negative", std::numeric_limits<int64_t>::min(), allocator);
    Json::Add(document, "real", 1.5, allocator);
    // In C++ a string literal converts to bool more readily than to std::string, so this makes
    // sure that it is written as text.
    Json::Add(document, "literal", "text", allocator);
    Json::Add(document, "list", std::vector<std::string>{"a", "b"}, allocator);
    Json::Add(document, "empty", std::vector<std::string>{}, allocator);
    // An empty optional leaves the member out here, while plain Add, used for "nullable" below,
    // writes null.
    Json::AddIfPresent(document, "absent", std::optional<double>(), allocator);
    Json::AddIfPresent(document, "present", std::optional<uint64_t>(7), allocator);
    Json::Add(document, "nullable", std::optional<bool>(), allocator);
    // The callback turns each row into a JSON value, so 1 and 2 become 10 and 20; it uses the
    // allocator of the document that takes the array.
    Json::Add(document, "rows", Json::ArrayOf(std::vector<int>{1, 2}, allocator,
                                              [&](int row) { return Json::ToValue(row * 10, allocator); }),
              allocator);

    std::string text;
    ASSERT_TRUE(Json::WriteText(document, text));
    EXPECT_EQ(text,
              R"({"temporary":"copied","flag":true,"small":-3,"version":65535,"big":18446744073709551615,)"
              R"("negative":-9223372036854775808,"real":1.5,"literal":"text","list":["a","b"],"empty":[],)"
              R"("present":7,"nullable":null,"rows":[10,20]})");
}

TEST(JsonFieldsWrite, FixedKeysWriteLikeCopiedOnesAndValuesAreCopied)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    std::string value = "copied";
    // Only the copying of the value is tested; the keys are literals, which outlive the document
    // in any case.
    Json::AddFixed(document, "text", value, allocator);
    value = "overwritten";
    // Above the int32_t maximum, so a signed conversion would show as -294967296.
    Json::AddFixed(document, "count", static_cast<uint32_t>(4000000000U), allocator);
    // A set is written in its own sorted order, not in the order given here.
    Json::AddFixed(document, "list", std::set<std::string>{"b", "a"}, allocator);
    Json::AddFixed(document, "object", rapidjson::Value(rapidjson::kObjectType), allocator);

    std::string text;
    ASSERT_TRUE(Json::WriteText(document, text));
    EXPECT_EQ(text, R"({"text":"copied","count":4000000000,"list":["a","b"],"object":{}})");
}

TEST(JsonFieldsWrite, NonFiniteNumbersFailTheWholeText)
{
    // JSON has no notation for these values.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
        rapidjson::Document document(rapidjson::kObjectType);
        // A good member comes first, so the writer fails only after it has something to write; the
        // target must still not receive that partial text.
        Json::Add(document, "before", 1, document.GetAllocator());
        Json::Add(document, "value", bad, document.GetAllocator());
        std::string text = "untouched";
        EXPECT_FALSE(Json::WriteText(document, text));
        EXPECT_EQ(text, "untouched");
    }
}
