#include "modules/inference/PartedCurveRead.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <variant>

#include "common/StringUtil.h"
#include "common/WorkerThreads.h"
#include "database/PartedRead.h"
#include "database/SqlIdentifier.h"

namespace Vorn::Module::QLV {

namespace {

// Fewer rows are read whole: the ranges' own scans would cost more than they save.
constexpr int64_t MIN_ROWS_TO_CUT = 200000;
constexpr size_t MAX_PARTS = 6;

using Bound = std::variant<int64_t, double>;

std::vector<std::string> PlanOf(const PrivateReadConnection& reader, const std::string& sql)
{
    std::vector<std::string> details;
    const SqliteStatementHandle plan = reader.Prepare("EXPLAIN QUERY PLAN " + sql);
    if (!plan) {
        return details;
    }
    while (sqlite3_step(plan.get()) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(plan.get(), 3);
        details.emplace_back(text == nullptr ? "" : reinterpret_cast<const char*>(text));
    }
    return details;
}

// One scan of one table, in its own order, then the sort: "SCAN counter", "USE TEMP B-TREE FOR
// ORDER BY". An index, a join or a view read apart (a window, an aggregate) gives other lines.
bool IsOneScanSorted(const std::vector<std::string>& plan, const std::string& scan)
{
    return plan.size() == 2 && plan[0] == scan && plan[1] == "USE TEMP B-TREE FOR ORDER BY";
}

struct Span {
    Bound low;
    Bound high;
};

// The least and greatest first value, both numbers, of a view of enough rows.
std::optional<Span> NumericSpan(const PrivateReadConnection& reader, const std::string& view, const std::string& first)
{
    const SqliteStatementHandle statement =
        reader.Prepare("SELECT min(" + first + "), max(" + first + "), count(*) FROM " + view);
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW ||
        sqlite3_column_int64(statement.get(), 2) < MIN_ROWS_TO_CUT) {
        return std::nullopt;
    }
    const auto bound = [&statement](int column) -> std::optional<Bound> {
        switch (sqlite3_column_type(statement.get(), column)) {
            case SQLITE_INTEGER:
                return Bound(static_cast<int64_t>(sqlite3_column_int64(statement.get(), column)));
            case SQLITE_FLOAT:
                return Bound(sqlite3_column_double(statement.get(), column));
            default:
                return std::nullopt;  // texts or blobs among them
        }
    };
    const auto low = bound(0);
    const auto high = bound(1);
    if (!low || !high) {
        return std::nullopt;
    }
    return Span{*low, *high};
}

// The parts' inner bounds, rising; none when the span is too narrow to cut.
std::vector<Bound> InnerBounds(const Span& span, size_t parts)
{
    std::vector<Bound> bounds;
    if (std::holds_alternative<int64_t>(span.low) && std::holds_alternative<int64_t>(span.high)) {
        // A long double holds every int64; the bounds need only rise between the ends.
        const auto low = static_cast<long double>(std::get<int64_t>(span.low));
        const long double width = static_cast<long double>(std::get<int64_t>(span.high)) - low;
        for (size_t part = 1; part < parts; ++part) {
            const auto bound = static_cast<int64_t>(
                std::min(std::floor(low + width * static_cast<long double>(part) / static_cast<long double>(parts)),
                         static_cast<long double>(INT64_MAX)));
            if (bounds.empty() || std::get<int64_t>(bounds.back()) < bound) {
                bounds.emplace_back(bound);
            }
        }
        return bounds;
    }
    const auto value = [](const Bound& bound) {
        return std::holds_alternative<int64_t>(bound) ? static_cast<double>(std::get<int64_t>(bound))
                                                      : std::get<double>(bound);
    };
    const double low = value(span.low);
    const double width = value(span.high) - low;
    if (!std::isfinite(width)) {
        return bounds;
    }
    for (size_t part = 1; part < parts; ++part) {
        const double bound = low + width * static_cast<double>(part) / static_cast<double>(parts);
        if (bounds.empty() || std::get<double>(bounds.back()) < bound) {
            bounds.emplace_back(bound);
        }
    }
    return bounds;
}

void Bind(sqlite3_stmt* statement, int index, const Bound& bound)
{
    if (std::holds_alternative<int64_t>(bound)) {
        sqlite3_bind_int64(statement, index, std::get<int64_t>(bound));
    } else {
        sqlite3_bind_double(statement, index, std::get<double>(bound));
    }
}

}  // namespace

std::optional<CurveRows> ReadSortedCurveInParts(const std::string& dbPath, const std::string& view,
                                                const std::vector<std::string>& quoted,
                                                const std::atomic<bool>* stopped)
{
    const size_t parts = std::min(MAX_PARTS, WorkerThreadCount());
    if (quoted.empty() || parts < 2) {
        return std::nullopt;
    }
    const std::string& first = quoted.front();
    const std::string select = "SELECT " + StringUtil::Join(quoted, ",") + " FROM " + QuoteIdentifier(view);
    const std::string order = " ORDER BY " + first;
    // Below the first inner bound (and NULL, which sorts first), between two, from the last
    // on (texts and blobs, which sort after numbers, too).
    const std::string below = select + " WHERE " + first + " IS NULL OR " + first + " < ?1" + order;
    const std::string between = select + " WHERE " + first + " >= ?1 AND " + first + " < ?2" + order;
    const std::string above = select + " WHERE " + first + " >= ?1" + order;
    PrivateReadConnection reader(dbPath);
    if (!reader.Opened()) {
        return std::nullopt;
    }
    const std::vector<std::string> plan = PlanOf(reader, select + order);
    if (plan.empty() || !IsOneScanSorted(plan, plan.front())) {
        return std::nullopt;
    }
    for (const std::string* sql : {&below, &between, &above}) {
        if (!IsOneScanSorted(PlanOf(reader, *sql), plan.front())) {
            return std::nullopt;
        }
    }
    const std::optional<Span> span = NumericSpan(reader, QuoteIdentifier(view), first);
    const std::vector<Bound> bounds = span ? InnerBounds(*span, parts) : std::vector<Bound>();
    if (bounds.empty() || (stopped != nullptr && stopped->load())) {
        return std::nullopt;
    }
    const size_t count = bounds.size() + 1;
    std::vector<std::optional<CurveRows>> read(count);
    const bool allRead = ReadPartsSideBySide(
        count,
        [&](size_t part) {
            const PrivateReadConnection own(dbPath);
            const std::string& sql = part == 0 ? below : (part + 1 == count ? above : between);
            const SqliteStatementHandle statement = own.Prepare(sql);
            if (!statement) {
                return false;
            }
            Bind(statement.get(), 1, part == 0 ? bounds.front() : bounds[part - 1]);
            if (part > 0 && part + 1 < count) {
                Bind(statement.get(), 2, bounds[part]);
            }
            read[part] = CurveRows::Read(statement.get(), quoted.size(), stopped);
            return read[part].has_value();
        },
        count);
    if (!allRead) {
        return std::nullopt;
    }
    size_t cells = 0;
    for (const auto& part : read) {
        cells += part->Count() * quoted.size();
    }
    // Rows and texts an index can count (a real or a text is a text).
    if (cells > UINT32_MAX) {
        return std::nullopt;
    }
    std::vector<CurveRows> rows;
    for (auto& part : read) {
        rows.push_back(std::move(*part));
    }
    return CurveRows::Joined(std::move(rows));
}

}  // namespace Vorn::Module::QLV
