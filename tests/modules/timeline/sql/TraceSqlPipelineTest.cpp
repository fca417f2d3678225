// Row readers of the pipeline view: forward/backward phases numbered by micro-batch, and
// point-to-point operators.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/sql/TraceSqlPipeline.h"
#include "tests/modules/timeline/sql/SqlBuilderTestSupport.h"
#include "tests/support/LogCapture.h"

namespace SqlBuilderTest {
namespace {

using Vorn::Module::SqliteStatement;
using Vorn::Protocol::TraceSliceItem;
namespace TraceSql = Vorn::Module::Timeline::TraceSql;
using Texts = std::vector<std::string>;

// Item times are expected relative to this value, so a row at 1100 reads as 100.
constexpr uint64_t MIN_TIMESTAMP = 1000;
// The upper bound is the int64 maximum because SQLite integers are signed 64-bit; the uint64
// maximum would not fit.
const TraceSql::TimeRange WHOLE_TRACE{MIN_TIMESTAMP, std::numeric_limits<int64_t>::max()};

// One row per micro-batch: forward i runs at 1000 + 100 i for 10 ns, its backward phase
// starts at 1000 + backwardStarts[i] and lasts 5 ns.
std::string PhaseValues(const std::vector<int64_t>& backwardStarts)
{
    // For {50} the text is "(1000, 1010, 1050, 1055, 10, 5)". An empty list would give an empty
    // text, which is no valid VALUES clause, so callers pass at least one start.
    std::string values;
    for (size_t i = 0; i < backwardStarts.size(); ++i) {
        const int64_t forward = 1000 + 100 * static_cast<int64_t>(i);
        const int64_t backward = 1000 + backwardStarts[i];
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(forward) + ", " +
                  std::to_string(forward + 10) + ", " + std::to_string(backward) + ", " +
                  std::to_string(backward + 5) + ", 10, 5)";
    }
    return values;
}

// SQLite names the columns of a VALUES list column1, column2 and so on; the aliases give them
// their phase names. The two placeholders take the range start and then the range end, both
// inclusive. Without an ORDER BY, the tests count on the rows coming back as written.
std::string PhaseSql(const std::string& values)
{
    return "SELECT column1 AS fpStart, column2 AS fpEnd, column3 AS bpStart, column4 AS bpEnd, column5 AS fpDuration, "
           "column6 AS bpDuration FROM (VALUES " + values + ") WHERE column1 >= ? AND column1 <= ?";
}

class PipelineRows : public SqlFixture {
protected:
    // The tables stay empty, since the statements in these tests bring their own rows in a VALUES
    // list.
    void SetUp() override { OpenProfiler(Vorn::Test::ProfilerDbBuilder().Schema()); }

    bool ReadPhases(const std::string& sql, std::vector<TraceSliceItem>& items,
                    const TraceSql::TimeRange& range = WHOLE_TRACE)
    {
        const auto statement = Prepare(sql);
        return TraceSql::QueryFpBpData(statement.get(), "rank-3", MIN_TIMESTAMP, range, items);
    }
};

// Forward and backward items share one list and one thread id, so `cname` is what tells them
// apart. The result keeps the list order, which is the row order within each phase.
Texts Names(const std::vector<TraceSliceItem>& items, const std::string& type)
{
    Texts names;
    for (const TraceSliceItem& item : items) {
        if (item.cname == type) {
            names.push_back(item.name);
        }
    }
    return names;
}

TEST_F(PipelineRows, PhasesAreNumberedByMicroBatch)
{
    // The starts are offsets from 1000, one per row, and `numbers` is expected for both the
    // forward and the backward items.
    struct Case {
        std::vector<int64_t> backwardStarts;
        Texts numbers;
    };
    // Apart from the rows in forward order, the numbers agree with i / (group * chunks) * group +
    // i % group in integer division. In the last case, row 8 gives 8 / 8 * 4 + 0 = 4, and row 5
    // gives 0 + 1 = 1.
    const std::vector<Case> cases{
        {{50}, {"0"}},
        {{10, 20, 30}, {"0", "1", "2"}},                // in forward order: the row position
        {{30, 40, 10, 20}, {"0", "1", "0", "1"}},       // group 2, 2 chunks
        {{30, 10, 20}, {"0", "0", "1"}},                // group 1, 2 chunks
        {{30, 40, 50, 10}, {"0", "1", "2", "0"}},       // group 3, 2 chunks
        {{40, 10, 20, 30, 5}, {"0", "0", "0", "0", "0"}},  // group 1, 5 chunks
        {{40, 50, 60, 70, 10, 20, 30, 35, 80}, {"0", "1", "2", "3", "0", "1", "2", "3", "4"}},  // group 4, 2 chunks
    };
    for (const Case& test : cases) {
        std::vector<TraceSliceItem> items;
        ASSERT_TRUE(ReadPhases(PhaseSql(PhaseValues(test.backwardStarts)), items));
        // Each row yields two items. The assertion stops the test on any other count, so the pair
        // loop below can read items[i + 1] without running past the end.
        ASSERT_EQ(items.size(), 2 * test.backwardStarts.size());
        EXPECT_EQ(Names(items, "FP"), test.numbers);
        EXPECT_EQ(Names(items, "BP"), test.numbers);
        for (size_t i = 0; i < items.size(); i += 2) {
            EXPECT_EQ(items[i].cname, "FP");  // forward, then backward of the same row
            EXPECT_EQ(items[i + 1].cname, "BP");
        }
    }
}

TEST_F(PipelineRows, PhaseItemsCarryRelativeTimesAndTheRank)
{
    // The range passed below starts at 0, not at the minimum timestamp, because the row at 900
    // would otherwise be filtered out by the SQL before the reader sees it.
    std::vector<TraceSliceItem> items;
    // The second row starts before the minimum timestamp; the first exactly on it.
    ASSERT_TRUE(ReadPhases(PhaseSql("(1000, 1010, 1020, 1030, 10, 10), (900, 1100, 1200, 1300, 200, -4)"), items,
                           {0, 5000}));
    ASSERT_EQ(items.size(), 4U);
    const TraceSliceItem& forward = items[0];
    EXPECT_EQ(forward.startTime, 0U);
    EXPECT_EQ(forward.endTime, 10U);
    EXPECT_EQ(forward.duration, 10U);
    EXPECT_EQ(forward.threadId, "FP/BP");
    EXPECT_EQ(forward.processId, "rank-3");
    EXPECT_EQ(forward.depth, 0);
    EXPECT_EQ(forward.id, "");
    EXPECT_EQ(items[1].startTime, 20U);
    EXPECT_EQ(items[1].endTime, 30U);
    // The start 900 lies 100 below the minimum. The time is unsigned, so it is expected to stop at
    // 0 and not wrap to a huge number.
    EXPECT_EQ(items[2].startTime, 0U);
    EXPECT_EQ(items[3].duration, 0U);  // negative durations read as 0

    std::vector<TraceSliceItem> ranged;
    // Forward phases start at 1000, 1100, 1200 and 1300. Both bounds are inclusive, so 1100 and
    // 1200 stay, with two items each.
    ASSERT_TRUE(ReadPhases(PhaseSql(PhaseValues({10, 20, 30, 40})), ranged, {1100, 1200}));
    EXPECT_EQ(ranged.size(), 4U);  // rows 1 and 2
    // Times are relative to the minimum timestamp, not to the start of the range: 1100 - 1000 =
    // 100, where the range start would give 0.
    EXPECT_EQ(ranged[0].startTime, 100U);
}

TEST_F(PipelineRows, FailuresLeaveTheItemsUnchanged)
{
    Vorn::Test::LogCapture log;
    // One item is present beforehand, so both a cleared list and an added item would show in the
    // size check at the end.
    const std::vector<TraceSliceItem> before(1);
    std::vector<TraceSliceItem> items = before;

    // The leading run 20, 30, 40 gives group size 3, but the earliest start, 5, is at position 4,
    // which is no multiple of 3. No whole number of chunks fits.
    EXPECT_FALSE(ReadPhases(PhaseSql(PhaseValues({20, 30, 40, 10, 5})), items));
    EXPECT_TRUE(log.Contains("Failed to calculate parallel parallel."));
    // The single row starts at 1000, outside 5000 to 6000. An empty result is a failure for this
    // reader, whereas the point-to-point reader below accepts one.
    EXPECT_FALSE(ReadPhases(PhaseSql(PhaseValues({10})), items, {5000, 6000}));
    EXPECT_TRUE(log.Contains("Failed to query fwd/bwd data due to empty result."));
    // One placeholder only: the second bind fails and the statement does not run.
    EXPECT_FALSE(ReadPhases("SELECT 1 AS fpStart WHERE ? > 0", items));
    EXPECT_FALSE(TraceSql::QueryFpBpData(nullptr, "rank-3", MIN_TIMESTAMP, WHOLE_TRACE, items));
    // The failed bind and the null statement log the same text, which makes two entries; the two
    // earlier failures log texts of their own.
    EXPECT_EQ(log.Count("Failed to get result set for query fwd/bwd data."), 2U);
    EXPECT_EQ(items.size(), before.size());
}

// Just the start times are filled in, because the expected results below follow from the order of
// the backward starts alone; the forward list is passed empty.
std::vector<TraceSliceItem> Backward(const std::vector<uint64_t>& starts)
{
    std::vector<TraceSliceItem> items;
    for (const uint64_t start : starts) {
        TraceSliceItem item;
        item.startTime = start;
        items.push_back(item);
    }
    return items;
}

TEST(ParallelParameters, GroupSizeAndChunkCountFromTheBackwardOrder)
{
    // The 7s are neither expected result, so the checks below prove that both fields were written.
    // An empty list still succeeds, with group size 1 and 2 chunks.
    TraceSql::ParallelParameters parameters{7, 7};
    EXPECT_TRUE(TraceSql::CalculateParallelParameters({}, {}, 0, parameters));
    EXPECT_EQ(parameters.groupSize, 1);
    EXPECT_EQ(parameters.chunkCount, 2);

    // The leading run 30, 40 gives group size 2, and the earliest start, 10, is at position 2, so
    // there are 2 / 2 + 1 = 2 chunks.
    EXPECT_TRUE(TraceSql::CalculateParallelParameters({}, Backward({30, 40, 10, 20}), 10, parameters));
    EXPECT_EQ(parameters.groupSize, 2);
    EXPECT_EQ(parameters.chunkCount, 2);

    // An earliest start that none has counts as position 1.
    EXPECT_TRUE(TraceSql::CalculateParallelParameters({}, Backward({30, 20}), 5, parameters));
    // The start 5 is not in the list, so position 1 is used with group size 1: 1 / 1 + 1 = 2.
    EXPECT_EQ(parameters.chunkCount, 2);
    // The values are set again before the failing call so that the next checks can show that a
    // failure leaves both fields as they were.
    parameters = {7, 7};
    EXPECT_FALSE(TraceSql::CalculateParallelParameters({}, Backward({20, 30, 40, 10, 5}), 5, parameters));
    EXPECT_EQ(parameters.groupSize, 7);
    EXPECT_EQ(parameters.chunkCount, 7);
}

TEST(ParallelParameters, CountsBeyondSixteenBits)
{
    // The earliest start at position 65535 with group size 1: 65536 chunks are stored as 1.
    std::vector<TraceSliceItem> flat = Backward(std::vector<uint64_t>(65536, 100));
    // Equal starts do not extend the leading run, so the group size stays 1 while the earliest
    // start moves to the very last position.
    flat.back().startTime = 5;
    TraceSql::ParallelParameters parameters;
    EXPECT_TRUE(TraceSql::CalculateParallelParameters({}, flat, 5, parameters));
    EXPECT_EQ(parameters.groupSize, 1);
    // 65535 / 1 + 1 = 65536 has only zeros in its low 16 bits, yet the expected count is 1 and not
    // 0.
    EXPECT_EQ(parameters.chunkCount, 1);

    // A leading run of 65536 increasing starts fits no 16-bit group size.
    std::vector<TraceSliceItem> rising;
    for (uint64_t start = 0; start < 65536; ++start) {
        rising.push_back(Backward({start + 10}).front());
    }
    // The value 1 ends the run 10, 11, ... 65545 and is the earliest start, at position 65536.
    // That position divides evenly by the run length, so it is the size of the group that makes
    // the call fail.
    rising.push_back(Backward({1}).front());
    parameters = {3, 3};
    EXPECT_FALSE(TraceSql::CalculateParallelParameters({}, rising, 1, parameters));
    EXPECT_EQ(parameters.groupSize, 3);
}

class PointToPointRows : public SqlFixture {
protected:
    void SetUp() override { OpenProfiler(Vorn::Test::ProfilerDbBuilder().Schema()); }
};

TEST_F(PointToPointRows, OperatorsAreClassedByTheirNames)
{
    // The placeholders are numbered in text order: the minimum timestamp in the select list, then
    // the range start and end. The ORDER BY fixes the sequence as 900, 1500, 1600, 1700, 1800, and
    // the row at 99999 falls outside the range.
    const auto statement = Prepare(
        "SELECT column1 AS pid, column2 AS tid, column3 AS name, column4 - ? AS startTime, column5 AS duration FROM "
        "(VALUES ('p', 't', 'trellop_send_12', 1500, 30), ('p', 't', 'TRELLOP_SEND_12', 1600, 30), "
        "(NULL, 't', 'trellop_receive', 900, -2), ('p', 't', 'trellop_batchsendrecv_1', 1700, 30), "
        "('p', 't', 'trellop_receiv', 1800, 30), ('p', 't', 'late', 99999, 30)) "
        "WHERE column4 >= ? AND column4 <= ? ORDER BY column4");
    std::vector<TraceSliceItem> items;
    ASSERT_TRUE(TraceSql::QueryP2POperatorData(statement.get(), "rank-1", MIN_TIMESTAMP, {0, 5000}, items));
    ASSERT_EQ(items.size(), 5U);
    Texts types;
    for (const TraceSliceItem& item : items) {
        types.push_back(item.cname);
    }
    // Names are compared case-sensitively, and what is neither send nor receive falls into the
    // batch class. That takes in TRELLOP_SEND_12 and trellop_receiv, which lacks the final "e".
    EXPECT_EQ(types, (Texts{"RECV", "SEND", "BATCH_SEND_RECV", "BATCH_SEND_RECV", "BATCH_SEND_RECV"}));
    const TraceSliceItem& receive = items[0];
    // A NULL pid reads as empty text; the rank id passed in does not replace it.
    EXPECT_EQ(receive.processId, "");
    EXPECT_EQ(receive.threadId, "t");
    EXPECT_EQ(receive.name, "trellop_receive");
    EXPECT_EQ(receive.startTime, 0U);  // before the minimum timestamp
    EXPECT_EQ(receive.duration, 0U);
    EXPECT_EQ(receive.endTime, 0U);
    EXPECT_EQ(items[1].startTime, 500U);
    EXPECT_EQ(items[1].duration, 30U);

    std::vector<TraceSliceItem> none;
    // The first run left the statement stepped and its parameter index advanced. Without the
    // reset, the next binds would not start again at placeholder 1.
    statement->Reset();
    // No row starts between 0 and 100, and that counts as success with an empty list.
    EXPECT_TRUE(TraceSql::QueryP2POperatorData(statement.get(), "rank-1", MIN_TIMESTAMP, {0, 100}, none));
    EXPECT_TRUE(none.empty());
}

TEST_F(PointToPointRows, EmptyRankOrMissingStatementFailsFirst)
{
    Vorn::Test::LogCapture log;
    // Three placeholders match the three values the reader binds, so a refusal here comes from the
    // empty rank and not from a failed bind.
    const auto statement = Prepare("SELECT ? AS pid, ? AS tid, ? AS name, 0 AS startTime, 0 AS duration");
    std::vector<TraceSliceItem> items;
    EXPECT_FALSE(TraceSql::QueryP2POperatorData(statement.get(), "", MIN_TIMESTAMP, WHOLE_TRACE, items));
    EXPECT_EQ(statement->GetNextParamIndex(), 1);  // untouched
    EXPECT_FALSE(TraceSql::QueryP2POperatorData(nullptr, "rank-1", MIN_TIMESTAMP, WHOLE_TRACE, items));
    EXPECT_EQ(log.Count("Failed to query p2p operator data due to null statement or empty rand id."), 2U);

    // The single placeholder takes the first value and the second bind has nowhere to go, so the
    // reader fails before it adds an item.
    const auto oneParameter = Prepare("SELECT 1 AS pid WHERE ? > 0");
    EXPECT_FALSE(TraceSql::QueryP2POperatorData(oneParameter.get(), "rank-1", MIN_TIMESTAMP, WHOLE_TRACE, items));
    EXPECT_TRUE(log.Contains("Failed to get result set for query fwd/bwd data."));
    EXPECT_TRUE(items.empty());
}

}  // namespace
}  // namespace SqlBuilderTest
