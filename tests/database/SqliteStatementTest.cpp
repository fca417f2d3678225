// Statements, result sets, DatabaseException and CheckNotNull.
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "database/CheckNotNull.h"
#include "database/DatabaseException.h"
#include "database/SqliteStatement.h"
#include "tests/database/DatabaseTestSupport.h"

using Vorn::LogLevel;
using Vorn::Module::SqliteResultSet;
using Vorn::Module::SqliteStatement;

namespace {

// Exercises prepared statements, their result sets, the raw prepare and run functions,
// DatabaseException and CheckNotNull. The fixture gives a test an opened database with an empty
// numbers table; the test prepares statements through fixture.db and observes their effect through
// a result set or by reading the table back as text with fixture.Column. A statement is bound,
// executed, asked for its result code, and reset before it is run again. The tests outside the
// fixture open a raw connection of their own or need no database.
class SqliteStatementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a missing table is not
        // mistaken for a binding error.
        ASSERT_TRUE(fixture.db.ExecSql("CREATE TABLE numbers(value INTEGER, label TEXT);"));
    }

    // Binds one value through `bind` into a fresh insert and reads it back as stored.
    std::string StoreAndRead(const std::function<int32_t(SqliteStatement&)>& bind)
    {
        // Emptied first, so that the row read back below is the one just stored; one test calls
        // this helper several times.
        fixture.db.ExecSql("DELETE FROM numbers;");
        auto insert = fixture.db.CreatePreparedStatement("INSERT INTO numbers(value) VALUES (?);");
        EXPECT_EQ(bind(*insert), SQLITE_OK);
        EXPECT_TRUE(insert->Execute());
        // If the insert stored nothing, at() throws and the test fails there, where [] would read
        // past the end.
        return fixture.Column("SELECT value FROM numbers;").at(0);
    }

    // gtest builds a new fixture object for each test, so no rows carry over from one test to the
    // next.
    DatabaseTest::OpenedDatabase fixture;
};

TEST_F(SqliteStatementTest, UnsignedBindsClampOrWidenAsSigned64)
{
    // SQLite integers are signed 64-bit. 18446744073709551615 does not fit, and the bind stores
    // the largest signed value instead of letting it wrap to -1.
    EXPECT_EQ(StoreAndRead([](SqliteStatement& s) { return s.BindUint64(1, std::numeric_limits<uint64_t>::max()); }),
              "9223372036854775807");
    EXPECT_EQ(StoreAndRead([](SqliteStatement& s) { return s.BindUint64(1, 9223372036854775807ULL); }),
              "9223372036854775807");
    // As a signed 32-bit number this would be -1; widening to 64 bits before the bind keeps it
    // whole.
    EXPECT_EQ(StoreAndRead([](SqliteStatement& s) { return s.BindUint32(1, 4294967295U); }), "4294967295");
    EXPECT_EQ(StoreAndRead([](SqliteStatement& s) { return s.BindInt64(1, -7); }), "-7");
    // The argument is a temporary that is gone when the lambda returns, before Execute runs, so
    // BindText cannot merely point at the caller's bytes. The INTEGER column keeps "bc" as text
    // because it does not look like a number.
    EXPECT_EQ(StoreAndRead([](SqliteStatement& s) { return s.BindText(1, std::string("abc").substr(1)); }), "bc");
}

TEST_F(SqliteStatementTest, ReadsByNameWithTheFirstOfDuplicateNamesAndNumericRules)
{
    // Positions count from 0, so text, the ninth column, is number 8 below. 3000000000 lies above
    // the signed 32-bit maximum of 2147483647 but fits in 32 unsigned bits.
    auto statement = fixture.db.CreatePreparedStatement(
        "SELECT 1 AS v, 2 AS v, -5 AS negative64, -1 AS negative32, 3000000000 AS big32, 2.5 AS real, "
        "'' AS empty, NULL AS nullValue, 'x' AS text;");
    ASSERT_NE(statement, nullptr);
    auto rows = statement->ExecuteQuery();
    ASSERT_NE(rows, nullptr);
    // A new result set stands before its first row, so Next must succeed once before a value is
    // read.
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetInt64("v"), 1);
    // A negative number read as unsigned gives 0; plain conversion would turn -5 into
    // 18446744073709551611.
    EXPECT_EQ(rows->GetUint64("negative64"), 0U);
    EXPECT_EQ(rows->GetUint32("negative32"), 0U);
    // Unsigned 32-bit values above the signed range come back whole.
    EXPECT_EQ(rows->GetUint32("big32"), 3000000000U);
    EXPECT_DOUBLE_EQ(rows->GetDouble("real"), 2.5);
    EXPECT_EQ(rows->GetStringByName("empty"), "");
    // NULL reads as empty text here and as 0 below, so the value alone cannot tell NULL from a
    // real empty or zero.
    EXPECT_EQ(rows->GetStringByName("nullValue"), "");
    EXPECT_EQ(rows->GetInt64("nullValue"), 0);
    EXPECT_EQ(rows->GetStringByName("text"), "x");
    EXPECT_EQ(rows->GetString(8), "x");
    EXPECT_THROW(rows->GetInt64("missing"), std::out_of_range);
    // Pins the message too, since the lookup's own exception reaches the caller unchanged. That
    // something is thrown at all is checked by the line above.
    try {
        rows->GetStringByName("missing");
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "unordered_map::at");
    }
    EXPECT_FALSE(rows->Next());
    // Next returning false does not say why; SQLITE_DONE shows that the rows simply ran out.
    EXPECT_EQ(rows->GetResultCode(), SQLITE_DONE);
}

// A column found once by name reads by position as it reads by name.
TEST_F(SqliteStatementTest, ColumnsFoundOnceReadByPositionAsByName)
{
    auto statement = fixture.db.CreatePreparedStatement(
        "SELECT 1 AS v, 2 AS v, -5 AS negative, 9000000000 AS big, NULL AS nullValue, 0 AS zero;");
    ASSERT_NE(statement, nullptr);
    auto rows = statement->ExecuteQuery();
    ASSERT_NE(rows, nullptr);
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->FindColumn("v"), 0);  // the first of a repeated name
    // The getters throw on an unknown name, but FindColumn answers -1, so a caller has to test the
    // position before reading with it.
    EXPECT_EQ(rows->FindColumn("missing"), -1);
    for (const char* column : {"v", "negative", "big", "nullValue", "zero"}) {
        SCOPED_TRACE(column);
        const int32_t at = rows->FindColumn(column);
        EXPECT_EQ(rows->GetUint64At(at), rows->GetUint64(column));
        EXPECT_EQ(rows->IsNullAt(at), rows->IsNull(column));
    }
    // NULL and 0 both read as 0 through GetUint64At; IsNullAt is what separates them.
    EXPECT_TRUE(rows->IsNullAt(rows->FindColumn("nullValue")));
    EXPECT_FALSE(rows->IsNullAt(rows->FindColumn("zero")));
    EXPECT_EQ(rows->GetUint64At(rows->FindColumn("negative")), 0U);
    EXPECT_EQ(rows->GetUint64At(rows->FindColumn("big")), 9000000000U);
}

TEST_F(SqliteStatementTest, OnlyTheLastResultCodeDecidesWhetherRowsAreHandedOut)
{
    auto statement = fixture.db.CreatePreparedStatement("SELECT ? AS value;");
    ASSERT_NE(statement, nullptr);
    // The statement has one parameter, so index 5 is out of range. That code stays as the
    // statement's last result, and ExecuteQuery gives no rows because of it.
    EXPECT_EQ(statement->BindInt(5, 1), SQLITE_RANGE);
    EXPECT_EQ(statement->ExecuteQuery(), nullptr);

    // A bind that succeeds replaces the earlier error, so the same statement runs without a reset
    // or a new prepare.
    EXPECT_EQ(statement->BindInt(1, 42), SQLITE_OK);
    auto rows = statement->ExecuteQuery();
    ASSERT_NE(rows, nullptr);
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetInt64("value"), 42);
}

TEST_F(SqliteStatementTest, ExecuteSucceedsOnlyWhenTheStatementCompletes)
{
    // The row is needed: on an empty table the SELECT would finish at its first step and not stop
    // at SQLITE_ROW.
    fixture.db.ExecSql("INSERT INTO numbers VALUES (1, 'a');");
    auto select = fixture.db.CreatePreparedStatement("SELECT value FROM numbers;");
    EXPECT_FALSE(select->Execute());
    EXPECT_EQ(select->GetResultCode(), SQLITE_ROW);

    auto insert = fixture.db.CreatePreparedStatement("INSERT INTO numbers VALUES (2, 'b');");
    EXPECT_TRUE(insert->Execute());
    EXPECT_EQ(insert->GetResultCode(), SQLITE_DONE);
}

TEST_F(SqliteStatementTest, ResetRewindsTheIndexAndKeepsBoundValues)
{
    auto insert = fixture.db.CreatePreparedStatement("INSERT INTO numbers(value, label) VALUES (?, ?);");
    // Take returns the index and moves on, while GetNextParamIndex below only looks. Binding by
    // explicit index does not move the counter: after BindInt(1, 9) the next index is 2, not 3.
    EXPECT_EQ(insert->TakeNextParamIndex(), 1);
    insert->BindInt(1, 9);
    EXPECT_EQ(insert->TakeNextParamIndex(), 2);
    insert->BindText(2, "kept");
    EXPECT_TRUE(insert->Execute());

    // Resetting an SQLite statement leaves its bindings in place, so the second Execute inserts
    // the pair (9, "kept") again without a new bind.
    EXPECT_EQ(insert->Reset(), SQLITE_OK);
    EXPECT_EQ(insert->GetNextParamIndex(), 1);
    EXPECT_TRUE(insert->Execute());
    EXPECT_EQ(fixture.Column("SELECT label FROM numbers WHERE value = 9;"),
              (std::vector<std::string>{"kept", "kept"}));
}

TEST_F(SqliteStatementTest, StaticTextBindsTheCallersBytesAndClearBindingsLeavesNulls)
{
    auto insert = fixture.db.CreatePreparedStatement("INSERT INTO numbers(value, label) VALUES (?, ?);");
    // A static bind keeps pointing at these bytes, so the string must live, unchanged, until the
    // statement has run.
    const std::string label = "static";
    EXPECT_EQ(insert->BindInt(1, 1), SQLITE_OK);
    EXPECT_EQ(insert->BindTextStatic(2, label), SQLITE_OK);
    EXPECT_TRUE(insert->Execute());

    // An empty view is the empty text, never NULL.
    insert->Reset();
    EXPECT_EQ(insert->BindInt(1, 2), SQLITE_OK);
    // A default string_view holds a null data pointer, which SQLite would bind as NULL; the
    // expected row "2|" shows empty text instead.
    EXPECT_EQ(insert->BindTextStatic(2, std::string_view()), SQLITE_OK);
    EXPECT_TRUE(insert->Execute());

    insert->Reset();
    // Parameter 2 is not bound again and keeps the empty text, which gives the row "null|".
    EXPECT_EQ(insert->BindNull(1), SQLITE_OK);
    EXPECT_TRUE(insert->Execute());

    // Cleared bindings read NULL: nothing of the earlier texts is left behind.
    insert->Reset();
    EXPECT_EQ(insert->ClearBindings(), SQLITE_OK);
    EXPECT_TRUE(insert->Execute());
    // coalesce spells NULL as the word null, so it can be told from empty text in the joined
    // string.
    EXPECT_EQ(fixture.Column("SELECT coalesce(value, 'null') || '|' || coalesce(label, 'null') FROM numbers "
                             "ORDER BY rowid;"),
              (std::vector<std::string>{"1|static", "2|", "null|", "null|null"}));
}

TEST_F(SqliteStatementTest, FailedPrepareKeepsTheCodeAndMessage)
{
    auto statement = fixture.db.CreateStatement();
    ASSERT_NE(statement, nullptr);
    EXPECT_FALSE(statement->Prepare("SELECT FROM nowhere"));
    EXPECT_EQ(statement->GetResultCode(), SQLITE_ERROR);
    EXPECT_NE(statement->GetErrorMessage().find("syntax error"), std::string::npos);
    // Without a compiled statement both ways of running it report failure through their return
    // values.
    EXPECT_EQ(statement->ExecuteQuery(), nullptr);
    EXPECT_FALSE(statement->Execute());
}

// The raw road: a handle or nothing, SQLite's code either way; statements run in turn until one
// fails, which is logged with its reason.
TEST(RawStatementTest, AHandleOrTheCodeAndStatementsRunInTurn)
{
    using Vorn::Module::PrepareStatement;
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    // Takes over the raw connection and closes it. It is declared before count, so that statement
    // is finalized first.
    const Vorn::Module::SqliteConnectionHandle connection(raw);
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE numbers(value INTEGER);", nullptr, nullptr, nullptr), SQLITE_OK);
    int code = SQLITE_OK;
    EXPECT_EQ(PrepareStatement(raw, "SELECT FROM nowhere", &code), nullptr);
    EXPECT_EQ(code, SQLITE_ERROR);
    // A comment compiles to no statement, and SQLite counts that as success. An empty handle alone
    // is therefore not an error; the code has to be read too.
    EXPECT_EQ(PrepareStatement(raw, "-- nothing to run", &code), nullptr);
    EXPECT_EQ(code, SQLITE_OK);
    EXPECT_EQ(PrepareStatement(nullptr, "SELECT 1", &code), nullptr);
    EXPECT_EQ(code, SQLITE_MISUSE);

    const Vorn::Test::LogCapture log;
    // The first insert is committed on its own and survives the failure of the second; the third
    // is not tried.
    EXPECT_FALSE(Vorn::Module::RunStatements(
        raw, "INSERT INTO numbers VALUES (1); INSERT INTO nowhere VALUES (2); INSERT INTO numbers VALUES (3);",
        "Numbers statement"));
    EXPECT_TRUE(log.Contains("Numbers statement failed: no such table: nowhere"));
    // One text shows all the rows: "1" is right, "1,3" would mean that running went on after the
    // failure.
    const auto count = PrepareStatement(raw, "SELECT group_concat(value) FROM numbers", &code);
    ASSERT_NE(count, nullptr);
    ASSERT_EQ(sqlite3_step(count.get()), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(count.get(), 0)), "1") << "the first ran, not the last";
}

TEST_F(SqliteStatementTest, ResultSetStaysReadableAfterItsStatementAndConnectionAreGone)
{
    fixture.db.ExecSql("INSERT INTO numbers VALUES (1, 'a'), (2, 'b');");
    std::unique_ptr<SqliteResultSet> rows;
    {
        auto statement = fixture.db.CreatePreparedStatement("SELECT label FROM numbers ORDER BY value;");
        // The statement object dies at the closing brace, so the result set must itself keep the
        // compiled statement alive for Next to work.
        rows = statement->ExecuteQuery();
    }
    ASSERT_TRUE(rows->Next());
    // The second row is left unread, so the statement is still in the middle of its rows when the
    // connection closes.
    EXPECT_EQ(rows->GetStringByName("label"), "a");
    fixture.db.Close();
    rows.reset();  // finalizing after the close must be safe (sanitizer builds check it)
}

TEST(DatabaseExceptionTest, CarriesItsStaticMessage)
{
    try {
        throw Vorn::Module::DatabaseException("Failed to prepare sql.");
    } catch (const Vorn::Module::DatabaseException& error) {
        EXPECT_TRUE(error.messageSet);
        EXPECT_STREQ(error.message, "Failed to prepare sql.");
        EXPECT_STREQ(error.what(), "Failed to prepare sql.");
    }
}

TEST(CheckNotNullTest, LogsTheCallersStepAtWarningLevelOnlyForEmptyHandles)
{
    DatabaseTest::LogCapture log;
    std::unique_ptr<int> empty;
    auto full = std::make_unique<int>(1);
    EXPECT_FALSE(Vorn::Module::CheckNotNull(empty, "Query table info failed to prepare sql!"));
    EXPECT_TRUE(Vorn::Module::CheckNotNull(full, "never logged"));
    // A temporary shared_ptr is accepted as well, so the check is not tied to unique_ptr or to
    // named handles.
    EXPECT_TRUE(Vorn::Module::CheckNotNull(std::make_shared<int>(2), "never logged"));
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, LogLevel::WARN);
    EXPECT_EQ(records[0].message, "Query table info failed to prepare sql!");
}

}  // namespace
