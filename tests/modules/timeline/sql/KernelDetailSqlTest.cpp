// The kernel list of "kernel_detail" and the slice-name search of imported traces.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/sql/TextTraceSqlBuilder.h"
#include "tests/modules/timeline/sql/SqlBuilderTestSupport.h"
#include "tests/support/LogCapture.h"

namespace SqlBuilderTest {
namespace {

using Vorn::Module::Timeline::TextTraceSqlBuilder;
using Vorn::Protocol::ColumnFilter;
using Vorn::Protocol::KernelDetailsParams;

// Device "0": durations (microseconds) all differ, so every ordering is total.
const char* KERNEL_ROWS = R"SQL(
INSERT INTO kernel_detail (deviceId, task_id, name, op_type, accelerator_core, start_time, duration, wait_time,
    block_num, input_shapes, input_data_types, input_formats, output_shapes, output_data_types, output_formats)
VALUES
    ('0', 't1', 'MatMul_1', 'MatMulV2', 'AI_CORE', 10000, 5, 0, 8, '8,8', 'FLOAT16', 'ND', '8,8', 'FLOAT16', 'ND'),
    ('0', 't2', 'Conv2D_1', 'Conv2D', 'AI_CORE', 20000, 3, 0, 8, '1,3', 'FLOAT', 'NCHW', '1,3', 'FLOAT', 'NCHW'),
    ('0', 't3', 'Add_1', 'Add', 'AI_VECTOR_CORE', 30000, 2, 0, 4, '8', 'FLOAT', 'ND', '8', 'FLOAT', 'ND'),
    ('0', 't4', 'allReduce_1', 'allReduce', 'TRELL', 40000, 10, 0, 0, '', '', '', '', '', ''),
    ('0', 't5', 'trellop_send', 'Send', 'communication', 50000, 4, 0, 0, '', '', '', '', '', ''),
    ('1', 't6', 'MatMul_2', 'MatMulV2', 'AI_CORE', 10000, 7, 0, 8, '8,8', 'FLOAT16', 'ND', '8,8', 'FLOAT16', 'ND'),
    ('0', 't7', 'matmul_small', 'MatMul', 'AI_CORE', 60000, 1, 0, 2, '2,2', 'FLOAT16', 'ND', '2,2', 'FLOAT16', 'ND');
)SQL";

// Added to the relative window bounds before they are bound, because the stored start times are
// absolute: 20500 becomes 21500.
constexpr int64_t MIN_TIMESTAMP = 1000;

// Opens a trace with the kernel rows for each test. Some tests compare the statement's text,
// others run it through Page and compare the rows it gives.
class KernelDetailSql : public SqlFixture {
protected:
    void SetUp() override { OpenTrace(Vorn::Test::TraceDbBuilder().Schema().Sql(KERNEL_ROWS)); }

    // Runs the page statement with the binds in the builder's order.
    Rows Page(const KernelDetailsParams& params, const std::string& device = "0")
    {
        // The placeholders are positional, so this order must follow the statement: device, window
        // start and end, filters, core type, limit, offset. A condition added to the builder needs
        // its bind at the same place here.
        std::vector<Bind> binds{device};
        // Equal start and end mean no window, and then the statement has no placeholders for it.
        // Params leaves both at their defaults, which is such a case.
        if (params.startTime != params.endTime) {
            binds.emplace_back(params.startTime + MIN_TIMESTAMP);
            binds.emplace_back(params.endTime + MIN_TIMESTAMP);
        }
        for (const ColumnFilter& filter : params.filterCondition) {
            // The percent signs make the filter a "contains" match; the statement itself lowers
            // both sides.
            binds.emplace_back("%" + filter.value + "%");
        }
        if (!params.coreType.empty()) {
            binds.emplace_back(params.coreType);
        }
        binds.emplace_back(params.pageSize);
        // Pages count from 1: page 2 with 2 rows skips (2 - 1) * 2 = 2 rows.
        binds.emplace_back((params.current - 1) * params.pageSize);
        return Run(TextTraceSqlBuilder::BuildKernelDetailSql(params), binds);
    }

    // First page of ten rows, more than the six of device "0", so paging cuts nothing off unless a
    // test changes it.
    static KernelDetailsParams Params(const std::string& orderBy = "duration", const std::string& order = "descend")
    {
        KernelDetailsParams params;
        params.orderBy = orderBy;
        params.order = order;
        params.current = 1;
        params.pageSize = 10;
        return params;
    }
};

TEST_F(KernelDetailSql, PlainListText)
{
    KernelDetailsParams params = Params("duration", "ascend");
    // The whole text is pinned, the two spaces before ORDER BY included; the optional conditions
    // would stand between them. The column list also fixes the names under which the rows are
    // read.
    EXPECT_EQ(TextTraceSqlBuilder::BuildKernelDetailSql(params),
              "SELECT id, task_id as taskId, name, op_type AS type, accelerator_core AS acceleratorCore, duration, "
              "start_time AS startTime, wait_time AS waitTime, block_num AS blockNum, input_shapes AS inputShapes, "
              "input_data_types AS inputDataTypes, input_formats AS inputFormats, output_shapes AS outputShapes, "
              "output_data_types AS outputDataTypes, output_formats AS outputFormats FROM kernel_detail WHERE "
              "deviceId = ?  ORDER BY \"duration\" ASC limit ? offset ?");
}

TEST_F(KernelDetailSql, OrdersOnlyDescendDownwards)
{
    // Durations 10, 5, 4, 3, 2, 1.
    EXPECT_EQ(Page(Params("duration", "descend")).Column("name"),
              (std::vector<std::string>{"allReduce_1", "MatMul_1", "trellop_send", "Conv2D_1", "Add_1", "matmul_small"}));
    // Just the word "descend" turns the order round. Even "DESC" sorts upwards, which puts the
    // kernel of duration 1 first.
    for (const char* order : {"DESC", "ascend", ""}) {
        EXPECT_EQ(Page(Params("duration", order)).Column("name").front(), "matmul_small") << order;
    }
    // Response keys and column names order the same.
    EXPECT_EQ(Page(Params("startTime", "ascend")).Column("name"), Page(Params("start_time", "ascend")).Column("name"));
    // The text order is by bytes, where lower-case letters follow capitals, so "communication"
    // comes after "TRELL" and "AI_VECTOR_CORE".
    EXPECT_EQ(Page(Params("acceleratorCore", "descend")).Column("acceleratorCore").front(), "communication");
}

TEST_F(KernelDetailSql, ComputingOnlyLeavesOutCommunicationInAnyCase)
{
    KernelDetailsParams params = Params();
    // Drops t4, whose core is "TRELL", and t5, whose core is "communication". The flag adds a
    // condition without a placeholder, so Page binds nothing for it.
    params.computingOnly = true;
    EXPECT_EQ(Page(params).Column("name"),
              (std::vector<std::string>{"MatMul_1", "Conv2D_1", "Add_1", "matmul_small"}));
}

TEST_F(KernelDetailSql, WindowKeepsKernelsWhoseSpanTouchesIt)
{
    // Start times are a thousand times finer than durations: Conv2D_1 ends at 20000 + 3 * 1000 =
    // 23000, after the window's start at 21500, and so is kept.
    KernelDetailsParams params = Params("startTime", "ascend");
    // Absolute [21500, 30500]: Conv2D_1 ends at 23000, Add_1 starts at 30000; MatMul_1 ends at 15000.
    params.startTime = 20500;
    params.endTime = 29500;
    const Rows rows = Page(params);
    EXPECT_EQ(rows.Column("name"), (std::vector<std::string>{"Conv2D_1", "Add_1"}));
    // The start times come back as stored; the statement does not make them relative.
    EXPECT_EQ(rows.Column("startTime"), (std::vector<std::string>{"20000", "30000"}));
}

TEST_F(KernelDetailSql, FiltersCoreTypeWindowAndPagingTogether)
{
    KernelDetailsParams params = Params("duration", "descend");
    // Both filters must hold, and case does not count: "mat" finds MatMul_1 and matmul_small, and
    // "MatMul" finds the types MatMulV2 and MatMul.
    params.filterCondition = {{"name", "mat"}, {"op_type", "MatMul"}};
    params.coreType = "AI_CORE";
    params.computingOnly = true;
    params.startTime = 0;
    // The absolute window [1000, 101000] covers all the rows. It is set so that its two binds take
    // their place between the device and the filters.
    params.endTime = 100000;
    EXPECT_EQ(Page(params).Column("name"), (std::vector<std::string>{"MatMul_1", "matmul_small"}));
    // The same parameters with another device give that device's kernel alone.
    EXPECT_EQ(Page(params, "1").Column("name"), (std::vector<std::string>{"MatMul_2"}));

    // Filters take the response keys as well: "type" stands for op_type and "taskId" for task_id.
    // The "t" is in each task id, so "conv" alone narrows the list.
    params.filterCondition = {{"type", "conv"}, {"taskId", "t"}};
    EXPECT_EQ(Page(params).Column("name"), (std::vector<std::string>{"Conv2D_1"}));

    KernelDetailsParams page = Params("duration", "descend");
    page.pageSize = 2;
    page.current = 2;
    // The first page would hold allReduce_1 and MatMul_1, so the second goes on with durations 4
    // and 3.
    EXPECT_EQ(Page(page).Column("name"), (std::vector<std::string>{"trellop_send", "Conv2D_1"}));
}

TEST_F(KernelDetailSql, RefusesColumnsOutsideTheKernelList)
{
    // The last two are well-formed names but not columns of the kernel list, so a check of the
    // characters alone would let them through.
    for (const char* column : {"a-b", "x.y", "name;", "name ", "name) OR (1", "\"name\"", "sqlite_master", "count"}) {
        // A new capture for each column, so a message from the previous round cannot satisfy the
        // checks.
        Vorn::Test::LogCapture log;
        KernelDetailsParams params = Params();
        // The valid first filter does not rescue the statement: one refused column makes the whole
        // text empty.
        params.filterCondition = {{"name", "a"}, {column, "x"}};
        EXPECT_EQ(TextTraceSqlBuilder::BuildKernelDetailSql(params), "") << column;
        EXPECT_TRUE(log.Contains("There is an SQL injection attack on this parameter. param: filter")) << column;

        // Starts again from fresh parameters without filters, so this refusal can come from the
        // order column alone.
        params = Params(column);
        EXPECT_EQ(TextTraceSqlBuilder::BuildKernelDetailSql(params), "") << column;
        EXPECT_TRUE(log.Contains("There is an SQL injection attack on this parameter. param: orderBy")) << column;
    }
    std::string clause = "unchanged";
    EXPECT_FALSE(TextTraceSqlBuilder::BuildKernelDetailFilterClause({{"a-b", "x"}}, clause));
    // A refusal leaves the caller's text as it was, and success replaces it instead of appending
    // to it.
    EXPECT_EQ(clause, "unchanged");
    EXPECT_TRUE(TextTraceSqlBuilder::BuildKernelDetailFilterClause({{"inputShapes", "8"}}, clause));
    // The response key is turned into its column name. The clause begins with AND, so it can
    // follow the device condition directly, and the value stays a placeholder.
    EXPECT_EQ(clause, " AND lower(\"input_shapes\") LIKE lower(?) ");
}

TEST_F(KernelDetailSql, EmptyOrderColumnLeavesTheRowsUnordered)
{
    // An empty order column is accepted, unlike an unknown one. Without ORDER BY the order of rows
    // is not defined, so the number of rows is compared, not their names.
    const std::string sql = TextTraceSqlBuilder::BuildKernelDetailSql(Params(""));
    EXPECT_EQ(sql.find("ORDER BY"), std::string::npos);
    EXPECT_EQ(Page(Params("")).Size(), 6U);
}

// ---- Slice-name search ----

const char* SLICE_NAMES = R"SQL(
INSERT INTO slice (timestamp, duration, name, depth, track_id, end_time) VALUES
    (1, 1, 'MatMul', 0, 1, 2), (2, 1, 'matmul', 0, 1, 3), (3, 1, 'MatXul', 0, 1, 4),
    (4, 1, 'MatMulGrad', 0, 1, 5), (5, 1, 'Add', 0, 1, 6), (6, 1, 'Mat_ul%', 0, 1, 7),
    (7, 1, NULL, 0, 1, 8), (8, 1, '', 0, 1, 9), (9, 1, 'ПРЯМОЙ_Проход', 0, 1, 10), (10, 1, 'ΒΉΜΑ', 0, 1, 11);
)SQL";

// Runs the name conditions on ten slices: variants of one word, a name with "_" and "%", NULL, an
// empty name, and Cyrillic and Greek names.
class SliceNameSql : public SqlFixture {
protected:
    void SetUp() override { OpenTrace(Vorn::Test::TraceDbBuilder().Schema().Sql(SLICE_NAMES)); }

    // The condition must hold exactly one placeholder. Ordering by timestamp gives the names in
    // the order in which the rows were inserted.
    std::vector<std::string> Names(const std::string& condition, const std::string& search)
    {
        return Run("SELECT name FROM slice WHERE " + condition + " ORDER BY timestamp", {search}).Column("name");
    }
};

TEST_F(SliceNameSql, FourModesMatchTheTextLiterallyAndFoldEveryLetter)
{
    struct Case {
        bool exact;
        bool matchCase;
        std::string search;
        std::string condition;
        std::vector<std::string> names;
    };
    // The search "MUL" does not find "MatXul" or "Mat_ul%", since neither holds the letters "mul"
    // in a row. SQLite has no casefold of its own and its lower folds ASCII letters alone, so the
    // connection must provide casefold.
    const std::vector<Case> cases{
        {true, true, "MatMul", "name = ?", {"MatMul"}},
        {true, false, "matmul", "casefold(name) = casefold(?)", {"MatMul", "matmul"}},
        {false, true, "Mul", "instr(name, ?) > 0", {"MatMul", "MatMulGrad"}},
        {false, false, "MUL", "instr(casefold(name), casefold(?)) > 0", {"MatMul", "matmul", "MatMulGrad"}},
        // "_" and "%" are the name's own characters.
        {true, true, "Mat_ul", "name = ?", {}},
        {false, false, "mat_ul", "instr(casefold(name), casefold(?)) > 0", {"Mat_ul%"}},
        {true, true, "Mat%", "name = ?", {}},
        {false, true, "%", "instr(name, ?) > 0", {"Mat_ul%"}},
        // Letters of every script fold; matching case they do not.
        {false, false, "прямой_ПРОХОД", "instr(casefold(name), casefold(?)) > 0", {"ПРЯМОЙ_Проход"}},
        {true, false, "βήμα", "casefold(name) = casefold(?)", {"ΒΉΜΑ"}},
        {false, true, "прямой", "instr(name, ?) > 0", {}},
        // An empty text is in every name but NULL; only "" is it exactly.
        {true, true, "", "name = ?", {""}},
    };
    for (const Case& c : cases) {
        const std::string condition = TextTraceSqlBuilder::BuildNameMatchCondition(c.exact, c.matchCase);
        EXPECT_EQ(condition, c.condition);
        EXPECT_EQ(Names(condition, c.search), c.names) << c.search;
        // The count uses the same condition as the list, so the two must agree for each case.
        const std::string count = TextTraceSqlBuilder::BuildSliceNameCountSql(c.exact, c.matchCase);
        EXPECT_EQ(count, "SELECT count(*) as count FROM slice WHERE " + c.condition);
        EXPECT_EQ(Run(count, {c.search}).Column("count"), std::vector<std::string>{std::to_string(c.names.size())});
    }
    // Nine of the ten slices: instr finds an empty text in the empty name too, but gives NULL for
    // a NULL name, which WHERE drops.
    EXPECT_EQ(Names(TextTraceSqlBuilder::BuildNameMatchCondition(false, true), "").size(), 9u);
}

// Where the old LIKE conditions were already right (a text without "%" or "_", ASCII letters),
// the new ones keep exactly their rows: NULL names, the empty name and empty texts included.
TEST_F(SliceNameSql, LiteralConditionsKeepTheRowsOfTheLikeConditionsOnPlainText)
{
    // By default SQLite's LIKE ignores the case of ASCII letters, and "MatMul" would also find
    // "matmul". The comparison with matchCase therefore holds just on a connection whose LIKE
    // respects case.
    const auto like = [](bool exact, bool matchCase) -> std::string {
        if (exact) {
            return matchCase ? "name like ?" : "lower(name) like lower(?)";
        }
        return matchCase ? "name like '%'||?||'%'" : "lower(name) like lower('%'||?||'%')";
    };
    for (const bool exact : {true, false}) {
        for (const bool matchCase : {true, false}) {
            // The empty text is the edge case: the exact form finds the empty name alone, and '%%'
            // finds whatever is not NULL.
            for (const std::string search : {"MatMul", "matmul", "MUL", "Grad", "", "x", "MatMulGrad", "Add"}) {
                EXPECT_EQ(Names(TextTraceSqlBuilder::BuildNameMatchCondition(exact, matchCase), search),
                          Names(like(exact, matchCase), search))
                    << search << " exact " << exact << " case " << matchCase;
            }
        }
    }
}

}  // namespace
}  // namespace SqlBuilderTest
