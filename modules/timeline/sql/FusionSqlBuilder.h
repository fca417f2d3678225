#pragma once
// The fusion advice over a profiler database: runs of consecutive compute tasks of one
// device whose operator types match a fusion rule.
//
//   rules {"Add", "Mul"} -> "AddMul": a task of type Add followed (in the ordering by process,
//   then start) by a task of type Mul is one row, originOpList "Add, Mul", fusedOp "AddMul".

#include <string>
#include <vector>

#include "modules/timeline/sql/AdviceSqlRecords.h"

namespace Vorn::Module::FullDb {

// A rule's match condition over the fusion data: "( op_type = 'a'  AND next1 = 'b' )".
std::string FusionRuleCondition(const Timeline::SqlFusionRule& rule);

}  // namespace Vorn::Module::FullDb

namespace Vorn::Module::Timeline {

class FusionSqlBuilder {
public:
    FusionSqlBuilder() = delete;

    // One page of matching tasks with the columns id, deviceId, name, op_type, taskType,
    // startTime, duration, pid, tid, depth, row_num, next1.., total_count (matches before
    // paging), originOpList, fusedOp. Binds: minimum timestamp; device id; [window start and
    // end (absolute)]; page size; offset.
    // An empty rule list gives the empty text: callers answer no rows without a statement.
    static std::string BuildFusibleOperatorSql(const AdviceSqlParams& params, const std::vector<SqlFusionRule>& rules);
    // `innerText` followed by the selection of the rows that match a rule (see SqlTextParts).
    static std::string WrapFusionRules(std::string innerText, const std::vector<SqlFusionRule>& rules);
};

}  // namespace Vorn::Module::Timeline
