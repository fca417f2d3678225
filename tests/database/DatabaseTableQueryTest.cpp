// Table inspection, the generic filtered and paged table-view queries, and the builders of
// hand-written table-view queries.
#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/Database.h"
#include "platform/CodePage.h"
#include "tests/database/DatabaseTestSupport.h"

using DatabaseTest::HasExact;
using DatabaseTest::LogCapture;
using DatabaseTest::OpenedDatabase;
using Vorn::LogLevel;
using Vorn::Module::Database;
using Vorn::Module::TableColumn;
using Vorn::Module::TableQueryParams;

namespace {

// These tests build small SQLite tables through `OpenedDatabase` and compare what `Database`
// returns with rows and SQL text written out by hand. The table-view tests share the "items" table
// that `SetUp` fills: a test adjusts a `TableQueryParams`, passes it with the column list to
// `QueryCount` or `QueryByPage`, and checks the rows. The builder tests check the static functions
// that make SQL fragments and those that bind their values; both must get the same filters and
// allowed columns, or placeholders and values drift apart. The last tests cover turning cells and
// digit characters into text and numbers.
constexpr uint64_t MAX_U64 = std::numeric_limits<uint64_t>::max();

// Table "items": ids 1..35, names "Item_<id>", note NULL for multiples of 5 and '' for
// multiples of 7, else "n<id>".
class TableViewTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests can index
    // `columns[0]` to `columns[2]` without checking the size again.
    void SetUp() override
    {
        std::string sql = "CREATE TABLE items(id INTEGER, name TEXT, note TEXT);";
        for (int id = 1; id <= 35; ++id) {
            // The test for 5 comes first, so id 35, a multiple of both 5 and 7, gets NULL and not
            // ''. The empty notes are therefore those of 7, 14, 21 and 28.
            const std::string note = id % 5 == 0 ? "NULL" : id % 7 == 0 ? "''" : "'n" + std::to_string(id) + "'";
            sql += "INSERT INTO items VALUES (" + std::to_string(id) + ", 'Item_" + std::to_string(id) + "', " + note +
                   ");";
        }
        ASSERT_TRUE(fixture.db.ExecSql(sql));
        // The column list is read back from the database, because the queries take it both as the
        // columns to select and as the names that filters and sorting may use.
        columns = fixture.db.GetTableColumns("items");
        ASSERT_EQ(columns.size(), 3U);
    }

    // Leaves filters and sorting unset. Pages count from 1, so `Params(10, 3)` asks for rows 21 to
    // 30.
    TableQueryParams Params(uint64_t pageSize, uint64_t currentPage)
    {
        TableQueryParams params;
        params.tableName = "items";
        params.pageSize = pageSize;
        params.currentPage = currentPage;
        return params;
    }

    // Keeps the rows in the order the query gave them, so it checks sorting as well as content.
    // `at` throws if a row has no "id" cell, so "id" must be among `columns`.
    std::vector<std::string> Ids(const TableQueryParams& params)
    {
        std::vector<std::string> ids;
        for (const auto& row : fixture.db.QueryByPage(params, columns)) {
            ids.push_back(row.at("id"));
        }
        return ids;
    }

    // Both ends are included: `Range(21, 30)` gives ten ids. They are text because the query
    // returns its cells as text.
    static std::vector<std::string> Range(int first, int last)
    {
        std::vector<std::string> ids;
        for (int id = first; id <= last; ++id) {
            ids.push_back(std::to_string(id));
        }
        return ids;
    }

    // GoogleTest builds a new fixture object for each test, so a test may add tables of its own
    // without disturbing the others.
    OpenedDatabase fixture;
    std::vector<TableColumn> columns;
};

// The key, which names the cell in a result row, equals the column name here. A malformed table
// name and an unknown one both give an empty list, so a caller can't tell them apart by the
// result.
TEST_F(TableViewTest, ReportsColumnsAsTheDatabaseDeclaresThem)
{
    EXPECT_EQ(columns[0].name, "id");
    EXPECT_EQ(columns[0].type, "INTEGER");
    EXPECT_EQ(columns[0].key, "id");
    EXPECT_EQ(columns[2].name, "note");
    EXPECT_TRUE(fixture.db.GetTableColumns("items x").empty());
    EXPECT_TRUE(fixture.db.GetTableColumns("absent").empty());
}

TEST_F(TableViewTest, PagesByLimitAndOffset)
{
    struct Case {
        uint64_t pageSize;
        uint64_t currentPage;
        std::vector<std::string> ids;
    };
    // The offset is (currentPage - 1) * pageSize, so page 3 of 10 skips 20 rows. The huge cases
    // guard against wrapping: 2^63 * 2 is 2^64, which wraps to 0 in 64 bits and would show the
    // first page again. 2^63 * 1 fits unsigned but turns negative as a signed number, and SQLite
    // treats a negative offset as 0.
    const Case cases[] = {
        {10, 3, Range(21, 30)},
        {10, 1, Range(1, 10)},
        {10, 0, Range(1, 10)},   // page 0 reads the first page
        {10, 4, Range(31, 35)},  // a short last page
        {10, 5, {}},
        {0, 1, {}},               // a page size of 0 asks for no rows
        {MAX_U64, 1, Range(1, 35)},
        {10, MAX_U64, {}},          // offset beyond 64 bits: past every table
        {1ULL << 63, 3, {}},        // product beyond 64 bits
        {1ULL << 63, 2, {}},        // offset beyond the signed range SQLite takes
    };
    for (const auto& c : cases) {
        auto params = Params(c.pageSize, c.currentPage);
        // SQL promises no row order without ORDER BY, so the exact id lists need an explicit sort.
        params.orderBy = "id";
        params.order = "ascend";
        EXPECT_EQ(Ids(params), c.ids) << c.pageSize << " x " << c.currentPage;
    }
}

TEST_F(TableViewTest, OrdersByAnAllowedColumnOnly)
{
    auto params = Params(3, 1);
    params.orderBy = "id";
    params.order = "descend";
    EXPECT_EQ(Ids(params), (std::vector<std::string>{"35", "34", "33"}));
    // The order word is matched exactly: "descend" alone reverses the rows here, while "DESC" and
    // "descend " with its trailing space fall back to ascending.
    for (const std::string order : {"ascend", "DESC", "descend "}) {
        params.order = order;
        EXPECT_EQ(Ids(params), (std::vector<std::string>{"1", "2", "3"})) << order;
    }

    LogCapture log;
    // An unknown sort column yields no rows at all, unlike an unknown order word or filter column.
    // The names are compared with case, so "ID" is refused although SQLite itself would accept it
    // for "id". The refusal is silent, as the empty log below shows.
    for (const std::string column : {"bogus", "id\" DESC --", "ID"}) {
        params.orderBy = column;
        EXPECT_TRUE(fixture.db.QueryByPage(params, columns).empty()) << column;
    }
    EXPECT_TRUE(log.Records().empty());
}

// The value may match anywhere in the text, which is why an empty one finds all 35 rows. "Item_3_"
// needs one more character after the 3, so Item_3 itself is left out and 30 to 35 remain.
TEST_F(TableViewTest, LikeFiltersAreCaseInsensitivePatternsWithBoundValues)
{
    struct Case {
        std::string value;
        uint64_t count;
    };
    const Case cases[] = {
        {"ITEM_1", 11},          // Item_1, Item_10 .. Item_19
        {"m%5", 4},              // "%" inside the value acts as a pattern: 5, 15, 25, 35
        {"Item_3_", 6},          // "_" matches one character: 30 .. 35
        {"' OR '1'='1", 0},      // a value, never SQL
        {"", 35},
    };
    for (const auto& c : cases) {
        auto params = Params(100, 1);
        params.likeFilters = {{"name", c.value}};
        // The count and the page are separate queries that must apply the same filters, or a total
        // would disagree with the rows shown.
        EXPECT_EQ(fixture.db.QueryCount(params, columns), c.count) << c.value;
        EXPECT_EQ(fixture.db.QueryByPage(params, columns).size(), c.count) << c.value;
    }
}

TEST_F(TableViewTest, UnknownFilterColumnsAreDroppedAndBindsStayAligned)
{
    auto params = Params(100, 1);
    // A dropped filter must lose both its condition and its value. If "zzz" were still bound, it
    // would land in the placeholder for name and nothing would match. With both unknown names
    // gone, "item_2" and id 25 are left, which together match Item_25.
    params.likeFilters = {{"bogus", "zzz"}, {"name\") OR 1=1 --", "x"}, {"name", "item_2"}};
    params.equalFilters = {{"missing", "1"}, {"id", "25"}};
    EXPECT_EQ(fixture.db.QueryCount(params, columns), 1U);
    EXPECT_EQ(Ids(params), std::vector<std::string>{"25"});

    // A filter on a real column the caller did not list is dropped too.
    const std::vector<TableColumn> idOnly{columns[0]};
    // This pattern matches no row, so a count of 1 proves that the filter was dropped. The same
    // params with the full `columns` list would count 0.
    params.likeFilters = {{"name", "no such name"}};
    params.equalFilters = {{"id", "7"}};
    EXPECT_EQ(fixture.db.QueryCount(params, idOnly), 1U);
    const auto rows = fixture.db.QueryByPage(params, idOnly);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0], (Database::Row{{"id", "7"}}));
}

// Id 5 has a NULL note and id 7 an empty one. Both come back as "0", so a reader of the row can't
// tell them from a stored 0.
TEST_F(TableViewTest, EmptyAndNullCellsReadAsZero)
{
    auto params = Params(100, 1);
    params.equalFilters = {{"id", "5"}};
    auto rows = fixture.db.QueryByPage(params, columns);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0], (Database::Row{{"id", "5"}, {"name", "Item_5"}, {"note", "0"}}));
    params.equalFilters = {{"id", "7"}};
    rows = fixture.db.QueryByPage(params, columns);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].at("note"), "0");
}

// The refused names differ in kind: two are malformed, "absent" is well formed but unknown,
// "sqlite_master" is SQLite's own schema table, and one is empty. Each gives a count of 0 and no
// rows.
TEST_F(TableViewTest, RefusesTablesThatAreNotTablesOfTheDatabase)
{
    for (const std::string table : {"items x", "items;", "absent", "sqlite_master", ""}) {
        auto params = Params(10, 1);
        params.tableName = table;
        EXPECT_EQ(fixture.db.QueryCount(params, columns), 0U) << table;
        EXPECT_TRUE(fixture.db.QueryByPage(params, columns).empty()) << table;
    }
    // With no columns there is nothing to select, so the page is empty, yet the count still sees
    // all 35 rows because it needs no column list.
    EXPECT_TRUE(fixture.db.QueryByPage(Params(10, 1), {}).empty());
    EXPECT_EQ(fixture.db.QueryCount(Params(10, 1), {}), 35U);
}

TEST_F(TableViewTest, ColumnNamesWithQuotesAreQuotedNotPasted)
{
    // Inside a quoted SQL identifier a doubled quote stands for one, so the first column is really
    // named odd"col. The second is an SQL keyword and works as a column name only when quoted.
    ASSERT_TRUE(fixture.db.ExecSql("CREATE TABLE quirky(\"odd\"\"col\" TEXT, \"select\" INTEGER);"
                                   "INSERT INTO quirky VALUES ('Alpha', 1), ('beta', 2);"));
    const auto quirkyColumns = fixture.db.GetTableColumns("quirky");
    ASSERT_EQ(quirkyColumns.size(), 2U);
    // The key holds the plain name without SQL quoting. Filters, sorting and row lookups use this
    // plain form, and the quotes are added when the SQL is built.
    EXPECT_EQ(quirkyColumns[0].key, "odd\"col");
    TableQueryParams params;
    params.tableName = "quirky";
    params.pageSize = 10;
    params.currentPage = 1;
    params.likeFilters = {{"odd\"col", "ALP"}};
    params.orderBy = "select";
    params.order = "descend";
    EXPECT_EQ(fixture.db.QueryCount(params, quirkyColumns), 1U);
    const auto rows = fixture.db.QueryByPage(params, quirkyColumns);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0], (Database::Row{{"odd\"col", "Alpha"}, {"select", "1"}}));
}

// Column names and cell values are both compared with case here, unlike the like filters. A
// well-formed but unknown table or column simply gives false.
TEST_F(TableViewTest, ChecksColumnsAndValuesOfKnownTablesOnly)
{
    EXPECT_TRUE(fixture.db.CheckColumnExist("items", "name"));
    EXPECT_FALSE(fixture.db.CheckColumnExist("items", "Name"));
    EXPECT_FALSE(fixture.db.CheckColumnExist("absent", "name"));
    EXPECT_TRUE(fixture.db.CheckStringInColumn("items", "name", "Item_3"));
    EXPECT_FALSE(fixture.db.CheckStringInColumn("items", "name", "item_3"));
    EXPECT_FALSE(fixture.db.CheckStringInColumn("items", "bogus", "x"));

    // Names with a space are rejected with a message as well as false. The capture starts after
    // the checks above, and the comparison is of the whole list, so exactly these two messages
    // must appear, in call order.
    LogCapture log;
    EXPECT_FALSE(fixture.db.CheckColumnExist("items x", "name"));
    EXPECT_FALSE(fixture.db.CheckStringInColumn("items", "name or 1", "x"));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                  "There is an SQL injection attack when check column. Table name: items x",
                                  "There is an SQL injection attack when check string in column."}));
}

TEST_F(TableViewTest, FindsTablesByPrefixAndTellsWhetherTheyHoldRows)
{
    ASSERT_TRUE(fixture.db.ExecSql("CREATE TABLE block_1(x);CREATE TABLE blockX2(x);CREATE TABLE other(x);"
                                   "CREATE TABLE \"select\"(x);INSERT INTO \"select\" VALUES (1);"));
    // The underscore in the prefix acts as the one-character wildcard of LIKE, so blockX2 matches
    // "block_" too. Letter case is ignored, as the BLOCK_1 lookup shows.
    EXPECT_EQ(fixture.db.GetTableNamesByPrefix("block_"), (std::vector<std::string>{"block_1", "blockX2"}));
    EXPECT_EQ(fixture.db.GetTableNamesByPrefix("BLOCK_1"), std::vector<std::string>{"block_1"});
    EXPECT_TRUE(fixture.db.HasTableData("items"));
    EXPECT_TRUE(fixture.db.HasTableData("select"));
    EXPECT_FALSE(fixture.db.HasTableData("other"));
    EXPECT_FALSE(fixture.db.HasTableData("absent"));
    // The name must be treated as a name and not run as SQL; the check that "items" still exists
    // confirms that nothing was dropped.
    EXPECT_FALSE(fixture.db.HasTableData("items\"; DROP TABLE items; --"));
    EXPECT_TRUE(fixture.db.CheckTableExist("items"));
}

// Links come back in insertion order without the rows of other sources. Translations form a map,
// so for the repeated key "a" the later row wins: "second" replaces "first".
TEST(InferenceServiceReadersTest, ReadsDataLinksAndTranslations)
{
    OpenedDatabase fixture;
    ASSERT_TRUE(fixture.db.ExecSql(
        "CREATE TABLE data_link(source_name TEXT, target_table TEXT, target_name TEXT);"
        "INSERT INTO data_link VALUES ('s', 't1', 'n1'), ('other', 'x', 'y'), ('s', 't2', 'n2');"
        "CREATE TABLE translate(key TEXT, value_en TEXT, value_zh TEXT);"
        "INSERT INTO translate VALUES ('a', 'first', '旧'), ('b', 'bee', ''), ('a', 'second', '中文');"));
    EXPECT_EQ(fixture.db.QueryDataLink("s"),
              (std::vector<std::pair<std::string, std::string>>{{"t1", "n1"}, {"t2", "n2"}}));
    EXPECT_TRUE(fixture.db.QueryDataLink("none").empty());

    const auto english = fixture.db.QueryTranslations(false);
    EXPECT_EQ(english.at("a"), "second");
    EXPECT_EQ(english.at("b"), "bee");
    EXPECT_EQ(fixture.db.QueryTranslations(true).at("a"), "中文");

    // The override stands in for a system whose code page is GBK. It is put back right after the
    // read, so the checks and later tests run without it. The expected bytes therefore also show
    // that the conversion happens inside `QueryTranslations`.
    Vorn::Platform::SetACPOverride(Vorn::Platform::CP_GBK_CODE_PAGE);
    const auto local = fixture.db.QueryTranslations(true);
    Vorn::Platform::SetACPOverride(0);
    EXPECT_EQ(local.at("a"), "\xD6\xD0\xCE\xC4");  // 中文 in code page 936
    EXPECT_EQ(local.at("b"), "");

    LogCapture log;
    // This database has no translate table, so preparing the query fails. The reader answers with
    // an empty map and a warning.
    OpenedDatabase empty;
    EXPECT_TRUE(empty.db.QueryTranslations(false).empty());
    EXPECT_TRUE(HasExact(log, "Query translate failed to prepare sql!", LogLevel::WARN));
}

// ---- Builders of hand-written queries ----

TEST(QueryBuilderTest, ConditionsQuoteAllowedColumnsAndDropTheRest)
{
    // The allowed set holds plain names, and the quoting, including the doubling of an inner
    // quote, happens in the builders. Each fragment starts with AND and carries its own spaces, so
    // it can be appended to a WHERE clause that already has a condition. A refused sort column
    // gives empty text here, which leaves the query unsorted.
    const Database::AllowedColumns allowed{"a", "b\"c"};
    EXPECT_EQ(Database::BuildLikeConditions({{"a", "x"}, {"b\"c", "y"}, {"zz", "q"}}, allowed),
              " AND \"a\" LIKE ?  AND \"b\"\"c\" LIKE ? ");
    EXPECT_EQ(Database::BuildRangeConditions({{"a", {1, 2}}, {"a) OR (1", {0, 0}}}, allowed),
              " AND (\"a\" BETWEEN ? AND ?) ");
    EXPECT_EQ(Database::BuildOrderBy("a", true, allowed), " ORDER BY \"a\" DESC ");
    EXPECT_EQ(Database::BuildOrderBy("b\"c", false, allowed), " ORDER BY \"b\"\"c\" ASC ");
    EXPECT_EQ(Database::BuildOrderBy("a; DROP", false, allowed), "");
    EXPECT_EQ(Database::BuildLikeConditions({}, allowed), "");
}

// Builders and binders must be called with the same filters, in the same order: like values, then
// ranges, then the page.
TEST(QueryBuilderTest, BindsFollowTheBuiltTextInOrder)
{
    OpenedDatabase fixture;
    ASSERT_TRUE(fixture.db.ExecSql("CREATE TABLE t(id INTEGER, name TEXT, size REAL);"
                                   "INSERT INTO t VALUES (1, 'Apple', 1.5), (2, 'apricot', 2.5), (3, 'banana', 3.5),"
                                   "(4, 'APPLE pie', 9.0), (5, 'grape', 2.0);"));
    const Database::AllowedColumns allowed{"id", "name", "size"};
    const Database::TextFilters like{{"bogus", "zzz"}, {"name", "ap"}};
    const Database::RangeFilters ranges{{"nope", {100, 200}}, {"size", {1.0, 3.0}}};
    // The "1=1" gives the fragments a condition to follow, so the SQL stays valid even if every
    // filter is dropped.
    const std::string sql = "SELECT id FROM t WHERE 1=1" + Database::BuildLikeConditions(like, allowed) +
                            Database::BuildRangeConditions(ranges, allowed) +
                            Database::BuildOrderBy("id", true, allowed) + " LIMIT ? OFFSET ? ";
    auto statement = fixture.db.CreatePreparedStatement(sql);
    ASSERT_NE(statement, nullptr);
    // SQLite numbers its parameters from 1, and each binder moves the index past what it bound.
    // The like value takes 1, the range 2 and 3, the page 4 and 5, which leaves 6. The unknown
    // "bogus" and "nope" filters take no slot.
    uint32_t index = 1;
    Database::BindLikeValues(like, allowed, statement->GetRawStatement(), index);
    Database::BindRangeFilters(ranges, allowed, statement->GetRawStatement(), index);
    Database::BindPage(1, 2, statement->GetRawStatement(), index);
    EXPECT_EQ(index, 6U);
    std::vector<int64_t> ids;
    auto rows = statement->ExecuteQuery();
    while (rows->Next()) {
        ids.push_back(rows->GetInt64("id"));
    }
    // Matching "ap" within sizes 1..3, descending: 5 (grape), 2, 1 -> the second page of one.
    EXPECT_EQ(ids, std::vector<int64_t>{2});
}

// A page size or page number of 0 or less binds -1 and 0, and SQLite reads a LIMIT of -1 as no
// limit. This differs from `QueryByPage`, where a page size of 0 returns no rows. In the last case
// the offset would be 4 * 2^62 = 2^64, so it is held at the largest signed 64-bit value.
TEST(QueryBuilderTest, BindPageBindsLimitAndOffset)
{
    OpenedDatabase fixture;
    struct Case {
        int64_t pageSize;
        int64_t currentPage;
        std::vector<std::string> bound;
    };
    const Case cases[] = {
        {20, 2, {"20", "20"}},
        {20, 1, {"20", "0"}},
        {0, 3, {"-1", "0"}},
        {10, 0, {"-1", "0"}},
        {-5, 2, {"-1", "0"}},
        {1LL << 62, 5, {"4611686018427387904", "9223372036854775807"}},  // offset overflow: past the end
    };
    for (const auto& c : cases) {
        // Selecting the placeholders themselves returns the bound values as a row, so no table is
        // needed.
        auto statement = fixture.db.CreatePreparedStatement("SELECT ?, ?;");
        uint32_t index = 1;
        Database::BindPage(c.pageSize, c.currentPage, statement->GetRawStatement(), index);
        EXPECT_EQ(index, 3U);
        auto rows = statement->ExecuteQuery();
        ASSERT_TRUE(rows->Next());
        EXPECT_EQ((std::vector<std::string>{rows->GetString(0), rows->GetString(1)}), c.bound)
            << c.pageSize << " x " << c.currentPage;
    }
}

TEST(QueryBuilderTest, FilterQueryAndPagingText)
{
    TableQueryParams params;
    params.tableName = "t";
    params.pageSize = 10;
    params.currentPage = 3;
    params.likeFilters = {{"a", "x"}, {"zz", "y"}};
    params.equalFilters = {{"b", "1"}};
    params.orderBy = "a";
    params.order = "descend";
    // The columns are passed already quoted, while the filters and the sort column carry plain
    // names; "zz" is not among them and disappears. The filter values stay placeholders, but the
    // page is written into the text as numbers: (3 - 1) * 10 gives OFFSET 20. The double spaces
    // come from joining padded fragments and belong to the exact match.
    EXPECT_EQ(Database::AppendOrderAndPage(params, {"\"a\"", "\"b\""}),
              "SELECT \"a\",\"b\" FROM \"t\" WHERE 1=1  AND lower(\"a\") LIKE lower(?)  AND \"b\" = ?  "
              "ORDER BY \"a\" DESC  LIMIT 10 OFFSET 20");
}

TEST(ColumnTextTest, WritesIntegersInFullAndFloatsWithThreeDecimals)
{
    OpenedDatabase fixture;
    // 9007199254740993 is 2^53 + 1, the first whole number a double can't hold, so a detour
    // through a double would end in 992. 5000000000 does the same job for 32-bit integers.
    auto statement = fixture.db.CreatePreparedStatement("SELECT 1.23456, 9007199254740993, 5000000000, NULL, 'x';");
    sqlite3_stmt* raw = statement->GetRawStatement();
    ASSERT_EQ(sqlite3_step(raw), SQLITE_ROW);
    EXPECT_EQ(Database::ColumnValueToString(SQLITE_FLOAT, raw, 0), "1.235");
    EXPECT_EQ(Database::ColumnValueToString(SQLITE_INTEGER, raw, 1), "9007199254740993");
    EXPECT_EQ(Database::ColumnValueToString(SQLITE_INTEGER, raw, 2), "5000000000");
    // The type passed in chooses the conversion, and text is not one this function handles, even
    // for a cell that holds text.
    EXPECT_EQ(Database::ColumnValueToString(SQLITE_TEXT, raw, 4), "Unknown type");
    // The cell is NULL although the caller says integer, so the NULL check has to look at the cell
    // itself.
    EXPECT_EQ(fixture.db.ColumnValueToStringOrNull(SQLITE_INTEGER, raw, 3), "NULL");
    EXPECT_EQ(fixture.db.ColumnValueToStringOrNull(SQLITE_FLOAT, raw, 0), "1.235");
}

// Real cells are written as a stream writes them, fixed with three decimals; the text of
// every kind of double must stay what it was.
TEST(ColumnTextTest, RealsReadAsAThreeDecimalStreamWritesThem)
{
    // The list covers signed zeros, values near a rounding tie such as 0.0005, and tiny values
    // such as -1e-300, which rounds to zero but keeps its sign as "-0.000". The largest double
    // needs 309 digits before the point, so a short fixed buffer could not hold its text.
    const std::vector<double> values = {0.0,
                                        -0.0,
                                        1.0,
                                        -1.0,
                                        0.0005,
                                        0.0015,
                                        2.0005,
                                        -2.0005,
                                        1.2345678901234567,
                                        123456.78949999999,
                                        -987654321.98765432,
                                        9007199254740993.0,
                                        1e-300,
                                        -1e-300,
                                        4.9e-324,
                                        1e21,
                                        1.7976931348623157e308,
                                        -1.7976931348623157e308,
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity()};
    OpenedDatabase fixture;
    auto statement = fixture.db.CreatePreparedStatement("SELECT ?;");
    sqlite3_stmt* raw = statement->GetRawStatement();
    for (const double value : values) {
        // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
        // must come before each new value.
        sqlite3_reset(raw);
        ASSERT_EQ(sqlite3_bind_double(raw, 1, value), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(raw), SQLITE_ROW);
        std::ostringstream stream;
        // The expected text is made from the double SQLite returns for the cell, so both sides
        // start from the same number.
        stream << std::fixed << std::setprecision(3) << sqlite3_column_double(raw, 0);
        EXPECT_EQ(Database::ColumnValueToString(SQLITE_FLOAT, raw, 0), stream.str()) << value;
    }
    // A real read from an integer or a text cell, as SQLite converts it.
    auto mixed = fixture.db.CreatePreparedStatement("SELECT 7, '2.71828', '1e999', '-abc', 1e999 * 0;");
    // Text cells are read by their leading number, so '2.71828' gives "2.718". Infinity times 0 is
    // not a number, which SQLite stores as NULL and reads as 0.0, giving "0.000".
    sqlite3_stmt* cells = mixed->GetRawStatement();
    ASSERT_EQ(sqlite3_step(cells), SQLITE_ROW);
    for (int column = 0; column < 5; ++column) {
        std::ostringstream stream;
        stream << std::fixed << std::setprecision(3) << sqlite3_column_double(cells, column);
        EXPECT_EQ(Database::ColumnValueToString(SQLITE_FLOAT, cells, column), stream.str()) << column;
    }
}

TEST(ParseDigitTest, ReadsOneDigitInItsBase)
{
    struct Case {
        char character;
        int32_t base;
        int32_t value;
    };
    // -1 marks a character that is no digit in the base, so '8' fails in base 8 and 'a' in base
    // 10, while hexadecimal takes both letter cases. In base 3 the character '5' still reads as 5,
    // so a result other than -1 is not proof that the digit is below the base.
    const Case cases[] = {{'7', 8, 7},   {'8', 8, -1},   {'f', 16, 15}, {'F', 16, 15}, {'g', 16, -1},
                          {'9', 10, 9},  {'a', 10, -1},  {'5', 3, 5},   {'-', 10, -1}, {' ', 16, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(Database::ParseDigit(c.character, c.base), c.value) << c.character << " base " << c.base;
    }
}

}  // namespace
