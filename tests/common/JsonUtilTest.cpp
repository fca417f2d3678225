/*
 * Tests the JSON helpers built on RapidJSON: parsing text and files, reading and adding members,
 * copying and writing. TryParse reports failure by an empty optional and an error text, while
 * ReadJsonFile returns a null document and writes to the log. Much of the file is about depth:
 * text nested beyond MAX_JSON_DEPTH is refused, yet documents built in memory may be far deeper
 * and must still be measured, copied and written. Those are made by BuildNestedArrays, as the
 * parser would not accept them.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "common/JsonUtil.h"
#include "framework/ServerLog.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"

using namespace Vorn::JsonUtil;
using Vorn::LogLevel;
using Vorn::Test::LogCapture;
using Vorn::Test::Nested;
using Vorn::Test::TempDir;
using Vorn::Test::WriteFile;

namespace {

// The UTF-8 byte order mark, three bytes long.
const std::string kBom = "\xEF\xBB\xBF";

}  // namespace

TEST(JsonUtilTryParse, ParsesAndLeavesTheErrorTextAloneOnSuccess)
{
    std::string error = "untouched";
    // Whitespace before and after the value is accepted, unlike a second value.
    auto document = TryParse(" {\"a\": [1, 2.5, \"x\"]} \r\n\t", error);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ((*document)["a"][0].GetInt(), 1);
    EXPECT_DOUBLE_EQ((*document)["a"][1].GetDouble(), 2.5);

    auto withBom = TryParse(kBom + "[true]", error);
    ASSERT_TRUE(withBom.has_value());
    EXPECT_TRUE((*withBom)[0].GetBool());
}

TEST(JsonUtilTryParse, ErrorTextCarriesCodeAndExcerpt)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    // The excerpt starts ten bytes before the error and is at most 20 bytes long. An error at 100
    // shows bytes 90 to 109; in the 30-byte text an error at 25 shows bytes 15 to 29. For an error
    // within the first ten bytes it starts at 0.
    std::string longText = "[" + std::string(99, ' ') + "x" + std::string(40, ' ') + "]";  // error at 100
    std::string thirty = "[" + std::string(24, ' ') + "x    ";                              // error at 25
    const std::vector<Case> cases = {
        {"", "Error code:1. str:"},
        {"  \n ", "Error code:1. str:  \n "},
        {"{\"a\":}", "Error code:3. str:{\"a\":}"},
        {"{}{}", "Error code:2. str:{}{}"},
        {longText, "Error code:3. str:" + longText.substr(90, 20)},
        {thirty, "Error code:3. str:" + thirty.substr(15)},
        {"[1,]", "Error code:3. str:[1,]"},          // no trailing commas
        {"[NaN]", "Error code:3. str:[NaN]"},        // no NaN literal
        {"// c\n{}", "Error code:3. str:// c\n{}"},  // no comments
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(TryParse(c.text, error).has_value()) << c.text;
        EXPECT_EQ(error, c.expected) << testing::PrintToString(c.text);
    }
}

TEST(JsonUtilTryParse, OnlyAWholeByteOrderMarkIsSkipped)
{
    // Found by fuzzing: a lone 0xBB or 0xBF at the start used to vanish, so the text read
    // differently here than from a file.
    TempDir dir;
    // The first literal is split in two because a hex escape takes in every hex digit that follows
    // it. In the last text only the first mark is skipped, and the second is then an invalid
    // value.
    for (const std::string& text : std::vector<std::string>{"\xBB" "4444", "\xBF[]", kBom + kBom + "{}"}) {
        std::string error;
        EXPECT_FALSE(TryParse(text, error).has_value()) << testing::PrintToString(text);
        EXPECT_TRUE(ReadJsonFile(WriteFile(dir / "f.json", text)).HasParseError()) << testing::PrintToString(text);
    }
}

TEST(JsonUtilTryParse, OffsetCountsTheByteOrderMark)
{
    std::string error;
    EXPECT_FALSE(TryParse(kBom + "{\"a\":}", error).has_value());
    // The mark takes 3 bytes and the stray brace is at 5 in the rest, which gives 8. That is less
    // than ten, so the excerpt starts with the mark itself.
    EXPECT_EQ(error, "Error code:3. str:" + kBom + "{\"a\":}");  // offset 8 counts from the mark
}

TEST(JsonUtilTryParse, NumberPreservingModeKeepsSourceText)
{
    const std::string text = "{\"big\": 12345678901234567890123, \"f\": 1.50, \"n\": -0}";
    std::string error;
    // Numbers arrive as strings in this mode, so digits beyond a double's precision, the trailing
    // zero of 1.50 and the sign of -0 survive.
    auto kept = TryParse<rapidjson::kParseNumbersAsStringsFlag>(text, error);
    ASSERT_TRUE(kept.has_value()) << error;
    ASSERT_TRUE((*kept)["big"].IsString());
    EXPECT_EQ(std::string((*kept)["big"].GetString()), "12345678901234567890123");
    EXPECT_EQ(std::string((*kept)["f"].GetString()), "1.50");
    EXPECT_EQ(std::string((*kept)["n"].GetString()), "-0");

    auto plain = TryParse(text, error);
    ASSERT_TRUE(plain.has_value());
    // The number has 23 digits and fits no 64-bit integer, so the plain mode falls back to a
    // double.
    EXPECT_TRUE((*plain)["big"].IsDouble());
    EXPECT_TRUE((*plain)["f"].IsDouble());

    std::string modeError;
    EXPECT_FALSE(TryParse<rapidjson::kParseNumbersAsStringsFlag>("", modeError).has_value());
    EXPECT_EQ(modeError, "Error code:1. str:");
}

TEST(JsonUtilReadJsonFile, ParsesAFileAndTellsRefusalFromParseFailure)
{
    TempDir dir;
    LogCapture log;

    auto good = ReadJsonFile(WriteFile(dir / "good.json", "{\"k\": [1, 2]}"));
    ASSERT_TRUE(good.IsObject());
    EXPECT_EQ(good["k"].Size(), 2u);

    const std::string missing = (dir / "missing.json").string();
    auto refused = ReadJsonFile(missing);
    // A refused path and a parse failure both give null; only HasParseError tells them apart.
    EXPECT_TRUE(refused.IsNull());
    EXPECT_FALSE(refused.HasParseError());

    auto bad = ReadJsonFile(WriteFile(dir / "bad.json", "{\"k\": }"));
    EXPECT_TRUE(bad.IsNull());
    EXPECT_TRUE(bad.HasParseError());

    auto bom = ReadJsonFile(WriteFile(dir / "bom.json", kBom + "{}"));
    EXPECT_TRUE(bom.HasParseError());  // no mark is skipped here

    auto folder = ReadJsonFile(dir.Path().string());  // passes the read check, but is no file
    EXPECT_TRUE(folder.IsNull());

    const auto records = log.Records();
    // At least three, because the folder case may add records of its own after the first three.
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[0].message, "Invalid path, can't read json from file, path=" + missing);
    EXPECT_EQ(records[0].level, LogLevel::ERROR);
    EXPECT_EQ(records[1].message, "Parse failed when read file, error:3");
    // rfind with position 0 looks only at the start of the text, so this is a prefix test that
    // leaves the code open.
    EXPECT_EQ(records[2].message.rfind("Parse failed when read file, error:", 0), 0u);
}

TEST(JsonUtil, GetStringAddMemberAndToString)
{
    LogCapture log;
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    {
        std::string name = "rankList";  // the name dies before the document is written
        // The length is given so that the zero byte becomes part of the string; it must come out
        // as an escape and not cut the text short.
        const std::string value("a\0b", 3);
        AddMember(document, "path", value, allocator);
        AddMember(document, name, std::vector<std::string>{"0", "1"}, allocator);
        // A key that is already there is not replaced: both "path" members are written, in the
        // order they were added.
        AddMember(document, "path", "second", allocator);
        // Overwriting the key's buffer exposes a member that only pointed to it and didn't copy
        // it.
        name.assign("XXXXXXXX");
    }
    EXPECT_EQ(ToString(document), std::string("{\"path\":\"a\\u0000b\",\"rankList\":[\"0\",\"1\"],\"path\":\"second\"}"));

    EXPECT_EQ(GetString(document["rankList"][1]), "1");
    EXPECT_TRUE(log.Records().empty());
    // An array is not a string, so the result is empty and the mismatch is logged.
    EXPECT_EQ(GetString(document["rankList"]), "");
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Records()[0].message, "JSON is not a string when getting string without key. Returning empty string.");

    rapidjson::Value notAnObject(rapidjson::kArrayType);
    AddMember(notAnObject, "x", "y", allocator);  // refused, logged, no crash
    EXPECT_TRUE(notAnObject.Empty());
}

namespace {

// A document nesting `levels` arrays, built without parsing.
void BuildNestedArrays(rapidjson::Document& document, size_t levels)
{
    document.SetArray();
    rapidjson::Value* innermost = &document;
    for (size_t i = 1; i < levels; ++i) {
        innermost->PushBack(rapidjson::Value(rapidjson::kArrayType), document.GetAllocator());
        // The pointer stays valid because no array gets a second element, so its storage never has
        // to grow. With levels = 3 the result is [[["x"]]].
        innermost = &(*innermost)[0];
    }
    innermost->PushBack("x", document.GetAllocator());
}

}  // namespace

TEST(JsonUtilTryParse, RefusesNestingDeeperThanTheLimitWithoutRecursing)
{
    // One level above the limit is the smallest text that must fail; the others are large enough
    // to overflow a stack if the parser recursed. The unclosed text is reported as too deep
    // because the limit is met long before its end. In the mixed case the 129 pairs make 258
    // levels.
    const size_t deeper = MAX_JSON_DEPTH + 1;
    struct Case {
        std::string name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"one level too many", Nested(deeper)},
        {"200 KB of arrays", Nested(100000)},
        {"3 million levels", Nested(3000000)},
        {"inside params", R"({"moduleName":"global","command":"heartCheck","params":)" + Nested(100000) + "}"},
        {"unclosed", std::string(100000, '[')},
        {"objects", Nested(1000000, "{\"a\":", "}")},
        {"mixed", Nested(deeper / 2 + 1, "[{\"k\":", "}]")},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(TryParse(c.text, error).has_value()) << c.name;
        EXPECT_EQ(error.rfind("Nesting deeper than 256 levels. str:", 0), 0u) << c.name << ": " << error;
    }
}

TEST(JsonUtilTryParse, AcceptsNestingUpToTheLimitAndIgnoresBracketsInStrings)
{
    std::string error;
    // Exactly at the limit is still accepted.
    auto deepest = TryParse(Nested(MAX_JSON_DEPTH), error);
    ASSERT_TRUE(deepest.has_value()) << error;
    EXPECT_EQ(NestingDepth(*deepest), MAX_JSON_DEPTH);

    // Brackets in strings, also after escaped quotes and backslashes, are text.
    const std::string inString = "[\"" + std::string(1000, '[') + "\\\"[{\\\\\", {\"[[[\": \"{{{\"}]";
    // Here the string ends after an escaped backslash. Taking that backslash as an escape for the
    // closing quote would keep the string open and miscount what follows. Only the outer array and
    // the object count, hence 2.
    auto text = TryParse(inString, error);
    ASSERT_TRUE(text.has_value()) << error;
    EXPECT_EQ(NestingDepth(*text), 2u);

    // The same text as numbers-as-strings.
    EXPECT_TRUE(TryParse<rapidjson::kParseNumbersAsStringsFlag>(Nested(MAX_JSON_DEPTH), error).has_value());
    // The limit must hold in this mode too, as it is a separate instantiation of the template.
    EXPECT_FALSE(TryParse<rapidjson::kParseNumbersAsStringsFlag>(Nested(MAX_JSON_DEPTH + 1), error).has_value());
}

// The scan that lets shallow texts skip the limited stream agrees with it byte for byte.
TEST(JsonUtilTryParse, TheDepthScanAgreesWithTheLimitedStream)
{
    // A closing bracket too many must not push the depth below zero. In "[]][[" the extra one
    // leaves it at 0, so the last two brackets reach 2 and exceed the limit of 1; a count of -1
    // would have hidden that.
    for (const auto& [text, limit, within] : std::vector<std::tuple<std::string, unsigned, bool>>{
             {"[[1]]", 2, true}, {"[[[1]]]", 2, false}, {"[\"[[[\"]", 1, true}, {"[\"\\\"[[\"]", 1, true},
             {"[]][", 1, true}, {"[]][[", 1, false}, {"{\"a\":{}}", 1, false}, {"", 0, true}, {"\"", 0, true}}) {
        EXPECT_EQ(NestsWithin(text.data(), text.size(), limit), within) << text;
    }
    // A syntax error before a too-deep bracket is reported as itself, as the limited stream does.
    std::string error;
    EXPECT_FALSE(TryParse("[1 2, " + Nested(300) + "]", error).has_value());
    EXPECT_EQ(error.rfind("Error code:", 0), 0u) << error;
    error.clear();
    // Here the deep part comes before the syntax error, so the depth is what gets reported.
    EXPECT_FALSE(TryParse("[" + Nested(300) + ", 1 2]", error).has_value());
    EXPECT_EQ(error.rfind("Nesting deeper than 256 levels.", 0), 0u) << error;
}

TEST(JsonUtilReadJsonFile, DeepFileIsAParseFailure)
{
    TempDir dir;
    LogCapture log;
    auto deep = ReadJsonFile(WriteFile(dir / "deep.json", Nested(1000000, "{\"a\":", "}")));
    EXPECT_TRUE(deep.IsNull());
    EXPECT_TRUE(deep.HasParseError());
    // Two messages are expected: one names the depth as the cause, the other is the general parse
    // failure.
    EXPECT_GE(log.Find("JSON file nests deeper than 256 levels, path="), 0);
    EXPECT_GE(log.Find("Parse failed when read file, error:"), 0);
}

TEST(JsonUtilDeepValues, DepthCopyAndWriteWorkWithoutRecursion)
{
    // Far deeper than any stack could follow by recursion.
    constexpr size_t kLevels = 1000000;
    rapidjson::Document built;
    BuildNestedArrays(built, kLevels);
    EXPECT_EQ(NestingDepth(built), kLevels);

    rapidjson::Document copy;
    // The copy is made with the target's own allocator, so it doesn't depend on the memory of the
    // source.
    CopyValue(built, copy, copy.GetAllocator());
    EXPECT_EQ(NestingDepth(copy), kLevels);

    std::string text;
    ASSERT_TRUE(WriteCompact(copy, text));
    // The innermost array holds "x", so the expected text has one level fewer around it, with
    // ["x"] inserted right after the last opening bracket.
    EXPECT_EQ(text, Nested(kLevels - 1).insert(kLevels - 1, "[\"x\"]"));
}

TEST(JsonUtilDeepValues, CopyAndWriteKeepEveryKindOfValue)
{
    // The integers need different storage: 3000000000 is too big for a signed 32-bit integer,
    // -5000000000 needs 64 bits with a sign, and the largest needs all 64 bits unsigned. The
    // repeated key, the empty key and the empty containers must survive as well.
    const std::string text =
        R"({"a":[1,-2,3000000000,-5000000000,18446744073709551615,1.5,true,false,null,"s\u0000t"],)"
        R"("o":{"":{},"e":[]},"a":"dup"})";
    std::string error;
    auto parsed = TryParse(text, error);
    ASSERT_TRUE(parsed.has_value()) << error;
    // The root, "o" and the empty object inside it make three levels; a plain number has none.
    EXPECT_EQ(NestingDepth(*parsed), 3u);
    EXPECT_EQ(NestingDepth(rapidjson::Value(7)), 0u);

    rapidjson::Document copy;
    {
        rapidjson::Document source;
        source.CopyFrom(*parsed, source.GetAllocator());
        CopyValue(source, copy, copy.GetAllocator());
    }  // the copy owns its strings
    std::string written;
    ASSERT_TRUE(WriteCompact(copy, written));
    EXPECT_EQ(written, "{\"a\":[1,-2,3000000000,-5000000000,18446744073709551615,1.5,true,false,null,\"s\\u0000t\"],"
                       "\"o\":{\"\":{},\"e\":[]},\"a\":\"dup\"}");
    // Both writers must produce the same bytes.
    EXPECT_EQ(ToString(copy), written);

    rapidjson::Document withNan(rapidjson::kArrayType);
    withNan.PushBack(1, withNan.GetAllocator());
    withNan.PushBack(std::numeric_limits<double>::quiet_NaN(), withNan.GetAllocator());
    std::string untouched = "before";
    // JSON has no form for NaN, so writing fails. The 1 before it could be written, yet no partial
    // "[1," may reach the caller's string.
    EXPECT_FALSE(WriteCompact(withNan, untouched));
    EXPECT_EQ(untouched, "before");
    EXPECT_EQ(ToString(withNan), "");
}
