/*
 * Concatenates SQL text for the timeline's advice and communication queries; nothing here opens a
 * database or binds a value. Most builders start from a fixed SELECT, append the optional time
 * window, then further conditions, and let AppendAdviceOrder check the requested order column
 * against that statement's own list. A refused order yields an empty string in place of the text
 * built so far. Placeholders are positional, so the order in which pieces are appended is also the
 * caller's bind order, and moving a piece means changing the binding code too.
 */
#include "modules/timeline/sql/AnalysisSqlBuilder.h"

#include <array>
#include <string_view>
#include <utility>

#include "common/StringUtil.h"
#include "modules/timeline/sql/SqlTextParts.h"

namespace Vorn::Module::Timeline {

namespace {

// The result columns a request may order each statement by.
constexpr std::array<std::string_view, 16> TEXT_FUSION_COLUMNS = {
    "deviceId", "name", "op_type", "accelerator_core", "startTime", "duration", "pid", "tid", "id", "depth",
    "track_id", "row_num", "op", "total_count", "originOpList", "fusedOp"};
// These names are the output aliases of the SELECT in BuildDbAiCpuOperatorSql. An alias renamed
// there has to be renamed here as well, or a request to order by it is refused.
constexpr std::array<std::string_view, 11> DB_AI_CPU_COLUMNS = {
    "id", "name", "type", "unit", "startTime", "duration", "pid", "tid", "depth", "input", "output"};
constexpr std::array<std::string_view, 9> DB_BRQNN_COLUMNS = {
    "id", "name", "op_type", "taskType", "startTime", "duration", "pid", "tid", "depth"};
constexpr std::array<std::string_view, 7> DB_AFFINITY_COLUMNS = {
    "id", "startTime", "duration", "originOptimizer", "pid", "tid", "depth"};

// Type, input and output as raw string columns. The aliases must stay those of the joins in
// BuildDbAiCpuOperatorSql, where s1 is the operator type, s3 the input types and s4 the output
// types; in the brqnn statement s1 is the name instead.
constexpr SqlText::AiCpuColumns STRING_AI_CPU_COLUMNS = {"s1.value", "s3.value", "s4.value"};

// The LEAD columns have to use the same ordering as the ROW_NUMBER written out in the fusion
// statement. If the two differed, row_num would no longer describe the sequence in which runs are
// matched.
constexpr std::string_view SLICE_ORDERING = "s.track_id ASC, s.timestamp ASC";

}  // namespace

std::string TextFusionRuleCondition(const SqlFusionRule& rule)
{
    return SqlText::FusionRuleConditionOn("op", rule.originOps);
}

// Takes the text by value so that the caller can move its WITH clause in and get the same buffer
// back, extended by the selection over "data".
std::string AnalysisSqlBuilder::WrapTextFusionRules(std::string withText, const std::vector<SqlFusionRule>& rules)
{
    SqlText::AppendFusionSelection(withText, rules, "op");
    return withText;
}

std::string AnalysisSqlBuilder::BuildTextFusibleOperatorSql(const AdviceSqlParams& params,
                                                            const std::vector<SqlFusionRule>& rules)
{
    // With no rules there is no longest rule to size the LEAD columns by and nothing that could
    // match.
    if (rules.empty()) {
        return {};
    }
    // The name alone does not identify a slice, since a kernel may run many times, so the join
    // also asks for the same start time. The start is returned relative to the first bound value,
    // while the window compares absolute times.
    std::string sql =
        "WITH data AS ( SELECT kd.deviceId, kd.name AS name, kd.op_type, kd.accelerator_core, kd.start_time - ? AS "
        "startTime, s.duration AS duration, t.pid AS pid, t.tid AS tid, s.id AS id, s.depth AS depth, s.track_id AS "
        "track_id, ROW_NUMBER() OVER (ORDER BY s.track_id ASC, s.timestamp ASC) AS row_num, op_type AS op";
    // The longest rule decides how many following types each row has to carry. They are computed
    // inside "data", after its WHERE, so an excluded kernel does not interrupt a run, and a run
    // cannot reach past the end of the window.
    SqlText::AppendLeadColumns(sql, "op_type", SLICE_ORDERING, SqlText::LongestRule(rules));
    sql += " FROM kernel_detail kd JOIN slice s ON kd.name = s.name AND kd.start_time = s.timestamp JOIN thread t "
           "ON s.track_id = t.track_id WHERE kd.deviceId = ? AND kd.accelerator_core NOT IN ('TRELL', "
           "'COMMUNICATION') ";
    // kernel_detail durations are microseconds.
    SqlText::AppendWindow(sql, params.startTime, params.endTime,
                          " AND (kd.start_time + kd.duration * 1000) >= ? AND kd.start_time <= ? ");
    // Closes "data"; the selection that follows reads from it by name.
    sql += ") ";
    sql = WrapTextFusionRules(std::move(sql), rules);
    if (!SqlText::AppendAdviceOrder(sql, params, TEXT_FUSION_COLUMNS)) {
        return {};
    }
    // Runs equal in the ordered column keep the trace's order, so pages neither repeat nor skip one.
    sql += params.orderBy.empty() ? " ORDER BY row_num " : ", row_num ";
    // The closing parenthesis comes after the ordering, so the page is cut from rows already in
    // order. Page size is bound before offset.
    sql += " ) LIMIT ? OFFSET ? ";
    return sql;
}

std::string AnalysisSqlBuilder::BuildDbAiCpuRuleCondition(const std::string& key, const AiCpuDataTypes& rule,
                                                          const std::vector<std::string>& namedTypes)
{
    return SqlText::AiCpuRuleConditionOn(STRING_AI_CPU_COLUMNS, key, rule, namedTypes);
}

// The listed types are written into the text as quoted words, not bound, so the bind order does
// not depend on their number.
std::string AnalysisSqlBuilder::BuildDbAiCpuOperatorSql(const std::vector<std::string>& listedTypes,
                                                        const AdviceSqlParams& params, const AiCpuRuleTable& rules)
{
    // Input and output types are returned in lower case, whereas name, type and unit keep their
    // stored spelling.
    std::string sql =
        "SELECT info.ROWID as id, s2.value as name, s1.value as type, s0.value as unit, t.startNs - ? as startTime, "
        "(t.endNs - t.startNs) as duration, 'Zorbel Hardware' as pid, t.streamId as tid, t.depth as depth, "
        "lower(s3.value) as input, lower(s4.value) as output FROM COMPUTE_TASK_INFO info JOIN STRING_IDS s0 ON "
        "info.taskType = s0.id JOIN TASK t ON info.globalTaskId = t.globalTaskId JOIN STRING_IDS s1 ON info.opType = "
        "s1.id JOIN STRING_IDS s2 ON info.name = s2.id JOIN STRING_IDS s3 ON info.inputDataTypes = s3.id JOIN "
        "STRING_IDS s4 ON info.outputDataTypes = s4.id WHERE t.deviceId = ? AND s0.value ='AI_CPU' ";
    SqlText::AppendWindow(sql, params.startTime, params.endTime, " AND t.endNs >= ? AND t.startNs <= ? ");
    // The outer parentheses keep the three alternatives together. Without them AND would bind
    // tighter than OR, and a long task of another device would pass on its duration alone. The
    // stored type is lowered before the comparison, so a listed type matches only when it is given
    // in lower case.
    sql += " AND (    lower(s1.value) IN (" + StringUtil::JoinQuoted(listedTypes) + ")     OR (    " +
           SqlText::AiCpuRulePart(STRING_AI_CPU_COLUMNS, rules) + "    ) OR     duration >= ?)";
    if (!SqlText::AppendAdviceOrder(sql, params, DB_AI_CPU_COLUMNS)) {
        return {};
    }
    return sql;
}

std::string AnalysisSqlBuilder::BuildDbBrqnnOperatorSql(const AdviceSqlParams& params)
{
    std::string sql =
        "SELECT task.ROWID as id, s1.value as name, s2.value as op_type, task.taskType, task.startNs - ? as "
        "startTime, (task.endNs - task.startNs) as duration, 'Zorbel Hardware' as pid, task.streamId as tid, "
        "task.depth as depth FROM COMPUTE_TASK_INFO info JOIN TASK task ON info.globalTaskId = task.globalTaskId "
        "JOIN STRING_IDS s1 ON info.name = s1.id JOIN STRING_IDS s2 ON info.opType = s2.id WHERE task.deviceId = ? ";
    SqlText::AppendWindow(sql, params.startTime, params.endTime, " AND task.endNs >= ? AND task.startNs <= ? ");
    // The inner query counts a name over the whole task-info table, without the device or window
    // conditions outside. With a threshold of 3, a name recorded three times qualifies even if
    // just one of its tasks lies in the window.
    sql += " AND s1.value IN (    SELECT str.value FROM COMPUTE_TASK_INFO info     JOIN STRING_IDS str ON info.name "
           "= str.id     WHERE str.value LIKE 'brqnn%'     GROUP BY str.value HAVING COUNT(str.value) >= ? )";
    if (!SqlText::AppendAdviceOrder(sql, params, DB_BRQNN_COLUMNS)) {
        return {};
    }
    return sql;
}

// Takes no order from the request, so it has no refusal path and does not return an empty text.
std::string AnalysisSqlBuilder::BuildDbAffinityApiSql(const AdviceSqlParams& params)
{
    // The two LIKE tests need their parentheses because the window is appended with AND. The
    // minimum is subtracted from both start and end, hence two placeholders before those of the
    // window.
    std::string sql = "SELECT py.ROWID as id, str.value as name, py.startNs - ? as startTime, py.endNs - ? as "
                      "endTime, py.globalTid as pid, 'pytorch' as tid, py.depth as depth FROM PYTORCH_API py JOIN "
                      "STRING_IDS str ON py.name = str.id WHERE (str.value LIKE 'aten::%' OR str.value LIKE 'npu::%') ";
    SqlText::AppendWindow(sql, params.startTime, params.endTime, " AND py.endNs >= ? AND py.startNs <= ? ");
    sql += "ORDER BY py.globalTid ASC, py.startNs ASC ";
    return sql;
}

std::string AnalysisSqlBuilder::BuildDbAffinityOptimizerSql(const std::string& nameListText,
                                                            const AdviceSqlParams& params)
{
    // The name list becomes part of the statement as it is, so it has to arrive already quoted and
    // separated by commas.
    std::string sql = "SELECT py.ROWID as id, py.startNs - ? as startTime, (py.endNs - py.startNs) as duration, "
                      "str.value as originOptimizer, py.globalTid as pid, 'pytorch' as tid, py.depth as depth FROM "
                      "STRING_IDS str JOIN PYTORCH_API py ON py.name = str.id WHERE str.value IN (" +
                      nameListText + ") ";
    SqlText::AppendWindow(sql, params.startTime, params.endTime, " AND py.endNs >= ? AND py.startNs <= ? ");
    if (!SqlText::AppendAdviceOrder(sql, params, DB_AFFINITY_COLUMNS)) {
        return {};
    }
    return sql;
}

std::string AnalysisSqlBuilder::BuildDbGroupCommunicationOpSql(const Protocol::SystemViewOverallParams& params)
{
    // An operator is joined to each of its tasks, which are needed to test the device. DISTINCT
    // folds the copies: an operator with four tasks on the device gives one row, not four.
    std::string sql =
        "SELECT DISTINCT op.opId as id, str.value as name, op.startNs - ? as startNs, op.endNs - op.startNs as "
        "duration, op.endNs - ? as endNs FROM COMMUNICATION_OP op JOIN STRING_IDS str ON op.opName = str.id JOIN "
        "COMMUNICATION_TASK_INFO cti ON op.opId = cti.opId JOIN TASK t ON cti.globalTaskId = t.globalTaskId WHERE "
        "t.deviceId = ? AND op.groupName = ? ";
    // This filter and the window below each add placeholders just when they apply. The caller has
    // to make the same two tests, in this order, or later values land on the wrong placeholder.
    if (!params.name.empty()) {
        sql += " AND str.value LIKE ? ";
    }
    if (SqlText::HasWindow(params.startTime, params.endTime)) {
        sql += " AND op.endNs >= ? AND op.startNs <= ? ";
    }
    sql += " ORDER BY op.startNs ASC";
    return sql;
}

}  // namespace Vorn::Module::Timeline
