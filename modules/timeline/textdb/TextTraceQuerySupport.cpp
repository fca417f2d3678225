/*
 * Binds a statement's values in call order and turns request numbers and texts into values a query
 * can use. Each typed bind takes the next placeholder and passes its result code to Check, which
 * clears a flag for good at the first failure. Execute runs the statement only while that flag
 * holds. The free functions keep no state and show unusable input in their return value.
 */
#include "modules/timeline/textdb/TextTraceQuerySupport.h"

#include <charconv>
#include <limits>

#include "framework/ServerLog.h"
#include "modules/timeline/engine/SliceRecords.h"

namespace Vorn::Module::Timeline::TextQuery {

OrderedBinder& OrderedBinder::Check(int32_t code)
{
    bound = bound && code == SQLITE_OK;
    return *this;
}

OrderedBinder& OrderedBinder::Text(std::string_view value)
{
    return bound ? Check(statement.BindText(statement.TakeNextParamIndex(), value)) : *this;
}

OrderedBinder& OrderedBinder::Int(int32_t value)
{
    return bound ? Check(statement.BindInt(statement.TakeNextParamIndex(), value)) : *this;
}

OrderedBinder& OrderedBinder::Uint64(uint64_t value)
{
    return bound ? Check(statement.BindUint64(statement.TakeNextParamIndex(), value)) : *this;
}

OrderedBinder& OrderedBinder::Double(double value)
{
    return bound ? Check(statement.BindDouble(statement.TakeNextParamIndex(), value)) : *this;
}

OrderedBinder& OrderedBinder::Window(uint64_t minTimestamp, uint64_t start, uint64_t end)
{
    if (start != end) {
        Uint64(SaturatingAdd(minTimestamp, start));
        Uint64(SaturatingAdd(minTimestamp, end));
    }
    return *this;
}

std::unique_ptr<SqliteResultSet> OrderedBinder::Execute()
{
    return bound ? statement.ExecuteQuery() : nullptr;
}

std::unique_ptr<SqliteStatement> Prepare(Database& database, const std::string& sql, const char* failureText)
{
    auto statement = sql.empty() ? nullptr : database.CreatePreparedStatement(sql);
    if (!statement) {
        Server::ServerLog::Error(failureText);
    }
    return statement;
}

uint64_t PageOffset(int64_t current, int64_t pageSize)
{
    if (current < 1 || pageSize < 1) {
        return 0;
    }
    const auto pages = static_cast<uint64_t>(current - 1);
    const auto size = static_cast<uint64_t>(pageSize);
    // Dividing first finds the overflow without causing it, and the test on `pages` keeps page 1
    // from dividing by zero. Page 3 of size 20 gives 2 * 20 = 40.
    if (pages != 0 && size > std::numeric_limits<uint64_t>::max() / pages) {
        return std::numeric_limits<uint64_t>::max();
    }
    return pages * size;
}

std::optional<int32_t> ParseDeviceNumber(const std::string& text)
{
    int32_t number = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, number);
    // The whole text must be used up: "3a" stops at the "a" and gives nothing. std::from_chars
    // also takes no leading space or plus sign.
    if (text.empty() || error != std::errc() || last != end) {
        return std::nullopt;
    }
    return number;
}

}  // namespace Vorn::Module::Timeline::TextQuery
