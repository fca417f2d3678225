// The Summary readers and the leaks converter as the front end meets them: the real backend,
// after an "import/action" of a generated profiler database, over the WebSocket. A parsed
// request is answered (a leaks command, which has no handler yet, with the module's
// "Unknown command: ..." failure); a refused one gets one failed answer with the reader's text
// and a log line.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ImportRoad.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::RequestJson;

const std::string CONFIG = R"J("algorithm":"megatron-lm(tp-cp-ep-dp-pp)","tpSize":1,"ppSize":1,"dpSize":1)J";

// Commands with parameters their readers accept.
const std::vector<std::pair<std::string, std::string>> SUMMARY_COMMANDS = {
    {"summary/queryTopData", R"({"isCompare":false,"clusterPath":"/c"})"},
    {"summary/statistic", R"({"rankId":"0","timeFlag":"compute","stepId":"1","clusterPath":"/c"})"},
    {"summary/queryComputeDetail", R"({"rankId":"0","dbPath":"/d","currentPage":1,"pageSize":10,"orderBy":"name"})"},
    {"summary/queryCommunicationDetail", R"({"rankId":"0","currentPage":1,"pageSize":10,"order":"ascend"})"},
    {"summary/query/parallelStrategy", R"({"clusterPath":"/c"})"},
    {"summary/set/parallelStrategy", "{" + CONFIG + R"(,"clusterPath":"/c"})"},
    {"parallelism/pipeline/fwdBwdTimeline", R"J({"stepId":"1","stageId":"(0)","clusterPath":"/c"})J"},
    {"parallelism/arrangement/all", "{" + CONFIG + R"(,"epSize":1,"dimension":"ep-dp","clusterPath":"/c"})"},
    {"parallelism/performance/data", "{" + CONFIG + R"(,"epSize":1,"dimension":"ep-dp","step":"1"})"},
    {"summary/importExpertData", R"({"filePath":"/x","version":"v1","clusterPath":"/c"})"},
    {"summary/queryExpertHotspot", R"({"modelStage":"decode","version":"v1","layerNum":2,"denseLayerList":[0]})"},
    {"summary/queryModelInfo", R"({"clusterPath":"/c"})"},
    {"summary/slowRank/advisor", "{" + CONFIG + R"(,"epSize":1,"dimension":"ep-dp-pp"})"},
};

const std::vector<std::pair<std::string, std::string>> LEAKS_COMMANDS = {
    {"Memory/leaks/allocations", R"({"deviceId":"0","eventType":"HAL","optimized":true})"},
    {"Memory/leaks/blocks", R"({"deviceId":"0","eventType":"HAL","isTable":true,"currentPage":1,"pageSize":10})"},
    {"Memory/leaks/details", R"({"deviceId":"0","timestamp":5,"eventType":"HAL"})"},
    {"Memory/leaks/traces", R"({"deviceId":"0","threadId":1})"},
    {"Memory/leaks/events", R"({"deviceId":"0","currentPage":1,"pageSize":10,"orderBy":"id"})"},
    {"Memory/snapshot/blocks", R"({"deviceId":"0","eventType":"segment"})"},
    {"Memory/snapshot/allocations", R"({"deviceId":"0","eventType":"segment"})"},
    {"Memory/snapshot/allocationLines", R"({"deviceId":"0","eventType":"segment","sliceIndex":0})"},
    {"Memory/snapshot/events", R"({"deviceId":"0","isTable":true,"orderBy":"size"})"},
    {"Memory/snapshot/detail", R"({"deviceId":"0","type":"block","id":1})"},
    {"Memory/snapshot/state", R"({"deviceId":"0","eventId":3})"},
    {"Memory/snapshot/leakStats", R"({"deviceId":"0","startTimestamp":1,"endTimestamp":2})"},
};

class AnalysisReadersEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsListening()) << server.ReadLog();
        ASSERT_EQ(client.Connect(server.Port()), 101);
        ASSERT_TRUE(Vorn::Test::ImportSampleProfilerJob(client, data.Path(), ++lastId)) << server.ReadLog();
    }

    // The next response, skipping events.
    std::optional<Vorn::Test::NamedMessage> NextResponse()
    {
        for (int i = 0; i < 100; ++i) {
            auto message = Vorn::Test::ReceiveNamedMessage(client);
            if (!message.has_value() || !message->isEvent) {
                return message;
            }
        }
        return std::nullopt;
    }

    // The answer to the request, whatever its result.
    std::optional<Vorn::Test::NamedMessage> ExpectAnswered(const std::string& module, const std::string& command,
                                                           const std::string& params)
    {
        EXPECT_TRUE(client.SendText(RequestJson(++lastId, module, command, params)));
        auto answer = NextResponse();
        EXPECT_TRUE(answer.has_value()) << command << "\n" << server.ReadLog();
        if (answer.has_value()) {
            EXPECT_EQ(answer->name, command) << answer->text;
            EXPECT_EQ(answer->json["requestId"].GetInt(), lastId) << answer->text;
        }
        return answer;
    }

    // Read and handed to its handler, which fails it (the project holds no leak dump); an
    // empty `message`: any handler text, never the unknown-command one.
    void ExpectFailedAnswer(const std::string& module, const std::string& command, const std::string& params,
                            const std::string& message = "")
    {
        const auto answer = ExpectAnswered(module, command, params);
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->json["result"].GetBool()) << answer->text;
        const std::string text = answer->json["error"]["message"].GetString();
        if (message.empty()) {
            EXPECT_NE(text, "Unknown command: " + command) << answer->text;
        } else {
            EXPECT_EQ(text, message) << answer->text;
        }
    }

    // The reader refuses the message: one failed answer carrying the module's parameter-error
    // code and the reader's text, logged as well; the heart-check sent after it comes next.
    void ExpectRefused(const std::string& module, const std::string& command, const std::string& params,
                       const std::string& text)
    {
        const auto refusal = ExpectAnswered(module, command, params);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_FALSE(refusal->json["result"].GetBool()) << refusal->text;
        EXPECT_EQ(refusal->json["error"]["code"].GetInt(), 1101) << refusal->text;
        EXPECT_EQ(refusal->json["error"]["message"].GetString(), text) << refusal->text;
        ASSERT_TRUE(client.SendText(Vorn::Test::HeartCheckJson(++lastId)));
        const auto answer = NextResponse();
        ASSERT_TRUE(answer.has_value()) << command;
        EXPECT_EQ(answer->name, "heartCheck") << command << ": " << answer->text;
        EXPECT_EQ(answer->json["requestId"].GetInt(), lastId) << command << ": " << answer->text;
        EXPECT_TRUE(server.WaitForLog("Dispatch failed requests, detail: " + text)) << text;
    }

    // Declared before the server: removed once the server has stopped writing into it.
    Vorn::Test::TempDir data{"pendrask-analysis-readers"};
    Vorn::Test::ServerProcess server;
    Vorn::Test::WsTestClient client;
    int lastId = 0;
};

TEST_F(AnalysisReadersEndToEnd, EveryCommandIsParsedAndAnswered)
{
    for (const auto& [command, params] : SUMMARY_COMMANDS) {
        ExpectAnswered("summary", command, params);
    }
    for (const auto& [command, params] : LEAKS_COMMANDS) {
        // With nothing open, a snapshot detail has no body and the leak statistics are zeros.
        if (command == "Memory/snapshot/detail" || command == "Memory/snapshot/leakStats") {
            const auto answer = ExpectAnswered("leaks", command, params);
            ASSERT_TRUE(answer.has_value());
            EXPECT_TRUE(answer->json["result"].GetBool()) << answer->text;
            continue;
        }
        ExpectFailedAnswer("leaks", command, params);
    }
    // Values a check would refuse are not the readers' business.
    ExpectFailedAnswer("leaks", "Memory/leaks/events", R"({"deviceId":3})");
    ExpectAnswered("summary", "summary/statistic", R"({"rankId":"'; DROP TABLE x; --"})");
    ExpectFailedAnswer("leaks", "Memory/snapshot/state", R"({"deviceId":"'; DROP TABLE x; --","eventId":1})");
}

TEST_F(AnalysisReadersEndToEnd, RefusedMessagesGetOneFailedAnswerAndTheServerGoesOn)
{
    const int next = lastId + 1;
    ExpectRefused("leaks", "Memory/leaks/traces", "null",
                  "Request[requestId=" + std::to_string(next) + "] json lacks member params or deviceId or threadId.");
    ExpectRefused("leaks", "Memory/snapshot/detail", R"({"deviceId":"0","type":"block"})",
                  "Request[requestId=" + std::to_string(next + 2) + "] json lacks member params deviceId, type or id.");
    ExpectRefused("leaks", "Memory/leaks/blocks",
                  R"({"deviceId":"0","eventType":"HAL","isTable":true,"filters":{"size":"1"}})",
                  "Invalid filter, detail: column 'size' is not searchable");
    // Column names come from fixed lists; a name that is not there never reaches a query.
    ExpectRefused("leaks", "Memory/leaks/events", R"({"deviceId":"0","orderBy":"'; DROP TABLE x; --"})",
                  "Failed to set orderBy param from param json object: Non-exist column '; DROP TABLE x; --");
    ExpectRefused("leaks", "Memory/snapshot/events",
                  R"({"deviceId":"0","isTable":true,"filters":{"id' OR 1=1 --":"1"}})",
                  "Failed set filters from json param: Invalid filter, detail: Non-exist column 'id' OR 1=1 --'");
    ExpectRefused("summary", "summary/set/parallelStrategy", R"J({"algorithm":"vllm(tp-pp-dp-ep)"})J",
                  "Set parallel strategy request didn't have key: tpSize");
    ExpectRefused("summary", "summary/slowRank/advisor", "[1]",
                  "Query parallelism arrangement request didn't have key: algorithm");
}

}  // namespace
