/*
 * Builds a fixture database file in a temporary folder, opens it read-only and runs statements on
 * it, giving every cell back as text. A test opens a trace or profiler database first, and both
 * ways end in Open, which replaces the connection that the later calls share. Run prepares the
 * text, binds the values by position and passes the statement to ReadRows, which steps it to its
 * end. Problems with SQL are reported as test failures, not as return values.
 */
#include "tests/modules/timeline/sql/SqlBuilderTestSupport.h"

#include <algorithm>
#include <stdexcept>

#include "database/SqlFunctions.h"

namespace SqlBuilderTest {

std::vector<std::string> Rows::Column(std::string_view name) const
{
    const auto found = std::find(columns.begin(), columns.end(), name);
    // A name that the result lacks throws, so a misspelled column can't pass for an empty one.
    if (found == columns.end()) {
        throw std::out_of_range("no result column " + std::string(name));
    }
    const auto index = static_cast<size_t>(found - columns.begin());
    std::vector<std::string> values;
    for (const auto& row : cells) {
        values.push_back(row[index]);
    }
    return values;
}

void SqlFixture::OpenTrace(const Vorn::Test::TraceDbBuilder& builder)
{
    // The counter gives each database its own file, so a second open in one test doesn't build
    // over the first.
    const std::string path = (folder / ("trace" + std::to_string(files++) + ".db")).string();
    builder.Build(path);
    Open(path, true);
}

void SqlFixture::OpenProfiler(const Vorn::Test::ProfilerDbBuilder& builder)
{
    const std::string path = (folder / ("profiler" + std::to_string(files++) + ".db")).string();
    builder.Build(path);
    Open(path, false);
}

void SqlFixture::Open(const std::string& path, bool caseSensitiveLike)
{
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // SQLite usually hands out a handle even when opening fails, so it's stored before the
    // assertion can leave the function.
    connection.reset(raw);
    ASSERT_EQ(code, SQLITE_OK) << path;
    // The functions every connection of the product has, which the statements call.
    ASSERT_TRUE(Vorn::Module::RegisterSqlFunctions(raw));
    if (caseSensitiveLike) {
        // LIKE ignores ASCII case by default, and this setting belongs to the connection, not the
        // file, so it's made after each open.
        ASSERT_EQ(sqlite3_exec(raw, "PRAGMA case_sensitive_like=1;", nullptr, nullptr, nullptr), SQLITE_OK);
    }
}

std::unique_ptr<Vorn::Module::SqliteStatement> SqlFixture::Prepare(const std::string& sql)
{
    auto statement = std::make_unique<Vorn::Module::SqliteStatement>(connection.get());
    EXPECT_TRUE(statement->Prepare(sql)) << statement->GetErrorMessage() << "\n" << sql;
    return statement;
}

Rows SqlFixture::Run(const std::string& sql, const std::vector<Bind>& binds)
{
    const auto statement = Prepare(sql);
    sqlite3_stmt* raw = statement->GetRawStatement();
    if (raw == nullptr) {
        return Rows();
    }
    // A wrong count is reported but the run goes on; SQLite reads a placeholder left unbound as
    // NULL.
    EXPECT_EQ(static_cast<size_t>(sqlite3_bind_parameter_count(raw)), binds.size()) << sql;
    for (const Bind& bind : binds) {
        const int32_t index = statement->TakeNextParamIndex();
        if (const auto* integer = std::get_if<int64_t>(&bind)) {
            statement->BindInt64(index, *integer);
        } else if (const auto* real = std::get_if<double>(&bind)) {
            statement->BindDouble(index, *real);
        } else {
            statement->BindText(index, std::get<std::string>(bind));
        }
    }
    return ReadRows(*statement);
}

Rows SqlFixture::ReadRows(Vorn::Module::SqliteStatement& statement)
{
    Rows rows;
    sqlite3_stmt* raw = statement.GetRawStatement();
    const int count = sqlite3_column_count(raw);
    for (int i = 0; i < count; ++i) {
        // Column names come from the prepared statement, before any step, so Column still works on
        // an empty result.
        rows.columns.emplace_back(sqlite3_column_name(raw, i));
    }
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(raw)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < count; ++i) {
            const unsigned char* text = sqlite3_column_text(raw, i);
            row.emplace_back(text == nullptr ? "NULL" : reinterpret_cast<const char*>(text));
        }
        rows.cells.push_back(std::move(row));
    }
    // The loop ends on any code but a row, and only SQLITE_DONE shows that the result was read to
    // its end.
    EXPECT_EQ(code, SQLITE_DONE) << sqlite3_errmsg(sqlite3_db_handle(raw)) << "\n" << sqlite3_sql(raw);
    return rows;
}

}  // namespace SqlBuilderTest
