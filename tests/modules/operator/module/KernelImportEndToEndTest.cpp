// The kernel CSV import of text projects as the front end meets it: "import/action" of a folder
// with a small trace and kernel CSV files, the "parse/operatorCompleted" events per device,
// the operator commands over the imported rows, a repeated import, a baseline, "remote/reset"
// during an import, failing ranks and bad files.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "framework/PythonUtil.h"
#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::NamedMessage;
using Vorn::Test::OPERATOR_COMPLETED;
using Vorn::Test::OperatorSession;
using Vorn::Test::ReadSqlColumn;
using Vorn::Test::WriteFile;
using Strings = std::vector<std::string>;

// Drives a real backend through whole kernel imports and checks each from three sides: the events
// on the WebSocket, the rows and status in the rank's database, and the log. The fixture writes a
// rank folder, sends the import and keeps the received messages, into which the returned event
// pointers point. Tests then ask operator commands with the rank id built from the database path
// and device, and compare with sums worked out from the few rows they wrote. A final heartbeat
// round trip shows whether further operator events arrived. Cases that need a long file have a
// script generate it.
constexpr const char* STATUS_SQL = "SELECT value FROM status_info WHERE key = 'Kernel files parsing status'";
// Seventeen base columns come first, then three counters. The counters are therefore the table
// columns with a cid above 16, which one of the queries below relies on.
constexpr const char* HEADER =
    "Device_id,Step Id,Task ID,Name,Type,OP State,Accelerator Core,Start Time(us),Duration(us),Wait Time(us),"
    "Block Dim,Input Shapes,Input Data Types,Input Formats,Output Shapes,Output Data Types,Output Formats,"
    "aicore_time(us),mac_ratio(%),ub bw(GB/s)";

// Device 0: Conv 12.5 us, MatMul 4, Add 2 + 1 (one line with an empty last counter), an
// all-reduce; and a line with one field too many, which is dropped.
std::string DeviceZeroKernels()
{
    return std::string(HEADER) + "\n" +
           "0,1,1,Conv,Conv2D,static,AI_CORE,1.000,12.5,0.5,8,\"1,3\",FLOAT,NCHW,\"1,8\",FLOAT,NCHW,"
           "10.5,0.5,1.5\n"
           "0,1,2,MatMul,MatMul,static,AI_CORE,2.000,4,0,2,\"2,2\",FLOAT16,ND,\"2,2\",FLOAT16,ND,3,0.25,"
           "2\n"
           "0,1,3,Add,Add,static,AI_VECTOR_CORE,3.000,2,0,1,\"8,16\",FLOAT,ND,\"8,16\",FLOAT,ND,1,0.1,\n"
           "0,1,4,Add,Add,static,AI_VECTOR_CORE,4.000,1,0,1,\"8,16\",FLOAT,ND,\"8,16\",FLOAT,ND,1,0.1,"
           "0.5\n"
           "0,1,5,hesk_allReduce,allReduce,static,TRELL,5.000,5,0,0,,,,,,,0,0,0\n"
           "0,1,6,Extra,Extra,static,AI_CORE,6.000,5,0,0,,,,,,,0,0,0,9\n";
}

std::string Text(const rapidjson::Value& value, const char* name)
{
    return value[name].GetString();
}

size_t IndexOf(const std::vector<NamedMessage>& messages, const std::string& name)
{
    // A name that does not occur gives messages.size(), one past the last valid index.
    const auto found = std::find_if(messages.begin(), messages.end(),
                                    [&name](const NamedMessage& message) { return message.name == name; });
    return static_cast<size_t>(found - messages.begin());
}

// Each test gets a started backend, its own data folder and an empty message list. The tests that
// set a baseline or share a work directory start further sessions of their own.
class KernelImportEndToEnd : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use the session
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog(); }

    // A rank folder: a small trace whose device is 0, and `kernels` as "kernel_details.csv".
    fs::path MakeRank(const fs::path& folder, const std::string& kernels)
    {
        Vorn::Test::JsonTraceText trace;
        trace.Process(1, "python3").Thread(1, 2, "main").Slice(1, 2, "step", 10, 200);
        trace.Process(32, "Zorbel Hardware", "NPU 0").Thread(32, 3, "Stream 3").Slice(32, 3, "Conv", 20, 5);
        WriteFile(folder / "trace_view.json", trace.Text());
        // Empty text means that no kernel file is written, which leaves its place to Generate(). A
        // file that exists but is empty has to be written by the test itself.
        if (!kernels.empty()) {
            WriteFile(folder / "kernel_details.csv", kernels);
        }
        return folder;
    }

    static std::string Db(const fs::path& folder) { return (folder / "morvenic_data.db").string(); }

    static bool Generate(const fs::path& folder, const Strings& options)
    {
        // The script writes into the rank folder and is judged by its exit code alone; true means
        // that it ended with 0.
        Strings args = {"--out", folder.string()};
        args.insert(args.end(), options.begin(), options.end());
        return Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_kernel_csv.py",
                                               args) == 0;
    }

    std::vector<const NamedMessage*> Import(const std::string& project, const fs::path& path, size_t events,
                                            const std::string& action = "1")
    {
        // The messages are kept in the fixture because the returned pointers refer to them. The
        // next Import() replaces them, so events of an earlier call must not be used after it.
        messages = session.Import(project, path, events, action);
        EXPECT_FALSE(messages.empty()) << session.Server().ReadLog();
        const auto found = OperatorSession::OperatorEvents(messages);
        // ASSERT macros cannot be used in a function that returns a value, so a wrong number is
        // reported here and the run goes on. Callers check the size themselves before they index
        // the result.
        EXPECT_EQ(found.size(), events) << session.Server().ReadLog();
        for (const NamedMessage* event : found) {
            EXPECT_EQ(Text(event->json, "moduleName"), "operator") << event->text;
            // "result" is true for failed ranks as well; whether the kernels were read is told by
            // "status" in the body.
            EXPECT_TRUE(event->json["result"].GetBool()) << event->text;
        }
        return found;
    }

    static std::string Params(const std::string& rankId, const std::string& rest)
    {
        // `rest` follows a comma and must hold at least one JSON member, without the outer braces.
        return R"({"rankId":")" + rankId + R"(",)" + rest + "}";
    }

    // The operator events among the messages up to an answered "heartCheck".
    size_t LaterOperatorEvents()
    {
        // The answered heartbeat serves as an end mark: operator events received ahead of it are
        // counted, so the check needs no fixed waiting time.
        std::vector<NamedMessage> before;
        EXPECT_TRUE(session.HeartCheck(&before)) << session.Server().ReadLog();
        return OperatorSession::OperatorEvents(before).size();
    }

    OperatorSession session;
    Vorn::Test::TempDir data{"pendrask-kernel-import"};
    std::vector<NamedMessage> messages;
};

// Follows one small file through the whole chain, from the event and the table to each operator
// command, so that every number can be worked out from the rows of DeviceZeroKernels().
TEST_F(KernelImportEndToEnd, OneDeviceIsAnnouncedAfterTheResponseAndServesTheOperatorCommands)
{
    const auto folder = MakeRank(data.Path() / "job", DeviceZeroKernels());
    const auto events = Import("job", folder, 1);
    ASSERT_EQ(events.size(), 1u);
    // The import must be answered before the rank is announced, so a front end knows of the import
    // when the event arrives.
    EXPECT_LT(IndexOf(messages, "import/action"), IndexOf(messages, OPERATOR_COMPLETED));
    const std::string db = Db(folder);
    const auto& body = events.front()->json["body"];
    const std::string rank = "[DRAVIK]" + db + "__0";
    EXPECT_EQ(Text(body, "rankId"), rank);
    EXPECT_TRUE(body["status"].GetBool()) << events.front()->text;
    EXPECT_EQ(Text(body, "error"), "");
    EXPECT_EQ(Text(body, "dbPath"), db);
    ASSERT_TRUE(body["rankList"].IsArray());
    EXPECT_EQ(body["rankList"].Size(), 1u) << events.front()->text;

    // Of the six kernel lines the one with the extra field is missing.
    EXPECT_EQ(ReadSqlColumn(db, "SELECT COUNT(*) FROM kernel_detail"), Strings{"5"});
    EXPECT_EQ(ReadSqlColumn(db, STATUS_SQL), Strings{"FINISH"});
    // Counter names are changed to fit as column names: parentheses and the slash become "_" and
    // "%" becomes "PCT", so "mac_ratio(%)" is stored as "mac_ratio_PCT_". The space in "ub bw"
    // stays.
    EXPECT_EQ(ReadSqlColumn(db, "SELECT group_concat(name, ',') FROM pragma_table_info('kernel_detail') "
                                "WHERE cid > 16"),
              Strings{"aicore_time_us_,mac_ratio_PCT_,ub bw_GB_s_"});
    // Task 3 is the line whose last counter is empty. It is stored as empty text, not as NULL,
    // which ifnull would have turned into "null".
    EXPECT_EQ(ReadSqlColumn(db, "SELECT ifnull(\"ub bw_GB_s_\", 'null') FROM kernel_detail WHERE task_id = '3'"),
              Strings{""});
    EXPECT_EQ(session.LogLines("Invalid data is discarded in the line: 7").size(), 1u);

    const auto category = session.Ask("operator/category", Params(rank, R"("group":"Operator","topK":3)"));
    ASSERT_TRUE(category["result"].GetBool()) << Vorn::Test::BackendSession::Text(category);
    ASSERT_EQ(category["body"]["data"].Size(), 3u);
    EXPECT_EQ(Text(category["body"]["data"][0], "name"), "Conv");
    EXPECT_DOUBLE_EQ(category["body"]["data"][0]["duration"].GetDouble(), 12.5);
    // The all-reduce lasts 5 us, longer than MatMul with 4. Were it listed, it would take the
    // second place and push Add out of the top three.
    EXPECT_EQ(Text(category["body"]["data"][2], "name"), "Add");

    const auto units = session.Ask("operator/compute_unit", Params(rank, R"("group":"Operator Type","topK":-1)"));
    ASSERT_TRUE(units["result"].GetBool());
    // AI_CORE sums Conv and MatMul, 12.5 + 4 = 16.5, and AI_VECTOR_CORE holds the two Adds. The
    // all-reduce's own core kind would be a third entry and must not appear.
    ASSERT_EQ(units["body"]["data"].Size(), 2u);
    EXPECT_EQ(Text(units["body"]["data"][0], "name"), "AI_CORE");
    EXPECT_DOUBLE_EQ(units["body"]["data"][0]["duration"].GetDouble(), 16.5);

    const auto statistic = session.Ask(
        "operator/statistic", Params(rank, R"("group":"Operator Type","topK":-1,"current":1,"pageSize":10)"));
    ASSERT_TRUE(statistic["result"].GetBool()) << Vorn::Test::BackendSession::Text(statistic);
    // Conv2D, MatMul and Add are the three types; the two Add kernels form one row with 2 + 1 = 3
    // us in total and 1.5 on average.
    EXPECT_EQ(statistic["body"]["total"].GetInt(), 3);
    const auto& add = statistic["body"]["data"][2]["compare"];
    EXPECT_EQ(Text(add, "opType"), "Add");
    EXPECT_EQ(Text(add, "count"), "2");
    EXPECT_EQ(Text(add, "totalTime"), "3.000");
    EXPECT_EQ(Text(add, "avgTime"), "1.500");

    const auto details = session.Ask(
        "operator/details", Params(rank, R"("group":"Operator","topK":-1,"current":1,"pageSize":10)"));
    ASSERT_TRUE(details["result"].GetBool()) << Vorn::Test::BackendSession::Text(details);
    // Five rows are in the table, yet four are listed, because the all-reduce is left out here
    // too.
    EXPECT_EQ(details["body"]["total"].GetInt(), 4);
    EXPECT_EQ(Text(details["body"], "level"), "l1");
    ASSERT_EQ(details["body"]["pmuHeaders"].Size(), 3u);
    const auto& conv = details["body"]["data"][0]["compare"];
    EXPECT_EQ(Text(conv, "name"), "Conv");
    // The shape keeps the quotes it has in the CSV file, where they protect the comma.
    EXPECT_EQ(Text(conv, "inputShape"), "\"1,3\"");
    EXPECT_EQ(Text(conv, "mac_ratio_PCT_"), "0.5");
    // Start times are given relative to the first kernel. Conv starts at 1.000 us, the smallest
    // start in the file, and so shows 0.0.
    EXPECT_EQ(Text(conv, "startTime"), "0.0");

    const auto more = session.Ask(
        "operator/more_info",
        Params(rank, R"("group":"Operator Type","opType":"Add","accCore":"AI_VECTOR_CORE","current":1,"pageSize":10)"));
    ASSERT_TRUE(more["result"].GetBool()) << Vorn::Test::BackendSession::Text(more);
    // Where the statistic shows one row for the type, this command lists its kernels, here both
    // Adds.
    EXPECT_EQ(more["body"]["total"].GetInt(), 2);

    const auto exported =
        session.Ask("operator/exportDetails", Params(rank, R"("group":"Operator Type","topK":-1)"), "job");
    ASSERT_TRUE(exported["result"].GetBool()) << Vorn::Test::BackendSession::Text(exported);
    EXPECT_EQ(Vorn::Test::ReadLines(Text(exported["body"], "filePath")).size(), 4u);  // header and three types

    // Pages count from 1, so a request for page 0 has to be refused rather than answered with some
    // page.
    EXPECT_FALSE(session.Ask("operator/statistic", Params(rank, R"("group":"Operator Type","topK":-1,"current":0,)"
                                                                R"("pageSize":10)"))["result"]
                     .GetBool());
    EXPECT_EQ(LaterOperatorEvents(), 0u);
}

// Covers two forms of the device column: plain numbers, which give one rank id for each device,
// and the path of the rank's own database, which then is the rank id.
TEST_F(KernelImportEndToEnd, DevicesOfTheRowsAndTheRankIdAsDevice)
{
    const auto two = data.Path() / "two";
    MakeRank(two, "");
    // The script gets the devices as "1,0" while the events are expected for 0 and then 1, so the
    // order of the announcements does not follow the order given here.
    ASSERT_TRUE(Generate(two, {"--rows", "1201", "--devices", "1,0", "--counters", "4", "--seed", "3"}));
    const auto events = Import("two", two, 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(Text(events[0]->json["body"], "rankId"), "[DRAVIK]" + Db(two) + "__0");
    EXPECT_EQ(Text(events[1]->json["body"], "rankId"), "[DRAVIK]" + Db(two) + "__1");
    // The rows of both devices share one table, which holds all 1201.
    EXPECT_EQ(ReadSqlColumn(Db(two), "SELECT COUNT(*) FROM kernel_detail"), Strings{"1201"});

    const auto self = data.Path() / "self";
    const std::string db = Db(self);
    // The Device_id field of this row is the database path itself. The expected id is then that
    // path alone, without the "[DRAVIK]" prefix and the device suffix.
    MakeRank(self, std::string(HEADER) + "\n" + db + ",1,1,Conv,Conv2D,static,AI_CORE,10.5,1,0,1,,,,,,,1,2,3\n");
    const auto plain = Import("self", self, 1);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(Text(plain[0]->json["body"], "rankId"), db);
}

TEST_F(KernelImportEndToEnd, EachDeviceOfARankAnswersWithItsOwnKernels)
{
    // Both devices are kept in one table, so each answer has to be filtered by the device in the
    // rank id. Device 1 has two MatMul of 4 and 6 us, which must add up to 10.
    const auto folder = MakeRank(data.Path() / "pair", std::string(HEADER) + "\n" +
                                                           "0,1,1,Conv,Conv2D,static,AI_CORE,1.000,12.5,0,8,,,,,,,1,2,3\n"
                                                           "1,1,2,MatMul,MatMul,static,AI_CORE,2.000,4,0,2,,,,,,,1,2,3\n"
                                                           "1,1,3,MatMul,MatMul,static,AI_CORE,7.000,6,0,2,,,,,,,1,2,3\n");
    ASSERT_EQ(Import("pair", folder, 2).size(), 2u);
    for (const auto& [device, name, duration] : std::vector<std::tuple<std::string, std::string, double>>{
             {"0", "Conv2D", 12.5}, {"1", "MatMul", 10.0}}) {
        const auto category = session.Ask(
            "operator/category", Params("[DRAVIK]" + Db(folder) + "__" + device, R"("group":"Operator Type","topK":-1)"));
        ASSERT_TRUE(category["result"].GetBool()) << Vorn::Test::BackendSession::Text(category);
        // A single entry shows that the other device's type did not slip in; the durations alone
        // would not tell.
        ASSERT_EQ(category["body"]["data"].Size(), 1u) << "device " << device;
        EXPECT_EQ(Text(category["body"]["data"][0], "name"), name) << "device " << device;
        EXPECT_DOUBLE_EQ(category["body"]["data"][0]["duration"].GetDouble(), duration) << "device " << device;
    }
}

// Unchanged files imported again are not read: the rank is announced from its table. A file
// written since is read again.
TEST_F(KernelImportEndToEnd, ARepeatedImportReadsNoUnchangedFileAndAnnouncesFromTheTable)
{
    const auto folder = MakeRank(data.Path() / "job", DeviceZeroKernels());
    ASSERT_EQ(Import("job", folder, 1).size(), 1u);
    // This log line is written once for each parse, so counting it shows whether a file was read.
    EXPECT_EQ(session.LogLines("Start to parse kernel detail.").size(), 1u);
    const auto again = Import("job", folder, 1, "0");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(Text(again[0]->json["body"], "rankId"), "[DRAVIK]" + Db(folder) + "__0");
    // The count is still 1, so the second import announced the rank without parsing the file.
    EXPECT_EQ(session.LogLines("Start to parse kernel detail.").size(), 1u);
    EXPECT_EQ(ReadSqlColumn(Db(folder), "SELECT COUNT(*) FROM kernel_detail"), Strings{"5"});
    // The minimum timestamp came from the table: the first kernel starts at 0 ms.
    const auto details = session.Ask("operator/details", Params("[DRAVIK]" + Db(folder) + "__0",
                                                                R"("group":"Operator","topK":1,"current":1,"pageSize":1)"));
    ASSERT_TRUE(details["result"].GetBool()) << Vorn::Test::BackendSession::Text(details);
    EXPECT_EQ(Text(details["body"]["data"][0]["compare"], "startTime"), "0.0");

    // One more kernel, of device 1.
    std::ofstream(folder / "kernel_details.csv", std::ios::app)
        << "1,1,9,Late,Late,static,AI_CORE,1.000,1,0,1,,,,,,,1,1,1\n";
    ASSERT_EQ(Import("job", folder, 2, "0").size(), 2u);
    EXPECT_EQ(session.LogLines("Start to parse kernel detail.").size(), 2u);
    // The table is filled anew and not added to: 5 + 1 = 6 rows, where keeping the earlier ones
    // would give 11.
    EXPECT_EQ(ReadSqlColumn(Db(folder), "SELECT COUNT(*) FROM kernel_detail"), Strings{"6"});
}

// Uses two backends over one work directory, so that the baseline project is known to the second
// one although that session did not import it itself.
TEST_F(KernelImportEndToEnd, ABaselineIsImportedWithoutAnnouncement)
{
    const auto current = MakeRank(data.Path() / "cur", DeviceZeroKernels());
    // The baseline ran one more Add of 4 us.
    const auto base = MakeRank(data.Path() / "base",
                               DeviceZeroKernels() + "0,1,7,Add,Add,static,AI_VECTOR_CORE,7.000,4,0,1,\"8,16\",FLOAT,"
                                                     "ND,\"8,16\",FLOAT,ND,1,0.1,0.5\n");
    Vorn::Test::TempDir work{"pendrask-kernel-work"};
    {
        // Known to the project list, yet not parsed by the backend that sets it as baseline.
        OperatorSession first(work.Path());
        // The first session lives in this inner scope alone and has ended before the second opens
        // the same directory.
        ASSERT_TRUE(first.IsReady());
        ASSERT_EQ(OperatorSession::OperatorEvents(first.Import("base", base, 1)).size(), 1u);
    }
    // Removing the database makes sure that the rows checked below come from the parse that
    // setting the baseline starts, not from the first session.
    fs::remove(Db(base));
    OperatorSession second(work.Path());
    ASSERT_TRUE(second.IsReady());
    ASSERT_EQ(OperatorSession::OperatorEvents(second.Import("cur", current, 1)).size(), 1u);
    const std::string baseline = R"({"projectName":"base","filePath":")" + base.string() + R"("})";
    const auto answer = second.AskModule("global", "global/setBaseline", baseline, "cur");
    ASSERT_TRUE(answer.IsObject()) << second.Server().ReadLog();
    EXPECT_TRUE(answer["result"].GetBool()) << Vorn::Test::BackendSession::Text(answer);
    // The table and the comparison are read next, so the test waits for the end of the parse and
    // not just for the answer.
    ASSERT_TRUE(second.Server().WaitForLog("Baseline kernel files parsed: ", std::chrono::seconds(60)))
        << second.Server().ReadLog();
    EXPECT_EQ(ReadSqlColumn(Db(base), STATUS_SQL), Strings{"FINISH"});
    // The five rows of the current rank and one more Add; the line with the extra field is dropped
    // here as well.
    EXPECT_EQ(ReadSqlColumn(Db(base), "SELECT COUNT(*) FROM kernel_detail"), Strings{"6"});

    // The statistic comparison of a text rank against the text baseline.
    const auto compared = second.Ask("operator/statistic",
                                     Params("[DRAVIK]" + Db(current) + "__0",
                                            R"("isCompare":true,"group":"Operator Type","topK":-1,"current":1,)"
                                            R"("pageSize":10)"),
                                     "cur");
    ASSERT_TRUE(compared["result"].GetBool()) << Vorn::Test::BackendSession::Text(compared);
    EXPECT_EQ(compared["body"]["total"].GetInt(), 3);
    // The rows are searched by type so that the test does not depend on their order. The flag
    // catches an answer without any Add, for which the loop would check nothing.
    bool foundAdd = false;
    for (const auto& row : compared["body"]["data"].GetArray()) {
        if (Text(row["diff"], "opType") == "Add") {
            foundAdd = true;
            EXPECT_EQ(Text(row["compare"], "count"), "2");
            EXPECT_EQ(Text(row["baseline"], "count"), "3");
            EXPECT_EQ(Text(row["diff"], "count"), "-1");
            // Current minus baseline: the current Adds take 2 + 1 = 3 us and the baseline's 2 + 1
            // + 4 = 7, so the difference is -4.
            EXPECT_EQ(Text(row["diff"], "totalTime"), "-4.000");
        }
    }
    EXPECT_TRUE(foundAdd) << Vorn::Test::BackendSession::Text(compared);
    std::vector<NamedMessage> later;
    // Messages up to the heartbeat's answer are collected, and none of them may announce the
    // baseline as an imported rank.
    EXPECT_TRUE(second.HeartCheck(&later));
    EXPECT_EQ(OperatorSession::OperatorEvents(later).size(), 0u);
}

// Checks that a reset ends a running parse, marks the file as not finished and sends no event for
// it, and that the rank can then be imported in full.
TEST_F(KernelImportEndToEnd, AResetStopsAFileAtItsNextLine)
{
#if defined(__SANITIZE_THREAD__)
    // 100,000 rows, written and then imported twice, take ThreadSanitizer's build past the
    // import's wait; ResetTellsTheOperatorModule runs a reset of a kernel import under it.
    GTEST_SKIP() << "too large an import for ThreadSanitizer's build";
#endif
    const auto folder = data.Path() / "big";
    MakeRank(folder, "");
    // The file has to be long enough that the parse is still running when the reset arrives; a
    // small file would be finished before it.
    ASSERT_TRUE(Generate(folder, {"--rows", "100000", "--counters", "30", "--seed", "9"}));
    // The request is sent raw because Import() waits for the operator events, and the reset has to
    // go out while the import is under way.
    ASSERT_TRUE(session.SendText(Vorn::Test::RequestJson(900, "timeline", "import/action",
                                                         Vorn::Test::ImportParams("big", folder.string(), "1"))));
    // Without this wait the reset could arrive before the parse has begun, and no file would be
    // interrupted.
    ASSERT_TRUE(session.Server().WaitForLog("Start to parse kernel detail.", std::chrono::seconds(60)))
        << session.Server().ReadLog();
    const auto reset = session.AskModule("timeline", "remote/reset", "{}");
    ASSERT_TRUE(reset.IsObject()) << session.Server().ReadLog();
    EXPECT_TRUE(reset["result"].GetBool());
    EXPECT_TRUE(session.Server().WaitForLog("Parsing process of kernel_details.csv is interrupted."))
        << session.Server().ReadLog();
    // The status must not stay FINISH, or a later import could take the partly filled table for a
    // complete one.
    EXPECT_EQ(ReadSqlColumn(Db(folder), STATUS_SQL), Strings{"NOT_FINISH"});
    EXPECT_EQ(LaterOperatorEvents(), 0u);

    const auto events = Import("big", folder, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0]->json["body"]["status"].GetBool());
    // Exactly the rows of the file: those stored before the reset are neither missing nor doubled.
    EXPECT_EQ(ReadSqlColumn(Db(folder), "SELECT COUNT(*) FROM kernel_detail"), Strings{"100000"});
}

// The reset has to reach the operator module as an event of its own, in addition to the answer of
// the command.
TEST_F(KernelImportEndToEnd, ResetTellsTheOperatorModule)
{
    const auto folder = MakeRank(data.Path() / "job", DeviceZeroKernels());
    ASSERT_EQ(Import("job", folder, 1).size(), 1u);
    ASSERT_TRUE(session.SendText(Vorn::Test::RequestJson(901, "timeline", "remote/reset", "{}")));
    // Collects what arrives up to the reset's answer, so the module's event must have been sent
    // before that answer.
    const auto answers = Vorn::Test::ReceiveUntil(session.Client(), "remote/reset");
    // The order of the conditions matters: "moduleName" is read from matching events alone, as
    // Text() needs the member to exist.
    const auto found = std::find_if(answers.begin(), answers.end(), [](const NamedMessage& message) {
        return message.isEvent && message.name == "module.reset" && Text(message.json, "moduleName") == "operator";
    });
    ASSERT_NE(found, answers.end()) << session.Server().ReadLog();
    EXPECT_TRUE(found->json["body"]["reset"].GetBool()) << found->text;
}

TEST_F(KernelImportEndToEnd, AHeaderWithoutBaseColumnsFailsTheRankUntilItIsMended)
{
    // The two columns lack the device, the core and the times, so no kernel can be formed from the
    // row even though it fits its header.
    const auto folder = MakeRank(data.Path() / "job", "Name,Type\nConv,Conv2D\n");
    const auto events = Import("job", folder, 1);
    ASSERT_EQ(events.size(), 1u);
    const auto& body = events[0]->json["body"];
    EXPECT_FALSE(body["status"].GetBool());
    EXPECT_NE(Text(body, "error").find("kernel_details.csv"), std::string::npos) << events[0]->text;
    // A failed header leaves the status unfinished, so the rank is not taken for an imported one
    // next time.
    EXPECT_EQ(ReadSqlColumn(Db(folder), STATUS_SQL), Strings{"NOT_FINISH"});

    // The same path now holds a proper file, and the same session must read it without a reset in
    // between.
    WriteFile(folder / "kernel_details.csv", DeviceZeroKernels());
    const auto mended = Import("job", folder, 1, "0");
    ASSERT_EQ(mended.size(), 1u);
    EXPECT_TRUE(mended[0]->json["body"]["status"].GetBool());
    EXPECT_EQ(ReadSqlColumn(Db(folder), "SELECT COUNT(*) FROM kernel_detail"), Strings{"5"});
}

// Whatever a kernel file contains, its rank must end with exactly one event, and the backend must
// go on to serve the next case in the same session.
TEST_F(KernelImportEndToEnd, BadFilesEndEachRankWithOneEvent)
{
    // A fixed seed gives the same bytes in every run, since the standard defines the output of
    // this generator.
    std::mt19937 random(72);
    std::string bytes(4096, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(random() & 0xff);
    }
    // The "texts" case succeeds with these eight columns, so step, task, state and shape columns
    // may be missing from a file.
    const std::string base = "Device_id,Name,Type,Accelerator Core,Start Time(us),Duration(us),Wait Time(us),Block Dim";
    struct Case {
        std::string name;
        std::string kernels;
        bool status;
    };
    // In "quote" and "inject" the row has as many fields as the header, 11 and 10, so a wrong
    // width cannot be why they fail. What sets them apart is a counter name with a quote in it, in
    // the second case followed by SQL.
    const Case cases[] = {
        {"empty", "", false},
        {"binary", bytes, false},
        {"texts", base + "\n0,Conv,Conv2D,AI_CORE,soon,long,none,many\n", true},
        {"quote", base + ",aicore_time(us),\"q\",z\n0,Conv,Conv2D,AI_CORE,1,1,0,1,1,1,1\n", false},
        {"inject", base + ",aicore_time(us),x\"; DROP TABLE kernel_detail; --\n0,Conv,Conv2D,AI_CORE,1,1,0,1,1,1\n",
         false},
    };
    for (const auto& item : cases) {
        const auto folder = MakeRank(data.Path() / item.name, "x");
        // MakeRank() writes no kernel file for empty text, so it gets a dummy "x" first and the
        // real content replaces it. The "empty" case thus tests an existing file of no bytes.
        WriteFile(folder / "kernel_details.csv", item.kernels);
        const auto events = Import(item.name, folder, 1);
        ASSERT_EQ(events.size(), 1u) << item.name;
        const auto& body = events[0]->json["body"];
        EXPECT_EQ(body["status"].GetBool(), item.status) << item.name << ": " << events[0]->text;
        // The error text must be empty exactly when the status is true, so a failure comes with a
        // reason and a success with none.
        EXPECT_EQ(item.status, Text(body, "error").empty()) << item.name;
        // Asked within the loop so that a late second event is charged to its own case and not to
        // the next one.
        EXPECT_EQ(LaterOperatorEvents(), 0u) << item.name;
        if (item.name == "texts") {
            // Words in place of numbers do not fail the row; start, duration and block count are
            // each stored as 0.
            EXPECT_EQ(ReadSqlColumn(Db(folder), "SELECT start_time || ':' || duration || ':' || block_num "
                                                "FROM kernel_detail"),
                      Strings{"0:0:0"});
        }
        if (item.name == "inject") {
            // The table must still exist after the import, which shows that the SQL in the column
            // name was not run.
            EXPECT_EQ(ReadSqlColumn(Db(folder), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'kernel_detail'"),
                      Strings{"1"});
        }
    }
}

}  // namespace
