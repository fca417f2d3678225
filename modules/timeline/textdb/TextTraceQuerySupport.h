#pragma once
// Small pieces the query operations of TextTraceDatabase share: binding a statement's values
// in placeholder order, request windows and pages, and device numbers given as text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "database/Database.h"
#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"

namespace Vorn::Module::Timeline::TextQuery {

// Binds at the statement's next free placeholders, in call order. Binding stops at the first
// failure and Execute() then gives no rows, so a statement never runs with a value missing
// (a later bind would otherwise clear the failure and the statement would read NULL there).
class OrderedBinder {
public:
    explicit OrderedBinder(SqliteStatement& statement) : statement(statement) {}

    OrderedBinder& Text(std::string_view value);
    OrderedBinder& Int(int32_t value);
    // Values above the largest signed 64-bit value are bound as that value.
    OrderedBinder& Uint64(uint64_t value);
    OrderedBinder& Double(double value);
    // Binds minTimestamp + start and minTimestamp + end when the window's ends differ;
    // binds nothing for a window with equal ends.
    OrderedBinder& Window(uint64_t minTimestamp, uint64_t start, uint64_t end);

    // The statement's rows when every bind succeeded; otherwise nothing.
    std::unique_ptr<SqliteResultSet> Execute();

private:
    OrderedBinder& Check(int32_t code);

    SqliteStatement& statement;
    bool bound = true;
};

// The statement of `sql` prepared on the database; nothing, with `failureText` logged, when
// the text is empty (a builder refused the request) or does not prepare.
std::unique_ptr<SqliteStatement> Prepare(Database& database, const std::string& sql, const char* failureText);

// A request time given as a signed number: negative values count as 0.
inline uint64_t RequestTime(int64_t value)
{
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

// (current - 1) * pageSize for a page numbered from 1; 0 for pages before the first, the
// largest value when the product does not fit.
uint64_t PageOffset(int64_t current, int64_t pageSize);

// The device number of a decimal text ("3", "-1"); nothing for any other text or one outside
// the 32-bit range.
std::optional<int32_t> ParseDeviceNumber(const std::string& text);

}  // namespace Vorn::Module::Timeline::TextQuery
