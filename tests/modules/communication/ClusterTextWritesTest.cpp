// The text cluster database's writes: 1000-row buffers, groups, step statistics and base
// information, and the write-failure flag.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/DataBaseManager.h"
#include "modules/communication/TextClusterDatabase.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/modules/communication/TracedTextCluster.h"

namespace {

using Vorn::Module::ClusterBaseInfoRecord;
using Vorn::Module::TextClusterDatabase;
using Vorn::Module::Timeline::CommunicationBandwidthInfo;
using Vorn::Module::Timeline::CommunicationGroupInfo;
using Vorn::Module::Timeline::CommunicationMatrixInfo;
using Vorn::Module::Timeline::CommunicationTimeInfo;
using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::StepStatistic;
using Vorn::Test::ReadSqlColumn;
using Vorn::Test::ReadSqlRows;
using Vorn::Test::TracedTextCluster;

// Gives each index its own name and start time so a stored row can be traced back: index 7 becomes
// rank "7", "allReduce_7" and start 1007, while index 8 wraps round to rank "0". Fields not set
// here keep the struct's defaults.
CommunicationTimeInfo TimeRow(size_t index)
{
    CommunicationTimeInfo row;
    row.iterationId = "1";
    row.stageId = "2";
    row.rankId = std::to_string(index % 8);
    row.opName = "allReduce_" + std::to_string(index);
    row.opSuffix = "g01";
    row.startTime = 1000 + index;
    row.elapseTime = 1.5;
    row.transitTime = 0.5;
    return row;
}

// Tests write through a database object and read back by file path, so the counts show what has
// reached the file and not what still sits in a buffer.
class ClusterTextWritesTest : public ::testing::Test {
protected:
    // The count comes back as text, hence comparisons with "0" or "1000". The table name is pasted
    // into the SQL, so it has to be a plain identifier.
    std::string Count(const std::string& table) const
    {
        return ReadSqlColumn(path, "SELECT COUNT(*) FROM " + table).front();
    }

    // Must stay declared before path: members are initialised in declaration order, and the
    // initialiser of path reads folder.
    Vorn::Test::TempDir folder;
    std::string path = (folder / "cluster.db").string();
};

TEST_F(ClusterTextWritesTest, TimeRowsGoThousandToACachedStatementAndTheRestOnFlush)
{
    TracedTextCluster text(path);
    // Stops one row short of a full buffer, so the file must still show no rows. The row with
    // index 999 is the thousandth and triggers the write by itself.
    for (size_t index = 0; index < 999; ++index) {
        text.AddTimeInfo(TimeRow(index));
    }
    EXPECT_EQ(Count("communication_time_info"), "0");
    text.AddTimeInfo(TimeRow(999));
    EXPECT_EQ(Count("communication_time_info"), "1000");
    // Of these 1500 rows, index 1999 fills the second buffer. Rows 2000 to 2499 stay pending until
    // the flush, so the count stops at 2000.
    for (size_t index = 1000; index < 2500; ++index) {
        text.AddTimeInfo(TimeRow(index));
    }
    EXPECT_EQ(Count("communication_time_info"), "2000");
    text.FlushPendingRows();
    text.FlushPendingRows();  // nothing left to write

    // Three runs, not four: the second flush found empty buffers and ran no insert. The 500-row
    // tail must use another statement than the full batch.
    const std::vector<TracedTextCluster::Run> runs = text.InsertsInto("communication_time_info");
    ASSERT_EQ(runs.size(), 3U);
    EXPECT_EQ(runs[0].rows, 1000U);
    EXPECT_EQ(runs[1].rows, 1000U);
    EXPECT_EQ(runs[0].statement, runs[1].statement);  // the prepared full batch, reused
    EXPECT_EQ(runs[2].rows, 500U);
    EXPECT_NE(runs[2].statement, runs[0].statement);

    // Ordering by id gives insertion order. The stride of 499 samples rows 0, 499, 998, 1497, 1996
    // and 2495, which touches all three batches.
    const std::vector<std::string> names =
        ReadSqlColumn(path, "SELECT op_name FROM communication_time_info ORDER BY id");
    ASSERT_EQ(names.size(), 2500U);
    for (size_t index = 0; index < names.size(); index += 499) {
        EXPECT_EQ(names[index], "allReduce_" + std::to_string(index));
    }
    EXPECT_FALSE(text.HasWriteFailure());
}

TEST_F(ClusterTextWritesTest, EveryFieldLandsInItsOwnColumn)
{
    {
        // The inner scope ends the writer before the reads below. Within each record the numbers
        // differ, so two swapped columns would show up in the joined text.
        TracedTextCluster text(path);
        CommunicationTimeInfo time = TimeRow(7);
        // SQLite integers are signed 64-bit, so this value cannot be stored as it is. The row is
        // expected to hold the largest signed value, 9223372036854775807, and not a wrapped -1.
        time.startTime = std::numeric_limits<uint64_t>::max();
        time.synchronizationTimeRatio = 0.1;
        time.synchronizationTime = 0.2;
        time.waitTimeRatio = 0.3;
        time.waitTime = 0.4;
        time.idleTime = 0.6;
        text.AddTimeInfo(time);

        CommunicationBandwidthInfo bandwidth;
        bandwidth.iterationId = "it";
        bandwidth.rankId = "rank";
        bandwidth.stageId = "stage";
        bandwidth.opName = "op";
        bandwidth.opSuffix = "suffix";
        bandwidth.transportType = "RDMA";
        bandwidth.bandwidthSize = 1;
        bandwidth.bandwidthUtilization = 2;
        bandwidth.largePackageRatio = 3;
        bandwidth.sizeDistribution = "{\"4\":[3,1.5]}";
        bandwidth.transitSize = 4;
        bandwidth.transitTime = 5;
        text.AddBandwidth(bandwidth);

        CommunicationMatrixInfo matrix;
        matrix.groupId = "group";
        matrix.iterationId = "it";
        matrix.opSort = "sort";
        matrix.opName = "name";
        matrix.groupName = "hash";
        matrix.srcRank = 3;
        // A negative rank has to come back as -1, so the column must keep the sign.
        matrix.dstRank = -1;
        matrix.transportType = "PLOVEX";
        matrix.transitSize = 1;
        matrix.transitTime = 2;
        matrix.bandwidth = 0.5;
        text.AddMatrix(matrix);
    }  // the destructor writes the buffered rows

    // The cells follow the order of the SELECT, not the order of the assignments above. The 0.5
    // between 0.2 and 0.3 is the transit time that TimeRow set.
    EXPECT_EQ(ReadSqlRows(path, "SELECT iteration_id, stage_id, rank_id, op_name, op_suffix, start_time, elapse_time, "
                                "synchronization_time_ratio, synchronization_time, transit_time, wait_time_ratio, "
                                "wait_time, idle_time FROM communication_time_info"),
              (std::vector<std::string>{"1|2|7|allReduce_7|g01|9223372036854775807|1.5|0.1|0.2|0.5|0.3|0.4|0.6"}));
    // Whole numbers come back as "1.0" because these columns hold reals; the JSON text must return
    // unchanged.
    EXPECT_EQ(ReadSqlRows(path, "SELECT iteration_id, stage_id, rank_id, op_name, op_suffix, transport_type, "
                                "bandwidth_size, bandwidth_utilization, large_package_ratio, size_distribution, "
                                "transit_size, transit_time FROM communication_bandwidth_info"),
              (std::vector<std::string>{"it|stage|rank|op|suffix|RDMA|1.0|2.0|3.0|{\"4\":[3,1.5]}|4.0|5.0"}));
    EXPECT_EQ(ReadSqlRows(path, "SELECT group_id, iteration_id, op_name, op_sort, group_name, src_rank, dst_rank, "
                                "transport_type, transit_size, transit_time, bandwidth FROM communication_matrix"),
              (std::vector<std::string>{"group|it|name|sort|hash|3|-1|PLOVEX|1.0|2.0|0.5"}));
}

TEST_F(ClusterTextWritesTest, DestroyingAConnectionWritesItsBufferedRowsAsOneStatement)
{
    {
        // Does by hand the steps needed before the first row: take the mutex for this path, open
        // the file, then prepare it for import. The other tests hand TracedTextCluster the path
        // alone.
        TextClusterDatabase text(DataBaseManager::Instance().GetOrCreateDbMutex(path));
        ASSERT_TRUE(text.OpenDb(path, false));
        bool reused = true;
        ASSERT_TRUE(text.PrepareForImport(reused));
        for (size_t index = 0; index < 999; ++index) {
            text.AddTimeInfo(TimeRow(index));
        }
        // With 999 rows the automatic write has not fired, so the count after the scope can only
        // come from the destructor.
        EXPECT_EQ(Count("communication_time_info"), "0");
    }
    EXPECT_EQ(Count("communication_time_info"), "999");
}

TEST_F(ClusterTextWritesTest, AFailingBatchSetsTheWriteFailure)
{
    TracedTextCluster text(path);
    // The trigger aborts inserts into this one table only, which leaves communication_matrix
    // writable for the second half of the test.
    ASSERT_TRUE(text.ExecSql("CREATE TRIGGER refuse BEFORE INSERT ON communication_time_info BEGIN SELECT "
                             "RAISE(ABORT, 'refused'); END;"));
    Vorn::Test::LogCapture log;
    text.AddTimeInfo(TimeRow(1));
    // Adding a single row merely buffers it, so the refusal first appears when the flush runs the
    // insert.
    text.FlushPendingRows();
    EXPECT_TRUE(text.HasWriteFailure());
    EXPECT_TRUE(log.Contains("Insert timeInfo data fail. "));
    EXPECT_EQ(Count("communication_time_info"), "0");
    // The next flush also shows that the refused row was dropped: were it still buffered, it would
    // hit the trigger again and set the flag once more.
    text.ClearWriteFailure();
    text.AddMatrix(CommunicationMatrixInfo{});
    text.FlushPendingRows();
    EXPECT_FALSE(text.HasWriteFailure());
}

TEST_F(ClusterTextWritesTest, GroupsAreNumberedByTheTableAndReplacedById)
{
    TracedTextCluster text(path);
    // Reading an empty group table is a normal state: it returns an empty list and logs nothing.
    Vorn::Test::LogCapture quiet;
    EXPECT_TRUE(text.GetGroups().empty());
    EXPECT_TRUE(quiet.Messages().empty());

    // No id is set here, so the 1, 2, 3 read back are numbers the table gave out in list order.
    std::vector<CommunicationGroupInfo> groups(3);
    for (size_t index = 0; index < groups.size(); ++index) {
        groups[index].rankSet = "(" + std::to_string(index) + ")";
        groups[index].type = "dp";
        groups[index].groupIdHash = "h" + std::to_string(index);
    }
    ASSERT_TRUE(text.InsertGroups(groups));
    std::vector<CommunicationGroupInfo> stored = text.GetGroups();
    ASSERT_EQ(stored.size(), 3U);
    EXPECT_EQ(std::vector<int64_t>({stored[0].id, stored[1].id, stored[2].id}), std::vector<int64_t>({1, 2, 3}));
    EXPECT_EQ(stored[2].groupIdHash, "h2");

    // Upserting goes by the id in the record. Id 2 exists, so its row is overwritten; id 9 does
    // not, so a row is added under that very number and not under 4.
    CommunicationGroupInfo replaced = stored[1];
    replaced.type = "unknown";
    replaced.pgName = "pp";
    CommunicationGroupInfo added;
    added.id = 9;
    added.rankSet = "p2p";
    ASSERT_TRUE(text.UpsertGroups({replaced, added}));
    EXPECT_EQ(ReadSqlRows(path, "SELECT id, rank_set, type, group_id_hash, pg_name FROM group_id ORDER BY id"),
              (std::vector<std::string>{"1|(0)|dp|h0|", "2|(1)|unknown|h1|pp", "3|(2)|dp|h2|", "9|p2p|||"}));
    // Both calls answer false to an empty list, so false alone does not mean that a statement
    // failed.
    EXPECT_FALSE(text.InsertGroups({}));
    EXPECT_FALSE(text.UpsertGroups({}));
}

TEST_F(ClusterTextWritesTest, ManyThousandGroupsAreStoredBeyondOneStatementsBoundValues)
{
    TracedTextCluster text(path);
    // SQLite limits how many values one statement may bind, so a list this long has to be spread
    // over several. Numbering must run on across them: index 6999 ends up with id 7000.
    std::vector<CommunicationGroupInfo> groups(7000);
    for (size_t index = 0; index < groups.size(); ++index) {
        groups[index].rankSet = "(" + std::to_string(index) + ")";
        groups[index].groupIdHash = "h" + std::to_string(index);
    }
    ASSERT_TRUE(text.InsertGroups(groups));
    std::vector<CommunicationGroupInfo> stored = text.GetGroups();
    ASSERT_EQ(stored.size(), 7000U);
    EXPECT_EQ(stored.back().id, 7000);
    EXPECT_EQ(stored.back().groupIdHash, "h6999");
    // The rows carry the ids they were read with, so the upsert must overwrite all 7000 in place.
    for (CommunicationGroupInfo& group : stored) {
        group.type = "unknown";
    }
    ASSERT_TRUE(text.UpsertGroups(stored));
    EXPECT_EQ(ReadSqlColumn(path, "SELECT COUNT(*) FROM group_id WHERE type = 'unknown'").front(), "7000");
}

TEST_F(ClusterTextWritesTest, BaseInformationCollectsRanksAndStepsOnceOnly)
{
    TracedTextCluster text(path);
    ClusterBaseInfoRecord record;
    record.filePath = folder.Path().string();
    record.config.dpSize = 2;
    record.level = "collected";
    ASSERT_TRUE(text.InsertBaseInfo(record));
    // Without step statistics both keys are still written, as empty JSON arrays.
    EXPECT_EQ(ReadSqlColumn(path, "SELECT value FROM cluster_base_info WHERE key IN ('ranks', 'steps')"),
              (std::vector<std::string>{"[]", "[]"}));
    // COALESCE makes a stored NULL visible as text: the parse_status row exists but has no value
    // yet. QueryParseStatus turns that NULL into an empty string.
    EXPECT_EQ(ReadSqlColumn(path, "SELECT COALESCE(value, 'NULL') FROM cluster_base_info WHERE key = 'parse_status'"),
              (std::vector<std::string>{"NULL"}));
    EXPECT_EQ(text.QueryParseStatus(), "");

    Vorn::Test::LogCapture log;
    EXPECT_FALSE(text.InsertBaseInfo(record));
    EXPECT_TRUE(log.Contains("Insert baseInfoTable data fail. "));
    EXPECT_TRUE(text.HasWriteFailure());

    // The status can still be updated after the refused second insert, while the write failure
    // flag is up.
    text.UpdateParseStatus("FINISH");
    EXPECT_EQ(text.QueryParseStatus(), "FINISH");
}

TEST_F(ClusterTextWritesTest, StepStatisticsFeedTheCollectedRanksAndSteps)
{
    TracedTextCluster text(path);
    // Rank "1" and step "1" occur twice and must be listed once. The pair with the empty rank adds
    // nothing, so step "9" is missing from the expected steps too.
    for (const auto& [rank, step] : std::vector<std::pair<const char*, const char*>>{
             {"0", "1"}, {"1", "1"}, {"1", "2"}, {"", "9"}}) {
        StepStatistic row;
        row.rankId = rank;
        row.stepId = step;
        row.computeTime = 4.5;
        row.preparing = -1;
        row.dpIndex = 1;
        ASSERT_TRUE(text.InsertStepStatistic(row));
    }
    // The step rows go in first because this call stores the rank and step lists collected from
    // them.
    ASSERT_TRUE(text.InsertBaseInfo(ClusterBaseInfoRecord{}));
    Vorn::Protocol::SummaryBaseInfo info;
    ASSERT_TRUE(text.QueryBaseInfo(info));
    EXPECT_EQ(info.rankList, (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(info.stepList, (std::vector<std::string>{"1", "2"}));
    // The negative time is kept as the real -1.0, while the index column returns an integer.
    EXPECT_EQ(ReadSqlRows(path, "SELECT compute_time, preparing, dp_index FROM step_statistic_info LIMIT 1"),
              (std::vector<std::string>{"4.5|-1.0|1"}));
}

}  // namespace
