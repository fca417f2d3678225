// Advice and communication-group texts over profiler databases.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/sql/AnalysisSqlBuilder.h"
#include "modules/timeline/sql/TraceQueryUtil.h"
#include "tests/modules/timeline/sql/AdviceTestData.h"
#include "tests/modules/timeline/sql/SqlBuilderTestSupport.h"
#include "tests/support/LogCapture.h"

namespace SqlBuilderTest {
namespace {

using Vorn::Module::Timeline::AdviceSqlParams;
using Vorn::Module::Timeline::AnalysisSqlBuilder;
using Names = std::vector<std::string>;

// AI CPU tasks of device 0 (1 us apart, 10 ns long, Sort_1 25 ns), the same cases as over
// imported traces; operator-library tasks; framework optimizer calls; communication operators
// of two groups.
const char* PROFILER_ROWS = R"SQL(
INSERT INTO STRING_IDS (id, value) VALUES (1, 'AI_CPU'), (2, 'AI_CORE'), (3, 'Cast'), (4, 'Pad'), (5, 'Gather'),
    (6, 'Sort'), (7, 'Unique'), (8, 'INT64'), (9, 'FLOAT16'), (10, 'FLOAT'), (11, 'INT8'), (21, 'Cast_1'),
    (22, 'Cast_2'), (23, 'Pad_1'), (24, 'Gather_1'), (25, 'Gather_2'), (26, 'Sort_1'), (27, 'Unique_1'),
    (28, 'CastCore_1'), (29, 'Cast_dev1'), (41, 'brqnnAdd'), (42, 'brqnnMul'), (43, 'Add'), (44, 'BrqnnOp'),
    (51, 'Adam.step'), (52, 'SGD.step'), (53, 'other'), (61, 'allReduce_1'), (62, 'allGather_7'),
    (63, 'broadcast_2'), (64, 'allReduce_9'), (65, 'group_0'), (66, 'group_1');
INSERT INTO COMPUTE_TASK_INFO (name, globalTaskId, taskType, opType, inputDataTypes, outputDataTypes) VALUES
    (21, 1, 1, 3, 8, 8), (22, 2, 1, 3, 9, 10), (23, 3, 1, 4, 11, 11), (24, 4, 1, 5, 8, 8), (25, 5, 1, 5, 10, 10),
    (26, 6, 1, 6, 10, 10), (27, 7, 1, 7, 10, 10), (28, 8, 2, 3, 8, 8), (29, 9, 1, 3, 8, 8),
    (41, 11, 2, 44, 10, 10), (41, 12, 2, 44, 10, 10), (41, 13, 2, 44, 10, 10), (41, 14, 2, 44, 10, 10),
    (42, 15, 2, 44, 10, 10), (43, 16, 2, 44, 10, 10);
INSERT INTO TASK (startNs, endNs, deviceId, globalTaskId, globalPid, streamId, depth) VALUES
    (1000, 1010, 0, 1, 42, 1, 0), (2000, 2010, 0, 2, 42, 1, 0), (3000, 3010, 0, 3, 42, 1, 0),
    (4000, 4010, 0, 4, 42, 1, 0), (5000, 5010, 0, 5, 42, 1, 0), (6000, 6025, 0, 6, 42, 1, 0),
    (7000, 7010, 0, 7, 42, 1, 0), (8000, 8010, 0, 8, 42, 1, 0), (9000, 9010, 1, 9, 43, 1, 0),
    (1000, 1100, 0, 11, 42, 2, 0), (2000, 2100, 0, 12, 42, 2, 0), (3000, 3100, 0, 13, 42, 2, 0),
    (1500, 1600, 1, 14, 43, 2, 0), (5000, 5100, 0, 15, 42, 2, 0), (6000, 6100, 0, 16, 42, 2, 0),
    (4000, 4600, 0, 31, 42, 3, 0), (5000, 5200, 0, 32, 42, 3, 0), (5200, 5400, 0, 33, 42, 3, 0),
    (6000, 6100, 0, 34, 42, 3, 0), (7000, 7200, 1, 35, 43, 3, 0);
INSERT INTO PYTORCH_API (startNs, endNs, globalTid, name, depth) VALUES
    (1000, 1100, 7, 51, 0), (2000, 2100, 7, 52, 1), (3000, 3100, 7, 53, 0);
INSERT INTO COMMUNICATION_OP (opName, startNs, endNs, groupName, opId, deviceId) VALUES
    (61, 4000, 4600, 65, 1, 0), (62, 5000, 5400, 65, 2, 0), (63, 6000, 6100, 66, 3, 0), (64, 7000, 7200, 65, 4, 1);
INSERT INTO COMMUNICATION_TASK_INFO (globalTaskId, opId) VALUES (31, 1), (32, 2), (33, 2), (34, 3), (35, 4);
)SQL";

// The STRING_IDS id of 'group_0'. COMMUNICATION_OP keeps the group as such an id, so queries bind
// this number and not the name.
constexpr int64_t GROUP_0 = 65;

// The tests share one set of rows and only read them. Tasks of device 1 are mixed in, so a query
// that loses its device condition returns too many rows.
class DbAdviceSql : public SqlFixture {
protected:
    void SetUp() override { OpenProfiler(Vorn::Test::ProfilerDbBuilder().Schema().Sql(PROFILER_ROWS)); }
};

// A task is listed when its type is among the given ones, when a data type rule catches it or when
// it lasts long enough. The window, device and AI_CPU conditions stand outside that group and
// apply to all three.
TEST_F(DbAdviceSql, AiCpuTasksByTypeRuleAndDuration)
{
    // The window 1 to 2 switches the two time conditions on; with 0 and 0 they are absent. Type
    // names and data types stand in the text in lower case, hence the lower() around the columns.
    EXPECT_EQ(AnalysisSqlBuilder::BuildDbAiCpuOperatorSql({"unique"}, {"duration", "DESC", 1, 2},
                                                          {{"cast", AdviceData::FloatOnly()}}),
              "SELECT info.ROWID as id, s2.value as name, s1.value as type, s0.value as unit, t.startNs - ? as "
              "startTime, (t.endNs - t.startNs) as duration, 'Zorbel Hardware' as pid, t.streamId as tid, t.depth as "
              "depth, lower(s3.value) as input, lower(s4.value) as output FROM COMPUTE_TASK_INFO info JOIN STRING_IDS "
              "s0 ON info.taskType = s0.id JOIN TASK t ON info.globalTaskId = t.globalTaskId JOIN STRING_IDS s1 ON "
              "info.opType = s1.id JOIN STRING_IDS s2 ON info.name = s2.id JOIN STRING_IDS s3 ON info.inputDataTypes "
              "= s3.id JOIN STRING_IDS s4 ON info.outputDataTypes = s4.id WHERE t.deviceId = ? AND s0.value "
              "='AI_CPU'  AND t.endNs >= ? AND t.startNs <= ?  AND (    lower(s1.value) IN ('unique')     OR (    "
              " ( lower(s1.value) = 'cast' AND lower(s3.value) NOT IN ( 'float' ) AND lower(s4.value) NOT IN ( "
              "'float' ))     ) OR     duration >= ?) ORDER BY \"duration\" DESC");
    // The "other" rule covers the types without a rule of their own, so it must exclude those by
    // name; otherwise a cast would also be judged by the general rule.
    EXPECT_EQ(AnalysisSqlBuilder::BuildDbAiCpuRuleCondition("other", AdviceData::FloatOnly(), {"cast"}),
              " ( lower(s1.value) NOT IN ( 'cast' ) AND lower(s3.value) NOT IN ( 'float' ) AND lower(s4.value) NOT "
              "IN ( 'float' )) ");

    // Binds in text order: offset, device, the window if there is one, then the duration
    // threshold. The window passed here must fit the one in params, since that decides whether its
    // two placeholders exist.
    const auto run = [this](const AdviceSqlParams& params, const Vorn::Module::Timeline::AiCpuRuleTable& rules,
                            std::vector<Bind> window) {
        std::vector<Bind> binds{int64_t{0}, int64_t{0}};
        binds.insert(binds.end(), window.begin(), window.end());
        // The threshold goes last because "duration >= ?" closes the condition. With 20, Sort_1
        // (25 ns) passes on duration alone and the tasks of 10 ns do not.
        binds.emplace_back(int64_t{20});
        return Run(AnalysisSqlBuilder::BuildDbAiCpuOperatorSql({"unique"}, params, rules), binds);
    };
    // Cast_1, Pad_1 and Gather_1 come in through their integer types, Sort_1 through its duration
    // and Unique_1 through the type list. Cast_2 (float16 to float) and Gather_2 (float) satisfy
    // their rules and stay out, as do the AI_CORE task CastCore_1 and Cast_dev1 of device 1.
    const Rows rows = run({"startTime", "ASC", 0, 0}, AdviceData::AiCpuRules(), {});
    EXPECT_EQ(rows.Column("name"), (Names{"Cast_1", "Pad_1", "Gather_1", "Sort_1", "Unique_1"}));
    EXPECT_EQ(rows.Column("unit"), Names(5, "AI_CPU"));
    EXPECT_EQ(rows.Column("input").front(), "int64");
    // With "other" as the sole entry no data type rule takes effect: Gather_1 with int64 is not
    // listed, and just the duration and the type list still pick rows.
    EXPECT_EQ(run({"startTime", "ASC", 0, 0}, {{"other", AdviceData::FloatOnly()}}, {}).Column("name"),
              (Names{"Sort_1", "Unique_1"}));
    // The window holds for all three ways in: Sort_1 and Unique_1 start after 4500 and drop out.
    EXPECT_EQ(run({"startTime", "ASC", 2500, 4500}, AdviceData::AiCpuRules(), {int64_t{2500}, int64_t{4500}})
                  .Column("name"),
              (Names{"Pad_1", "Gather_1"}));
}

// Lists tasks whose operator name starts with "brqnn" and occurs at least as often as the
// threshold. The name decides, not the type: 'Add' has the same operator type and is not listed.
TEST_F(DbAdviceSql, OperatorLibraryTasksAboveTheThreshold)
{
    const std::string sql = AnalysisSqlBuilder::BuildDbBrqnnOperatorSql({"startTime", "ASC", 0, 0});
    // The inner query counts names over the whole table, without device or window, while the outer
    // one applies both. The threshold is its last placeholder, so it is bound after the window.
    EXPECT_EQ(sql,
              "SELECT task.ROWID as id, s1.value as name, s2.value as op_type, task.taskType, task.startNs - ? as "
              "startTime, (task.endNs - task.startNs) as duration, 'Zorbel Hardware' as pid, task.streamId as tid, "
              "task.depth as depth FROM COMPUTE_TASK_INFO info JOIN TASK task ON info.globalTaskId = "
              "task.globalTaskId JOIN STRING_IDS s1 ON info.name = s1.id JOIN STRING_IDS s2 ON info.opType = s2.id "
              "WHERE task.deviceId = ?  AND s1.value IN (    SELECT str.value FROM COMPUTE_TASK_INFO info     JOIN "
              "STRING_IDS str ON info.name = str.id     WHERE str.value LIKE 'brqnn%'     GROUP BY str.value HAVING "
              "COUNT(str.value) >= ? ) ORDER BY \"startTime\" ASC");
    // brqnnAdd occurs four times (one on device 1), brqnnMul once.
    EXPECT_EQ(Run(sql, {int64_t{1000}, int64_t{0}, int64_t{4}}).Column("startTime"), (Names{"0", "1000", "2000"}));
    // At threshold 1 the single brqnnMul qualifies as well. There are three brqnnAdd rows, not
    // four, because the outer query keeps device 0.
    EXPECT_EQ(Run(sql, {int64_t{0}, int64_t{0}, int64_t{1}}).Column("name"),
              (Names{"brqnnAdd", "brqnnAdd", "brqnnAdd", "brqnnMul"}));
    // The highest count is 4, so a threshold of 5 leaves no name and the query gives no rows
    // instead of failing.
    EXPECT_EQ(Run(sql, {int64_t{0}, int64_t{0}, int64_t{5}}).Size(), 0U);
    // One brqnnAdd lies in the window, yet the threshold 4 is met, because the count ignores the
    // window. Bound are offset, device, window start, window end and threshold.
    EXPECT_EQ(Run(AnalysisSqlBuilder::BuildDbBrqnnOperatorSql({"duration", "DESC", 1500, 2500}),
                  {int64_t{0}, int64_t{0}, int64_t{1500}, int64_t{2500}, int64_t{4}})
                  .Column("startTime"),
              Names{"2000"});
}

// These calls are host events, so the statement has no device placeholder: the offset comes first
// and the window, if any, follows directly.
TEST_F(DbAdviceSql, AffinityListedOptimizerCalls)
{
    // The list is put into the text as it stands, so the caller has to pass quoted,
    // comma-separated SQL literals. An unquoted name would be read as a column.
    const std::string list = "'Adam.step','SGD.step'";
    EXPECT_EQ(AnalysisSqlBuilder::BuildDbAffinityOptimizerSql(list, {"startTime", "DESC", 1, 2}),
              "SELECT py.ROWID as id, py.startNs - ? as startTime, (py.endNs - py.startNs) as duration, str.value as "
              "originOptimizer, py.globalTid as pid, 'pytorch' as tid, py.depth as depth FROM STRING_IDS str JOIN "
              "PYTORCH_API py ON py.name = str.id WHERE str.value IN ('Adam.step','SGD.step')  AND py.endNs >= ? AND "
              "py.startNs <= ?  ORDER BY \"startTime\" DESC");
    // Descending start puts SGD.step (2000) before Adam.step (1000). The call named 'other' is not
    // in the list.
    EXPECT_EQ(Run(AnalysisSqlBuilder::BuildDbAffinityOptimizerSql(list, {"startTime", "DESC", 0, 0}), {int64_t{0}})
                  .Column("originOptimizer"),
              (Names{"SGD.step", "Adam.step"}));
    // Adam.step ended at 1100, before the window opens at 1500; SGD.step at 2000 to 2100 lies
    // inside.
    EXPECT_EQ(Run(AnalysisSqlBuilder::BuildDbAffinityOptimizerSql(list, {"depth", "ASC", 1500, 2500}),
                  {int64_t{0}, int64_t{1500}, int64_t{2500}})
                  .Column("originOptimizer"),
              Names{"SGD.step"});
}

// The device condition is on the joined tasks and the group condition on the operator, so an
// operator shows up through its tasks.
TEST_F(DbAdviceSql, GroupCommunicationOperatorsWithNameAndWindow)
{
    Vorn::Protocol::SystemViewOverallParams params;
    params.name = "all";
    params.startTime = 3700;  // relative; bound as 4700 and 6000 with the offset 1000
    params.endTime = 5000;
    const std::string sql = AnalysisSqlBuilder::BuildDbGroupCommunicationOpSql(params);
    // DISTINCT is needed because the join yields one row per task: allGather_7 has two tasks and
    // would otherwise be listed twice.
    EXPECT_EQ(sql,
              "SELECT DISTINCT op.opId as id, str.value as name, op.startNs - ? as startNs, op.endNs - op.startNs as "
              "duration, op.endNs - ? as endNs FROM COMMUNICATION_OP op JOIN STRING_IDS str ON op.opName = str.id "
              "JOIN COMMUNICATION_TASK_INFO cti ON op.opId = cti.opId JOIN TASK t ON cti.globalTaskId = "
              "t.globalTaskId WHERE t.deviceId = ? AND op.groupName = ?  AND str.value LIKE ?  AND op.endNs >= ? AND "
              "op.startNs <= ?  ORDER BY op.startNs ASC");
    // Placeholders: offset, offset, device, group, pattern, window start, window end.
    const Rows windowed = Run(sql, {int64_t{1000}, int64_t{1000}, int64_t{0}, GROUP_0, std::string("%all%"),
                                    int64_t{4700}, int64_t{6000}});
    // Operator 2 runs from 5000 to 5400, so its times are 5000 - 1000 = 4000 and 5400 - 1000 =
    // 4400, and it lasts 400. allReduce_1 fits the pattern but ended at 4600, before the window
    // start of 4700.
    EXPECT_EQ(windowed.cells, (std::vector<Names>{{"2", "allGather_7", "4000", "400", "4400"}}));

    // Two tasks of one operator give one row; other groups and devices stay out.
    const Rows all = Run(AnalysisSqlBuilder::BuildDbGroupCommunicationOpSql({}),
                         {int64_t{0}, int64_t{0}, int64_t{0}, GROUP_0});
    // broadcast_2 belongs to group_1 and allReduce_9 to device 1.
    EXPECT_EQ(all.Column("name"), (Names{"allReduce_1", "allGather_7"}));

    // The overall view reads the same statement through the shared row reader.
    Vorn::Protocol::SystemViewOverallParams gather;
    gather.name = "Gather";
    // The reader takes its values by column name, so this statement has to keep name, startNs,
    // duration and endNs in line with the one for imported traces.
    auto statement = Prepare(AnalysisSqlBuilder::BuildDbGroupCommunicationOpSql(gather));
    std::vector<Vorn::Protocol::SameOperatorItem> items;
    // The group id takes the place that the track id has for imported traces. The name must be the
    // one given to the builder, and the reader adds the wildcards: plain "Gather" finds
    // "allGather_7". Offset 1000 turns the start 5000 into 4000.
    ASSERT_TRUE(Vorn::Module::Timeline::TraceQueryUtil::ReadCommunicationOpTimes(
        *statement, {static_cast<uint64_t>(GROUP_0), 1000, 0, 0, "Gather"}, 0, {}, items));
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].name, "allGather_7");
    EXPECT_EQ(items[0].timestamp, 4000U);
    EXPECT_EQ(items[0].duration, 400U);
}

// Column and direction cannot be bound as values and become part of the text, so the builders
// accept listed words and answer anything else with an empty string.
TEST_F(DbAdviceSql, OrderColumnAndWordComeFromFixedLists)
{
    Vorn::Test::LogCapture log;
    const auto rules = AdviceData::AiCpuRules();
    // Three near misses: the direction in lower case, a column with its table alias, and a known
    // column with characters after it. The comparison is exact, with no trimming or change of
    // case.
    for (const AdviceSqlParams& params : std::vector<AdviceSqlParams>{
             {"startTime", "asc", 0, 0}, {"py.startNs", "ASC", 0, 0}, {"duration--", "ASC", 0, 0}}) {
        EXPECT_EQ(AnalysisSqlBuilder::BuildDbAiCpuOperatorSql({}, params, rules), "");
        EXPECT_EQ(AnalysisSqlBuilder::BuildDbBrqnnOperatorSql(params), "");
        EXPECT_EQ(AnalysisSqlBuilder::BuildDbAffinityOptimizerSql("'a'", params), "");
    }
    // Three refused orders in three builders give nine messages.
    EXPECT_EQ(log.Count("There is an SQL injection attack on this parameter. param: order"), 9U);
    // Each builder also accepts a column particular to its own result: unit, taskType and
    // originOptimizer.
    EXPECT_NE(AnalysisSqlBuilder::BuildDbAiCpuOperatorSql({}, {"unit", "ASC", 0, 0}, rules), "");
    EXPECT_NE(AnalysisSqlBuilder::BuildDbBrqnnOperatorSql({"taskType", "DESC", 0, 0}), "");
    EXPECT_NE(AnalysisSqlBuilder::BuildDbAffinityOptimizerSql("'a'", {"originOptimizer", "ASC", 0, 0}), "");
}

}  // namespace
}  // namespace SqlBuilderTest
