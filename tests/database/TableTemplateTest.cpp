// The table query template: composing (select lists, conditions, ordering, grouping), the
// IN / NOT IN forms, and execution with its failures, per thread and per record type.
#include <cstdint>
#include <functional>
#include <latch>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "database/Table.h"
#include "tests/database/DatabaseTestSupport.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/SqlFixture.h"

using Vorn::LogLevel;
using Vorn::Module::Timeline::DataType;
using Vorn::Module::Timeline::SqlValue;
using Vorn::Module::Timeline::Table;

namespace {

// A record type of our own, so the texts can be checked on short column names.
struct SamplePO {
    // The defaults matter: a field whose column was not selected keeps 0 or empty text.
    uint64_t id = 0;
    uint64_t a = 0;
    std::string b;
    uint64_t c = 0;
    uint64_t d = 0;
    uint64_t e = 0;
    std::string x;
    std::string y;
};

// Supplies what the query template needs from a table: its name and, for each column, a function
// that copies one result value into a record. Columns of the schema without an entry here can be
// selected but fill no field.
class SampleTable : public Table<SamplePO> {
public:
    const ColumnMappers& GetColumnMappers() const override
    {
        // Built once, on the first call, and returned by reference, so it has to outlive the call.
        // The language makes that first construction safe when two threads arrive together, as
        // they may in the thread test.
        static const ColumnMappers mappers{
            {"id", [](Record& row, ResultSetPtr& rows) { row.id = rows->GetUint64("id"); }},
            {"a", [](Record& row, ResultSetPtr& rows) { row.a = rows->GetUint64("a"); }},
            {"b", [](Record& row, ResultSetPtr& rows) { row.b = rows->GetStringByName("b"); }},
            {"c", [](Record& row, ResultSetPtr& rows) { row.c = rows->GetUint64("c"); }},
            {"d", [](Record& row, ResultSetPtr& rows) { row.d = rows->GetUint64("d"); }},
            {"e", [](Record& row, ResultSetPtr& rows) { row.e = rows->GetUint64("e"); }},
            {"x", [](Record& row, ResultSetPtr& rows) { row.x = rows->GetStringByName("x"); }},
            {"y", [](Record& row, ResultSetPtr& rows) { row.y = rows->GetStringByName("y"); }},
            // Reads a name the result never has, as a mapper does on a database without its column.
            {"broken", [](Record& row, ResultSetPtr& rows) { row.a = rows->GetUint64("not_a_result_column"); }},
        };
        return mappers;
    }

    const std::string& GetTableName() const override
    {
        static const std::string name("sample_rows");
        return name;
    }
};

struct OtherPO {
    uint64_t id = 0;
};

// A second record type, used to show that a pending query belongs to its record type and that
// running one leaves the other alone.
class OtherTable : public Table<OtherPO> {
public:
    const ColumnMappers& GetColumnMappers() const override
    {
        static const ColumnMappers mappers{
            {"id", [](Record& row, ResultSetPtr& rows) { row.id = rows->GetUint64("id"); }},
        };
        return mappers;
    }

    const std::string& GetTableName() const override
    {
        static const std::string name("other_rows");
        return name;
    }
};

// Returns a reference to the calling thread's pending query, not a copy: what it shows changes
// with the next call on a SampleTable in this thread.
const SampleTable::QueryState& SampleState()
{
    return SampleTable::GetQueryState();
}

// The texts, mappers and values must all be empty. Values left without their placeholders would be
// bound to the wrong places in the next query.
bool IsEmpty(const SampleTable::QueryState& state)
{
    return state.selectText.empty() && state.whereText.empty() && state.orderText.empty() &&
           state.groupText.empty() && state.selectedMappers.empty() && state.boundValues.empty();
}

// Counts occurrences that do not overlap, since the search goes on behind the whole piece. The
// piece must not be empty, or the position would never advance.
size_t CountOf(const std::string& text, const std::string& piece)
{
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

// Both ends are included, and last below first gives an empty list: Range(1, 0) is how the tests
// ask for no values.
std::vector<uint64_t> Range(uint64_t first, uint64_t last)
{
    std::vector<uint64_t> values;
    for (uint64_t value = first; value <= last; ++value) {
        values.push_back(value);
    }
    return values;
}

// Builds the text expected inside a literal list, such as "1, 2, 3" for 1 to 3, with no separator
// before the first number.
std::string JoinNumbers(uint64_t first, uint64_t last)
{
    std::string text;
    for (uint64_t value = first; value <= last; ++value) {
        text += (value == first ? "" : ", ") + std::to_string(value);
    }
    return text;
}

// An in-memory database for FindWithDatabase, recording every statement text SQLite prepares.
class RawDatabase {
public:
    RawDatabase()
    {
        if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
            // gtest's fatal assertions cannot be used in a constructor, so failure is reported by
            // an exception, which gtest turns into a failed test.
            throw std::runtime_error("cannot open an in-memory database");
        }
        // SQLite keeps this object's address for the callback, so the object must stay where it is
        // while the connection is open.
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &RawDatabase::OnStatement, this);
    }
    // A copy would close the same connection a second time, and its statements list would not
    // receive the traced texts.
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;
    // Unlike sqlite3_close, this form accepts statements that are not yet finalized and frees the
    // connection after the last of them.
    ~RawDatabase() { sqlite3_close_v2(db); }

    void Exec(const std::string& sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // Copied before the free below, because the text lives in memory that SQLite allocated
            // and sqlite3_free releases.
            const std::string message = error == nullptr ? "" : error;
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
        // The setup statements were traced as well; dropping them leaves just the texts of the
        // query under test.
        statements.clear();
    }

    sqlite3* Get() const { return db; }

    std::vector<std::string> statements;  // texts run since the last Exec

private:
    static int OnStatement(unsigned, void* context, void*, void* text)
    {
        // For this event SQLite passes the SQL text with its placeholders unexpanded, so the
        // record shows ? and not the bound values. The text is SQLite's own and is copied into the
        // list.
        static_cast<RawDatabase*>(context)->statements.emplace_back(static_cast<const char*>(text));
        return 0;
    }

    sqlite3* db = nullptr;
};

// Column c has no declared type, so SQLite stores numbers and texts there as they come. Column
// broken has a mapper that reads a name no result holds, and unmapped has no mapper.
const char* SAMPLE_SCHEMA =
    "CREATE TABLE sample_rows (id INTEGER, a INTEGER, b TEXT, c, d INTEGER, e INTEGER, x TEXT, y TEXT, "
    "broken INTEGER, unmapped TEXT);";

class TableTemplateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pending query belongs to the thread and record type, not to the table object.
        // Without this, a test that stopped halfway would pass its conditions on to the next one.
        table.ResetQuery();
        other.ResetQuery();
    }

    // Rows id 1..count with a = id, b = "n<id>", and one row "it's" (id count + 1).
    void FillSampleRows(RawDatabase& database, uint64_t count)
    {
        // A count of 3 gives (1, 1, 'n1'), (2, 2, 'n2'), (3, 3, 'n3') and (4, 0, 'it''s'). The
        // count must be at least 1, because the recursion makes its first row before it looks at
        // the limit.
        database.Exec(std::string(SAMPLE_SCHEMA) +
                      "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < " +
                      std::to_string(count) +
                      ") INSERT INTO sample_rows (id, a, b) SELECT v, v, 'n' || v FROM n;"
                      "INSERT INTO sample_rows (id, a, b) VALUES (" +
                      std::to_string(count + 1) + ", 0, 'it''s');");
    }

    // Keeps the order of the rows, so comparing the ids also checks the order in which they
    // arrived.
    std::vector<uint64_t> Ids(const std::vector<SamplePO>& rows)
    {
        std::vector<uint64_t> ids;
        for (const SamplePO& row : rows) {
            ids.push_back(row.id);
        }
        return ids;
    }

    SampleTable table;
    OtherTable other;
};

// ---- Select ----

TEST_F(TableTemplateTest, SelectWritesCommaAfterOneColumnAndSpacedCommasInsideSeveral)
{
    struct Case {
        const char* name;
        std::function<void(SampleTable&)> compose;
        std::string selectText;
        size_t mappers;
    };
    // The very first column has no separator. After it, the last column of a Select call follows a
    // bare comma and the others a spaced one: ("a", "b", "c") gives "a , b,c", and a further ("d",
    // "e") adds " , d,e".
    const std::vector<Case> cases{
        {"one column", [](SampleTable& t) { t.Select("a"); }, "SELECT a", 1},
        {"two one-column selects", [](SampleTable& t) { t.Select("a").Select("b"); }, "SELECT a,b", 2},
        {"two columns", [](SampleTable& t) { t.Select("a", "b"); }, "SELECT a,b", 2},
        {"three columns", [](SampleTable& t) { t.Select("a", "b", "c"); }, "SELECT a , b,c", 3},
        {"three then two", [](SampleTable& t) { t.Select("a", "b", "c").Select("d", "e"); },
         "SELECT a , b,c , d,e", 5},
        {"four columns", [](SampleTable& t) { t.Select("a", "b", "c", "d"); }, "SELECT a , b , c,d", 4},
    };
    for (const Case& testCase : cases) {
        // All cases compose on the same state, so each has to start from an empty query.
        table.ResetQuery();
        testCase.compose(table);
        EXPECT_EQ(SampleState().selectText, testCase.selectText) << testCase.name;
        EXPECT_EQ(SampleState().selectedMappers.size(), testCase.mappers) << testCase.name;
    }
}

TEST_F(TableTemplateTest, SelectOfAnUnmappedColumnKeepsTheColumnWithoutAMapper)
{
    DatabaseTest::LogCapture log;
    table.Select("a", "nope", "b");

    // The unknown name stays in the SQL text, so there can be fewer mappers than columns. This
    // shifts nothing, because a mapper reads its value by name and not by position.
    EXPECT_EQ(SampleState().selectText, "SELECT a , nope,b");
    ASSERT_EQ(SampleState().selectedMappers.size(), 2U);
    EXPECT_EQ(SampleState().selectedMappers[0], table.GetColumnMappers().at("a"));
    EXPECT_EQ(SampleState().selectedMappers[1], table.GetColumnMappers().at("b"));
    EXPECT_EQ(DatabaseTest::CountExact(log, "Select column is not exist", LogLevel::WARN), 1U);
}

// ---- Conditions, ordering, grouping ----

TEST_F(TableTemplateTest, EachComparisonAppendsItsFragmentAndOneValue)
{
    struct Case {
        std::function<void(SampleTable&)> compose;
        std::string whereText;
        SqlValue value;
    };
    // Each fragment brings its own " AND " because the finished statement opens with "WHERE 1 =
    // 1", which spares the first condition a special case. The IS NULL form has parentheses
    // because AND binds tighter than OR; without them its OR would split the neighbouring
    // conditions.
    const std::vector<Case> cases{
        {[](SampleTable& t) { t.Equal("a", uint64_t{7}); }, " AND a = ? ", uint64_t{7}},
        {[](SampleTable& t) { t.NotEqual("b", std::string("x")); }, " AND b != ? ", std::string("x")},
        {[](SampleTable& t) { t.LessEqual("c", uint32_t{3}); }, " AND c <= ? ", uint32_t{3}},
        {[](SampleTable& t) { t.GreaterEqual("c", uint64_t{4}); }, " AND c >= ? ", uint64_t{4}},
        {[](SampleTable& t) { t.Greater("d", uint64_t{5}); }, " AND d > ? ", uint64_t{5}},
        {[](SampleTable& t) { t.IsNullOrNotEqual("y", std::string("v")); }, " AND (y IS NULL OR y != ?) ",
         std::string("v")},
        {[](SampleTable& t) { t.Like("b", "Enqueue%"); }, " AND b LIKE ? ", std::string("Enqueue%")},
    };
    for (const Case& testCase : cases) {
        table.ResetQuery();
        testCase.compose(table);
        EXPECT_EQ(SampleState().whereText, testCase.whereText);
        // The kind of a value counts as well as its content, because it decides later how the
        // value is bound.
        EXPECT_EQ(SampleState().boundValues, std::vector<SqlValue>{testCase.value}) << testCase.whereText;
    }
}

TEST_F(TableTemplateTest, ConditionsJoinInCallOrderWithTheirValuesInPlaceholderOrder)
{
    table.Equal("x", std::string("first")).IsNullOrNotEqual("y", uint64_t{2}).Like("b", "a_c");

    // The double spaces come from one fragment's trailing space meeting the next one's leading
    // space. The nth value belongs to the nth question mark, so text and values must grow
    // together.
    EXPECT_EQ(SampleState().whereText, " AND x = ?  AND (y IS NULL OR y != ?)  AND b LIKE ? ");
    EXPECT_EQ(SampleState().boundValues,
              (std::vector<SqlValue>{std::string("first"), uint64_t{2}, std::string("a_c")}));
}

TEST_F(TableTemplateTest, OrderByAndGroupByJoinTheirColumns)
{
    // In these calls 1 sorts descending, while 0 and 2 both give ASC. Columns keep the order of
    // the calls.
    table.OrderBy("a", 0).OrderBy("b", 1).OrderBy("c", 2).GroupBy("d").GroupBy("e");

    EXPECT_EQ(SampleState().orderText, " ORDER BY a ASC  , b DESC  , c ASC ");
    EXPECT_EQ(SampleState().groupText, " GROUP BY d , e");
}

TEST_F(TableTemplateTest, ResetQueryEmptiesTheStateAndTheNextSelectStartsAgain)
{
    table.Select("a", "b").Equal("a", uint64_t{1}).In("c", {1, 2}).OrderBy("a", 1).GroupBy("b");
    ASSERT_FALSE(IsEmpty(SampleState()));

    table.ResetQuery();
    EXPECT_TRUE(IsEmpty(SampleState()));
    // Select writes the word SELECT when its text is still empty and a separator otherwise. A
    // leftover "SELECT a,b" would have turned into "SELECT a,b,d".
    table.Select("d");
    EXPECT_EQ(SampleState().selectText, "SELECT d");
}

TEST_F(TableTemplateTest, ThreadsComposeOnOneObjectWithoutSeeingEachOther)
{
    // Holds each thread until both have composed, so the two queries are pending at the same
    // moment. Without it one thread could finish and reset before the other began, and a shared
    // state would go unnoticed.
    std::latch bothComposed(2);
    auto compose = [this, &bothComposed](const std::string& column, uint64_t value, SampleTable::QueryState& seen) {
        table.Select(column).Equal(column, value);
        bothComposed.arrive_and_wait();
        // Copied inside the thread, since the main thread cannot see this thread's state, and
        // before the reset that empties it.
        seen = SampleState();
        table.ResetQuery();
    };
    SampleTable::QueryState first;
    SampleTable::QueryState second;
    // std::thread copies its arguments, so std::ref is needed for the state to land in the
    // caller's variable. That variable is read after the join.
    std::thread one(compose, "a", 1, std::ref(first));
    std::thread two(compose, "c", 2, std::ref(second));
    one.join();
    two.join();

    EXPECT_EQ(first.selectText, "SELECT a");
    EXPECT_EQ(first.whereText, " AND a = ? ");
    EXPECT_EQ(first.boundValues, std::vector<SqlValue>{uint64_t{1}});
    EXPECT_EQ(second.selectText, "SELECT c");
    EXPECT_EQ(second.whereText, " AND c = ? ");
    EXPECT_EQ(second.boundValues, std::vector<SqlValue>{uint64_t{2}});
    // Both threads used the same table object, yet the main thread's query has stayed empty.
    EXPECT_TRUE(IsEmpty(SampleState()));
}

TEST_F(TableTemplateTest, RecordTypesKeepSeparateQueriesAndObjectsOfOneTypeShareOne)
{
    RawDatabase database;
    database.Exec("CREATE TABLE other_rows (id INTEGER); INSERT INTO other_rows VALUES (1), (2);");

    SampleTable secondObject;
    table.Select("a").Equal("a", uint64_t{1});
    std::vector<OtherPO> rows;
    // This runs and clears the query of OtherPO while the one for SamplePO is still half composed.
    other.Select("id").Equal("id", uint64_t{2}).FindWithDatabase(database.Get(), rows);

    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].id, 2U);
    EXPECT_TRUE(OtherTable::GetQueryState().whereText.empty());
    // The pending sample query is untouched, and a second object of the class sees it.
    secondObject.Equal("b", std::string("z"));
    EXPECT_EQ(SampleState().selectText, "SELECT a");
    EXPECT_EQ(SampleState().whereText, " AND a = ?  AND b = ? ");
}

TEST_F(TableTemplateTest, DebugBuildsStopOnAConditionColumnTheTableDoesNotMap)
{
    // This style runs the test program afresh for the child process instead of only forking, which
    // is the sounder choice when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With NDEBUG defined, gtest expects no death and just runs the statement in this process. The
    // call then adds its fragment to the pending query, which is why the test ends with a reset.
    EXPECT_DEBUG_DEATH(table.Equal("not_mapped", uint64_t{1}), "mapped column");
    EXPECT_DEBUG_DEATH(table.In("not_mapped", std::vector<uint64_t>{1}), "mapped column");
    EXPECT_DEBUG_DEATH(table.OrderBy("not_mapped", 0), "mapped column");
    EXPECT_DEBUG_DEATH(table.GroupBy("not_mapped"), "mapped column");
    table.ResetQuery();
}

// ---- IN and NOT IN ----

TEST_F(TableTemplateTest, ShortSetListsBindEveryValueAndEmptyListsAreConstantConditions)
{
    struct Case {
        std::function<void(SampleTable&)> compose;
        std::string whereText;
        std::vector<SqlValue> bound;
    };
    // No value can be in an empty list, so IN becomes the false 1 = 0, and NOT IN, which excludes
    // nothing, becomes the true 1 = 1. Neither binds a value. Repeated values are kept: {4, 4}
    // gives two placeholders and two bound values.
    const std::vector<Case> cases{
        {[](SampleTable& t) { t.In("id", std::vector<uint64_t>{}); }, " AND 1 = 0 ", {}},
        {[](SampleTable& t) { t.In("b", std::vector<std::string>{}); }, " AND 1 = 0 ", {}},
        {[](SampleTable& t) { t.NotIn("id", std::vector<uint64_t>{}); }, " AND 1 = 1 ", {}},
        {[](SampleTable& t) { t.NotIn("b", std::vector<std::string>{}); }, " AND 1 = 1 ", {}},
        {[](SampleTable& t) { t.In("id", std::vector<uint64_t>{5}); }, " AND id IN ( ? ) ", {uint64_t{5}}},
        {[](SampleTable& t) { t.In("id", {1, 2, 3}); },
         " AND id IN ( ?, ?, ? ) ",
         {uint64_t{1}, uint64_t{2}, uint64_t{3}}},
        {[](SampleTable& t) { t.NotIn("id", {4, 4}); }, " AND id NOT IN ( ?, ? ) ", {uint64_t{4}, uint64_t{4}}},
        {[](SampleTable& t) { t.In("b", std::vector<std::string>{"it's", ""}); },
         " AND b IN ( ?, ? ) ",
         {std::string("it's"), std::string("")}},
    };
    for (const Case& testCase : cases) {
        table.ResetQuery();
        testCase.compose(table);
        EXPECT_EQ(SampleState().whereText, testCase.whereText);
        EXPECT_EQ(SampleState().boundValues, testCase.bound) << testCase.whereText;
    }
}

TEST_F(TableTemplateTest, SetListsAboveNineHundredValuesAreWrittenInChunks)
{
    struct Case {
        size_t count;
        size_t bound;
        size_t chunks;
    };
    // Up to 900 values are bound. One more and the whole list is written as literals, in chunks of
    // 900: 901 gives 900 + 1, 1800 gives two full chunks, and 1801 gives two full ones and a
    // single value. The cases stand on both sides of each step.
    for (const Case& testCase : {Case{900, 900, 1}, Case{901, 0, 2}, Case{1800, 0, 2}, Case{1801, 0, 3}}) {
        for (const bool negate : {false, true}) {
            table.ResetQuery();
            const std::vector<uint64_t> values = Range(1, testCase.count);
            negate ? table.NotIn("id", values) : table.In("id", values);
            const std::string& text = SampleState().whereText;
            const std::string head = negate ? "id NOT IN ( " : "id IN ( ";
            // A value need be in only one chunk to be IN the list, so those chunks join with OR.
            // To be NOT IN it must be missing from every chunk, so those join with AND; with OR, a
            // value found in one chunk would still pass through another.
            const std::string joiner = negate ? " )  AND id" : " )  OR id";
            EXPECT_EQ(SampleState().boundValues.size(), testCase.bound) << testCase.count;
            EXPECT_EQ(CountOf(text, "?"), testCase.bound) << testCase.count;
            EXPECT_EQ(CountOf(text, head), testCase.chunks) << testCase.count;
            EXPECT_EQ(CountOf(text, joiner), testCase.chunks - 1) << testCase.count;
        }
    }

    table.ResetQuery();
    table.In("id", Range(1, 901));
    // The outer parentheses keep the chunks together as one condition. Without them, rows matching
    // the second chunk would get past any condition composed before it.
    EXPECT_EQ(SampleState().whereText, " AND ( id IN ( " + JoinNumbers(1, 900) + " )  OR id IN ( 901 )  ) ");
    table.ResetQuery();
    table.NotIn("id", Range(1, 1801));
    EXPECT_EQ(SampleState().whereText, " AND ( id NOT IN ( " + JoinNumbers(1, 900) + " )  AND id NOT IN ( " +
                                           JoinNumbers(901, 1800) + " )  AND id NOT IN ( 1801 )  ) ");
}

TEST_F(TableTemplateTest, LiteralValuesAreDecimalDigitsOrQuotedTextsWithDoubledApostrophes)
{
    // 901 values are just enough to force the literal form.
    std::vector<uint64_t> numbers(901, 4);
    numbers[0] = 0;
    // Written as a literal, the maximum keeps all its digits; bound, it would be clamped to the
    // largest signed value.
    numbers[1] = std::numeric_limits<uint64_t>::max();
    table.In("id", numbers);
    EXPECT_EQ(SampleState().whereText.rfind(" AND ( id IN ( 0, 18446744073709551615, 4, 4, ", 0), 0U);
    // 901 values less the two replaced ones leave 899. The leading space keeps the digits 4 inside
    // the long number from being counted.
    EXPECT_EQ(CountOf(SampleState().whereText, " 4"), 899U);  // repeated values stay

    table.ResetQuery();
    std::vector<std::string> texts(901, "t");
    texts[0] = "it's";
    texts[1] = "";
    // Percent, underscore and double quote stand for themselves in an SQL text literal and pass
    // unchanged; just the apostrophe is doubled.
    texts[2] = "a b%_\"";
    // Index 900 is the 901st value and so stands alone in the second chunk. Its two apostrophes
    // become four, and the enclosing quotes make the six expected below.
    texts[900] = "''";
    table.NotIn("b", texts);
    const std::string& text = SampleState().whereText;
    EXPECT_EQ(text.rfind(" AND ( b NOT IN ( 'it''s', '', 'a b%_\"', 't', ", 0), 0U);
    EXPECT_NE(text.find(" )  AND b NOT IN ( '''''' )  ) "), std::string::npos);
    EXPECT_TRUE(SampleState().boundValues.empty());
}

TEST_F(TableTemplateTest, LiteralListsBindNothingSoLaterPlaceholdersStayAligned)
{
    // The 1000 ids are literals and add neither a question mark nor a value. Two placeholders
    // remain, for a and c, and "D" still meets the second; bound values without placeholders would
    // push it out of place.
    table.Equal("a", uint64_t{11}).In("id", Range(1, 1000)).Equal("c", std::string("D"));

    EXPECT_EQ(CountOf(SampleState().whereText, "?"), 2U);
    EXPECT_EQ(SampleState().boundValues, (std::vector<SqlValue>{uint64_t{11}, std::string("D")}));
}

TEST_F(TableTemplateTest, SetConditionsSelectTheSameRowsInBothForms)
{
    RawDatabase database;
    FillSampleRows(database, 2000);
    // The table holds ids 1 to 2001. For each count, IN must return 1 to count and NOT IN the
    // rest, so together they cover every row once. 0 tests the constant conditions, 900 the last
    // bound list and 901 the first literal one.
    for (const uint64_t count : {0, 1, 900, 901, 1800, 1801}) {
        std::vector<SamplePO> rows;
        table.Select("id").In("id", Range(1, count)).FindWithDatabase(database.Get(), rows);
        EXPECT_EQ(Ids(rows), Range(1, count)) << count;

        // Results are appended, so the rows of the first query have to go before the second is
        // checked.
        rows.clear();
        table.Select("id").NotIn("id", Range(1, count)).FindWithDatabase(database.Get(), rows);
        EXPECT_EQ(Ids(rows), Range(count + 1, 2001)) << count;
    }
}

TEST_F(TableTemplateTest, TextSetConditionsMatchTextsHoldingApostrophesInBothForms)
{
    RawDatabase database;
    FillSampleRows(database, 1000);
    // Two names are bound and 901 are written as literals, so the apostrophe goes through both
    // forms.
    for (const size_t count : {2, 901}) {
        // It comes first in the list, but its row has the highest id, 1001, which makes it the
        // last row when ordered by id.
        std::vector<std::string> names{"it's"};
        for (size_t i = 1; i < count; ++i) {
            names.push_back("n" + std::to_string(i));
        }
        std::vector<SamplePO> rows;
        table.Select("id", "b").In("b", names).OrderBy("id", 0).FindWithDatabase(database.Get(), rows);
        ASSERT_EQ(rows.size(), count) << count;
        EXPECT_EQ(rows.back().b, "it's");

        rows.clear();
        // In admits ids 1000 and 1001. NotIn then drops 1001, which holds "it's", and keeps 1000,
        // because the names go no further than n900. Either condition alone would give another
        // result.
        table.Select("id").NotIn("b", names).In("id", {1000, 1001}).FindWithDatabase(database.Get(), rows);
        EXPECT_EQ(Ids(rows), std::vector<uint64_t>{1000}) << count;  // two set conditions both apply
    }
}

// ---- Execution on a given connection ----

TEST_F(TableTemplateTest, TheStatementJoinsSelectTableWhereGroupAndOrderTexts)
{
    RawDatabase database;
    // Rows 1 and 2 pass a = 5 and form the groups p and q, which the descending order returns as
    // q, p. Row 3 also has q but is filtered out before the grouping.
    database.Exec(std::string(SAMPLE_SCHEMA) +
                  "INSERT INTO sample_rows (id, a, b) VALUES (1, 5, 'p'), (2, 5, 'q'), (3, 6, 'q');");
    std::vector<SamplePO> rows;
    table.Select("b", "a").Equal("a", uint64_t{5}).OrderBy("b", 1).GroupBy("b").FindWithDatabase(database.Get(),
                                                                                                     rows);

    ASSERT_EQ(database.statements.size(), 1U);
    // GROUP BY stands before ORDER BY although it was composed after it, because SQL accepts no
    // other order of the two.
    EXPECT_EQ(database.statements[0], "SELECT b,a FROM sample_rows WHERE 1 = 1  AND a = ?  GROUP BY b ORDER BY b DESC ");
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].b, "q");
    EXPECT_EQ(rows[1].b, "p");
    EXPECT_TRUE(IsEmpty(SampleState()));
}

TEST_F(TableTemplateTest, ValuesAreBoundByTheirKind)
{
    RawDatabase database;
    // Rows 1 and 2 hold the number 5 and the text '5'. The untyped column keeps them different, so
    // the row that comes back shows how the value was bound.
    database.Exec(std::string(SAMPLE_SCHEMA) +
                  "INSERT INTO sample_rows (id, c) VALUES (1, 5), (2, '5'), (3, 9223372036854775807), "
                  "(4, 4294967295);");
    struct Case {
        SqlValue value;
        std::vector<uint64_t> ids;
    };
    // The text "5" must find row 2 alone, and both integer kinds row 1 alone. 4294967295 finds row
    // 4, which it would miss if it were bound as a signed 32-bit -1.
    const std::vector<Case> cases{
        {std::string("5"), {2}},
        {uint64_t{5}, {1}},
        {uint32_t{5}, {1}},
        {uint32_t{4294967295U}, {4}},
        {std::numeric_limits<uint64_t>::max(), {3}},  // clamped to the largest signed value
    };
    for (const Case& testCase : cases) {
        std::vector<SamplePO> rows;
        table.Select("id").Equal("c", testCase.value).FindWithDatabase(database.Get(), rows);
        EXPECT_EQ(Ids(rows), testCase.ids) << testCase.value.index();
    }
}

TEST_F(TableTemplateTest, UnselectedAndUnmappedColumnsLeaveDefaultsAndRowsAppend)
{
    RawDatabase database;
    database.Exec(std::string(SAMPLE_SCHEMA) + "INSERT INTO sample_rows (id, a, unmapped) VALUES (1, 2, 'u'), "
                                               "(3, 4, 'v');");
    // One row is there beforehand, so the test can see that a query adds behind existing rows and
    // does not replace them.
    std::vector<SamplePO> rows(1);
    rows[0].b = "kept";
    // A column without a mapper still yields one record per result row, here two with default
    // fields at 1 and 2. The next query adds a = 4 and a = 2 at 3 and 4, which makes five in all.
    table.Select("unmapped").FindWithDatabase(database.Get(), rows);
    table.Select("a").OrderBy("a", 1).FindWithDatabase(database.Get(), rows);

    ASSERT_EQ(rows.size(), 5U);
    EXPECT_EQ(rows[0].b, "kept");
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(rows[i].id, 0U);
        EXPECT_EQ(rows[i].a, 0U);
        EXPECT_TRUE(rows[i].b.empty());
    }
    EXPECT_EQ(rows[3].a, 4U);
    EXPECT_EQ(rows[4].a, 2U);
    EXPECT_EQ(rows[3].id, 0U);
}

TEST_F(TableTemplateTest, AFailedPrepareOnAGivenConnectionIsLoggedAndClearsTheQuery)
{
    RawDatabase database;
    database.Exec(SAMPLE_SCHEMA);
    DatabaseTest::LogCapture log;
    std::vector<SamplePO> rows;
    // Nothing was selected, so the statement text starts at FROM and SQLite refuses to compile it.
    table.Equal("a", uint64_t{1}).OrderBy("a", 0).FindWithDatabase(database.Get(), rows);

    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(DatabaseTest::CountExact(log, "Failed prepare sql. near \"FROM\": syntax error", LogLevel::ERROR), 1U);
    EXPECT_TRUE(IsEmpty(SampleState()));
}

TEST_F(TableTemplateTest, AStepErrorIsLoggedAndTheRowsBeforeItStay)
{
    RawDatabase database;
    // The smallest signed 64-bit integer has no positive counterpart, since the largest is one
    // short of it.
    database.Exec(std::string(SAMPLE_SCHEMA) +
                  "INSERT INTO sample_rows (id, a, d) VALUES (1, 1, 1), (2, 2, 2), (3, 3, -9223372036854775808);");
    DatabaseTest::LogCapture log;
    std::vector<SamplePO> rows;
    // abs() of the smallest integer fails while the third row is stepped (no ordering, so
    // the rows are computed one step at a time).
    table.Select("id", "abs(d)").FindWithDatabase(database.Get(), rows);

    // abs(d) has no mapper, so the ids are what shows how far the reading got. In the message
    // below, code 1 is SQLITE_ERROR.
    EXPECT_EQ(Ids(rows), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(DatabaseTest::CountExact(log, "sample_rows Failed to read rows. code:1, integer overflow",
                                       LogLevel::ERROR),
              1U);
    EXPECT_TRUE(IsEmpty(SampleState()));
}

TEST_F(TableTemplateTest, AMapperExceptionReachesTheCallerAndTheQueryIsStillCleared)
{
    RawDatabase database;
    database.Exec(std::string(SAMPLE_SCHEMA) + "INSERT INTO sample_rows (id, broken) VALUES (1, 1), (2, 2);");
    std::vector<SamplePO> rows;
    try {
        // The table does have a column named broken, so the statement compiles; the failure comes
        // later, when the mapper asks the result for a name it lacks.
        table.Select("id", "broken").Equal("id", uint64_t{2}).FindWithDatabase(database.Get(), rows);
        // Reached when nothing was thrown, which would otherwise let the test go on unnoticed.
        FAIL() << "the missing result column must surface";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "unordered_map::at");
    }
    // The id mapper comes first in the select list, yet the half-filled record is not added to the
    // caller's rows.
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(IsEmpty(SampleState()));

    // The next query on the same object must work as usual; a condition left over from the failed
    // one would show up as an extra placeholder.
    table.Select("id").Equal("id", uint64_t{2}).FindWithDatabase(database.Get(), rows);
    EXPECT_EQ(Ids(rows), std::vector<uint64_t>{2});
}

// ---- Execution on a file's trace database ----

class TableExecutionTest : public TableTemplateTest {
protected:
    void SetUp() override
    {
        // Overriding SetUp replaces the base version, so it is called by hand to clear the pending
        // queries.
        TableTemplateTest::SetUp();
        // Stamped with the build's version: an imported-trace connection empties any other.
        Vorn::Test::WriteSqlDatabase(path, std::string(SAMPLE_SCHEMA) +
                                               "INSERT INTO sample_rows (id, a, b) VALUES (1, 10, 'x'), (2, 20, 'x'), "
                                               "(3, 30, 'y');PRAGMA user_version = " +
                                               Vorn::Module::Database::GetExpectedVersion() + ";");
        // Done after the file is complete, because from here on the id "file-1" leads Find,
        // FindInto and Count to this database.
        registration = std::make_unique<Vorn::Test::ScopedTraceDatabase>("file-1", path, DataType::TEXT);
    }

    // The order of these members matters. The path is built from the folder, and destruction runs
    // backwards, so the registration goes before the folder that holds its file.
    DatabaseTest::TempFolder folder;
    std::string path = folder.Path("trace.db");
    std::unique_ptr<Vorn::Test::ScopedTraceDatabase> registration;
};

TEST_F(TableExecutionTest, AFileWithoutTraceDatabaseGivesNothingAndClearsTheQuery)
{
    // Find, FindInto and Count each answer an unknown file with nothing: an empty list, untouched
    // rows, or 0. Each must still clear the query, or its conditions would join the next one
    // composed on this thread.
    EXPECT_TRUE(table.Select("a").Equal("a", uint64_t{1}).Find("no-such-file").empty());
    EXPECT_TRUE(IsEmpty(SampleState()));

    std::vector<SamplePO> rows(2);
    table.Select("a").In("id", std::vector<uint64_t>{1}).FindInto("no-such-file", rows);
    EXPECT_EQ(rows.size(), 2U);
    EXPECT_TRUE(IsEmpty(SampleState()));

    EXPECT_EQ(table.Select("a").GroupBy("a").Count("no-such-file"), 0U);
    EXPECT_TRUE(IsEmpty(SampleState()));

    table.Select("a");
    EXPECT_EQ(table.GetDbPath("no-such-file"), "");
    EXPECT_EQ(SampleState().selectText, "SELECT a");  // GetDbPath leaves the query alone
}

TEST_F(TableExecutionTest, FindIntoAppendsTheRowsOfEachQueryInTurn)
{
    std::vector<SamplePO> rows;
    table.Select("id", "a").Equal("b", std::string("x")).OrderBy("id", 1).FindInto("file-1", rows);
    table.Select("id").Equal("b", std::string("y")).FindInto("file-1", rows);

    // The first query gives 2 and 1, in descending order, and the second adds 3 behind them
    // without sorting again.
    EXPECT_EQ(Ids(rows), (std::vector<uint64_t>{2, 1, 3}));
    EXPECT_EQ(rows[0].a, 20U);
    EXPECT_EQ(rows[2].a, 0U);  // not selected
    EXPECT_TRUE(IsEmpty(SampleState()));
}

TEST_F(TableExecutionTest, GetDbPathBetweenComposingAndRunningLeavesTheQueryIntact)
{
    table.Select("id").Equal("a", uint64_t{30});
    // Asking for the path in the middle of composing must not run or clear the query; the
    // condition a = 30 then still finds row 3 alone.
    EXPECT_EQ(table.GetDbPath("file-1"), path);
    EXPECT_EQ(Ids(table.Find("file-1")), std::vector<uint64_t>{3});
}

TEST_F(TableExecutionTest, CountUsesOnlyTheConditionsAndClearsEverything)
{
    // The select list, ordering and grouping name columns the table lacks: Count must not use them.
    table.Select("nope").Equal("b", std::string("x")).OrderBy("a", 0).GroupBy("a");
    // Two rows have b = 'x'. Had the grouping by a been kept, each would form a group of its own
    // with a count of 1.
    EXPECT_EQ(table.Count("file-1"), 2U);
    EXPECT_TRUE(IsEmpty(SampleState()));

    // With no conditions left all three rows count, so the b = 'x' of the previous call is really
    // gone.
    EXPECT_EQ(table.Count("file-1"), 3U);
    EXPECT_EQ(table.In("id", std::vector<uint64_t>{}).Count("file-1"), 0U);
    EXPECT_TRUE(table.Select("id").In("id", std::vector<uint64_t>{}).Find("file-1").empty());
}

TEST_F(TableExecutionTest, AStatementThatCannotBePreparedIsLoggedWithTheTableName)
{
    DatabaseTest::LogCapture log;
    // Without a select list the statement does not compile. On this path the log names the table
    // at WARN level, whereas FindWithDatabase logs SQLite's reason as an error.
    EXPECT_TRUE(table.Equal("a", uint64_t{10}).Find("file-1").empty());
    EXPECT_TRUE(IsEmpty(SampleState()));
    EXPECT_EQ(DatabaseTest::CountExact(log, "sample_rows Failed to get stmt.", LogLevel::WARN), 1U);

    // A table the database lacks.
    EXPECT_TRUE(other.Select("id").Find("file-1").empty());
    EXPECT_EQ(other.Count("file-1"), 0U);
    // One record comes from Find and one from Count, since each prepares a statement of its own.
    EXPECT_EQ(DatabaseTest::CountExact(log, "other_rows Failed to get stmt.", LogLevel::WARN), 2U);
    EXPECT_TRUE(OtherTable::GetQueryState().selectText.empty());
}

TEST_F(TableExecutionTest, AMapperExceptionFromFindLeavesTheConnectionAndQueryClean)
{
    // The exception leaves Find while a connection is borrowed for the query, so both the return
    // of the connection and the clearing of the query have to happen on the way out.
    EXPECT_THROW(table.Select("broken").Find("file-1"), std::out_of_range);
    EXPECT_TRUE(IsEmpty(SampleState()));
    // The borrowed connection went back: the next query runs normally.
    EXPECT_EQ(Ids(table.Select("id").OrderBy("id", 0).Find("file-1")), (std::vector<uint64_t>{1, 2, 3}));
}

}  // namespace
