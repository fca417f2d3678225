// Operator advice texts over imported traces: AI CPU rules, operator-library calls and the
// affinity list.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/sql/TextTraceSqlBuilder.h"
#include "tests/modules/timeline/sql/AdviceTestData.h"
#include "tests/modules/timeline/sql/SqlBuilderTestSupport.h"
#include "tests/support/LogCapture.h"

namespace SqlBuilderTest {
namespace {

using Vorn::Module::Timeline::AdviceSqlParams;
using Vorn::Module::Timeline::TextTraceSqlBuilder;
using Names = std::vector<std::string>;

// Device 0 is process 32, device 1 process 33. AI CPU kernels are matched to their slices by
// name and start; kernel durations are microseconds (10 us, Sort_1 25 us), starts 1 ms apart.
const char* AI_CPU_ROWS = R"SQL(
INSERT INTO process (pid, process_name) VALUES ('32', 'Device 0'), ('33', 'Device 1');
INSERT INTO thread (track_id, tid, pid, thread_name) VALUES (21, '1', '32', 'AI_CPU'), (22, '2', '33', 'AI_CPU');
INSERT INTO slice (timestamp, duration, name, depth, track_id, end_time) VALUES
    (1000000, 1000, 'Cast_1', 0, 21, 1001000), (2000000, 1000, 'Cast_2', 0, 21, 2001000),
    (3000000, 1000, 'Pad_1', 0, 21, 3001000), (4000000, 1000, 'Gather_1', 0, 21, 4001000),
    (5000000, 1000, 'Gather_2', 0, 21, 5001000), (6000000, 25000, 'Sort_1', 0, 21, 6025000),
    (7000000, 1000, 'Unique_1', 0, 21, 7001000), (8000000, 1000, 'CastCore_1', 0, 21, 8001000),
    (9000000, 1000, 'Cast_dev1', 0, 22, 9001000);
INSERT INTO kernel_detail (deviceId, name, op_type, accelerator_core, start_time, duration, input_data_types,
    output_data_types) VALUES
    ('0', 'Cast_1', 'Cast', 'AI_CPU', 1000000, 10, 'INT64', 'INT64'),
    ('0', 'Cast_2', 'Cast', 'AI_CPU', 2000000, 10, 'FLOAT16', 'FLOAT'),
    ('0', 'Pad_1', 'Pad', 'AI_CPU', 3000000, 10, 'INT8', 'INT8'),
    ('0', 'Gather_1', 'Gather', 'AI_CPU', 4000000, 10, 'INT64', 'INT64'),
    ('0', 'Gather_2', 'Gather', 'AI_CPU', 5000000, 10, 'FLOAT', 'FLOAT'),
    ('0', 'Sort_1', 'Sort', 'AI_CPU', 6000000, 25, 'FLOAT', 'FLOAT'),
    ('0', 'Unique_1', 'Unique', 'AI_CPU', 7000000, 10, 'FLOAT', 'FLOAT'),
    ('0', 'CastCore_1', 'Cast', 'AI_CORE', 8000000, 10, 'INT64', 'INT64'),
    ('1', 'Cast_dev1', 'Cast', 'AI_CPU', 9000000, 10, 'INT64', 'INT64');
)SQL";

// The AiCpu helper fixes the operator list, the device and the bind order for the AI CPU
// statement. The tests for operator-library calls and the affinity list build their statements and
// write out their binds themselves, because their placeholders differ.
class TextAdviceSql : public SqlFixture {
protected:
    // Runs the AI CPU statement for device 0. The window goes in twice: times in params make the
    // builder add the window conditions, and the window argument carries the values for their
    // placeholders. Both must be given or both left out, or the number of binds no longer fits the
    // text. The default threshold of 20 is compared with kd.duration, which is in microseconds, so
    // of the rows above only Sort_1 with 25 reaches it.
    Rows AiCpu(const AdviceSqlParams& params, const Vorn::Module::Timeline::AiCpuRuleTable& rules,
               const std::vector<Bind>& window = {}, int64_t threshold = 20)
    {
        // The binds follow the question marks from left to right: the offset taken from
        // start_time, the device id as text, the window if there is one, and the duration
        // threshold last.
        std::vector<Bind> binds{int64_t{0}, std::string("0")};
        binds.insert(binds.end(), window.begin(), window.end());
        binds.emplace_back(threshold);
        // The statement lowers op_type before comparing, so the listed type is written in lower
        // case; 'Unique' in the table then matches 'unique'.
        return Run(TextTraceSqlBuilder::BuildAiCpuOperatorSql({"unique"}, params, rules), binds);
    }
};

TEST_F(TextAdviceSql, AiCpuRulesText)
{
    // A rule flags a kernel only if its input type and its output type are both outside their
    // lists. With these lists a cast from INT64 to INT64 meets the condition, while one from
    // FLOAT16 to FLOAT does not, because the input is listed. The names in the third argument play
    // no part for a rule with a type of its own.
    EXPECT_EQ(TextTraceSqlBuilder::BuildAiCpuRuleCondition("cast", {{"float16", "float"}, {"float16"}},
                                                           {"cast", "pad"}),
              " ( lower(kd.op_type) = 'cast' AND lower(kd.input_data_types) NOT IN ( 'float16','float' ) AND "
              "lower(kd.output_data_types) NOT IN ( 'float16' )) ");
    // The key "other" is no operator type. It stands for the types not named in the third
    // argument, so the equality turns into NOT IN over those names.
    EXPECT_EQ(TextTraceSqlBuilder::BuildAiCpuRuleCondition("other", {{"float"}, {"float"}}, {"cast", "pad"}),
              " ( lower(kd.op_type) NOT IN ( 'cast','pad' ) AND lower(kd.input_data_types) NOT IN ( 'float' ) AND "
              "lower(kd.output_data_types) NOT IN ( 'float' )) ");
    // With no names to exclude, "other" compares the type with an empty text, which a kernel with
    // a type never equals, instead of matching everything. An empty data type list gives NOT IN
    // with empty brackets, which SQLite accepts and treats as true.
    EXPECT_EQ(TextTraceSqlBuilder::BuildAiCpuRuleCondition("other", {{}, {"float"}}, {}),
              " ( lower(kd.op_type) = '' AND lower(kd.input_data_types) NOT IN (  ) AND "
              "lower(kd.output_data_types) NOT IN ( 'float' )) ");

    // The times 100 and 200 bring in the two window conditions. They test for overlap: the kernel
    // must end at or after the start and begin at or before the end. Since the duration is in
    // microseconds and the start in nanoseconds, the end is start_time + duration * 1000.
    AdviceSqlParams params{"startTime", "ASC", 100, 200};
    // The text is compared in full, blanks included. The placeholders come in the order offset,
    // device, window start, window end, threshold, which is the order AiCpu binds. The three
    // reasons to list a kernel are joined by OR inside one bracket; without it the device and core
    // conditions would apply to the first reason alone.
    EXPECT_EQ(TextTraceSqlBuilder::BuildAiCpuOperatorSql({"unique"}, params, {{"cast", {{"float"}, {"float"}}}}),
              "SELECT kd.name as name, kd.op_type as type, kd.start_time - ? as startTime, (kd.duration * 1000) as "
              "duration, t.pid as pid, t.tid as tid, t.track_id as track_id, s.id as id, lower(kd.input_data_types) "
              "as input,  lower(kd.output_data_types) as output FROM kernel_detail kd JOIN slice s ON kd.name = "
              "s.name AND kd.start_time = s.timestamp JOIN thread t ON s.track_id = t.track_id WHERE kd.deviceId = ? "
              "AND kd.accelerator_core='AI_CPU'  AND (kd.start_time + kd.duration * 1000) >= ? AND kd.start_time <= "
              "?  AND (    lower(kd.op_type) IN ('unique')     OR (     ( lower(kd.op_type) = 'cast' AND "
              "lower(kd.input_data_types) NOT IN ( 'float' ) AND lower(kd.output_data_types) NOT IN ( 'float' )) "
              "    ) OR     kd.duration >= ?) ORDER BY \"startTime\" ASC");
}

TEST_F(TextAdviceSql, AiCpuKernelsByTypeRuleAndDuration)
{
    OpenTrace(Vorn::Test::TraceDbBuilder().Schema().Sql(AI_CPU_ROWS));
    // Zero for both times leaves the window conditions out, so AiCpu is called without window
    // values.
    const AdviceSqlParams params{"startTime", "ASC", 0, 0};
    // Four of the nine kernels stay out. CastCore_1 did not run on AI_CPU, Cast_dev1 belongs to
    // device 1, and Cast_2 and Gather_2 meet neither a rule, nor the listed type, nor the
    // threshold. Unique_1 is in by its type and Sort_1 by its 25 us.
    const Rows rows = AiCpu(params, AdviceData::AiCpuRules());
    EXPECT_EQ(rows.Column("name"), (Names{"Cast_1", "Pad_1", "Gather_1", "Sort_1", "Unique_1"}));
    // Durations come back in nanoseconds: 10 us is 10000 and the 25 us of Sort_1 are 25000.
    EXPECT_EQ(rows.Column("duration"), (Names{"10000", "10000", "10000", "25000", "10000"}));
    // The table holds 'INT64'; the statement returns the data types in lower case.
    EXPECT_EQ(rows.Column("input").front(), "int64");

    // "cast" and "other": the other rule excludes only 'cast', so Pad_1 falls under it.
    EXPECT_EQ(AiCpu(params, {{"cast", AdviceData::FloatOnly()}, {"other", AdviceData::FloatOnly()}}).Column("name"),
              (Names{"Cast_1", "Pad_1", "Gather_1", "Sort_1", "Unique_1"}));
    // "other" alone compares the type with '': only the listed type and the duration flag.
    EXPECT_EQ(AiCpu(params, {{"other", AdviceData::FloatOnly()}}).Column("name"), (Names{"Sort_1", "Unique_1"}));
    // No rule at all flags nothing by data type.
    EXPECT_EQ(AiCpu(params, {}).Column("name"), (Names{"Sort_1", "Unique_1"}));

    // Window [2.5 ms, 4.5 ms]: Pad_1 and Gather_1.
    const AdviceSqlParams window{"startTime", "ASC", 2500000, 4500000};
    // Cast_2 ends at 2000000 + 10 * 1000 = 2010000, before the window, and Gather_2 starts at
    // 5000000, after it. Sort_1 and Unique_1 would be listed for their duration and type, but they
    // start later still: the window applies to all three reasons.
    EXPECT_EQ(AiCpu(window, AdviceData::AiCpuRules(), {int64_t{2500000}, int64_t{4500000}}).Column("name"),
              (Names{"Pad_1", "Gather_1"}));
}

const char* BRQNN_ROWS = R"SQL(
INSERT INTO process (pid, process_name) VALUES ('32', 'Device 0'), ('33', 'Device 1');
INSERT INTO thread (track_id, tid, pid, thread_name) VALUES
    (31, '1', '32', 'Stream 1'), (32, '2', '32', 'Other'), (33, '3', '33', 'Stream 2');
INSERT INTO slice (timestamp, duration, name, depth, track_id, end_time) VALUES
    (1000, 100, 'brqnnAdd', 0, 31, 1100), (2000, 100, 'brqnnAdd', 0, 31, 2100), (3000, 100, 'brqnnAdd', 0, 31, 3100),
    (4000, 100, 'brqnnAdd', 0, 32, 4100), (5000, 100, 'brqnnMul', 0, 31, 5100), (6000, 100, 'Add', 0, 31, 6100),
    (7000, 100, 'brqnnMul', 0, 33, 7100), (8000, 100, 'Adam.step', 0, 31, 8100), (9000, 100, 'SGD.step', 0, 31, 9100);
)SQL";

TEST_F(TextAdviceSql, OperatorLibraryCallsAboveTheThreshold)
{
    // The device is taken from the low five bits of the process id: 32 & 0x1f is 0 and 33 & 0x1f
    // is 1. The inner query counts a name over all slices, with no condition on device or lane.
    // Without a window the placeholders are offset, device and least count.
    EXPECT_EQ(TextTraceSqlBuilder::BuildBrqnnOperatorSql({"duration", "DESC", 0, 0}),
              "SELECT s.id as id, s.name as name, s.timestamp - ? as startTime, s.duration as duration, t.pid as pid, "
              "t.tid as tid, t.track_id as track_id FROM slice s JOIN thread t on s.track_id = t.track_id JOIN "
              "process p ON p.pid = t.pid WHERE (p.pid & 0x1f) = ? AND t.thread_name LIKE 'Stream%'  AND s.name IN "
              "(     SELECT name FROM slice    WHERE name LIKE 'brqnn%'     GROUP BY name HAVING COUNT(name) >= ? ) "
              "ORDER BY \"duration\" DESC");
    OpenTrace(Vorn::Test::TraceDbBuilder().Schema().Sql(BRQNN_ROWS));
    const AdviceSqlParams params{"startTime", "ASC", 0, 0};
    // One text serves the next four runs; the offset, the device and the least count change
    // through the binds alone.
    const std::string sql = TextTraceSqlBuilder::BuildBrqnnOperatorSql(params);
    // brqnnAdd occurs 4 times in the file, brqnnMul twice; only stream lanes of device 0 list.
    EXPECT_EQ(Run(sql, {int64_t{1000}, int64_t{0}, int64_t{4}}).Column("startTime"), (Names{"0", "1000", "2000"}));
    // With a least count of 2 brqnnMul qualifies too, although only its slice at 5000 is on a
    // stream lane of device 0. The one at 7000 is on device 1 but still counts.
    EXPECT_EQ(Run(sql, {int64_t{0}, int64_t{0}, int64_t{2}}).Column("name"),
              (Names{"brqnnAdd", "brqnnAdd", "brqnnAdd", "brqnnMul"}));
    // No name occurs five times, so the inner query is empty and so is the result.
    EXPECT_EQ(Run(sql, {int64_t{0}, int64_t{0}, int64_t{5}}).Size(), 0U);
    // Device 1 selects process 33, whose stream lane holds a single brqnnMul.
    EXPECT_EQ(Run(sql, {int64_t{0}, int64_t{1}, int64_t{1}}).Column("name"), Names{"brqnnMul"});

    // Only the brqnnAdd from 2000 to 2100 overlaps this window. It still passes a least count of
    // 2, because occurrences are counted over the whole file and not within the window.
    const AdviceSqlParams window{"startTime", "ASC", 1500, 2500};
    // The window values are bound after the device and before the least count, as the window
    // condition stands ahead of the inner query in the text.
    EXPECT_EQ(Run(TextTraceSqlBuilder::BuildBrqnnOperatorSql(window),
                  {int64_t{0}, int64_t{0}, int64_t{1500}, int64_t{2500}, int64_t{2}})
                  .Column("startTime"),
              Names{"2000"});
}

TEST_F(TextAdviceSql, AffinityListedNames)
{
    // The list goes into the statement as it stands, so each name carries its own quotes and the
    // commas are part of the text. It takes no placeholder.
    const std::string list = "'Adam.step','SGD.step'";
    // The name is returned twice, as name and as originOptimizer, and either can be the sort
    // column. The first placeholder is the offset, followed by the window start and end when times
    // are given.
    EXPECT_EQ(TextTraceSqlBuilder::BuildAffinityOptimizerSql(list, {"startTime", "DESC", 10, 20}),
              "Select (s.timestamp - ?) as startTime, s.duration as duration, s.name as name, s.name as "
              "originOptimizer, t.pid as pid, t.tid as tid, s.id as id, t.track_id as track_id From slice s Join thread t ON s.track_id = t.track_id WHERE "
              "s.name IN ( 'Adam.step','SGD.step')  AND s.end_time >= ? AND s.timestamp <= ?  ORDER BY \"startTime\" "
              "DESC");
    OpenTrace(Vorn::Test::TraceDbBuilder().Schema().Sql(BRQNN_ROWS));
    // Descending by start puts SGD.step at 9000 before Adam.step at 8000. Without a window the
    // offset is the only bind.
    EXPECT_EQ(Run(TextTraceSqlBuilder::BuildAffinityOptimizerSql(list, {"startTime", "DESC", 0, 0}), {int64_t{0}})
                  .Column("name"),
              (Names{"SGD.step", "Adam.step"}));
    // Adam.step runs from 8000 to 8100, so it began before the window but is still running at
    // 8050. SGD.step starts at 9000, after the end at 8500.
    EXPECT_EQ(Run(TextTraceSqlBuilder::BuildAffinityOptimizerSql(list, {"name", "ASC", 8050, 8500}),
                  {int64_t{0}, int64_t{8050}, int64_t{8500}})
                  .Column("name"),
              Names{"Adam.step"});
    EXPECT_EQ(Run(TextTraceSqlBuilder::BuildAffinityOptimizerSql(list, {"originOptimizer", "ASC", 0, 0}),
                  {int64_t{0}})
                  .Column("name"),
              (Names{"Adam.step", "SGD.step"}));
}

// A column name and a sort word cannot be bound to a placeholder and have to be part of the text.
// The builders therefore accept only known values and answer anything else with an empty
// statement.
TEST_F(TextAdviceSql, OrderColumnAndWordComeFromFixedLists)
{
    Vorn::Test::LogCapture log;
    const auto rules = AdviceData::AiCpuRules();
    // The first three entries have a wrong sort word: lower case, a trailing character and nothing
    // at all. The last three have a correct word but a column that is not among the result columns
    // of any of the three statements.
    for (const AdviceSqlParams& params : std::vector<AdviceSqlParams>{{"startTime", "desc", 0, 0},
                                                                      {"startTime", "DESC;", 0, 0},
                                                                      {"startTime", "", 0, 0},
                                                                      {"s.timestamp", "ASC", 0, 0},
                                                                      {"a-b", "ASC", 0, 0},
                                                                      {"total_count", "ASC", 0, 0}}) {
        EXPECT_EQ(TextTraceSqlBuilder::BuildAiCpuOperatorSql({}, params, rules), "") << params.orderBy << params.order;
        EXPECT_EQ(TextTraceSqlBuilder::BuildBrqnnOperatorSql(params), "") << params.orderBy << params.order;
        EXPECT_EQ(TextTraceSqlBuilder::BuildAffinityOptimizerSql("'a'", params), "") << params.orderBy << params.order;
    }
    // Six parameter sets times three builders make 18 refusals. The total shows that a wrong
    // column is logged with this message just as a wrong sort word is.
    EXPECT_EQ(log.Count("There is an SQL injection attack on this parameter. param: order"), 18U);
    // Each statement's own result columns are accepted.
    EXPECT_NE(TextTraceSqlBuilder::BuildAiCpuOperatorSql({}, {"output", "DESC", 0, 0}, rules), "");
    EXPECT_NE(TextTraceSqlBuilder::BuildBrqnnOperatorSql({"track_id", "ASC", 0, 0}), "");
    EXPECT_NE(TextTraceSqlBuilder::BuildAffinityOptimizerSql("'a'", {"tid", "ASC", 0, 0}), "");
}

}  // namespace
}  // namespace SqlBuilderTest
