#pragma once
// The cells of statistic rows as SQLite gives them, for the rows a grouping is worked out into
// in memory: their order is SQLite's ORDER BY's, so that rows sorted here land where the
// statement's own sort puts them.
//
//   StatisticCell cell = ReadCell(statement, 4);
//   CompareCells(a, b) < 0   // a before b ascending: NULL, then numbers by value, then text
//   StatisticColumnIndex("count") -> 5

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "database/sqlite/QueryPlan.h"
#include "protocol/OperatorMessages.h"

namespace Vorn::Module::Summary {

class OperatorStatement;

// One value as SQLite holds it (type SQLITE_NULL, _INTEGER, _FLOAT or _TEXT) with its text.
struct StatisticCell {
    int type = SQLITE_NULL;
    int64_t integer = 0;
    double real = 0.0;
    std::string text;
};

StatisticCell ReadCell(sqlite3_stmt* statement, int column);
// A statistic statement's row (its columns in the statistic row's order) as the operations give it.
Protocol::OperatorStatisticInfoRes StatisticRowOf(const OperatorStatement& statement);
// Below 0, 0 or above 0, as SQLite's BINARY order of the two values.
int CompareCells(const StatisticCell& left, const StatisticCell& right);

// The place of a column among the statistic row's columns, in the statements' order: opType,
// opName, inputShape, accCore, totalTime, count, avgTime, maxTime, minTime.
std::optional<size_t> StatisticColumnIndex(const std::string& name);

// The loops of a statement's plan (its scans and searches, in order), without the sorts and the
// scans of a subquery's rows; nothing when it cannot be explained or a line of it reads as
// nothing known.
std::optional<std::vector<PlanLoop>> PlanLoops(sqlite3* db, const std::string& sql);

}  // namespace Vorn::Module::Summary
