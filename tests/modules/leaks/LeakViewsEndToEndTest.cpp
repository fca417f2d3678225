// The five "Memory/leaks/" views and the seven snapshot commands of the module "leaks", over
// the WebSocket after a real "import/action" of generated dumps, rows checked.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "tests/support/LeakDumpBuilder.h"
#include "tests/support/LeakDumpFixture.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

using Vorn::Test::LeakDumpBuilder;
using Vorn::Test::LeakDumpEvent;
using Vorn::Test::RequestJson;

// The compact text of a value, to compare answers whole.
std::string BodyText(const rapidjson::Value& value)
{
    // The writer adds no whitespace and emits members in their stored order, so two equal texts
    // mean the same members, values and order. The size is passed along so that a zero byte would
    // not cut the text.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Gives an empty text for a value that is not a string, so a wrong type shows up as a failed
// comparison and not as a RapidJSON assertion.
std::string Text(const rapidjson::Value& value)
{
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength()) : std::string();
}

// Each test runs against its own server process, data directory and connection, so nothing
// imported by one test is visible to another. A test writes a dump into the directory, has Import
// load it and wait for the parse to finish, then sends commands through Ask and reads the JSON.
// Both draw their request ids from one counter.
class LeakViewsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // connection. 101 is the HTTP status by which a server accepts the switch to WebSocket.
        ASSERT_TRUE(server.IsListening());
        ASSERT_EQ(client.Connect(server.Port()), 101);
    }

    // Imports `path` as a new project (the previous one open, so its state is reset) and
    // waits for its completion event; true when the import succeeded.
    bool Import(const std::string& path)
    {
        // Raises the counter for the request and reuses it in the project name, so each import
        // opens a project with a new name even when the path is the same.
        const std::string project = "views" + std::to_string(++requestId);
        // The path goes into the JSON as it is, so it must hold no character that JSON would need
        // escaped, such as a quote or a backslash.
        const std::string params = R"({"projectName":")" + project + R"(","path":[")" + path + R"("],"projectAction":1})";
        // Sends the name of the project open so far; openProject moves on to the new name only
        // once the request has gone out.
        if (!client.SendText(RequestJson(requestId, "timeline", "import/action", params, openProject))) {
            return false;
        }
        openProject = project;
        // Parsing goes on after the request is sent, so a view asked too early could find no data.
        // Waiting for the completion event, for up to 60 seconds, rules that out.
        const auto messages =
            Vorn::Test::ReceiveMessagesUntil(client, "parse/leaksMemoryCompleted", 1, std::chrono::seconds(60));
        // No message at all counts as a failed import; otherwise the last one received is the
        // completion event, and its result decides.
        return !messages.empty() && messages.back().json["result"].GetBool();
    }

    // The answer to one leaks command.
    rapidjson::Document Ask(const std::string& command, const std::string& params)
    {
        // EXPECT and not ASSERT, because the fatal form returns without a value and cannot stand
        // in a function that returns a document.
        EXPECT_TRUE(client.SendText(RequestJson(++requestId, "leaks", command, params)));
        auto answer = Vorn::Test::ReceiveResponse(client, command);
        rapidjson::Document document;
        // Without an answer the document stays null. Reading a member of a null document is a
        // RapidJSON assertion, so callers that expect trouble check IsObject first.
        if (answer) {
            // Swapping hands over the parsed tree together with its allocator, without copying the
            // values.
            document.Swap(*answer);
        }
        return document;
    }

    static std::string Error(const rapidjson::Document& answer)
    {
        // An answer without an error yields an empty text, so the same call serves as the message
        // of a failed check on a successful answer.
        return answer.HasMember("error") ? Text(answer["error"]["message"]) : std::string();
    }

    // Sends a heartbeat and demands that the very next named message answers it. That shows the
    // server still running and also that no earlier answer is left unread, so call it only after
    // the previous answers have been received.
    void ExpectServing()
    {
        ASSERT_TRUE(client.SendText(Vorn::Test::HeartCheckJson(++requestId)));
        const auto next = Vorn::Test::ReceiveNamedMessage(client);
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->name, "heartCheck") << next->text;
    }

    // Declared before the server: removed once the server has stopped writing into it.
    Vorn::Test::TempDir data{"pendrask-leak-views"};
    Vorn::Test::ServerProcess server;
    // Members are destroyed in reverse order, so the connection closes before the server process
    // ends.
    Vorn::Test::WsTestClient client;
    // Name of the project last requested by Import; the next import sends it along as the open
    // one.
    std::string openProject;
    // Raised before each send, so after Ask it still holds the id of the request just answered;
    // some tests compare it with the id in the answer.
    int requestId = 0;
};

// Collects one unsigned member from each point. Despite its name it also serves for sizes, when
// the key is "totalSize" or "reservedSize".
std::vector<uint64_t> Times(const rapidjson::Value& points, const char* key = "timestamp")
{
    std::vector<uint64_t> times;
    for (const auto& point : points.GetArray()) {
        times.push_back(point[key].GetUint64());
    }
    return times;
}

// Sends the five views on a fresh server, then the same requests after an import. Since the second
// round succeeds, the failures of the first come from the lack of a dump and not from the
// parameters.
TEST_F(LeakViewsEndToEnd, BeforeAnyImportEachViewSaysItHasNoDatabase)
{
    struct Case {
        const char* command;
        const char* params;
        const char* error;
    };
    // Each view has its own text for the same situation, and the blocks view answers with the
    // general one about an unknown exception.
    const std::vector<Case> cases = {
        {"Memory/leaks/allocations", R"({"deviceId":"0","eventType":"HAL"})",
         "Get lodrin memory database failed when querying allocations."},
        {"Memory/leaks/blocks", R"({"deviceId":"0","eventType":"HAL"})",
         "An unknown exception occurred while querying data. Please check whether your data contains anomalies or "
         "review the logs for more information."},
        {"Memory/leaks/details", R"({"deviceId":"0","eventType":"HAL","timestamp":1})",
         "Failed to query memory allocation detail."},
        {"Memory/leaks/traces", R"({"deviceId":"0","threadId":41})",
         "Get lodrin database failed when querying python traces."},
        {"Memory/leaks/events", R"({"deviceId":"0"})", "Get lodrin database failed when querying events table."},
    };
    for (const auto& c : cases) {
        const auto answer = Ask(c.command, c.params);
        ASSERT_TRUE(answer.IsObject()) << c.command;
        EXPECT_FALSE(answer["result"].GetBool()) << c.command;
        EXPECT_EQ(Error(answer), c.error);
        // 9999 is the code of a failure raised while handling the command; a request refused while
        // it is being read carries 1101, as later tests show.
        EXPECT_EQ(answer["error"]["code"].GetInt(), 9999);
        EXPECT_EQ(answer["requestId"].GetInt(), requestId);
    }
    ASSERT_TRUE(Import(Vorn::Test::WriteLeakFixture(data / "leaks_dump_3.db")));
    for (const auto& c : cases) {
        EXPECT_TRUE(Ask(c.command, c.params)["result"].GetBool()) << c.command;
    }
}

// Checks how a curve is completed at the ends of its window, first on the shared fixture and then
// on a small dump for the reserved line.
TEST_F(LeakViewsEndToEnd, AllocationCurvesArePaddedToTheirWindow)
{
    ASSERT_TRUE(Import(Vorn::Test::WriteLeakFixture(data / "leaks_dump_3.db")));
    struct Case {
        const char* name;
        std::string params;
        std::vector<uint64_t> times;
        std::vector<uint64_t> totals;
    };
    // Start and end of 0 ask for the whole dump, as leaving them out does. Relative times count
    // from 900, the start of the dump, so 1000 becomes 100. In the window from 1100 to 1600 the
    // point at 1000 with 100 is moved to 1100, the real point at 1500 follows with 0, and that 0
    // is repeated at 1600. A device without data gets zeros at both ends of the window.
    const std::vector<Case> cases = {
        {"whole dump", R"({"deviceId":"0","eventType":"ZEVK","startTimestamp":0,"endTimestamp":0})",
         {900, 1000, 1500, 1700, 2000}, {0, 100, 0, 30, 30}},
        {"whole dump, relative", R"({"deviceId":"0","eventType":"ZEVK","relativeTime":true})",
         {0, 100, 600, 800, 1100}, {0, 100, 0, 30, 30}},
        {"a window opens with the last point before it",
         R"({"deviceId":"0","eventType":"ZEVK","startTimestamp":1100,"endTimestamp":1600})",
         {1100, 1500, 1600}, {100, 0, 0}},
        {"no data", R"({"deviceId":"1","eventType":"ZEVK","startTimestamp":1000,"endTimestamp":1200})",
         {1000, 1200}, {0, 0}},
    };
    for (const auto& c : cases) {
        const auto answer = Ask("Memory/leaks/allocations", c.params);
        ASSERT_TRUE(answer["result"].GetBool()) << c.name;
        const auto& body = answer["body"];
        EXPECT_EQ(Times(body["allocations"]), c.times) << c.name;
        EXPECT_EQ(Times(body["allocations"], "totalSize"), c.totals) << c.name;
        // The reported limits are those of the completed curve, so they equal its first and last
        // points.
        EXPECT_EQ(body["minTimestamp"].GetUint64(), c.times.front()) << c.name;
        EXPECT_EQ(body["maxTimestamp"].GetUint64(), c.times.back()) << c.name;
        if (std::string(c.name) == "no data") {
            // The sizes are unsigned, so a sum of zero means that each of the three lines is
            // empty.
            EXPECT_EQ(body["reservedLine"].Size() + body["processUsedLine"].Size() + body["deviceUsedLine"].Size(), 0u);
        } else if (std::string(c.name) == "whole dump") {
            // 1000 reserved everywhere but at the zero point: (900, 0), (1000, 1000), (2000, 1000).
            EXPECT_EQ(Times(body["reservedLine"]), (std::vector<uint64_t>{900, 1000, 2000}));
        }
    }

    LeakDumpBuilder steps(data / "leaks_dump_5.db");
    int64_t id = 0;
    // The same four points as in the step line unit test, now carried by the "total" attribute
    // through parser, database and answer. "size" is 1 throughout, so a mix-up of the two
    // attributes would show in the values.
    for (const auto& [time, total] : std::vector<std::pair<int64_t, int64_t>>{{10, 7}, {20, 7}, {30, 7}, {40, 9}}) {
        ++id;
        steps.Event({.id = id, .event = "MALLOC", .eventType = "HAL", .timestamp = time, .deviceId = "0",
                     .ptr = "0x" + std::to_string(id),
                     .attr = R"({"size":"1","total":")" + std::to_string(total) + R"("})"});
    }
    ASSERT_TRUE(Import(steps.Write()));
    const auto answer = Ask("Memory/leaks/allocations", R"({"deviceId":"0","eventType":"HAL"})");
    const auto& body = answer["body"];
    // The level 7 keeps its ends at 10 and 30 and loses 20, then 9 starts at 40.
    EXPECT_EQ(Times(body["reservedLine"]), (std::vector<uint64_t>{10, 30, 40}));
    EXPECT_EQ(Times(body["reservedLine"], "reservedSize"), (std::vector<uint64_t>{7, 7, 9}));
    // These events carry no used size, so that line is left out entirely rather than drawn at
    // zero.
    EXPECT_EQ(body["processUsedLine"].Size(), 0u);
}

// Runs the blocks view as a chart and as a table, then reads the flags of one block and the
// refusal of a filter.
TEST_F(LeakViewsEndToEnd, BlocksChartTableFlagsAndWindows)
{
    ASSERT_TRUE(Import(Vorn::Test::WriteLeakFixture(data / "leaks_dump_3.db")));
    // Joins the addresses with a space after each, so one text checks which blocks came, in what
    // order and how many; no blocks give an empty text.
    const auto addrs = [](const rapidjson::Document& answer) {
        std::string text;
        for (const auto& block : answer["body"]["blocks"].GetArray()) {
            text += Text(block["addr"]) + " ";
        }
        return text;
    };
    const auto chart = Ask("Memory/leaks/blocks", R"({"deviceId":"0","eventType":"ZEVK"})");
    ASSERT_TRUE(chart["result"].GetBool()) << Error(chart);
    EXPECT_EQ(addrs(chart), "0xa 0xc ");
    struct Case {
        const char* name;
        std::string params;
        std::string addrs;
        uint64_t total;
    };
    // The beginning shared by the table requests, without its opening brace and with a trailing
    // comma; each user adds "{" in front and at least one more member behind.
    const std::string table = R"("deviceId":"0","eventType":"ZEVK","isTable":true,)";
    // Block 0xa holds 100 bytes from 1000 to 1500, and 0xc holds 30 bytes from 1700 on. By falling
    // size 0xc is therefore second, alone on page 2 of size 1, and the size range from 0 to 50
    // leaves only it. From 1200 to 1400 0xa is alive but neither allocated nor freed, so the
    // stricter window is empty. The relative window from 850 to 900 means 1750 to 1800, when only
    // 0xc lives.
    const std::vector<Case> cases = {
        {"order by size, page 2 of 1", "{" + table + R"("orderBy":"size","order":"descend","pageSize":1,"currentPage":2})",
         "0xc ", 2},
        {"owner filter and size range", "{" + table + R"("filters":{"owner":"ops"},"rangeFilters":{"size":[0,50]}})",
         "0xc ", 1},
        {"a page past the end tells the total", "{" + table + R"("pageSize":10,"currentPage":2})", "", 2},
        {"lazy-used threshold", "{" + table + R"("lazyUsedThreshold":{"perT":10,"valueT":0},"onlyInefficient":true})",
         "0xa ", 1},
        {"no threshold, only inefficient", "{" + table + R"("onlyInefficient":true})", "", 0},
        {"alive in the window", "{" + table + R"("startTimestamp":1200,"endTimestamp":1400})", "0xa ", 1},
        {"allocated or freed in the window",
         "{" + table + R"("startTimestamp":1200,"endTimestamp":1400,"onlyAllocOrFreeInTimeRange":true})", "", 0},
        {"relative window", "{" + table + R"("startTimestamp":850,"endTimestamp":900,"relativeTime":true})", "0xc ", 1},
    };
    for (const auto& c : cases) {
        const auto answer = Ask("Memory/leaks/blocks", c.params);
        ASSERT_TRUE(answer["result"].GetBool()) << c.name << ": " << Error(answer);
        EXPECT_EQ(addrs(answer), c.addrs) << c.name;
        // The total counts the blocks that pass the filters, before paging: the page past the end
        // has no rows but still reports 2.
        EXPECT_EQ(answer["body"]["total"].GetUint64(), c.total) << c.name;
        EXPECT_EQ(answer["body"]["headers"].Size(), 12u) << c.name;
    }
    // The threshold comes without onlyInefficient here, so the flag is read from the block itself
    // rather than inferred from which rows remain.
    const auto flagged = Ask("Memory/leaks/blocks",
                             "{" + table + R"("relativeTime":true,"lazyUsedThreshold":{"perT":10,"valueT":0}})");
    const auto& first = flagged["body"]["blocks"][0];
    EXPECT_EQ(Text(first["addr"]), "0xa");
    EXPECT_TRUE(first["lazyUsed"].GetBool());
    // The allocation at 1000 less the dump's start at 900.
    EXPECT_EQ(first["_startTimestamp"].GetUint64(), 100u);

    // A filter on a column that is not searchable is refused by the reader, with its text.
    const auto refused = Ask("Memory/leaks/blocks", "{" + table + R"("filters":{"size":"1"}})");
    ASSERT_TRUE(refused.IsObject());
    EXPECT_FALSE(refused["result"].GetBool());
    EXPECT_EQ(refused["error"]["code"].GetInt(), 1101);
    EXPECT_EQ(Error(refused), "Invalid filter, detail: column 'size' is not searchable");
    ExpectServing();
}

// Builds a dump whose blocks are never freed, so that the tree at 150 can be worked out by hand,
// then asks for other instants and event types.
TEST_F(LeakViewsEndToEnd, DetailsTreeOfOwnersAtAnInstant)
{
    LeakDumpBuilder dump(data / "leaks_dump_6.db");
    // The id also serves as the address, so no two blocks share one.
    const auto malloc = [](int64_t id, const char* type, int64_t time, const std::string& owner, int64_t size) {
        return LeakDumpEvent{.id = id, .event = "MALLOC", .eventType = type, .timestamp = time, .deviceId = "0",
                             .ptr = "0x" + std::to_string(id),
                             .attr = R"({"size":")" + std::to_string(size) + R"(","owner":")" + owner + R"("})"};
    };
    // Appends s1 to s22 to ZEVK, which makes a path of 23 segments, long enough to pass the depth
    // limit on sizes.
    std::string deep = "ZEVK";
    for (int segment = 1; segment < 23; ++segment) {
        deep += "@s" + std::to_string(segment);
    }
    // Below ZEVK lie 10 for the weight, 20 for the operators, 5 from a MURV event whose owner is
    // ZEVK@model, and 1 at the end of the deep path. The last event carries no block; it only
    // stretches the dump to 300, past the instants asked for.
    dump.Event(malloc(1, "ZEVK", 100, "ZEVK@model@weight", 10))
        .Event(malloc(2, "ZEVK", 110, "ZEVK@ops", 20))
        .Event(malloc(3, "MURV", 120, "ZEVK@model", 5))
        .Event(malloc(4, "HAL", 130, "HAL", 1000))
        .Event(malloc(5, "ZEVK", 140, deep, 1))
        .Event({.id = 6, .event = "SYSTEM", .eventType = "STOP_TRACE", .timestamp = 300, .deviceId = "0", .attr = "{}"});
    ASSERT_TRUE(Import(dump.Write()));
    const auto answer = Ask("Memory/leaks/details", R"({"deviceId":"0","eventType":"ZEVK","timestamp":150})");
    ASSERT_TRUE(answer["result"].GetBool()) << Error(answer);
    const auto& root = answer["body"];
    EXPECT_EQ(Text(root["tag"]), "HAL");
    EXPECT_EQ(Text(root["name"]), "Process_Total_Memory_Allocation");
    // The root takes its size from the HAL curve, not from its children, which add up to only 36
    // here.
    EXPECT_EQ(root["size"].GetInt64(), 1000) << "the latest HAL point";
    ASSERT_EQ(root["subNodes"].Size(), 1u);
    const auto& zevk = root["subNodes"][0];
    EXPECT_EQ(Text(zevk["name"]), "ZEVK_Reserved");
    // 10 + 20 + 5 + 1. The MURV block counts because blocks are placed by owner and not by event
    // type.
    EXPECT_EQ(zevk["size"].GetInt64(), 36);
    ASSERT_EQ(zevk["subNodes"].Size(), 3u);
    EXPECT_EQ(Text(zevk["subNodes"][0]["tag"]), "ZEVK@model");
    EXPECT_EQ(Text(zevk["subNodes"][0]["name"]), "ZEVK_Model");
    // 5 on the node itself and 10 from its child.
    EXPECT_EQ(zevk["subNodes"][0]["size"].GetInt64(), 15) << "the MURV block and the weight below";
    EXPECT_EQ(Text(zevk["subNodes"][0]["subNodes"][0]["name"]), "Weight");
    EXPECT_EQ(Text(zevk["subNodes"][1]["name"]), "ZEVK_Operator");
    // The deep owner: sizes down to depth 20, zero below.
    const rapidjson::Value* node = &zevk["subNodes"][2];
    std::vector<int64_t> sizes;
    while (node != nullptr) {
        sizes.push_back((*node)["size"].GetInt64());
        node = (*node)["subNodes"].Size() > 0 ? &(*node)["subNodes"][0] : nullptr;
    }
    // The nodes below the limit still exist: s1 to s22 are all there, only without sizes.
    ASSERT_EQ(sizes.size(), 22u);
    // Index 19 is s20, twenty levels below ZEVK and the last node that gets the size 1 of the deep
    // block; s21 and s22 stay at zero although the block belongs to s22.
    EXPECT_EQ(sizes[19], 1);
    EXPECT_EQ(sizes[20], 0);
    EXPECT_EQ(sizes[21], 0);
    // The cut is reported in the server's log, since the answer itself gives no sign of it.
    EXPECT_NE(server.ReadLog().find("[Lodrin]The depth of current tree has exceeded 20."), std::string::npos);

    // The first event is at 100, so relative 50 is the same instant as the absolute 150 above.
    const auto relative =
        Ask("Memory/leaks/details", R"({"deviceId":"0","eventType":"ZEVK","timestamp":50,"relativeTime":true})");
    EXPECT_EQ(relative["body"]["size"].GetInt64(), 1000) << "the root size at the absolute instant";
    EXPECT_EQ(relative["body"]["subNodes"].Size(), 1u);
    // For HAL the tree repeats the tag: a HAL node below the HAL root.
    const auto hal = Ask("Memory/leaks/details", R"({"deviceId":"0","eventType":"HAL","timestamp":150})");
    ASSERT_EQ(hal["body"]["subNodes"].Size(), 1u);
    EXPECT_EQ(Text(hal["body"]["subNodes"][0]["tag"]), "HAL");
    // Absolute 50 lies before the first block. That is a valid question with an empty tree, not an
    // error.
    const auto before = Ask("Memory/leaks/details", R"({"deviceId":"0","eventType":"ZEVK","timestamp":50})");
    ASSERT_TRUE(before["result"].GetBool());
    EXPECT_EQ(before["body"]["subNodes"].Size(), 0u);
    // READ is refused by name even though a dump is open and the instant is valid.
    const auto read = Ask("Memory/leaks/details", R"({"deviceId":"0","eventType":"READ","timestamp":150})");
    EXPECT_EQ(Error(read), "The eventType is invalid.");
}

// Checks nesting depths on the fixture, then the limit above which slices are trimmed, then a dump
// into which no slices are written.
TEST_F(LeakViewsEndToEnd, TracesWithDepthsAndTrimming)
{
    ASSERT_TRUE(Import(Vorn::Test::WriteLeakFixture(data / "leaks_dump_3.db")));
    const auto answer = Ask("Memory/leaks/traces", R"({"deviceId":"0","threadId":41,"relativeTime":true})");
    ASSERT_TRUE(answer["result"].GetBool()) << Error(answer);
    // The thread id stands beside the body in the answer, not inside it, as the check after the
    // next line confirms.
    EXPECT_EQ(answer["threadId"].GetUint64(), 41u);
    const auto& body = answer["body"];
    EXPECT_FALSE(body.HasMember("threadId"));
    EXPECT_EQ(body["minTimestamp"].GetUint64(), 0u);
    EXPECT_EQ(body["maxTimestamp"].GetUint64(), 12u);
    EXPECT_EQ(body["maxDepth"].GetInt(), 2);
    std::vector<int> depths;
    for (const auto& slice : body["traces"].GetArray()) {
        depths.push_back(slice["depth"].GetInt());
    }
    // Three slices nested in one another, followed by one that starts again at the top level.
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 0}));

    LeakDumpBuilder big(data / "leaks_dump_7.db");
    // The two events set the span from 1 to 1000001, the same length as the long slice on each
    // thread.
    big.Event({.id = 1, .event = "MALLOC", .eventType = "HAL", .timestamp = 1, .deviceId = "0", .ptr = "0x1",
               .attr = R"({"size":"1"})"})
        .Event({.id = 2, .event = "FREE", .eventType = "HAL", .timestamp = 1000001, .deviceId = "0", .ptr = "0x1",
                .attr = R"({"size":"1"})"});
    // Two threads that differ by a single slice put the counts just above and exactly on the limit
    // of 20000.
    for (const int64_t thread : {7, 8}) {
        big.Slice("python_trace_5", {.func = "long", .start = 1, .end = 1000001, .processId = 5, .threadId = thread});
        const int shorts = thread == 7 ? 20000 : 19999;  // 20001 slices on thread 7, 20000 on thread 8
        for (int i = 0; i < shorts; ++i) {
            // Each short slice lasts 1 ns and starts 40 ns after the one before. The last of the
            // 20000 begins at 10 + 19999 * 40 = 800000 - 30, so all lie inside the long slice at
            // depth 1 without touching one another.
            big.Slice("python_trace_5",
                      {.func = "s", .start = 10 + i * 40, .end = 11 + i * 40, .processId = 5, .threadId = thread});
        }
    }
    ASSERT_TRUE(Import(big.Write()));
    // Returns the number of slices that come back for a thread; "allowTrim" is the only thing that
    // varies besides the thread.
    const auto count = [&](int thread, bool trim) {
        const auto traces = Ask("Memory/leaks/traces", R"({"deviceId":"0","threadId":)" + std::to_string(thread) +
                                                           R"(,"allowTrim":)" + (trim ? "true" : "false") + "}");
        return traces["body"]["traces"].Size();
    };
    // Without permission to trim, even a count above the limit comes back whole.
    EXPECT_EQ(count(7, false), 20001u);
    // Exactly 20000 slices are still within the limit, so nothing is merged although trimming is
    // allowed.
    EXPECT_EQ(count(8, true), 20000u);
    const auto trimmed = Ask("Memory/leaks/traces", R"({"deviceId":"0","threadId":7,"allowTrim":true})");
    const auto& slices = trimmed["body"]["traces"];
    // One slice over the limit starts the compression: the long slice stays, and the 20000 short
    // ones become a single merged slice.
    ASSERT_EQ(slices.Size(), 2u);
    EXPECT_EQ(Text(slices[0]["func"]), "long");
    // rfind with position 0 tests for a prefix. The name chains the function names of the merged
    // slices, so only its beginning is compared.
    EXPECT_EQ(Text(slices[1]["func"]).rfind("Merged: s -> s -> ", 0), 0u);
    EXPECT_EQ(slices[1]["depth"].GetInt(), 1);

    // With no Python slice in the dump, the view answers with an empty list and success, unlike
    // the failure when no dump is open at all.
    LeakDumpBuilder plain(data / "leaks_dump_8.db");
    plain.Event({.id = 1, .event = "MALLOC", .eventType = "HAL", .timestamp = 5, .deviceId = "0", .ptr = "0x1",
                 .attr = R"({"size":"1"})"})
        .Event({.id = 2, .event = "FREE", .eventType = "HAL", .timestamp = 9, .deviceId = "0", .ptr = "0x1",
                .attr = R"({"size":"1"})"});
    ASSERT_TRUE(Import(plain.Write()));
    const auto none = Ask("Memory/leaks/traces", R"({"deviceId":"0","threadId":7})");
    ASSERT_TRUE(none["result"].GetBool());
    EXPECT_EQ(none["body"]["traces"].Size(), 0u);
}

// Covers the columns an events answer announces, its paging, filters and relative times, and the
// two optional call-stack columns.
TEST_F(LeakViewsEndToEnd, EventsHeadersPagesFiltersAndOrder)
{
    ASSERT_TRUE(Import(Vorn::Test::WriteLeakFixture(data / "leaks_dump_3.db")));
    // Lists the event ids in answer order, so one comparison covers selection and sorting
    // together.
    const auto ids = [](const rapidjson::Document& answer) {
        std::vector<uint64_t> out;
        for (const auto& event : answer["body"]["events"].GetArray()) {
            out.push_back(event["id"].GetUint64());
        }
        return out;
    };
    const auto all = Ask("Memory/leaks/events", R"({"deviceId":"1","relativeTime":true})");
    ASSERT_TRUE(all["result"].GetBool()) << Error(all);
    EXPECT_EQ(all["body"]["headers"].Size(), 10u) << "the fixture has the Python call-stack column only";
    EXPECT_EQ(Times(all["body"]["events"], "_timestamp"), (std::vector<uint64_t>{300, 1000}));
    // Nine events in falling order with three to a page: 9, 8, 7 on the first page and 6, 5, 4 on
    // the second. The total stays 9 whatever the page.
    const auto page = Ask("Memory/leaks/events",
                          R"({"deviceId":"0","orderBy":"_timestamp","order":"descend","pageSize":3,"currentPage":2})");
    EXPECT_EQ(ids(page), (std::vector<uint64_t>{6, 5, 4}));
    EXPECT_EQ(page["body"]["total"].GetInt64(), 9);
    // Both kinds of filter apply together, and with relativeTime the range counts from the start
    // of the dump as well.
    const auto filtered = Ask("Memory/leaks/events", R"({"deviceId":"0","filters":{"eventType":"host"},)"
                                                     R"("rangeFilters":{"_timestamp":[800,900]},"relativeTime":true})");
    EXPECT_EQ(ids(filtered), (std::vector<uint64_t>{8, 9}));

    // A dump without call-stack columns has 9 headers and one with both has 11; the fixture above,
    // with one of them, has 10.
    for (const auto& [name, columns, headers] : std::vector<std::tuple<const char*, int, size_t>>{
             {"leaks_dump_4.db", 0, 9u}, {"leaks_dump_5.db", 2, 11u}}) {
        LeakDumpBuilder dump(data / name);
        if (columns == 2) {
            dump.WithPythonStack().WithCStack();
        }
        dump.Event({.id = 1, .event = "MALLOC", .eventType = "HAL", .timestamp = 5, .deviceId = "0", .ptr = "0x1",
                    .attr = R"({"size":"1"})", .callStackPython = "py", .callStackC = "c"})
            .Event({.id = 2, .event = "FREE", .eventType = "HAL", .timestamp = 9, .deviceId = "0", .ptr = "0x1",
                    .attr = R"({"size":"1"})"});
        ASSERT_TRUE(Import(dump.Write()));
        const auto answer = Ask("Memory/leaks/events", R"({"deviceId":"0"})");
        EXPECT_EQ(answer["body"]["headers"].Size(), headers) << name;
        // The stack texts are read back only from the dump that has columns for them.
        if (columns == 2) {
            EXPECT_EQ(Text(answer["body"]["events"][0]["callStackC"]), "c");
            EXPECT_EQ(Text(answer["body"]["events"][0]["callStackPython"]), "py");
        }
    }
}

// Event pages come from the order kept after the first page; the same path imported again
// with other events is answered from the new file.
// A dump with equal times, an empty and a NULL attribute, a zero size and a time near the
// largest: each curve is the rows of a scan and sort of the points (the read before the curve
// index), and a window opens with the curve's value after every point at the last time before it.
TEST_F(LeakViewsEndToEnd, CurvesReadThroughTheIndexEqualAScanOfThePoints)
{
    // The path is kept because the test also opens the file directly, to compare the database with
    // what the server answers.
    const auto path = data / "leaks_dump_7.db";
    LeakDumpBuilder dump(path);
    int64_t id = 0;
    // Numbers the events in the order of the calls, so events at the same time have a defined
    // order. The attribute is an SqlValue so that one of them can be NULL.
    const auto add = [&](const char* event, const char* type, int64_t time, const char* device, const char* ptr,
                         Vorn::Test::SqlValue attr) {
        dump.Event({.id = ++id, .event = event, .eventType = type, .timestamp = time, .deviceId = device,
                    .ptr = ptr, .attr = std::move(attr)});
    };
    // The HAL total on device 0 goes 4 at 10, then 6, 7 and 3 at 20, where three events share the
    // time. The zero size, the NULL and the empty attribute leave it at 3. At 40 it falls to 1
    // with the free and rises to 6 with the last block. The ZEVK event and those of device 1 must
    // not enter this curve.
    add("MALLOC", "HAL", 10, "0", "0xa", R"({"size":"4","total":"8"})");
    add("MALLOC", "HAL", 20, "0", "0xb", R"({"size":"2","total":"8"})");
    add("MALLOC", "HAL", 20, "0", "0xc", R"({"size":"1","total":"9"})");
    add("FREE", "HAL", 20, "0", "0xa", R"({"size":"4"})");
    add("MALLOC", "ZEVK", 20, "0", "0xf", R"({"size":"8"})");
    add("MALLOC", "HAL", 30, "0", "0xz", R"({"size":"0"})");
    add("MALLOC", "HAL", 35, "0", "0xn", Vorn::Test::SqlValue::Null());
    add("MALLOC", "HAL", 36, "0", "0xe", "");
    add("FREE", "HAL", 40, "0", "0xb", R"({"size":"2"})");
    add("MALLOC", "HAL", 40, "0", "0xd", R"({"size":"5","total":"12"})");
    add("MALLOC", "HAL", 15, "1", "0xg", R"({"size":"3"})");
    add("MALLOC", "HAL", 9223372036854775000, "1", "0xh", R"({"size":"1"})");
    ASSERT_TRUE(Import(dump.Write()));
    // The condition on sql leaves out indexes that SQLite makes by itself for constraints, which
    // have no statement stored.
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(path, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                                              "'memory_allocation' AND sql IS NOT NULL"),
              std::vector<std::string>{"memory_allocation_curve"});

    // The curve's rows as the read before the index made them, `shift` taken off each time.
    const auto scanned = [&](const char* device, const char* type, int64_t shift, const std::string& window) {
        // NOT INDEXED forbids SQLite to use an index for this read, so the expected rows cannot
        // come from the structure under test. In the WHERE part "timestamp" means the column, not
        // the shifted result of the same name, so windows are given here in absolute times.
        const std::string sql = "SELECT id, (timestamp - " + std::to_string(shift) +
                                ") AS timestamp, totalSize FROM memory_allocation NOT INDEXED WHERE optimized = 0 AND "
                                "deviceId = '" + device + "' AND eventType = '" + type + "' " + window +
                                " ORDER BY timestamp ASC";
        return Vorn::Test::ReadSqlRows(path, sql);
    };
    // Writes each point as id, time and total with "|" between them, the form in which the rows
    // read directly are compared.
    const auto answered = [](const rapidjson::Value& points) {
        std::vector<std::string> rows;
        for (const auto& point : points.GetArray()) {
            rows.push_back(std::to_string(point["id"].GetUint64()) + "|" +
                           std::to_string(point["timestamp"].GetUint64()) + "|" +
                           std::to_string(point["totalSize"].GetUint64()));
        }
        return rows;
    };
    struct Case {
        const char* name;
        std::string params;
        const char* device;
        int64_t shift;
        std::string window;
        // An opening point keeps the id of the row it was taken from, whereas a point added with
        // nothing to copy has the id 0.
        std::vector<std::string> opening;  // the padded point before the rows, if any
        std::vector<std::string> closing;
    };
    // In the window from 25 to 45 the opening is "5|25|3": the total after the last of the three
    // events at 20, not the 6 or 7 in between. It closes with 6 at 45. A window that starts at 20
    // has rows at that time and needs no opening. The whole dump ends at the late event of device
    // 1, so device 0 is extended to it; device 1 starts at 15 and gets a zero at 10, the dump's
    // start.
    const std::vector<Case> cases = {
        {"whole dump", R"({"deviceId":"0","eventType":"HAL"})", "0", 0, "", {}, {"0|9223372036854775000|6"}},
        {"whole dump, relative", R"({"deviceId":"0","eventType":"HAL","relativeTime":true})", "0", 10, "", {},
         {"0|9223372036854774990|6"}},
        {"window opening on equal times", R"({"deviceId":"0","eventType":"HAL","startTimestamp":20,"endTimestamp":40})",
         "0", 0, "AND timestamp >= 20 AND timestamp <= 40", {}, {}},
        {"window after equal times", R"({"deviceId":"0","eventType":"HAL","startTimestamp":25,"endTimestamp":45})",
         "0", 0, "AND timestamp >= 25 AND timestamp <= 45", {"5|25|3"}, {"0|45|6"}},
        {"relative window", R"({"deviceId":"0","eventType":"HAL","relativeTime":true,"startTimestamp":5,)"
                            R"("endTimestamp":10})",
         "0", 10, "AND timestamp >= 15 AND timestamp <= 20", {"1|5|4"}, {}},
        {"one instant", R"({"deviceId":"0","eventType":"HAL","startTimestamp":20,"endTimestamp":20})", "0", 0,
         "AND timestamp = 20", {}, {}},
        {"time near the largest", R"({"deviceId":"1","eventType":"HAL"})", "1", 0, "", {"0|10|0"}, {}},
    };
    for (const auto& c : cases) {
        const auto answer = Ask("Memory/leaks/allocations", c.params);
        ASSERT_TRUE(answer["result"].GetBool()) << c.name << ": " << Error(answer);
        // Puts the expected curve together in answer order: opening point, rows of the window,
        // closing point.
        auto expected = c.opening;
        const auto rows = scanned(c.device, "HAL", c.shift, c.window);
        expected.insert(expected.end(), rows.begin(), rows.end());
        expected.insert(expected.end(), c.closing.begin(), c.closing.end());
        EXPECT_EQ(answered(answer["body"]["allocations"]), expected) << c.name;
    }

    // A file parsed before the index existed is not parsed again: its first curve indexes it.
    const std::string whole = R"({"deviceId":"0","eventType":"HAL"})";
    // Keeps the answer given while the index is there, as the measure for the one after the index
    // has been dropped.
    const auto before = answered(Ask("Memory/leaks/allocations", whole)["body"]["allocations"]);
    Vorn::Test::WriteSqlDatabase(path.string(), "DROP INDEX memory_allocation_curve;");
    ASSERT_TRUE(Import(path.string()));
    EXPECT_EQ(answered(Ask("Memory/leaks/allocations", whole)["body"]["allocations"]), before);
    // Has to follow the curve request above, since it is that request, not the import, which puts
    // the index back.
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(path, "SELECT name FROM sqlite_master WHERE type = 'index' AND name = "
                                              "'memory_allocation_curve'"),
              std::vector<std::string>{"memory_allocation_curve"});
}

// Asks each view more than once, replaces the dump under the same path with a longer one and asks
// again, then resets the server. An answer kept under the path alone would show the old counts
// after the second import.
TEST_F(LeakViewsEndToEnd, EventBlockAndCurveAnswersOfAFileImportedAgainAreReadAnew)
{
    // Writes a dump with the given number of events, at 10, 20 and so on, after removing the one
    // at the same path. Event n is followed by a slice fn from 10n+1 to 10n+2, except for the last
    // event, so two events give one slice and three give two.
    const auto write = [this](int events) {
        std::filesystem::remove(data / "leaks_dump_6.db");
        LeakDumpBuilder dump(data / "leaks_dump_6.db");
        for (int id = 1; id <= events; ++id) {
            dump.Event({.id = id, .event = "MALLOC", .eventType = "HAL", .timestamp = 10 * id, .deviceId = "0",
                        .ptr = "0x" + std::to_string(id), .attr = R"({"size":"1"})"});
            if (id < events) {  // inside the events' span, which sets the curve's ends
                dump.Slice("python_trace_5", {.func = "f" + std::to_string(id), .start = 10 * id + 1,
                                              .end = 10 * id + 2, .processId = 5, .threadId = 7});
            }
        }
        return dump.Write();
    };
    // Left open after the comma; each request appends its page number and the closing brace.
    const std::string params = R"({"deviceId":"0","orderBy":"_timestamp","order":"descend","pageSize":1,)";
    ASSERT_TRUE(Import(write(2)));
    // Going to page 2 and back checks that a repeated page does not depend on the one asked for
    // just before. In falling order page 1 holds event 2, and page 2 holds event 1.
    for (const int current : {1, 2, 1}) {
        const auto answer = Ask("Memory/leaks/events", params + R"("currentPage":)" + std::to_string(current) + "}");
        ASSERT_TRUE(answer["result"].GetBool()) << Error(answer);
        EXPECT_EQ(answer["body"]["total"].GetInt64(), 2);
        EXPECT_EQ(answer["body"]["events"][0]["id"].GetUint64(), current == 1 ? 2u : 1u);
    }
    // Ends right after the page key, so only a number and the brace are added.
    const std::string blocks = R"({"deviceId":"0","eventType":"HAL","isTable":true,"orderBy":"_startTimestamp",)"
                               R"("desc":true,"pageSize":1,"currentPage":)";
    for (const int current : {1, 2, 1}) {
        const auto answer = Ask("Memory/leaks/blocks", blocks + std::to_string(current) + "}");
        ASSERT_TRUE(answer["result"].GetBool()) << Error(answer);
        EXPECT_EQ(answer["body"]["total"].GetInt64(), 2);
        ASSERT_EQ(answer["body"]["blocks"].Size(), 1u);
        EXPECT_EQ(answer["body"]["blocks"][0]["_startTimestamp"].GetUint64(), current == 1 ? 20u : 10u);
    }
    // Curves, trees and traces answer a repeat from what the first answer kept, and the changed
    // file anew.
    const char* curve = R"({"deviceId":"0","eventType":"HAL"})";
    const char* tree = R"({"deviceId":"0","eventType":"HAL","timestamp":25})";
    const char* traces = R"({"deviceId":"0","threadId":7,"allowTrim":true})";
    const auto firstCurve = Ask("Memory/leaks/allocations", curve);
    EXPECT_EQ(Times(firstCurve["body"]["allocations"]), (std::vector<uint64_t>{10, 20}));
    const auto firstTree = Ask("Memory/leaks/details", tree);
    ASSERT_TRUE(firstTree["result"].GetBool()) << Error(firstTree);
    EXPECT_EQ(firstTree["body"]["size"].GetInt64(), 2) << "the process total at 25: both blocks";
    const auto firstTraces = Ask("Memory/leaks/traces", traces);
    ASSERT_TRUE(firstTraces["result"].GetBool()) << Error(firstTraces);
    EXPECT_EQ(firstTraces["body"]["traces"].Size(), 1u);
    // Two repeats, each compared as whole text with the first answer, so a difference in any
    // member of the body would show.
    for (int repeat = 0; repeat < 2; ++repeat) {
        EXPECT_EQ(BodyText(Ask("Memory/leaks/allocations", curve)["body"]),
                  BodyText(firstCurve["body"]));
        EXPECT_EQ(BodyText(Ask("Memory/leaks/details", tree)["body"]),
                  BodyText(firstTree["body"]));
        const auto tracesAgain = Ask("Memory/leaks/traces", traces);
        EXPECT_EQ(BodyText(tracesAgain["body"]), BodyText(firstTraces["body"]));
        // The thread id lies outside the body and so escapes the text comparison; it has to be
        // right on a repeated answer too.
        EXPECT_EQ(tracesAgain["threadId"].GetUint64(), 7u);
    }
    // Same path, one event more: the new points are a third event at 30, a slice f2 and a third
    // block.
    ASSERT_TRUE(Import(write(3)));
    EXPECT_EQ(Times(Ask("Memory/leaks/allocations", curve)["body"]["allocations"]),
              (std::vector<uint64_t>{10, 20, 30}));
    const auto laterTraces = Ask("Memory/leaks/traces", traces);
    ASSERT_EQ(laterTraces["body"]["traces"].Size(), 2u);
    EXPECT_EQ(Text(laterTraces["body"]["traces"][1]["func"]), "f2") << "the second slice of the new file";
    // Asks at 35 and not again at 25, because at 25 the total is 2 in both dumps and would not
    // tell them apart.
    const auto laterTree = Ask("Memory/leaks/details", R"({"deviceId":"0","eventType":"HAL","timestamp":35})");
    ASSERT_TRUE(laterTree["result"].GetBool()) << Error(laterTree);
    EXPECT_EQ(laterTree["body"]["size"].GetInt64(), 3) << "the third block of the new file";
    const auto again = Ask("Memory/leaks/events", params + R"("currentPage":1})");
    ASSERT_TRUE(again["result"].GetBool()) << Error(again);
    EXPECT_EQ(again["body"]["total"].GetInt64(), 3);
    // In falling order the new event comes first; the old first page would still begin with event
    // 2.
    EXPECT_EQ(again["body"]["events"][0]["id"].GetUint64(), 3u);
    const auto blocksAgain = Ask("Memory/leaks/blocks", blocks + "1}");
    ASSERT_TRUE(blocksAgain["result"].GetBool()) << Error(blocksAgain);
    EXPECT_EQ(blocksAgain["body"]["total"].GetInt64(), 3);
    ASSERT_EQ(blocksAgain["body"]["blocks"].Size(), 1u);
    EXPECT_EQ(blocksAgain["body"]["blocks"][0]["_startTimestamp"].GetUint64(), 30u);

    // After a reset no kept curve or tree is served: there is no dump until the next import.
    ASSERT_TRUE(client.SendText(RequestJson(++requestId, "timeline", "remote/reset")));
    // The answer is awaited so that the reset is done before the next requests go out.
    ASSERT_TRUE(Vorn::Test::ReceiveResponse(client, "remote/reset").has_value());
    EXPECT_EQ(Error(Ask("Memory/leaks/allocations", curve)),
              "Get lodrin memory database failed when querying allocations.");
    EXPECT_EQ(Error(Ask("Memory/leaks/details", tree)), "Failed to query memory allocation detail.");
    EXPECT_EQ(Error(Ask("Memory/leaks/traces", traces)), "Get lodrin database failed when querying python traces.");
}

// Sends one request for each check and compares the exact text, then one request that fails
// earlier, while it is read.
TEST_F(LeakViewsEndToEnd, ParameterChecksAnswerWithTheirTexts)
{
    // With a dump open, a failure can only come from the parameters and not from a missing
    // database.
    ASSERT_TRUE(Import(Vorn::Test::WriteLeakFixture(data / "leaks_dump_3.db")));
    struct Case {
        const char* command;
        const char* params;
        std::string error;
    };
    const std::string illegal = "Parameter contains illegal character, such as '|', ';', '&', '$', etc.";
    // Many values sit just past a limit: 9223372036854775808 is one above the largest signed
    // 64-bit number, 1073741825 one above the allowed size, and 1000000000001 one above the range
    // limit. The second case breaks two rules, an empty device and a time that is too large, and
    // the text about the time shows that the time is checked first.
    const std::vector<Case> cases = {
        {"Memory/leaks/allocations", R"({"deviceId":"0","eventType":"HAL","startTimestamp":6,"endTimestamp":5})",
         "The start timestamp (startTimestamp) should be less than the end timestamp (endTimestamp)."},
        {"Memory/leaks/allocations", R"({"deviceId":"","eventType":"HAL","endTimestamp":9223372036854775808})",
         "Invalid timestamp, detail: exceeds the maximum limit of 9223372036854775807"},
        {"Memory/leaks/allocations", R"({"deviceId":"","eventType":"HAL"})",
         "Invalid deviceId, detail: Parameter is empty."},
        {"Memory/leaks/allocations", R"({"deviceId":"0","eventType":"H;AL"})", "Invalid eventType, detail: " + illegal},
        {"Memory/leaks/blocks", R"({"deviceId":"0","eventType":"HAL","minSize":9,"maxSize":5})",
         "[minSize] must be less than [maxSize]."},
        {"Memory/leaks/blocks", R"({"deviceId":"0","eventType":"HAL","maxSize":1073741825})",
         "The maximum size (maxSize = 1073741825) exceeds 1073741824."},
        {"Memory/leaks/blocks",
         R"({"deviceId":"0","eventType":"HAL","isTable":true,"lazyUsedThreshold":{"perT":101,"valueT":0}})",
         "Invalid lazy_used threshold."},
        {"Memory/leaks/blocks",
         R"({"deviceId":"0","eventType":"HAL","isTable":true,"longIdleThreshold":{"perT":0,"valueT":9223372036854775807}})",
         "Invalid long idle threshold"},
        {"Memory/leaks/blocks", R"({"deviceId":"0;","eventType":"HAL"})", "Invalid deviceId, detail: " + illegal},
        {"Memory/leaks/blocks", R"({"deviceId":"0","eventType":"HAL","isTable":true,"pageSize":10,"currentPage":0})",
         "Invalid pagination params, detail: current page: 0 is invalid"},
        {"Memory/leaks/details", R"({"deviceId":"0","eventType":"HAL","timestamp":9223372036854775808})",
         "Invalid timestamp, detail: exceeds the maximum limit of 9223372036854775807"},
        {"Memory/leaks/details", R"({"deviceId":"0","eventType":"","timestamp":1})",
         "Invalid eventType, detail: Parameter is empty."},
        {"Memory/leaks/traces", R"({"deviceId":"0","threadId":9223372036854775807})", "The threadId value is too large."},
        {"Memory/leaks/events", R"({"deviceId":"0","rangeFilters":{"_timestamp":[-1,5]}})",
         "Invalid range value, detail: less than 0"},
        {"Memory/leaks/events", R"({"deviceId":"0","rangeFilters":{"_timestamp":[0,1000000000001]}})",
         "Invalid range value, detail: greater than 1000000000000"},
        {"Memory/leaks/events", R"({"deviceId":"0","pageSize":0,"currentPage":1})",
         "Invalid pagination params, detail: pagesize: 0 is invalid"},
    };
    for (const auto& c : cases) {
        const auto answer = Ask(c.command, c.params);
        ASSERT_TRUE(answer.IsObject()) << c.params;
        EXPECT_FALSE(answer["result"].GetBool()) << c.params;
        EXPECT_EQ(Error(answer), c.error) << c.params;
        EXPECT_EQ(answer["error"]["code"].GetInt(), 9999) << c.params;
    }
    // A request without a required member never reaches a handler: its reader answers it.
    const auto lacking = Ask("Memory/leaks/traces", R"({"deviceId":"0"})");
    ASSERT_TRUE(lacking.IsObject());
    EXPECT_FALSE(lacking["result"].GetBool());
    EXPECT_EQ(lacking["error"]["code"].GetInt(), 1101);
    // The text quotes the id of the request. requestId still holds it, because nothing has been
    // sent since.
    EXPECT_EQ(Error(lacking),
              "Request[requestId=" + std::to_string(requestId) + "] json lacks member params or deviceId or threadId.");
    ExpectServing();
}

// Sends the snapshot commands without an open snapshot, two requests at once, and values with SQL
// characters, each time checking that the server goes on answering.
TEST_F(LeakViewsEndToEnd, SnapshotCommandsOrderAndHostileValues)
{
    ASSERT_TRUE(Import(Vorn::Test::WriteLeakFixture(data / "leaks_dump_3.db")));
    // One body with the members of the different commands together, so that none of them is turned
    // away for a missing member.
    const std::string snapshotParams = R"({"deviceId":"0","eventType":"HAL","eventId":1,"type":"block","id":1})";
    for (const char* command : {"Memory/snapshot/blocks", "Memory/snapshot/allocations",
                                "Memory/snapshot/allocationLines", "Memory/snapshot/events", "Memory/snapshot/detail",
                                "Memory/snapshot/state", "Memory/snapshot/leakStats"}) {
        ASSERT_TRUE(client.SendText(RequestJson(++requestId, "leaks", command, snapshotParams)));
        // Takes the next message whatever its name, so an extra or misnamed message fails the
        // comparison below, which a search for the command's response would pass over.
        const auto answer = Vorn::Test::ReceiveNamedMessage(client);
        ASSERT_TRUE(answer.has_value()) << command;
        ASSERT_EQ(answer->name, command) << answer->text;
        const std::string name = command;
        // Nothing is open for an empty snapshot path: zeros, no detail, or a database failure.
        if (name == "Memory/snapshot/leakStats" || name == "Memory/snapshot/detail") {
            EXPECT_TRUE(answer->json["result"].GetBool()) << command;
            ExpectServing();
            continue;
        }
        EXPECT_FALSE(answer->json["result"].GetBool()) << command;
        const std::string message = Text(answer->json["error"]["message"]);
        EXPECT_FALSE(message.empty()) << command;
        // A text saying "not supported" would mean that the command has no handler; here the
        // failure has to come from the handler itself.
        EXPECT_EQ(message.find("not supported"), std::string::npos) << command << ": " << message;
        ExpectServing();
    }
    // Two requests back to back are answered in order.
    ASSERT_TRUE(client.SendText(RequestJson(++requestId, "leaks", "Memory/leaks/events", R"({"deviceId":"0"})")));
    ASSERT_TRUE(client.SendText(RequestJson(++requestId, "leaks", "Memory/leaks/blocks",
                                            R"({"deviceId":"0","eventType":"HAL"})")));
    // Reads both answers in the order of arrival, without looking for a name, since that order is
    // what is checked.
    const auto first = Vorn::Test::ReceiveNamedMessage(client);
    const auto second = Vorn::Test::ReceiveNamedMessage(client);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->name, "Memory/leaks/events");
    EXPECT_EQ(second->name, "Memory/leaks/blocks");

    // The values go into the JSON unescaped. The second one is a backslash and a quote in the C++
    // string, which JSON reads as an escaped quote, so the device id that arrives is 0 followed by
    // a quote.
    for (const char* value : {"0' OR '1'='1", "0\\\"", "0;", "0 --"}) {
        const std::string hostile = value;
        const auto events = Ask("Memory/leaks/events", R"({"deviceId":")" + hostile + R"("})");
        ASSERT_TRUE(events.IsObject()) << value;
        // Two outcomes are accepted: the device id is refused, or it matches no device. If the
        // first value were read as part of the statement, its condition would be true and rows
        // would come back.
        EXPECT_TRUE(!events["result"].GetBool() || events["body"]["events"].Size() == 0) << value;
        const auto filtered = Ask("Memory/leaks/events", R"({"deviceId":"0","filters":{"name":")" + hostile +
                                                             R"("},"orderBy":"id"})");
        ASSERT_TRUE(filtered.IsObject()) << value;
        // A filter value is not refused for its characters: it is searched for as plain text,
        // succeeds and finds no event with such a name.
        EXPECT_TRUE(filtered["result"].GetBool()) << Error(filtered);
        EXPECT_EQ(filtered["body"]["events"].Size(), 0u) << value;
    }
    // An order that is no column key is refused by the reader, nothing run.
    const auto injected = Ask("Memory/leaks/events", R"({"deviceId":"0","orderBy":"ID; DROP TABLE leaks_dump"})");
    ASSERT_TRUE(injected.IsObject());
    EXPECT_FALSE(injected["result"].GetBool());
    EXPECT_EQ(injected["error"]["code"].GetInt(), 1101);
    EXPECT_NE(Error(injected).find("Non-exist column ID; DROP TABLE leaks_dump"), std::string::npos) << Error(injected);
    ExpectServing();
    const auto still = Ask("Memory/leaks/events", R"({"deviceId":"0"})");
    // The fixture's nine events of device 0 are still there, so the table was not touched.
    EXPECT_EQ(still["body"]["total"].GetInt64(), 9);
}

// First removes the file of an imported dump, then imports one with text in columns that normally
// hold numbers.
TEST_F(LeakViewsEndToEnd, ADumpGoneOrMalformedAfterImport)
{
    const std::string path = Vorn::Test::WriteLeakFixture(data / "leaks_dump_3.db");
    ASSERT_TRUE(Import(path));
    std::filesystem::remove(path);
    // Success or failure is left open once the file is gone; what counts is that an answer arrives
    // and that the server keeps serving.
    for (const char* command : {"Memory/leaks/events", "Memory/leaks/blocks"}) {
        const auto answer = Ask(command, R"({"deviceId":"0","eventType":"HAL"})");
        ASSERT_TRUE(answer.IsObject()) << command;
    }
    ExpectServing();

    LeakDumpBuilder textual(data / "leaks_dump_9.db");
    // The second event has text for its id, process, thread and size. The import must still
    // succeed, so such a row may not stop the parse.
    textual.Event({.id = 1, .event = "MALLOC", .eventType = "HAL", .timestamp = 5, .deviceId = "0", .ptr = "0x1",
                   .attr = R"({"size":"1"})"})
        .Event({.id = "two", .event = "FREE", .eventType = "HAL", .timestamp = 9, .processId = "pid",
                .threadId = "N/A", .deviceId = "0", .ptr = "0x1", .attr = R"({"size":"one"})"});
    ASSERT_TRUE(Import(textual.Write()));
    // Sorting by the column that holds a number in one row and text in the other must work too,
    // and both rows must be listed.
    const auto events = Ask("Memory/leaks/events", R"({"deviceId":"0","orderBy":"processId"})");
    ASSERT_TRUE(events["result"].GetBool()) << Error(events);
    EXPECT_EQ(events["body"]["events"].Size(), 2u);
    const auto blocks = Ask("Memory/leaks/blocks", R"({"deviceId":"0","eventType":"HAL"})");
    ASSERT_TRUE(blocks["result"].GetBool());
    EXPECT_EQ(blocks["body"]["blocks"].Size(), 1u) << "the FREE without a size leaves the block open";
    ExpectServing();
}

}  // namespace
