// Traces shaped like those framework profilers write (scripts/gen_json_trace.py --shape real),
// split and parsed chunk by chunk on parallel threads as the import does: every "X" event is one
// slice at its exact time, and every "s"/"f" pair joins two slices.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "common/JsonUtil.h"
#include "framework/PythonUtil.h"
#include "modules/import/trace/EventParser.h"
#include "modules/import/trace/JsonTraceSplitter.h"
#include "tests/modules/import/trace/TraceTestSupport.h"
#include "tests/support/TestFiles.h"

using namespace Vorn::Module::Timeline;
using TraceImportTest::RankDatabase;

namespace {

// Nanoseconds of a plain decimal microsecond text, by text alone: "1712195495519695.8" -> ...800.
std::string NanosecondText(const std::string& microseconds)
{
    const size_t dot = microseconds.find('.');
    std::string fraction = dot == std::string::npos ? "" : microseconds.substr(dot + 1);
    fraction.resize(3, '0');
    std::string text = microseconds.substr(0, dot) + fraction;
    text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
    return text;
}

// What the file itself says, read with numbers kept as their source text.
struct Expected {
    std::vector<std::string> sliceTimes;  // "pid|tid|ns" of every "X"
    size_t flows = 0;                     // complete "s"/"f" pairs
};

Expected ReadExpected(const std::string& path)
{
    std::string error;
    const auto document =
        Vorn::JsonUtil::TryParse<rapidjson::kParseNumbersAsStringsFlag>(Vorn::Test::ReadFile(path), error);
    EXPECT_TRUE(document.has_value()) << error;
    Expected expected;
    std::map<std::string, int> flowPoints;
    for (const auto& event : (*document)["traceEvents"].GetArray()) {
        const std::string phase = event["ph"].GetString();
        if (phase == "X") {
            expected.sliceTimes.push_back(std::string(event["pid"].GetString()) + "|" + event["tid"].GetString() + "|" +
                                          NanosecondText(event["ts"].GetString()));
        } else if (phase == "s" || phase == "f") {
            ++flowPoints[event["id"].GetString()];
        }
    }
    expected.flows = static_cast<size_t>(std::count_if(flowPoints.begin(), flowPoints.end(),
                                                       [](const auto& entry) { return entry.second == 2; }));
    std::sort(expected.sliceTimes.begin(), expected.sliceTimes.end());
    return expected;
}

// A "ts" of 17 digits is a double when parsed: its time may move by up to one double's step
// (0.25 us around 1.7e15 us), never more, and never out of order.
constexpr int64_t DOUBLE_STEP_NS = 250;

void CheckSliceTimes(const std::vector<std::string>& actual, const std::vector<std::string>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    int64_t largest = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        const size_t split = actual[i].rfind('|');
        ASSERT_EQ(actual[i].substr(0, split), expected[i].substr(0, expected[i].rfind('|'))) << i;
        const int64_t difference =
            std::stoll(actual[i].substr(split + 1)) - std::stoll(expected[i].substr(expected[i].rfind('|') + 1));
        largest = std::max(largest, std::abs(difference));
    }
    EXPECT_LE(largest, DOUBLE_STEP_NS);
}

// Splits the file and parses every range on its own thread and connection.
void Import(const RankDatabase& rank, const std::string& path, size_t expectedRanges)
{
    const std::vector<JsonRange> ranges = SplitJsonTraceFile(path);
    ASSERT_EQ(ranges.size(), expectedRanges);
    std::vector<std::string> errors(ranges.size());
    std::vector<std::thread> workers;
    for (size_t i = 0; i < ranges.size(); ++i) {
        workers.emplace_back([&, i] {
            EventParser parser;
            parser.Init(path, rank.FileId(), rank.Borrow());
            if (!parser.ParseEvents(ranges[i].first, ranges[i].second)) {
                errors[i] = "chunk " + std::to_string(i) + ": " + parser.GetErrorMessage();
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (const std::string& error : errors) {
        EXPECT_EQ(error, "");
    }
}

void CheckImport(const std::string& size, size_t expectedRanges)
{
    SCOPED_TRACE(size + " bytes");
    RankDatabase rank("real-trace-" + size);
    const std::string path = (rank.Folder() / "rank0.pt.trace.json").string();
    ASSERT_EQ(Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_json_trace.py",
                                              {"--shape", "real", "--size", size, "--seed", "11", "--out", path},
                                              (rank.Folder() / "generator.log").string()),
              0);
    const Expected expected = ReadExpected(path);
    ASSERT_GT(expected.flows, 10U);
    Import(rank, path, expectedRanges);
    ASSERT_TRUE(rank.Borrow()->CreateIndexes());  // as the import's end task does

    CheckSliceTimes(rank.Texts("SELECT t.pid || '|' || t.tid || '|' || s.timestamp FROM slice s JOIN thread t "
                               "USING (track_id) ORDER BY 1"),
                    expected.sliceTimes);
    // Both points of a flow start where a slice of their own track starts.
    const std::string joined = "SELECT count(*) FROM flow f WHERE EXISTS (SELECT 1 FROM slice s "
                               "WHERE s.track_id = f.track_id AND s.timestamp = f.timestamp)";
    EXPECT_EQ(rank.Texts(joined + " AND f.type = 's'").at(0), std::to_string(expected.flows));
    EXPECT_EQ(rank.Texts(joined + " AND f.type = 'f'").at(0), std::to_string(expected.flows));
    EXPECT_EQ(rank.Count("flow"), static_cast<int64_t>(2 * expected.flows));
    EXPECT_EQ(rank.Texts("SELECT count(DISTINCT flow_id) FROM flow").at(0), std::to_string(expected.flows));
    // Names, labels and sort indexes from the "M" events; text pids and tids stay text.
    EXPECT_EQ(rank.Rows("SELECT process_name, label FROM process WHERE pid = '2'"),
              (std::vector<std::string>{"Zorbel Hardware|NPU 0"}));
    EXPECT_EQ(rank.Texts("SELECT count(*) FROM process WHERE process_name = 'python3' AND label = 'CPU' "
                         "AND process_sort_index = CAST(pid AS INTEGER)").at(0), "1");
    EXPECT_EQ(rank.Texts("SELECT count(*) FROM thread WHERE pid = 'Spans' AND tid = 'PyTorch Profiler'").at(0), "1");
    EXPECT_EQ(rank.Texts("SELECT count(*) FROM thread WHERE thread_name LIKE 'thread % (python3)' "
                         "AND thread_sort_index = CAST(tid AS INTEGER)").at(0), "8");
}

TEST(RealTraceImport, EverySliceAndFlowArrives)
{
    CheckImport("2000000", 1);
}

TEST(RealTraceImport, ChunkedFileArrivesWhole)
{
    CheckImport(std::to_string(JSON_CHUNK_BYTES + 2 * 1048576), 2);
}

}  // namespace
