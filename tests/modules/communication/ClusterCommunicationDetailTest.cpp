// The two cluster-database reads behind a communication slice's detail: the figures of one
// operator and the rank a device maps to, in both storages.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/communication/DbClusterDataBase.h"
#include "modules/communication/TextClusterDatabase.h"
#include "tests/support/ClusterDbBuilder.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::CommunicationDetailTime;
using Vorn::Module::TextClusterDatabase;
using Vorn::Module::VirtualClusterDatabase;
using Vorn::Module::FullDb::DbClusterDataBase;

constexpr const char* RANK_TABLES = R"(
CREATE TABLE CommAnalyzerTime(step TEXT, trell_op_name TEXT, group_name TEXT, transit_time REAL, wait_time REAL);
CREATE TABLE CommAnalyzerBandwidth(step TEXT, trell_op_name TEXT, group_name TEXT, transport_type TEXT,
    transit_size REAL, transit_time REAL, bandwidth REAL);
)";

constexpr const char* TEXT_TABLES = R"(
CREATE TABLE communication_time_info(rank_id TEXT, iteration_id TEXT, op_suffix TEXT, op_name TEXT,
    transit_time REAL, wait_time REAL);
CREATE TABLE communication_bandwidth_info(rank_id TEXT, iteration_id TEXT, op_suffix TEXT, op_name TEXT,
    transport_type TEXT, transit_size REAL, transit_time REAL, bandwidth_size REAL);
)";

template <typename Database>
class OpenCluster {
public:
    explicit OpenCluster(const std::string& path) : database(std::make_shared<std::recursive_mutex>())
    {
        if (!database.OpenDb(path, false)) {
            throw std::runtime_error("cannot open " + path);
        }
    }
    ~OpenCluster() { database.Close(); }
    Database database;
};

std::vector<std::string> Transports(const CommunicationDetailTime& detail)
{
    std::vector<std::string> rows;
    for (const auto& row : detail.bandwidthList) {
        rows.push_back(row.transportType + ":" + std::to_string(static_cast<int>(row.transitSize)) + "/" +
                       std::to_string(static_cast<int>(row.transitTime)) + "/" +
                       std::to_string(static_cast<int>(row.bandwidth)));
    }
    return rows;
}

class ClusterDurationListTest : public ::testing::Test {
protected:
    Vorn::Test::TempDir folder;
};

TEST_F(ClusterDurationListTest, TheClusterTablesGiveTheRanksSingleCompleteRowAndTheAgreedTransports)
{
    const std::string path = (folder / "cluster.db").string();
    Vorn::Test::ClusterDbBuilder().AnalysisSchema().Sql(R"(
INSERT INTO ClusterCommunicationTime(rank_id, step, group_name, trell_op_name, transit_time, wait_time) VALUES (3, 'step1', 'g', 'allReduce', 1.5, 0.25),
    (4, 'step1', 'g', 'allReduce', 9, 9), (3, 'step1', 'g', 'Total Op Info', 7, 7),
    (3, 'step1', '', 'noGroup', 1, 1), (3, 'step1', 'g', 'twice', 1, 1), (3, 'step2', 'g', 'twice', 1, 1),
    (3, 'step1', 'g', 'noWait', 1, NULL);
INSERT INTO ClusterCommunicationBandwidth(rank_id, step, group_name, trell_op_name, band_type, transit_size,
    transit_time, bandwidth) VALUES
    (3, 'step1', 'g', 'allReduce', 'SDMA', 8, 2, 4), (3, 'step1', 'g', 'allReduce', 'SDMA', 16, 2, 4),
    (3, 'step1', 'g', 'allReduce', 'RDMA', 32, 4, 8), (3, 'step1', 'g', 'allReduce', 'RDMA', 32, 4, 8),
    (3, 'step1', 'g', 'allReduce', 'PCIE', 1, 1, 1), (3, 'step1', 'g', 'allReduce', 'CHIP_LINK', 1, 1, 1),
    (4, 'step1', 'g', 'allReduce', 'SIO', 1, 1, 1), (3, 'step2', 'g', 'allReduce', 'SIO', 1, 1, 1),
    (3, 'step1', 'g', 'allReduce', 'PLOVEX', NULL, 1, 1);
)").Build(path);
    OpenCluster<DbClusterDataBase> cluster(path);

    CommunicationDetailTime detail;
    ASSERT_TRUE(cluster.database.QueryDurationList("3", "allReduce", detail, 0));
    EXPECT_DOUBLE_EQ(detail.transitTime, 1.5);
    EXPECT_DOUBLE_EQ(detail.waitTime, 0.25);
    // SDMA sizes disagree; CHIP_LINK is no listed transport; other ranks and steps do not count.
    EXPECT_EQ(Transports(detail), (std::vector<std::string>{"PCIE:1/1/1", "RDMA:32/4/8"}));

    for (const char* name : {"Total Op Info", "noGroup", "twice", "noWait", "absent"}) {
        SCOPED_TRACE(name);
        detail.transitTime = 5;
        detail.bandwidthList.resize(1);
        EXPECT_FALSE(cluster.database.QueryDurationList("3", name, detail, 0));
        EXPECT_EQ(detail.transitTime, 0.0);
        EXPECT_TRUE(detail.bandwidthList.empty());
    }
    // The rank's own tables are absent here.
    EXPECT_FALSE(cluster.database.QueryDurationList("3", "allReduce", detail, VirtualClusterDatabase::RANK_DETAIL_SOURCE));
}

TEST_F(ClusterDurationListTest, ARanksOwnDetailDatabaseIsReadWithoutARankCondition)
{
    const std::string path = (folder / "rank.db").string();
    Vorn::Test::WriteSqlDatabase(path, std::string(RANK_TABLES) + R"(
INSERT INTO CommAnalyzerTime VALUES ('step1', 'send', '7', 2, 3);
INSERT INTO CommAnalyzerBandwidth VALUES ('step1', 'send', '7', 'SIO', 1, 2, 3), ('step1', 'send', '7', 'CHIP_LINK', 1, 1, 1);
)");
    OpenCluster<DbClusterDataBase> rank(path);
    CommunicationDetailTime detail;
    ASSERT_TRUE(rank.database.QueryDurationList("ignored", "send", detail, VirtualClusterDatabase::RANK_DETAIL_SOURCE));
    EXPECT_DOUBLE_EQ(detail.transitTime, 2.0);
    EXPECT_DOUBLE_EQ(detail.waitTime, 3.0);
    EXPECT_EQ(Transports(detail), (std::vector<std::string>{"SIO:1/2/3"}));
    EXPECT_FALSE(rank.database.QueryDurationList("3", "send", detail, 0));
}

TEST_F(ClusterDurationListTest, TheImportedClusterStorageReadsItsOwnTablesForFlagZeroOnly)
{
    const std::string path = (folder / "text.db").string();
    Vorn::Test::WriteSqlDatabase(path, std::string(TEXT_TABLES) + R"(
INSERT INTO communication_time_info VALUES ('3', '1', 'g', 'allGather', 4, 5);
INSERT INTO communication_bandwidth_info VALUES ('3', '1', 'g', 'allGather', 'SDMA', 1, 2, 3),
    ('3', '1', 'g', 'allGather', 'RDMA', 4, 5, 6);
)");
    OpenCluster<TextClusterDatabase> text(path);
    CommunicationDetailTime detail;
    ASSERT_TRUE(text.database.QueryDurationList("3", "allGather", detail, 0));
    EXPECT_DOUBLE_EQ(detail.transitTime, 4.0);
    EXPECT_EQ(Transports(detail), (std::vector<std::string>{"RDMA:4/5/6", "SDMA:1/2/3"}));
    EXPECT_FALSE(text.database.QueryDurationList("3", "allGather", detail, 1));
    EXPECT_TRUE(detail.bandwidthList.empty());
    EXPECT_EQ(text.database.QueryRankIdByDevice("", "3"), std::nullopt);
}

TEST_F(ClusterDurationListTest, ADeviceMapsToARankOnlyWhenExactlyOneAllDigitRankAnswers)
{
    struct Case {
        const char* what;
        const char* rows;
        const char* host;
        const char* device;
        std::optional<std::string> rank;
    };
    const std::vector<Case> cases = {
        {"host name and uid", "(1, 'h', 5, 3)", "h1", "5", "3"},
        {"another host", "(1, 'h', 5, 3)", "h2", "5", std::nullopt},
        {"one host, no host given", "(1, 'h', 5, 3), (1, 'h', 6, 4)", "", "6", "4"},
        {"two hosts, no host given", "(1, 'h', 5, 3), (2, 'k', 5, 4)", "", "5", std::nullopt},
        {"two hosts, host given", "(1, 'h', 5, 3), (2, 'k', 5, 4)", "k2", "5", "4"},
        {"two ranks for one device", "(1, 'h', 5, 3), (1, 'h', 5, 4)", "", "5", std::nullopt},
        {"a rank with a letter", "(1, 'h', 5, '3a')", "", "5", std::nullopt},
        {"no device id", "(1, 'h', 5, 3)", "", "", std::nullopt},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string path = (folder / ("map" + std::to_string(i) + ".db")).string();
        Vorn::Test::ClusterDbBuilder()
            .AnalysisSchema()
            .Sql(std::string("CREATE TABLE Rows(hostUid, hostName, deviceId, rankId);INSERT INTO Rows VALUES ") +
                 c.rows +
                 ";INSERT INTO HostInfo SELECT DISTINCT hostUid, hostName FROM Rows;"
                 "INSERT INTO RankDeviceMap SELECT rankId, deviceId, hostUid FROM Rows;")
            .Build(path);
        OpenCluster<DbClusterDataBase> cluster(path);
        EXPECT_EQ(cluster.database.QueryRankIdByDevice(c.host, c.device), c.rank);
    }

    const std::string bare = (folder / "bare.db").string();
    Vorn::Test::ClusterDbBuilder::AnalysisOptions withoutHostTable;
    withoutHostTable.omittedTables = {"HostInfo"};
    Vorn::Test::ClusterDbBuilder()
        .AnalysisSchema(withoutHostTable)
        .Sql("INSERT INTO RankDeviceMap VALUES (3, 5, 1);")
        .Build(bare);
    OpenCluster<DbClusterDataBase> withoutHosts(bare);
    EXPECT_EQ(withoutHosts.database.QueryRankIdByDevice("", "5"), "3");
    EXPECT_EQ(withoutHosts.database.QueryRankIdByDevice("h1", "5"), std::nullopt);  // no HostInfo
}

}  // namespace
