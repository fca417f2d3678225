// The in-memory detail order against SQLite's own ORDER BY over the same values: mixed kinds
// (NULL, integers, reals, texts such as "NA", blobs), equal keys in both directions, and the
// top-K cut before the filters.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "modules/operator/KeptDetailOrder.h"
#include "modules/operator/KernelOrders.h"

namespace {

using Vorn::Module::Summary::DetailOrder;
using Vorn::Module::Summary::DetailScanRow;
using Vorn::Module::Summary::DeviceKernelOrders;
using Vorn::Module::Summary::KernelOrderQuery;
using Vorn::Module::Summary::KernelColumns;
using Vorn::Module::Summary::OrderDetailIds;
using Vorn::Module::Summary::ReadSortValue;
using Vorn::Module::Summary::TaskKernelRow;

struct Db {
    sqlite3* handle = nullptr;
    Db() { sqlite3_open(":memory:", &handle); }
    ~Db() { sqlite3_close(handle); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
};

// Durations and keys of every kind SQLite stores, with ties among them.
constexpr const char* ROWS =
    "CREATE TABLE t (id INTEGER PRIMARY KEY, duration, k, keep INTEGER);"
    "INSERT INTO t VALUES (1, 5, 'NA', 1), (2, 5.0, 3, 1), (3, NULL, 3.0, 0), (4, 'NA', NULL, 1),"
    " (5, 12.5, 'Add', 1), (6, 5, x'00', 1), (7, 12.5, 'Add', 0), (8, 0.5, 2.5, 1), (9, 5, 'add', 1),"
    " (10, -1, 9007199254740993, 1), (11, 'NA', 9007199254740992.0, 1), (12, 5, '', 1), (13, x'01', 'NA', 1);";

// Real durations only (the compact road), with ties, both zeros and keys of mixed kinds.
constexpr const char* REAL_ROWS =
    "CREATE TABLE t (id INTEGER PRIMARY KEY, duration, k, keep INTEGER);"
    "INSERT INTO t VALUES (1, 5.0, 'NA', 1), (2, 0.0, 3, 1), (3, -0.0, 3.0, 0), (4, 12.5, NULL, 1),"
    " (5, 12.5, 'Add', 1), (6, -3.25, x'00', 1), (7, 5.0, 'Add', 0), (8, 1e300, 2.5, 1), (9, 5.001, 'add', 1),"
    " (10, 0.0, 9007199254740993, 1), (11, 5.0, 'NA', 1);";

// Keys of one numeric kind (the compact key road), with ties: reals, then integers.
constexpr const char* REAL_KEY_ROWS =
    "CREATE TABLE t (id INTEGER PRIMARY KEY, duration, k, keep INTEGER);"
    "INSERT INTO t VALUES (1, 5.0, 2.5, 1), (2, 0.0, -0.0, 1), (3, 7.5, 0.0, 0), (4, 12.5, 2.5, 1),"
    " (5, 12.5, -1e300, 1), (6, 5.0, 2.5, 1), (7, 5.0, 9.75, 0), (8, 1.0, 2.5, 1);";
constexpr const char* INTEGER_KEY_ROWS =
    "CREATE TABLE t (id INTEGER PRIMARY KEY, duration, k, keep INTEGER);"
    "INSERT INTO t VALUES (1, 5.0, 3, 1), (2, 0.0, 0, 1), (3, 7.5, -2, 0), (4, 12.5, 3, 1),"
    " (5, 12.5, 9223372036854775807, 1), (6, 5.0, 3, 1), (7, 5.0, -9223372036854775808, 0), (8, 1.0, 3, 1);";

std::vector<int64_t> SqliteIds(Db& db, const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db.handle, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    std::vector<int64_t> ids;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        ids.push_back(sqlite3_column_int64(statement, 0));
    }
    sqlite3_finalize(statement);
    return ids;
}

std::vector<DetailScanRow> ScanRows(Db& db, Vorn::Module::Summary::SortTexts& texts)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db.handle, "SELECT id, duration, k, keep FROM t", -1, &statement, nullptr);
    std::vector<DetailScanRow> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        DetailScanRow row;
        row.id = sqlite3_column_int64(statement, 0);
        row.duration = ReadSortValue(statement, 1, texts);
        row.key = ReadSortValue(statement, 2, texts);
        row.kept = sqlite3_column_int(statement, 3) != 0;
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return rows;
}

void ExpectEveryCutFilterAndDirectionOf(const char* table, size_t minPartRows)
{
    Db db;
    ASSERT_EQ(sqlite3_exec(db.handle, table, nullptr, nullptr, nullptr), SQLITE_OK);
    for (const int64_t topK : {int64_t{-1}, int64_t{0}, int64_t{4}, int64_t{7}, int64_t{100}}) {
        for (const std::string direction : {"", "ASC", "DESC"}) {
            const std::string inner =
                "SELECT * FROM (SELECT * FROM t ORDER BY duration DESC, id LIMIT " + std::to_string(topK) + ")";
            const std::string sql =
                "SELECT id FROM (" + inner + ") WHERE keep = 1" + (direction.empty() ? "" : " ORDER BY k " + direction);
            DetailOrder order;
            order.topK = topK;
            order.byKey = !direction.empty();
            order.ascending = direction == "ASC";
            order.minPartRows = minPartRows;
            Vorn::Module::Summary::SortTexts texts;
            auto rows = ScanRows(db, texts);
            EXPECT_EQ(OrderDetailIds(std::move(rows), texts, order), SqliteIds(db, sql)) << sql;
        }
    }
}

TEST(KeptDetailOrderTest, EveryCutFilterAndDirectionMatchesSqlite)
{
    for (const char* table : {ROWS, REAL_ROWS, REAL_KEY_ROWS, INTEGER_KEY_ROWS}) {
        SCOPED_TRACE(table);
        ExpectEveryCutFilterAndDirectionOf(table, DetailOrder().minPartRows);
    }
}

// Many rows on the compact roads, durations and keys tied in long runs: the rows are put in
// their sorted places in place, cycle after cycle of the permutation.
TEST(KeptDetailOrderTest, ManyTiedRowsOnTheCompactRoadsMatchSqlite)
{
    std::string table = "CREATE TABLE t (id INTEGER PRIMARY KEY, duration, k, keep INTEGER); INSERT INTO t VALUES ";
    for (int id = 1; id <= 3000; ++id) {
        table += (id == 1 ? "(" : ", (") + std::to_string(id) + ", " + std::to_string((id * 7919) % 97) + ".25, " +
                 std::to_string((id * 31) % 13) + ".5, " + std::to_string(id % 5 != 0 ? 1 : 0) + ")";
    }
    table += ";";
    ExpectEveryCutFilterAndDirectionOf(table.c_str(), DetailOrder().minPartRows);
    ExpectEveryCutFilterAndDirectionOf(table.c_str(), 700);
}

// Sorts run in parts side by side and merged (two or three rows a part here) keep SQLite's order.
TEST(KeptDetailOrderTest, SortsInPartsMatchSqlite)
{
    for (const char* table : {ROWS, REAL_ROWS, REAL_KEY_ROWS, INTEGER_KEY_ROWS}) {
        for (const size_t minPartRows : {size_t{1}, size_t{2}, size_t{3}}) {
            SCOPED_TRACE(std::string(table) + " rows per part " + std::to_string(minPartRows));
            ExpectEveryCutFilterAndDirectionOf(table, minPartRows);
        }
    }
}

// Durations tied in long runs, starts in 13 values, a NULL duration among them or not, for the
// sorts in parts of a few hundred kernels.
std::string ManyKernels(bool withNull)
{
    std::string table = "CREATE TABLE t (id INTEGER PRIMARY KEY, duration, k, keep INTEGER); INSERT INTO t VALUES ";
    for (int id = 1; id <= 3000; ++id) {
        const std::string duration = withNull && id == 1500 ? "NULL" : std::to_string((id * 7919) % 97) + ".25";
        table += (id == 1 ? "(" : ", (") + std::to_string(id) + ", " + duration + ", " +
                 std::to_string((id * 31) % 13) + ", " + std::to_string(id % 5 != 0 ? 1 : 0) + ")";
    }
    return table + ";";
}

using KernelFilters = std::vector<std::pair<size_t, std::unordered_set<int64_t>>>;

// The block counts of `t`: of mixed kinds where its keys are, tied in runs, in the order ScanRows
// reads the rows.
std::vector<Vorn::Module::SortValue> ScanBlocks(Db& db, Vorn::Module::Summary::SortTexts& texts)
{
    EXPECT_EQ(sqlite3_exec(db.handle,
                           "ALTER TABLE t ADD COLUMN b; UPDATE t SET b = CASE WHEN id % 3 = 0 THEN k ELSE id % 4 END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db.handle, "SELECT b FROM t", -1, &statement, nullptr);
    std::vector<Vorn::Module::SortValue> blocks;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        blocks.push_back(ReadSortValue(statement, 0, texts));
    }
    sqlite3_finalize(statement);
    return blocks;
}

// A kernel row apart from its task row, as a file whose kernels have no key of their own gives it.
int64_t KernelRowOf(int64_t taskRow)
{
    return taskRow * 10 + 3;
}

// Every cut, order, direction and filter of `orders` (their kernels' core id `core`, block
// counts `blocks`) against SQLite's statement over `db`, with their kernel rows, and the filter
// on "keep" against the page's own sort of the scanned rows (the road before them).
void ExpectEveryQueryOf(const DeviceKernelOrders& orders, Db& db, const std::vector<DetailScanRow>& scanned,
                        const std::vector<Vorn::Module::SortValue>& blocks,
                        const Vorn::Module::Summary::SortTexts& texts, int64_t core)
{
    const std::vector<std::pair<std::string, KernelFilters>> filterSets = {
        {"1", {}}, {"keep = 1", {{0, {1}}}}, {"keep = 1 AND id % 2 = 1", {{0, {1}}, {1, {1, 5}}}},
        {"0", {{2, {}}}}, {"1", {{2, {core}}}}};
    for (const int64_t topK : {int64_t{-1}, int64_t{0}, int64_t{4}, int64_t{7}, int64_t{100}}) {
        for (const auto& [key, column] : std::vector<std::pair<KernelOrderQuery::Key, std::string>>{
                 {KernelOrderQuery::Key::NONE, ""},
                 {KernelOrderQuery::Key::START, "k"},
                 {KernelOrderQuery::Key::DURATION, "duration"},
                 {KernelOrderQuery::Key::BLOCK, "b"}}) {
            for (const bool ascending : {true, false}) {
                for (const auto& [condition, filters] : filterSets) {
                    const std::string sql =
                        "SELECT id FROM (SELECT * FROM (SELECT * FROM t ORDER BY duration DESC, id LIMIT " +
                        std::to_string(topK) + ")) WHERE " + condition +
                        (column.empty() ? "" : " ORDER BY " + column + (ascending ? " ASC" : " DESC"));
                    KernelOrderQuery query;
                    query.topK = topK;
                    query.key = key;
                    query.ascending = ascending;
                    query.filters = filters;
                    const std::vector<int64_t> ids = orders.Ids(query, texts);
                    EXPECT_EQ(ids, SqliteIds(db, sql)) << sql;
                    const std::optional<std::vector<TaskKernelRow>> pairs = orders.Pairs(query, texts);
                    ASSERT_TRUE(pairs.has_value());
                    ASSERT_EQ(pairs->size(), ids.size());
                    for (size_t at = 0; at < ids.size(); ++at) {
                        EXPECT_EQ((*pairs)[at].taskRow, ids[at]);
                        EXPECT_EQ((*pairs)[at].kernelRow, KernelRowOf(ids[at]));
                    }
                    if (condition == "keep = 1") {
                        std::vector<DetailScanRow> rows = scanned;
                        for (size_t at = 0; at < rows.size(); ++at) {
                            if (key == KernelOrderQuery::Key::DURATION) {
                                rows[at].key = rows[at].duration;
                            } else if (key == KernelOrderQuery::Key::BLOCK) {
                                rows[at].key = blocks[at];
                            }
                        }
                        DetailOrder order;
                        order.topK = topK;
                        order.byKey = key != KernelOrderQuery::Key::NONE;
                        order.ascending = ascending;
                        EXPECT_EQ(ids, OrderDetailIds(std::move(rows), texts, order)) << sql;
                    }
                }
            }
        }
    }
}

// The kernel orders kept per opening answer every cut, filter, order and direction as SQLite
// does over the same values, on every road of their sorts (compact keys of reals or integers,
// values compared) and their kept values (plain numbers or not, ids of 4 bytes or 8): "k" is
// the start time, "b" the block count, "keep" and the id's parity the name and type ids the
// filters test, the core id 7 or past 4 bytes; each kernel keeps a kernel row of its own. The
// kernels come in reverse, as a read in parts may give them.
TEST(KeptDetailOrderTest, KeptKernelOrdersMatchSqlite)
{
    for (const std::string& table : {std::string(ROWS), std::string(REAL_ROWS), std::string(REAL_KEY_ROWS),
                                     std::string(INTEGER_KEY_ROWS), ManyKernels(false), ManyKernels(true)}) {
        for (const int64_t core : {int64_t{7}, int64_t{1} << 32U}) {
            for (const size_t minPartRows : {DetailOrder().minPartRows, size_t{2}, size_t{700}}) {
                SCOPED_TRACE(table.substr(0, 200) + " core " + std::to_string(core) + ", rows a part " +
                             std::to_string(minPartRows));
                Db db;
                ASSERT_EQ(sqlite3_exec(db.handle, table.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
                Vorn::Module::Summary::SortTexts texts;
                const std::vector<DetailScanRow> scanned = ScanRows(db, texts);
                const std::vector<Vorn::Module::SortValue> blocks = ScanBlocks(db, texts);
                KernelColumns kernels;
                for (size_t at = scanned.size(); at-- > 0;) {
                    const DetailScanRow& row = scanned[at];
                    kernels.Add(row.id, KernelRowOf(row.id), row.duration, row.key, blocks[at],
                                {row.kept ? 1 : 0, row.id % 2, core});
                }
                ExpectEveryQueryOf(DeviceKernelOrders(kernels, texts, minPartRows), db, scanned, blocks, texts, core);
            }
        }
    }
}

}  // namespace
