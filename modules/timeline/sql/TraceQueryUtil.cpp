/*
 * Reads meta type texts, adds up durations per key and collects the communication-operator slices
 * of one lane. For the slices, the values are bound in placeholder order, the statement runs, and
 * each row becomes an item, kept when no spans are given or when some of its time is uncovered. A
 * failed bind is not reported where it happens but surfaces when the statement is executed.
 */
#include "modules/timeline/sql/TraceQueryUtil.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>

#include "framework/ServerLog.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"
#include "modules/timeline/sql/SqlTextParts.h"
#include "modules/timeline/sql/UncoveredTime.h"

namespace Vorn::Module::Timeline {

namespace {

// Reads a leading signed decimal number as the standard text-to-long conversion does
// (blanks skipped, an optional sign, digits, the rest ignored); 0 when there are no digits or
// the number leaves the 32-bit range.
int32_t LeadingInt32(std::string_view text)
{
    size_t position = 0;
    // The cast is needed because isspace is undefined for negative values, which a plain char can
    // hold for bytes outside ASCII.
    while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position])) != 0) {
        ++position;
    }
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    uint64_t magnitude = 0;
    const char* first = text.data() + position;
    const char* last = text.data() + text.size();
    // With an unsigned target from_chars accepts no sign of its own, so "--5" or "+-5" finds no
    // digits here and gives 0.
    const auto [end, error] = std::from_chars(first, last, magnitude);
    if (end == first || error != std::errc()) {
        return 0;
    }
    constexpr auto largest = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    // The negative range reaches one further: "-2147483648" passes, while "2147483648" gives 0.
    if (magnitude > largest + (negative ? 1 : 0)) {
        return 0;
    }
    // The sign is applied in 64 bits because 2147483648 does not fit an int32_t until it is
    // negated.
    const auto value = static_cast<int64_t>(magnitude);
    return static_cast<int32_t>(negative ? -value : value);
}

// Binds in placeholder order and stops at the first bind that fails; that failure stays on
// the statement, which then refuses to run.
void BindCommunicationOpQuery(SqliteStatement& statement, const CommunicationOpQuery& query, int32_t deviceNumber)
{
    const auto next = [&statement]() { return statement.TakeNextParamIndex(); };
    if (statement.BindUint64(next(), query.timeOffset) != SQLITE_OK ||
        statement.BindUint64(next(), query.timeOffset) != SQLITE_OK ||
        statement.BindInt(next(), deviceNumber) != SQLITE_OK ||
        statement.BindUint64(next(), query.trackId) != SQLITE_OK) {
        return;
    }
    // An index is taken only when there is a filter, so the statement text must contain the name
    // placeholder under the same condition, or the window values land on the wrong placeholders.
    if (!query.nameFilter.empty() && statement.BindText(next(), "%" + query.nameFilter + "%") != SQLITE_OK) {
        return;
    }
    // The window is relative but is compared with absolute times: 100 to 200 with an offset of
    // 1000 binds 1100 and 1200.
    if (SqlText::HasWindow(query.windowStart, query.windowEnd) &&
        statement.BindUint64(next(), query.windowStart + query.timeOffset) == SQLITE_OK) {
        statement.BindUint64(next(), query.windowEnd + query.timeOffset);
    }
}

}  // namespace

int32_t TraceQueryUtil::ParseMetaType(const std::string& text)
{
    // Names are tried first, so digits are read only from a text that is no known name.
    if (const std::optional<int> named = Protocol::FindMetaTypeByName(text)) {
        return *named;
    }
    return text.empty() ? 0 : LeadingInt32(text);
}

void TraceQueryUtil::AddDuration(DurationMap& durations, const std::string& key, uint64_t value)
{
    durations[key] += value;
}

bool TraceQueryUtil::ReadCommunicationOpTimes(SqliteStatement& statement, const CommunicationOpQuery& query,
                                              int32_t deviceNumber,
                                              const std::vector<Protocol::TraceSliceItem>& uncoveredSpans,
                                              std::vector<Protocol::SameOperatorItem>& items)
{
    BindCommunicationOpQuery(statement, query, deviceNumber);
    std::unique_ptr<SqliteResultSet> rows = statement.ExecuteQuery();
    if (!rows) {
        Server::ServerLog::Error("Failed to get result set for query communication ops time data.",
                                 statement.GetErrorMessage());
        return false;
    }
    size_t cursor = 0;
    while (rows->Next()) {
        Protocol::SameOperatorItem item;
        item.name = rows->GetStringByName("name");
        item.duration = TraceQueryUtil::NonNegative(rows->GetInt64("duration"));
        item.timestamp = TraceQueryUtil::NonNegative(rows->GetInt64("startNs"));
        Protocol::TraceSliceItem window;
        // The row's times are relative to the offset, so the uncovered spans must be relative to
        // the same one.
        window.startTime = item.timestamp;
        window.endTime = rows->GetUint64("endNs");
        if (uncoveredSpans.empty() || TraceSql::QueryUncoveredTime(uncoveredSpans, cursor, window) != 0) {
            items.push_back(std::move(item));
        }
    }
    // Next() returns false at the end and on an error alike; only the result code tells them
    // apart. Items appended before an error stay in the list.
    if (rows->GetResultCode() != SQLITE_DONE) {
        Server::ServerLog::Error("Failed to read communication ops time data.", rows->GetErrorMessage());
        return false;
    }
    return true;
}

}  // namespace Vorn::Module::Timeline
