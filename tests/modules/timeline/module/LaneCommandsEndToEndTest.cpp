// The lane, statistics, flow, counter, same-operator, alignment and alias commands over the
// WebSocket, after an "import/action" of two ranks built here: each reaches its handler,
// reads its parameters as the front end writes them and answers with its codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "tests/support/ImportRoad.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

using Vorn::Test::RequestJson;
using Vorn::Test::ServerProcess;
using Vorn::Test::TempDir;
using Vorn::Test::WsTestClient;

// pid 1: thread 2 holds "step" > "forward" > "matmul" (depths 0-2) and a second "matmul";
// thread 3 holds the flag slices and "recv", the end of one flow from "forward"; thread 4
// writes its slices when they end, children before their parents; "mem" is a counter of
// 20001 samples. Times in microseconds; rank 1 runs 7 us later than rank 0.
std::string Trace(int shiftUs)
{
    const auto at = [shiftUs](int us) { return std::to_string(us + shiftUs); };
    std::string text = R"({"traceEvents":[)"
                       R"({"ph":"M","name":"process_name","pid":1,"tid":0,"args":{"name":"host"}},)"
                       R"({"ph":"X","name":"step","pid":1,"tid":2,"ts":)" + at(10) + R"(,"dur":100},)"
                       R"({"ph":"X","name":"forward","pid":1,"tid":2,"ts":)" + at(20) + R"(,"dur":50},)"
                       R"({"ph":"X","name":"matmul","pid":1,"tid":2,"ts":)" + at(30) + R"(,"dur":10},)"
                       R"({"ph":"X","name":"matmul","pid":1,"tid":2,"ts":)" + at(120) + R"(,"dur":30},)"
                       R"({"ph":"X","name":"SET_FLAG","pid":1,"tid":3,"ts":)" + at(15) + R"(,"dur":1},)"
                       R"({"ph":"X","name":"WAIT_FLAG","pid":1,"tid":3,"ts":)" + at(18) + R"(,"dur":1},)"
                       R"({"ph":"X","name":"recv","pid":1,"tid":3,"ts":)" + at(60) + R"(,"dur":5},)"
                       R"({"ph":"X","name":"leaf","pid":1,"tid":4,"ts":)" + at(205) + R"(,"dur":5},)"
                       R"({"ph":"X","name":"middle","pid":1,"tid":4,"ts":)" + at(200) + R"(,"dur":20},)"
                       R"({"ph":"X","name":"root","pid":1,"tid":4,"ts":)" + at(190) + R"(,"dur":40},)"
                       R"({"ph":"X","name":"next","pid":1,"tid":4,"ts":)" + at(240) + R"(,"dur":5},)"
                       R"({"ph":"s","name":"link","cat":"async","id":"9","pid":1,"tid":2,"ts":)" + at(20) + "},"
                       R"({"ph":"f","name":"link","cat":"async","id":"9","pid":1,"tid":3,"ts":)" + at(60) + R"(,"bp":"e"})";
    for (int i = 0; i <= 20000; ++i) {
        text += R"(,{"ph":"C","name":"mem","pid":1,"tid":0,"ts":)" + at(10 + i / 200) + R"(,"args":{"value":)" +
                std::to_string(i) + "}}";
    }
    return text + "]}";
}

class LaneCommandsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        Vorn::Test::MakeTrainingRun(data.Path() / "cluster" / "run0", 0, Trace(0));
        Vorn::Test::MakeTrainingRun(data.Path() / "cluster" / "run1", 1, Trace(7));
        ASSERT_TRUE(server.IsListening()) << server.ReadLog();
        ASSERT_EQ(client.Connect(server.Port()), 101);
        ASSERT_TRUE(Import()) << server.ReadLog();
    }

    // Both ranks parsed: their card ids, in order.
    bool Import() { return ImportInto(client, cards); }

    bool ImportInto(WsTestClient& into, std::vector<std::string>& parsed)
    {
        const std::string params = R"({"projectName":"lanes","path":[")" + data.Path().string() +
                                   R"("],"projectAction":1})";
        if (!into.SendText(RequestJson(++id, "timeline", "import/action", params))) {
            return false;
        }
        for (int rank = 0; rank < 2; ++rank) {
            const auto success = Vorn::Test::ReceiveCommand(into, "parse/success");
            if (!success.has_value()) {
                return false;
            }
            parsed.push_back(success->json["body"]["unit"]["metadata"]["cardId"].GetString());
        }
        std::sort(parsed.begin(), parsed.end());
        return parsed == std::vector<std::string>{"0", "1"};
    }

    rapidjson::Document Ask(const std::string& command, const std::string& params) { return AskOf(client, command, params); }

    rapidjson::Document AskOf(WsTestClient& of, const std::string& command, const std::string& params)
    {
        EXPECT_TRUE(of.SendText(RequestJson(++id, "timeline", command, params)));
        auto answer = Vorn::Test::ReceiveCommand(of, command);
        EXPECT_TRUE(answer.has_value()) << command << server.ReadLog();
        return answer.has_value() ? std::move(answer->json) : rapidjson::Document();
    }

    static std::string Lane(const std::string& thread = "2", const std::string& more = "",
                            const std::string& card = "0", uint64_t start = 0, uint64_t end = 1000000)
    {
        return R"({"cardId":")" + card + R"(","processId":"1","threadId":")" + thread +
               R"(","metaType":"TEXT","startTime":)" + std::to_string(start) + R"(,"endTime":)" +
               std::to_string(end) + R"(,"timePerPx":1)" + more + "}";
    }

    static std::set<std::string> NamesOf(const rapidjson::Value& rows)
    {
        std::set<std::string> names;
        for (const auto& row : rows.GetArray()) {
            for (const auto& slice : row.GetArray()) {
                names.insert(slice["name"].GetString());
            }
        }
        return names;
    }

    TempDir data{"pendrask-lane-commands"};
    ServerProcess server;
    WsTestClient client;
    std::vector<std::string> cards;
    int id = 0;
};

TEST_F(LaneCommandsEndToEnd, LanesComeByDepthMergedAndWithoutFlags)
{
    const auto lane = Ask("unit/threadTraces", Lane());
    ASSERT_TRUE(lane.IsObject() && lane["result"].GetBool());
    const auto& rows = lane["body"]["data"];
    ASSERT_EQ(rows.Size(), 3u);
    EXPECT_STREQ(rows[0][0]["name"].GetString(), "step");
    EXPECT_EQ(rows[0][0]["startTime"].GetUint64(), 0u);  // the minimum timestamp is rank 0's first slice
    EXPECT_STREQ(rows[2][0]["name"].GetString(), "matmul");

    const auto flags = Ask("unit/threadTraces", Lane("3"));
    EXPECT_EQ(NamesOf(flags["body"]["data"]), (std::set<std::string>{"SET_FLAG", "WAIT_FLAG", "recv"}));
    const auto hidden = Ask("unit/threadTraces", Lane("3", R"(,"isHideFlagEvents":true)"));
    EXPECT_EQ(NamesOf(hidden["body"]["data"]), (std::set<std::string>{"recv"}));

    const auto merged = Ask("unit/threadTraces", Lane("2", R"(,"threadIdList":["2","3"])"));
    ASSERT_TRUE(merged["result"].GetBool());
    EXPECT_EQ(merged["body"]["maxDepth"].GetInt(), 3);
    EXPECT_EQ(NamesOf(merged["body"]["data"]).count("recv"), 1u);
}

// Slices written out of start order come in the lanes of their nesting.
TEST_F(LaneCommandsEndToEnd, SlicesWrittenAfterTheirChildrenComeByDepth)
{
    const auto lane = Ask("unit/threadTraces", Lane("4"));
    ASSERT_TRUE(lane.IsObject() && lane["result"].GetBool());
    const auto& rows = lane["body"]["data"];
    std::vector<std::set<std::string>> depths;
    for (const auto& row : rows.GetArray()) {
        std::set<std::string> names;
        for (const auto& slice : row.GetArray()) {
            names.insert(slice["name"].GetString());
        }
        depths.push_back(names);
    }
    EXPECT_EQ(depths, (std::vector<std::set<std::string>>{{"root", "next"}, {"middle"}, {"leaf"}}));
}

// The first request of a lane after the import reads only its window (once the lane summary
// the parse end queued is there) and fills the cache behind it; either way, a window asked
// first and asked again answers the same rows, slices begun before the window included.
TEST_F(LaneCommandsEndToEnd, FirstAndLaterRequestsOfALaneAnswerTheSameRows)
{
    const auto text = [](const rapidjson::Value& value) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        value.Accept(writer);
        return std::string(buffer.GetString(), buffer.GetSize());
    };
    struct Window {
        uint64_t start;
        uint64_t end;
        std::set<std::string> names;
    };
    // Thread 2 of rank 0, relative to its first slice: step [0, 100000], forward [10000,
    // 60000], matmul [20000, 30000] and [110000, 140000].
    const std::vector<Window> windows{
        {25000, 27000, {"step", "forward", "matmul"}},
        {100001, 105000, {}},
        {140000, 150000, {"matmul"}},
        {0, 1000000, {"step", "forward", "matmul"}},
    };
    for (const Window& window : windows) {
        SCOPED_TRACE(std::to_string(window.start) + "-" + std::to_string(window.end));
        const std::string params = Lane("2", "", "0", window.start, window.end);
        const auto first = Ask("unit/threadTraces", params);
        const auto again = Ask("unit/threadTraces", params);
        ASSERT_TRUE(first.IsObject() && first["result"].GetBool());
        ASSERT_TRUE(again.IsObject() && again["result"].GetBool());
        EXPECT_EQ(NamesOf(first["body"]["data"]), window.names);
        EXPECT_EQ(text(first["body"]), text(again["body"]));
    }
}

TEST_F(LaneCommandsEndToEnd, CounterIsThinnedAndRanksAlign)
{
    const auto counter = Ask("unit/counter", R"({"rankId":"0","pid":"1","threadName":"mem","threadId":"mem",)"
                                             R"("metaType":"TEXT","startTime":0,"endTime":1000000})");
    ASSERT_TRUE(counter.IsObject() && counter["result"].GetBool());
    // 20001 changing samples thinned to 10000, then the last sample once more so the lane
    // reaches its end.
    const auto& samples = counter["body"]["data"];
    ASSERT_TRUE(samples.IsArray());
    ASSERT_EQ(samples.Size(), 10001u);
    EXPECT_EQ(samples[0]["value"]["value"].GetInt(), 0);  // values come as JSON, not as text
    EXPECT_EQ(samples[10000]["value"]["value"].GetInt(), 20000);
    EXPECT_EQ(samples[10000]["timestamp"].GetUint64(), 100000u);

    // A narrow window of the kept samples: the window's first sample, its changes, its last.
    const auto narrow = Ask("unit/counter", R"({"rankId":"0","pid":"1","threadName":"mem","threadId":"mem",)"
                                            R"("metaType":"TEXT","startTime":50000,"endTime":50000})");
    ASSERT_TRUE(narrow.IsObject() && narrow["result"].GetBool());
    const auto& point = narrow["body"]["data"];
    ASSERT_EQ(point.Size(), 201u);  // samples 10000-10199 share 50 us, each a change, then the last again
    EXPECT_EQ(point[0]["value"]["value"].GetInt(), 10000);
    EXPECT_EQ(point[200]["value"]["value"].GetInt(), 10199);

    // "matmul" at 30 us on rank 0 is the first of its name; rank 1's is 7 us later.
    const std::string align = R"({"sliceName":"matmul","rankId":"0","fileId":"0","pid":"1","metaType":"TEXT",)"
                              R"("id":"x","startTime":"30000","duration":10000,"alignType":)";
    for (const auto& [type, offset] : {std::pair<std::string, int64_t>{"\"LEFT\"", 7000}, {"\"RIGHT\"", 7000}}) {
        const auto answer = Ask("timeline/rankOffset", align + type + "}");
        ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool()) << type;
        ASSERT_EQ(answer["body"]["result"].Size(), 1u);
        EXPECT_STREQ(answer["body"]["result"][0]["rankId"].GetString(), "1");
        EXPECT_EQ(answer["body"]["result"][0]["offset"].GetInt64(), offset) << type;
    }
}

// A backend whose budget keeps nothing drops every lane and every counter's samples as soon as
// they are read: each of its answers is read again, and must be the answer of a backend that
// keeps them (asked twice there: read, then from what it kept).
TEST_F(LaneCommandsEndToEnd, AnswersReadAgainAfterTheBudgetDroppedWhatTheyKeptAreTheSame)
{
    const auto text = [](const rapidjson::Value& value) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        value.Accept(writer);
        return std::string(buffer.GetString());
    };
    const auto counter = [](const std::string& card, uint64_t start, uint64_t end) {
        return R"({"rankId":")" + card + R"(","pid":"1","threadName":"mem","threadId":"mem","metaType":"TEXT",)"
               R"("startTime":)" + std::to_string(start) + R"(,"endTime":)" + std::to_string(end) + "}";
    };
    const std::vector<std::pair<std::string, std::string>> requests{
        {"unit/threadTraces", Lane("2")},
        {"unit/threadTraces", Lane("4", "", "1", 190000, 215000)},
        {"unit/threadTraces", Lane("3", "", "1")},
        {"unit/threadTraces", Lane("2", "", "0", 25000, 27000)},
        {"unit/counter", counter("0", 0, 1000000)},
        {"unit/counter", counter("1", 50000, 50000)},
        {"unit/counter", counter("0", 0, 10)},
        {"unit/threadTraces", Lane("2")},
    };
    ServerProcess keepsNothing({"--keptMemory=1"});
    ASSERT_TRUE(keepsNothing.IsListening()) << keepsNothing.ReadLog();
    WsTestClient other;
    ASSERT_EQ(other.Connect(keepsNothing.Port()), 101);
    std::vector<std::string> otherCards;
    ASSERT_TRUE(ImportInto(other, otherCards)) << keepsNothing.ReadLog();
    for (const auto& [command, params] : requests) {
        SCOPED_TRACE(command + " " + params);
        const auto first = Ask(command, params);
        const auto kept = Ask(command, params);
        const auto readAgain = AskOf(other, command, params);
        ASSERT_TRUE(first.IsObject() && first["result"].GetBool());
        ASSERT_TRUE(kept.IsObject() && kept["result"].GetBool());
        ASSERT_TRUE(readAgain.IsObject() && readAgain["result"].GetBool());
        EXPECT_EQ(text(first["body"]), text(kept["body"]));
        EXPECT_EQ(text(first["body"]), text(readAgain["body"]));
    }
}

TEST_F(LaneCommandsEndToEnd, RefusalsCarryTheirCodes)
{
    struct Case {
        std::string command;
        std::string params;
        int code;
    };
    const Case cases[] = {
        {"unit/threadTraces", Lane("2", "", "0", 9, 1), 1101},
        {"unit/threadTraces", Lane("2", "", "no-such-card"), 3001},
        {"unit/threads", R"({"rankId":"0","startTime":0,"endTime":1000000,"startDepth":"3","endDepth":"2"})", 1101},
        {"unit/threadDetail", R"({"rankId":"0","pid":"1","tid":"2","metaType":"TEXT","id":"1--2"})", 1101},
        {"query/all/same/operators/duration",
         R"({"rankId":"0","name":"matmul","orderBy":"dur ation","order":"descend","current":1,"pageSize":10})", 1101},
        {"unit/setCardAlias", R"({"rankId":"0","cardAlias":"a\tb"})", 1101},
        {"unit/setCardAlias", R"({"rankId":"no-such-rank","cardAlias":"fine"})", 3001},
    };
    for (const auto& test : cases) {
        const auto answer = Ask(test.command, test.params);
        ASSERT_TRUE(answer.IsObject()) << test.params;
        EXPECT_FALSE(answer["result"].GetBool()) << test.params;
        ASSERT_TRUE(answer.HasMember("error")) << test.params;
        EXPECT_EQ(answer["error"]["code"].GetInt(), test.code) << test.command << " " << test.params;
    }
    const auto lonely = Ask("timeline/rankOffset",
                            R"({"sliceName":"nothing","rankId":"0","fileId":"0","pid":"1","metaType":"TEXT",)"
                            R"("startTime":"1","duration":1,"alignType":"LEFT"})");
    ASSERT_TRUE(lonely.IsObject());
    EXPECT_FALSE(lonely["result"].GetBool());
    EXPECT_EQ(lonely["error"]["code"].GetInt(), 1);
}

}  // namespace
