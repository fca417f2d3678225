#include "modules/inference/PartedCurveRead.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <variant>

#include "common/StringUtil.h"
#include "common/WorkerThreads.h"
#include "database/PartedRead.h"
#include "database/SqlIdentifier.h"
#include "database/sqlite/QueryPlan.h"
#include "modules/inference/LineCurveView.h"

namespace Vorn::Module::QLV {

namespace {

// Fewer rows are read whole: the ranges' own scans would cost more than they save.
constexpr int64_t MIN_ROWS_TO_CUT = 200000;
constexpr size_t MAX_PARTS = 6;

using Bound = std::variant<int64_t, double>;

// The one loop of a plan of one scan of one table, in its own order, then the sort of every term:
// "SCAN counter", "USE TEMP B-TREE FOR ORDER BY". An index, a join or a view read apart (a
// window, an aggregate) gives other lines.
std::optional<PlanLoop> OneScanSorted(const std::optional<QueryPlan>& plan)
{
    if (!plan || plan->Lines().size() != 2) {
        return std::nullopt;
    }
    const std::optional<PlanLoop> scan = plan->OuterLoop();
    const std::optional<PlanSorts> sorts = plan->Sorts();
    if (!scan || !sorts || sorts->outerOrderBy != 1 || sorts->innerOrderBy != 0 || sorts->others) {
        return std::nullopt;
    }
    return scan;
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

// A read's statements by range: below the first inner bound, between two, from the last on.
struct RangeStatements {
    std::string below;
    std::string between;
    std::string above;
};

// Range `part` of those `bounds` cut, prepared on `own` with its bounds bound from `index` on.
SqliteStatementHandle RangeStatement(const PrivateReadConnection& own, const RangeStatements& sql,
                                     const std::vector<Bound>& bounds, size_t part, int index)
{
    const size_t count = bounds.size() + 1;
    SqliteStatementHandle statement =
        own.Prepare(part == 0 ? sql.below : (part + 1 == count ? sql.above : sql.between));
    if (statement) {
        Bind(statement.get(), index, part == 0 ? bounds.front() : bounds[part - 1]);
        if (part > 0 && part + 1 < count) {
            Bind(statement.get(), index + 1, bounds[part]);
        }
    }
    return statement;
}

// The rows of `count` ranges read side by side, one after another; `prepare` gives a range's
// statement, bound, on the connection it is given.
std::optional<CurveRows> ReadRangesSideBySide(
    const std::string& dbPath, size_t count, size_t width, const std::atomic<bool>* stopped,
    const std::function<SqliteStatementHandle(const PrivateReadConnection&, size_t)>& prepare)
{
    std::vector<std::optional<CurveRows>> read(count);
    const bool allRead = ReadPartsSideBySide(
        count,
        [&](size_t part) {
            const PrivateReadConnection own(dbPath);
            const SqliteStatementHandle statement = prepare(own, part);
            if (!statement) {
                return false;
            }
            read[part] = CurveRows::Read(statement.get(), width, stopped);
            return read[part].has_value();
        },
        count);
    if (!allRead) {
        return std::nullopt;
    }
    size_t cells = 0;
    for (const auto& part : read) {
        cells += part->Count() * width;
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

using LineCurve = LineCurveView;

std::optional<LineCurve> LineCurveOf(const PrivateReadConnection& reader, const std::string& view)
{
    const SqliteStatementHandle statement =
        reader.Prepare("SELECT sql FROM sqlite_master WHERE type = 'view' AND name = ?1");
    if (!statement) {
        return std::nullopt;
    }
    sqlite3_bind_text(statement.get(), 1, view.c_str(), static_cast<int>(view.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        return std::nullopt;
    }
    const auto* text = sqlite3_column_text(statement.get(), 0);
    if (text == nullptr) {
        return std::nullopt;
    }
    return ReadLineCurveView(reinterpret_cast<const char*>(text));
}

void BindLane(sqlite3_stmt* statement, int first, const LineCurve& line)
{
    sqlite3_bind_int64(statement, first, line.trackId);
    sqlite3_bind_text(statement, first + 1, line.name.c_str(), static_cast<int>(line.name.size()), SQLITE_TRANSIENT);
}

// Two rows on one start: the order the view's two sorts leave them in is not told here.
bool HasTiedStarts(const CurveRows& rows)
{
    for (size_t row = 1; row < rows.Count(); ++row) {
        if (rows.CellsWriteAlike(row, row - 1, 0)) {
            return true;
        }
    }
    return false;
}

// The line curve's sorted read cut by ranges of start, its mean worked out once. Only where that
// gives the view's own cells: starts all integers (NULL, reals and texts order otherwise) that the
// offset takes nothing from past the integers, durations integers or NULL whose sum a double holds
// exactly (the mean is then the same whatever order they are added in), no two rows on one start.
std::optional<CurveRows> ReadLineCurveInParts(const PrivateReadConnection& reader, const std::string& dbPath,
                                              const std::string& view, const std::vector<std::string>& quoted,
                                              size_t parts, const std::atomic<bool>* stopped)
{
    if (quoted != std::vector<std::string>{QuoteIdentifier("startTime"), QuoteIdentifier("avg_duration"),
                                           QuoteIdentifier("duration")}) {
        return std::nullopt;
    }
    const std::optional<LineCurve> line = LineCurveOf(reader, view);
    if (!line) {
        return std::nullopt;
    }
    const std::string lane = " FROM slice WHERE track_id = ?1 AND name = ?2";
    const SqliteStatementHandle summary = reader.Prepare(
        "SELECT count(*), min(timestamp), max(timestamp), "
        "sum(typeof(timestamp) <> 'integer'), "
        "sum(typeof(duration) NOT IN ('integer', 'null')), "
        "total(abs(duration)), avg(duration)" +
        lane);
    if (!summary) {
        return std::nullopt;
    }
    BindLane(summary.get(), 1, *line);
    constexpr double EXACT_SUM = 4503599627370496.0;  // 2^52, below where a double skips integers
    if (sqlite3_step(summary.get()) != SQLITE_ROW || sqlite3_column_int64(summary.get(), 0) < MIN_ROWS_TO_CUT ||
        sqlite3_column_int64(summary.get(), 3) != 0 || sqlite3_column_int64(summary.get(), 4) != 0 ||
        !(sqlite3_column_double(summary.get(), 5) < EXACT_SUM) ||
        sqlite3_column_int64(summary.get(), 1) < std::numeric_limits<int64_t>::min() + line->offset) {
        return std::nullopt;
    }
    const std::vector<Bound> bounds =
        InnerBounds(Span{Bound(static_cast<int64_t>(sqlite3_column_int64(summary.get(), 1))),
                         Bound(static_cast<int64_t>(sqlite3_column_int64(summary.get(), 2)))},
                    parts);
    const bool meanNull = sqlite3_column_type(summary.get(), 6) == SQLITE_NULL;
    const double mean = sqlite3_column_double(summary.get(), 6);
    if (bounds.empty() || (stopped != nullptr && stopped->load())) {
        return std::nullopt;
    }
    const std::string select = "SELECT timestamp - ?3 AS startTime, ?4 AS avg_duration, duration" + lane;
    const std::string order = " ORDER BY timestamp";
    const RangeStatements sql{select + " AND timestamp < ?5" + order,
                              select + " AND timestamp >= ?5 AND timestamp < ?6" + order,
                              select + " AND timestamp >= ?5" + order};
    auto rows = ReadRangesSideBySide(dbPath, bounds.size() + 1, quoted.size(), stopped,
                                     [&](const PrivateReadConnection& own, size_t part) {
                                         SqliteStatementHandle statement = RangeStatement(own, sql, bounds, part, 5);
                                         if (statement) {
                                             BindLane(statement.get(), 1, *line);
                                             sqlite3_bind_int64(statement.get(), 3, line->offset);
                                             if (meanNull) {
                                                 sqlite3_bind_null(statement.get(), 4);
                                             } else {
                                                 sqlite3_bind_double(statement.get(), 4, mean);
                                             }
                                         }
                                         return statement;
                                     });
    if (!rows || HasTiedStarts(*rows)) {
        return std::nullopt;
    }
    return rows;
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
    const RangeStatements sql{select + " WHERE " + first + " IS NULL OR " + first + " < ?1" + order,
                              select + " WHERE " + first + " >= ?1 AND " + first + " < ?2" + order,
                              select + " WHERE " + first + " >= ?1" + order};
    PrivateReadConnection reader(dbPath);
    if (!reader.Opened()) {
        return std::nullopt;
    }
    const std::optional<QueryPlan> plan = QueryPlan::Of(reader.Connection(), select + order);
    if (!plan) {
        return std::nullopt;
    }
    const std::optional<PlanLoop> scan = OneScanSorted(plan);
    if (!scan) {
        // A line curve's window reads every slice before its first row: its rows are cut apart.
        return ReadLineCurveInParts(reader, dbPath, view, quoted, parts, stopped);
    }
    for (const std::string* range : {&sql.below, &sql.between, &sql.above}) {
        if (OneScanSorted(QueryPlan::Of(reader.Connection(), *range)) != scan) {
            return std::nullopt;
        }
    }
    const std::optional<Span> span = NumericSpan(reader, QuoteIdentifier(view), first);
    const std::vector<Bound> bounds = span ? InnerBounds(*span, parts) : std::vector<Bound>();
    if (bounds.empty() || (stopped != nullptr && stopped->load())) {
        return std::nullopt;
    }
    return ReadRangesSideBySide(
        dbPath, bounds.size() + 1, quoted.size(), stopped,
        [&](const PrivateReadConnection& own, size_t part) { return RangeStatement(own, sql, bounds, part, 1); });
}

}  // namespace Vorn::Module::QLV
