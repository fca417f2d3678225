#pragma once
// Pieces shared by the statement builders of this folder: ordering by a request's column,
// window tests, fusion-rule selections and AI CPU rule conditions.
//
// Identifiers that come from a request are written only when they are in the builder's
// fixed list of result columns, and then quoted:
//   AppendRequestOrder(sql, "totalTime", "descend", {"name", "totalTime"})
//       appends  ORDER BY "totalTime" DESC
//   AppendRequestOrder(sql, "a-b", "descend", ...)  -> false, nothing appended, logged

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modules/timeline/sql/AdviceSqlRecords.h"

namespace Vorn::Module::Timeline::SqlText {

using ColumnNames = std::span<const std::string_view>;

// Logs "There is an SQL injection attack on this parameter. param: <param>" at error level.
void LogRefusedParam(std::string_view param);

// " DESC" for exactly "descend", " ASC" for any other text.
std::string_view RequestDirection(std::string_view order);

// Appends " ORDER BY "<column>"" and the request direction. An empty column appends nothing.
// A column outside `columns` appends nothing, is logged and gives false.
bool AppendRequestOrder(std::string& sql, std::string_view column, std::string_view order, ColumnNames columns);

// Appends " ORDER BY "<orderBy>" ASC" or " DESC"; the order must be exactly "ASC" or
// "DESC". An empty column appends nothing. Anything refused is logged and gives false.
bool AppendAdviceOrder(std::string& sql, const AdviceSqlParams& params, ColumnNames columns);

// Statements get a window condition only when the window's ends differ.
inline bool HasWindow(uint64_t start, uint64_t end) { return start != end; }
inline bool HasWindow(int64_t start, int64_t end) { return start != end; }
// Appends `condition` when the window's ends differ.
inline void AppendWindow(std::string& sql, uint64_t start, uint64_t end, std::string_view condition)
{
    if (HasWindow(start, end)) {
        sql += condition;
    }
}

// The largest number of operator types of any rule; 0 for no rules.
size_t LongestRule(const std::vector<SqlFusionRule>& rules);

// ", LEAD(<value>, i) OVER (ORDER BY <ordering>) AS next<i>" for i = 1 .. longest - 1.
void AppendLeadColumns(std::string& sql, std::string_view value, std::string_view ordering, size_t longest);

// {"a", "b"} on column "op" -> "( op = 'a'  AND next1 = 'b' )". Apostrophes are doubled. A
// rule without operator types matches nothing: "( 0 )".
std::string FusionRuleConditionOn(std::string_view typeColumn, const std::vector<std::string>& originOps);

// Appends "SELECT * FROM ( SELECT data.*, COUNT(*) OVER () AS total_count, CASE WHEN ...
// END AS originOpList, CASE WHEN ... END AS fusedOp FROM data WHERE <cond> OR <cond>".
// The first rule that matches names a row, so rule order is priority order.
void AppendFusionSelection(std::string& sql, const std::vector<SqlFusionRule>& rules, std::string_view typeColumn);

// The column expressions an AI CPU rule compares.
struct AiCpuColumns {
    std::string_view opType;  // "kd.op_type" or "s1.value"
    std::string_view input;   // "kd.input_data_types" or "s3.value"
    std::string_view output;  // "kd.output_data_types" or "s4.value"
};

// " ( lower(<type>) = 'key' AND lower(<input>) NOT IN ( ... ) AND lower(<output>) NOT IN ( ... )) ".
// The key "other" excludes the named types instead (or compares with '' when none exist).
std::string AiCpuRuleConditionOn(const AiCpuColumns& columns, const std::string& key, const AiCpuDataTypes& rule,
                                 const std::vector<std::string>& namedTypes);

// Every rule's condition in key order, joined with "OR". A table without rules gives "0",
// which flags nothing.
std::string AiCpuRulePart(const AiCpuColumns& columns, const AiCpuRuleTable& rules);

}  // namespace Vorn::Module::Timeline::SqlText
