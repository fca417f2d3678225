// The kernel-table and memcpy commands over the WebSocket: the refusals that need no imported
// data come back with their codes, and after an "import/action" of a profiler database or of a
// JSON trace every command answers the rows its data holds. The kernel chains are the same in
// both (KernelE2EFixture), and so are their answers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/KernelE2EFixture.h"
#include "tests/support/ProfilerKernelFixture.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::ServerProcess;
using Vorn::Test::ReceiveResponse;
using Vorn::Test::WsTestClient;

std::string RequestWithFileId(int id, const std::string& command, const std::string& params,
                              const std::string& fileId)
{
    return Vorn::Test::RequestJsonForFile(id, "timeline", command, params, fileId);
}

TEST(KernelCommandsEndToEnd, RefusalsWithoutDataCarryTheirCodes)
{
    ServerProcess server;
    ASSERT_TRUE(server.IsListening());
    WsTestClient client;
    ASSERT_EQ(client.Connect(server.Port()), 101);
    struct Case {
        std::string command;
        std::string message;
        int code;
    };
    const std::vector<Case> cases = {
        {"unit/kernelDetails", Vorn::Test::RequestJson(1, "timeline", "unit/kernelDetails",
                                                       R"({"rankId":"nobody","current":0,"pageSize":0})"),
         3001},
        {"kernel/total/list",
         RequestWithFileId(2, "kernel/total/list", R"({"rankId":"0","current":0,"pageSize":0})", "no-such-file"), 3001},
        // 2^64 - 1 cannot be added to any minimum timestamp but 0; before any import the
        // minimum is unset (all ones), so even 1 overflows.
        {"unit/one/kernelDetail",
         Vorn::Test::RequestJson(3, "timeline", "unit/one/kernelDetail",
                                 R"({"rankId":"0","name":"k","timestamp":18446744073709551615})"),
         1101},
        {"unit/kernelDetail",
         RequestWithFileId(4, "unit/kernelDetail", R"({"rankId":"0","name":"k","clusterPath":"/c"})", "no-such-file"),
         3001},
        {"systemView/kernelMfu/list",
         Vorn::Test::RequestJson(5, "timeline", "systemView/kernelMfu/list",
                                 R"({"clusterPath":"/no/cluster","current":1,"pageSize":10})"),
         3305},
        {"systemView/kernelMfu/list",
         Vorn::Test::RequestJson(6, "timeline", "systemView/kernelMfu/list", R"({"clusterPath":"/no/cluster"})"), 1101},
        {"memcpy/total/list",
         RequestWithFileId(7, "memcpy/total/list", R"({"rankId":"0","current":1,"pageSize":10})", "no-such-file"),
         3001},
        {"memcpy/detail/list",
         Vorn::Test::RequestJson(8, "timeline", "memcpy/detail/list",
                                 R"({"rankId":"nobody","categoryList":["1"],"current":1,"pageSize":10})"),
         3001},
        // The file is looked up before any parameter is checked.
        {"unit/kernelE2ETime",
         RequestWithFileId(9, "unit/kernelE2ETime", R"({"rankId":"","startTime":5,"endTime":1})", "no-such-file"),
         3001},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(client.SendText(c.message));
        const auto response = ReceiveResponse(client, c.command);
        ASSERT_TRUE(response.has_value()) << c.command;
        EXPECT_FALSE((*response)["result"].GetBool()) << c.command;
        ASSERT_TRUE(response->HasMember("error")) << c.command;
        EXPECT_EQ((*response)["error"]["code"].GetInt(), c.code) << c.command;
    }
}

// Names of a kernel page, in its order.
std::vector<std::string> KernelNames(const rapidjson::Value& body)
{
    std::vector<std::string> names;
    for (const auto& row : body["kernelDetails"].GetArray()) {
        names.emplace_back(row["name"].GetString());
    }
    return names;
}

// (type, core, number) of each kernel group.
using KernelGroups = std::vector<std::tuple<std::string, std::string, int64_t>>;
KernelGroups Groups(const rapidjson::Value& body)
{
    KernelGroups groups;
    for (const auto& row : body["data"].GetArray()) {
        groups.emplace_back(row["type"].GetString(), row["acceleratorCore"].GetString(), row["number"].GetInt64());
    }
    return groups;
}

// (stream or operation, copies, bytes) of each copy node, each stream before its operations.
using CopyNodes = std::vector<std::tuple<std::string, int64_t, int64_t>>;
CopyNodes Copies(const rapidjson::Value& body)
{
    CopyNodes nodes;
    for (const auto& stream : body["data"].GetArray()) {
        nodes.emplace_back(stream["name"].GetString(), stream["number"].GetInt64(), stream["totalSize"].GetInt64());
        for (const auto& operation : stream["children"].GetArray()) {
            nodes.emplace_back(operation["name"].GetString(), operation["number"].GetInt64(),
                               operation["totalSize"].GetInt64());
        }
    }
    return nodes;
}

// (timestamp, size) of each copy of a detail page.
std::vector<std::pair<uint64_t, int64_t>> CopyDetails(const rapidjson::Value& body)
{
    std::vector<std::pair<uint64_t, int64_t>> copies;
    for (const auto& row : body["sameOperatorsDetails"].GetArray()) {
        copies.emplace_back(row["timestamp"].GetUint64(), row["size"].GetInt64());
    }
    return copies;
}

// The counts of the chains, then (operation, path, status, end-to-end time) of each top chain.
using ChainSummary = std::tuple<std::vector<int64_t>, std::vector<std::tuple<std::string, std::string, std::string, int64_t>>>;
ChainSummary Chains(const rapidjson::Value& body)
{
    std::vector<int64_t> counts{body["totalCount"].GetInt64(), body["normalCount"].GetInt64(),
                                body["fallbackCount"].GetInt64(), body["incompleteCount"].GetInt64()};
    std::vector<std::tuple<std::string, std::string, std::string, int64_t>> records;
    for (const auto& record : body["records"].GetArray()) {
        records.emplace_back(record["opName"].GetString(), record["pathType"].GetString(),
                             record["status"].GetString(), record["endToEndTime"].GetInt64());
    }
    return {counts, records};
}

// The chains of KernelE2EFixture: a step with its launches, a fallback without launch, an
// operator-library call and a chain whose dequeue starts before its enqueue ends.
const ChainSummary EXPECTED_CHAINS{{4, 2, 1, 1},
                                   {{"<built-in method step>", "BRQOP", "normal", 3300},
                                    {"<built-in method relu>", "BRQOP", "fallback", 1900},
                                    {"<built-in method mm>", "BRQNN", "normal", 800},
                                    {"<built-in method sub>", "BRQOP", "incomplete", 450}}};

class KernelImportedEndToEnd : public ::testing::Test {
protected:
    // One card, its database path as the file of the kernel commands.
    bool Import(const fs::path& path)
    {
        const auto messages = backend.Import("kernels", path);
        const auto cards = BackendSession::Cards(messages);
        if (cards.size() != 1) {
            return false;
        }
        rank = cards.front();
        db = messages.front().json["body"]["result"][0]["dbPath"].GetString();
        return true;
    }

    rapidjson::Document Ask(const std::string& command, const std::string& more)
    {
        auto answer = backend.Ask(command, R"({"rankId":")" + rank + R"(")" + more + "}", db);
        EXPECT_TRUE(answer.IsObject() && answer["result"].GetBool()) << command << more << BackendSession::Text(answer);
        return answer;
    }

    ChainSummary AskChains()
    {
        const auto chains = Ask("unit/kernelE2ETime", R"(,"startTime":0,"endTime":0,"current":1,"pageSize":10)");
        return chains.IsObject() ? Chains(chains["body"]) : ChainSummary{};
    }

    Vorn::Test::TempDir data{"pendrask-kernel-commands"};
    BackendSession backend;
    std::string rank;
    std::string db;
};

TEST_F(KernelImportedEndToEnd, ProfilerDatabaseAnswersKernelsCopiesAndOneKernel)
{
    const fs::path path = data.Path() / "job" / "node" / "dravik_1.db";
    fs::create_directories(path.parent_path());
    namespace Fixture = Vorn::Test::ProfilerKernelFixture;
    Fixture::KernelDatabase({}, {0}).Sql(Fixture::MemcpyRows()).Build(path);
    ASSERT_TRUE(Import(data.Path() / "job")) << backend.Server().ReadLog();

    // The kernels and, a database of one device, every communication operator, by start; the
    // first one starts at the minimum timestamp.
    const auto page = Ask("unit/kernelDetails", R"(,"current":1,"pageSize":4,"orderBy":"startTime","order":"ascend")");
    EXPECT_EQ(KernelNames(page["body"]), (std::vector<std::string>{"MatMul_0", "MatMul_1", "allReduce__12_1", "Cast_1"}));
    EXPECT_EQ(page["body"]["count"].GetInt64(), 7);
    EXPECT_EQ(page["body"]["kernelDetails"][0]["startTime"].GetUint64(), 0u);
    EXPECT_EQ(Groups(Ask("kernel/total/list", R"(,"current":1,"pageSize":10)")["body"]),
              (KernelGroups{{"MatMul", "AI_CORE", 2}, {"Cast", "AI_CPU", 1}, {"Add", "MIX_AIV", 1}}));

    EXPECT_EQ(Copies(Ask("memcpy/total/list", R"(,"current":1,"pageSize":10)")["body"]),
              (CopyNodes{{"Stream 10", 4, 8}, {"DtoH", 1, 4}, {"HtoD", 3, 4},
                         {"Stream 9", 3, 11}, {"", 1, 8}, {"DtoH", 2, 3}}));
    const auto copies = Ask("memcpy/detail/list", R"(,"categoryList":["10","HtoD"],"current":1,"pageSize":10,)"
                                                  R"("orderBy":"timestamp","order":"ascend")");
    EXPECT_EQ(CopyDetails(copies["body"]), (std::vector<std::pair<uint64_t, int64_t>>{{1500, 1}, {1700, 1}, {2000, 2}}));

    const auto one = Ask("unit/one/kernelDetail", R"(,"name":"Add_1","timestamp":6000)");
    EXPECT_STREQ(one["body"]["id"].GetString(), "3");
    EXPECT_STREQ(one["body"]["pid"].GetString(), "Zorbel Hardware");

    // A communication kernel's place on the timeline is found; its step and group come only
    // from a cluster, which a single database is not.
    const auto communication = backend.Ask(
        "unit/kernelDetail", R"({"rankId":")" + rank + R"(","name":"allReduce__12_1","clusterPath":"/c"})", db);
    ASSERT_TRUE(communication.IsObject());
    EXPECT_FALSE(communication["result"].GetBool());
    EXPECT_EQ(communication["error"]["code"].GetInt(), 2103) << BackendSession::Text(communication);
    EXPECT_STREQ(communication["body"]["id"].GetString(), "1");
    EXPECT_STREQ(communication["body"]["pid"].GetString(), "TRELL");
    EXPECT_EQ(communication["body"]["startTime"].GetUint64(), page["body"]["kernelDetails"][2]["startTime"].GetUint64());
}

TEST_F(KernelImportedEndToEnd, ProfilerDatabaseAnswersItsKernelChains)
{
    const fs::path path = data.Path() / "job" / "node" / "dravik_1.db";
    fs::create_directories(path.parent_path());
    Vorn::Test::ProfilerDbBuilder().Schema().Sql(Vorn::Test::KernelE2EFixture::ProfilerRows()).Build(path);
    ASSERT_TRUE(Import(data.Path() / "job")) << backend.Server().ReadLog();
    EXPECT_EQ(AskChains(), EXPECTED_CHAINS);
}

// Pages, orders, a path type and a name filter of one window, answered from the cached
// window, equal the same requests answered after another key emptied the cache, so rebuilt
// from the database.
TEST_F(KernelImportedEndToEnd, CachedPagesAndOrdersAnswerLikeAFreshBuild)
{
    const fs::path path = data.Path() / "job" / "node" / "dravik_1.db";
    fs::create_directories(path.parent_path());
    Vorn::Test::ProfilerDbBuilder().Schema().Sql(Vorn::Test::KernelE2EFixture::ProfilerRows()).Build(path);
    ASSERT_TRUE(Import(data.Path() / "job")) << backend.Server().ReadLog();
    const std::string window = R"(,"startTime":0,"endTime":0)";
    const std::vector<std::string> requests{
        window + R"(,"current":1,"pageSize":2,"sortField":"queueTime","sortOrder":"asc")",
        window + R"(,"current":2,"pageSize":2,"sortField":"queueTime","sortOrder":"asc")",
        window + R"(,"current":1,"pageSize":10,"sortField":"launchTime","sortOrder":"desc")",
        window + R"(,"current":1,"pageSize":10,"sortField":"prepareTime","sortOrder":"asc","pathType":"BRQOP")",
        window + R"(,"current":1,"pageSize":10,"opName":"ADD")",
        window + R"(,"current":3,"pageSize":10)",
    };
    EXPECT_EQ(AskChains(), EXPECTED_CHAINS);
    std::vector<std::string> cached;
    for (const auto& request : requests) {
        cached.push_back(BackendSession::Text(Ask("unit/kernelE2ETime", request)["body"]));
    }
    for (size_t i = 0; i < requests.size(); ++i) {
        // Another rank's key empties the cache; that rank has no database, so nothing is kept.
        backend.Ask("unit/kernelE2ETime", R"({"rankId":"other","startTime":0,"endTime":0,"current":1,"pageSize":1})",
                    db);
        EXPECT_EQ(cached[i], BackendSession::Text(Ask("unit/kernelE2ETime", requests[i])["body"])) << requests[i];
    }

    // The name filter keeps the step's Python-call group for its addition alone, with
    // the status of all its members.
    const auto byName = Ask("unit/kernelE2ETime", requests[4]);
    const auto& records = byName["body"]["records"];
    ASSERT_EQ(records.Size(), 1u) << BackendSession::Text(byName);
    EXPECT_STREQ(records[0]["opName"].GetString(), "<built-in method step>");
    ASSERT_EQ(records[0]["children"].Size(), 1u);
    EXPECT_STREQ(records[0]["children"][0]["opName"].GetString(), "aten::add");
    EXPECT_EQ(byName["body"]["totalCount"].GetInt64(), 1);
    EXPECT_EQ(byName["body"]["normalCount"].GetInt64(), 1);
}

// The kernel table arrives after the import, as the kernel-file import writes it.
TEST_F(KernelImportedEndToEnd, ImportedTraceAnswersKernelsCopiesChainsAndOneKernel)
{
    auto trace = Vorn::Test::KernelE2EFixture::JsonTrace();
    trace.Thread(32, 10, "Stream 10");
    trace.Slice(32, 10, "MEMCPY_ASYNC", 3, 0.1, "memcpy", R"J({"operation":"HtoD","size(B)":64})J");
    trace.Slice(32, 10, "MEMCPY_ASYNC", 5, 0.3, "memcpy", R"J({"operation":"HtoD","size(B)":64})J");
    trace.Slice(32, 10, "MEMCPY_ASYNC", 7, 0.05, "memcpy", R"J({"operation":"DtoH","size(B)":32})J");
    Vorn::Test::MakeTrainingRun(data.Path() / "job" / "run0", 0, trace.Text());
    ASSERT_TRUE(Import(data.Path() / "job")) << backend.Server().ReadLog();
    Vorn::Test::WriteSqlDatabase(
        db, Vorn::Test::TraceDbBuilder::KernelTable() +
                "INSERT INTO kernel_detail (deviceId, task_id, name, op_type, accelerator_core, start_time, duration, "
                "wait_time, block_num) VALUES ('0', '1', 'AddKernel', 'Add', 'AI_CORE', 2600, 0.1, 0, 8), "
                "('0', '2', 'AddKernel', 'Add', 'AI_CORE', 2750, 0.1, 0, 8), "
                "('0', '3', 'MulKernel', 'Mul', 'AI_VECTOR_CORE', 4500, 0.1, 0, 8);");

    // Times from the minimum timestamp, the python call at 1000 ns.
    const auto page = Ask("unit/kernelDetails", R"(,"current":1,"pageSize":10,"orderBy":"startTime","order":"ascend")");
    EXPECT_EQ(KernelNames(page["body"]), (std::vector<std::string>{"AddKernel", "AddKernel", "MulKernel"}));
    EXPECT_EQ(page["body"]["kernelDetails"][2]["startTime"].GetUint64(), 3500u);
    EXPECT_EQ(Groups(Ask("kernel/total/list", R"(,"current":1,"pageSize":10)")["body"]),
              (KernelGroups{{"Add", "AI_CORE", 2}, {"Mul", "AI_VECTOR_CORE", 1}}));

    EXPECT_EQ(Copies(Ask("memcpy/total/list", R"(,"current":1,"pageSize":10)")["body"]),
              (CopyNodes{{"Stream 10", 3, 160}, {"DtoH", 1, 32}, {"HtoD", 2, 128}}));
    const auto copies = Ask("memcpy/detail/list", R"(,"categoryList":["10","HtoD"],"current":1,"pageSize":10,)"
                                                  R"("orderBy":"timestamp","order":"ascend")");
    EXPECT_EQ(CopyDetails(copies["body"]), (std::vector<std::pair<uint64_t, int64_t>>{{2000, 64}, {4000, 64}}));

    EXPECT_EQ(AskChains(), EXPECTED_CHAINS);

    const auto one = Ask("unit/one/kernelDetail", R"(,"name":"MulKernel","timestamp":3500)");
    EXPECT_STREQ(one["body"]["pid"].GetString(), "32");
    EXPECT_STREQ(one["body"]["threadId"].GetString(), "2");
}

}  // namespace
