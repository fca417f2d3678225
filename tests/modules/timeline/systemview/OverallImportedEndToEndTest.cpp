// "systemView/overall" and "systemView/overall/more/details" over the WebSocket on JSON
// traces imported by the server. The trace mirrors TextOverallFixture.h on device 0 (every
// pid a multiple of 32, but 33, which is device 1); the kernel table is added after the
// import, as the kernel CSV import would, once in the vector-time and once in the MAC-time
// form.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/ServerProcess.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

using Vorn::Test::ReceiveResponse;
using Vorn::Test::RequestJson;
using Vorn::Test::ServerProcess;
using Vorn::Test::WsTestClient;

// Builds one metadata event. `value` goes into the JSON as it stands, so the caller has to quote
// strings: a name arrives as "\"Free\"", while a sort index such as 3 stays a bare number. The
// event ends in a comma, as those of Slice and Flow do, so that events can simply be strung
// together.
std::string Meta(const std::string& kind, int pid, int tid, const std::string& field, const std::string& value)
{
    return R"({"ph":"M","name":")" + kind + R"(","pid":)" + std::to_string(pid) + R"(,"tid":)" + std::to_string(tid) +
           R"(,"args":{")" + field + R"(":)" + value + "}},";
}

// Builds one complete event. Times are passed as text, so a value such as 2.601 reaches the file
// digit for digit, without passing through a double. An empty `cat` leaves the member out
// altogether.
std::string Slice(int pid, int tid, const std::string& name, const std::string& ts, const std::string& dur,
                  const std::string& cat = "")
{
    return R"({"ph":"X","name":")" + name + R"(","pid":)" + std::to_string(pid) + R"(,"tid":)" + std::to_string(tid) +
           R"(,"ts":)" + ts + R"(,"dur":)" + dur + (cat.empty() ? "" : R"(,"cat":")" + cat + "\"") + "},";
}

// Builds one end of a flow: "s" starts it, "f" ends it, and the two ends belong together by `id`
// and `cat`. With "bp":"e" an end binds to the slice that encloses its timestamp, so the
// timestamps in Trace are chosen against the slices on the same thread.
std::string Flow(const std::string& phase, const std::string& id, const std::string& cat, int pid, int tid,
                 const std::string& ts)
{
    return R"({"ph":")" + phase + R"(","id":")" + id + R"(","name":"flow","cat":")" + cat + R"(","pid":)" +
           std::to_string(pid) + R"(,"tid":)" + std::to_string(tid) + R"(,"ts":)" + ts + R"(,"bp":"e"},)";
}

// Times in microseconds; the fixture's nanoseconds divided by 1000.
std::string Trace()
{
    std::string events;
    // Adds the quotes that Meta leaves to its caller. The thread helper does the same for names
    // but passes the sort index as a bare number.
    const auto process = [&events](int pid, const std::string& name) {
        events += Meta("process_name", pid, 0, "name", "\"" + name + "\"");
    };
    const auto thread = [&events](int pid, int tid, const std::string& name, int sort) {
        events += Meta("thread_name", pid, tid, "name", "\"" + name + "\"");
        events += Meta("thread_sort_index", pid, tid, "sort_index", std::to_string(sort));
    };
    process(32, "Overlap Analysis");
    thread(32, 10, "Computing", 0);
    thread(32, 11, "Communication", 1);
    thread(32, 12, "Communication(Not Overlapped)", 2);
    thread(32, 13, "Free", 3);
    // Computing (1 to 2.5, 3 to 4), not overlapped communication (2.5 to 3, 5 to 5.5) and Free (4
    // to 5, 5.5 to 6) cover 1 to 6 without gap or overlap. They sum to 2.5 + 1 + 1.5 = 5, the
    // figures the tree test expects. Changing one slice shifts those totals.
    events += Slice(32, 10, "Computing", "1", "1.5") + Slice(32, 10, "Computing", "3", "1") +
              Slice(32, 11, "Communication", "2", "1") + Slice(32, 12, "Communication(Not Overlapped)", "2.5", "0.5") +
              Slice(32, 12, "Communication(Not Overlapped)", "5", "0.5") + Slice(32, 13, "Free", "4", "1") +
              Slice(32, 13, "Free", "5.5", "0.5");
    process(64, "COMMUNICATION");
    thread(64, 0, "Group 1 Communication", 0);
    thread(64, 1, "Plane 0", 1);
    // Against the not overlapped ranges, allReduce (2.4 to 2.8) counts from 2.5 for 0.3, allGather
    // (5.1 to 5.3) counts in full for 0.2, and Broadcast (3.2 to 3.6) lies outside. This gives the
    // group's 0.5 in the tree, and two operators rather than three in its details.
    events += Slice(64, 0, "trellop_allReduce_1", "2.4", "0.4") + Slice(64, 0, "trellop_Broadcast_2", "3.2", "0.4") +
              Slice(64, 0, "trellop_allGather_3", "5.1", "0.2") + Slice(64, 1, "Notify_Wait", "2.5", "0.1") +
              Slice(64, 1, "RDMASend", "2.6", "0.1") + Slice(64, 1, "RDMASend", "2.7", "0.1") +
              Slice(64, 1, "Notify_Wait", "2.8", "0.1");
    process(96, "TRELL");
    thread(96, 7, "Group 7 Communication", 2);
    events += Slice(96, 7, "trellop_send_7", "5", "0.1");
    // Has the same process name as pid 96, so only the device tells the two apart. Group 9 must
    // therefore be absent from the tree, and a details request for it is refused.
    process(33, "TRELL");
    thread(33, 9, "Group 9 Communication", 0);
    events += Slice(33, 9, "other_op", "2", "0.1");
    process(128, "python");
    thread(128, 1, "MainThread", 0);
    thread(128, 2, "Backward", 1);
    // The two convolutions differ in case and in thread: Conv2d on MainThread, conv2d on Backward.
    // Both have to end up under "Conv", one forward and one backward.
    events += Slice(128, 1, "aten::matmul", "1.1", "0.2", "cpu_op") +
              Slice(128, 1, "aten::Conv2d", "1.4", "0.2", "cpu_op") + Slice(128, 1, "Linear", "1.7", "0.1", "cpu_op") +
              Slice(128, 1, "aten::add", "1.8", "0.1", "cpu_op") + Slice(128, 2, "aten::conv2d", "1.5", "0.2", "cpu_op");
    process(160, "Zorbel Hardware");
    thread(160, 5, "Stream 5", 0);
    // These starts, times 1000, are the start_time values of the kernel rows: 2.601 here is 2601
    // there. A kernel row and its slice meet through that number, so the two lists have to be
    // changed together.
    for (const char* ts : {"2", "2.2", "2.4", "2.601", "2.8", "3.3"}) {
        events += Slice(160, 5, std::string("kernel@") + ts, ts, "0.05");
    }
    // Flow 1 starts at 1.15 inside aten::matmul, flow 2 at 1.45 inside Conv2d, flow 3 at 1.55
    // inside the backward conv2d, and flows 4 and 8 at 1.75 inside Linear. Flow 4 ends at 2.6,
    // just before the kernel slice at 2.601, so it ends in no slice. Flow 9 has another category
    // and links the two Python threads, not an operator to a kernel.
    events += Flow("s", "1", "async_npu", 128, 1, "1.15") + Flow("f", "1", "async_npu", 160, 5, "2") +
              Flow("s", "2", "async_npu", 128, 1, "1.45") + Flow("f", "2", "async_npu", 160, 5, "2.2") +
              Flow("s", "3", "async_npu", 128, 2, "1.55") + Flow("f", "3", "async_npu", 160, 5, "2.4") +
              Flow("s", "4", "async_npu", 128, 1, "1.75") + Flow("f", "4", "async_npu", 160, 5, "2.6") +
              Flow("s", "8", "async_npu", 128, 1, "1.75") + Flow("f", "8", "async_npu", 160, 5, "3.3") +
              Flow("s", "9", "fwdbwd", 128, 1, "1") + Flow("f", "9", "fwdbwd", 128, 2, "1.5");
    // Drops the comma after the last event, which JSON does not allow before the closing bracket.
    events.pop_back();
    return R"({"traceEvents":[)" + events + "]}";
}

// start_time is in nanoseconds but duration in microseconds: 0.2 comes back as 200 in the details.
// The time columns are text and hold '0', '' and 'N/A' on purpose. Conv_fwd and Conv_bwd have the
// type Add, so only their flows can make them convolutions. NoVector is a MatMul whose vector time
// is 'N/A', and the expected counts leave it out.
constexpr const char* VECTOR_KERNELS = R"SQL(
CREATE TABLE kernel_detail (id INTEGER PRIMARY KEY AUTOINCREMENT, deviceId TEXT, name TEXT, op_type TEXT,
    start_time INTEGER, duration REAL, aicore_time_us_ TEXT, aiv_vec_time_us_ TEXT);
INSERT INTO kernel_detail (deviceId, name, op_type, start_time, duration, aicore_time_us_, aiv_vec_time_us_) VALUES
    ('0', 'MatMul_1', 'MatMul', 2000, 0.5, '1.5', '0.1'), ('0', 'Conv_fwd', 'Add', 2200, 0.25, '0', '0.2'),
    ('0', 'Conv_bwd', 'Add', 2400, 0.25, '12.5', '0.1'), ('0', 'Cast_late', 'Cast', 2601, 0.1, 'N/A', '0.1'),
    ('0', 'matmul_small', 'MatMul', 2800, 0.2, '', '0.3'), ('0', 'Lin_kernel', 'Cast', 3300, 0.1, '0', '0.1'),
    ('0', 'NoVector', 'MatMul', 3000, 1, '1', 'N/A');
)SQL";

// Has mac_time_us_ in place of the vector column. Both rows have the type Cast and an aicore time
// of '0', so neither the type nor that column can put M1 under Matmul or make it cube work.
constexpr const char* MAC_KERNELS = R"SQL(
CREATE TABLE kernel_detail (id INTEGER PRIMARY KEY AUTOINCREMENT, deviceId TEXT, name TEXT, op_type TEXT,
    start_time INTEGER, duration REAL, aicore_time_us_ TEXT, mac_time_us_ TEXT);
INSERT INTO kernel_detail (deviceId, name, op_type, start_time, duration, aicore_time_us_, mac_time_us_) VALUES
    ('0', 'M1', 'Cast', 2000, 0.5, '0', '2.5'), ('0', 'M2', 'Cast', 2200, 0.5, '0', 'N/A');
)SQL";

// Keeps the order of the answer, so comparing the result with a list checks the order of the
// children as well as their names. A node without children gives an empty list.
std::vector<std::string> ChildNames(const rapidjson::Value& node)
{
    std::vector<std::string> names;
    if (node.HasMember("children")) {
        for (const auto& child : node["children"].GetArray()) {
            names.emplace_back(child["name"].GetString());
        }
    }
    return names;
}

// Cuts off the opening brace and puts a new one with the file id in front. The request must start
// with that brace and have at least one member, because a comma follows the id.
std::string WithFileId(const std::string& request, const std::string& fileId)
{
    return R"({"fileId":")" + fileId + R"(",)" + request.substr(1);
}

// A node without children has no "children" member.
const rapidjson::Value* Child(const rapidjson::Value& node, const std::string& name)
{
    // The returned pointer refers into the response document, so it is valid only while that
    // document lives.
    if (!node.HasMember("children")) {
        return nullptr;
    }
    for (const auto& child : node["children"].GetArray()) {
        if (name == child["name"].GetString()) {
            return &child;
        }
    }
    return nullptr;
}

class OverallImportedEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsListening()) << server.ReadLog();
        // 101 is the HTTP status for switching protocols: the WebSocket handshake was accepted.
        ASSERT_EQ(client.Connect(server.Port()), 101);
    }

    struct Rank {
        std::string id;
        std::string dbPath;  // the file id of the overall request
    };

    // Imports the trace as the training run of rank 0 of a project of its own and adds
    // `kernelSql` to its database.
    Rank Import(const std::string& project, const std::string& kernelSql)
    {
        const auto run = data.Path() / project / "run";
        const auto output = run / "ZORBEL_PROFILER_OUTPUT";
        Vorn::Test::WriteFile(run / "profiler_info_0.json", "{}");
        Vorn::Test::WriteFile(output / "profiler_metadata.json", "{}");
        Vorn::Test::WriteFile(output / "trace_view.json", Trace());
        const std::string params =
            R"({"projectName":")" + project + R"(","path":[")" + run.string() + R"("],"projectAction":1})";
        EXPECT_TRUE(client.SendText(RequestJson(++id, "timeline", "import/action", params)));
        const auto reply = ReceiveResponse(client, "import/action");
        // ASSERT macros need a function returning void, so a failure here is recorded and an empty
        // Rank returned. Callers have to check that the id is not empty before they go on.
        if (!reply || !(*reply)["result"].GetBool() || (*reply)["body"]["result"].Empty()) {
            ADD_FAILURE() << server.ReadLog();
            return {};
        }
        const std::string rank = (*reply)["body"]["result"][0]["rankId"].GetString();
        const std::string dbPath = (*reply)["body"]["result"][0]["dbPath"].GetString();
        // The kernel table goes in once the import has written its last stage.
        if (Vorn::Test::ReceiveMessagesUntil(client, "allPagesSuccess").empty()) {
            ADD_FAILURE() << "no allPagesSuccess " << server.ReadLog();
            return {};
        }
        Vorn::Test::WriteSqlDatabase(dbPath, kernelSql);
        return {rank, dbPath};
    }

    // Sends one request under a fresh id and waits for the answer to the same command. The result
    // can be empty, so callers check it before reading. The file id is added only when one is
    // given: the overall requests carry it, the details requests do not.
    std::optional<rapidjson::Document> Ask(const std::string& command, const std::string& params,
                                           const std::string& fileId = "")
    {
        std::string request = RequestJson(++id, "timeline", command, params);
        if (!fileId.empty()) {
            request = WithFileId(request, fileId);
        }
        EXPECT_TRUE(client.SendText(request));
        return ReceiveResponse(client, command);
    }

    // `categories` is the text of a JSON array. `extra` is appended after the page size and so has
    // to begin with a comma, as in `,"name":"SMALL"`.
    std::optional<rapidjson::Document> Details(const std::string& rank, const std::string& categories,
                                               const std::string& extra = "", int page = 1)
    {
        return Ask("systemView/overall/more/details", R"({"rankId":")" + rank + R"(","categoryList":)" + categories +
                                                          R"(,"current":)" + std::to_string(page) +
                                                          R"(,"pageSize":10)" + extra + "}");
    }

    // Turns each row into name@timestamp+duration, in nanoseconds. Timestamps count from the
    // earliest one in the trace, 1000 ns: MatMul_1 starts at 2000 and reads MatMul_1@1000+500. The
    // body is read unchecked, so call this only on a successful response.
    static std::vector<std::string> Rows(const rapidjson::Document& response)
    {
        std::vector<std::string> rows;
        for (const auto& row : response["body"]["sameOperatorsDetails"].GetArray()) {
            rows.push_back(std::string(row["name"].GetString()) + "@" + std::to_string(row["timestamp"].GetInt64()) +
                           "+" + std::to_string(row["duration"].GetInt64()));
        }
        return rows;
    }

    // Declared before the server: removed once the server has stopped writing into it.
    Vorn::Test::TempDir data{"pendrask-overall-e2e"};
    ServerProcess server;
    // Declared after the server and so destroyed before it: the connection goes first, then the
    // process.
    WsTestClient client;
    int id = 0;
};

TEST_F(OverallImportedEndToEnd, OverallTreeOfAnImportedTrace)
{
    const Rank rank = Import("vector", VECTOR_KERNELS);
    ASSERT_FALSE(rank.id.empty());
    const auto response =
        Ask("systemView/overall", R"({"rankId":")" + rank.id + R"(","current":1,"pageSize":10})", rank.dbPath);
    ASSERT_TRUE(response.has_value()) << server.ReadLog();
    ASSERT_TRUE((*response)["result"].GetBool()) << server.ReadLog();
    const auto& tree = (*response)["body"]["data"];
    // The order is computing, not overlapped communication, free time and, last, the sum of the
    // three. The checks below go by position.
    ASSERT_EQ(tree.Size(), 4U);
    EXPECT_STREQ(tree[0]["name"].GetString(), "Computing Time");
    EXPECT_DOUBLE_EQ(tree[0]["totalTime"].GetDouble(), 2.5);
    EXPECT_DOUBLE_EQ(tree[1]["totalTime"].GetDouble(), 1.0);
    EXPECT_DOUBLE_EQ(tree[2]["totalTime"].GetDouble(), 1.5);
    EXPECT_DOUBLE_EQ(tree[3]["totalTime"].GetDouble(), 5.0);

    // Kernels tied to operators through complete launch flows; the conv launched from the
    // backward track goes backward.
    EXPECT_EQ(ChildNames(tree[0]), (std::vector<std::string>{"Conv", "Matmul", "Other Vector", "Other"}));
    const auto* conv = Child(tree[0], "Conv");
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ((*conv)["nums"].GetUint(), 2U);
    ASSERT_NE(Child(*conv, "Backward"), nullptr);
    ASSERT_NE(Child(*conv, "Forward"), nullptr);
    // Conv_bwd has an aicore time of 12.5 and counts as cube work; Conv_fwd has 0 there and 0.2 of
    // vector time, and counts as vector work.
    EXPECT_EQ(ChildNames(*Child(*conv, "Backward")), (std::vector<std::string>{"Cube"}));
    EXPECT_EQ(ChildNames(*Child(*conv, "Forward")), (std::vector<std::string>{"Vector"}));

    // Groups of the device's communication processes only.
    EXPECT_EQ(ChildNames(tree[1]), (std::vector<std::string>{"Group 1 Communication", "Group 7 Communication"}));
    const auto* group = Child(tree[1], "Group 1 Communication");
    ASSERT_NE(group, nullptr);
    EXPECT_DOUBLE_EQ((*group)["totalTime"].GetDouble(), 0.5);
}

TEST_F(OverallImportedEndToEnd, MacTimeFormCountsCubeWork)
{
    const Rank rank = Import("mac", MAC_KERNELS);
    ASSERT_FALSE(rank.id.empty());
    const auto response =
        Ask("systemView/overall", R"({"rankId":")" + rank.id + R"(","current":1,"pageSize":10})", rank.dbPath);
    ASSERT_TRUE(response.has_value() && (*response)["result"].GetBool()) << server.ReadLog();
    const auto& computing = (*response)["body"]["data"][0];
    // M1, launched from aten::matmul, is cube work by its MAC time alone; M2 has none and is
    // not delivered.
    EXPECT_EQ(ChildNames(computing), (std::vector<std::string>{"Matmul", "Other"}));
    const auto* matmul = Child(computing, "Matmul");
    ASSERT_NE(matmul, nullptr);
    EXPECT_EQ((*matmul)["nums"].GetUint(), 1U);
    EXPECT_EQ(ChildNames(*matmul), (std::vector<std::string>{"Cube"}));
}

TEST_F(OverallImportedEndToEnd, DetailsOfOneLine)
{
    std::string kernels = VECTOR_KERNELS;
    // Adds enough rows for three pages of ten. Row mm0 starts at 10000 and lasts 1 microsecond,
    // mm4 starts at 10400 and lasts 5. They have neither a slice nor a flow in the trace, so their
    // type alone places them under Matmul.
    for (int index = 0; index < 25; ++index) {
        kernels += "INSERT INTO kernel_detail (deviceId, name, op_type, start_time, duration, aicore_time_us_, "
                   "aiv_vec_time_us_) VALUES ('0', 'mm" +
                   std::to_string(index) + "', 'MatMul', " + std::to_string(10000 + index * 100) + ", " +
                   std::to_string(index + 1) + ", '1', '1');";
    }
    const std::string rank = Import("details", kernels).id;
    ASSERT_FALSE(rank.empty());

    struct Case {
        std::string categories;
        std::string extra;
        std::vector<std::string> rows;  // the first rows of the page
        uint64_t count;
        int page = 1;
    };
    // The 27 Matmul rows are the 25 added ones, MatMul_1 and matmul_small. By descending start,
    // pages one and two hold mm24 to mm5, so page three begins with mm4. Lin_kernel lasts only 0.1
    // and would lead the ascending list if it counted as Matmul. The name filter finds kernels
    // whatever the case. A computing category without kernels succeeds with a count of 0.
    const std::vector<Case> cases = {
        {R"(["Computing Time","Matmul"])", R"(,"orderBy":"duration","order":"Ascend")",
         {"matmul_small@1800+200", "MatMul_1@1000+500", "mm0@9000+1000"}, 27},
        {R"(["Computing Time","Matmul"])", R"(,"name":"SMALL")", {"matmul_small@1800+200"}, 1},
        {R"(["Computing Time","Matmul"])", R"(,"orderBy":"startTime","order":"descend")",
         {"mm4@9400+5000", "mm3@9300+4000"}, 27, 3},
        {R"(["Computing Time","Flash Attention"])", "", {}, 0},
        {R"(["Communication(Not Overlapped) Time","Group 1 Communication"])", "",
         {"trellop_allReduce_1@1400+400", "trellop_allGather_3@4100+200"}, 2},
        {R"(["Communication Time","tp:Group 1 Communication"])", R"(,"orderBy":"startTime","order":"descend")",
         {"trellop_allGather_3@4100+200", "trellop_Broadcast_2@2200+400", "trellop_allReduce_1@1400+400"}, 3},
        {R"(["Communication Time","Group 1 Communication"])", R"(,"name":"trellop_%_2")", {"trellop_Broadcast_2@2200+400"},
         1},
    };
    for (const Case& c : cases) {
        const auto response = Details(rank, c.categories, c.extra, c.page);
        ASSERT_TRUE(response.has_value()) << c.categories;
        ASSERT_TRUE((*response)["result"].GetBool()) << c.categories << c.extra << server.ReadLog();
        const auto& body = (*response)["body"];
        // The count covers all matches, not just the page: 27, although a page holds ten rows at
        // most.
        EXPECT_EQ(body["count"].GetUint64(), c.count) << c.categories << c.extra;
        EXPECT_STREQ(body["rankId"].GetString(), rank.c_str());
        auto rows = Rows(*response);
        // Compares only as many rows as the case lists. A page that comes back too short still
        // fails, because it is never padded. A case with no rows relies on the count above.
        rows.resize(std::min(rows.size(), c.rows.size()));
        EXPECT_EQ(rows, c.rows) << c.categories << c.extra;
    }

    struct Refusal {
        std::string categories;
        std::string extra;
        int code;
    };
    // A computing request without a second category gets its own code. The others name a wrong
    // first category, a group of the other device, and an operator name in the wrong case. Unlike
    // an empty computing category, a group request that matches nothing is an error, and its name
    // filter respects case.
    const std::vector<Refusal> refusals = {
        {R"(["Computing Time"])", "", 1101},
        {R"(["Communication","Group 1 Communication"])", "", 9110},
        {R"(["Communication Time","Group 9 Communication"])", "", 9110},
        {R"(["Communication Time","Group 1 Communication"])", R"(,"name":"ALLREDUCE")", 9110},
    };
    for (const Refusal& r : refusals) {
        const auto response = Details(rank, r.categories, r.extra);
        ASSERT_TRUE(response.has_value()) << r.categories;
        EXPECT_FALSE((*response)["result"].GetBool()) << r.categories;
        ASSERT_TRUE(response->HasMember("error")) << r.categories;
        EXPECT_EQ((*response)["error"]["code"].GetInt(), r.code) << r.categories << r.extra;
    }
}

}  // namespace
