// The row-id bounds statement: both ends of a table, found by seeks, not by
// stepping every row.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

#include "database/RowIdBounds.h"
#include "database/SqliteHandle.h"

namespace {

using Vorn::Module::RowIdBoundsSelect;

// Each row of the statement's query plan, one text.
std::string PlanOf(sqlite3 *db, const std::string &sql) {
  sqlite3_stmt *raw = nullptr;
  // EXPECT rather than ASSERT: a failing ASSERT returns without a value, which a function
  // returning a string does not allow.
  EXPECT_EQ(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1,
                               &raw, nullptr),
            SQLITE_OK);
  const Vorn::Module::SqliteStatementHandle statement(raw);
  std::string plan;
  while (sqlite3_step(raw) == SQLITE_ROW) {
    // Column 3 of a query plan row is its detail text, which holds the words SCAN or SEARCH that
    // the test looks for.
    plan += reinterpret_cast<const char *>(sqlite3_column_text(raw, 3));
    plan += "\n";
  }
  return plan;
}

// "first|last", NULL as "null".
std::string BoundsOf(sqlite3 *db, const std::string &table) {
  sqlite3_stmt *raw = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, RowIdBoundsSelect(table).c_str(), -1, &raw,
                               nullptr),
            SQLITE_OK);
  const Vorn::Module::SqliteStatementHandle statement(raw);
  EXPECT_EQ(sqlite3_step(raw), SQLITE_ROW);
  // The type is asked before the value: read as an integer, NULL becomes 0, and an empty table
  // would look like one whose row id is 0.
  const auto column = [raw](int index) {
    return sqlite3_column_type(raw, index) == SQLITE_NULL
               ? std::string("null")
               : std::to_string(sqlite3_column_int64(raw, index));
  };
  return column(0) + "|" + column(1);
}

TEST(RowIdBounds, BothEndsBySeeksOfEmptySparseAndNegativeTables) {
  sqlite3 *raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  const Vorn::Module::SqliteConnectionHandle db(raw);
  ASSERT_EQ(
      sqlite3_exec(
          raw,
          "CREATE TABLE empty_rows(a); CREATE TABLE sparse(a);"
          "INSERT INTO sparse(rowid, a) VALUES (-7, 1), (3, 2), (1000000, 3);",
          nullptr, nullptr, nullptr),
      SQLITE_OK);
  EXPECT_EQ(BoundsOf(raw, "empty_rows"), "null|null");
  // The lowest row id is negative and the ids have wide gaps, so neither a start at 0 or 1 nor a
  // count of the three rows would give these ends.
  EXPECT_EQ(BoundsOf(raw, "sparse"), "-7|1000000");
  const std::string plan = PlanOf(raw, RowIdBoundsSelect("sparse"));
  EXPECT_EQ(plan.find("SCAN sparse"), std::string::npos)
      << plan; // one select of both steps every row
  // The absence of a scan would also hold for an empty plan, so a seek must be seen as well.
  EXPECT_NE(plan.find("SEARCH sparse"), std::string::npos) << plan;
}

} // namespace
