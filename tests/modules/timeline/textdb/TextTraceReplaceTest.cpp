// The slice list and the slice replacement of the imported-trace database.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/modules/timeline/textdb/TextDbTestSupport.h"
#include "tests/support/LogCapture.h"

using Vorn::Module::Timeline::TextSliceRow;
using Vorn::Test::LogCapture;
using namespace TextDbTest;

namespace {

// Flattens a row into one line, so that a failed comparison prints the differing fields. The id is
// left out, because a replacement hands out new ids. The last four fields share one slot without
// separators: a row that has none of them ends in a bare "|", as in "10|5|2|1|old||||g|".
std::string Describe(const TextSliceRow& row)
{
    return std::to_string(row.timestamp) + "|" + std::to_string(row.duration) + "|" + std::to_string(row.depth) +
           "|" + std::to_string(row.trackId) + "|" + row.name + "|" + row.args + "|" + row.cat + "|" + row.flagId +
           "|" + row.groupId + "|" + row.pid + row.tid + row.extra1 + row.extra2;
}

std::vector<std::string> DescribeAll(const std::vector<TextSliceRow>& rows)
{
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        lines.push_back(Describe(row));
    }
    return lines;
}

// Uses EXPECT because gtest's ASSERT macros need a void function. After a failed query the test
// goes on with the rows read so far.
std::vector<TextSliceRow> ReadAll(ProbeDatabase& db)
{
    std::vector<TextSliceRow> rows;
    EXPECT_TRUE(db.QuerySliceList(rows));
    return rows;
}

class TextTraceReplaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db().PrepareAllStatements());
        // Between them the two rows hold NULL in cat, args, flag_id and group_id, and a depth
        // below zero. They get ids 1 and 2, which later checks rely on.
        Exec(raw(), "INSERT INTO slice (timestamp, duration, name, depth, track_id, cat, args, cname, end_time, "
                    "flag_id, group_id) VALUES (10, 5, 'old', 2, 1, NULL, NULL, 'c', 15, NULL, 'g'), "
                    "(20, 5, 'older', -3, 2, 'cpu_op', '{}', '', 25, 'f', NULL);");
    }

    ProbeDatabase& db() { return file.Db(); }
    sqlite3* raw() { return file.Raw(); }

    // The moduli mix empty and filled fields: even rows have no cat and args, every fourth has no
    // groupId, and durations run from 0 to 6. poisonAt is the decimal index of the row to be named
    // "poison"; the default matches no row, since a printed number is never empty.
    static std::vector<TextSliceRow> MakeRows(size_t count, const std::string& poisonAt = "")
    {
        std::vector<TextSliceRow> rows(count);
        for (size_t i = 0; i < count; ++i) {
            TextSliceRow& row = rows[i];
            row.id = 900000 + i;  // never carried over
            row.timestamp = 1000 + i;
            row.duration = i % 7;
            row.depth = 9;  // never carried over
            row.trackId = i % 3 + 1;
            row.name = std::to_string(i) == poisonAt ? "poison" : "n" + std::to_string(i);
            row.args = i % 2 == 0 ? "" : R"({"i":1})";
            row.cat = i % 2 == 0 ? "" : "kernel";
            row.flagId = "f" + std::to_string(i % 5);
            row.groupId = i % 4 == 0 ? "" : "g";
            row.pid = "ignored";
        }
        return rows;
    }

    TextDbFile file;
};

TEST_F(TextTraceReplaceTest, ListReadsEveryColumnWithNullsAsEmptyAndNegativeDepthAsZero)
{
    EXPECT_EQ(DescribeAll(ReadAll(db())), (std::vector<std::string>{"10|5|2|1|old||||g|", "20|5|0|2|older|{}|cpu_op|f||"}));
    // A NULL depth must read as 0 too, not just the negative one above.
    Exec(raw(), "UPDATE slice SET depth = NULL;");
    const auto rows = ReadAll(db());
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].depth, 0U);
    EXPECT_EQ(rows[0].id, 1U);

    Exec(raw(), "DELETE FROM slice;");
    EXPECT_TRUE(ReadAll(db()).empty());
}

TEST_F(TextTraceReplaceTest, EmptyListEmptiesTheTable)
{
    LogCapture log;
    // Empty input is a valid replacement: the two old rows go and success is logged, rather than
    // the call being skipped.
    EXPECT_TRUE(db().ReplaceSlices({}));
    EXPECT_EQ(Int(raw(), "SELECT count(*) FROM slice"), 0);
    EXPECT_EQ(log.Count("Replaced 0 slices atomically"), 1U);
}

TEST_F(TextTraceReplaceTest, RowsGoInChunksOfAThousandWithNewIdsAndTheFirstLane)
{
    const auto rows = MakeRows(2500);
    LogCapture log;
    ASSERT_TRUE(db().ReplaceSlices(rows));
    EXPECT_EQ(log.Count("Replaced 2500 slices atomically"), 1U);
    // Two full chunks through the cached statement, the last 500 through a one-off one.
    EXPECT_EQ(RunCount(raw(), "INSERT INTO slice  ("), 2);
    EXPECT_EQ(CountStatements(raw()), 10);

    // No depth is written: the depth pass writes the rows outside the first lane.
    EXPECT_EQ(Int(raw(), "SELECT count(*) FROM slice WHERE depth = 0"), 2500);
    // Empty strings are stored as NULL. Half of the 2500 rows, those with an even index, have both
    // fields empty.
    EXPECT_EQ(Int(raw(), "SELECT count(*) FROM slice WHERE cat IS NULL AND args IS NULL"), 1250);
    // The end time is derived on writing: row 8 has timestamp 1008 and duration 1, so it ends at
    // 1009.
    EXPECT_EQ(Int(raw(), "SELECT count(*) FROM slice WHERE cname = '' AND end_time = timestamp + duration"), 2500);
    EXPECT_EQ(Int(raw(), "SELECT min(id) FROM slice"), 3);  // after the two old rows

    auto expected = rows;
    // Brings the input to what a round trip keeps: depth falls to 0 and pid is not stored. The
    // NULLs read back as empty strings, so cat and args need no change.
    for (auto& row : expected) {
        row.depth = 0;
        row.pid.clear();
    }
    const auto read = ReadAll(db());
    EXPECT_EQ(DescribeAll(read), DescribeAll(expected));
}

TEST_F(TextTraceReplaceTest, FailingChunkLeavesTheTableAsItWas)
{
    const auto before = DescribeAll(ReadAll(db()));
    Exec(raw(), "CREATE TRIGGER poison BEFORE INSERT ON slice WHEN NEW.name = 'poison' BEGIN "
                "SELECT RAISE(ABORT, 'poisoned'); END;");
    LogCapture log;
    // Index 1700 lies in the second chunk, 1000 to 1999, so a full chunk is already inserted when
    // the trigger aborts. The rollback has to undo that one as well.
    EXPECT_FALSE(db().ReplaceSlices(MakeRows(2500, "1700")));
    EXPECT_EQ(log.Count("Insert slice data fail. poisoned"), 1U);
    EXPECT_EQ(log.Count("Slice replacement failed, rolled back"), 1U);
    EXPECT_EQ(DescribeAll(ReadAll(db())), before);
    EXPECT_EQ(Int(raw(), "SELECT count(*) FROM slice"), 2);

    // The connection is usable afterwards: no transaction is left open.
    Exec(raw(), "DROP TRIGGER poison;");
    EXPECT_TRUE(db().ReplaceSlices(MakeRows(3)));
    EXPECT_EQ(Int(raw(), "SELECT count(*) FROM slice"), 3);
}

TEST_F(TextTraceReplaceTest, BeginFailingChangesNothing)
{
    // SQLite does not nest BEGIN, so a transaction opened by hand on the same connection makes the
    // replacement's own BEGIN fail.
    Exec(raw(), "BEGIN;");
    LogCapture log;
    EXPECT_FALSE(db().ReplaceSlices(MakeRows(3)));
    EXPECT_EQ(log.Count("Begin transaction failed: cannot start a transaction within a transaction"), 1U);
    Exec(raw(), "ROLLBACK;");
    EXPECT_EQ(Int(raw(), "SELECT count(*) FROM slice"), 2);
}

TEST_F(TextTraceReplaceTest, InterruptedListIsAFailure)
{
    ASSERT_TRUE(db().ReplaceSlices(MakeRows(2500)));
    int steps = 0;
    // Lets the statement start, then interrupts it part-way through the rows.
    sqlite3_progress_handler(
        raw(), 100,
        [](void* counter) -> int {
            int& seen = *static_cast<int*>(counter);
            return ++seen > 50 ? 1 : 0;
        },
        &steps);
    std::vector<TextSliceRow> rows;
    LogCapture log;
    EXPECT_FALSE(db().QuerySliceList(rows));
    // Has to come off before the test ends: it points at the local counter and would interrupt
    // later statements on this connection.
    sqlite3_progress_handler(raw(), 0, nullptr, nullptr);
    // The rows read before the interruption stay in the output, so the return value alone tells a
    // partial list from a full one.
    EXPECT_GT(rows.size(), 0U);
    EXPECT_LT(rows.size(), 2500U);
    EXPECT_GT(log.Count("Query slice list"), 0U);
}

}  // namespace
