// The communication figures of a slice over the WebSocket, for JSON-trace ranks whose folder
// holds only the profiler's "communication.json": "unit/threadDetail" answers them from the
// rank's converted cache, and bad files leave the slice without them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;

// Both ids go into the generated trace and into the requests of the fixture, so the lane asked for
// is the lane written.
constexpr int DEVICE = 9;
constexpr int GROUP_LANE = 5;

// Builds a trace with a single slice, so the first slice of the lane is the one named
// `operatorName`. The lane's name carries the number 12, as do the "@12" operator keys the tests
// write to communication.json.
std::string Trace(const std::string& operatorName)
{
    Vorn::Test::JsonTraceText trace;
    trace.Process(DEVICE, "Zorbel Hardware", "NPU").Thread(DEVICE, GROUP_LANE, "Group 12 Communication");
    trace.Slice(DEVICE, GROUP_LANE, operatorName, 10, 5);
    return trace.Text();
}

// `operatorKey` is pasted into the JSON text unescaped, so a double quote or a backslash in it
// would change the document. The RDMA figures agree with each other: 8 MB in 2 ms is 4 GB/s. They
// also differ from the SDMA ones, so swapped entries show up in the assertions.
std::string CommunicationJson(const std::string& operatorKey)
{
    return R"json({"step1": {"collective": {")json" + operatorKey +
           R"json(": {"Communication Time Info": {"Transit Time(ms)": 1.5, "Wait Time(ms)": 0.25},
        "Communication Bandwidth Info": {"RDMA": {"Transit Size(MB)": 8, "Transit Time(ms)": 2, "Bandwidth(GB/s)": 4},
            "SDMA": {"Transit Size(MB)": 1, "Transit Time(ms)": 1, "Bandwidth(GB/s)": 1}}}}}})json";
}

std::vector<fs::path> CacheFiles(const fs::path& root)
{
    std::vector<fs::path> found;
    // The whole tree is searched, so the tests do not depend on the folder the backend chooses for
    // its cache.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().string().ends_with(".communication_detail.db")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Each test imports a project with Import and then asks with Detail, which finds the slice through
// SliceId. The requests name the lane by DEVICE and GROUP_LANE, so they work only on traces made
// by Trace.
class CommunicationDetailEndToEnd : public ::testing::Test {
protected:
    // A project of one rank whose trace holds `operatorName` on a communication lane and whose
    // folder holds `json` as communication.json.
    bool Import(const std::string& project, const std::string& operatorName, const std::string& json)
    {
        // The run is made first because it yields the output folder that communication.json goes
        // into; both must be on disk before the import starts.
        const fs::path output = Vorn::Test::MakeTrainingRun(data.Path() / project / "run0", 0, Trace(operatorName));
        Vorn::Test::WriteFile(output / "communication.json", json);
        // True only when the reply lists exactly the one card "0"; a failed import or an extra
        // card gives false.
        return BackendSession::Cards(backend.Import(project, data.Path() / project)) == std::vector<std::string>{"0"};
    }

    // The first slice of the rank's communication lane.
    std::string SliceId(const std::string& rank)
    {
        // The window from 0 to 1000000 covers the slice that Trace writes at 10.
        const auto lane = backend.Ask("unit/threadTraces", R"({"cardId":")" + rank + R"(","processId":")" +
                                                               std::to_string(DEVICE) + R"(","threadId":")" +
                                                               std::to_string(GROUP_LANE) +
                                                               R"(","metaType":"TEXT","startTime":0,"endTime":1000000,"timePerPx":1})");
        // The checks run from the outside in, since indexing an empty array is an error in
        // RapidJSON. Any failure gives an empty id, which Detail then sends as it is.
        if (!lane.IsObject() || !lane["result"].GetBool() || lane["body"]["data"].Empty() ||
            lane["body"]["data"][0].Empty()) {
            return {};
        }
        return lane["body"]["data"][0][0]["id"].GetString();
    }

    // Sends two requests: the backend assigns the slice ids, so the id is looked up anew on each
    // call before the detail is asked for.
    rapidjson::Document Detail(const std::string& rank)
    {
        return backend.Ask("unit/threadDetail", R"({"rankId":")" + rank + R"(","pid":")" + std::to_string(DEVICE) +
                                                    R"(","tid":")" + std::to_string(GROUP_LANE) +
                                                    R"(","metaType":"TEXT","id":")" + SliceId(rank) + R"("})");
    }

    // Declared before the backend and therefore destroyed after it, so the folder outlives the
    // session that works in it.
    Vorn::Test::TempDir data{"pendrask-communication-detail"};
    BackendSession backend;
};

TEST_F(CommunicationDetailEndToEnd, ASliceShowsTheFiguresOfItsRanksCommunicationJsonAndReusesTheCache)
{
    ASSERT_TRUE(backend.IsReady());
    ASSERT_TRUE(Import("job", "allReduce", CommunicationJson("allReduce@12"))) << backend.Server().ReadLog();

    const auto detail = Detail("0");
    ASSERT_TRUE(detail.IsObject() && detail["result"].GetBool()) << BackendSession::Text(detail);
    const auto& body = detail["body"]["data"];
    // Checked with ASSERT because reading a missing member through operator[] is an error in
    // RapidJSON; the reply's text is printed instead.
    ASSERT_TRUE(body.HasMember("transitTime")) << BackendSession::Text(detail);
    EXPECT_DOUBLE_EQ(body["transitTime"].GetDouble(), 1.5);
    EXPECT_DOUBLE_EQ(body["waitTime"].GetDouble(), 0.25);
    ASSERT_EQ(body["communicationBandwidthInfo"].Size(), 2U);
    const auto& rdma = body["communicationBandwidthInfo"][0];
    EXPECT_STREQ(rdma["transportType"].GetString(), "RDMA");
    EXPECT_DOUBLE_EQ(rdma["transitSize"].GetDouble(), 8.0);
    EXPECT_DOUBLE_EQ(rdma["transitTime"].GetDouble(), 2.0);
    EXPECT_DOUBLE_EQ(rdma["bandwidth"].GetDouble(), 4.0);
    // The transports come back in the order they have in the JSON, RDMA before SDMA.
    EXPECT_STREQ(body["communicationBandwidthInfo"][1]["transportType"].GetString(), "SDMA");

    const std::vector<fs::path> caches = CacheFiles(data.Path());
    // One rank was imported, so one cache is expected; the assertion also guards the front()
    // below.
    ASSERT_EQ(caches.size(), 1U);
    const auto written = fs::last_write_time(caches.front());
    const auto again = Detail("0");
    ASSERT_TRUE(again.IsObject() && again["body"]["data"].HasMember("transitTime"));
    // An unchanged write time shows that the second request did not write the cache again. The log
    // count below confirms it independently of how fine the file system's timestamps are.
    EXPECT_EQ(fs::last_write_time(caches.front()), written);
    const std::string log = backend.Server().ReadLog();
    size_t prepared = 0;
    // Each search starts one character after the last hit, so the loop counts every occurrence and
    // ends when find returns npos.
    for (size_t at = log.find("Prepared the communication detail cache"); at != std::string::npos;
         at = log.find("Prepared the communication detail cache", at + 1)) {
        ++prepared;
    }
    EXPECT_EQ(prepared, 1U);
}

TEST_F(CommunicationDetailEndToEnd, BadFilesLeaveTheSliceWithoutFiguresAndTheBackendServes)
{
    ASSERT_TRUE(backend.IsReady());
    // A million nested objects around the number 1, about 6 MB of text. The braces balance, so the
    // document is well formed and only its depth makes it bad.
    std::string nested;
    for (int level = 0; level < 1000000; ++level) {
        nested += "{\"a\":";
    }
    nested += "1" + std::string(1000000, '}');
    // Sixty characters end inside the key "Communication Time Info", after "Communication Ti",
    // which leaves a string and several objects open.
    const std::vector<std::string> badFiles = {CommunicationJson("allReduce@12").substr(0, 60), "not json at all",
                                               nested};
    for (size_t index = 0; index < badFiles.size(); ++index) {
        SCOPED_TRACE(index);
        // The index gives each bad file its own project and folder: "bad0", "bad1" and "bad2".
        ASSERT_TRUE(Import("bad" + std::to_string(index), "allReduce", badFiles[index])) << backend.Server().ReadLog();
        const auto detail = Detail("0");
        ASSERT_TRUE(detail.IsObject() && detail["result"].GetBool()) << BackendSession::Text(detail);
        // The detail still succeeds and still has its title, which comes from the trace; just the
        // figures from communication.json are absent.
        EXPECT_FALSE(detail["body"]["data"].HasMember("transitTime"));
        EXPECT_STREQ(detail["body"]["data"]["title"].GetString(), "allReduce");
        EXPECT_TRUE(backend.HeartCheck());
    }
    // Each was read and refused, not passed over.
    const std::string log = backend.Server().ReadLog();
    size_t refused = 0;
    for (size_t at = log.find("Failed to parse single-rank communication.json."); at != std::string::npos;
         at = log.find("Failed to parse single-rank communication.json.", at + 1)) {
        ++refused;
    }
    // One refusal is expected for each of the three files, so a file that was skipped, or refused
    // twice, breaks the equality.
    EXPECT_EQ(refused, badFiles.size());
    // Quotes and semicolons in the keys are stored and read back as they are.
    const std::string quoted = "al'l;Reduce";
    // The key begins with the slice's own name, followed by "@". None of its characters needs
    // escaping in JSON, so it reaches the backend exactly as written here.
    ASSERT_TRUE(Import("quoted", quoted, CommunicationJson(quoted + "@12'; DROP TABLE CommAnalyzerTime; --")));
    const auto detail = Detail("0");
    ASSERT_TRUE(detail.IsObject() && detail["result"].GetBool()) << BackendSession::Text(detail);
    const auto& quotedBody = detail["body"]["data"];
    ASSERT_TRUE(quotedBody.HasMember("transitTime")) << BackendSession::Text(detail);
    // Getting 1.5 back means the row was stored and found under that key, and that the table was
    // still there to be read.
    EXPECT_DOUBLE_EQ(quotedBody["transitTime"].GetDouble(), 1.5);
    EXPECT_EQ(quotedBody["communicationBandwidthInfo"].Size(), 2U);
    EXPECT_TRUE(backend.HeartCheck());
}

}  // namespace
