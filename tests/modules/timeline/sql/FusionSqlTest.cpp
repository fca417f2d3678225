// Fusion advice over profiler databases and imported traces: rules of lengths 2 and 3,
// priority, total_count and paging.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/sql/AnalysisSqlBuilder.h"
#include "modules/timeline/sql/FusionSqlBuilder.h"
#include "tests/modules/timeline/sql/AdviceTestData.h"
#include "tests/modules/timeline/sql/SqlBuilderTestSupport.h"

namespace SqlBuilderTest {
namespace {

using Vorn::Module::Timeline::AdviceSqlParams;
using Vorn::Module::Timeline::AnalysisSqlBuilder;
using Vorn::Module::Timeline::FusionSqlBuilder;
using Vorn::Module::Timeline::SqlFusionRule;
using Names = std::vector<std::string>;

// Device 0 runs, in the ordering of each fixture: MatMul Add Relu Add Mul | Add Mul. The rules
// match at MatMul (3), Relu (Relu, Add), the second Add and the third Add (Add, Mul).
const char* PROFILER_TASKS = R"SQL(
INSERT INTO STRING_IDS (id, value) VALUES (1, 'MatMul'), (2, 'Add'), (3, 'Relu'), (4, 'Mul'), (11, 'MatMul_1'),
    (12, 'Add_1'), (13, 'Relu_1'), (14, 'Add_2'), (15, 'Mul_1'), (16, 'Add_3'), (17, 'Mul_2'), (18, 'Add_9'),
    (19, 'Mul_9');
INSERT INTO TASK (startNs, endNs, deviceId, globalTaskId, globalPid, streamId, depth, taskType) VALUES
    (1000, 1100, 0, 1, 42, 1, 0, 0), (2000, 2100, 0, 2, 42, 1, 0, 0), (3000, 3100, 0, 3, 42, 1, 0, 0),
    (4000, 4100, 0, 4, 42, 1, 0, 0), (5000, 5100, 0, 5, 42, 1, 0, 0), (1500, 1600, 0, 6, 43, 2, 0, 0),
    (2500, 2600, 0, 7, 43, 2, 0, 0), (1000, 1100, 1, 8, 44, 3, 0, 0), (1100, 1200, 1, 9, 44, 3, 0, 0);
INSERT INTO COMPUTE_TASK_INFO (name, globalTaskId, opType) VALUES (11, 1, 1), (12, 2, 2), (13, 3, 3), (14, 4, 2),
    (15, 5, 4), (16, 6, 2), (17, 7, 4), (18, 8, 2), (19, 9, 4);
)SQL";

// The same runs as kernels of an imported trace, track after track; the TRELL kernel between
// Add_3 and Mul_2 is left out of the sequence.
const char* TEXT_KERNELS = R"SQL(
INSERT INTO process (pid, process_name) VALUES ('32', 'Device 0'), ('33', 'Device 1');
INSERT INTO thread (track_id, tid, pid, thread_name) VALUES
    (41, '1', '32', 'Stream 1'), (42, '2', '32', 'Stream 2'), (43, '3', '33', 'Stream 3');
INSERT INTO slice (timestamp, duration, name, depth, track_id, end_time) VALUES
    (1000, 100, 'MatMul_1', 0, 41, 1100), (2000, 100, 'Add_1', 0, 41, 2100), (3000, 100, 'Relu_1', 0, 41, 3100),
    (4000, 100, 'Add_2', 0, 41, 4100), (5000, 100, 'Mul_1', 0, 41, 5100), (1500, 100, 'Add_3', 0, 42, 1600),
    (2500, 100, 'allReduce_1', 0, 42, 2600), (3500, 100, 'Mul_2', 0, 42, 3600), (1000, 100, 'Add_9', 0, 43, 1100),
    (1100, 100, 'Mul_9', 0, 43, 1200);
INSERT INTO kernel_detail (deviceId, name, op_type, accelerator_core, start_time, duration) VALUES
    ('0', 'MatMul_1', 'MatMul', 'AI_CORE', 1000, 1), ('0', 'Add_1', 'Add', 'AI_VECTOR_CORE', 2000, 1),
    ('0', 'Relu_1', 'Relu', 'AI_VECTOR_CORE', 3000, 1), ('0', 'Add_2', 'Add', 'AI_VECTOR_CORE', 4000, 1),
    ('0', 'Mul_1', 'Mul', 'AI_VECTOR_CORE', 5000, 1), ('0', 'Add_3', 'Add', 'AI_VECTOR_CORE', 1500, 1),
    ('0', 'allReduce_1', 'Mul', 'TRELL', 2500, 1), ('0', 'Mul_2', 'Mul', 'AI_VECTOR_CORE', 3500, 1),
    ('1', 'Add_9', 'Add', 'AI_CORE', 1000, 1), ('1', 'Mul_9', 'Mul', 'AI_CORE', 1100, 1);
)SQL";

const std::string PROFILER_DEVICE_BIND = "0";

// The values follow the order of the question marks in the built text: the time subtracted from
// each start, the device, the window bounds if there are any, then LIMIT and OFFSET. The window
// must be empty when the builder was given 0 and 0, because the text then has no placeholders for
// it. The device is an integer for profiler databases and a string for imported traces.
std::vector<Bind> FusionBinds(Bind device, const std::vector<Bind>& window, int64_t pageSize, int64_t offset)
{
    std::vector<Bind> binds{int64_t{0}, std::move(device)};
    binds.insert(binds.end(), window.begin(), window.end());
    binds.emplace_back(pageSize);
    binds.emplace_back(offset);
    return binds;
}

class FusionSql : public SqlFixture {};

TEST_F(FusionSql, ProfilerText)
{
    // The longest rule sets how many look-ahead columns are built: three types need next1 and
    // next2, and the shorter rule simply leaves next2 untested.
    const std::vector<SqlFusionRule> rules{{{"Add", "Mul"}, "AddMul"}, {{"MatMul", "Add", "Relu"}, "MatMulAddRelu"}};
    // The same ordering stands in ROW_NUMBER and in both LEAD calls; if they differed, row_num and
    // the next columns would describe different sequences.
    const std::string ordering = "ORDER BY task.globalPid ASC, task.startNs ASC";
    const std::string addMul = "( op_type = 'Add'  AND next1 = 'Mul' )";
    const std::string matMul = "( op_type = 'MatMul'  AND next1 = 'Add'  AND next2 = 'Relu' )";
    // Bounds of 0 and 0 leave the device as the only condition on the tasks. COUNT(*) OVER () is
    // computed after the rule conditions but inside the subquery that LIMIT pages, so each row
    // carries the number of all matches. The CASE branches keep the order of the rules, which is
    // what gives an earlier rule priority. row_num settles ties in the requested sort column.
    EXPECT_EQ(FusionSqlBuilder::BuildFusibleOperatorSql({"startTime", "ASC", 0, 0}, rules),
              "WITH data AS ( SELECT info.ROWID as id, task.deviceId as deviceId, s1.value as name, s2.value as "
              "op_type, task.taskType, task.startNs - ? as startTime, (task.endNs - task.startNs) as duration, "
              "'Zorbel Hardware' as pid, task.streamId as tid, task.depth as depth, ROW_NUMBER() OVER (" +
                  ordering + ") AS row_num , LEAD(s2.value, 1) OVER (" + ordering +
                  ") AS next1, LEAD(s2.value, 2) OVER (" + ordering +
                  ") AS next2 FROM COMPUTE_TASK_INFO info JOIN TASK task ON info.globalTaskId = task.globalTaskId JOIN "
                  "STRING_IDS s1 ON info.name = s1.id JOIN STRING_IDS s2 ON info.opType = s2.id WHERE task.deviceId "
                  "= ?  ) SELECT * FROM ( SELECT data.*, COUNT(*) OVER () AS total_count, CASE WHEN " +
                  addMul + " THEN 'Add, Mul' WHEN " + matMul +
                  " THEN 'MatMul, Add, Relu' END AS originOpList, CASE WHEN " +
                  addMul + " THEN 'AddMul' WHEN " + matMul + " THEN 'MatMulAddRelu' END AS fusedOp FROM data WHERE " +
                  addMul + " OR " + matMul + " ORDER BY \"startTime\" ASC, row_num  ) LIMIT ? OFFSET ? ");
    EXPECT_EQ(Vorn::Module::FullDb::FusionRuleCondition(rules[1]), matMul);
}

TEST_F(FusionSql, ProfilerRowsCountAndPaging)
{
    OpenProfiler(Vorn::Test::ProfilerDbBuilder().Schema().Sql(PROFILER_TASKS));
    const AdviceSqlParams params{"startTime", "ASC", 0, 0};
    const std::string sql = FusionSqlBuilder::BuildFusibleOperatorSql(params, AdviceData::FusionRules());
    const Rows all = Run(sql, FusionBinds(int64_t{0}, {}, 10, 0));
    // Each match is reported at the first operator of its run, and runs may overlap: Relu_1 ends
    // the MatMul run and starts its own with Add_2. Add_3 starts at 1500, between MatMul_1 and
    // Add_1, but does not break that run, because the sequence goes by process before time. The
    // result itself is sorted by start time: 1000, 1500, 3000, 4000.
    EXPECT_EQ(all.Column("name"), (Names{"MatMul_1", "Add_3", "Relu_1", "Add_2"}));
    EXPECT_EQ(all.Column("fusedOp"), (Names{"MatMulAddRelu", "AddMul", "ReluAdd", "AddMul"}));
    EXPECT_EQ(all.Column("originOpList"), (Names{"MatMul, Add, Relu", "Add, Mul", "Relu, Add", "Add, Mul"}));
    EXPECT_EQ(all.Column("pid"), Names(4, "Zorbel Hardware"));
    EXPECT_EQ(all.Column("duration"), Names(4, "100"));

    // Page size 2 with offset 1 skips MatMul_1. The total still reads 4 on both rows, as it counts
    // matches before paging.
    const Rows page = Run(sql, FusionBinds(int64_t{0}, {}, 2, 1));
    EXPECT_EQ(page.Column("name"), (Names{"Add_3", "Relu_1"}));
    EXPECT_EQ(page.Column("total_count"), (Names{"4", "4"}));

    // The window narrows the sequence before the rules look ahead: Relu Add | Mul.
    const AdviceSqlParams window{"fusedOp", "DESC", 2500, 4500};
    // The non-zero bounds add two placeholders, hence the two extra values. Mul_1 at 5000 falls
    // outside, so Add_2 is now followed by Mul_2 of the other process and still matches. In
    // descending order "ReluAdd" comes before "AddMul".
    EXPECT_EQ(Run(FusionSqlBuilder::BuildFusibleOperatorSql(window, AdviceData::FusionRules()),
                  FusionBinds(int64_t{0}, {int64_t{2500}, int64_t{4500}}, 10, 0))
                  .Column("name"),
              (Names{"Relu_1", "Add_2"}));

    // The first rule that fits names the row.
    const std::vector<SqlFusionRule> priority{{{"Add", "Mul"}, "AddMul"}, {{"Add"}, "AddOnly"}};
    // All three Add rows fit the second rule. Add_3 and Add_2 are followed by a Mul and take the
    // first rule's name, while Add_1 is followed by Relu and is left with AddOnly.
    const Rows ranked =
        Run(FusionSqlBuilder::BuildFusibleOperatorSql(params, priority), FusionBinds(int64_t{0}, {}, 10, 0));
    EXPECT_EQ(ranked.Column("name"), (Names{"Add_3", "Add_1", "Add_2"}));
    EXPECT_EQ(ranked.Column("fusedOp"), (Names{"AddMul", "AddOnly", "AddMul"}));

    // Apostrophes in a rule are doubled; the text still prepares.
    EXPECT_EQ(Run(FusionSqlBuilder::BuildFusibleOperatorSql(params, {{{"Add", "O'Mul"}, "X'Y"}}),
                  FusionBinds(int64_t{0}, {}, 10, 0))
                  .Size(),
              0U);
}

TEST_F(FusionSql, TextText)
{
    // Here the operator type comes from kernel_detail and the track from slice, joined on name and
    // start time, so test data must repeat both values in the two tables. The sequence runs track
    // by track, and the kernels of the two excluded accelerator_core values are dropped before the
    // look-ahead, so their neighbours become adjacent. One rule of two types needs next1 only.
    EXPECT_EQ(AnalysisSqlBuilder::BuildTextFusibleOperatorSql({"duration", "DESC", 0, 0}, {{{"Add", "Mul"}, "AddMul"}}),
              "WITH data AS ( SELECT kd.deviceId, kd.name AS name, kd.op_type, kd.accelerator_core, kd.start_time - ? "
              "AS startTime, s.duration AS duration, t.pid AS pid, t.tid AS tid, s.id AS id, s.depth AS depth, "
              "s.track_id AS track_id, ROW_NUMBER() OVER (ORDER BY s.track_id ASC, s.timestamp ASC) AS row_num, "
              "op_type AS op, LEAD(op_type, 1) OVER (ORDER BY s.track_id ASC, s.timestamp ASC) AS next1 FROM "
              "kernel_detail kd JOIN slice s ON kd.name = s.name AND kd.start_time = s.timestamp JOIN thread t ON "
              "s.track_id = t.track_id WHERE kd.deviceId = ? AND kd.accelerator_core NOT IN ('TRELL', "
              "'COMMUNICATION') ) SELECT * FROM ( SELECT data.*, COUNT(*) OVER () AS total_count, CASE WHEN ( op = "
              "'Add'  AND next1 = 'Mul' ) THEN 'Add, Mul' END AS originOpList, CASE WHEN ( op = 'Add'  AND next1 = "
              "'Mul' ) THEN 'AddMul' END AS fusedOp FROM data WHERE ( op = 'Add'  AND next1 = 'Mul' ) ORDER BY "
              "\"duration\" DESC, row_num  ) LIMIT ? OFFSET ? ");
    // The condition tests the alias op, where the profiler variant tests op_type.
    EXPECT_EQ(Vorn::Module::Timeline::TextFusionRuleCondition({{"Relu", "Add"}, "ReluAdd"}),
              "( op = 'Relu'  AND next1 = 'Add' )");
}

TEST_F(FusionSql, TextRowsCountAndPaging)
{
    OpenTrace(Vorn::Test::TraceDbBuilder().Schema().Sql(TEXT_KERNELS));
    const AdviceSqlParams params{"startTime", "ASC", 0, 0};
    const std::string sql = AnalysisSqlBuilder::BuildTextFusibleOperatorSql(params, AdviceData::FusionRules());
    // The device id is bound as a string, matching the quoted ids in kernel_detail. The names come
    // out as in the profiler test, since both fixtures describe the same runs.
    const Rows all = Run(sql, FusionBinds(std::string("0"), {}, 10, 0));
    EXPECT_EQ(all.Column("name"), (Names{"MatMul_1", "Add_3", "Relu_1", "Add_2"}));
    EXPECT_EQ(all.Column("fusedOp"), (Names{"MatMulAddRelu", "AddMul", "ReluAdd", "AddMul"}));
    EXPECT_EQ(all.Column("tid"), (Names{"1", "2", "1", "1"}));

    const Rows page = Run(sql, FusionBinds(std::string("0"), {}, 2, 1));
    EXPECT_EQ(page.Column("name"), (Names{"Add_3", "Relu_1"}));
    EXPECT_EQ(page.Column("total_count"), (Names{"4", "4"}));
    // The LEAD ordering has no partition, but the device condition is applied first, so only Add_9
    // and Mul_9 form this sequence and the pair matches once.
    EXPECT_EQ(Run(sql, FusionBinds(std::string("1"), {}, 10, 0)).Column("name"), Names{"Add_9"});

    // Kernel ends (start + duration in microseconds) reach into [2500, 4500]: Add_1 Relu_1 Add_2 | Add_3 Mul_2.
    const AdviceSqlParams window{"startTime", "ASC", 2500, 4500};
    // Each kernel_detail duration of 1 counts as 1000 ns. MatMul_1 ends at 2000 and drops out,
    // which removes the three-type match, whereas Add_3 ends at exactly 2500 and stays. Mul_1
    // starts at 5000, too late, so Add_2 is followed by Add_3 and no longer matches. What remains
    // is Add_3 at 1500 and Relu_1 at 3000.
    EXPECT_EQ(Run(AnalysisSqlBuilder::BuildTextFusibleOperatorSql(window, AdviceData::FusionRules()),
                  FusionBinds(std::string("0"), {int64_t{2500}, int64_t{4500}}, 10, 0))
                  .Column("name"),
              (Names{"Add_3", "Relu_1"}));

    // A longest rule of one type: no look-ahead columns.
    const std::string single = AnalysisSqlBuilder::BuildTextFusibleOperatorSql(params, {{{"Add"}, "AddOnly"}});
    EXPECT_EQ(single.find("LEAD"), std::string::npos);
    // With nothing to look ahead to, each Add kernel of the device matches by itself, in start
    // order 1500, 2000, 4000.
    EXPECT_EQ(Run(single, FusionBinds(std::string("0"), {}, 10, 0)).Column("name"), (Names{"Add_3", "Add_1", "Add_2"}));
}

// Without rules there would be no branch for CASE and no condition for WHERE, so both builders
// return an empty string. A caller has to check for that before preparing the text.
TEST_F(FusionSql, EmptyRuleListBuildsNoStatement)
{
    EXPECT_EQ(FusionSqlBuilder::BuildFusibleOperatorSql({"startTime", "ASC", 0, 0}, {}), "");
    EXPECT_EQ(AnalysisSqlBuilder::BuildTextFusibleOperatorSql({"startTime", "ASC", 0, 0}, {}), "");
}

TEST_F(FusionSql, OrderByResultColumnsOnly)
{
    const auto rules = AdviceData::FusionRules();
    // Columns computed in the outer SELECT, such as total_count and fusedOp, can be sorted by as
    // well as those of the data part.
    for (const char* column : {"total_count", "originOpList", "fusedOp", "row_num", "op_type"}) {
        EXPECT_NE(FusionSqlBuilder::BuildFusibleOperatorSql({column, "DESC", 0, 0}, rules), "") << column;
        EXPECT_NE(AnalysisSqlBuilder::BuildTextFusibleOperatorSql({column, "DESC", 0, 0}, rules), "") << column;
    }
    // A column name cannot be bound as a value and goes into the text itself, so anything but a
    // known result column yields no statement. next1 is refused although the data part has it, and
    // so are a qualified name, a column position and a list.
    for (const char* column : {"next1", "task.startNs", "1", "startTime DESC, name"}) {
        EXPECT_EQ(FusionSqlBuilder::BuildFusibleOperatorSql({column, "DESC", 0, 0}, rules), "") << column;
        EXPECT_EQ(AnalysisSqlBuilder::BuildTextFusibleOperatorSql({column, "DESC", 0, 0}, rules), "") << column;
    }
    // The direction must be SQL's own word. "descend" is not mapped to DESC and does not fall back
    // to a default; the builder returns an empty text.
    EXPECT_EQ(FusionSqlBuilder::BuildFusibleOperatorSql({"startTime", "descend", 0, 0}, rules), "");
}

}  // namespace
}  // namespace SqlBuilderTest
