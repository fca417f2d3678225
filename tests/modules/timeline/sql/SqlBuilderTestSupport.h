#pragma once
// Runs built statement texts on fixture databases: prepare, bind in order, read every row as
// text. A test states the binds in the builder's placeholder order, and the run checks that
// the statement has exactly that many placeholders.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "database/SqliteHandle.h"
#include "database/SqliteStatement.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace SqlBuilderTest {

using Bind = std::variant<int64_t, double, std::string>;

struct Rows {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> cells;  // NULL reads as "NULL"

    size_t Size() const { return cells.size(); }
    // The cells of one column, in row order.
    std::vector<std::string> Column(std::string_view name) const;
};

class SqlFixture : public ::testing::Test {
protected:
    // Opens a database built by the builder (the imported-trace database runs with
    // case-sensitive LIKE, as the product opens it).
    void OpenTrace(const Vorn::Test::TraceDbBuilder& builder);
    void OpenProfiler(const Vorn::Test::ProfilerDbBuilder& builder);

    // A statement of the open database, prepared; fails the test when it does not prepare.
    std::unique_ptr<Vorn::Module::SqliteStatement> Prepare(const std::string& sql);
    // Prepares, checks the placeholder count, binds in order and reads every row.
    Rows Run(const std::string& sql, const std::vector<Bind>& binds);

    sqlite3* Connection() const { return connection.get(); }

private:
    void Open(const std::string& path, bool caseSensitiveLike);

    Vorn::Test::TempDir folder{"pendrask-sql"};
    Vorn::Module::SqliteConnectionHandle connection;
    int files = 0;
};

}  // namespace SqlBuilderTest
