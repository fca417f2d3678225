// The flow commands and the lane summary over the WebSocket, after an "import/action" of a
// JSON trace built here or of a profiler database: "unit/flows", "flow/categoryList",
// "flow/categoryEvents" and "unit/threadTracesSummary" answer the rows the data holds, whether
// a lane was drawn before or not.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/ProfilerFlowFixture.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Test::BackendSession;
using Vorn::Test::TempDir;

constexpr int HOST = 1;
constexpr int MAIN = 2;
constexpr int LOADER = 3;
constexpr int DEVICE = 9;
constexpr int STREAM = 7;

// Host thread 2 nests three depths: "step" > "forward" > "launchA", "launchB" and "step" >
// "backward" > "launchC"; thread 3 holds "loader" and "reader"; the device stream runs one
// kernel per launch. Its lanes sorted by depth and by start differ, as real lanes do.
// Flows: async_npu 1-3 from each launch to its kernel, fwdbwd 4 from "forward" to
// "backward", dataloader 5 from "reader" to "backward". Times in microseconds; the minimum
// timestamp is "step"'s start, 10 us.
std::string FlowTrace()
{
    Vorn::Test::JsonTraceText trace;
    trace.Process(HOST, "python3", "CPU").Thread(HOST, MAIN, "main").Thread(HOST, LOADER, "loader");
    trace.Process(DEVICE, "Zorbel Hardware", "NPU").Thread(DEVICE, STREAM, "Stream 7");
    trace.Slice(HOST, MAIN, "step", 10, 200)
        .Slice(HOST, MAIN, "forward", 20, 80)
        .Slice(HOST, MAIN, "launchA", 30, 5)
        .Slice(HOST, MAIN, "launchB", 60, 5)
        .Slice(HOST, MAIN, "backward", 110, 90)
        .Slice(HOST, MAIN, "launchC", 150, 5)
        .Slice(HOST, LOADER, "loader", 40, 10)
        .Slice(HOST, LOADER, "reader", 120, 20)
        .Slice(DEVICE, STREAM, "KernelA", 37, 10)
        .Slice(DEVICE, STREAM, "KernelB", 70, 10)
        .Slice(DEVICE, STREAM, "KernelC", 160, 10);
    trace.Flow("s", "1", "async_npu", HOST, MAIN, 30).Flow("f", "1", "async_npu", DEVICE, STREAM, 37);
    trace.Flow("s", "2", "async_npu", HOST, MAIN, 60).Flow("f", "2", "async_npu", DEVICE, STREAM, 70);
    trace.Flow("s", "3", "async_npu", HOST, MAIN, 150).Flow("f", "3", "async_npu", DEVICE, STREAM, 160);
    trace.Flow("s", "4", "fwdbwd", HOST, MAIN, 20).Flow("f", "4", "fwdbwd", HOST, MAIN, 110);
    trace.Flow("s", "5", "dataloader", HOST, LOADER, 120).Flow("f", "5", "dataloader", HOST, MAIN, 110);
    return trace.Text();
}

struct Slice {
    std::string id;
    std::string name;
    uint64_t start = 0;  // ns after the minimum timestamp
    uint64_t end = 0;
    int tid = 0;
};

std::string LaneParams(int pid, int tid)
{
    return R"({"cardId":"0","processId":")" + std::to_string(pid) + R"(","threadId":")" + std::to_string(tid) +
           R"(","metaType":"TEXT","startTime":0,"endTime":1000000,"timePerPx":1})";
}

std::string FlowsParams(const Slice& slice, int pid)
{
    return R"({"rankId":"0","pid":")" + std::to_string(pid) + R"(","tid":")" + std::to_string(slice.tid) +
           R"(","id":")" + slice.id + R"(","metaType":"TEXT","startTime":)" + std::to_string(slice.start) +
           R"(,"endTime":)" + std::to_string(slice.end) + "}";
}

// One arrow as the user sees it: category, then each end's lane, start and slice.
using Arrow = std::tuple<std::string, std::string, uint64_t, std::string, std::string, uint64_t, std::string>;

std::set<Arrow> ArrowsOf(const rapidjson::Value& body)
{
    std::set<Arrow> arrows;
    for (const auto& category : body["unitAllFlows"].GetArray()) {
        for (const auto& flow : category["flows"].GetArray()) {
            const auto& from = flow["from"];
            const auto& to = flow["to"];
            arrows.emplace(category["cat"].GetString(), from["tid"].GetString(), from["timestamp"].GetUint64(),
                           from["id"].GetString(), to["tid"].GetString(), to["timestamp"].GetUint64(),
                           to["id"].GetString());
        }
    }
    return arrows;
}

class FlowCommandsEndToEnd : public ::testing::Test {
protected:
    // Imports the trace (a copy of its own for each backend) as rank 0.
    static bool ImportTrace(BackendSession& backend, const TempDir& data, const std::string& copy)
    {
        Vorn::Test::MakeTrainingRun(data.Path() / copy / "run0", 0, FlowTrace());
        const auto messages = backend.Import(copy, data.Path() / copy);
        return BackendSession::Cards(messages) == std::vector<std::string>{"0"};
    }

    // Every slice of a drawn lane, by name.
    static void ReadLane(const rapidjson::Document& lane, int tid, std::map<std::string, Slice>& slices)
    {
        ASSERT_TRUE(lane.IsObject() && lane["result"].GetBool());
        for (const auto& row : lane["body"]["data"].GetArray()) {
            for (const auto& item : row.GetArray()) {
                Slice slice{item["id"].GetString(), item["name"].GetString(), item["startTime"].GetUint64(),
                            item["endTime"].GetUint64(), tid};
                slices[slice.name] = slice;
            }
        }
    }

    void SetUp() override
    {
        ASSERT_TRUE(drawn.IsReady());
        ASSERT_TRUE(ImportTrace(drawn, data, "drawn")) << drawn.Server().ReadLog();
        for (const int tid : {MAIN, LOADER}) {
            ReadLane(drawn.Ask("unit/threadTraces", LaneParams(HOST, tid)), tid, slices);
        }
        ReadLane(drawn.Ask("unit/threadTraces", LaneParams(DEVICE, STREAM)), STREAM, slices);
        ASSERT_EQ(slices.size(), 11u);
    }

    std::set<Arrow> Arrows(BackendSession& backend, const std::string& name)
    {
        const Slice& slice = slices.at(name);
        const auto answer = backend.Ask("unit/flows", FlowsParams(slice, slice.tid == STREAM ? DEVICE : HOST));
        EXPECT_TRUE(answer.IsObject() && answer["result"].GetBool()) << name;
        return answer.IsObject() ? ArrowsOf(answer["body"]) : std::set<Arrow>{};
    }

    Arrow Expected(const std::string& category, const std::string& from, const std::string& to)
    {
        const Slice& start = slices.at(from);
        const Slice& end = slices.at(to);
        return {category, std::to_string(start.tid), start.start, start.id, std::to_string(end.tid), end.start, end.id};
    }

    TempDir data{"pendrask-flow-commands"};
    BackendSession drawn;
    std::map<std::string, Slice> slices;
};

TEST_F(FlowCommandsEndToEnd, FlowsOfASliceAreTheSameBeforeAndAfterItsLaneWasDrawn)
{
    // Drawing stores the lanes in the shared slice cache, the detail panel reads it again.
    for (const auto& [name, slice] : slices) {
        const int pid = slice.tid == STREAM ? DEVICE : HOST;
        const auto detail = drawn.Ask("unit/threadDetail", R"({"rankId":"0","pid":")" + std::to_string(pid) +
                                                               R"(","tid":")" + std::to_string(slice.tid) +
                                                               R"(","metaType":"TEXT","id":")" + slice.id + R"("})");
        ASSERT_TRUE(detail.IsObject() && detail["result"].GetBool()) << name;
    }
    BackendSession fresh;
    ASSERT_TRUE(fresh.IsReady());
    ASSERT_TRUE(ImportTrace(fresh, data, "fresh")) << fresh.Server().ReadLog();

    const std::map<std::string, std::set<Arrow>> expected = {
        {"launchA", {Expected("async_npu", "launchA", "KernelA")}},
        {"KernelA", {Expected("async_npu", "launchA", "KernelA")}},
        {"launchB", {Expected("async_npu", "launchB", "KernelB")}},
        {"launchC", {Expected("async_npu", "launchC", "KernelC")}},
        {"KernelB", {Expected("async_npu", "launchB", "KernelB")}},
        {"KernelC", {Expected("async_npu", "launchC", "KernelC")}},
        {"forward", {Expected("fwdbwd", "forward", "backward")}},
        {"reader", {Expected("dataloader", "reader", "backward")}},
        {"backward", {Expected("fwdbwd", "forward", "backward"), Expected("dataloader", "reader", "backward")}},
    };
    for (const auto& [name, arrows] : expected) {
        EXPECT_EQ(Arrows(fresh, name), arrows) << name << " on a fresh backend";
        EXPECT_EQ(Arrows(drawn, name), arrows) << name << " after drawing";
    }
    // Slices without flows answer an empty list, drawn or not.
    EXPECT_TRUE(Arrows(drawn, "step").empty());
    EXPECT_TRUE(Arrows(fresh, "loader").empty());

    // Expected conditions are no errors: a trace without kernel files, the folder that
    // detection tests for every kind.
    for (const std::string& line : drawn.ErrorLines()) {
        EXPECT_EQ(line.find("no such table: kernel_detail"), std::string::npos) << line;
        EXPECT_EQ(line.find("Import file is a folder"), std::string::npos) << line;
    }
}


TEST_F(FlowCommandsEndToEnd, CategoriesCategoryEventsAndLaneSummariesComeFromTheTrace)
{
    const auto categories = drawn.Ask("flow/categoryList", R"({"rankId":"0"})");
    ASSERT_TRUE(categories.IsObject() && categories["result"].GetBool());
    std::set<std::string> names;
    for (const auto& name : categories["body"]["category"].GetArray()) {
        names.insert(name.GetString());
    }
    EXPECT_EQ(names, (std::set<std::string>{"async_npu", "dataloader", "fwdbwd"}));

    const auto events = drawn.Ask("flow/categoryEvents", R"({"rankId":"0","category":"async_npu","startTime":0,)"
                                                         R"("endTime":1000000,"timePerPx":1,"metadataList":[]})");
    ASSERT_TRUE(events.IsObject() && events["result"].GetBool());
    std::set<std::tuple<std::string, uint64_t, std::string, uint64_t>> arrows;
    for (const auto& flow : events["body"]["flowDetailList"].GetArray()) {
        EXPECT_STREQ(flow["category"].GetString(), "async_npu");
        arrows.emplace(flow["from"]["tid"].GetString(), flow["from"]["timestamp"].GetUint64(),
                       flow["to"]["tid"].GetString(), flow["to"]["timestamp"].GetUint64());
    }
    const std::set<std::tuple<std::string, uint64_t, std::string, uint64_t>> launches = {
        {"2", 20000, "7", 27000}, {"2", 50000, "7", 60000}, {"2", 140000, "7", 150000}};
    EXPECT_EQ(arrows, launches) << BackendSession::Text(events);

    // Host lanes merge into "step"; the device's kernels lie far apart for a 1 ms window.
    const auto summary = [this](int pid) {
        const auto answer =
            drawn.Ask("unit/threadTracesSummary", R"({"cardId":"0","processId":")" + std::to_string(pid) +
                                                      R"(","metaType":"TEXT","startTime":0,"endTime":1000000})");
        EXPECT_TRUE(answer.IsObject() && answer["result"].GetBool()) << pid;
        std::vector<std::pair<uint64_t, uint64_t>> spans;
        for (const auto& span : answer["body"]["data"].GetArray()) {
            spans.emplace_back(span["startTime"].GetUint64(), span["duration"].GetUint64());
        }
        return spans;
    };
    EXPECT_EQ(summary(HOST), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 200000}}));
    EXPECT_EQ(summary(DEVICE),
              (std::vector<std::pair<uint64_t, uint64_t>>{{27000, 10000}, {60000, 10000}, {150000, 10000}}));
}

// The flow fixture's profiler database (ProfilerFlowFixture): the framework call "aten::add"
// (PYTORCH_API row 1) launches the kernel of TASK row 1 through the runtime call of connection
// 100. Times from the session start, 500 ns.
TEST(FlowCommandsOnProfilerEndToEnd, CategoriesFlowsCategoryEventsAndLaneSummaries)
{
    Vorn::Test::TempDir data{"pendrask-profiler-flows"};
    const auto db = data.Path() / "job" / "node" / "dravik_1.db";
    std::filesystem::create_directories(db.parent_path());
    Vorn::Test::ProfilerFlowFixture::Sample().Build(db);
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    const auto cards = BackendSession::Cards(backend.Import("job", data.Path() / "job"));
    ASSERT_EQ(cards.size(), 2u) << backend.Server().ReadLog();
    const std::string& rank = cards.front();

    const auto categories = backend.Ask("flow/categoryList", R"({"rankId":")" + rank + R"("})");
    ASSERT_TRUE(categories.IsObject() && categories["result"].GetBool());
    std::vector<std::string> names;
    for (const auto& name : categories["body"]["category"].GetArray()) {
        names.emplace_back(name.GetString());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"HostToDevice", "KvIx", "async_npu", "async_task_queue", "fwdbwd"}));

    const auto flows = backend.Ask("unit/flows", R"({"rankId":")" + rank + R"(","pid":"7","tid":"pytorch","id":"1",)"
                                                 R"("metaType":"PYTORCH_API","startTime":500,"endTime":4500})");
    ASSERT_TRUE(flows.IsObject() && flows["result"].GetBool());
    // (category, from name, from lane, to name, to lane, to rank)
    std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>> arrows;
    for (const auto& category : flows["body"]["unitAllFlows"].GetArray()) {
        for (const auto& flow : category["flows"].GetArray()) {
            arrows.emplace_back(category["cat"].GetString(), flow["from"]["name"].GetString(),
                                flow["from"]["tid"].GetString(), flow["to"]["name"].GetString(),
                                flow["to"]["tid"].GetString(), flow["to"]["rankId"].GetString());
        }
    }
    EXPECT_EQ(arrows, (decltype(arrows){{"HostToDevice", "LaunchKernel", "5000", "Add_VectorKernel", "2", rank},
                                       {"async_npu", "aten::add", "pytorch", "Add_VectorKernel", "2", rank}}))
        << BackendSession::Text(flows);

    // Both ends of the one "async_npu" flow, the device end on the lane of its device.
    const auto events = backend.Ask("flow/categoryEvents", R"({"rankId":")" + rank +
                                                               R"(","category":"async_npu","startTime":0,)"
                                                               R"("endTime":100000,"timePerPx":1,"metadataList":[]})");
    ASSERT_TRUE(events.IsObject() && events["result"].GetBool());
    ASSERT_EQ(events["body"]["flowDetailList"].Size(), 1u) << BackendSession::Text(events);
    const auto& launch = events["body"]["flowDetailList"][0];
    EXPECT_EQ(launch["from"]["timestamp"].GetUint64(), 500u);
    EXPECT_EQ(launch["from"]["rankId"].GetString(), rank);
    EXPECT_EQ(launch["to"]["timestamp"].GetUint64(), 2100u);
    EXPECT_EQ(launch["to"]["rankId"].GetString(), rank);

    // The device lane's summary: its tasks, the two that overlap at 6500 and 6550 as one span.
    const auto summary = backend.Ask("unit/threadTracesSummary",
                                     R"({"cardId":")" + rank + R"(","processId":"Zorbel Hardware",)"
                                                               R"("metaType":"Zorbel Hardware","startTime":0,"endTime":10000})");
    ASSERT_TRUE(summary.IsObject() && summary["result"].GetBool());
    std::vector<std::string> spans;
    for (const auto& span : summary["body"]["data"].GetArray()) {
        spans.push_back(std::to_string(span["startTime"].GetUint64()) + "|" +
                        std::to_string(span["duration"].GetUint64()));
    }
    EXPECT_EQ(spans, (std::vector<std::string>{"2100|300", "2600|200", "3000|300", "3500|600", "6500|150", "6800|100",
                                               "7100|100"}));
}

}  // namespace
