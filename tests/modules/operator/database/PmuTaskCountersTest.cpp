// The counters folded by task in row order against SQLite's own MAX over the grouped rows.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "modules/operator/PmuTaskCounters.h"

namespace {

using Vorn::Module::Summary::PmuTaskCounters;

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

Connection OpenMemory(const std::string& sql)
{
    sqlite3* raw = nullptr;
    sqlite3_open(":memory:", &raw);
    Connection db(raw, &sqlite3_close);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    return db;
}

// Each case: one task's values of counter "c" (id 1) in row order, as SQL literals.
const std::vector<std::vector<std::string>> VALUE_CASES = {
    {"5", "5.0"},                                    // equal integer and real: the first kept
    {"5.0", "5"},
    {"3", "'abc'"},                                  // text above numbers
    {"'zzz'", "x'41'"},                              // blob above text
    {"NULL", "2"},                                   // NULL passed over
    {"NULL"},
    {"''", "-1"},
    {"'ab'", "'abc'", "'ab'"},                       // a longer text with the same start
    {"'b'", "'ab'"},
    {"x'4100'", "x'41'"},                            // blob bytes after a zero
    {"0.1", "1e20", "-0.0"},
    {"1e-7"},
    {"3.0"},
    {"-0.0", "0"},
    {"9223372036854775807", "9.2233720368547758e18"},  // the largest integer below 2^63 as a real
    {"9.2233720368547758e18", "9223372036854775807"},
    {"-9223372036854775808", "-9.2233720368547758e18"},
    {"9007199254740993", "9007199254740992.0"},      // an integer no double holds
    {"123456789.123456789", "2"},
    {"'10'", "9"},                                   // a text that reads as a number is text
    {"1.5", "1.5", "1.25"},
};

std::string CasesSql()
{
    std::string sql =
        "CREATE TABLE STRING_IDS(id INTEGER PRIMARY KEY, value TEXT);"
        "INSERT INTO STRING_IDS VALUES (1, 'c'), (2, 'd'), (3, 'c'), (4, 'other');"
        "CREATE TABLE TASK_PMU_INFO(globalTaskId INTEGER, name INTEGER, value);";
    for (size_t task = 0; task < VALUE_CASES.size(); ++task) {
        for (size_t row = 0; row < VALUE_CASES[task].size(); ++row) {
            // Alternate the two ids of "c"; a row of "d" and one of a name no counter has between.
            sql += "INSERT INTO TASK_PMU_INFO VALUES (" + std::to_string(task + 10) + ", " + (row % 2 == 0 ? "1" : "3") +
                   ", " + VALUE_CASES[task][row] + ");";
            sql += "INSERT INTO TASK_PMU_INFO VALUES (" + std::to_string(task + 10) + ", 2, " +
                   std::to_string(row) + "), (" + std::to_string(task + 10) + ", 4, 'zzzz');";
        }
    }
    // Rows of no task and rows without a name.
    return sql + "INSERT INTO TASK_PMU_INFO VALUES (NULL, 1, 'zz'), (10, NULL, 'zz'), (10, 99, 'zz');";
}

// The grouped statement's columns as text, as the detail statement reads them.
std::vector<std::vector<std::string>> GroupedTexts(sqlite3* db)
{
    sqlite3_stmt* raw = nullptr;
    const std::string sql = "SELECT i.globalTaskId, MAX(CASE WHEN s.value = 'c' THEN i.value END), MAX(CASE WHEN "
                            "s.value = 'd' THEN i.value END) FROM TASK_PMU_INFO i JOIN STRING_IDS s ON i.name = s.id "
                            "GROUP BY i.globalTaskId";
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr), SQLITE_OK);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
    std::vector<std::vector<std::string>> rows;
    while (sqlite3_step(raw) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int column = 0; column < 3; ++column) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
            row.push_back(text == nullptr ? "" : std::string(text, static_cast<size_t>(sqlite3_column_bytes(raw, column))));
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<int64_t> CaseTasks()
{
    std::vector<int64_t> tasks;
    for (size_t task = 0; task < VALUE_CASES.size(); ++task) {
        tasks.push_back(static_cast<int64_t>(task + 10));
    }
    return tasks;
}

TEST(PmuTaskCountersTest, FoldedValuesAreThoseOfSqliteMax)
{
    const Connection db = OpenMemory(CasesSql());
    const auto slots = PmuTaskCounters::ReadSlotIds(db.get(), {"c", "d"});
    ASSERT_TRUE(slots.has_value());
    EXPECT_EQ(*slots, (PmuTaskCounters::SlotIds{{1, 3}, {2}}));
    const auto counters = PmuTaskCounters::Read(db.get(), *slots, CaseTasks());
    ASSERT_TRUE(counters.has_value());
    auto grouped = GroupedTexts(db.get());
    // The group of the rows of no task, which joins no kernel.
    ASSERT_EQ(grouped.size(), VALUE_CASES.size() + 1);
    ASSERT_EQ(grouped.front()[0], "");
    grouped.erase(grouped.begin());
    for (const auto& row : grouped) {
        const int64_t task = std::stoll(row[0]);
        SCOPED_TRACE(::testing::PrintToString(VALUE_CASES[static_cast<size_t>(task - 10)]));
        EXPECT_EQ(counters->Text(counters->Find(task), 0), row[1]);
        EXPECT_EQ(counters->Text(counters->Find(task), 1), row[2]);
    }
    // A task without counter rows, and a slot past the last.
    EXPECT_EQ(counters->Find(5), PmuTaskCounters::NO_TASK);
    EXPECT_EQ(counters->Text(PmuTaskCounters::NO_TASK, 0), "");
    EXPECT_EQ(counters->Text(counters->Find(10), 2), "");
}

// Task ids far apart (looked up by search) and close together (by a table), negative ones too.
TEST(PmuTaskCountersTest, TasksAreFoundWhereverTheirIdsLie)
{
    for (const std::vector<int64_t>& tasks : std::vector<std::vector<int64_t>>{
             {-9000000000000, -3, 5, 1000000000}, {-3, -1, 0, 2, 5}}) {
        std::string sql = "CREATE TABLE STRING_IDS(id INTEGER PRIMARY KEY, value TEXT); INSERT INTO STRING_IDS "
                          "VALUES (1, 'c'); CREATE TABLE TASK_PMU_INFO(globalTaskId INTEGER, name INTEGER, value);";
        for (const int64_t task : tasks) {
            sql += "INSERT INTO TASK_PMU_INFO VALUES (" + std::to_string(task) + ", 1, " + std::to_string(task * 2) + ");";
        }
        const Connection db = OpenMemory(sql);
        const auto counters = PmuTaskCounters::Read(db.get(), {{1}}, tasks);
        ASSERT_TRUE(counters.has_value());
        for (const int64_t task : tasks) {
            EXPECT_EQ(counters->Text(counters->Find(task), 0), std::to_string(task * 2)) << task;
        }
        EXPECT_EQ(counters->Find(1), PmuTaskCounters::NO_TASK);
        EXPECT_EQ(counters->Find(6), PmuTaskCounters::NO_TASK);
        EXPECT_EQ(counters->Find(-4), PmuTaskCounters::NO_TASK);
    }
}

// Where the fold could give other values than the grouping, it gives none.
TEST(PmuTaskCountersTest, NothingWhereTheFoldIsNotExact)
{
    const std::string base = CasesSql();
    const auto slots = PmuTaskCounters::SlotIds{{1, 3}, {2}};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a name id that is a text", "INSERT INTO TASK_PMU_INFO VALUES (10, '1x', 5);"},
        {"a name id that is a real", "INSERT INTO TASK_PMU_INFO VALUES (10, 1.5, 5);"},
        {"a task id that is a text", "INSERT INTO TASK_PMU_INFO VALUES ('10x', 1, 5);"},
        {"a task the map does not hold", "INSERT INTO TASK_PMU_INFO VALUES (500, 1, 5);"},
        {"no counter table", "DROP TABLE TASK_PMU_INFO;"},
    };
    for (const auto& [what, sql] : cases) {
        SCOPED_TRACE(what);
        const Connection db = OpenMemory(base + sql);
        EXPECT_FALSE(PmuTaskCounters::Read(db.get(), slots, CaseTasks()).has_value());
    }
    sqlite3* raw = nullptr;
    sqlite3_open(":memory:", &raw);
    const Connection utf16(raw, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(raw, ("PRAGMA encoding = 'UTF-16le';" + base).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(PmuTaskCounters::Read(raw, slots, CaseTasks()).has_value());
    const Connection textIds = OpenMemory("CREATE TABLE STRING_IDS(id, value TEXT); INSERT INTO STRING_IDS VALUES ('1', 'c');");
    EXPECT_FALSE(PmuTaskCounters::ReadSlotIds(textIds.get(), {"c"}).has_value());
}

}  // namespace
