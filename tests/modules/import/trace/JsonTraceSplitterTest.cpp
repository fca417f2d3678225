// The splitter and the chunk reader: generated files of the sizes around the chunk limits split
// into ranges that read back as every event once and in order, or into no range at all.
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/import/trace/FileReader.h"
#include "modules/import/trace/JsonTraceSplitter.h"
#include "tests/modules/import/trace/TraceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn::Module::Timeline;
using TraceImportTest::CollectSequence;
using TraceImportTest::SyntheticTrace;
using Vorn::Module::FileReader;
using Vorn::Test::LogCapture;
using Vorn::Test::TempDir;
using Vorn::Test::WriteFile;

namespace {

constexpr int64_t MIB = 1048576;

// One generated trace. `bytes` is the exact size of the file, `bigEventAt` the offset for an event
// of over 1 MiB (-1 in the cases without one), and `lastEventPad` lengthens the last event so that
// it can reach across a step or past 1 MiB.
struct SplitCase {
    const char* label;
    bool objectForm;
    bool withBaseTime;
    int64_t bytes;
    int64_t bigEventAt;
    int64_t lastEventPad;
    bool mayFail;  // no ranges is right
};

// Every event once and in order; or, where allowed, no range at all.
void CheckSplit(const SplitCase& c)
{
    // A failed ASSERT below leaves only this function, so the caller's loop still runs the
    // remaining cases; the label tells which one failed.
    SCOPED_TRACE(c.label);
    TempDir dir;
    SyntheticTrace trace{c.objectForm, c.withBaseTime, c.bytes, c.bigEventAt, c.lastEventPad};
    const std::string path = trace.Write(dir / "trace.json");
    // The cases around 50 MiB differ by a single byte, so they mean nothing unless the generator
    // hits the size exactly.
    ASSERT_EQ(static_cast<int64_t>(std::filesystem::file_size(path)), c.bytes);

    const std::vector<JsonRange> ranges = SplitJsonTraceFile(path);
    if (c.mayFail) {
        EXPECT_TRUE(ranges.empty());
        return;
    }
    ASSERT_FALSE(ranges.empty());
    // Both ends of a range are inclusive: a next start equal to the previous end would already
    // read one byte twice. Gaps are fine, as separators lie between events.
    for (size_t i = 1; i < ranges.size(); ++i) {
        EXPECT_LT(ranges[i - 1].second, ranges[i].first);
    }
    for (const auto& [start, end] : ranges) {
        // The + 1 counts the inclusive end. A chunk may pass the limit by as much as the widest
        // search window, since the cut has to move to the end of an event.
        EXPECT_LE(end - start + 1, JSON_CHUNK_BYTES + JSON_WIDEST_WINDOW);
    }
    std::vector<int64_t> sequence;
    std::string error;
    ASSERT_TRUE(CollectSequence(path, ranges, sequence, error)) << error;
    // The events are expected to be numbered from 0 in file order, so comparing with 0, 1, 2 and
    // so on catches a lost, a repeated and a swapped event alike.
    std::vector<int64_t> expected(static_cast<size_t>(trace.eventCount));
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(sequence, expected);
}

TEST(JsonTraceSplitter, EveryEventOnceAndInOrderAroundTheChunkLimits)
{
#if defined(__SANITIZE_THREAD__)
    // Traces of several 50 MiB chunks split on one thread take ThreadSanitizer's build past the
    // test's time limit; the splitter beside imports and resets is checked by the end-to-end tests.
    GTEST_SKIP() << "too large a split for ThreadSanitizer's build";
#endif
    constexpr int64_t FIFTY = JSON_CHUNK_BYTES;
    // Two placements worked out: in a file of 100 MiB + 64 KiB the step at 100 MiB is 64 KiB
    // before the end, so a last event padded by 100 KiB starts at least 36 KiB before that step. A
    // big event at 50 MiB - 256 KiB runs on for at least 768 KiB past the step at 50 MiB.
    const SplitCase cases[] = {
        {"array, a few KiB", false, false, 5000, -1, 0, false},
        {"object, a few KiB", true, false, 5000, -1, 0, false},
        {"object with base time, a few KiB", true, true, 5000, -1, 0, false},
        {"array, exactly 50 MiB", false, false, FIFTY, -1, 0, false},
        {"object, exactly 50 MiB", true, true, FIFTY, -1, 0, false},
        {"array, 50 MiB + 1", false, false, FIFTY + 1, -1, 0, false},
        {"object, 50 MiB + 1", true, false, FIFTY + 1, -1, 0, false},
        {"array, 100 MiB + 7", false, false, 2 * FIFTY + 7, -1, 0, false},
        {"object with base time, 100 MiB + 7", true, true, 2 * FIFTY + 7, -1, 0, false},
        // The second step lands inside the last event, after its "ph": the chunk before it is
        // the last one.
        {"array, a step lands in the last event", false, false, 2 * FIFTY + 64 * 1024, -1, 100 * 1024, false},
        {"object, a step lands in the last event", true, false, 2 * FIFTY + 64 * 1024, -1, 100 * 1024, false},
        {"array, an event over 1 MiB in a small file", false, false, 3 * MIB, MIB, 0, false},
        {"array, an event over 1 MiB away from the steps", false, false, FIFTY + 5 * MIB, 20 * MIB, 0, false},
        // The search from the step widens past the event instead of failing the whole file.
        {"array, a step lands inside an event over 1 MiB", false, false, FIFTY + 5 * MIB, FIFTY - MIB / 4, 0, false},
        {"array, the last event is over 1 MiB", false, false, 3 * MIB, -1, MIB + MIB / 2, false},
        {"object, the last event is over 1 MiB", true, false, FIFTY + 5 * MIB, -1, MIB + MIB / 2, false},
    };
    for (const SplitCase& c : cases) {
        CheckSplit(c);
    }
}

TEST(JsonTraceSplitter, SmallFilesGiveOneRange)
{
    TempDir dir;
    SyntheticTrace array{false, false, 5000};
    const std::string arrayPath = array.Write(dir / "array.json");
    // {0, 0} stands for the whole file, not for its first byte; FileReader::ReadJsonArray takes it
    // the same way.
    EXPECT_EQ(SplitJsonTraceFile(arrayPath), (std::vector<JsonRange>{{0, 0}}));

    // The object form has other keys around the array, so even a small file needs real offsets:
    // from the byte after '[' to the closing brace of the last event.
    SyntheticTrace object{true, false, 5000};
    const std::string objectPath = object.Write(dir / "object.json");
    const std::string text = Vorn::Test::ReadFile(objectPath);
    const auto ranges = SplitJsonTraceFile(objectPath);
    ASSERT_EQ(ranges.size(), 1U);
    EXPECT_EQ(ranges[0].first, static_cast<int64_t>(text.find('[')) + 1);
    EXPECT_EQ(text[static_cast<size_t>(ranges[0].second)], '}');
    // Only the array's end may follow the range; another event here would have been dropped.
    EXPECT_EQ(text.substr(static_cast<size_t>(ranges[0].second) + 1, 3), "\n],");
}

TEST(JsonTraceSplitter, FiftyMiBPlusOneIsOneChunkWhenTheFirstEventIsNotAtZero)
{
    TempDir dir;
    SyntheticTrace trace{false, false, JSON_CHUNK_BYTES + 1};
    const std::string path = trace.Write(dir / "trace.json");
    const auto ranges = SplitJsonTraceFile(path);
    ASSERT_EQ(ranges.size(), 1U);
    // Starting at 2 leaves 50 MiB + 1 - 2 bytes, one below the chunk limit, so no cut is needed.
    EXPECT_EQ(ranges[0].first, 2);  // after "[\n"
}

TEST(JsonTraceSplitter, EdgeCases)
{
    TempDir dir;
    // The failures all return the same empty vector, so the logged message is what tells them
    // apart. The capture has to exist before the first call.
    LogCapture log;
    const std::string empty = WriteFile(dir / "empty.json");
    EXPECT_TRUE(SplitJsonTraceFile(empty).empty());
    EXPECT_TRUE(log.Contains("Invalid position to split file, start position is 0 and end position is 0."));

    EXPECT_TRUE(SplitJsonTraceFile((dir / "missing.json").string()).empty());
    EXPECT_TRUE(log.Contains("Split file failed to open json file. filePath:"));

    // No events in the array: nothing to import.
    const std::string noEvents = WriteFile(dir / "none.json", R"({"traceEvents": [], "x": 1})");
    EXPECT_TRUE(SplitJsonTraceFile(noEvents).empty());
    EXPECT_TRUE(log.Contains("Failed to find start position of json object format."));

    // The key beyond the first MiB: taken for the array form.
    const std::string lateKey = WriteFile(
        dir / "late.json", "{\"pad\":\"" + std::string(MIB + 10, 'x') + R"(","traceEvents":[{"ph":"X"}]})");
    EXPECT_EQ(SplitJsonTraceFile(lateKey), (std::vector<JsonRange>{{0, 0}}));

    // A long run of blanks between '[' and the first event is searched without recursion.
    const std::string blanks = WriteFile(
        dir / "blanks.json", R"({"traceEvents":[)" + std::string(2 * MIB, ' ') + R"({"ph":"X"}]})");
    // Two MiB of blanks end the search without a range, whereas the three blanks below are passed
    // over.
    EXPECT_TRUE(SplitJsonTraceFile(blanks).empty());
    const std::string fewBlanks = WriteFile(dir / "few.json", "{\"traceEvents\":[ \n\t{\"ph\":\"X\"}]}");
    // '[' is at 15, so the range starts at 16 with the blanks included; the event's closing brace
    // is at 28.
    EXPECT_EQ(SplitJsonTraceFile(fewBlanks), (std::vector<JsonRange>{{16, 28}}));
}

TEST(JsonTraceSplitter, SplitsAGivenSubRange)
{
    TempDir dir;
    const std::string text = R"(xx{"traceEvents":[{"ph":"X","n":0},{"ph":"X","n":1}]}yy)";
    const std::string path = WriteFile(dir / "embedded.bin", text);
    // The bounds leave out the two bytes on either side of the object. The ranges that come back
    // must be offsets in the file, not in the sub-range, because CollectSequence reads them from
    // the same path.
    const auto ranges = SplitJsonTraceFile(path, std::pair<int64_t, int64_t>{2, static_cast<int64_t>(text.size()) - 2});
    ASSERT_EQ(ranges.size(), 1U);
    std::vector<int64_t> sequence;
    std::string error;
    ASSERT_TRUE(CollectSequence(path, ranges, sequence, error)) << error;
    EXPECT_EQ(sequence, (std::vector<int64_t>{0, 1}));
}

TEST(JsonTraceSplitter, ClosingBraceWalkSkipsStrings)
{
    // Each window starts inside an event, after its opening brace, so the wanted brace is the
    // first one without a partner in the window. In the second case the braces at 22 and 23 close
    // the inner objects and 24 closes the event. In the fourth, the escaped backslash does not
    // escape the quote at 16, so the string ends there and 17 counts. A window that ends too early
    // gives nullopt.
    struct Case {
        std::string window;
        size_t from;
        std::optional<size_t> expected;
    } cases[] = {
        {R"("ph":"X","name":"a}b"},{)", 0, 21},
        {R"("ph":"X","args":{"a":{}}},)", 0, 24},
        {R"("ph":"X","s":"\"}"},)", 0, 18},
        {R"("ph":"X","s":"\\"},)", 0, 17},
        {R"("ph":"X")", 0, std::nullopt},
        {R"("ph":"X","a":{)", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindClosingBrace(c.window, c.from), c.expected) << c.window;
    }
}

TEST(JsonTraceSplitter, SeekStepsMoveOnlyWhenTheyFind)
{
    std::istringstream stream(R"(ab{"traceEvents": [ {"ph":"X"}, {"ph":"Y","q":{}}] })");
    EXPECT_TRUE(SeekRegex(stream, SeekPattern::TRACE_EVENTS_KEY));
    // Offset 3 is the opening quote of the key; each later seek starts from where the one before
    // left the stream.
    EXPECT_EQ(stream.tellg(), 3);
    EXPECT_TRUE(SeekRegex(stream, SeekPattern::EVENT_ARRAY_START));
    EXPECT_EQ(stream.tellg(), 18);
    EXPECT_TRUE(SeekChar(stream, '{'));
    EXPECT_EQ(stream.tellg(), 20);
    EXPECT_FALSE(SeekChar(stream, '#'));
    // tellg gives -1 on a failed stream, so this also checks that a search running to the end
    // clears the stream's state as well as restoring its position.
    EXPECT_EQ(stream.tellg(), 20);
    // With true the search goes on to the last event in the window, whose own brace is at 48,
    // after the nested pair at 46 and 47. With false, from 20 again, it stops at the first event's
    // brace at 29.
    EXPECT_TRUE(SeekPhEnd(stream, true, 100));
    EXPECT_EQ(stream.tellg(), 48);
    stream.seekg(20);
    EXPECT_EQ(FindPhEnd(stream, false, 100), PhEndSearch::FOUND);
    EXPECT_EQ(stream.tellg(), 29);
    // A window of one byte cannot hold a "ph", which is reported as NO_PH and leaves the position
    // alone.
    EXPECT_EQ(FindPhEnd(stream, false, 1), PhEndSearch::NO_PH);
    EXPECT_EQ(stream.tellg(), 29);
}

TEST(FileReader, ReadsRangesAsArrays)
{
    TempDir dir;
    LogCapture log;
    const std::string text = R"([{"a":1},{"a":2}])";
    const std::string path = WriteFile(dir / "t.json", text);
    FileReader reader;
    EXPECT_EQ(reader.GetFileSize(path), static_cast<int64_t>(text.size()));
    EXPECT_EQ(reader.ReadJsonArray(path, 0, 0), text);
    // Bytes 9 to 15, both included, are the second event; the reader adds the brackets that make
    // it an array.
    EXPECT_EQ(reader.ReadJsonArray(path, 9, 15), R"([{"a":2}])");
    // Equal ends other than 0, 0 mean a single byte, here the letter at 3.
    EXPECT_EQ(reader.ReadJsonArray(path, 3, 3), "[a]");

    // The text has 17 bytes, so 17 is one past the last valid end. The short read gives an empty
    // string, not a truncated array.
    EXPECT_EQ(reader.ReadJsonArray(path, 9, static_cast<int64_t>(text.size())), "");
    EXPECT_TRUE(log.Contains("Read json array. Failed to read file. filePath:"));
    EXPECT_EQ(reader.ReadJsonArray(path, 5, 4), "");
    EXPECT_TRUE(log.Contains("Read json array. Illegal position. filePath:"));
    // A length of about 2^60 bytes must also come back as an empty string, not as an exception
    // from the allocation.
    EXPECT_EQ(reader.ReadJsonArray(path, 0, int64_t{1} << 60), "");
    EXPECT_EQ(reader.ReadJsonArray((dir / "missing").string(), 0, 0), "");
    EXPECT_TRUE(log.Contains("Read json array. Failed to open file. filePath:"));

    const std::string empty = WriteFile(dir / "empty.json");
    // The whole of an empty file is an empty string, without added brackets.
    EXPECT_EQ(reader.ReadJsonArray(empty, 0, 0), "");
}

}  // namespace
