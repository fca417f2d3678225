// Pipeline reads of an imported rank: forward/backward phases from "fwdbwd" flows,
// point-to-point operators, and the byte-alignment rows and their grouping.
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "common/JsonUtil.h"
#include "modules/timeline/textdb/TextAdvisorSql.h"
#include "tests/modules/timeline/textdb/TextQueryTestSupport.h"
#include "tests/support/CommunicationTaskRows.h"
#include "tests/support/LogCapture.h"

using Vorn::Module::Communication::ByteAlignmentOperatorInfo;
using Vorn::Module::Communication::ByteAlignmentTaskInfo;
using Vorn::Module::Timeline::TextAdvisorSql;
using Vorn::Protocol::TraceSliceItem;
using Vorn::Test::LogCapture;
using namespace TextQueryTest;

namespace {

using Names = std::vector<std::string>;

// SQLite integers are signed 64-bit, so the end is the largest value that a stored timestamp can
// have, not the largest uint64_t.
const std::pair<uint64_t, uint64_t> WHOLE_TRACE = {0, std::numeric_limits<int64_t>::max()};

// Pair k (from 1) links a forward call at 100 * k (50 ns) on track 1 to a backward call at
// backwardStarts[k - 1] (5 ns) on track 2 by one "fwdbwd" flow.
Scenario& AddPairs(Scenario& scenario, const std::vector<int64_t>& backwardStarts)
{
    scenario.Add(ProcessRow("1", "python")).Add(ThreadRow(1, "1", "1", "fwd")).Add(ThreadRow(2, "2", "1", "bwd"));
    for (size_t k = 1; k <= backwardStarts.size(); ++k) {
        // Forward starts rise with k, so the order of the pairs by forward call is their order in
        // backwardStarts: the first pair runs from 100 to 150, the second from 200 to 250.
        const int64_t forward = 100 * static_cast<int64_t>(k);
        const int64_t backward = backwardStarts[k - 1];
        const std::string flowId = std::to_string(k);
        scenario.Add(SliceRow(1, forward, 50, "forward")).Add(SliceRow(2, backward, 5, "backward"));
        // Both flow points carry the track and start time of their slice. That, with the shared
        // flow id, is what ties a forward call to its backward call, so a changed slice start
        // needs the same change here.
        scenario.Add(FlowRow(flowId, "fwdbwd", 1, forward, "s")).Add(FlowRow(flowId, "fwdbwd", 2, backward, "f"));
    }
    return scenario;
}

// (type, name, start, end) of each item.
std::vector<std::tuple<std::string, std::string, uint64_t, uint64_t>> Phases(const std::vector<TraceSliceItem>& items)
{
    std::vector<std::tuple<std::string, std::string, uint64_t, uint64_t>> phases;
    for (const TraceSliceItem& item : items) {
        // Lane and rank are the same for all items, so they are checked here and the expected
        // lists hold only what varies.
        EXPECT_EQ(item.threadId, "FP/BP");
        EXPECT_EQ(item.processId, "rank5");
        phases.emplace_back(item.cname, item.name, item.startTime, item.endTime);
    }
    return phases;
}

// The micro-batch numbers of the forward items.
Names Numbers(const std::vector<TraceSliceItem>& items)
{
    Names numbers;
    for (const TraceSliceItem& item : items) {
        // A backward item repeats the number of its forward item, so counting both would list each
        // number twice.
        if (item.cname == "FP") {
            numbers.push_back(item.name);
        }
    }
    return numbers;
}

TEST(TextTracePipelineTest, EveryPairIsOneRowWhenEachClosesABlock)
{
    using Phase = std::tuple<std::string, std::string, uint64_t, uint64_t>;
    // A pair gives its FP item and then its BP item under the same number, with times taken from
    // the slices. In the first case pair 2 has its forward call at 200 to 250 and its backward
    // call at 10 to 15. In the last case the backward starts rise from 50 to 60, then drop to 10
    // and rise to 20, so the numbers start again at 0 with the third pair.
    const std::vector<std::pair<std::vector<int64_t>, std::vector<Phase>>> cases = {
        {{5, 10, 20, 30},
         {{"FP", "0", 100, 150},
          {"BP", "0", 5, 10},
          {"FP", "1", 200, 250},
          {"BP", "1", 10, 15},
          {"FP", "2", 300, 350},
          {"BP", "2", 20, 25},
          {"FP", "3", 400, 450},
          {"BP", "3", 30, 35}}},
        // One pair is one micro-batch.
        {{5}, {{"FP", "0", 100, 150}, {"BP", "0", 5, 10}}},
        // The first pair ends its block although a later backward runs before its own.
        {{50, 60, 10, 20},
         {{"FP", "0", 100, 150},
          {"BP", "0", 50, 55},
          {"FP", "1", 200, 250},
          {"BP", "1", 60, 65},
          {"FP", "0", 300, 350},
          {"BP", "0", 10, 15},
          {"FP", "1", 400, 450},
          {"BP", "1", 20, 25}}},
    };
    for (const auto& [backwardStarts, expected] : cases) {
        Scenario scenario;
        AddPairs(scenario, backwardStarts);
        std::vector<TraceSliceItem> items;
        ASSERT_TRUE(scenario.Open().QueryFwdBwdDataByFlow("rank5", 0, WHOLE_TRACE, items)) << expected.size();
        EXPECT_EQ(Phases(items), expected);
    }
}

TEST(TextTracePipelineTest, MicroBatchNumberingFromBackwardOrder)
{
    // The backward starts of the rows and the numbers the rows get. Each row is a micro-batch
    // of two pairs whose backward calls run in reverse: (start + 1, start). Orders of group
    // size 1 put a later micro-batch's backward before the first one's, which the flows cannot
    // tell from one longer micro-batch; their numbering is checked on rows (PipelineRows).
    const std::vector<std::pair<std::vector<int64_t>, Names>> cases = {
        {{30, 40, 10, 20}, {"0", "1", "0", "1"}},  // group size 2, chunk count 2
        {{30, 40, 50, 10}, {"0", "1", "2", "0"}},  // group size 3, chunk count 2
        {{10, 20, 30}, {"0", "1", "2"}},           // in forward order
        {{10}, {"0"}},                             // a single row
    };
    for (const auto& [rowStarts, expected] : cases) {
        std::vector<int64_t> backwardStarts;
        for (const int64_t start : rowStarts) {
            // The larger start goes first, so the earlier forward call gets the later backward
            // call and the two pairs nest into one row. Row start 30 gives backward calls at 31
            // and 30. The four starts 30, 40, 10, 20 thus make eight pairs but only four numbers.
            backwardStarts.push_back(start + 1);
            backwardStarts.push_back(start);
        }
        Scenario scenario;
        AddPairs(scenario, backwardStarts);
        std::vector<TraceSliceItem> items;
        ASSERT_TRUE(scenario.Open().QueryFwdBwdDataByFlow("rank5", 0, WHOLE_TRACE, items)) << expected.size();
        // With starts 30, 40, 50, 10 the order drops at the fourth row, so three numbers are given
        // out before 0 comes again.
        EXPECT_EQ(Numbers(items), expected);
    }
}

TEST(TextTracePipelineTest, BackwardOrderWithoutWholeCyclesIsRefused)
{
    // Rows with backward starts 20, 30, 40, 10, 5: group size 3, but the earliest start sits
    // at index 4.
    Scenario scenario;
    // Six pairs make five rows. The starts 20, 30, 40 rise for three rows before the drop, which
    // gives the group size. In the accepted orders the earliest start sits at a multiple of the
    // group size, such as index 2 for size 2 or index 3 for size 3; index 4 is no multiple of 3,
    // so the query fails and no numbers are made up.
    AddPairs(scenario, {7, 20, 30, 40, 10, 5});
    LogCapture log;
    std::vector<TraceSliceItem> items;
    EXPECT_FALSE(scenario.Open().QueryFwdBwdDataByFlow("rank5", 0, WHOLE_TRACE, items));
    EXPECT_TRUE(log.Contains("Failed to calculate parallel parallel."));
}

TEST(TextTracePipelineTest, RangeSelectsByForwardStartRelativeTimes)
{
    Scenario scenario;
    AddPairs(scenario, {5, 10, 20, 30});
    std::vector<TraceSliceItem> items;
    // The range holds trace times, while 100 is the minimum taken off the results. The forward
    // calls at 100 and 200 start before 250 and drop out with their backward calls; those at 300
    // and 400 stay, which makes four items. Their backward calls at 20 and 30 lie outside the
    // range and still come, so the range does not filter them.
    ASSERT_TRUE(scenario.Open().QueryFwdBwdDataByFlow("rank5", 100, {250, 10000}, items));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].startTime, 200u);  // forward 300 - 100
    // The times are unsigned, so 20 - 100 would wrap to a huge value; the result is held at 0.
    EXPECT_EQ(items[1].startTime, 0u);    // backward 20 lies before the minimum
}

TEST(TextTracePipelineTest, WithoutPairsThereIsNoRow)
{
    struct Case {
        std::string extraRows;
        std::vector<int64_t> backwardStarts;
    };
    // The first case has process and thread rows but no slice or flow at all. The second has
    // flows, none of which is a complete "fwdbwd" pair.
    const std::vector<Case> cases = {
        {"", {}},
        {SliceRow(1, 700, 50, "forward") + FlowRow("9", "fwdbwd", 1, 700, "s") + SliceRow(1, 800, 50, "x") +
             FlowRow("8", "async_npu", 1, 800, "s"),
         {}},  // a flow with only its start point and one of another category
    };
    for (const Case& item : cases) {
        Scenario scenario;
        AddPairs(scenario, item.backwardStarts).Add(item.extraRows);
        LogCapture log;
        std::vector<TraceSliceItem> items;
        // An empty result counts as a failure here, told to the caller by false and a log line,
        // with the list left empty.
        EXPECT_FALSE(scenario.Open().QueryFwdBwdDataByFlow("rank5", 0, WHOLE_TRACE, items));
        EXPECT_TRUE(log.Contains("Failed to query fwd/bwd data due to empty result."));
        EXPECT_TRUE(items.empty());
    }
}

TEST(TextTracePipelineTest, MissingFlowTableIsRefusedFirst)
{
    Scenario scenario;
    // Runs as SQL with the other scenario rows, so the table is gone by the time the query looks
    // for it.
    scenario.Add("DROP TABLE flow;");
    // Opened before the capture starts, so the log holds what the query writes and nothing from
    // opening.
    auto& db = scenario.Open();
    LogCapture log;
    std::vector<TraceSliceItem> items;
    EXPECT_FALSE(db.QueryFwdBwdDataByFlow("rank5", 0, WHOLE_TRACE, items));
    EXPECT_TRUE(log.Contains("Failed to check dependent table for query fwdbwd data in the TEXT scenario."));
}

TEST(TextTracePipelineTest, PointToPointOperatorsOnGroupLanes)
{
    Scenario scenario;
    // Lanes that differ in one point each: tracks 1 and 3 are group lanes of the processes TRELL
    // and Communication and count, track 2 is a plane lane of the same process as track 1, and
    // track 4 is a group lane of a process with another name.
    scenario.Add(ProcessRow("33", "TRELL")).Add(ThreadRow(1, "1", "33", "Group 1 Communication"));
    scenario.Add(ThreadRow(2, "2", "33", "Plane 0"));
    scenario.Add(ProcessRow("34", "Communication")).Add(ThreadRow(3, "3", "34", "Group 2 Communication"));
    scenario.Add(ProcessRow("35", "Other")).Add(ThreadRow(4, "4", "35", "Group 3 Communication"));
    scenario.Add(SliceRow(1, 2000, 100, "trellop_send_1")).Add(SliceRow(1, 2200, 100, "TRELLOP_SEND_2"));
    scenario.Add(SliceRow(3, 2400, 100, "trellop_receive")).Add(SliceRow(1, 2600, 100, "trellop_batchsendrecv_3"));
    scenario.Add(SliceRow(1, 2800, 100, "trellop_allreduce")).Add(SliceRow(2, 3000, 100, "trellop_send_plane"));
    // The late slice starts inside the range but ends at 9090, past 9050, and is left out. The
    // early one, next, ends inside but starts at 1990, before 2000. A slice must therefore lie
    // wholly in the range.
    scenario.Add(SliceRow(4, 3200, 100, "trellop_send_other")).Add(SliceRow(1, 8990, 100, "trellop_send_late"));
    scenario.Add(SliceRow(1, 1990, 100, "trellop_send_early"));

    std::vector<TraceSliceItem> items;
    // The range is in trace times and its start is inclusive: the slice at 2000 is found and comes
    // back as 2000 - 1000 = 1000.
    ASSERT_TRUE(scenario.Open().QueryP2PCommunicationOpData("rank5", 1000, {2000, 9050}, items));
    std::vector<std::tuple<std::string, std::string, uint64_t, std::string>> rows;
    for (const TraceSliceItem& item : items) {
        rows.emplace_back(item.name, item.cname, item.startTime, item.threadId + "/" + item.processId);
    }
    using Row = std::tuple<std::string, std::string, uint64_t, std::string>;
    // Four of the nine slices remain. The allreduce falls out by its name, the others by lane,
    // process or time. The upper-case name is selected too, but it is classed as BATCH_SEND_RECV
    // and not as SEND.
    EXPECT_EQ(rows, (std::vector<Row>{{"trellop_send_1", "SEND", 1000, "1/33"},
                                      {"TRELLOP_SEND_2", "BATCH_SEND_RECV", 1200, "1/33"},
                                      {"trellop_receive", "RECV", 1400, "3/34"},
                                      {"trellop_batchsendrecv_3", "BATCH_SEND_RECV", 1600, "1/33"}}));
}

// Reduces each operator to its name, its memcpy sizes and its reduce sizes, in task order.
// Transport and link type are dropped, so a test that cares about them must check them itself.
std::vector<std::tuple<std::string, std::vector<uint64_t>, std::vector<uint64_t>>> Describe(
    const std::vector<ByteAlignmentOperatorInfo>& operators)
{
    std::vector<std::tuple<std::string, std::vector<uint64_t>, std::vector<uint64_t>>> described;
    for (const ByteAlignmentOperatorInfo& op : operators) {
        std::vector<uint64_t> memcpy;
        std::vector<uint64_t> other;
        for (const ByteAlignmentTaskInfo& task : op.memcpyTasks) {
            memcpy.push_back(task.size);
        }
        for (const ByteAlignmentTaskInfo& task : op.reduceTasks) {
            other.push_back(task.size);
        }
        described.emplace_back(op.name, memcpy, other);
    }
    return described;
}

using Described = std::vector<std::tuple<std::string, std::vector<uint64_t>, std::vector<uint64_t>>>;

TEST(TextTracePipelineTest, ByteAlignmentGroupsTasksUnderTheOperatorBeforeThem)
{
    const std::string sdma = R"j({"size(Byte)":"4096","transport type":"SDMA","link type":"CHIP_LINK"})j";
    Scenario scenario;
    // No operator has come yet, so this task belongs to none and is dropped.
    scenario.Add(SliceRow(1, 100, 1, "Memcpy_0", "", sdma));
    scenario.Add(SliceRow(1, 200, 1, "trellop_A"));
    scenario.Add(SliceRow(1, 300, 1, "Memcpy_1", "", sdma));
    // Has full args, but its name starts with neither task prefix, so it adds nothing to
    // trellop_A.
    scenario.Add(SliceRow(1, 400, 1, "Add", "", sdma));
    scenario.Add(SliceRow(1, 500, 1, "Reduce_1", "", R"j({"size(Byte)":"-8"})j"));
    scenario.Add(SliceRow(1, 50, 1, "trellop_B"));  // import order counts, not time
    scenario.Add(SliceRow(1, 600, 1, "Memcpy_2", "", R"j({"size(Byte)":"12abc"})j"));
    scenario.Add(SliceRow(1, 700, 1, "Memcpy_3", "", "[1,2]"));
    scenario.Add(SliceRow(1, 800, 1, "Memcpy_4", "", "{bad"));
    // The size is a JSON number, not a string, so the task is kept with size 0.
    scenario.Add(SliceRow(1, 900, 1, "Reduce_2", "", R"j({"size(Byte)":4096})j"));
    scenario.Add(SliceRow(1, 950, 1, "Memcpy_5", "", R"j({"size(Byte)":"abc"})j"));
    auto& db = scenario.Open();

    LogCapture log;
    std::vector<ByteAlignmentOperatorInfo> operators;
    ASSERT_TRUE(db.QueryByteAlignmentAnalyzerData(operators));
    // trellop_A gets Memcpy_1 with 4096 and Reduce_1, whose "-8" gives 0. trellop_B gets Memcpy_2,
    // where "12abc" is read up to the letters as 12, and Memcpy_5, where "abc" gives 0, plus
    // Reduce_2. Memcpy_3 and Memcpy_4 give no task, because their args are not a JSON object.
    EXPECT_EQ(Describe(operators), (Described{{"trellop_A", {4096}, {0}}, {"trellop_B", {12, 0}, {0}}}));
    // These two asserts guard the indexing below, which would otherwise read past an empty vector.
    ASSERT_FALSE(operators.empty());
    ASSERT_FALSE(operators[0].memcpyTasks.empty());
    EXPECT_EQ(operators[0].memcpyTasks[0].transportType, "SDMA");
    EXPECT_EQ(operators[0].memcpyTasks[0].linkType, "CHIP_LINK");
    // The two failures are logged apart: [1,2] parses but is no object, while {bad does not parse.
    // Each is logged once, and the rows after them are still read.
    EXPECT_EQ(log.Count("Args is not valid json format. raw: [1,2]"), 1u);
    EXPECT_EQ(log.Count("Failed to parse args. "), 1u);
}

// The read that groups rows as they come gives what the statement's rows grouped give: names
// that match a prefix only in part or in another case, NULL, empty and blob names and args,
// tasks before any operator, operators without tasks.
TEST(TextTracePipelineTest, ByteAlignmentStreamedReadGroupsAsTheStatementRows)
{
    const std::string sdma = R"j({"size(Byte)":"4097","transport type":"SDMA","link type":"PEER"})j";
    Scenario scenario;
    // Comes before the first operator row. It must not go to the "kept" operator that already
    // stands in the result, which ends up without tasks.
    scenario.Add(SliceRow(1, 10, 1, "Reduce_early", "", sdma));
    scenario.Add(SliceRow(1, 20, 1, "trellop"));
    scenario.Add(SliceRow(1, 30, 1, "Memcpy", "", sdma));
    scenario.Add(SliceRow(1, 40, 1, "memcpy_lower", "", sdma));
    scenario.Add(SliceRow(1, 50, 1, "Memcp", "", sdma));
    // Prefixes match by case, so this opens no operator, and the tasks that follow still belong to
    // "trellop".
    scenario.Add(SliceRow(1, 60, 1, "TRELLOP_upper", "", sdma));
    scenario.Add(SliceRow(1, 70, 1, "trello_short"));
    scenario.Add(SliceRow(1, 80, 1, "xtrellop_inside"));
    // This name, "trelloq" and "Memcpz" are the prefixes with the last letter raised by one. They
    // sort right after all names that have the prefix, so a range read with its upper end included
    // would wrongly take them.
    scenario.Add(SliceRow(1, 82, 1, "trelloq"));
    scenario.Add(SliceRow(1, 84, 1, "Memcpz", "", sdma));
    scenario.Add(SliceRow(1, 86, 1, "Reducf", "", sdma));
    scenario.Add(SliceRow(1, 88, 1, "Reduc", "", sdma));
    // Matches the prefix, but empty args are no JSON, so no task is made.
    scenario.Add(SliceRow(1, 90, 1, "Reduce_empty_args", "", ""));
    // An operator row with args opens an operator and nothing more; its args do not become a task.
    scenario.Add(SliceRow(1, 100, 1, "trellop_A", "", sdma));
    scenario.Add(SliceRow(1, 110, 1, "Reducex", "", R"j({"size(Byte)":"7"})j"));
    scenario.Add(SliceRow(1, 120, 1, "Memcpy_bad", "", "{bad"));
    scenario.Add(SliceRow(1, 130, 1, "trellop_B"));
    scenario.Add(SliceRow(1, 140, 1, "trellop_C"));
    // The largest uint64_t value; the expected size for it is 0.
    scenario.Add(SliceRow(1, 150, 1, "Memcpy_last", "", R"j({"size(Byte)":"18446744073709551615"})j"));
    // All rows here come after trellop_C. The blob name equals no text prefix, and the NULL and
    // empty names match nothing. Args stored as a blob are read as text and give 5, and NULL args
    // give no task. A zero character or a byte outside UTF-8 after the prefix does not hinder the
    // match, which gives 9 and 3. The last name opens one more operator.
    scenario.Add("INSERT INTO slice (timestamp, duration, name, track_id, args) VALUES "
                 "(160, 1, NULL, 1, NULL), (170, 1, CAST('Memcpy_blob' AS BLOB), 1, '{}'), "
                 "(180, 1, 'Memcpy_blob_args', 1, CAST('{\"size(Byte)\":\"5\"}' AS BLOB)), "
                 "(190, 1, '', 1, '{}'), (200, 1, 'Reduce_null_args', 1, NULL), "
                 "(210, 1, 'Memcpy' || char(0) || 'x', 1, '{\"size(Byte)\":\"9\"}'), "
                 "(220, 1, CAST(X'4D656D637079FF' AS TEXT), 1, '{\"size(Byte)\":\"3\"}'), "
                 "(230, 1, 'trellop' || char(233), 1, NULL);");
    auto& db = scenario.Open();

    // The rows as the first characters of their names pick them.
    std::vector<std::pair<std::string, std::string>> rows;
    // A connection of its own, opened for reading only, so the expected rows do not pass through
    // the query under test.
    sqlite3* file = nullptr;
    ASSERT_EQ(sqlite3_open_v2(scenario.Path().c_str(), &file, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(file,
                                 "SELECT name, args FROM slice WHERE SUBSTR(name, 1, 7) = 'trellop' OR SUBSTR(name, "
                                 "1, 6) = 'Memcpy' OR SUBSTR(name, 1, 6) = 'Reduce'",
                                 -1, &statement, nullptr),
              SQLITE_OK);
    const auto text = [&](int column) {
        // A NULL column yields a null pointer, turned here into an empty string. For other values
        // the byte count gives the length, which keeps the zero character inside a name; reading
        // up to the first zero would cut it off.
        const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return value == nullptr ? std::string() : std::string(value, sqlite3_column_bytes(statement, column));
    };
    while (sqlite3_step(statement) == SQLITE_ROW) {
        rows.emplace_back(text(0), text(1));
    }
    // The statement has to go first: sqlite3_close refuses to close a connection that still has an
    // open statement.
    sqlite3_finalize(statement);
    sqlite3_close(file);
    std::vector<ByteAlignmentOperatorInfo> expected{{"kept", {}, {}}};
    Vorn::Test::GroupCommunicationTasks(expected, rows);
    // Starts with the same entry as the expected list, so the comparison also shows that the read
    // appends and leaves earlier operators as they were.
    std::vector<ByteAlignmentOperatorInfo> operators{{"kept", {}, {}}};
    ASSERT_TRUE(db.QueryByteAlignmentAnalyzerData(operators));
    EXPECT_EQ(operators, expected);
    // The fixed values stand beside the comparison above, so a mistake shared by both ways of
    // grouping would still show.
    EXPECT_EQ(Describe(operators), (Described{{"kept", {}, {}},
                                              {"trellop", {4097}, {}},
                                              {"trellop_A", {}, {7}},
                                              {"trellop_B", {}, {}},
                                              {"trellop_C", {0, 5, 9, 3}, {}},
                                              {"trellop\xc3\xa9", {}, {}}}));
}

TEST(TextTracePipelineTest, ByteAlignmentWithoutCommunicationSlices)
{
    Scenario scenario;
    scenario.Add(SliceRow(1, 100, 1, "Add"));
    std::vector<ByteAlignmentOperatorInfo> operators;
    ASSERT_TRUE(scenario.Open().QueryByteAlignmentAnalyzerData(operators));
    // With no operator found and an empty list passed in, the call succeeds and leaves one
    // operator with an empty name and no tasks, so callers cannot take an empty list as the sign
    // of no data.
    EXPECT_EQ(Describe(operators), (Described{{"", {}, {}}}));
}

TEST(TextTracePipelineTest, TaskSizesAndStringMembers)
{
    // The inner quotes belong to the JSON value: with them it is a string, without them a number,
    // which gives 0. Leading blanks are skipped and reading stops at the first character that is
    // no digit, so " 7" gives 7 and "12abc" gives 12. Negative, empty and too large texts give 0.
    const std::vector<std::pair<std::string, uint64_t>> sizes = {
        {R"("4096")", 4096}, {R"("-8")", 0},         {R"("12abc")", 12},
        {R"("abc")", 0},     {R"("")", 0},           {R"(" 7")", 7},
        {"4096", 0},         {R"("99999999999999999999")", 0},
    };
    for (const auto& [size, expected] : sizes) {
        std::vector<ByteAlignmentOperatorInfo> operators;
        const std::string args = R"j({"size(Byte)":)j" + size + "}";
        // The operator row is needed first, since a task without one before it would be dropped.
        Vorn::Test::GroupCommunicationTasks(operators, {{"trellop_x", ""}, {"Reduce", args}});
        ASSERT_EQ(operators.size(), 1u);
        // A size that cannot be read still leaves a task, with size 0, and does not remove it.
        ASSERT_EQ(operators[0].reduceTasks.size(), 1u) << size;
        EXPECT_EQ(operators[0].reduceTasks[0].size, expected) << size;
    }

    // The members as the parsed document gives them: the top object's only, the first of a
    // repeated key, texts only from JSON strings; what fails is logged as the parse words it.
    struct ArgsCase {
        std::string args;
        // False where the args yield no task at all and a log line is expected in its place.
        bool read;
        std::string transport;
        std::string link;
        uint64_t size = 0;
    };
    // The brackets balance, so the args built from this are refused for their depth of nesting
    // alone.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    const std::vector<ArgsCase> cases = {
        {R"j({"transport type":"SDMA","link type":"PEER","size(Byte)":"64"})j", true, "SDMA", "PEER", 64},
        {R"j({"transport type":1,"transport type":"SDMA"})j", true, "", ""},
        {R"j({"transport type":"RDMA","transport type":"SDMA"})j", true, "RDMA", ""},
        {R"j({"o":{"transport type":"SDMA"},"link type":"PEER"})j", true, "", "PEER"},
        {R"j({"a":[{"link type":"X"}],"transport type":[],"link type":{}})j", true, "", ""},
        {R"j({"transport type":null,"link type":true,"size(Byte)":12})j", true, "", ""},
        {R"j({"transport\u0020type":"S\"DMA","link type":"\u00e9"})j", true, "S\"DMA", "\xc3\xa9"},
        {"\xEF\xBB\xBF{\"link type\":\"PEER\"}", true, "", "PEER"},
        {R"j({})j", true, "", ""},
        {R"j([1,2])j", false, "", ""},
        {R"j("SDMA")j", false, "", ""},
        {R"j({"transport type":"SDMA"} x)j", false, "", ""},
        {R"j({"transport type":)j", false, "", ""},
        {"", false, "", ""},
        {"{\"a\":" + deep + "}", false, "", ""},
    };
    for (const ArgsCase& c : cases) {
        // A new capture for each case, so the count of 1 below belongs to this case alone.
        LogCapture log;
        std::vector<ByteAlignmentOperatorInfo> operators;
        Vorn::Test::GroupCommunicationTasks(operators, {{"trellop_x", ""}, {"Memcpy", c.args}});
        ASSERT_EQ(operators.size(), 1u);
        ASSERT_EQ(operators[0].memcpyTasks.size(), c.read ? 1u : 0u) << c.args;
        std::string error;
        // Parses the same args separately, which supplies the error text for the log check and the
        // document for the member checks.
        const auto document = Vorn::JsonUtil::TryParse(c.args, error);
        if (!c.read) {
            // A document that parsed but was not read has an array or a string at the top, and the
            // log quotes the raw args. Otherwise the log must carry the parser's own error text.
            EXPECT_EQ(log.Count(document ? "Args is not valid json format. raw: " + c.args
                                         : "Failed to parse args. " + error),
                      1u)
                << c.args;
            // There is no task to look at, and indexing memcpyTasks below would read past its end.
            continue;
        }
        const ByteAlignmentTaskInfo& task = operators[0].memcpyTasks[0];
        EXPECT_EQ(task, (ByteAlignmentTaskInfo{c.size, c.transport, c.link})) << c.args;
        ASSERT_TRUE(document);
        // Compares the member taken during grouping with the one looked up in the parsed document,
        // so the two ways of reading args must agree on repeated keys, escapes and types.
        EXPECT_EQ(task.transportType, TextAdvisorSql::GetStringMember(*document, "transport type")) << c.args;
        EXPECT_EQ(task.linkType, TextAdvisorSql::GetStringMember(*document, "link type")) << c.args;
    }

    std::string error;
    const auto document = Vorn::JsonUtil::TryParse(R"({"s":"x","n":1,"o":{},"a":[],"z":null})", error);
    ASSERT_TRUE(document);
    EXPECT_EQ(TextAdvisorSql::GetStringMember(*document, "s"), "x");
    // A number, object, array, null or absent key all give an empty text, so a caller cannot tell
    // them from a member that is an empty string.
    for (const char* key : {"n", "o", "a", "z", "missing"}) {
        EXPECT_EQ(TextAdvisorSql::GetStringMember(*document, key), "") << key;
    }
    // The value asked is an array, which has no members by name; the lookup gives an empty text
    // here too.
    EXPECT_EQ(TextAdvisorSql::GetStringMember((*document)["a"], "s"), "");
}

}  // namespace
