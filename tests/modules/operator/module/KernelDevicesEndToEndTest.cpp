// Text ranks whose kernel files name several devices, and kernel files as users save them, as
// the front end meets them after a real "import/action": the export of one device's rows, a
// two-device baseline in comparisons, a file saved with a byte-order mark, and a file with a
// header and no rows.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/BackendSession.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/SummarySession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::NamedMessage;
using Vorn::Test::OperatorSession;
using Strings = std::vector<std::string>;

// Runs a real backend over small generated rank folders and checks that each device of a kernel
// file is served, exported and compared by its own rows, and that unusual files end in a proper
// event. The line builder makes kernels whose counts and durations are easy to sum, and the
// fixture writes them beside a trace and forms the rank ids and request parameters. Each test
// starts its own backend session, imports a folder and waits for the expected number of operator
// events before it asks anything. The baseline test runs two sessions over one work directory, one
// after the other.
constexpr const char* HEADER =
    "Device_id,Step Id,Task ID,Name,Type,OP State,Accelerator Core,Start Time(us),Duration(us),Wait Time(us),"
    "Block Dim,Input Shapes,Input Data Types,Input Formats,Output Shapes,Output Data Types,Output Formats";

// `count` kernels of type `type` on `device`, each `duration` us long.
std::string Kernels(int device, const std::string& type, int count, int duration)
{
    // Kernels(0, "Conv", 2, 5) gives Conv_0 starting at 20 and Conv_1 at 30, together 10 us. The
    // lines carry no header, so the results for several devices can be joined behind one HEADER.
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += std::to_string(device) + ",1," + std::to_string(i) + "," + type + "_" + std::to_string(i) + "," + type +
                 ",static,AI_CORE," + std::to_string(20 + 10 * i) + "," + std::to_string(duration) +
                 ",0,1,\"1,2\",FLOAT,ND,\"1,2\",FLOAT,ND\n";
    }
    return lines;
}

std::string Text(const rapidjson::Value& value, const char* name)
{
    // The member must exist and be a string; rapidjson checks both by assertion, not by an error
    // the caller could handle.
    return value[name].GetString();
}

// opType -> count of a statistic answer's rows, from the given part.
std::map<std::string, std::string> CountsOf(const rapidjson::Value& answer, const char* part)
{
    // The map makes the check independent of row order. Two rows of one type would collapse into
    // the later one, so the tests keep each type on a single core kind.
    std::map<std::string, std::string> counts;
    for (const auto& row : answer["body"]["data"].GetArray()) {
        counts[Text(row[part], "opType")] = Text(row[part], "count");
    }
    return counts;
}

// The fixture holds the data folder and the helpers but no session, because the tests differ in
// how many backends they need and in which work directory those run.
class KernelDevicesEndToEnd : public ::testing::Test {
protected:
    // A rank folder: a small trace on device 0 and `kernels` under `name`.
    static fs::path MakeRank(const fs::path& folder, const std::string& kernels,
                             const std::string& name = "kernel_details.csv")
    {
        // The trace names device 0 alone, so the other devices these tests expect can come from
        // nothing but the kernel rows.
        Vorn::Test::JsonTraceText trace;
        trace.Process(1, "python3").Thread(1, 2, "main").Slice(1, 2, "step", 10, 200);
        trace.Process(32, "Zorbel Hardware", "NPU 0").Thread(32, 3, "Stream 3").Slice(32, 3, "Conv", 20, 5);
        Vorn::Test::WriteFile(folder / "trace_view.json", trace.Text());
        Vorn::Test::WriteFile(folder / name, kernels);
        return folder;
    }

    static std::string Db(const fs::path& folder) { return (folder / "morvenic_data.db").string(); }
    static std::string Device(const fs::path& folder, int device)
    {
        // For device 1 this is "[DRAVIK]", the path of the rank's database and "__1". All devices
        // of one folder share that database and differ in the suffix.
        return "[DRAVIK]" + Db(folder) + "__" + std::to_string(device);
    }

    static std::string Params(const std::string& rankId, const std::string& rest)
    {
        // `rest` is a list of JSON members without braces and must not be empty, since a comma is
        // put before it.
        return R"({"rankId":)" + Vorn::Test::SummarySession::Quote(rankId) + "," + rest + "}";
    }

    static rapidjson::Document Statistic(OperatorSession& session, const std::string& rankId, bool compare)
    {
        // One page of ten rows holds everything, as no device in these tests has more than two
        // operator types.
        return session.Ask("operator/statistic",
                           Params(rankId, std::string(R"("isCompare":)") + (compare ? "true" : "false") +
                                              R"(,"group":"Operator Type","topK":-1,"current":1,"pageSize":10)"),
                           "cur");
    }

    // GoogleTest builds a new fixture for each test, so every test starts with its own folder.
    Vorn::Test::TempDir data{"pendrask-kernel-devices"};
};

TEST_F(KernelDevicesEndToEnd, TheExportOfOneDeviceWritesThatDevicesRows)
{
    OperatorSession session;
    ASSERT_TRUE(session.IsReady());
    // The devices have no type in common, so a row that reached the wrong export would show up as
    // an extra line.
    const auto folder = MakeRank(data.Path() / "job", std::string(HEADER) + "\n" + Kernels(0, "Conv", 2, 5) +
                                                          Kernels(1, "MatMul", 3, 7) + Kernels(1, "Add", 1, 2));
    // One rank folder with rows of two devices brings two events, one for each device.
    ASSERT_EQ(OperatorSession::OperatorEvents(session.Import("job", folder, 2)).size(), 2u)
        << session.Server().ReadLog();

    // The totals follow from count times duration: 2 x 5 = 10 for Conv, 3 x 7 = 21 for MatMul and
    // 1 x 2 = 2 for Add. The lines are compared in order, header first.
    const std::map<int, Strings> expected = {
        {0, {"opType,accCore,count,totalTime,avgTime,maxTime,minTime", "Conv,AI_CORE,2,10.000,5.000,5.000,5.000"}},
        {1,
         {"opType,accCore,count,totalTime,avgTime,maxTime,minTime", "MatMul,AI_CORE,3,21.000,7.000,7.000,7.000",
          "Add,AI_CORE,1,2.000,2.000,2.000,2.000"}},
    };
    for (const auto& [device, lines] : expected) {
        const auto exported = session.Ask("operator/exportDetails",
                                          Params(Device(folder, device), R"("group":"Operator Type","topK":-1)"), "job");
        ASSERT_TRUE(exported.IsObject() && exported["result"].GetBool()) << session.Server().ReadLog();
        // The answer carries the path of the written file and not its rows, so the file itself is
        // read back.
        EXPECT_EQ(Vorn::Test::ReadLines(Text(exported["body"], "filePath")), lines) << "device " << device;
    }
}

TEST_F(KernelDevicesEndToEnd, ABaselineOfTwoDevicesIsComparedDeviceByDevice)
{
    // The baseline ran one Conv more on device 0 and one MatMul more on device 1.
    const auto base = MakeRank(data.Path() / "base", std::string(HEADER) + "\n" + Kernels(0, "Conv", 3, 5) +
                                                         Kernels(1, "MatMul", 4, 7));
    // The current project: a rank of devices 0 and 1, and one of device 2 alone.
    const auto current = MakeRank(data.Path() / "cur" / "a", std::string(HEADER) + "\n" + Kernels(0, "Conv", 2, 5) +
                                                                  Kernels(1, "MatMul", 3, 7));
    // Device 2 occurs nowhere in the baseline; the last comparison of this test relies on that.
    const auto single = MakeRank(data.Path() / "cur" / "b", std::string(HEADER) + "\n" + Kernels(2, "Conv", 1, 5));
    // Both sessions run over this directory, which is how the second one knows the project "base"
    // that the first one imported.
    Vorn::Test::TempDir work{"pendrask-kernel-devices-work"};
    {
        // Known to the project list; the backend that sets it as baseline parses it again.
        OperatorSession first(work.Path());
        // The inner scope ends the first session before the second one starts over the same
        // directory.
        ASSERT_TRUE(first.IsReady());
        ASSERT_EQ(OperatorSession::OperatorEvents(first.Import("base", base, 2)).size(), 2u);
    }
    // With the database gone, the baseline rows the comparisons need have to be read from the
    // kernel file again.
    fs::remove(Db(base));
    OperatorSession session(work.Path());
    ASSERT_TRUE(session.IsReady());
    // The import takes the parent folder "cur" and finds both ranks in it: two events for the
    // devices of "a" and one for device 2 of "b".
    ASSERT_EQ(OperatorSession::OperatorEvents(session.Import("cur", data.Path() / "cur", 3)).size(), 3u)
        << session.Server().ReadLog();
    const auto set = session.AskModule("global", "global/setBaseline",
                                       R"({"projectName":"base","filePath":)" +
                                           Vorn::Test::SummarySession::Quote(base.string()) + "}",
                                       "cur");
    ASSERT_TRUE(set.IsObject() && set["result"].GetBool()) << session.Server().ReadLog();
    // The comparisons below need the baseline's rows, so the test first waits up to 60 seconds for
    // the log to say they are parsed.
    ASSERT_TRUE(session.Server().WaitForLog("Baseline kernel files parsed: ", std::chrono::seconds(60)))
        << session.Server().ReadLog();

    // Each device of the current rank against the baseline's device of the same id.
    const auto deviceZero = Statistic(session, Device(current, 0), true);
    ASSERT_TRUE(deviceZero.IsObject());
    ASSERT_TRUE(deviceZero["result"].GetBool()) << Vorn::Test::BackendSession::Text(deviceZero);
    EXPECT_EQ(CountsOf(deviceZero, "baseline"), (std::map<std::string, std::string>{{"Conv", "3"}}));
    // A difference is current minus baseline: 2 - 3 = -1. The MatMul rows of device 1 must not
    // appear on either side.
    EXPECT_EQ(CountsOf(deviceZero, "diff"), (std::map<std::string, std::string>{{"Conv", "-1"}}));
    const auto deviceOne = Statistic(session, Device(current, 1), true);
    ASSERT_TRUE(deviceOne.IsObject() && deviceOne["result"].GetBool()) << Vorn::Test::BackendSession::Text(deviceOne);
    EXPECT_EQ(CountsOf(deviceOne, "compare"), (std::map<std::string, std::string>{{"MatMul", "3"}}));
    EXPECT_EQ(CountsOf(deviceOne, "baseline"), (std::map<std::string, std::string>{{"MatMul", "4"}}));

    const auto details = session.Ask("operator/details",
                                     Params(Device(current, 1), R"("isCompare":true,"group":"Operator","topK":10,)"
                                                                R"("current":1,"pageSize":10)"),
                                     "cur");
    ASSERT_TRUE(details.IsObject() && details["result"].GetBool()) << Vorn::Test::BackendSession::Text(details);
    // The current rank has MatMul_0 to MatMul_2 and the baseline also MatMul_3. A kernel found on
    // one side alone still counts, which makes four rows and not three.
    EXPECT_EQ(details["body"]["total"].GetInt(), 4);

    const auto exported = session.Ask("operator/exportDetails",
                                      Params(Device(current, 1), R"("isCompare":true,"group":"Operator Type","topK":-1)"),
                                      "cur");
    ASSERT_TRUE(exported.IsObject() && exported["result"].GetBool()) << Vorn::Test::BackendSession::Text(exported);
    // The compared export holds the differences: 3 - 4 = -1 kernels and 21 - 28 = -7 us in total.
    // Average, maximum and minimum are 7 on both sides and give 0. The count is written with three
    // decimals here, unlike in the plain export.
    EXPECT_EQ(Vorn::Test::ReadLines(Text(exported["body"], "filePath")),
              (Strings{"opType,accCore,count,totalTime,avgTime,maxTime,minTime", "MatMul,AI_CORE,-1.000,-7.000,0.000,0.000,0.000"}));

    // A rank of one device that the baseline lacks is compared with the baseline's first.
    const auto other = Statistic(session, Device(single, 2), true);
    ASSERT_TRUE(other.IsObject() && other["result"].GetBool()) << Vorn::Test::BackendSession::Text(other);
    // The three Conv are those of the baseline's device 0; the rank itself ran one.
    EXPECT_EQ(CountsOf(other, "baseline"), (std::map<std::string, std::string>{{"Conv", "3"}}));
}

TEST_F(KernelDevicesEndToEnd, AFileSavedWithAByteOrderMarkIsRead)
{
    OperatorSession session;
    ASSERT_TRUE(session.IsReady());
    // These three bytes are the UTF-8 byte-order mark. Left in place they would become part of the
    // first column's name, which would then no longer read "Device_id".
    const auto folder = MakeRank(data.Path() / "job", "\xEF\xBB\xBF" + std::string(HEADER) + "\n" +
                                                          Kernels(0, "Conv", 2, 5));
    const auto messages = session.Import("job", folder, 1);
    const auto events = OperatorSession::OperatorEvents(messages);
    ASSERT_EQ(events.size(), 1u) << session.Server().ReadLog();
    EXPECT_TRUE(events.front()->json["body"]["status"].GetBool()) << events.front()->text;
    // The rank id is taken from the event itself, so the request fits whatever id the import
    // announced.
    const auto statistic = Statistic(session, Text(events.front()->json["body"], "rankId"), false);
    ASSERT_TRUE(statistic.IsObject() && statistic["result"].GetBool()) << session.Server().ReadLog();
    // Both rows count, so the mark cost neither the header nor the first kernel.
    EXPECT_EQ(CountsOf(statistic, "compare"), (std::map<std::string, std::string>{{"Conv", "2"}}));
}

TEST_F(KernelDevicesEndToEnd, AFileWithAHeaderAndNoRowsEndsWithAFailureNamingIt)
{
    OperatorSession session;
    ASSERT_TRUE(session.IsReady());
    const auto folder = MakeRank(data.Path() / "job", std::string(HEADER) + "\n");
    const auto messages = session.Import("job", folder, 1);
    const auto events = OperatorSession::OperatorEvents(messages);
    // The failing rank still sends its event, so a front end waiting for it gets an end to the
    // import.
    ASSERT_EQ(events.size(), 1u) << session.Server().ReadLog();
    const auto& body = events.front()->json["body"];
    EXPECT_FALSE(body["status"].GetBool());
    const std::string error = Text(body, "error");
    // The error must hold the full path and not just the file name, which would be the same in
    // every rank folder.
    EXPECT_NE(error.find((folder / "kernel_details.csv").string()), std::string::npos) << error;
    EXPECT_NE(error.find("No kernel rows"), std::string::npos) << error;
}

}  // namespace
