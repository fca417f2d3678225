// Hostile timeline requests over the WebSocket, after an "import/action" of a small trace:
// long texts in name-like parameters, unknown meta types and empty parameters, and lists of
// lanes that do not exist. Each request gets exactly one answer, the backend stays up, and
// unknown lanes leave nothing behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

namespace {

using Vorn::Test::BackendSession;

constexpr size_t LONG_TEXT = 65536;

// Process 1, thread 2: "first" at 10 us, "second" at 20 us.
std::string SmallTrace()
{
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "host").Thread(1, 2, "main").Slice(1, 2, "first", 10, 5).Slice(1, 2, "second", 20, 5);
    return trace.Text();
}

std::string LaneParams(const std::string& threadId, const std::string& threadIdList = "[]")
{
    return R"({"cardId":"0","processId":"1","threadId":")" + threadId + R"(","threadIdList":)" + threadIdList +
           R"(,"metaType":"TEXT","startTime":0,"endTime":1000000,"timePerPx":1})";
}

// The names of every slice of a lane answer, row by row.
std::vector<std::string> SliceNames(const rapidjson::Document& answer)
{
    std::vector<std::string> names;
    for (const auto& row : answer["body"]["data"].GetArray()) {
        for (const auto& item : row.GetArray()) {
            names.emplace_back(item["name"].GetString());
        }
    }
    return names;
}

class HostileTimelineRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.IsReady());
        Vorn::Test::MakeTrainingRun(data.Path() / "job" / "run0", 0, SmallTrace());
        ASSERT_EQ(BackendSession::Cards(backend.Import("job", data.Path() / "job")), std::vector<std::string>{"0"})
            << backend.Server().ReadLog();
    }

    // Sends the request and returns its answer (events skipped); then a heart check must be
    // answered with no second answer of the command before it: nothing else was sent for
    // the request, and the backend still serves.
    rapidjson::Document AskOnce(const std::string& command, const std::string& params)
    {
        auto& client = backend.Client();
        EXPECT_TRUE(client.SendText(Vorn::Test::RequestJson(++id, "timeline", command, params)));
        auto answer = Vorn::Test::ReceiveCommand(client, command);
        EXPECT_TRUE(answer.has_value()) << command << " got no answer\n" << backend.Server().ReadLog();
        EXPECT_TRUE(client.SendText(Vorn::Test::HeartCheckJson(++id)));
        std::vector<std::string> seen;
        EXPECT_TRUE(Vorn::Test::ReceiveCommand(client, "heartCheck", &seen).has_value()) << command << ": no heartbeat";
        EXPECT_EQ(std::count(seen.begin(), seen.end(), command), 0) << command << " answered twice";
        return answer.has_value() ? std::move(answer->json) : rapidjson::Document();
    }

    Vorn::Test::TempDir data{"pendrask-hostile-timeline"};
    BackendSession backend;
    int id = 1000;
};

TEST_F(HostileTimelineRequests, LongTextsInNameParametersAreJudgedNotFatal)
{
    const std::string valid(LONG_TEXT, 'a');
    const std::string invalid = valid + " ";
    struct Case {
        std::string command;
        std::string params;
        int refusal;  // the code of the failed answer; 0: any answer
    };
    const auto orderBy = [](const std::string& text) { return R"(,"orderBy":")" + text + R"(","order":"ascend"})"; };
    const std::string page = R"({"rankId":"0","layer":"Python","current":1,"pageSize":10)";
    const std::string events = R"({"rankId":"0","pid":"1","processName":"host","currentPage":1,"pageSize":10)";
    const std::string operators = R"({"rankId":"0","name":"first","current":1,"pageSize":10,"processes":[]})";
    const std::vector<Case> cases = {
        {"unit/threadDetail", R"({"rankId":"0","pid":"1","tid":"2","metaType":"TEXT","id":")" + valid + R"("})", 0},
        {"unit/threadDetail", R"({"rankId":"0","pid":"1","tid":"2","metaType":"TEXT","id":")" + invalid + R"("})",
         1101},
        // The layers and the events view judge the order column where they build their query.
        {"unit/systemView", page + orderBy(invalid), 9111},
        {"unit/systemViewTrace", page + orderBy(invalid), 9111},
        {"unit/eventView", events + orderBy(invalid), 9102},
        {"query/all/same/operators/duration", operators.substr(0, operators.size() - 1) + orderBy(invalid), 1101},
    };
    for (const Case& c : cases) {
        const auto answer = AskOnce(c.command, c.params);
        ASSERT_TRUE(answer.IsObject()) << c.command;
        if (c.refusal != 0) {
            EXPECT_FALSE(answer["result"].GetBool()) << c.command;
            EXPECT_EQ(answer["error"]["code"].GetInt(), c.refusal) << c.command << BackendSession::Text(answer);
        }
    }
}

TEST_F(HostileTimelineRequests, UnknownMetaTypesAndEmptyParametersGetOneFailedAnswer)
{
    struct Case {
        std::string command;
        std::string params;
        std::string message;
    };
    const auto detail = [](const std::string& metaType) {
        return R"({"rankId":"0","pid":"1","tid":"2","id":"1","metaType":")" + metaType + R"("})";
    };
    const auto lane = [](const std::string& metaType) {
        return R"({"cardId":"0","processId":"1","threadId":"2","metaType":")" + metaType +
               R"(","startTime":0,"endTime":1000000,"timePerPx":1})";
    };
    const std::string threadDetailFailure = "Failed to handle the request unit/threadDetail: unknown metaType ";
    const std::string threadTracesFailure = "Failed to handle the request unit/threadTraces: unknown metaType ";
    const std::vector<Case> cases = {
        {"unit/threadDetail", detail("x"), threadDetailFailure + "\"x\""},
        {"unit/threadDetail", detail(""), threadDetailFailure + "\"\""},
        {"unit/threadDetail", detail("COUNTER"), threadDetailFailure + "\"COUNTER\""},
        {"unit/threadDetail", "{}", threadDetailFailure + "\"\""},
        {"unit/threadTraces", lane("x"), threadTracesFailure + "\"x\""},
        {"unit/threadTraces", lane(""), threadTracesFailure + "\"\""},
        {"unit/threadTraces", lane("COUNTER"), threadTracesFailure + "\"COUNTER\""},
    };
    for (const Case& c : cases) {
        const auto answer = AskOnce(c.command, c.params);
        ASSERT_TRUE(answer.IsObject()) << c.params;
        EXPECT_FALSE(answer["result"].GetBool()) << c.params;
        ASSERT_TRUE(answer.HasMember("error")) << c.params;
        EXPECT_EQ(answer["error"]["message"].GetString(), c.message) << c.params;
    }
    // Empty parameters of the lane command: the window check refuses them before any lane.
    const auto empty = AskOnce("unit/threadTraces", "{}");
    ASSERT_TRUE(empty.IsObject());
    EXPECT_FALSE(empty["result"].GetBool());
    // The writers wrote every failure: none was refused.
    for (const std::string& line : backend.ErrorLines()) {
        EXPECT_EQ(line.find("is not of the class its writer takes"), std::string::npos) << line;
    }
}

TEST_F(HostileTimelineRequests, UnknownLanesAreNotDrawnAndLeaveNoTrack)
{
    // 10^5 lanes that do not exist, one that does, and that one again.
    std::string list = "[";
    for (int i = 0; i < 100000; ++i) {
        list += "\"u" + std::to_string(i) + "\",";
    }
    list += R"("2","2"])";
    const auto merged = AskOnce("unit/threadTraces", LaneParams("", list));
    ASSERT_TRUE(merged.IsObject() && merged["result"].GetBool()) << BackendSession::Text(merged);
    EXPECT_EQ(SliceNames(merged), (std::vector<std::string>{"first", "second"}));
    const std::string log = backend.Server().ReadLog();
    EXPECT_NE(log.find("lanes asked: 100002, distinct: 100001, drawn: 1"), std::string::npos);
    EXPECT_EQ(log.find("tid: u7"), std::string::npos) << "one summary line, not one per lane";

    // A lane of its own that the trace does not have gets no track, however often it is asked.
    for (const char* thread : {"nobody", "nobody", "python_stack:text:nobody"}) {
        const auto unknown = AskOnce("unit/threadTraces", LaneParams(thread));
        ASSERT_TRUE(unknown.IsObject() && unknown["result"].GetBool()) << thread;
        EXPECT_TRUE(SliceNames(unknown).empty()) << thread;
    }
    EXPECT_TRUE(backend.Server().WaitForLog("tid: nobody, trackId: 0,"));
    const auto threads = AskOnce("unit/threads", R"({"rankId":"0","startTime":0,"endTime":1000000,)"
                                                 R"("metadataList":[{"pid":"1","tid":"nobody","metaType":"TEXT"}]})");
    ASSERT_TRUE(threads.IsObject());
    // The real lane keeps the track it got at import.
    const auto known = AskOnce("unit/threadTraces", LaneParams("2"));
    ASSERT_TRUE(known.IsObject() && known["result"].GetBool());
    EXPECT_EQ(SliceNames(known), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(backend.Server().WaitForLog("tid: 2, trackId: "));
    EXPECT_EQ(backend.Server().ReadLog().find("tid: 2, trackId: 0,"), std::string::npos);
}

}  // namespace
