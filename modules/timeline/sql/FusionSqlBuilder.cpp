/*
 * Builds one statement in layers: a `data` table of one device's tasks, each row carrying the
 * types of the tasks after it, then the rows that fit a rule, then order and paging. The layers
 * meet through column names (op_type, next1, next2) and a parenthesis that one opens and another
 * closes, so they change together. An empty rule list or a refused order gives empty text.
 */
#include "modules/timeline/sql/FusionSqlBuilder.h"

#include <array>
#include <string_view>
#include <utility>

#include "modules/timeline/sql/SqlTextParts.h"

namespace Vorn::Module::FullDb {

std::string FusionRuleCondition(const Timeline::SqlFusionRule& rule)
{
    return Timeline::SqlText::FusionRuleConditionOn("op_type", rule.originOps);
}

}  // namespace Vorn::Module::FullDb

namespace Vorn::Module::Timeline {

namespace {

// The result columns a request may order the statement by.
constexpr std::array<std::string_view, 14> FUSION_COLUMNS = {
    "id", "deviceId", "name", "op_type", "taskType", "startTime", "duration", "pid", "tid", "depth", "row_num",
    "total_count", "originOpList", "fusedOp"};

constexpr std::string_view TASK_ORDERING = "task.globalPid ASC, task.startNs ASC";

}  // namespace

// `innerText` must end with a table named data; the result stays open inside "SELECT * FROM (".
std::string FusionSqlBuilder::WrapFusionRules(std::string innerText, const std::vector<SqlFusionRule>& rules)
{
    SqlText::AppendFusionSelection(innerText, rules, "op_type");
    return innerText;
}

std::string FusionSqlBuilder::BuildFusibleOperatorSql(const AdviceSqlParams& params,
                                                      const std::vector<SqlFusionRule>& rules)
{
    if (rules.empty()) {
        return {};
    }
    std::string sql =
        "WITH data AS ( SELECT info.ROWID as id, task.deviceId as deviceId, s1.value as name, s2.value as op_type, "
        "task.taskType, task.startNs - ? as startTime, (task.endNs - task.startNs) as duration, 'Zorbel Hardware' as "
        "pid, task.streamId as tid, task.depth as depth, ROW_NUMBER() OVER (ORDER BY task.globalPid ASC, "
        "task.startNs ASC) AS row_num ";
    // LEAD runs after the WHERE below, so neighbours come from the same device and window. A
    // longest rule of 3 types needs next1 and next2.
    SqlText::AppendLeadColumns(sql, "s2.value", TASK_ORDERING, SqlText::LongestRule(rules));
    sql += " FROM COMPUTE_TASK_INFO info JOIN TASK task ON info.globalTaskId = task.globalTaskId JOIN STRING_IDS s1 "
           "ON info.name = s1.id JOIN STRING_IDS s2 ON info.opType = s2.id WHERE task.deviceId = ? ";
    SqlText::AppendWindow(sql, params.startTime, params.endTime, " AND task.endNs >= ? AND task.startNs <= ? ");
    sql += " ) ";
    sql = WrapFusionRules(std::move(sql), rules);
    if (!SqlText::AppendAdviceOrder(sql, params, FUSION_COLUMNS)) {
        return {};
    }
    // Runs equal in the ordered column keep the trace's order, so pages neither repeat nor skip one.
    sql += params.orderBy.empty() ? " ORDER BY row_num " : ", row_num ";
    // Paging stays outside the counted selection: 25 matches with limit 10 and offset 20 give 5
    // rows, each with total_count 25.
    sql += " ) LIMIT ? OFFSET ? ";
    return sql;
}

}  // namespace Vorn::Module::Timeline
