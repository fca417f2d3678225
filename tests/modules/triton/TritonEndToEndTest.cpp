// The Triton memory views over the WebSocket, after an "import/action" of "memory_info.json"
// files written here: the reply, then "parse/tritonCompleted" or "parse/fail", then the three
// commands answering with the file's data; broken files and hostile parameters each answered
// once while the backend goes on serving.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::MemberNames;
using Vorn::Test::Answer;
using Vorn::Test::RequestJson;

// One item of "memory_info_array".
std::string Item(const std::string& buffer, const std::string& extent, const std::string& offsets, int start,
                 int end, int allocTime, bool tmp = false)
{
    // The extent and offsets go in unquoted, so they must be valid JSON as passed: a number and an
    // array. The buffer name is not escaped and must be plain text. Extents and offsets are in
    // bits, as an extent of 128 comes back as a block of 16 bytes. The source location is built
    // from the name and allocation time, "wide.py:1" for example, so answers can be traced to
    // their item.
    return R"({"buffer":")" + buffer + R"(","extent":)" + extent + R"(,"offset":)" + offsets + R"(,"is_tmpbuf":)" +
           (tmp ? "true" : "false") + R"(,"alloc_time_in_ir":)" + std::to_string(allocTime) +
           R"(,"life_time_in_ir":[)" + std::to_string(start) + "," + std::to_string(end) +
           R"(],"source_location":")" + buffer + R"(.py:)" + std::to_string(allocTime) + R"("})";
}

// Scope "ub" twice (the second record wins) and "l1". In "ub": "wide" [0, 20] with two blocks
// of 16 bytes, "exact" [5, 10], "late" [6, 20] and "early" [0, 9], 8 bytes each.
std::string Profile()
{
    // The first "ub" record has no items and the status "first", so an answer with "ok", "fine"
    // and five blocks can only come from the second. "early" lives from 0 but has allocation time
    // 7, which keeps the two values apart in the answers.
    return R"({"Header":{"KernelName":"matmul_kernel"},"Record":[)"
           R"({"scope":"ub","status":"first","memory_info_array":[]},)"
           R"({"scope":"l1","status":"ok","memory_info_array":[)" +
           Item("l1buf", "64", "[0]", 2, 4, 2) +
           R"(]},{"scope":"ub","status":"ok","err_msg":"fine","memory_info_array":[)" +
           Item("wide", "128", "[0,128]", 0, 20, 1, true) + "," + Item("exact", "64", "[0]", 5, 10, 5) + "," +
           Item("late", "64", "[0]", 6, 20, 6) + "," + Item("early", "64", "[0]", 0, 9, 7) + "]}]}";
}

std::string Text(const rapidjson::Value& value)
{
    return Vorn::Test::BackendSession::Text(value);
}

// Each test runs against a server process of its own over one connection. Import, Ask and
// HeartCheck draw request ids from the same counter, so their ids do not repeat on that
// connection.
class TritonEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test talks to a
        // server that never came up.
        ASSERT_TRUE(server.IsListening()) << server.ReadLog();
        // 101 is the HTTP status "Switching Protocols", which completes a WebSocket handshake.
        ASSERT_EQ(client.Connect(server.Port()), 101);
    }

    // The reply of "import/action" and, when it names a Triton file, the outcome event after it.
    std::vector<Answer> Import(const fs::path& path)
    {
        // The counter gives each import a new project name, even when the same file is imported
        // again.
        const std::string params = R"({"projectName":"triton)" + std::to_string(++projects) + R"(","path":[")" +
                                   path.string() + R"("],"projectAction":1})";
        EXPECT_TRUE(client.SendText(RequestJson(++id, "timeline", "import/action", params)));
        std::vector<Answer> messages;
        auto reply = Vorn::Test::ReceiveCommand(client, "import/action");
        if (!reply.has_value()) {
            // ADD_FAILURE is used because the fatal ASSERT macros cannot be used in a function
            // that returns a value. The caller gets an empty list.
            ADD_FAILURE() << "no reply\n" << server.ReadLog();
            return messages;
        }
        // Read before the reply is moved into the list, since the move empties its document. A
        // reply without "isTriton" counts as false, and then no event is waited for.
        const bool triton = reply->json["body"].HasMember("isTriton") && reply->json["body"]["isTriton"].GetBool();
        messages.push_back(std::move(*reply));
        // Messages that arrive before the outcome are kept too, so a caller that finds exactly two
        // messages knows that nothing came between the reply and the event.
        while (triton) {
            auto message = Vorn::Test::ReceiveNamedMessage(client);
            if (!message.has_value()) {
                ADD_FAILURE() << "no outcome event\n" << server.ReadLog();
                break;
            }
            // Decided before the move, which takes the name away with the message.
            const bool last = message->name == "parse/tritonCompleted" || message->name == "parse/fail";
            messages.push_back(std::move(*message));
            if (last) {
                break;
            }
        }
        return messages;
    }

    // Returns a null document when the request cannot be sent or no reply comes. Callers check
    // IsObject() first, because looking up a member in a value that is not an object breaks a
    // RapidJSON precondition.
    rapidjson::Document Ask(const std::string& command, const std::string& params = "{}")
    {
        if (!client.SendText(RequestJson(++id, "triton", command, params))) {
            return {};
        }
        auto answer = Vorn::Test::ReceiveCommand(client, command);
        return answer.has_value() ? std::move(answer->json) : rapidjson::Document();
    }

    // A full round trip: true only when the request was sent and its reply received, which shows
    // that the backend still serves after whatever the test did before.
    bool HeartCheck()
    {
        return client.SendText(Vorn::Test::HeartCheckJson(++id)) &&
               Vorn::Test::ReceiveCommand(client, "heartCheck").has_value();
    }

    // "addr/id size start-end attr" per block.
    static std::vector<std::string> Blocks(const rapidjson::Value& blocks)
    {
        // "attr" is a string that itself holds JSON. It is compared as text, so the order of its
        // members matters to the expected rows.
        std::vector<std::string> rows;
        for (const auto& block : blocks.GetArray()) {
            rows.push_back(std::to_string(block["addr"].GetUint64()) + "/" + block["id"].GetString() + " " +
                           std::to_string(block["size"].GetUint64()) + " " +
                           std::to_string(block["_startTimestamp"].GetUint64()) + "-" +
                           std::to_string(block["_endTimestamp"].GetUint64()) + " " + block["attr"].GetString());
        }
        return rows;
    }

    // Declared before the server: removed once the server has stopped writing into it.
    Vorn::Test::TempDir data{"pendrask-triton-views"};
    Vorn::Test::ServerProcess server;
    Vorn::Test::WsTestClient client;
    int id = 0;
    int projects = 0;
};

TEST_F(TritonEndToEnd, ImportedProfileAnswersTheThreeViews)
{
    const auto file = Vorn::Test::WriteFile(data.Path() / "run" / "memory_info.json", Profile());
    const auto messages = Import(file);
    ASSERT_EQ(messages.size(), 2u);
    const auto& reply = messages[0].json;
    EXPECT_TRUE(reply["body"]["reset"].GetBool());
    EXPECT_TRUE(reply["body"]["isTriton"].GetBool());
    EXPECT_EQ(reply["body"]["result"][0]["projectType"].GetInt(), 12);
    const auto& event = messages[1].json;
    EXPECT_EQ(messages[1].name, "parse/tritonCompleted");
    EXPECT_STREQ(event["moduleName"].GetString(), "triton");
    EXPECT_TRUE(event["result"].GetBool());
    EXPECT_EQ(Text(event["body"]), "{}");

    const auto info = Ask("Triton/memory/basicInfo");
    ASSERT_TRUE(info.IsObject() && info["result"].GetBool()) << Text(info);
    // The scopes are listed in file order with the repeated "ub" kept, although only its second
    // record supplies the blocks.
    EXPECT_EQ(Text(info["body"]), R"({"kernelName":"matmul_kernel","scopeTypes":["ub","l1","ub"]})");

    const auto all = Ask("Triton/memory/blocks", R"({"scope":"ub"})");
    ASSERT_TRUE(all.IsObject() && all["result"].GetBool()) << Text(all);
    const auto& body = all["body"];
    // The names are compared as an ordered list, so a member that moves fails the test as much as
    // a missing one.
    EXPECT_EQ(MemberNames(body), (std::vector<std::string>{"blocks", "maxSize", "maxTimestamp", "minSize",
                                                                         "minTimestamp", "status", "errMsg", "total"}));
    // Laid out in life order: at 0 wide's two blocks (0, 16) and early (32); exact at 5 (40),
    // late at 6 (48).
    EXPECT_EQ(Blocks(body["blocks"]),
              (std::vector<std::string>{
                  R"(0/0_0 16 0-20 {"buffer":"wide","offset":0,"virtualAddress":0,"sourceLocation":"wide.py:1","allocLine":1,"tmpBuf":true})",
                  R"(16/16_0 16 0-20 {"buffer":"wide","offset":128,"virtualAddress":16,"sourceLocation":"wide.py:1","allocLine":1,"tmpBuf":true})",
                  R"(40/40_5 8 5-10 {"buffer":"exact","offset":0,"virtualAddress":40,"sourceLocation":"exact.py:5","allocLine":5,"tmpBuf":false})",
                  R"(48/48_6 8 6-20 {"buffer":"late","offset":0,"virtualAddress":48,"sourceLocation":"late.py:6","allocLine":6,"tmpBuf":false})",
                  R"(32/32_0 8 0-9 {"buffer":"early","offset":0,"virtualAddress":32,"sourceLocation":"early.py:7","allocLine":7,"tmpBuf":false})"}));
    // The sizes are per block, so the largest is 16 and not the 32 bytes "wide" has in all. The
    // total of 5 also counts blocks, as "wide" contributes two from one item.
    EXPECT_EQ(Text(body["maxSize"]) + " " + Text(body["maxTimestamp"]) + " " + Text(body["minSize"]) + " " +
                  Text(body["minTimestamp"]) + " " + Text(body["status"]) + " " + Text(body["errMsg"]) + " " +
                  Text(body["total"]),
              R"(16 20 8 0 "ok" "fine" 5)");

    struct Window {
        std::string params;
        size_t blocks;
    };
    // A block is answered when its life covers the whole window. For 5 to 10 that means a start of
    // at most 5 and an end of at least 10: "late" starts at 6 and "early" ends at 9, so both drop
    // out. No block reaches 100, while all five are alive at 7. The start given as the text "5" is
    // read as 0; a start of 5 would have added "exact" and made four.
    for (const auto& [params, count] : std::vector<Window>{
             {R"({"scope":"ub","_startTimestamp":5,"_endTimestamp":10})", 3},  // wide twice, exact
             {R"({"scope":"ub","_endTimestamp":100})", 0},                     // a window 0..100
             {R"({"scope":"ub","_endTimestamp":-1})", 5},                      // the whole scope
             {R"({"scope":"ub","_startTimestamp":7,"_endTimestamp":7})", 5},
             {R"({"scope":"ub","_startTimestamp":"5","_endTimestamp":9})", 3},  // wide twice, early
             {R"({"scope":"ub","_startTimestamp":-3,"_endTimestamp":9})", 3},   // a negative start is 0
         }) {
        const auto answer = Ask("Triton/memory/blocks", params);
        ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool()) << params << Text(answer);
        EXPECT_EQ(answer["body"]["total"].GetUint64(), count) << params;
        EXPECT_EQ(answer["body"]["blocks"].Size(), count) << params;
    }
    const auto reversed = Ask("Triton/memory/blocks", R"({"scope":"ub","_startTimestamp":10,"_endTimestamp":5})");
    ASSERT_TRUE(reversed.IsObject());
    // A reversed window is an error reply, unlike a window that matches nothing, which succeeds
    // with an empty list.
    EXPECT_FALSE(reversed["result"].GetBool());
    EXPECT_STREQ(reversed["error"]["message"].GetString(), "Invalid range: start timestamp is greater than end time.");

    // Quotes, comment marks and SQL text are taken as plain scope names that match no record, so
    // they get the same answer as "l2". The third entry is an escaped quote in the JSON, which
    // makes the scope a single quotation mark.
    for (const std::string scope : {"l2", "'", "\\\"", "--", "ub' OR '1'='1"}) {
        const auto unknown = Ask("Triton/memory/blocks", R"({"scope":")" + scope + R"("})");
        ASSERT_TRUE(unknown.IsObject() && unknown["result"].GetBool()) << scope << Text(unknown);
        // Both minimums are the largest unsigned 64-bit value, since no block lowered them, and
        // the maximums stay 0. An unknown scope is still a successful reply.
        EXPECT_EQ(Text(unknown["body"]),
                  R"({"blocks":[],"maxSize":0,"maxTimestamp":0,"minSize":18446744073709551615,)"
                  R"("minTimestamp":18446744073709551615,"status":"Unknown","errMsg":"Unknown","total":0})")
            << scope;
        ASSERT_TRUE(HeartCheck());
    }

    // Both ends of a life count as alive: "late" is already present at 6, where it starts, and at
    // 20, where it ends.
    const auto atStart = Ask("Triton/memory/usage", R"({"scope":"ub","timestamp":6})");
    ASSERT_TRUE(atStart.IsObject() && atStart["result"].GetBool()) << Text(atStart);
    const auto& segments = atStart["body"]["segments"];
    // A segment stands for one buffer, so the two blocks of "wide" share the first one and four
    // segments cover five blocks.
    ASSERT_EQ(segments.Size(), 4u);  // wide, exact, late (from 6), early
    EXPECT_EQ(MemberNames(segments[0]), (std::vector<std::string>{"address", "totalSize", "callstack",
                                                                                "_startTimestamp", "_endTimestamp",
                                                                                "blocks"}));
    EXPECT_STREQ(segments[0]["address"].GetString(), "1");  // the allocation time, as text
    // Two blocks of 16 bytes each.
    EXPECT_EQ(segments[0]["totalSize"].GetUint64(), 32u);
    EXPECT_STREQ(segments[0]["callstack"].GetString(), "wide.py:1");
    EXPECT_EQ(MemberNames(segments[0]["blocks"][0]),
              (std::vector<std::string>{"id", "addr", "offset", "size", "_startTimestamp", "_endTimestamp", "attr"}));
    // The offset is passed on as the file gives it, whereas the address of the same block is the
    // laid-out 16.
    EXPECT_EQ(segments[0]["blocks"][1]["offset"].GetUint64(), 128u);
    const auto atEnd = Ask("Triton/memory/usage", R"({"scope":"ub","timestamp":20})");
    ASSERT_TRUE(atEnd.IsObject());
    EXPECT_EQ(atEnd["body"]["segments"].Size(), 2u);  // wide and late end at 20
    const auto outside = Ask("Triton/memory/usage", R"({"scope":"ub","timestamp":21})");
    ASSERT_TRUE(outside.IsObject() && outside["result"].GetBool());
    EXPECT_EQ(Text(outside["body"]), R"({"segments":[]})");
}

// Block ids as the views give them, after the file is imported again and again: each import
// replaces the store with the same rows, and ids never run together (address 1 / start 23
// against address 12 / start 3).
TEST_F(TritonEndToEnd, ReimportsGiveTheSameBlocksWithIdsOfTheirOwn)
{
    // Extents of 8, 88 and 32 bits make blocks of 1, 11 and 4 bytes. "a" takes address 0, "b"
    // takes 1 to 11 and "x" follows at 12. "b" ends at 10, so "y" fits into its gap at address 1
    // from time 23. Without the separator, both 1_23 and 12_3 would read "123". The two blocks of
    // "empty" have no size and share address 0 and start 7, so the second id gets the suffix "_1".
    const std::string profile =
        R"({"Header":{"KernelName":"ids"},"Record":[{"scope":"ub","status":"ok","memory_info_array":[)" +
        Item("a", "8", "[0]", 0, 50, 0) + "," + Item("b", "88", "[0]", 0, 10, 0) + "," + Item("x", "32", "[0]", 3, 50, 3) +
        "," + Item("y", "88", "[0]", 23, 50, 23) + "," + Item("empty", "0", "[0,0]", 7, 9, 7) + "]}]}";
    const auto file = Vorn::Test::WriteFile(data.Path() / "ids" / "memory_info.json", profile);
    const std::vector<std::string> expected = {
        R"(0/0_0 1 0-50 {"buffer":"a","offset":0,"virtualAddress":0,"sourceLocation":"a.py:0","allocLine":0,"tmpBuf":false})",
        R"(1/1_0 11 0-10 {"buffer":"b","offset":0,"virtualAddress":1,"sourceLocation":"b.py:0","allocLine":0,"tmpBuf":false})",
        R"(12/12_3 4 3-50 {"buffer":"x","offset":0,"virtualAddress":12,"sourceLocation":"x.py:3","allocLine":3,"tmpBuf":false})",
        R"(1/1_23 11 23-50 {"buffer":"y","offset":0,"virtualAddress":1,"sourceLocation":"y.py:23","allocLine":23,"tmpBuf":false})",
        R"(0/0_7 0 7-9 {"buffer":"empty","offset":0,"virtualAddress":0,"sourceLocation":"empty.py:7","allocLine":7,"tmpBuf":false})",
        R"(0/0_7_1 0 7-9 {"buffer":"empty","offset":0,"virtualAddress":0,"sourceLocation":"empty.py:7","allocLine":7,"tmpBuf":false})"};
    // Rows left over from an earlier round would show as a total of 12 in the second round and 18
    // in the third, or as further suffixes on the ids.
    for (int round = 0; round < 3; ++round) {
        const auto messages = Import(file);
        ASSERT_EQ(messages.size(), 2u) << round;
        ASSERT_EQ(messages[1].name, "parse/tritonCompleted") << round;
        const auto answer = Ask("Triton/memory/blocks", R"({"scope":"ub"})");
        ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool()) << Text(answer);
        EXPECT_EQ(Blocks(answer["body"]["blocks"]), expected) << round;
        EXPECT_EQ(answer["body"]["total"].GetUint64(), expected.size()) << round;
        // At 23 "a" and "x" are still alive and "y" has just started. "b" ended at 10 and "empty"
        // at 9, so three ids remain.
        const auto usage = Ask("Triton/memory/usage", R"({"scope":"ub","timestamp":23})");
        ASSERT_TRUE(usage.IsObject() && usage["result"].GetBool()) << Text(usage);
        std::vector<std::string> ids;
        for (const auto& segment : usage["body"]["segments"].GetArray()) {
            for (const auto& block : segment["blocks"].GetArray()) {
                ids.emplace_back(block["id"].GetString());
            }
        }
        EXPECT_EQ(ids, (std::vector<std::string>{"0_0", "12_3", "1_23"})) << round;
    }
}

TEST_F(TritonEndToEnd, BrokenFilesFailAfterTheReplyAndLeaveNoData)
{
    const auto good = Vorn::Test::WriteFile(data.Path() / "good" / "memory_info.json", Profile());
    // A valid item with allocation time 1 and life [1,2]. The cases below damage one value each in
    // a copy of it.
    const std::string item = Item("b", "64", "[0]", 1, 2, 1);
    struct Case {
        std::string name;
        std::string content;
        std::string log;  // the structure message, when one is due
    };
    // The damaged items are made by finding a piece of text and replacing exactly its length, for
    // example the 20 characters of "alloc_time_in_ir":1 with its quotes. If Item() changes its
    // format, find() returns npos and replace() throws, so the two have to change together.
    const std::vector<Case> cases = {
        {"no_record", R"({"Header":{"KernelName":"k"}})", "Triton json root required keys are missing"},
        {"not_json", "{\"Header\":", ""},
        {"empty", "", ""},
        {"deep", Vorn::Test::Nested(100000), ""},
        {"tmpbuf_text",
         R"({"Header":{"KernelName":"k"},"Record":[{"scope":"ub","status":"ok","memory_info_array":[)" +
             std::string(item).replace(item.find("false"), 5, "\"no\"") + "]}]}",
         "Triton memory_info item value types are invalid"},
        {"alloc_fraction",
         R"({"Header":{"KernelName":"k"},"Record":[{"scope":"ub","status":"ok","memory_info_array":[)" +
             std::string(item).replace(item.find("\"alloc_time_in_ir\":1"), 20, "\"alloc_time_in_ir\":2.5") + "]}]}",
         "Triton memory_info item value types are invalid"},
        {"lifetime_text",
         R"({"Header":{"KernelName":"k"},"Record":[{"scope":"ub","status":"ok","memory_info_array":[)" +
             std::string(item).replace(item.find("[1,2]"), 5, "\"1-2\"") + "]}]}",
         "Triton life_time_in_ir format is invalid"},
    };
    for (const auto& c : cases) {
        // A good profile is loaded before each broken one, so the empty answer further down proves
        // that the failed import removed the old data.
        ASSERT_EQ(Import(good).back().name, "parse/tritonCompleted");
        const auto path = Vorn::Test::WriteFile(data.Path() / c.name / "memory_info.json", c.content);
        const auto messages = Import(path);
        // The reply still names a Triton file, even for empty or unreadable content; the failure
        // is reported only by the event after it.
        ASSERT_EQ(messages.size(), 2u) << c.name;
        const auto& fail = messages[1].json;
        EXPECT_EQ(messages[1].name, "parse/fail") << c.name;
        // The failure event carries the module name "timeline", while the completion event carries
        // "triton".
        EXPECT_STREQ(fail["moduleName"].GetString(), "timeline") << c.name;
        EXPECT_FALSE(fail["result"].GetBool()) << c.name;
        // The event identifies the failed import by the path of its file, given as the rank id.
        EXPECT_EQ(fail["body"]["rankId"].GetString(), path) << c.name;
        EXPECT_STREQ(fail["body"]["error"].GetString(), "Invalid Data") << c.name;
        // Cases without an expected text are checked by the event alone.
        if (!c.log.empty()) {
            EXPECT_NE(server.ReadLog().find(c.log), std::string::npos) << c.name;
        }
        const auto info = Ask("Triton/memory/basicInfo");
        ASSERT_TRUE(info.IsObject() && info["result"].GetBool()) << c.name;
        // With no data loaded the command still succeeds and answers with an empty kernel name and
        // no scopes.
        EXPECT_EQ(Text(info["body"]), R"({"kernelName":"","scopeTypes":[]})") << c.name;
        ASSERT_TRUE(HeartCheck()) << c.name;
    }
}

TEST_F(TritonEndToEnd, PathsThatAreNoTritonFileAreAnsweredOnce)
{
    // A directory that bears the expected file name, so the name alone cannot make the import
    // succeed.
    fs::create_directories(data.Path() / "folder" / "memory_info.json");
    for (const fs::path& path : {data.Path() / "missing" / "memory_info.json", data.Path() / "folder" / "memory_info.json"}) {
        const auto messages = Import(path);
        ASSERT_FALSE(messages.empty()) << path;
        // The rejection is in the reply itself, which does not flag a Triton file, so no outcome
        // event is waited for.
        EXPECT_EQ(messages.size(), 1u) << path;
        EXPECT_FALSE(messages[0].json["result"].GetBool()) << path;
        ASSERT_TRUE(HeartCheck()) << path;
        const auto info = Ask("Triton/memory/basicInfo");
        ASSERT_TRUE(info.IsObject() && info["result"].GetBool()) << path;
    }
    // A request of the module without "params" is refused by its reader; the backend goes on.
    ASSERT_TRUE(client.SendText(R"({"id":900,"type":"request","moduleName":"triton","command":"Triton/memory/usage",)"
                                R"("projectName":""})"));
    // Sent after the refused request, so its reply shows that the connection survived, and it
    // comes before the log is read.
    ASSERT_TRUE(HeartCheck());
    // The request was written by hand with the fixed id 900 so that its log line can be searched
    // for.
    EXPECT_NE(server.ReadLog().find("Request[requestId=900] json lacks member params."), std::string::npos);
}

}  // namespace
