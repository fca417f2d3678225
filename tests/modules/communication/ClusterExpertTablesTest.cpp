// The expert tables of a cluster database: 1024-row batches, deletes by stage and version,
// queries, and concurrent writers on one file.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "modules/communication/TextClusterDatabase.h"
#include "tests/modules/communication/TracedTextCluster.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedClusterPool.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::TextClusterDatabase;
using Vorn::Module::Summary::ExpertDeploymentRow;
using Vorn::Module::Summary::ExpertHotspotRow;
using Vorn::Test::ReadSqlColumn;
using Vorn::Test::TracedTextCluster;

// Derives the numbers from `expert`, so a row read back can be checked by its position alone:
// expert 2498 gives rank 2498 % 4 = 2, layer 2498 % 3 = 2 and 10 + 2498 = 2508 visits.
ExpertHotspotRow Hotspot(int32_t expert, const std::string& stage, const std::string& version)
{
    ExpertHotspotRow row;
    row.modelStage = stage;
    row.rankId = expert % 4;
    row.visits = 10 + static_cast<uint64_t>(expert);
    row.layer = expert % 3;
    row.localExpertId = expert;
    row.version = version;
    return row;
}

class ClusterExpertTablesTest : public ::testing::Test {
protected:
    // Reads by file path and not through the object under test, so rows still pending in that
    // object are not counted. The default condition "1" is true for every row.
    std::string Count(const std::string& table, const std::string& where = "1") const
    {
        return ReadSqlColumn(path, "SELECT COUNT(*) FROM " + table + " WHERE " + where).front();
    }

    Vorn::Test::TempDir folder;
    // Built from `folder`, which must stay declared above it: members are initialised in
    // declaration order.
    std::string path = (folder / "cluster.db").string();
};

TEST_F(ClusterExpertTablesTest, HotspotRowsGo1024ToACachedStatement)
{
    TracedTextCluster text(path);
    EXPECT_TRUE(text.FlushExpertHotspot());  // nothing pending: nothing runs
    EXPECT_TRUE(text.InsertsInto("ExpertHotspotInfo").empty());
    for (int32_t expert = 0; expert < 2500; ++expert) {
        text.AddExpertHotspot(Hotspot(expert, "decode", "v1"));
    }
    // 2500 = 2 * 1024 + 452: the adds have written two full batches themselves, and 452 rows wait
    // for the flush.
    EXPECT_EQ(Count("ExpertHotspotInfo"), "2048");
    EXPECT_TRUE(text.FlushExpertHotspot());
    const std::vector<TracedTextCluster::Run> runs = text.InsertsInto("ExpertHotspotInfo");
    ASSERT_EQ(runs.size(), 3U);
    EXPECT_EQ(runs[0].rows, 1024U);
    EXPECT_EQ(runs[1].rows, 1024U);
    // Equal statements show that the second full batch ran the one prepared for the first.
    EXPECT_EQ(runs[0].statement, runs[1].statement);
    EXPECT_EQ(runs[2].rows, 452U);

    const std::vector<ExpertHotspotRow> read = text.QueryExpertHotspot("decode", "v1");
    ASSERT_EQ(read.size(), 2500U);
    EXPECT_EQ(read[2498].localExpertId, 2498);
    EXPECT_EQ(read[2498].visits, 2508U);
    EXPECT_EQ(read[2498].rankId, 2);
    EXPECT_EQ(read[2498].layer, 2);
    // The stage must match as well as the version; a stage without rows gives an empty result.
    EXPECT_TRUE(text.QueryExpertHotspot("prefill", "v1").empty());
}

TEST_F(ClusterExpertTablesTest, DeploymentListsRoundTripAndUnreadablePiecesReadZero)
{
    TracedTextCluster text(path);
    ExpertDeploymentRow record;
    record.rankId = 2;
    record.expertList = {3, 7, 12};
    record.layer = 5;
    record.modelStage = "prefill";
    record.version = "v2";
    text.AddExpertDeployment(record);
    // Stage and version stay the same, so one query returns both records.
    ExpertDeploymentRow empty = record;
    empty.rankId = 3;
    empty.expertList.clear();
    text.AddExpertDeployment(empty);
    ASSERT_TRUE(text.FlushExpertDeployment());
    // A list is stored as comma-joined text. The empty list becomes empty text and must read back
    // as no experts, not as one expert 0.
    EXPECT_EQ(ReadSqlColumn(path, "SELECT expertList FROM ExpertDeploymentInfo ORDER BY id"),
              (std::vector<std::string>{"3,7,12", ""}));
    EXPECT_EQ(text.QueryExpertDeployment("prefill", "v2"), (std::vector<ExpertDeploymentRow>{record, empty}));

    // Changes the stored text directly, since an add takes integers. The unreadable middle piece
    // reads 0 and keeps its place, so the list still has three entries.
    ASSERT_TRUE(text.ExecSql("UPDATE ExpertDeploymentInfo SET expertList = '3,x,12' WHERE rankId = 2;"));
    EXPECT_EQ(text.QueryExpertDeployment("prefill", "v2").front().expertList, (std::vector<int32_t>{3, 0, 12}));
}

TEST_F(ClusterExpertTablesTest, DeletesMatchStageAndVersionOnlyWhenGivenAndBindThem)
{
    TracedTextCluster text(path);
    // Pasted into the SQL this would close the literal and widen the condition; bound, it is plain
    // text that equals one row's stage and version.
    const std::string hostile = "x' OR '1'='1'; --";
    for (const auto& [stage, version] : std::vector<std::pair<std::string, std::string>>{
             {"decode", "profiling"}, {"prefill", "profiling"}, {"decode", "v1"}, {hostile, hostile}}) {
        text.AddExpertHotspot(Hotspot(1, stage, version));
    }
    ASSERT_TRUE(text.FlushExpertHotspot());
    // No row has this stage, so all four stay, and a delete that matches nothing still succeeds.
    ASSERT_TRUE(text.DeleteExpertHotspot("' OR 1=1 --", ""));
    EXPECT_EQ(Count("ExpertHotspotInfo"), "4");
    // An empty stage adds no condition: the decode and the prefill row of this version both go, 4
    // - 2 = 2.
    ASSERT_TRUE(text.DeleteExpertHotspot("", "profiling"));
    EXPECT_EQ(Count("ExpertHotspotInfo", "version = 'profiling'"), "0");
    EXPECT_EQ(Count("ExpertHotspotInfo"), "2");
    ASSERT_TRUE(text.DeleteExpertHotspot(hostile, hostile));
    EXPECT_EQ(ReadSqlColumn(path, "SELECT version FROM ExpertHotspotInfo"), (std::vector<std::string>{"v1"}));
    ASSERT_TRUE(text.DeleteExpertDeployment("", ""));
}

TEST_F(ClusterExpertTablesTest, AFlushReportsABatchThatFailedSinceThePreviousFlush)
{
    TracedTextCluster text(path);
    // ABORT undoes the whole INSERT statement, so one refused row costs its batch of 1024.
    ASSERT_TRUE(text.ExecSql("CREATE TRIGGER refuse BEFORE INSERT ON ExpertHotspotInfo WHEN NEW.rankId = 1 BEGIN "
                             "SELECT RAISE(ABORT, 'refused'); END;"));
    for (int32_t expert = 0; expert < 1024; ++expert) {
        text.AddExpertHotspot(Hotspot(expert, "decode", "v1"));  // rank 1 among them: the batch fails
    }
    // Rank 4 % 4 = 0 passes the trigger, so the flush's own write succeeds and its false can come
    // only from the earlier batch.
    text.AddExpertHotspot(Hotspot(4, "decode", "v1"));
    EXPECT_FALSE(text.FlushExpertHotspot());
    EXPECT_EQ(Count("ExpertHotspotInfo"), "1");
    EXPECT_TRUE(text.FlushExpertHotspot());  // reported once
    // Here the refused row is written by the flush itself, which reports it at once.
    text.AddExpertHotspot(Hotspot(1, "decode", "v1"));
    EXPECT_FALSE(text.FlushExpertHotspot());
}

TEST_F(ClusterExpertTablesTest, TwoConnectionsOfOnePoolWriteAtOnceWithoutLosingRows)
{
    {
        // Creates the tables and closes the file again before the pool opens it.
        TracedTextCluster prepared(path);
    }
    Vorn::Test::ScopedClusterPool pool("experts", path, Vorn::Module::Timeline::DataType::TEXT);
    constexpr int32_t ROWS = 3000;
    constexpr int32_t KEYS = 200;
    // A fatal assertion in here ends this writer alone; the counts after the joins then show the
    // missing rows.
    const auto writer = [&pool](const std::string& name) {
        auto connection = pool.Borrow<TextClusterDatabase>();
        ASSERT_NE(connection, nullptr);
        for (int32_t index = 0; index < KEYS; ++index) {
            // The prefix keeps the two writers' keys apart, so a lost upsert lowers the final
            // count of 400.
            ASSERT_TRUE(connection->UpsertBaseInfo({{name + std::to_string(index), "v"}}));
        }
        for (int32_t expert = 0; expert < ROWS; ++expert) {
            connection->AddExpertHotspot(Hotspot(expert, name, "v"));
        }
        EXPECT_TRUE(connection->FlushExpertHotspot());
    };
    std::thread first(writer, "a");
    std::thread second(writer, "b");
    // Both writers hold a reference to `pool` and must end before it does.
    first.join();
    second.join();
    EXPECT_EQ(Count("ExpertHotspotInfo"), std::to_string(2 * ROWS));
    EXPECT_EQ(Count("cluster_base_info"), std::to_string(2 * KEYS));
}

}  // namespace
