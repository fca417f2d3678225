// Wide windows of an imported lane asked over the WebSocket right after "parse/success" (laid
// out from the lane digest the import keeps, or from the kept lane once the file's preparation
// is done) and asked again: the same rows, thinned one slice per depth per thousandth of the
// window.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "tests/support/ImportRoad.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

using Vorn::Test::RequestJson;
using Vorn::Test::ServerProcess;
using Vorn::Test::TempDir;
using Vorn::Test::WsTestClient;

constexpr int STEPS = 3000;

// Thread 2 of pid 1: "root" over the whole trace [0, 60000] us (depth 0); "s<k>" [20k, 20k+10]
// (depth 1); "mark" zero-length at 20k+5 for k divisible by 3, with "twin" a second one at
// the mark of s1500 (written last), and a python function at 20k+1 for k divisible by 7
// (depth 2, the python functions apart).
std::string Trace()
{
    std::string text = R"({"traceEvents":[)"
                       R"({"ph":"M","name":"process_name","pid":1,"tid":0,"args":{"name":"host"}},)"
                       R"({"ph":"X","name":"root","pid":1,"tid":2,"ts":0,"dur":60000})";
    const auto slice = [&text](const std::string& name, int ts, int dur, const char* cat) {
        text += R"(,{"ph":"X","name":")" + name + R"(","cat":")" + cat + R"(","pid":1,"tid":2,"ts":)" +
                std::to_string(ts) + R"(,"dur":)" + std::to_string(dur) + "}";
    };
    for (int k = 0; k < STEPS; ++k) {
        slice("s" + std::to_string(k), 20 * k, 10, "op");
        if (k % 3 == 0) {
            slice("mark", 20 * k + 5, 0, "op");
        }
        if (k % 7 == 0) {
            slice("py", 20 * k + 1, 2, "python_function");
        }
    }
    slice("twin", 20 * 1500 + 5, 0, "op");
    return text + "]}";
}

std::string Text(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

class LaneDigestEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        Vorn::Test::MakeTrainingRun(data.Path() / "run0", 0, Trace());
        ASSERT_TRUE(server.IsListening()) << server.ReadLog();
        ASSERT_EQ(client.Connect(server.Port()), 101);
        const std::string params =
            R"({"projectName":"digest","path":[")" + data.Path().string() + R"("],"projectAction":1})";
        ASSERT_TRUE(client.SendText(RequestJson(++id, "timeline", "import/action", params)));
        ASSERT_TRUE(Vorn::Test::ReceiveCommand(client, "parse/success").has_value()) << server.ReadLog();
    }

    rapidjson::Document Lane(uint64_t start, uint64_t end)
    {
        const std::string params = R"({"cardId":"0","processId":"1","threadId":"2","metaType":"TEXT","startTime":)" +
                                   std::to_string(start) + R"(,"endTime":)" + std::to_string(end) +
                                   R"(,"timePerPx":1,"isFilterPythonFunction":true})";
        EXPECT_TRUE(client.SendText(RequestJson(++id, "timeline", "unit/threadTraces", params)));
        auto answer = Vorn::Test::ReceiveCommand(client, "unit/threadTraces");
        EXPECT_TRUE(answer.has_value()) << server.ReadLog();
        return answer.has_value() ? std::move(answer->json) : rapidjson::Document();
    }

    TempDir data{"pendrask-lane-digest"};
    ServerProcess server;
    WsTestClient client;
    int id = 0;
};

TEST_F(LaneDigestEndToEnd, WideWindowsAnswerTheSameThinnedRowsFirstAndLater)
{
    // Times in ns relative to the first slice; the trace spans 60 ms.
    const std::vector<std::pair<uint64_t, uint64_t>> windows{
        {0, 60000000}, {0, 120000000}, {15000000, 45000000}, {29999000, 59000000}, {7, 59999993}};
    std::vector<std::string> first;
    for (const auto& [start, end] : windows) {
        const auto answer = Lane(start, end);
        ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool()) << Text(answer);
        first.push_back(Text(answer["body"]));
    }
    // The whole trace in 60 us windows: s0 opens the first (to 60 us) and s3 ends it, the
    // longest of equal slices being the later; s4 opens the next (80-140 us) and s7 wins it.
    // The marks of s1497 and s1500 share a window at depth 2, where "twin" comes last.
    const auto whole = Lane(0, 60000000);
    const auto& rows = whole["body"]["data"];
    ASSERT_GE(rows.Size(), 3u);
    const auto namesAt = [&rows](unsigned depth) {
        std::set<std::string> names;
        for (const auto& slice : rows[depth].GetArray()) {
            names.insert(slice["name"].GetString());
        }
        return names;
    };
    const std::set<std::string> depthOne = namesAt(1);
    EXPECT_TRUE(depthOne.contains("s3") && depthOne.contains("s7"));
    EXPECT_FALSE(depthOne.contains("s0") || depthOne.contains("s4"));
    EXPECT_TRUE(namesAt(2).contains("twin"));
    for (const auto& row : rows.GetArray()) {
        for (const auto& slice : row.GetArray()) {
            EXPECT_STRNE(slice["name"].GetString(), "py");
        }
    }
    for (size_t i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE(std::to_string(windows[i].first) + "-" + std::to_string(windows[i].second));
        EXPECT_EQ(Text(Lane(windows[i].first, windows[i].second)["body"]), first[i]);
    }
}

}  // namespace
