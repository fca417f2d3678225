#pragma once
// The statement that reads a table's first and last row id, for reads cut into row-id parts.
// Each end is a subquery of its own: SQLite seeks a lone min() or max() of the row id in the
// table's b-tree, but steps every row for both in one select.

#include <string>

namespace Vorn::Module {

// Columns "first" and "last", both NULL for an empty table. `table` is a fixed name of ours.
inline std::string RowIdBoundsSelect(const std::string& table)
{
    return "SELECT (SELECT min(ROWID) FROM " + table + ") AS first, (SELECT max(ROWID) FROM " + table + ") AS last";
}

}  // namespace Vorn::Module
