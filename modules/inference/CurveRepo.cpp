/*
 * Reads the curve views of a rank's SQLite database and answers their names, columns, reduced
 * lines and table pages. A request either runs its own statement or goes through the shared
 * KeptCurves stores, whose entries are looked up by import generation, database path, view and
 * columns. The Prepare methods fill the same stores ahead of requests, so a key must be spelled
 * alike by the method that keeps an entry and the one that looks for it. QueryKeptPage tries kept
 * ends and orders first and falls back step by step to the statement that RowsSql builds. What
 * cannot be read comes back as an empty result, a zero or a null.
 */
#include "modules/inference/CurveRepo.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <utility>

#include "common/KeptMemory.h"
#include "common/ParseStatusManager.h"
#include "common/ReadAhead.h"
#include "common/StringUtil.h"
#include "database/CheckNotNull.h"
#include "database/Database.h"
#include "database/SqlIdentifier.h"
#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/inference/CurveReduction.h"
#include "modules/inference/KeptCurves.h"
#include "modules/inference/PartedCurveRead.h"
#include "modules/inference/PreparedCurves.h"
#include "modules/inference/ServitizationContext.h"

namespace Vorn::Module::QLV {

namespace {

const std::string CURVE_SUFFIX = "_curve";

// Guards Hook(). Both are function-local statics, built on first use, so they are ready even for a
// call made during static initialisation.
std::mutex& HookMutex()
{
    static std::mutex mutex;
    return mutex;
}

CurveRepo::HoldHook& Hook()
{
    static CurveRepo::HoldHook hook;
    return hook;
}

// The hook is copied under the lock and called after it is released, so a hook that blocks or
// calls SetHoldHook itself does not hold up or deadlock other operations.
void RunHoldHook(const std::string& operation)
{
    CurveRepo::HoldHook hook;
    {
        const std::lock_guard<std::mutex> lock(HookMutex());
        hook = Hook();
    }
    if (hook) {
        hook(operation);
    }
}

// An empty text becomes "0", so a blank cell is shown and compared as zero. It reads the row the
// statement currently stands on, so a step must have yielded one first.
std::string CellText(sqlite3_stmt* statement, int32_t index)
{
    std::string text = Database::GetColumnText(statement, index);
    return text.empty() ? "0" : text;
}

// The view's column keys quoted, in column order; none when the list or view name is unusable.
std::vector<std::string> QuotedKeys(const std::string& view, const std::vector<TableColumn>& columns)
{
    // The view name is checked while the keys are only quoted. A usable result is as long as
    // `columns`, so `quoted.front()` is the first column; an empty one tells the callers to run no
    // statement.
    std::vector<std::string> quoted;
    if (columns.empty() || view.empty() || !StringUtil::IsValidName(view)) {
        return quoted;
    }
    for (const auto& column : columns) {
        quoted.push_back(QuoteIdentifier(column.key));
    }
    return quoted;
}

// With one end alone the query counts as having no range. The SQL, the binding and the keys all
// ask this method, which keeps placeholders and bound values in step.
bool HasRange(const TableQueryParams& query)
{
    return !query.startTime.empty() && !query.endTime.empty();
}

// Begins with AND, so it has to follow an existing WHERE. Both ends are inclusive, and the two
// placeholders are filled by BindRange, start first.
std::string RangeCondition(const std::string& rangeColumn)
{
    const std::string quoted = QuoteIdentifier(rangeColumn);
    return " AND " + quoted + " >= ? AND " + quoted + " <= ? ";
}

// The bound as it is bound: a decimal integer as an integer (beyond 64 bits as a real), another
// decimal number as a real; none for a text, bound as it is.
std::optional<SortValue> NumericBound(const std::string& bound)
{
    SortValue value;
    value.kind = SortValue::NUMBER;
    switch (CurveRepo::ClassifyBound(bound)) {
        case CurveRepo::BoundKind::INTEGER: {
            // "42" fills `integer`. "9223372036854775808" is one past the largest 64-bit value, so
            // from_chars reports an error and the bound becomes the real 9223372036854775808.0.
            const auto [end, error] = std::from_chars(bound.data(), bound.data() + bound.size(), value.integer);
            value.isInteger = error == std::errc() && end == bound.data() + bound.size();
            if (!value.isInteger) {
                value.real = std::strtod(bound.c_str(), nullptr);  // beyond 64 bits
            }
            return value;
        }
        case CurveRepo::BoundKind::REAL:
            value.real = std::strtod(bound.c_str(), nullptr);
            return value;
        case CurveRepo::BoundKind::TEXT:
            break;
    }
    return std::nullopt;
}

// SQLite orders numbers before texts, so a number bound as text against a column without affinity
// would lie above every numeric cell: `>= ?` would match none of them and `<= ?` all. Binding by
// kind keeps the comparison numeric.
void BindBound(SqliteStatement& statement, const std::string& bound)
{
    const int32_t index = statement.TakeNextParamIndex();
    const auto number = NumericBound(bound);
    if (!number) {
        statement.BindText(index, bound);
    } else if (number->isInteger) {
        statement.BindInt64(index, number->integer);
    } else {
        statement.BindDouble(index, number->real);
    }
}

// Has to bind in the order of RangeCondition's placeholders, start then end. Without a range the
// SQL has no placeholders, and nothing is bound.
void BindRange(SqliteStatement& statement, const TableQueryParams& query)
{
    if (HasRange(query)) {
        BindBound(statement, query.startTime);
        BindBound(statement, query.endTime);
    }
}

// The index of the column `key` names; the count of columns when none does.
size_t ColumnIndex(const std::vector<TableColumn>& columns, const std::string& key)
{
    size_t column = 0;
    while (column < columns.size() && columns[column].key != key) {
        ++column;
    }
    return column;
}

// Pages count from 1: size 20 and page 3 give 2 * 20 = 40. A zero size or page gives 0, and so
// does a product beyond 64 bits, which would otherwise wrap to an arbitrary row.
uint64_t PageOffset(uint64_t pageSize, uint64_t currentPage)
{
    if (pageSize == 0 || currentPage == 0) {
        return 0;
    }
    const uint64_t pages = currentPage - 1;
    if (pages != 0 && pageSize > UINT64_MAX / pages) {
        return 0;
    }
    return pages * pageSize;
}

// The key of what is kept of a view by its columns: `what` it is, then every column's key.
std::string KeyOfColumns(const std::string& what, const std::string& dbPath, const std::string& view,
                         const std::vector<TableColumn>& columns)
{
    // `what` keeps apart entries of the same view and columns. In the store of rows it also
    // separates the sorted rows from those RowsRead keys, whose list starts with the SQL text.
    std::vector<std::string> keys{what};
    for (const auto& column : columns) {
        keys.push_back(column.key);
    }
    return KeptCurves::Key(dbPath, view, keys);
}

}  // namespace

CurveRepo::CurveRepo() : context(std::make_shared<ServitizationContext>()) {}

// The hook is shared by all CurveRepo objects; an empty one switches it off. An operation that has
// already copied the old hook still runs that one.
void CurveRepo::SetHoldHook(HoldHook hook)
{
    const std::lock_guard<std::mutex> lock(HookMutex());
    Hook() = std::move(hook);
}

// "-12" is INTEGER; "1.5", ".5", "5." and "2e3" are REAL; "", "+5", " 5" and "0x1f" are TEXT. The
// whole text has to match, so a number followed by a unit is TEXT too. The pattern is compiled
// once, on the first call.
CurveRepo::BoundKind CurveRepo::ClassifyBound(const std::string& text)
{
    static const std::regex number(R"(^-?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$)");
    if (!std::regex_match(text, number)) {
        return BoundKind::TEXT;
    }
    return text.find_first_of(".eE") == std::string::npos ? BoundKind::INTEGER : BoundKind::REAL;
}

// A rank is known when the context has a database path for it; no statement is run to find out.
bool CurveRepo::HasRank(const std::string& rankId)
{
    return !context->GetDbPath(rankId).empty();
}

uint64_t CurveRepo::ResetCount()
{
    return context->ResetCount();
}

// An empty list can mean that no view matches or that the connection, the statement or its
// execution failed. The names come in the order sqlite_master gives them.
std::vector<std::string> CurveRepo::QueryAllViews(const std::string& rankId)
{
    const auto connection = context->GetConnection(rankId);
    if (!CheckNotNull(connection, "Query all views get connection failed!")) {
        return {};
    }
    RunHoldHook("QueryAllViews");
    auto statement = connection->CreatePreparedStatement("SELECT name FROM sqlite_master WHERE type = 'view';");
    if (!CheckNotNull(statement, "Query all views prepare sql failed!")) {
        return {};
    }
    auto rows = statement->ExecuteQuery();
    if (!CheckNotNull(rows, "Query all views get result failed!")) {
        return {};
    }
    std::vector<std::string> views;
    while (rows->Next()) {
        std::string name = rows->GetStringByName("name");
        // The suffix is compared here and not with LIKE, where the underscore would stand for any
        // character.
        if (StringUtil::EndsWith(name, CURVE_SUFFIX)) {
            views.push_back(std::move(name));
        }
    }
    return views;
}

// The order of the columns returned matters to the other methods: the first is the horizontal
// value, the sort column of the curve and the column a range applies to.
std::vector<TableColumn> CurveRepo::QueryTableInfoByName(const std::string& rankId, const std::string& view)
{
    const auto connection = context->GetConnection(rankId);
    if (!CheckNotNull(connection, "Query table info by name get connection failed!")) {
        return {};
    }
    RunHoldHook("QueryTableInfoByName");
    return connection->GetViewColumns(view);
}

// Looks the view's name up among the translations for the language asked. A view without a
// translation gets an empty text, as does a failed connection.
std::string CurveRepo::QueryTableNameDesc(const std::string& rankId, const std::string& view, bool isZh)
{
    const auto connection = context->GetConnection(rankId);
    if (!CheckNotNull(connection, "Query table name desc get connection failed!")) {
        return {};
    }
    RunHoldHook("QueryTableNameDesc");
    const auto translations = connection->QueryTranslations(isZh);
    const auto found = translations.find(view);
    return found == translations.end() ? std::string() : found->second;
}

// Splits the flat cells into lines by moving the texts. The cell count is a multiple of the width,
// so the iterator lands exactly on the end; a failed read has width 0 but no texts either, so the
// loop does not start.
std::vector<CurveRepo::Line> CurveRepo::QueryDataByColumn(const std::string& rankId, const std::string& view,
                                                          const std::vector<TableColumn>& columns)
{
    CurveCells cells = ReadCurveCells(rankId, view, columns);
    std::vector<Line> lines;
    lines.reserve(cells.Lines());
    for (auto cell = cells.texts.begin(); cell != cells.texts.end(); cell += static_cast<std::ptrdiff_t>(cells.width)) {
        lines.emplace_back(std::make_move_iterator(cell),
                           std::make_move_iterator(cell + static_cast<std::ptrdiff_t>(cells.width)));
    }
    return lines;
}

// Reads the whole view ordered by its first column into one flat list. Failures return a
// CurveCells of width 0, whose Lines() is 0. Only neighbouring equal lines are merged: two equal
// lines with a different one between them, all sharing the first value, both stay.
CurveCells CurveRepo::ReadCurveCells(const std::string& rankId, const std::string& view,
                                     const std::vector<TableColumn>& columns)
{
    const auto quoted = QuotedKeys(view, columns);
    if (quoted.empty()) {
        return {};
    }
    const auto connection = context->GetConnection(rankId);
    if (!CheckNotNull(connection, "Query data by column get connection failed!")) {
        return {};
    }
    RunHoldHook("QueryDataByColumn");
    auto statement = connection->CreatePreparedStatement("SELECT " + StringUtil::Join(quoted, ",") + " FROM " +
                                                         QuoteIdentifier(view) + " ORDER BY " + quoted.front());
    if (!CheckNotNull(statement, "Query data by column prepare sql failed!")) {
        return {};
    }
    auto rows = statement->ExecuteQuery();
    if (!CheckNotNull(rows, "Query data by column get result failed!")) {
        return {};
    }
    // `rows` advances this same statement, so the cells must be read after Next() and before the
    // next call to it.
    sqlite3_stmt* raw = statement->GetRawStatement();
    const size_t width = columns.size();
    CurveCells cells;
    cells.width = width;
    while (rows->Next()) {
        // `start` is where this line begins. With width 2 and one line kept, the second line
        // starts at 2 and cells 0-1 are compared with cells 2-3; if equal, the list shrinks back
        // to 2. The kept line stays last, so a run of any length collapses to one line, and `start
        // >= width` spares the very first line a comparison.
        const size_t start = cells.texts.size();
        for (size_t index = 0; index < width; ++index) {
            cells.texts.push_back(CellText(raw, static_cast<int32_t>(index)));
        }
        // A line equal to the one before it is dropped.
        if (start >= width && std::equal(cells.texts.begin() + static_cast<std::ptrdiff_t>(start - width),
                                         cells.texts.begin() + static_cast<std::ptrdiff_t>(start),
                                         cells.texts.begin() + static_cast<std::ptrdiff_t>(start))) {
            cells.texts.resize(start);
        }
    }
    return cells;
}

// Builds the statement for a table's rows without its page limits. An empty text means that the
// view, the columns or the ordering column is unusable, so callers must test for it before running
// anything. The placeholders appear only with a full range, matching what BindRange binds.
std::string CurveRepo::RowsSql(const TableQueryParams& query, const std::vector<TableColumn>& columns)
{
    const auto quoted = QuotedKeys(query.tableName, columns);
    if (quoted.empty()) {
        return {};
    }
    std::string orderBy;
    if (!query.orderBy.empty()) {
        orderBy = QuoteIdentifier(query.orderBy);
        // The ordering column has to be one of the selected ones. An unknown name refuses the
        // whole statement and does not fall back to an unordered one.
        if (std::find(quoted.begin(), quoted.end(), orderBy) == quoted.end()) {
            return {};
        }
    }
    const std::string list = StringUtil::Join(quoted, ",");
    // The constant condition lets the range be appended with AND whether or not there is one.
    std::string sql = "SELECT " + list + " FROM " + QuoteIdentifier(query.tableName) + " WHERE 1=1 ";
    if (HasRange(query)) {
        // A range applies to the first column, whichever column the rows are ordered by.
        // QueryCountByTableName has to be given that same column for its total to match.
        sql += RangeCondition(columns.front().key);
    }
    // An order takes both a direction and a column; with either missing the rows come unordered.
    // Any direction but "descend" ascends. For columns a, b ordered by b descending this adds
    // ORDER BY b DESC, a, b, so the tie columns ascend in both directions.
    if (!query.order.empty() && !orderBy.empty()) {
        // Rows equal in the ordered column go by their other columns, so that pages of ties
        // neither repeat nor skip a row.
        sql += " ORDER BY " + orderBy + (query.order == "descend" ? " DESC " : " ASC ") + ", " + list;
    }
    return sql;
}

// Lets SQLite cut the page: size 20 and page 3 become LIMIT 20 OFFSET 40, and size 0 yields no
// rows. The outcome of ReadRows is not looked at, so a failed read shows as an empty or shorter
// page.
std::vector<CurveRepo::Row> CurveRepo::QueryDataByColumnPage(const TableQueryParams& query,
                                                             const std::vector<TableColumn>& columns)
{
    std::string sql = RowsSql(query, columns);
    if (sql.empty()) {
        return {};
    }
    sql += " LIMIT " + std::to_string(query.pageSize) + " OFFSET " +
           std::to_string(PageOffset(query.pageSize, query.currentPage));
    std::vector<Row> page;
    ReadRows(query, sql, "QueryDataByColumnPage", columns.size(), [&page, &columns](Line&& line) {
        page.push_back(RowOf(line, columns));
    });
    return page;
}

// Runs `sql` and hands the raw statement to `step`, which does all the stepping. The statement is
// a local of this call, so `step` must be done with it when it returns. True means that the
// statement was executed, not that its rows were read to the end; that is for `step` to record.
bool CurveRepo::StepRows(const TableQueryParams& query, const std::string& sql, const std::string& operation,
                         const std::function<void(sqlite3_stmt*)>& step, const std::string& logText)
{
    const auto connection = context->GetConnection(query.fileId);
    if (!CheckNotNull(connection, logText + " get connection failed!")) {
        return false;
    }
    RunHoldHook(operation);
    auto statement = connection->CreatePreparedStatement(sql);
    if (!CheckNotNull(statement, logText + " prepare sql failed!")) {
        return false;
    }
    BindRange(*statement, query);
    auto rows = statement->ExecuteQuery();
    if (!CheckNotNull(rows, logText + " get result failed!")) {
        return false;
    }
    // The executed statement, not yet stepped.
    step(statement->GetRawStatement());
    return true;
}

// Passes each row to `take` as `width` texts, which must not exceed the number of selected
// columns. The loop ends on any result but SQLITE_ROW, so an error halfway looks like the last row
// and the answer is still true.
bool CurveRepo::ReadRows(const TableQueryParams& query, const std::string& sql, const std::string& operation,
                         size_t width, const std::function<void(Line&&)>& take)
{
    return StepRows(query, sql, operation, [&](sqlite3_stmt* raw) {
        while (sqlite3_step(raw) == SQLITE_ROW) {
            Line line(width);
            for (size_t index = 0; index < width; ++index) {
                line[index] = CellText(raw, static_cast<int32_t>(index));
            }
            take(std::move(line));
        }
    });
}

// Maps column keys to texts for the shorter of the two lengths. Columns sharing a key leave the
// text of the last one.
CurveRepo::Row CurveRepo::RowOf(const Line& line, const std::vector<TableColumn>& columns)
{
    Row row;
    for (size_t index = 0; index < columns.size() && index < line.size(); ++index) {
        row[columns[index].key] = line[index];
    }
    return row;
}

// Prepares the key and the reader of a query's rows but reads nothing itself; some callers use the
// key alone. `build` owns copies of the query and the SQL but refers to this object and to
// `stopped`, so both must outlive its use.
CurveRepo::RowsReading CurveRepo::RowsRead(const TableQueryParams& query, const std::vector<TableColumn>& columns,
                                           const std::string& dbPath, const std::atomic<bool>* stopped)
{
    // The rows as the view gives them, in its own order: the same for every order asked.
    TableQueryParams unordered = query;
    unordered.orderBy.clear();
    unordered.order.clear();
    RowsReading reading;
    reading.sql = RowsSql(unordered, columns);
    // The SQL holds only placeholders for the range, so the bounds have to be in the key or two
    // ranges would share rows. A single bound is left out, as the SQL ignores it too, and such a
    // query shares the rows of the whole view.
    std::vector<std::string> rest{reading.sql, HasRange(query) ? query.startTime : "",
                                  HasRange(query) ? query.endTime : ""};
    for (const auto& column : columns) {
        rest.push_back(column.key);
    }
    reading.key = KeptCurves::Key(dbPath, query.tableName, rest);
    reading.build = [this, unordered, sql = reading.sql, width = columns.size(), stopped]() -> std::optional<CurveRows> {
        // Empty when the SQL is unusable or the statement did not execute, and also when
        // CurveRows::Read gives no rows object, since its result is passed on as it is.
        std::optional<CurveRows> rows;
        if (sql.empty() ||
            !StepRows(unordered, sql, "QueryDataByColumnPage",
                      [&rows, width, stopped](sqlite3_stmt* raw) { rows = CurveRows::Read(raw, width, stopped); })) {
            return std::nullopt;
        }
        return rows;
    };
    return reading;
}

// Gives an order of the query's own rows, range included, reading them through `reading.build` if
// need be. The rows are keyed without the order, so several orders share one copy of them. Null
// when the ordering column is unknown.
std::shared_ptr<const OrderedRows<CurveRows>> CurveRepo::KeptTableOrder(const TableQueryParams& query,
                                                                        const std::vector<TableColumn>& columns,
                                                                        const std::string& dbPath)
{
    const size_t column = ColumnIndex(columns, query.orderBy);
    if (column == columns.size()) {
        return nullptr;
    }
    const bool descending = query.order == "descend";
    const RowsReading reading = RowsRead(query, columns, dbPath);
    return KeptCurves::Instance().Rows().GetOrBuild(
        ParseStatusManager::Instance().GetImportGeneration(), reading.key, TableOrderKey(column, descending), true,
        reading.build, [column, descending](const CurveRows& rows) { return rows.TableOrder(column, descending); });
}

// Looks for the order in the rows left by the curve's sorted read and passes no reader, so the
// view is not read here. Those rows cover the whole view, hence a query with a range is turned
// away.
std::shared_ptr<const OrderedRows<CurveRows>> CurveRepo::CurveRowsOrder(const TableQueryParams& query,
                                                                        const std::vector<TableColumn>& columns,
                                                                        const std::string& dbPath)
{
    const size_t column = ColumnIndex(columns, query.orderBy);
    if (column == columns.size() || HasRange(query)) {
        return nullptr;
    }
    const bool descending = query.order == "descend";
    const std::string sortedKey = SortedRowsKey(dbPath, query.tableName, columns);
    const std::string orderKey = TableOrderKey(column, descending);
    return KeptCurves::Instance().Rows().OrderOfKept(
        ParseStatusManager::Instance().GetImportGeneration(), sortedKey, orderKey,
        [column, descending](const CurveRows& kept) { return kept.TableOrder(column, descending); });
}

// Takes a range out of rows of the whole view that are already kept, without a reader. Null sends
// QueryKeptPage on to KeptTableOrder, which reads the range through SQL. The comparison is
// numeric, so it is used only where SQLite would compare the same way.
std::shared_ptr<const OrderedRows<CurveRows>> CurveRepo::KeptRangeOrder(const TableQueryParams& query,
                                                                        const std::vector<TableColumn>& columns,
                                                                        const std::string& dbPath)
{
    const size_t column = ColumnIndex(columns, query.orderBy);
    const auto low = NumericBound(query.startTime);
    const auto high = NumericBound(query.endTime);
    // A column of text affinity compares a number bound as a text, even with a number.
    std::string declared = columns.front().type;
    // toupper is undefined for negative values other than EOF, so the characters go in as
    // unsigned. The upper case makes the search below match "varchar" as well as "VARCHAR".
    std::transform(declared.begin(), declared.end(), declared.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // As texts "10" comes before "9", so a numeric cut of a text column would pick other rows than
    // the statement does.
    const bool textAffinity = declared.find("CHAR") != std::string::npos ||
                              declared.find("CLOB") != std::string::npos || declared.find("TEXT") != std::string::npos;
    if (column == columns.size() || !low || !high || textAffinity) {
        return nullptr;
    }
    // Without its bounds the query yields the key under which the rows of the whole view are kept.
    TableQueryParams whole = query;
    whole.startTime.clear();
    whole.endTime.clear();
    const std::string ownKey = RowsRead(whole, columns, dbPath).key;
    const std::string sortedKey = SortedRowsKey(dbPath, query.tableName, columns);
    auto& rows = KeptCurves::Instance().Rows();
    const uint64_t generation = ParseStatusManager::Instance().GetImportGeneration();
    const bool descending = query.order == "descend";
    // The bounds belong to the key of the order, since the base rows are the same for every range.
    // Column 1 descending starts as "table 1 DESC within", followed by the two bounds.
    std::string orderKey = TableOrderKey(column, descending) + " within";
    AppendKeyField(orderKey, query.startTime);
    AppendKeyField(orderKey, query.endTime);
    // The curve's rows first: ordered since the curve was read.
    for (const std::string* baseKey : {&sortedKey, &ownKey}) {
        if (auto ordered = rows.OrderOfKept(generation, *baseKey, orderKey, [&](const CurveRows& kept) {
                return kept.TableOrderWithin(column, descending, *low, *high);
            })) {
            return ordered;
        }
    }
    return nullptr;
}

// The tag and the column keys name the rows of the sorted read. KeepSortedRows, CurveRowsOrder,
// KeptRangeOrder and PrepareTable all depend on this one spelling.
std::string CurveRepo::SortedRowsKey(const std::string& dbPath, const std::string& view,
                                     const std::vector<TableColumn>& columns)
{
    return KeyOfColumns("rows by the first column", dbPath, view, columns);
}

// Hands the rows of a sorted read to the store, where CurveRowsOrder and KeptRangeOrder find them.
// Nothing is kept while the database is not settled. The builder moves `rows` out, so it can
// deliver them once.
void CurveRepo::KeepSortedRows(const std::string& dbPath, const std::string& view,
                               const std::vector<TableColumn>& columns, CurveRows rows)
{
    if (columns.empty() || !KeptCurves::Instance().IsSettled(dbPath)) {
        return;
    }
    KeptCurves::Instance().Rows().GetOrBuildBase(ParseStatusManager::Instance().GetImportGeneration(),
                                                 SortedRowsKey(dbPath, view, columns), true,
                                                 [&rows]() -> std::optional<CurveRows> { return std::move(rows); });
}

// Column 2 descending gives "table 2 DESC". The position is used and not the key, so the text has
// meaning only beside a base key that lists the columns. The curve's own order is kept under
// "curve" and cannot collide with it.
std::string CurveRepo::TableOrderKey(size_t column, bool descending)
{
    return "table " + std::to_string(column) + (descending ? " DESC" : " ASC");
}

std::string CurveRepo::TableEndsKey(const std::string& dbPath, const std::string& view,
                                    const std::vector<TableColumn>& columns)
{
    return KeyOfColumns("table ends", dbPath, view, columns);
}

// `sorted` lists row numbers by the first column; null says that `rows` already stand in that
// order, as after a sorted read. It has to run before the rows are moved into KeepSortedRows.
void CurveRepo::KeepTableEnds(const std::string& dbPath, const std::string& view,
                              const std::vector<TableColumn>& columns, const CurveRows& rows,
                              const std::vector<uint32_t>* sorted)
{
    if (columns.empty() || !KeptCurves::Instance().IsSettled(dbPath)) {
        return;
    }
    KeptCurves::Instance().Ends().GetOrBuild(
        ParseStatusManager::Instance().GetImportGeneration(), TableEndsKey(dbPath, view, columns), true,
        [&]() -> std::optional<CurveTableEnds> {
            auto ends = rows.TableEnds(sorted, TABLE_END_ROWS);
            if (ends) {
                Server::ServerLog::Info("A curve table's first and last rows are kept: ", view, " of ", dbPath);
            }
            return ends;
        });
}

// Returns the kept first and last rows if they cover the entire page, else null. `columns` must
// not be empty, which QueryKeptPage ensures by asking only when RowsSql gave a statement.
std::shared_ptr<const CurveTableEnds> CurveRepo::EndsHolding(const TableQueryParams& query,
                                                             const std::vector<TableColumn>& columns,
                                                             const std::string& dbPath)
{
    // By the first column over the whole view, as ORDER BY orders it.
    if (HasRange(query) || query.order.empty() || query.orderBy != columns.front().key) {
        return nullptr;
    }
    auto ends = KeptCurves::Instance().Ends().Find(ParseStatusManager::Instance().GetImportGeneration(),
                                                   TableEndsKey(dbPath, query.tableName, columns));
    if (!ends) {
        return nullptr;
    }
    // Clamping to the total puts a page past the end at an empty stretch, and taking the smaller
    // of the size and the rows left avoids an overflow of `first + pageSize`.
    const uint64_t first = std::min<uint64_t>(PageOffset(query.pageSize, query.currentPage), ends->total);
    const uint64_t last = first + std::min<uint64_t>(query.pageSize, ends->total - first);
    // For a descending order only its leading rows are kept, so the page has to end within them.
    if (query.order == "descend") {
        return last <= ends->headDescending.size() ? ends : nullptr;
    }
    // No row of the page between the two ends.
    const uint64_t gapFrom = std::max<uint64_t>(first, ends->head.size());
    const uint64_t gapTo = std::min<uint64_t>(last, ends->tailStart);
    // With 5000 rows, a head of 1000 and a tail from 4000, rows 1000-1099 leave a gap from 1000 to
    // 1100 and give null. Rows 4000-4099 give 4000 for both limits, so the tail holds them.
    return gapFrom < gapTo ? nullptr : ends;
}

// Asks whether the query's rows, and the order if one is named, are kept already. Only the key of
// the reading is used, so nothing is read. An empty `orderKey` stands for rows without an order.
bool CurveRepo::RowsAtHand(const TableQueryParams& query, const std::vector<TableColumn>& columns,
                           const std::string& dbPath)
{
    std::string orderKey;
    if (!query.order.empty() && !query.orderBy.empty()) {
        for (size_t column = 0; column < columns.size(); ++column) {
            if (columns[column].key == query.orderBy) {
                orderKey = TableOrderKey(column, query.order == "descend");
            }
        }
    }
    return KeptCurves::Instance().Rows().Holds(ParseStatusManager::Instance().GetImportGeneration(),
                                               RowsRead(query, columns, dbPath).key, orderKey);
}

// Answers one page and, in `total`, the number of rows over all pages. Sources are tried in turn:
// the kept ends, an order of the curve's rows, the plain statement while the view's rows are still
// being read, then the kept rows of this query, and last the complete result of the statement kept
// per order. Each source must give the same row at the same index, as neighbouring pages may come
// from different ones.
std::vector<CurveRepo::Row> CurveRepo::QueryKeptPage(const TableQueryParams& query,
                                                     const std::vector<TableColumn>& columns, uint64_t& total)
{
    const std::string sql = RowsSql(query, columns);
    const std::string dbPath = context->GetDbPath(query.fileId);
    auto& kept = KeptCurves::Instance();
    const uint64_t offset = PageOffset(query.pageSize, query.currentPage);
    // Shared by all kept sources. With 45 rows, offset 40 and size 20 it takes rows 40 to 44; an
    // offset past the end gives an empty page with the right total.
    const auto pageOf = [&](uint64_t count, const auto& lineAt) {
        total = count;
        const uint64_t first = std::min<uint64_t>(offset, count);
        const uint64_t last = first + std::min<uint64_t>(query.pageSize, count - first);
        std::vector<Row> page;
        page.reserve(last - first);
        for (uint64_t index = first; index < last; ++index) {
            page.push_back(RowOf(lineAt(index), columns));
        }
        return page;
    };
    // The stores are consulted only for a valid statement, a non-zero page size and a settled
    // database. Otherwise the page and its count come from statements of their own.
    const bool usable = !sql.empty() && query.pageSize != 0 && kept.IsSettled(dbPath);
    if (const auto ends = usable ? EndsHolding(query, columns, dbPath) : nullptr) {
        if (query.order == "descend") {
            return pageOf(ends->total, [&ends](uint64_t index) { return ends->headDescending[index]; });
        }
        // EndsHolding has ruled out an index between head and tail, so one beyond the head is at
        // least `tailStart` and the subtraction cannot wrap. With a tail from 4000, index 4005
        // reads `tail[5]`.
        return pageOf(ends->total, [&ends](uint64_t index) {
            return index < ends->head.size() ? ends->head[index] : ends->tail[index - ends->tailStart];
        });
    }
    // An order of the whole view from the rows the curve's read kept, where they tell it.
    if (const auto ordered = usable && !query.order.empty() ? CurveRowsOrder(query, columns, dbPath) : nullptr) {
        // `order` holds row numbers of `base`: entry `index` says which kept row stands at that
        // place.
        return pageOf(ordered->order.size(),
                      [&ordered](uint64_t index) { return ordered->base->LineAt(ordered->order[index]); });
    }
    // A page never waits for the view's rows being read: until they are kept, the statement
    // answers it on its own, as cheaply as a page of the file can be read.
    if (!usable || (!HasRange(query) && !RowsAtHand(query, columns, dbPath) &&
                    PreparedCurves::Instance().RowsUnderWay(query.fileId, dbPath, query.tableName))) {
        // Every row of the view, counted by the curve's read where its rows are kept.
        const auto sorted = usable ? kept.Rows().FindBase(ParseStatusManager::Instance().GetImportGeneration(),
                                                          SortedRowsKey(dbPath, query.tableName, columns))
                                   : nullptr;
        // The kept count is that of the whole view. It cannot be taken for a range, because a
        // query with a range gets here only when `usable` is false, and then `sorted` is null.
        total = sorted ? sorted->Count() : QueryCountByTableName(query, columns.front().key);
        return QueryDataByColumnPage(query, columns);
    }
    // Without an order the rows come as the view gives them; an order is worked out from the
    // kept rows where they tell it. The statement's own rows, kept per order, where the rows
    // could not be read once (a read that fails on the way answers the rows it got) or do not
    // tell the order.
    // A range in an order: cut from the whole view's rows where they are kept.
    if (HasRange(query) && !query.order.empty() && !query.orderBy.empty()) {
        if (const auto ranged = KeptRangeOrder(query, columns, dbPath)) {
            return pageOf(ranged->order.size(),
                          [&ranged](uint64_t index) { return ranged->base->LineAt(ranged->order[index]); });
        }
    }
    // When the rows or their order cannot be had, both branches fall through to the statement's
    // own rows below.
    if (query.order.empty() || query.orderBy.empty()) {
        const RowsReading reading = RowsRead(query, columns, dbPath);
        if (const auto rows = kept.Rows().GetOrBuildBase(ParseStatusManager::Instance().GetImportGeneration(),
                                                         reading.key, true, reading.build)) {
            return pageOf(rows->Count(), [&rows](uint64_t index) { return rows->LineAt(index); });
        }
    } else if (const auto ordered = KeptTableOrder(query, columns, dbPath)) {
        return pageOf(ordered->order.size(),
                      [&ordered](uint64_t index) { return ordered->base->LineAt(ordered->order[index]); });
    }
    // Here the SQL includes its ORDER BY, so each order is kept as a list of its own. The bounds
    // are added because the SQL shows only placeholders for them.
    std::vector<std::string> rest{sql, query.startTime, query.endTime};
    for (const auto& column : columns) {
        rest.push_back(column.key);
    }
    // The full result without LIMIT is kept, so further pages of the same order are cut from
    // memory. A statement that could not be executed yields nullopt, which is not the same as an
    // empty list of rows.
    const auto lines = kept.Ordered().GetOrBuild(
        ParseStatusManager::Instance().GetImportGeneration(), KeptCurves::Key(dbPath, query.tableName, rest), true,
        [&]() -> std::optional<std::vector<Line>> {
            std::vector<Line> all;
            if (!ReadRows(query, sql, "QueryDataByColumnPage", columns.size(),
                          [&all](Line&& line) { all.push_back(std::move(line)); })) {
                return std::nullopt;
            }
            return all;
        });
    if (!lines) {
        total = 0;
        return {};
    }
    return pageOf(lines->size(), [&lines](uint64_t index) { return (*lines)[index]; });
}

// The entry for requests: it has no stop flag and allows the curve to be ordered from kept table
// rows, where PrepareCurve insists on the sorted read.
std::shared_ptr<const std::vector<CurveRepo::Line>> CurveRepo::QueryReducedCurve(
    const std::string& rankId, const std::string& view, const std::vector<TableColumn>& columns)
{
    // A curve being prepared since its database was announced is not read a second time.
    PreparedCurves::Instance().WaitForCurve(context->GetDbPath(rankId), view);
    return ReducedCurveOf(rankId, view, columns, nullptr, false);
}

// Fills the store of reduced curves ahead of requests; the lines themselves are not used here. A
// view with fewer than two columns has no series and is skipped. The flag is checked again after
// the read so that a stopped run does not log success.
void CurveRepo::PrepareCurve(const std::string& rankId, const std::string& view, const std::atomic<bool>& stopped)
{
    const auto columns = QueryTableInfoByName(rankId, view);
    // The sorted read alone: one read of the view whether or not its rows tie on the first column.
    if (columns.size() < 2 || stopped.load() || !ReducedCurveOf(rankId, view, columns, &stopped, true) ||
        stopped.load()) {
        return;
    }
    Server::ServerLog::Info("A curve is kept ahead of its first request: ", view, " of ", context->GetDbPath(rankId));
}

// Reads a view's rows in their own order ahead of its table pages, works out their orders and then
// drops the curve's sorted copy. The sequence matters: until the new rows are seen in the store,
// the sorted copy has to stay, as it still answers ordered pages.
void CurveRepo::PrepareTable(const std::string& rankId, const std::string& view, const std::atomic<bool>& stopped)
{
    const auto columns = QueryTableInfoByName(rankId, view);
    const std::string dbPath = context->GetDbPath(rankId);
    if (columns.size() < 2 || stopped.load() || !KeptCurves::Instance().IsSettled(dbPath)) {
        return;
    }
    auto& kept = KeptCurves::Instance().Rows();
    const uint64_t generation = ParseStatusManager::Instance().GetImportGeneration();
    const std::string sortedKey = SortedRowsKey(dbPath, view, columns);
    // The curve's rows answer every order: a read ahead of the view's own rows that could not be
    // kept beside them would only take their place in nothing.
    if (const auto sorted = kept.FindBase(generation, sortedKey)) {
        // The size of the sorted copy serves as the estimate for the second one, since both hold
        // the same view. With no figure for the room the read goes ahead.
        const auto room = ReadAhead::RoomAhead(KeptMemory::Instance());
        if (room && *room < sorted->Bytes()) {
            return;
        }
    }
    TableQueryParams whole;
    whole.fileId = rankId;
    whole.tableName = view;
    // The reading holds a pointer to `stopped`; it is used up within this call, while the
    // reference is still valid.
    const RowsReading reading = RowsRead(whole, columns, dbPath, &stopped);
    const auto rows = kept.GetOrBuildBase(generation, reading.key, true, reading.build);
    // Not kept (over what may be kept), the curve's rows stay to answer the orders.
    if (!rows || stopped.load() || kept.FindBase(generation, reading.key) == nullptr) {
        return;
    }
    // Their orders worked out while nobody waits; the table's first page goes by its first column.
    rows->PrepareTableOrders();
    // The direction must not be empty, since that means no order; any text other than "descend"
    // ascends.
    TableQueryParams byFirst = whole;
    byFirst.orderBy = columns.front().key;
    byFirst.order = "ascend";
    // Called for what it leaves in the store; the returned order is not needed here.
    KeptTableOrder(byFirst, columns, dbPath);
    // They answer every page now: the curve's copy of them goes.
    kept.Forget(sortedKey);
    Server::ServerLog::Info("A curve view's rows are kept ahead of its first table page: ", view, " of ", dbPath);
}

// Works out the orders of the curve's sorted rows if they are kept. It does not read them when
// they are absent, so it has an effect only after a sorted read has left its rows in the store.
void CurveRepo::PrepareCurveRowsOrders(const std::string& rankId, const std::string& view,
                                       const std::atomic<bool>& stopped)
{
    const auto columns = QueryTableInfoByName(rankId, view);
    const std::string dbPath = context->GetDbPath(rankId);
    if (columns.size() < 2 || stopped.load() || !KeptCurves::Instance().IsSettled(dbPath)) {
        return;
    }
    if (const auto sorted = KeptCurves::Instance().Rows().FindBase(ParseStatusManager::Instance().GetImportGeneration(),
                                                                   SortedRowsKey(dbPath, view, columns))) {
        sorted->PrepareTableOrders();
    }
}

// Gives the reduced lines from the store or builds them. `stopped` may be null for a request that
// cannot be cancelled; `sortedRead` skips the way through the kept table rows. A stopped build
// yields nullopt, while a view that cannot be read yields an empty list.
std::shared_ptr<const std::vector<CurveRepo::Line>> CurveRepo::ReducedCurveOf(const std::string& rankId,
                                                                              const std::string& view,
                                                                              const std::vector<TableColumn>& columns,
                                                                              const std::atomic<bool>* stopped,
                                                                              bool sortedRead)
{
    const std::string dbPath = context->GetDbPath(rankId);
    auto& kept = KeptCurves::Instance();
    std::vector<std::string> keys;
    for (const auto& column : columns) {
        keys.push_back(column.key);
    }
    const bool settled = kept.IsSettled(dbPath);
    return kept.Reduced().GetOrBuild(
        ParseStatusManager::Instance().GetImportGeneration(), KeptCurves::Key(dbPath, view, keys), settled,
        [&]() -> std::optional<std::vector<Line>> {
            // The kept rows of the whole view, shared with its table pages, where they tell the
            // curve's order; the sorted read otherwise.
            if (settled && !sortedRead && !QuotedKeys(view, columns).empty()) {
                // No range and no order are set, so the key is that of the unordered table rows
                // with the same columns, and one read serves both.
                TableQueryParams whole;
                whole.fileId = rankId;
                whole.tableName = view;
                const RowsReading reading = RowsRead(whole, columns, dbPath, stopped);
                // The order is kept as "curve" beside the "table ..." orders of the same rows. A
                // null result leads on to the sorted read below.
                const auto ordered = kept.Rows().GetOrBuild(
                    ParseStatusManager::Instance().GetImportGeneration(), reading.key, "curve", true, reading.build,
                    [](const CurveRows& rows) { return rows.CurveOrder(); });
                if (ordered) {
                    // The base rows stand in the view's own order, so the sorted row numbers have
                    // to go along.
                    KeepTableEnds(dbPath, view, columns, *ordered->base, &ordered->order);
                    return ordered->base->ReducedLines(ordered->order);
                }
            }
            // The read above may have ended because of the flag; without this check a second full
            // read would begin.
            if (stopped != nullptr && stopped->load()) {
                return std::nullopt;
            }
            return SortedCurve(rankId, view, columns, stopped);
        });
}

// Reads the view ordered by its first column, in parts where possible and else with one statement.
// It also keeps the table's ends and the sorted rows for later pages. Nullopt means stopped; an
// empty list means that the view is unusable or the statement failed.
std::optional<std::vector<CurveRepo::Line>> CurveRepo::SortedCurve(const std::string& rankId, const std::string& view,
                                                                   const std::vector<TableColumn>& columns,
                                                                   const std::atomic<bool>* stopped)
{
    const auto quoted = QuotedKeys(view, columns);
    if (quoted.empty()) {
        return std::vector<Line>();
    }
    // Cut into ranges read side by side where no merge writes into the database meanwhile.
    const std::string dbPath = context->GetDbPath(rankId);
    if (KeptCurves::Instance().IsSettled(dbPath)) {
        if (auto parted = ReadSortedCurveInParts(dbPath, view, quoted, stopped)) {
            // The order of these steps is fixed: the ends and the reduced lines are taken from the
            // rows before KeepSortedRows moves them away.
            KeepTableEnds(dbPath, view, columns, *parted, nullptr);
            auto lines = parted->ReducedLines();
            KeepSortedRows(dbPath, view, columns, std::move(*parted));
            return lines;
        }
        // No parted result means either a stop or that the view could not be read in parts. Only
        // the second goes on to the single statement.
        if (stopped != nullptr && stopped->load()) {
            return std::nullopt;
        }
    }
    // Just the rank is needed, for the connection. The range stays empty, so StepRows binds
    // nothing to this SQL, which has no placeholders.
    TableQueryParams whole;
    whole.fileId = rankId;
    std::optional<CurveRows> rows;
    // `executed` and `rows` together tell the outcomes apart: not executed is a failed statement,
    // while executed without rows is a read that was stopped or broke off.
    const bool executed = StepRows(
        whole,
        "SELECT " + StringUtil::Join(quoted, ",") + " FROM " + QuoteIdentifier(view) + " ORDER BY " + quoted.front(),
        "QueryDataByColumn",
        [&rows, stopped, width = columns.size()](sqlite3_stmt* raw) { rows = CurveRows::Read(raw, width, stopped); },
        "Query data by column");
    if (rows) {
        KeepTableEnds(dbPath, view, columns, *rows, nullptr);
        auto lines = rows->ReducedLines();
        KeepSortedRows(dbPath, view, columns, std::move(*rows));
        return lines;
    }
    if (!executed) {
        return std::vector<Line>();  // logged
    }
    // A stopped read must not be mistaken for a broken one, which is read again below.
    if (stopped != nullptr && stopped->load()) {
        return std::nullopt;
    }
    // A read that fails on the way answers the rows it got.
    return ReduceCurve(ReadCurveCells(rankId, view, columns));
}

// Counts the rows a page query would range over. `rangeColumn` has to be the view's first column,
// the one RowsSql limits, or the total and the pages would disagree. An unusable name and every
// failed step answer 0, which a caller cannot tell from an empty view.
uint64_t CurveRepo::QueryCountByTableName(const TableQueryParams& query, const std::string& rangeColumn)
{
    if (query.tableName.empty() || !StringUtil::IsValidName(query.tableName)) {
        return 0;
    }
    std::string sql = "SELECT COUNT(*) as count FROM " + QuoteIdentifier(query.tableName) + " WHERE 1 = 1 ";
    if (HasRange(query)) {
        sql += RangeCondition(rangeColumn);
    }
    const auto connection = context->GetConnection(query.fileId);
    if (!CheckNotNull(connection, "Query count by table name get connection failed!")) {
        return 0;
    }
    RunHoldHook("QueryCountByTableName");
    auto statement = connection->CreatePreparedStatement(sql);
    if (!CheckNotNull(statement, "Query count by table name prepare sql failed!")) {
        return 0;
    }
    BindRange(*statement, query);
    auto rows = statement->ExecuteQuery();
    if (!CheckNotNull(rows, "Query count by table name get result failed!")) {
        return 0;
    }
    if (!rows->Next()) {
        return 0;
    }
    const int64_t count = rows->GetInt64("count");
    // The total is unsigned, so a negative value is turned into 0 before the cast could make it
    // huge.
    return count < 0 ? 0 : static_cast<uint64_t>(count);
}

}  // namespace Vorn::Module::QLV
