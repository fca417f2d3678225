// Opening a cluster database for an import, in both storages, through the manager's pools.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/communication/DbClusterDataBase.h"
#include "platform/Memory.h"
#include "modules/communication/TextClusterDatabase.h"
#include "tests/support/ClusterDbBuilder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedClusterPool.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::ClusterBaseInfoRecord;
using Vorn::Module::TextClusterDatabase;
using Vorn::Module::VirtualClusterDatabase;
using Vorn::Module::FullDb::DbClusterDataBase;
using Vorn::Module::Timeline::DataType;
using Vorn::Test::ClusterDbBuilder;
using Vorn::Test::ReadSqlColumn;
using Vorn::Test::ScopedClusterPool;

class ClusterDatabaseLifecycleTest : public ::testing::Test {
protected:
    std::string Column(const std::string& sql) const
    {
        const std::vector<std::string> rows = ReadSqlColumn(path, sql);
        return rows.empty() ? "<none>" : rows.front();
    }

    Vorn::Test::TempDir folder;
    std::string path = (folder / "cluster.db").string();
};

TEST_F(ClusterDatabaseLifecycleTest, ANewTextDatabaseGetsTheEightTablesWalAndTheBuildVersion)
{
    ScopedClusterPool pool("new", path, DataType::TEXT);
    auto text = pool.Borrow<TextClusterDatabase>();
    ASSERT_NE(text, nullptr);
    bool reused = true;
    ASSERT_TRUE(text->PrepareForImport(reused));
    EXPECT_FALSE(reused);
    EXPECT_EQ(ReadSqlColumn(path, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name != "
                                  "'sqlite_sequence' ORDER BY name"),
              (std::vector<std::string>{"ExpertDeploymentInfo", "ExpertHotspotInfo", "cluster_base_info",
                                        "communication_bandwidth_info", "communication_matrix",
                                        "communication_time_info", "group_id", "step_statistic_info"}));
    EXPECT_EQ(ReadSqlColumn(path, "SELECT name FROM sqlite_schema WHERE type = 'index' AND name NOT LIKE "
                                  "'sqlite_%' ORDER BY name"),
              (std::vector<std::string>{"idx_deployment_ms", "idx_ms"}));
    EXPECT_EQ(Column("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(Column("PRAGMA user_version"), "2026102317");
}

TEST_F(ClusterDatabaseLifecycleTest, OnlyAFinishedFileOfThisVersionKeepsItsRows)
{
    struct Case {
        const char* what;
        const char* status;  // SQL value of "parse_status"; nullptr: no row
        const char* version;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"finished and current", "'FINISH'", "2026102317", true},
        {"status NULL", "NULL", "2026102317", false},
        {"status empty", "''", "2026102317", false},
        {"not finished", "'NOT_FINISH'", "2026102317", false},
        {"no status row", nullptr, "2026102317", false},
        {"finished by another build", "'FINISH'", "2025010100", false},
    };
    for (size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.what);
        const std::string file = (folder / ("cluster" + std::to_string(index) + ".db")).string();
        ClusterDbBuilder builder;
        builder.TextSchema().Sql("INSERT INTO group_id(rank_set, type) VALUES ('(0, 1)', 'marker');");
        if (c.status != nullptr) {
            builder.Sql(std::string("INSERT INTO cluster_base_info VALUES ('parse_status', ") + c.status + ");");
        }
        builder.Sql(std::string("PRAGMA user_version = ") + c.version + ";").Build(file);

        ScopedClusterPool pool("lifecycle" + std::to_string(index), file, DataType::TEXT);
        auto text = pool.Borrow<TextClusterDatabase>();
        ASSERT_NE(text, nullptr);
        bool reused = !c.kept;
        ASSERT_TRUE(text->PrepareForImport(reused));
        EXPECT_EQ(reused, c.kept);
        EXPECT_EQ(ReadSqlColumn(file, "SELECT COUNT(*) FROM group_id WHERE type = 'marker'").front(),
                  c.kept ? "1" : "0");
        EXPECT_EQ(ReadSqlColumn(file, "PRAGMA user_version").front(), "2026102317");
    }
}

TEST_F(ClusterDatabaseLifecycleTest, TheCreationScriptFailsOnAFileThatHoldsTheTables)
{
    ScopedClusterPool pool("twice", path, DataType::TEXT);
    auto text = pool.Borrow<TextClusterDatabase>();
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(text->CreateClusterTables());
    Vorn::Test::LogCapture log;
    EXPECT_FALSE(text->CreateClusterTables());
    EXPECT_TRUE(log.Contains("ExecSql fail. sql:"));
    // The expert script alone may run again: its tables and rows stay.
    ASSERT_TRUE(text->ExecSql("INSERT INTO ExpertHotspotInfo(rankId) VALUES (4);"));
    EXPECT_TRUE(text->ExecSql(VirtualClusterDatabase::ExpertTablesSql()));
    EXPECT_EQ(Column("SELECT COUNT(*) FROM ExpertHotspotInfo"), "1");
}

class AnalysisLifecycleTest : public ClusterDatabaseLifecycleTest {
protected:
    void SetUp() override
    {
        ClusterDbBuilder()
            .AnalysisSchema()
            .DistributedArgs(ClusterDbBuilder::DistributedArgsJson(2, 1, 1))
            .Sql("INSERT INTO ClusterStepTraceTime(\"index\", type, step) VALUES ('0', 'rank', 'step1'), "
                 "('1', 'rank', 'step1'), ('1', 'rank', 'step2'), ('s0', 'stage', 'step3'), ('', 'rank', 'step9');")
            .Build(path);
    }

    ClusterBaseInfoRecord Record() const
    {
        ClusterBaseInfoRecord record;
        record.config.tpSize = 2;
        record.config.ppSize = 1;
        record.config.dpSize = 1;
        record.level = "collected";
        return record;
    }
};

TEST_F(AnalysisLifecycleTest, AFreshConnectionReportsUnfinishedWhateverTheFileHolds)
{
    ScopedClusterPool pool("analysis-status", path, DataType::DB);
    auto first = pool.Borrow<DbClusterDataBase>();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->RebuildBaseInfo(Record(), ""));
    EXPECT_TRUE(first->IsParseFinished());
    first->UpdateParseStatus("FINISH");
    EXPECT_EQ(first->QueryParseStatus(), "FINISH");
    auto second = pool.Borrow<DbClusterDataBase>();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->QueryParseStatus(), "UN_FINISH");
}

TEST_F(AnalysisLifecycleTest, TheStatusTableGoesFromNotFinishedToFinished)
{
    ScopedClusterPool pool("analysis-table", path, DataType::DB);
    auto analysis = pool.Borrow<DbClusterDataBase>();
    ASSERT_NE(analysis, nullptr);
    EXPECT_TRUE(analysis->NeedsBaseInfoRebuild());
    ASSERT_TRUE(analysis->UpdateClusterStatus("NOT_FINISH"));
    EXPECT_FALSE(analysis->IsParseFinished());
    ASSERT_TRUE(analysis->UpdateClusterStatus("FINISH"));
    EXPECT_TRUE(analysis->IsParseFinished());
    EXPECT_EQ(Column("SELECT value FROM status_info WHERE key = 'Cluster files parsing status'"), "FINISH");
    EXPECT_EQ(Column("SELECT COUNT(*) FROM status_info"), "1");
}

TEST_F(AnalysisLifecycleTest, RebuildingTheBaseInformationKeepsTheExpertRowsAndTheProfilersArguments)
{
    ScopedClusterPool pool("analysis-rebuild", path, DataType::DB);
    auto analysis = pool.Borrow<DbClusterDataBase>();
    ASSERT_NE(analysis, nullptr);
    ASSERT_TRUE(analysis->RebuildBaseInfo(Record(), "{\"world_size\": 2}"));
    ASSERT_TRUE(analysis->ExecSql("INSERT INTO ExpertDeploymentInfo(rankId, expertList) VALUES (1, '3,4');"));
    EXPECT_FALSE(analysis->NeedsBaseInfoRebuild());
    ASSERT_TRUE(analysis->DropClusterBaseInfo());
    ASSERT_TRUE(analysis->CreateBaseInfoTable());
    EXPECT_EQ(Column("SELECT expertList FROM ExpertDeploymentInfo"), "3,4");

    ASSERT_TRUE(analysis->RebuildBaseInfo(Record(), "{\"world_size\": 2}"));
    EXPECT_EQ(Column("SELECT value FROM ClusterBaseInfo WHERE key = 'distributed_args'"), "{\"world_size\": 2}");
    EXPECT_EQ(Column("SELECT value FROM ClusterBaseInfo WHERE key = 'tp_size'"), "2");
    EXPECT_EQ(Column("SELECT value FROM ClusterBaseInfo WHERE key = 'level'"), "collected");
    EXPECT_EQ(Column("PRAGMA user_version"), "2026102317");
}

TEST_F(AnalysisLifecycleTest, TheFirstBaseInfoQueryFillsRanksAndStepsFromTheStepTrace)
{
    ScopedClusterPool pool("analysis-base", path, DataType::DB);
    auto analysis = pool.Borrow<DbClusterDataBase>();
    ASSERT_NE(analysis, nullptr);
    ASSERT_TRUE(analysis->RebuildBaseInfo(Record(), ""));
    EXPECT_EQ(Column("SELECT COALESCE(value, 'NULL') FROM ClusterBaseInfo WHERE key = 'ranks'"), "NULL");

    Vorn::Protocol::SummaryBaseInfo info;
    ASSERT_TRUE(analysis->QueryBaseInfo(info));
    EXPECT_EQ(info.rankList, (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(info.stepList, (std::vector<std::string>{"step1", "step2", "step3"}));
    EXPECT_EQ(info.rankCount, 2U);
    EXPECT_EQ(info.stepNum, 3U);
    EXPECT_EQ(info.collectStartTime, 0);
    EXPECT_EQ(info.collectDuration, 0.0);
    EXPECT_EQ(info.filePath, path);
    EXPECT_GT(info.dataSize, 0.0);
    EXPECT_EQ(Column("SELECT value FROM ClusterBaseInfo WHERE key = 'ranks'"), "[\"0\",\"1\"]");
    EXPECT_EQ(Column("SELECT value FROM ClusterBaseInfo WHERE key = 'steps'"), "[\"step1\",\"step2\",\"step3\"]");
}

}  // namespace

namespace {

class OpTypeCacheProbe : public TextClusterDatabase {
public:
    OpTypeCacheProbe() : TextClusterDatabase(std::make_shared<std::recursive_mutex>()) {}
    OpTypeCache& Cache() { return opTypeStatisticsCache_; }
};

TEST(ClusterOperatorTypeCache, AListBeyondTheMemoryBudgetIsNotCached)
{
    struct Case {
        const char* what;
        uint64_t freeBytes;
        size_t capacity;
        int loads;  // of two requests
    };
    constexpr uint64_t RESERVE = VirtualClusterDatabase::OP_TYPE_CACHE_RESERVE_BYTES;
    const std::vector<Case> cases = {
        {"within the budget", RESERVE + 10000, 10, 1},
        {"beyond the budget", RESERVE + 10000, 1000, 2},
        {"no more than the reserve free", RESERVE, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vorn::Platform::SetFreePhysicalMemoryOverride(c.freeBytes);
        OpTypeCacheProbe probe;
        int loads = 0;
        const auto load = [&loads, &c] {
            ++loads;
            std::vector<Vorn::Module::OpTypeStatistics> list;
            list.reserve(c.capacity);
            list.push_back({"allReduce", "g", 2});
            return list;
        };
        probe.Cache().GetOrFetch("1", load);
        EXPECT_EQ(probe.Cache().GetOrFetch("1", load).front().count, 2U);
        EXPECT_EQ(loads, c.loads);
    }
    Vorn::Platform::SetFreePhysicalMemoryOverride(std::nullopt);
}

}  // namespace
