#pragma once
// Pieces shared by the statements of the operator database over "kernel_detail".

#include <set>
#include <string>
#include <vector>

#include "modules/operator/OperatorStatement.h"
#include "protocol/OperatorMessages.h"

namespace Vorn::Module::Summary::TextSummarySql {

inline constexpr const char* KERNEL_TABLE = "kernel_detail";
inline constexpr const char* KERNEL_TABLE_DESCRIPTION = "the kernel table";
inline constexpr const char* COMMUNICATION_CORES = " IN ('TRELL', 'COMMUNICATION') ";
inline constexpr const char* COMPUTE_CORES = " NOT IN ('TRELL', 'COMMUNICATION') ";

// The core condition of a group: communication kernels for the two communication groups,
// compute kernels for every other text.
inline std::string CoreCondition(const std::string& group)
{
    return Protocol::IsCommunicationOperatorGroup(group) ? COMMUNICATION_CORES : COMPUTE_CORES;
}

// The filter columns any statement here may name: result names of the statistic, detail and
// more-info statements. A statement that lacks the named column fails to prepare.
inline bool IsKnownFilterColumn(const std::string& column)
{
    static const std::set<std::string> columns = {"opType", "opName", "inputShape", "accCore", "name", "type"};
    return columns.count(column) > 0;
}

// Appends `lead` + "<column> LIKE ? ESCAPE '\'" per filter, " AND " between two. False for a
// column outside the known set: the caller then gives up the statement.
inline bool AppendFilterClause(const std::vector<Protocol::OperatorColumnFilter>& filters, std::string& sql,
                               const std::string& lead = " WHERE ")
{
    for (size_t i = 0; i < filters.size(); ++i) {
        if (!IsKnownFilterColumn(filters[i].columnName)) {
            return false;
        }
        sql += (i == 0 ? lead : std::string(" AND ")) + filters[i].columnName + " LIKE ? ESCAPE '\\' ";
    }
    return true;
}

inline void BindFilterValues(const std::vector<Protocol::OperatorColumnFilter>& filters, OperatorStatement& statement)
{
    for (const auto& filter : filters) {
        statement.BindText(LikeContainsPattern(filter.value));
    }
}

}  // namespace Vorn::Module::Summary::TextSummarySql
