#pragma once
// Parameters of the generic table-view queries (Database::QueryCount, Database::QueryByPage).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Vorn::Module {

// One column of a table as the database reports it.
struct TableColumn {
    std::string name;
    std::string type;
    std::string key;  // the name used in SQL and as the row key of QueryByPage
};

struct TableQueryParams {
    uint64_t pageSize = 0;
    uint64_t currentPage = 0;  // counted from 1
    std::string orderBy;       // a column key; empty for no ordering
    std::string order;         // "descend" orders by decreasing value, anything else increasing
    std::string tableName;
    std::string fileId;     // the database the query is for, where a registry holds several
    std::string startTime;  // range bounds on the first column, as texts; a range applies
    std::string endTime;    // only when both are set
    std::vector<std::pair<std::string, std::string>> likeFilters;   // (column key, substring)
    std::vector<std::pair<std::string, std::string>> equalFilters;  // (column key, exact value)
};

}  // namespace Vorn::Module
