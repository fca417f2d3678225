/*
 * Appends fragments to a statement that a builder is assembling. Request text reaches the SQL only
 * as a listed column name or an exact direction, and rule texts go in as literals. The fusion
 * helpers depend on each other: LongestRule sizes the columns AppendLeadColumns writes, and
 * FusionRuleConditionOn reads them by the same next<i> names.
 */
#include "modules/timeline/sql/SqlTextParts.h"

#include <algorithm>

#include "common/StringUtil.h"
#include "database/SqlIdentifier.h"
#include "database/TableQuery.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline::SqlText {

namespace {

constexpr std::string_view OTHER_RULE_KEY = "other";

bool IsListed(std::string_view column, ColumnNames columns)
{
    return std::find(columns.begin(), columns.end(), column) != columns.end();
}

void AppendOrderColumn(std::string& sql, std::string_view column)
{
    sql += " ORDER BY ";
    sql += QuoteIdentifier(column);
}

}  // namespace

void LogRefusedParam(std::string_view param)
{
    Server::ServerLog::Error("There is an SQL injection attack on this parameter. param: ", param);
}

// The result is one of two fixed texts, so the request's own order text is never pasted.
std::string_view RequestDirection(std::string_view order)
{
    return order == "descend" ? " DESC" : " ASC";
}

bool AppendRequestOrder(std::string& sql, std::string_view column, std::string_view order, ColumnNames columns)
{
    // No column means no ordering was asked for, which is success; false is kept for a refused
    // column, and `sql` is unchanged in both cases.
    if (column.empty()) {
        return true;
    }
    if (!IsListed(column, columns)) {
        LogRefusedParam("orderBy");
        return false;
    }
    AppendOrderColumn(sql, column);
    sql += RequestDirection(order);
    return true;
}

bool AppendAdviceOrder(std::string& sql, const AdviceSqlParams& params, ColumnNames columns)
{
    if (params.orderBy.empty()) {
        return true;
    }
    if (!IsListed(params.orderBy, columns)) {
        LogRefusedParam("orderBy");
        return false;
    }
    // The order text itself is appended below, so it has to pass this exact, case-sensitive test
    // first; "desc" is refused.
    if (params.order != "ASC" && params.order != "DESC") {
        LogRefusedParam("order");
        return false;
    }
    AppendOrderColumn(sql, params.orderBy);
    sql += ' ';
    sql += params.order;
    return true;
}

size_t LongestRule(const std::vector<SqlFusionRule>& rules)
{
    size_t longest = 0;
    for (const SqlFusionRule& rule : rules) {
        longest = std::max(longest, rule.originOps.size());
    }
    return longest;
}

void AppendLeadColumns(std::string& sql, std::string_view value, std::string_view ordering, size_t longest)
{
    // The row itself supplies a rule's first type, so counting starts at 1; a longest rule of 0 or
    // 1 types adds no column.
    for (size_t i = 1; i < longest; ++i) {
        const std::string index = std::to_string(i);
        sql += ", LEAD(";
        sql += value;
        sql += ", " + index + ") OVER (ORDER BY ";
        sql += ordering;
        sql += ") AS next" + index;
    }
}

std::string FusionRuleConditionOn(std::string_view typeColumn, const std::vector<std::string>& originOps)
{
    // A constant keeps the joined "OR" list valid SQL where an empty condition would break it.
    if (originOps.empty()) {
        return "( 0 )";
    }
    std::string condition = "( ";
    condition += typeColumn;
    condition += " = ";
    TableQuery::AppendTextLiteral(condition, originOps.front());
    condition += ' ';
    for (size_t i = 1; i < originOps.size(); ++i) {
        // Near the end of the data LEAD gives NULL, the comparison is then not true, and a run cut
        // short does not match.
        condition += " AND next" + std::to_string(i) + " = ";
        TableQuery::AppendTextLiteral(condition, originOps[i]);
        condition += ' ';
    }
    condition += ')';
    return condition;
}

void AppendFusionSelection(std::string& sql, const std::vector<SqlFusionRule>& rules, std::string_view typeColumn)
{
    // The same condition texts serve both CASE expressions and the WHERE, so each selected row has
    // a rule, and its originOpList and fusedOp come from the same one.
    std::vector<std::string> conditions;
    conditions.reserve(rules.size());
    for (const SqlFusionRule& rule : rules) {
        conditions.push_back(FusionRuleConditionOn(typeColumn, rule.originOps));
    }
    sql += "SELECT * FROM ( SELECT data.*, COUNT(*) OVER () AS total_count, CASE ";
    for (size_t i = 0; i < rules.size(); ++i) {
        sql += "WHEN " + conditions[i] + " THEN ";
        TableQuery::AppendTextLiteral(sql, StringUtil::Join(rules[i].originOps, ", "));
        sql += ' ';
    }
    sql += "END AS originOpList, CASE ";
    for (size_t i = 0; i < rules.size(); ++i) {
        sql += "WHEN " + conditions[i] + " THEN ";
        TableQuery::AppendTextLiteral(sql, rules[i].fusedOp);
        sql += ' ';
    }
    // The outer "SELECT * FROM (" is left open so that the caller can add an ORDER BY before
    // closing it.
    sql += "END AS fusedOp FROM data WHERE " + StringUtil::Join(conditions, " OR ");
}

std::string AiCpuRuleConditionOn(const AiCpuColumns& columns, const std::string& key, const AiCpuDataTypes& rule,
                                 const std::vector<std::string>& namedTypes)
{
    std::string condition = " ( ";
    condition += "lower(";
    condition += columns.opType;
    // With named types "cast" and "add", an operator of type "topk" falls under "other". The
    // column is lowered but the key is not, so keys have to be lower case to match.
    if (key == OTHER_RULE_KEY && !namedTypes.empty()) {
        condition += ") NOT IN ( " + StringUtil::JoinQuoted(namedTypes) + " ) AND ";
    } else {
        condition += ") = ";
        TableQuery::AppendTextLiteral(condition, key == OTHER_RULE_KEY ? std::string_view() : std::string_view(key));
        condition += " AND ";
    }
    condition += "lower(";
    condition += columns.input;
    // Both tests must hold: an operator with an unlisted input type but a listed output type is
    // not matched.
    condition += ") NOT IN ( " + StringUtil::JoinQuoted(rule.inputDataTypes) + " ) AND lower(";
    condition += columns.output;
    condition += ") NOT IN ( " + StringUtil::JoinQuoted(rule.outputDataTypes) + " )) ";
    return condition;
}

std::string AiCpuRulePart(const AiCpuColumns& columns, const AiCpuRuleTable& rules)
{
    if (rules.empty()) {
        return "0";
    }
    // The names are gathered in a pass of their own because "other" has to exclude all of them,
    // wherever it stands in the table.
    std::vector<std::string> namedTypes;
    for (const auto& [key, rule] : rules) {
        if (key != OTHER_RULE_KEY) {
            namedTypes.push_back(key);
        }
    }
    std::string part;
    for (const auto& [key, rule] : rules) {
        if (!part.empty()) {
            // No spaces are needed here, since each condition begins and ends with one.
            part += "OR";
        }
        part += AiCpuRuleConditionOn(columns, key, rule, namedTypes);
    }
    return part;
}

}  // namespace Vorn::Module::Timeline::SqlText
