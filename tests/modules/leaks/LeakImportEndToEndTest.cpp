// The import of a leak dump as the front end meets it: "import/action" over the WebSocket,
// the reply, one "parse/leaksMemoryCompleted", and what the parse wrote into the file.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/PythonUtil.h"
#include "tests/support/BackendSession.h"
#include "tests/support/LeakDumpBuilder.h"
#include "tests/support/LeakDumpFixture.h"
#include "tests/support/DamagedDatabase.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

using Vorn::Test::ReadSqlColumn;
using Vorn::Test::ReadSqlRows;
using Vorn::Test::RequestJson;

// Imports leak dumps into a running server process through a WebSocket client, then checks the
// messages that come back and what the parse left in the file. A test builds a dump, calls Import
// to get the messages up to the completion event, and reads the file with SQL; a heart-check
// afterwards shows that no further message was waiting. The server keeps its state between the
// imports of one test, which some tests rely on, and `requestId` grows with each request.
class LeakImportEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsListening()) << server.ReadLog();
        // 101 is the HTTP status for switching protocols, so the WebSocket handshake was accepted.
        ASSERT_EQ(client.Connect(server.Port()), 101);
    }

    // Sends "import/action" of `path` as a new project while `openProject` is open (a
    // different open project makes the import reset the state of the earlier one); every
    // message up to the completion event.
    std::vector<Vorn::Test::NamedMessage> Import(const std::string& path, const std::string& openProject = "")
    {
        // The counter is raised here, before the request is built, so the project name and the
        // request id carry the same new number and each import opens a project of its own.
        const std::string params = R"({"projectName":"leak)" + std::to_string(++requestId) + R"(","path":[")" + path +
                                   R"("],"projectAction":1})";
        EXPECT_TRUE(client.SendText(RequestJson(requestId, "timeline", "import/action", params, openProject)));
        // Waits for one completion event, at most 60 seconds. When the import works the first
        // element is the reply and the last one the event, so callers check the size before they
        // use either.
        return Vorn::Test::ReceiveMessagesUntil(client, "parse/leaksMemoryCompleted", 1, std::chrono::seconds(60));
    }

    // A heart-check answered next: the server still serves, and nothing else was queued before it.
    void ExpectServingWithNothingBefore()
    {
        // A failed ASSERT leaves just this method, and the calling test carries on with its next
        // statement.
        ASSERT_TRUE(client.SendText(Vorn::Test::HeartCheckJson(++requestId)));
        const auto next = Vorn::Test::ReceiveNamedMessage(client);
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->name, "heartCheck") << next->text;
    }

    static std::string Text(const rapidjson::Value& value)
    {
        // The length is passed so that a text with a NUL character inside is not cut short. A
        // value of another kind gives an empty text instead of tripping an assertion in RapidJSON.
        return value.IsString() ? std::string(value.GetString(), value.GetStringLength()) : std::string();
    }

    // Declared before the server: removed once the server has stopped writing into it.
    Vorn::Test::TempDir data{"pendrask-leak-import"};
    Vorn::Test::ServerProcess server;
    // Destroyed before the server, so the connection is closed while the process still runs.
    Vorn::Test::WsTestClient client;
    int requestId = 0;
};

TEST_F(LeakImportEndToEnd, ImportPairsBlocksCurvesAndDepths)
{
    const std::string path = Vorn::Test::WriteLeakFixture(data / "leaks_dump_3.db");
    const auto messages = Import(path);
    // Exactly the reply and the event: the import sends nothing else in between.
    ASSERT_EQ(messages.size(), 2u) << server.ReadLog();
    ASSERT_EQ(messages.front().name, "import/action");
    EXPECT_TRUE(messages.front().json["body"]["isLeaks"].GetBool());
    const auto& event = messages.back().json;
    ASSERT_TRUE(event["result"].GetBool()) << messages.back().text;
    EXPECT_EQ(Text(event["moduleName"]), "leaks");
    const auto& body = event["body"];
    // RapidJSON keeps members in the order of the text, so this compares the order of the keys as
    // well as their names.
    std::vector<std::string> keys;
    for (const auto& member : body.GetObject()) {
        keys.push_back(member.name.GetString());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"deviceIds", "threadIds", "dbPath", "module", "fileHash"}));
    std::set<std::string> zeroTypes;
    for (const auto& type : body["deviceIds"]["0"].GetArray()) {
        zeroTypes.insert(type.GetString());
    }
    EXPECT_EQ(zeroTypes, (std::set<std::string>{"HAL", "HOST", "ZEVK"}));
    EXPECT_EQ(body["deviceIds"]["1"].Size(), 1u);
    EXPECT_EQ(body["deviceIds"].MemberCount(), 2u);
    ASSERT_EQ(body["threadIds"].Size(), 2u);
    // These are not the threads of the memory events: the blocks below were made on threads such
    // as 46 and 52, which are not listed here.
    EXPECT_EQ(body["threadIds"][0].GetUint64(), 41u);
    EXPECT_EQ(body["threadIds"][1].GetUint64(), 42u);
    EXPECT_EQ(Text(body["dbPath"]), path);
    EXPECT_EQ(Text(body["module"]), "leaks");
    EXPECT_EQ(Text(body["fileHash"]), "");
    EXPECT_EQ(Text(event["errMsg"]), "");
    // A lookup by name cannot show where a member stands, so the raw text is searched for errMsg
    // directly after the brace that closes the body.
    EXPECT_NE(messages.back().text.find(R"(},"errMsg":"")"), std::string::npos) << "errMsg follows body";
    ExpectServingWithNothingBefore();

    // Address 0xa is held on device 0 from 1000 to 1500 and on device 1 from 1200 to 1900, so a
    // FREE must be paired by device as well as by address. For the first block the largest gap,
    // 200, is the whole span between its accesses at 1100 and 1300.
    EXPECT_EQ(ReadSqlRows(path, "SELECT deviceId, addr, size, startTimestamp, endTimestamp, eventType, owner, attr, "
                                "processId, threadId, firstAccessTimestamp, lastAccessTimestamp, maxAccessInterval "
                                "FROM memory_block ORDER BY id"),
              (std::vector<std::string>{
                  R"(0|0xa|100|1000|1500|ZEVK|ZEVK@model@weight|{"allocation_id":1}|4101|46|1100|1300|200)",
                  R"(0|0xb|50|1150|1600|HAL|HAL|{"allocation_id":2}|4101|47|899|899|0)",
                  R"(0|0xh|8|1750|1800|HOST||{"allocation_id":4}|4101|41|899|899|0)",
                  R"(1|0xa|64|1200|1900|HAL|HAL|{"allocation_id":5}|4101|52|899|899|0)",
                  R"(0|0xc|30|1700|2000|ZEVK|ZEVK@ops|{"allocation_id":0,"device_used":"700","owner":"ZEVK@ops",)"
                  R"("process_used":"500","size":"30","total":"1000","used":"600"}|4101|48|899|899|0)",
              }));
    // Totals run separately for each device and event type: at 1150 the HAL total is 50 and not
    // 150, although 100 bytes of ZEVK are held on the same device. Block 0xc has no fall at 2000,
    // since it was still held there, so the ZEVK total of device 0 stays at 30.
    EXPECT_EQ(ReadSqlRows(path, "SELECT timestamp, totalSize, optimized, deviceId, eventType, reservedSize, "
                                "processUsed, deviceUsed FROM memory_allocation ORDER BY id"),
              (std::vector<std::string>{"1000|100|0|0|ZEVK|1000|500|700", "1150|50|0|0|HAL|1000|500|700",
                                        "1200|64|0|1|HAL|1000|500|700", "1500|0|0|0|ZEVK|1000|500|700",
                                        "1600|0|0|0|HAL|1000|500|700", "1700|30|0|0|ZEVK|1000|500|700",
                                        "1750|8|0|0|HOST|16|0|0", "1800|0|0|0|HOST|16|0|0",
                                        "1900|0|0|1|HAL|1000|500|700"}));
    // Both rows must read alike. The allocation_id 4 in them is the one that block 0xh carries
    // above.
    EXPECT_EQ(ReadSqlRows(path, "SELECT `Event Type`, Attr FROM leaks_dump WHERE ID IN (8, 9)"),
              std::vector<std::string>(2, R"(HOST|{"size":"8","used":"16","allocation_id":"4","pinned":"true"})"));
    // Depth counts the calls a slice lies within: three nested calls give 0, 1, 2, and the next
    // outer call is back at 0. The second trace table starts from 0 on its own.
    EXPECT_EQ(ReadSqlColumn(path, "SELECT Depth FROM python_trace_4101 ORDER BY ROWID"),
              (std::vector<std::string>{"0", "1", "2", "0"}));
    EXPECT_EQ(ReadSqlColumn(path, "SELECT Depth FROM python_trace_4102 ORDER BY ROWID"),
              (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(ReadSqlColumn(path, "SELECT value FROM status_info WHERE key = 'LODRIN_PARSE_STATUS'"),
              std::vector<std::string>{"FINISH"});
    EXPECT_EQ(ReadSqlColumn(path, "PRAGMA user_version"), std::vector<std::string>{"2026102317"});
}

TEST_F(LeakImportEndToEnd, AParsedFileIsKeptAndAnIncompleteOneParsedAgain)
{
    const std::string path = Vorn::Test::WriteLeakFixture(data / "leaks_dump_3.db");
    ASSERT_EQ(Import(path).size(), 2u) << server.ReadLog();
    Vorn::Test::WriteSqlDatabase(path, "INSERT INTO memory_block (owner) VALUES ('marker');");
    // The marker row is among these ids. A new parse would rebuild the blocks and lose it, so an
    // unchanged list shows that the file was taken as it was.
    const auto ids = ReadSqlColumn(path, "SELECT id FROM memory_block ORDER BY id");
    const auto again = Import(path);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_TRUE(again.back().json["result"].GetBool());
    // The devices and threads are reported again in full, though nothing was parsed this time.
    EXPECT_EQ(again.back().json["body"]["deviceIds"].MemberCount(), 2u);
    EXPECT_EQ(again.back().json["body"]["threadIds"].Size(), 2u);
    EXPECT_EQ(ReadSqlColumn(path, "SELECT id FROM memory_block ORDER BY id"), ids) << "nothing recomputed";

    // "FINISH" without its blocks: parsed from scratch.
    Vorn::Test::WriteSqlDatabase(path, "DROP TABLE memory_block;");
    const auto third = Import(path);
    ASSERT_EQ(third.size(), 2u);
    EXPECT_TRUE(third.back().json["result"].GetBool());
    // Five are the blocks of the fixture itself; the marker row went with the dropped table.
    EXPECT_EQ(ReadSqlColumn(path, "SELECT count(*) FROM memory_block"), std::vector<std::string>{"5"});
}

// A dump of `events` allocations on device 0, `shift` ns apart from another dump's, every
// second one freed, with one Python-trace slice per allocation on thread 41.
std::string WriteShiftedDump(const std::filesystem::path& path, int events, int shift)
{
    Vorn::Test::LeakDumpBuilder dump(path);
    for (int n = 1; n <= events; ++n) {
        // With a shift of 7000 the third allocation starts at 7300. Two dumps with different
        // shifts have no time in common, so rows of the wrong dump would be noticed.
        const int start = shift + 100 * n;
        dump.Event({.id = 2 * n, .event = "MALLOC", .eventType = "HAL", .timestamp = start, .processId = 4101,
                    .threadId = 41, .deviceId = "0", .ptr = "0x" + std::to_string(n),
                    .attr = Vorn::Test::LeakDumpBuilder::Attr(8 * n, "HAL")});
        // Odd allocations are never freed. Three allocations thus make 4 events and six make 9,
        // the totals that the test below looks for.
        if (n % 2 == 0) {
            // Allocations have even ids and their FREE the next odd one, so n = 2 uses 4 and 5 and
            // n = 3 goes on with 6. The FREE comes 50 ns after the start, before the next
            // allocation.
            dump.Event({.id = 2 * n + 1, .event = "FREE", .eventType = "HAL", .timestamp = start + 50,
                        .processId = 4101, .threadId = 41, .deviceId = "0", .ptr = "0x" + std::to_string(n),
                        .attr = Vorn::Test::LeakDumpBuilder::Attr(8 * n)});
        }
        dump.Slice("python_trace_4101", {.func = "step" + std::to_string(n), .start = start, .end = start + 40,
                                         .processId = 4101, .threadId = 41});
    }
    return dump.Write();
}

// The body of each leak view's answer, as text; a request not answered reads "none".
std::map<std::string, std::string> LeakViews(Vorn::Test::WsTestClient& client, int& requestId)
{
    // The details are asked for at 7420. In the shifted dump the fourth block lives from 7400 to
    // 7450, so it is held at that time along with the first and third, which are never freed.
    const std::map<std::string, std::pair<std::string, std::string>> views = {
        {"events", {"Memory/leaks/events", R"({"deviceId":"0","orderBy":"_timestamp","order":"ascend",)"
                                           R"("pageSize":50,"currentPage":1})"}},
        {"blocks chart", {"Memory/leaks/blocks", R"({"deviceId":"0","eventType":"HAL"})"}},
        {"blocks table", {"Memory/leaks/blocks", R"({"deviceId":"0","eventType":"HAL","isTable":true,)"
                                                 R"("orderBy":"_startTimestamp","pageSize":50,"currentPage":1})"}},
        {"allocations", {"Memory/leaks/allocations", R"({"deviceId":"0","eventType":"HAL"})"}},
        {"details", {"Memory/leaks/details", R"({"deviceId":"0","eventType":"HAL","timestamp":7420})"}},
        {"traces", {"Memory/leaks/traces", R"({"deviceId":"0","threadId":41})"}},
    };
    std::map<std::string, std::string> answers;
    for (const auto& [name, request] : views) {
        EXPECT_TRUE(client.SendText(RequestJson(++requestId, "leaks", request.first, request.second)));
        const auto answer = Vorn::Test::ReceiveResponse(client, request.first);
        if (!answer) {
            // A missing answer is stored as a text, so the remaining views are still asked and the
            // gap shows up as a difference in the comparison.
            answers[name] = "none";
            continue;
        }
        EXPECT_TRUE((*answer)["result"].GetBool()) << name << ": " << Vorn::Test::BackendSession::Text(*answer);
        answers[name] = Vorn::Test::BackendSession::Text((*answer)["body"]);
    }
    return answers;
}

// A second dump imported into the open backend, with no reset between (the front end had no
// project open): every leak view, also one never asked before, answers as a backend that only
// ever saw the second dump, whichever of the two files' names comes first.
TEST_F(LeakImportEndToEnd, ASecondDumpIsShownAsAFreshBackendShowsIt)
{
    struct Case {
        const char* first;
        const char* second;
    };
    // The second name sorts after the first in one case and before it in the other, so a backend
    // that chose the dump by file name would fail in one of them.
    for (const Case& names : {Case{"leaks_dump_1.db", "leaks_dump_2.db"}, Case{"leaks_dump_4.db", "leaks_dump_3.db"}}) {
        SCOPED_TRACE(names.second);
        const std::string first = WriteShiftedDump(data / names.first, 3, 0);
        const std::string second = WriteShiftedDump(data / names.second, 6, 7000);

        // A server of its own for each case, so the expected answers come from a process that has
        // seen no other dump.
        Vorn::Test::ServerProcess freshServer;
        Vorn::Test::WsTestClient freshClient;
        ASSERT_TRUE(freshServer.IsListening());
        ASSERT_EQ(freshClient.Connect(freshServer.Port()), 101);
        int freshId = 0;
        const std::string params = R"({"projectName":"fresh","path":[")" + second + R"("],"projectAction":1})";
        ASSERT_TRUE(freshClient.SendText(RequestJson(++freshId, "timeline", "import/action", params)));
        // This import also finishes the parse of the second file, so the shared server later meets
        // a dump that is already complete.
        ASSERT_FALSE(Vorn::Test::ReceiveMessagesUntil(freshClient, "parse/leaksMemoryCompleted", 1,
                                                      std::chrono::seconds(60))
                         .empty());
        const auto expected = LeakViews(freshClient, freshId);
        EXPECT_NE(expected.at("events").find(R"("total":9)"), std::string::npos) << expected.at("events");

        const auto one = Import(first);
        ASSERT_EQ(one.size(), 2u) << server.ReadLog();
        // Asking all the views for the first dump gives the server the chance to keep results of
        // it, which must not turn up in the answers for the second.
        EXPECT_NE(LeakViews(client, requestId).at("events").find(R"("total":4)"), std::string::npos);
        // No open project is named, so this import does not reset the state left by the first one.
        const auto two = Import(second);
        ASSERT_EQ(two.size(), 2u) << server.ReadLog();
        EXPECT_EQ(Text(two.back().json["body"]["dbPath"]), second);
        const auto shown = LeakViews(client, requestId);
        for (const auto& [view, answer] : expected) {
            EXPECT_EQ(shown.at(view), answer) << view;
        }
    }
}

TEST_F(LeakImportEndToEnd, BadInputsFailOnceAndTheServerServes)
{
    // The name is that of a leak dump but the contents are no database, so the failure has to come
    // from opening the file.
    const std::string text = Vorn::Test::WriteFile(data / "leaks_dump_1.db", std::string(4096, 'x'));
    const std::string whole = Vorn::Test::WriteLeakFixture(data / "leaks_dump_2.db");
    const std::string cut = (data / "leaks_dump_5.db").string();
    {
        const auto size = std::filesystem::file_size(whole);
        std::filesystem::copy_file(whole, cut);
        // Half of a whole dump still begins as a SQLite database, so it fails as malformed and not
        // as a foreign file.
        std::filesystem::resize_file(cut, size / 2);
    }
    // The id, the time and the size are all text that is no number. The error names the time cell
    // of row 1, although the other cells are no better.
    Vorn::Test::LeakDumpBuilder textual(data / "leaks_dump_6.db");
    textual.Event({.id = "one", .event = "MALLOC", .eventType = "HAL", .timestamp = "soon", .deviceId = "0",
                   .ptr = "0x1", .attr = R"({"size":"big","allocation_id":"x"})"})
        .Event({.id = Vorn::Test::SqlValue::Null(), .event = "FREE", .eventType = "HAL",
                .timestamp = Vorn::Test::SqlValue::Null(), .deviceId = "0", .ptr = "0x1", .attr = "{}"});
    textual.Write();
    const std::string onlyOther = (data / "leaks_dump_7.db").string();
    Vorn::Test::LeakDumpBuilder other(onlyOther);
    // Both events have times and sizes that can be read, but neither lies on a numbered device, so
    // there is nothing to show.
    other.Event({.id = 1, .event = "MALLOC", .eventType = "HAL", .timestamp = 10, .deviceId = "N/A", .ptr = "0x1",
                 .attr = R"({"size":"8"})"})
        .Event({.id = 2, .event = "FREE", .eventType = "HAL", .timestamp = 20, .deviceId = "host", .ptr = "0x1",
                .attr = R"({"size":"8"})"});
    other.Write();
    // The whole fixture with one timestamp cell that reads as no time: the file fails as a
    // whole (its time range, and so every block's end, would be wrong), with the cell named.
    Vorn::Test::LeakDumpBuilder oneBad(data / "leaks_dump_8.db");
    // The inner query picks a single FREE row, so one bad cell stands among good ones. Its row
    // number is read back afterwards because the message must name it.
    Vorn::Test::AddLeakFixture(oneBad).Sql(
        "UPDATE leaks_dump SET `Timestamp(ns)` = '12:00:01' WHERE rowid = (SELECT rowid FROM leaks_dump "
        "WHERE `Event` = 'FREE' ORDER BY rowid LIMIT 1);");
    const std::string oneBadPath = oneBad.Write();
    const std::string badRow =
        ReadSqlColumn(oneBadPath, "SELECT rowid FROM leaks_dump WHERE `Timestamp(ns)` = '12:00:01';").at(0);
    // No dump table, only a trace table and another table: the trace table gains nothing.
    const std::string traceOnly = (data / "leaks_dump_10.db").string();
    Vorn::Test::WriteSqlDatabase(traceOnly, "CREATE TABLE python_trace_1 (a INTEGER); CREATE TABLE other (x);");
    // Damaged pages in the middle of the dump table.
    Vorn::Test::LeakDumpBuilder damaged(data / "leaks_dump_11.db");
    // 3000 rows spread the table over many pages. Reading can then begin normally and break off in
    // the middle, which is what the expected message reports.
    for (int id = 1; id <= 3000; ++id) {
        damaged.Event({.id = id, .event = "MALLOC", .eventType = "HAL", .timestamp = 100 + id, .deviceId = "0",
                       .ptr = "0x" + std::to_string(id), .attr = Vorn::Test::LeakDumpBuilder::Attr(64, "HAL")});
    }
    damaged.Slice("python_trace_7", {.func = "f", .start = 50, .end = 9000, .processId = 7, .threadId = 3});
    const std::string damagedPath = damaged.Write();
    Vorn::Test::GarbleMiddleLeafOf(damagedPath, "leaks_dump");
    Vorn::Test::LeakDumpBuilder nullTimes(data / "leaks_dump_12.db");
    nullTimes.Slice("python_trace_7", {.func = "f", .start = 50, .end = 90, .processId = 7, .threadId = 3});
    for (int id = 1; id <= 2; ++id) {
        // The events are complete except for their NULL times. They end with the same message as
        // the dump table without rows below.
        nullTimes.Event({.id = id, .event = "MALLOC", .eventType = "HAL", .timestamp = Vorn::Test::SqlValue::Null(),
                         .deviceId = "0", .ptr = "0x1", .attr = R"({"size":"8"})"});
    }
    const std::string nullTimesPath = nullTimes.Write();
    Vorn::Test::LeakDumpBuilder emptyDump(data / "leaks_dump_13.db");
    emptyDump.DumpTable("leaks_dump").Slice("python_trace_7", {.func = "f", .start = 50, .end = 90, .threadId = 3});
    const std::string emptyDumpPath = emptyDump.Write();
    // A whole dump beside a trace table without the two time columns.
    Vorn::Test::LeakDumpBuilder wrongTrace(data / "leaks_dump_14.db");
    Vorn::Test::AddLeakFixture(wrongTrace).Sql("CREATE TABLE python_trace_3 (FuncInfo TEXT, `Thread Id` INTEGER);");
    const std::string wrongTracePath = wrongTrace.Write();
    // The last two fields choose the check. With an empty errMsg the reply itself must fail and no
    // event is awaited; with errMsg alone the whole text must match; with a reason as well, errMsg
    // is the start of the text and the reason must occur in it.
    struct Case {
        std::string path;
        bool ok;
        std::string errMsg;  // the whole text, or its start when `reason` is given
        std::string reason = "";
    };
    const std::string openFailed = "Failed to get lodrin database ";
    const std::vector<Case> cases = {
        {(data / "leaks_dump_9.db").string(), false, ""},  // refused after the reply: no such file
        {text, false, openFailed + text + ": ", "file is not a database"},
        {cut, false, openFailed + cut + ": ", "malformed"},
        {(data / "leaks_dump_6.db").string(), false, openFailed + (data / "leaks_dump_6.db").string() + ": ",
         "row 1, column Timestamp(ns) of table leaks_dump holds 'soon', which is neither a time in ns nor N/A"},
        {oneBadPath, false, openFailed + oneBadPath + ": ",
         "row " + badRow + ", column Timestamp(ns) of table leaks_dump holds '12:00:01', which is neither a time in "
                           "ns nor N/A"},
        {onlyOther, false, openFailed + onlyOther + ": ",
         "it holds no memory event of a device: every event of table leaks_dump is on the host, on N/A or on no "
         "device"},
        {traceOnly, false, openFailed + traceOnly + ": it has no table leaks_dump or lodrin_dump"},
        {damagedPath, false, openFailed + damagedPath + ": ",
         "the times of table leaks_dump cannot be read to its end: database disk image is malformed"},
        {nullTimesPath, false, openFailed + nullTimesPath + ": no event in table leaks_dump has a known time"},
        {emptyDumpPath, false, openFailed + emptyDumpPath + ": no event in table leaks_dump has a known time"},
        {wrongTracePath, false,
         openFailed + wrongTracePath + ": table python_trace_3 lacks the column StartTime(ns) or EndTime(ns)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Taken before the request, so any change by the failed import shows, be it in the file or
        // beside it.
        const auto before = Vorn::Test::StateOf(c.path);
        const std::string params = R"({"projectName":"bad)" + std::to_string(++requestId) + R"(","path":[")" +
                                   c.path + R"("],"projectAction":1})";
        // Sent by hand and not through Import, which would wait for a completion event that the
        // missing file never causes.
        ASSERT_TRUE(client.SendText(RequestJson(requestId, "timeline", "import/action", params)));
        const auto reply = Vorn::Test::ReceiveNamedMessage(client);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->name, "import/action");
        if (!c.errMsg.empty()) {
            const auto event = Vorn::Test::ReceiveNamedMessage(client, std::chrono::seconds(30));
            ASSERT_TRUE(event.has_value());
            ASSERT_EQ(event->name, "parse/leaksMemoryCompleted") << event->text;
            EXPECT_FALSE(event->json["result"].GetBool());
            const std::string errMsg = Text(event->json["errMsg"]);
            if (c.reason.empty()) {
                EXPECT_EQ(errMsg, c.errMsg);
            } else {
                EXPECT_EQ(errMsg.rfind(c.errMsg, 0), 0U) << errMsg;
                EXPECT_NE(errMsg.find(c.reason), std::string::npos) << errMsg;
            }
            EXPECT_EQ(Text(event->json["body"]["dbPath"]), c.path);
        } else {
            EXPECT_FALSE(reply->json["result"].GetBool()) << reply->text;
        }
        // Run for both kinds of failure: a refused import sends no event, a failed parse sends no
        // second one, and the server goes on serving.
        ExpectServingWithNothingBefore();
        EXPECT_EQ(Vorn::Test::StateOf(c.path), before) << "a refused file is left byte for byte, nothing beside it";
    }
    // SQLite by default creates a database that it is asked to open and cannot find, so a path
    // that names no file must be turned down before that.
    EXPECT_FALSE(std::filesystem::exists(data / "leaks_dump_9.db"));
}

// A folder whose only importable files are leak dumps: a leak dump imports only as a file, so
// the reply refuses the folder and names the dumps; nothing follows it. The file itself imports.
TEST_F(LeakImportEndToEnd, AFolderOfLeakDumpsIsRefusedNamingThem)
{
    Vorn::Test::MakeFolder(data / "job" / "run");
    Vorn::Test::MakeFolder(data / "tool");
    // This dump lies one folder below the imported one, the other directly inside it; the refusal
    // has to find and name both.
    const std::string nested = Vorn::Test::WriteLeakFixture(data / "job" / "run" / "leaks_dump_3.db");
    const std::string other = Vorn::Test::WriteLeakFixture(data / "tool" / "lodrin_dump_0.db");
    Vorn::Test::WriteFile(data / "tool" / "notes.txt", "not a profile");
    const std::string refused = "Supports import only from a single-file lodrin database: the folder ";
    struct Case {
        std::filesystem::path folder;
        std::string dump;
    };
    for (const Case& c : {Case{data / "job", nested}, Case{data / "tool", other}}) {
        SCOPED_TRACE(c.folder);
        const auto before = Vorn::Test::StateOf(c.dump);
        const std::string params = R"({"projectName":"folder)" + std::to_string(++requestId) + R"(","path":[")" +
                                   c.folder.string() + R"("],"projectAction":1})";
        ASSERT_TRUE(client.SendText(RequestJson(requestId, "timeline", "import/action", params)));
        const auto reply = Vorn::Test::ReceiveNamedMessage(client);
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(reply->name, "import/action") << reply->text;
        EXPECT_FALSE(reply->json["result"].GetBool()) << reply->text;
        ASSERT_TRUE(reply->json.HasMember("error")) << reply->text;
        EXPECT_EQ(reply->json["error"]["code"].GetInt(), 4112);
        // The message gives the folder and the full path of the dump, so the user can import that
        // file next.
        EXPECT_EQ(Text(reply->json["error"]["message"]),
                  refused + c.folder.string() + " holds the leak dump " + c.dump + "; import that file.");
        // The refusal is the whole answer, and no completion event may follow it.
        ExpectServingWithNothingBefore();
        EXPECT_EQ(Vorn::Test::StateOf(c.dump), before);
    }
    // The same dump that was refused as part of its folder imports by its own path, so the refusal
    // left no state that stands in the way.
    const auto messages = Import(nested);
    ASSERT_EQ(messages.size(), 2u) << server.ReadLog();
    EXPECT_TRUE(messages.back().json["result"].GetBool()) << messages.back().text;
}

TEST_F(LeakImportEndToEnd, QuotesAndCommentsInDevicesAndOwnersAreValues)
{
    // The device id holds a single quote, a statement, the start of a comment and a double quote.
    // Pasted into SQL text it would end either kind of quoting, so it must reach the database as a
    // bound or escaped value.
    const std::string device = "0'; DROP TABLE leaks_dump;--\"";
    const std::string owner = "ZEVK@it's\";--";
    Vorn::Test::LeakDumpBuilder dump(data / "leaks_dump_4.db");
    // The backslash before the double quote belongs to the JSON; once decoded, the owner equals
    // the `owner` string above.
    dump.Event({.id = 1, .event = "MALLOC", .eventType = "HOST_PINNED", .timestamp = 100, .deviceId = device,
                .ptr = "0x'1", .attr = R"({"size":"8","total":"16","owner":"ZEVK@it's\";--"})"})
        .Event({.id = 2, .event = "FREE", .eventType = "HOST_PINNED", .timestamp = 200, .deviceId = device,
                .ptr = "0x'1", .attr = R"({"size":"8","total":"16"})"});
    const std::string path = dump.Write();
    const auto messages = Import(path);
    ASSERT_EQ(messages.size(), 2u) << server.ReadLog();
    ASSERT_TRUE(messages.back().json["result"].GetBool()) << messages.back().text;
    EXPECT_TRUE(messages.back().json["body"]["deviceIds"].HasMember(device.c_str()));
    EXPECT_EQ(ReadSqlRows(path, "SELECT deviceId, addr, owner FROM memory_block"),
              std::vector<std::string>{device + "|0x'1|" + owner});
    // The count also proves that leaks_dump was not dropped by the device id. Both events were
    // written as HOST_PINNED and are stored as HOST after the parse.
    EXPECT_EQ(ReadSqlColumn(path, "SELECT count(*) FROM leaks_dump WHERE `Event Type` = 'HOST'"),
              std::vector<std::string>{"2"});
}

// A stopped parse leaves its file unfinished: marked "NOT_FINISH", or with no status at all when
// the stop came before the parse wrote its tables.
void ExpectNotFinished(const std::string& path)
{
    // The table is looked up in sqlite_master first, since selecting from status_info would fail
    // where the parse never got as far as creating it.
    if (ReadSqlColumn(path, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'status_info'") ==
        std::vector<std::string>{"0"}) {
        return;
    }
    const auto status = ReadSqlColumn(path, "SELECT value FROM status_info WHERE key = 'LODRIN_PARSE_STATUS'");
    // status.front() is evaluated just when the check fails, and then the list cannot be empty,
    // because an empty list passes.
    EXPECT_TRUE(status.empty() || status == std::vector<std::string>{"NOT_FINISH"}) << status.front();
}

TEST_F(LeakImportEndToEnd, AResetOrANewImportStopsALongParse)
{
    const std::string big = (data / "leaks_dump_8.db").string();
    // A million events keep the parse busy long enough for the next request to reach it while it
    // runs. The fixed seed makes the dump the same on each run.
    ASSERT_EQ(Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_leak_dump.py",
                                              {"--out", big, "--events", "1000000", "--slices", "20000",
                                               "--stack-fraction", "0", "--seed", "11"}),
              0);
    const std::string small = Vorn::Test::WriteLeakFixture(data / "leaks_dump_3.db");
    // Both rounds use the same big file. The first leaves it unfinished, so the second starts a
    // real parse again and does not find a completed dump.
    for (const bool byReset : {true, false}) {
        SCOPED_TRACE(byReset ? "remote/reset" : "import/action");
        const std::string project = "big" + std::to_string(++requestId);
        const std::string params = R"({"projectName":")" + project + R"(","path":[")" + big + R"("],"projectAction":1})";
        ASSERT_TRUE(client.SendText(RequestJson(requestId, "timeline", "import/action", params)));
        // The reply comes before the parse is done, so the request that follows meets a parse in
        // progress.
        ASSERT_TRUE(Vorn::Test::ReceiveResponse(client, "import/action").has_value());
        if (byReset) {
            ASSERT_TRUE(client.SendText(RequestJson(++requestId, "timeline", "remote/reset", "{}")));
            ASSERT_TRUE(Vorn::Test::ReceiveResponse(client, "remote/reset").has_value());
            // The stopped parse must not send a completion event of its own, neither before the
            // reset is answered nor right after it.
            ExpectServingWithNothingBefore();
            ExpectNotFinished(big);
        }
        // The next import completes, and its event is the only one that comes.
        const auto messages = Import(small, byReset ? "" : project);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [](const auto& m) { return m.name == "parse/leaksMemoryCompleted"; }),
                  1);
        // Import returns at the first completion event. Had the big dump reported first, its path
        // would stand here.
        EXPECT_EQ(Text(messages.back().json["body"]["dbPath"]), small);
        EXPECT_TRUE(messages.back().json["result"].GetBool());
        ExpectServingWithNothingBefore();
        // Checked once the small import is complete, so the stopped parse did not finish its file
        // in the meantime either.
        ExpectNotFinished(big);
    }
}

}  // namespace
