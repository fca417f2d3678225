/*
 * Reads statistic values out of SQLite rows and orders them in memory as SQLite would. The column
 * list, the index lookup and StatisticRowOf share one column order, so a change to it must reach
 * all of them and the statements that select the columns. ReadCell keeps the type SQLite reports,
 * and CompareCells chooses its comparison by that type. PlanLoops stands apart and lists the loops
 * of a statement's plan.
 */
#include "modules/operator/StatisticCells.h"

#include <iterator>

#include "database/Database.h"
#include "database/SqliteStatement.h"
#include "modules/operator/OperatorStatement.h"

namespace Vorn::Module::Summary {

namespace {

// The columns of a statistic row, in the statement's order.
constexpr const char* STATISTIC_COLUMNS[] = {"opType",    "opName", "inputShape", "accCore", "totalTime",
                                             "count",     "avgTime", "maxTime",   "minTime"};

}  // namespace

std::optional<size_t> StatisticColumnIndex(const std::string& name)
{
    for (size_t at = 0; at < std::size(STATISTIC_COLUMNS); ++at) {
        if (name == STATISTIC_COLUMNS[at]) {
            return at;
        }
    }
    return std::nullopt;
}

// SQLite's order of two values (BINARY text): NULL, then numbers by value, then text.
int CompareCells(const StatisticCell& left, const StatisticCell& right)
{
    // Integer and real share a rank, so 2 and 2.5 are compared by value, while a number sorts
    // before text: 10 before "9".
    const auto rank = [](int type) { return type == SQLITE_NULL ? 0 : type == SQLITE_TEXT ? 2 : 1; };
    if (rank(left.type) != rank(right.type)) {
        return rank(left.type) < rank(right.type) ? -1 : 1;
    }
    if (left.type == SQLITE_NULL) {
        return 0;
    }
    if (left.type == SQLITE_TEXT) {
        // Compares bytes and then lengths, as BINARY does: "ab" comes before "abc".
        const int compared = left.text.compare(right.text);
        return compared < 0 ? -1 : compared > 0 ? 1 : 0;
    }
    if (left.type == SQLITE_INTEGER && right.type == SQLITE_INTEGER) {
        return left.integer < right.integer ? -1 : left.integer > right.integer ? 1 : 0;
    }
    // long double holds every int64 exactly, as SQLite's own comparison of an integer and a real.
    const auto number = [](const StatisticCell& cell) {
        return cell.type == SQLITE_INTEGER ? static_cast<long double>(cell.integer)
                                           : static_cast<long double>(cell.real);
    };
    return number(left) < number(right) ? -1 : number(left) > number(right) ? 1 : 0;
}

StatisticCell ReadCell(sqlite3_stmt* statement, int column)
{
    StatisticCell cell;
    cell.type = sqlite3_column_type(statement, column);
    if (cell.type == SQLITE_INTEGER) {
        cell.integer = sqlite3_column_int64(statement, column);
    } else if (cell.type == SQLITE_FLOAT) {
        cell.real = sqlite3_column_double(statement, column);
    }
    // Read after the type and the number, because asking for the text may convert the value in
    // place and leave its type undefined. The length is asked for after the text, so it counts
    // UTF-8 bytes and keeps text with a zero byte whole. NULL leaves the text empty.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (text != nullptr) {
        cell.text.assign(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
    }
    return cell;
}

std::optional<std::vector<PlanLoop>> PlanLoops(sqlite3* db, const std::string& sql)
{
    const std::optional<QueryPlan> plan = QueryPlan::Of(db, sql);
    // An empty list means a plan without loops outside subqueries; a plan that could not be read
    // gives nothing instead.
    if (!plan || !plan->Understood()) {
        return std::nullopt;
    }
    std::vector<PlanLoop> loops;
    for (PlanLoop& loop : plan->Loops()) {
        if (!loop.ofSubquery) {
            loops.push_back(std::move(loop));
        }
    }
    return loops;
}

Protocol::OperatorStatisticInfoRes StatisticRowOf(const OperatorStatement& statement)
{
    Protocol::OperatorStatisticInfoRes row;
    row.opType = statement.Text(0);
    row.opName = statement.Text(1);
    row.inputShape = statement.Text(2);
    row.accCore = statement.Text(3);
    // The times are passed as SQLITE_FLOAT whatever type the column holds in this row.
    row.totalTime = Database::ColumnValueToString(SQLITE_FLOAT, statement.Raw(), 4);
    row.count = std::to_string(statement.Int32(5));
    row.avgTime = Database::ColumnValueToString(SQLITE_FLOAT, statement.Raw(), 6);
    row.maxTime = Database::ColumnValueToString(SQLITE_FLOAT, statement.Raw(), 7);
    row.minTime = Database::ColumnValueToString(SQLITE_FLOAT, statement.Raw(), 8);
    return row;
}

}  // namespace Vorn::Module::Summary
