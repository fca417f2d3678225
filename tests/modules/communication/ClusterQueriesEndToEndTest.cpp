// The cluster queries behind the timeline's details, over the WebSocket after the import of a
// profiler-database cluster: "unit/kernelDetail" of a communication kernel names its step and
// group, and "unit/threadDetail" of that slice shows what the analysis database holds for it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ClusterDbBuilder.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/ClusterProjects.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;

// The sample rank's communication operator, on device 0 of host "host-a" (uid 1234567890),
// which the analysis maps to cluster rank 0.
constexpr const char* KERNEL = "allReduce_101_0_1";
constexpr const char* ANALYSIS_ROWS = R"(
INSERT INTO HostInfo(hostUid, hostName) VALUES (1234567890, 'host-a');
DELETE FROM RankDeviceMap;
INSERT INTO RankDeviceMap(rankId, deviceId, hostUid) VALUES (0, 0, 1234567890), (1, 0, 1);
INSERT INTO CommunicationGroupMapping(group_name, rank_set, pg_name) VALUES ('h9', '(0, 1)', 'tp');
INSERT INTO ClusterCommunicationTime(step, rank_id, trell_op_name, group_name, start_timestamp, elapsed_time,
    transit_time, wait_time) VALUES ('step3', '0', 'allReduce_101_0_1', 'h9', 1, 2, 1.25, 0.5);
INSERT INTO ClusterCommunicationBandwidth(step, rank_id, group_name, trell_op_name, band_type, transit_size,
    transit_time, bandwidth, package_size) VALUES ('step3', '0', 'h9', 'allReduce_101_0_1', 'RDMA', 8, 2, 4, 1),
    ('step3', '0', 'h9', 'allReduce_101_0_1', 'RDMA', 8, 2, 4, 2), ('step3', '0', 'h9', 'allReduce_101_0_1', 'SDMA', 1, 1, 1, 1),
    ('step3', '0', 'h9', 'allReduce_101_0_1', 'SDMA', 2, 1, 1, 2);
)";

class ClusterQueriesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.IsReady());
        root = data.Path() / "profiler";
        Vorn::Test::WriteProfilerClusterProject(root,
                                                {Vorn::Test::ClusterOutputBuilder().AnalysisSql(), ANALYSIS_ROWS});
        const auto messages = backend.Import("profiler", root);
        ASSERT_FALSE(BackendSession::Cards(messages).empty()) << backend.Server().ReadLog();
        const auto& card = messages.front().json["body"]["result"][0];
        rank = card["rankId"].GetString();  // "<host>_<device> <rank>"
        db = card["dbPath"].GetString();
        ASSERT_FALSE(db.empty());
    }

    // The kernel's detail, asked again until the cluster import has filled its step (it ends
    // after the ranks' import), for at most a minute.
    rapidjson::Document KernelDetail()
    {
        const std::string params = R"({"rankId":")" + rank + R"(","name":")" + KERNEL + R"(","clusterPath":")" +
                                   (root / "cluster").string() + R"("})";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        rapidjson::Document answer;
        do {
            answer = backend.Ask("unit/kernelDetail", params, db);
            if (answer.IsObject() && answer["result"].GetBool() && answer["body"]["step"] != "") {
                break;
            }
            std::this_thread::yield();
        } while (std::chrono::steady_clock::now() < deadline);
        return answer;
    }

    Vorn::Test::TempDir data{"pendrask-cluster-queries"};
    BackendSession backend;
    fs::path root;
    std::string db;
    std::string rank;
};

TEST_F(ClusterQueriesEndToEnd, AKernelNamesItsStepAndGroupAndItsSliceShowsTheAnalysisFigures)
{
    const auto kernel = KernelDetail();
    ASSERT_TRUE(kernel.IsObject() && kernel["result"].GetBool()) << BackendSession::Text(kernel);
    EXPECT_STREQ(kernel["body"]["step"].GetString(), "3") << BackendSession::Text(kernel);
    EXPECT_STREQ(kernel["body"]["group"].GetString(), "(0, 1)");

    const auto& body = kernel["body"];
    const std::string params = R"({"rankId":")" + rank + R"(","dbPath":")" + db + R"(","pid":")" +
                               body["pid"].GetString() + R"(","tid":")" + body["threadId"].GetString() +
                               R"(","metaType":")" + body["pid"].GetString() + R"(","id":")" + body["id"].GetString() + R"(","depth":)" +
                               std::to_string(body["depth"].GetUint64()) + "}";
    const auto detail = backend.Ask("unit/threadDetail", params, db);
    ASSERT_TRUE(detail.IsObject() && detail["result"].GetBool()) << BackendSession::Text(detail);
    const auto& data = detail["body"]["data"];
    ASSERT_TRUE(data.HasMember("transitTime")) << BackendSession::Text(detail) << "\n" << params;
    EXPECT_DOUBLE_EQ(data["transitTime"].GetDouble(), 1.25);
    EXPECT_DOUBLE_EQ(data["waitTime"].GetDouble(), 0.5);
    // SDMA's two packet rows disagree in size: only RDMA is shown.
    ASSERT_EQ(data["communicationBandwidthInfo"].Size(), 1U) << BackendSession::Text(detail);
    const auto& rdma = data["communicationBandwidthInfo"][0];
    EXPECT_STREQ(rdma["transportType"].GetString(), "RDMA");
    EXPECT_DOUBLE_EQ(rdma["transitSize"].GetDouble(), 8.0);
    EXPECT_DOUBLE_EQ(rdma["transitTime"].GetDouble(), 2.0);
    EXPECT_DOUBLE_EQ(rdma["bandwidth"].GetDouble(), 4.0);
}

}  // namespace
