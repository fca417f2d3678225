// The member readers, the chunk parse and its exact times, the head probe and the base-time
// parser of JSON traces.
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "common/JsonUtil.h"
#include "modules/import/trace/SliceEventBuilders.h"
#include "modules/import/trace/TraceValueReaders.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ValidJson.h"

using namespace Vorn::Module::Timeline;
using Vorn::Test::LogCapture;
using Vorn::Test::ParseValidJson;
using Vorn::Test::TempDir;
using Vorn::Test::WriteFile;

namespace {

TEST(TraceValueReaders, GetInt64Member)
{
    struct Case {
        const char* json;
        int64_t expected;
        const char* logged;  // the message part logged, or null for none
    } cases[] = {
        {R"({"v":3000000000})", 3000000000, nullptr},
        {R"({"v":-7})", -7, nullptr},
        {R"({"v":2.9})", 2, nullptr},
        {R"({"v":-2.9})", -2, nullptr},
        {R"({"v":1e19})", 0, "Value out of range: "},
        {R"({"v":-1e19})", 0, "Value out of range: "},
        {R"({"v":10000000000000000000})", 0, nullptr},  // above the signed range, as an integer
        {R"({"v":"12abc"})", 12, nullptr},
        {R"({"v":"  -4"})", -4, nullptr},
        {R"({"v":"abc"})", 0, "Invalid argument: "},
        {R"({"v":"99999999999999999999"})", 0, "Out of range: "},
        {R"({"v":true})", 0, nullptr},
        {R"({"v":null})", 0, nullptr},
        {R"({"v":[1]})", 0, nullptr},
        {R"({"w":1})", 0, nullptr},
        {R"({"v":5,"v":6})", 5, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const auto document = ParseValidJson(c.json);
        EXPECT_EQ(GetInt64Member(document, "v"), c.expected) << c.json;
        const auto records = log.Records();
        if (c.logged == nullptr) {
            EXPECT_TRUE(records.empty()) << c.json;
        } else {
            ASSERT_EQ(records.size(), 1U) << c.json;
            EXPECT_EQ(records[0].parts.at(0), c.logged) << c.json;
            EXPECT_EQ(records[0].parts.size(), 2U) << c.json;
            EXPECT_EQ(records[0].level, Vorn::LogLevel::ERROR);
        }
    }
    LogCapture log;
    GetInt64Member(ParseValidJson(R"({"v":"x"})"), "v");
    EXPECT_EQ(log.Records().at(0).parts.at(1), "stoll");
}

TEST(TraceValueReaders, GetLongDoubleMember)
{
    struct Case {
        const char* json;
        long double expected;
        const char* logged;
    } cases[] = {
        {R"({"v":1.5})", 1.5L, nullptr},
        {R"({"v":12})", 12.0L, nullptr},
        {R"({"v":"2000000000000.25"})", 2000000000000.25L, nullptr},
        {R"({"v":"7.5abc"})", 7.5L, nullptr},
        {R"({"v":"abc"})", 0.0L, "Invalid argument: "},
        {R"({"v":"1e99999"})", 0.0L, "Out of range: "},
        {R"({"v":false})", 0.0L, nullptr},
        {R"({"w":1})", 0.0L, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(GetLongDoubleMember(ParseValidJson(c.json), "v"), c.expected) << c.json;
        const auto records = log.Records();
        if (c.logged == nullptr) {
            EXPECT_TRUE(records.empty()) << c.json;
        } else {
            ASSERT_EQ(records.size(), 1U) << c.json;
            EXPECT_EQ(records[0].parts, (std::vector<std::string>{c.logged, "stold"})) << c.json;
        }
    }
}

TEST(TraceValueReaders, TextReaders)
{
    const auto document = ParseValidJson(R"({"ph":"X","n":88,"o":{"a": 1},"z":null,"s":"x","d":1500.0,"e":"a\u0000b"})");
    EXPECT_EQ(GetPhase(document), "X");
    EXPECT_EQ(GetPhase(ParseValidJson(R"({"ph":88})")), "");
    EXPECT_EQ(GetPhase(ParseValidJson(R"({"name":"a"})")), "");
    EXPECT_EQ(GetStringMember(document, "s"), "x");
    EXPECT_EQ(GetStringMember(document, "n"), "");
    EXPECT_EQ(GetStringMember(document, "e"), "a");
    EXPECT_EQ(GetOptionalMemberText(document, "missing"), std::nullopt);
    EXPECT_EQ(GetOptionalMemberText(document, "o"), std::optional<std::string>(R"({"a":1})"));
    EXPECT_EQ(GetOptionalMemberText(document, "z"), std::optional<std::string>("null"));
    EXPECT_EQ(GetOptionalMemberText(document, "s"), std::optional<std::string>("x"));
    EXPECT_EQ(GetOptionalMemberText(document, "d"), std::optional<std::string>("1500.0"));
    // Readers given something that is not an object read nothing.
    const auto array = ParseValidJson("[1,2]");
    EXPECT_EQ(GetPhase(array), "");
    EXPECT_EQ(GetInt64Member(array, "v"), 0);
    EXPECT_EQ(GetOptionalMemberText(array, "v"), std::nullopt);
}

TEST(TraceValueReaders, ParseBaseTimeNanoseconds)
{
    const std::pair<std::string, int64_t> cases[] = {
        {R"({"baseTimeNanoseconds": 42, "traceEvents": [])", 42},
        {R"({"baseTimeNanoseconds":"42"})", 42},
        {"{\"baseTimeNanoseconds\" :\r\n\t 17}", 17},
        {R"({"baseTimeNanoseconds":-5})", 0},
        {R"({"baseTimeNanoseconds":1.5})", 1},
        {R"({"baseTimeNanoseconds":99999999999999999999})", 0},
        {R"({"baseTimeNanoseconds":9223372036854775807})", 9223372036854775807},
        {R"({"baseTimeNanoseconds":9223372036854775808})", 0},
        {R"({"baseTimeNanoseconds":)", 0},
        {R"({"baseTimeNanoseconds")", 0},
        {R"({"baseTimeNanoseconds":x1})", 0},
        {R"({"BaseTimeNanoseconds":3})", 0},
        {"", 0},
    };
    for (const auto& [head, expected] : cases) {
        EXPECT_EQ(ParseBaseTimeNanoseconds(head), expected) << head;
    }
}

TEST(TraceValueReaders, ProbeTraceFileHead)
{
    TempDir dir;
    // Behind the events but within the first block read.
    EXPECT_EQ(ProbeTraceFileHead(WriteFile(dir / "a.json", R"({"traceEvents":[],"baseTimeNanoseconds":42})")), 42);
    EXPECT_EQ(ProbeTraceFileHead(WriteFile(dir / "b.json", R"({"baseTimeNanoseconds":"42","traceEvents":[]})")), 42);
    // The key far behind the events array, past the first block that shows "traceEvents".
    const std::string late = R"({"traceEvents":[)" + std::string(10000, ' ') + R"(],"baseTimeNanoseconds":42})";
    EXPECT_EQ(ProbeTraceFileHead(WriteFile(dir / "c.json", late)), 0);
    // Within the first 256 KiB, neither key in the first blocks.
    const std::string padded = R"({"pad":")" + std::string(200000, 'x') + R"(","baseTimeNanoseconds":7,"traceEvents":[]})";
    EXPECT_EQ(ProbeTraceFileHead(WriteFile(dir / "d.json", padded)), 7);
    // Beyond the head limit.
    const std::string far = R"({"pad":")" + std::string(300000, 'x') + R"(","baseTimeNanoseconds":7})";
    EXPECT_EQ(ProbeTraceFileHead(WriteFile(dir / "e.json", far)), 0);
    // The key split across two blocks.
    const std::string split = std::string(4090, ' ') + R"({"baseTimeNanoseconds":9,"traceEvents":[]})";
    EXPECT_EQ(ProbeTraceFileHead(WriteFile(dir / "f.json", split)), 9);
    EXPECT_EQ(ProbeTraceFileHead((dir / "missing.json").string()), 0);
}

TEST(TraceValueReaders, ParseTraceChunk)
{
    rapidjson::Document document;
    ASSERT_TRUE(ParseTraceChunk("\xEF\xBB\xBF[{\"ts\":1712195495519695.8}]", document));
    // The nearest double, written back in its shortest form, is the text of the file.
    EXPECT_EQ(GetOptionalMemberText(document[0], "ts"), std::optional<std::string>("1712195495519695.8"));
    const std::string tooDeep = std::string(300, '[') + std::string(300, ']');
    // A zero byte ends what the reader reads: padding after the array is read past, text is not.
    ASSERT_TRUE(ParseTraceChunk(std::string("[{\"ts\":1}]\0\0 \n", 14), document));
    for (const std::string& bad : std::vector<std::string>{"[] x", "", "[{]", tooDeep + "x", "[" + tooDeep + ",{]",
                                                           std::string("[{}]\0,{}]", 9)}) {
        rapidjson::Document refused;
        EXPECT_FALSE(ParseTraceChunk(bad, refused)) << bad.substr(0, 10);
    }
    // Only the elements that nest too deeply are left out; the chunk stays within the limit.
    const std::string mixed = R"([{"name":"a"}, {"args":)" + tooDeep + R"(, "name":"deep"}, [)" +
                              std::string(254, '[') + std::string(254, ']') + R"(], {"name":"b"}])";
    rapidjson::Document kept;
    std::vector<SkippedEvent> skipped;
    ASSERT_TRUE(ParseTraceChunk(mixed, kept, &skipped));
    ASSERT_EQ(kept.Size(), 3U);
    EXPECT_EQ(GetStringMember(kept[0], "name"), "a");
    EXPECT_EQ(GetStringMember(kept[2], "name"), "b");
    EXPECT_LE(Vorn::JsonUtil::NestingDepth(kept), Vorn::JsonUtil::MAX_JSON_DEPTH);
    ASSERT_EQ(skipped.size(), 1U);
    EXPECT_EQ(skipped[0].name, "deep");
    EXPECT_EQ(mixed.substr(skipped[0].offset, 8), R"({"args":)");
}

// "ts" and "dur" numbers of a chunk with at most three decimals reach nanoseconds without a
// double; a double holds 1700000000000000.125 as 1700000000000000.0.
TEST(TraceValueReaders, ChunkTimesWithAtMostThreeDecimalsAreExact)
{
    struct Case {
        const char* number;
        int64_t nanoseconds;
    };
    const Case cases[] = {
        {"1700000000000000.125", 1700000000000000125},
        {"1700000000000000.999", 1700000000000000999},
        {"1712195495519695.8", 1712195495519695800},
        {"1700000000000000.10", 1700000000000000100},
        {"0.001", 1},
        {"0.0", 0},
        {"12", 12000},
        {"9007199254740993", 9007199254740993000},  // an integer beyond a double's 2^53
        {"1.2345", 1235},                           // four decimals: through the double, rounded
        {"1.5e3", 1500000},                          // an exponent: through the double
        {"17E-1", 1700},
        {"-1.5", 0},                                 // no negative times
        {"-0.0", 0},
    };
    for (const Case& c : cases) {
        const std::string chunk = std::string(R"([{"ph":"X","ts":)") + c.number + R"(,"dur":)" + c.number +
                                  R"(,"args":{"ts":1.5}}])";
        rapidjson::Document document;
        ASSERT_TRUE(ParseTraceChunk(chunk, document)) << chunk;
        const auto& slice = dynamic_cast<const Trace::Slice&>(*BuildSliceEvent(document[0]));
        EXPECT_EQ(slice.timestamp, c.nanoseconds) << c.number;
        EXPECT_EQ(slice.duration, c.nanoseconds) << c.number;
        // Only the event's own times keep their text; "args" is written as it came.
        EXPECT_EQ(slice.args, std::optional<std::string>(R"({"ts":1.5})"));
    }
    // A chunk parsed event by event (one event nests too deeply) keeps them exact too.
    const std::string deep = R"({"args":)" + std::string(300, '[') + std::string(300, ']') + "}";
    rapidjson::Document document;
    ASSERT_TRUE(ParseTraceChunk(R"([)" + deep + R"(,{"ph":"X","ts":1700000000000000.125,"dur":0.5}])", document));
    ASSERT_EQ(document.Size(), 1U);
    EXPECT_EQ(GetEventTimestamp(document[0]), 1700000000000000125);
    // Numbers are still checked, and other members keep theirs.
    EXPECT_FALSE(ParseTraceChunk(R"([{"ts":1.5,"big":1e400}])", document));
    ASSERT_TRUE(ParseTraceChunk(R"([{"ts":1.5,"n":1.5,"tid":2.25}])", document));
    EXPECT_TRUE(document[0]["n"].IsDouble());
    EXPECT_TRUE(document[0]["tid"].IsDouble());
    EXPECT_TRUE(document[0]["ts"].IsString());
}

TEST(TraceValueReaders, ArrayElementRangesSkipStrings)
{
    using Ranges = std::vector<std::pair<size_t, size_t>>;
    EXPECT_EQ(ArrayElementRanges(R"([1, {"a":"]"}])"), (Ranges{{1, 2}, {4, 13}}));
    EXPECT_EQ(ArrayElementRanges(" [ ] "), Ranges{});
    EXPECT_EQ(ArrayElementRanges(R"([ "x,]" , [1,[2]] ])"), (Ranges{{2, 7}, {10, 17}}));
    EXPECT_EQ(ArrayElementRanges("[1, 2"), std::nullopt);
    EXPECT_EQ(ArrayElementRanges("{}"), std::nullopt);
}

TEST(TraceValueReaders, TimestampOffsetIsPerThread)
{
    SetTimestampOffset(5);
    int64_t seen = -1;
    std::thread other([&seen] { seen = GetTimestampOffset(); });
    other.join();
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(GetTimestampOffset(), 5);
    SetTimestampOffset(0);
}

}  // namespace
