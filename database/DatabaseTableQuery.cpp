// Table inspection and the generic filtered, paged queries of Database.
#include "database/Database.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "common/StringFormat.h"
#include "common/StringUtil.h"
#include "database/CheckNotNull.h"
#include "database/SqlIdentifier.h"
#include "framework/ServerLog.h"
#include "platform/CodePage.h"

namespace Vorn::Module {

using Server::ServerLog;

namespace {

// SQLite integers are signed 64-bit, so this is the largest LIMIT or OFFSET a statement can carry.
constexpr auto LARGEST_INT64 = std::numeric_limits<int64_t>::max();

// Compares quoted forms, so both sides must have gone through QuoteIdentifier. The search is
// linear in the number of columns.
bool Contains(const std::vector<std::string>& keys, const std::string& key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// " AND lower("a") LIKE lower(?)  AND "b" = ? " for the filters whose column is allowed.
std::string FilterConditions(const TableQueryParams& params, const std::vector<std::string>& quotedKeys)
{
    // A column name cannot be a bound parameter, so it enters the text only after matching an
    // allowed column; the value stays a placeholder. Each condition starts with AND and therefore
    // needs a WHERE clause in front of it. A filter on another column is dropped without an error.
    std::string text;
    for (const auto& [key, value] : params.likeFilters) {
        const std::string quoted = QuoteIdentifier(key);
        if (Contains(quotedKeys, quoted)) {
            // Both sides are lowered, so case is ignored; SQLite's built-in lower() folds ASCII
            // letters only.
            text += " AND lower(" + quoted + ") LIKE lower(?) ";
        }
    }
    for (const auto& [key, value] : params.equalFilters) {
        const std::string quoted = QuoteIdentifier(key);
        if (Contains(quotedKeys, quoted)) {
            text += " AND " + quoted + " = ? ";
        }
    }
    return text;
}

// Binds the values of exactly the filters FilterConditions wrote, in the same order.
void BindFilterValues(const TableQueryParams& params, const std::vector<std::string>& quotedKeys,
                      SqliteStatement& statement)
{
    // The key test has to stay the same as in FilterConditions. If one side skipped a filter that
    // the other kept, each later value would land on the wrong placeholder.
    for (const auto& [key, value] : params.likeFilters) {
        if (Contains(quotedKeys, QuoteIdentifier(key))) {
            // The wildcards make this a substring match: "ab" binds "%ab%". An empty value binds
            // "%%", which matches every text but not NULL.
            statement.BindText(statement.TakeNextParamIndex(), "%" + value + "%");
        }
    }
    for (const auto& [key, value] : params.equalFilters) {
        if (Contains(quotedKeys, QuoteIdentifier(key))) {
            statement.BindText(statement.TakeNextParamIndex(), value);
        }
    }
}

// Keeps the order of the columns. QueryByPage relies on this when it pairs result columns with
// keys by position.
std::vector<std::string> QuotedKeys(const std::vector<TableColumn>& columns)
{
    std::vector<std::string> keys;
    keys.reserve(columns.size());
    for (const auto& column : columns) {
        keys.push_back(QuoteIdentifier(column.key));
    }
    return keys;
}

// Offset of a page counted from 1. A page beyond the 64-bit range lies past every table,
// so it gets the largest offset SQLite takes and reads no rows.
uint64_t PageOffset(uint64_t currentPage, uint64_t pageSize)
{
    // Page 0 is read like page 1. The test also keeps currentPage - 1 from wrapping around to the
    // largest unsigned value.
    if (currentPage == 0 || pageSize == 0) {
        return 0;
    }
    uint64_t offset = 0;
    // Page 3 of 20 rows gives (3 - 1) * 20 = 40. The second test catches products that fit 64
    // unsigned bits but not SQLite's signed ones, such as page 2 with a page size of 2^63.
    if (__builtin_mul_overflow(currentPage - 1, pageSize, &offset) || offset > static_cast<uint64_t>(LARGEST_INT64)) {
        return static_cast<uint64_t>(LARGEST_INT64);
    }
    return offset;
}

// Binds at `index` and advances the caller's counter, so consecutive calls fill consecutive
// placeholders. SQLite counts placeholders from 1.
void BindRawInt64(sqlite3_stmt* statement, uint32_t& index, int64_t value)
{
    sqlite3_bind_int64(statement, static_cast<int>(index++), value);
}

}  // namespace

// ---- Table inspection ----

std::vector<TableColumn> Database::GetTableColumns(const std::string& table)
{
    // A malformed or unknown name gives an empty list, the same answer as a failed query.
    if (!StringUtil::IsValidName(table) || !IsKnownTable(table)) {
        return {};
    }
    return ReadColumns(table);
}

// Same result as GetTableColumns, but for views, which are looked up in the schema on each call.
// The name of an ordinary table gives an empty list.
std::vector<TableColumn> Database::GetViewColumns(const std::string& view)
{
    if (!StringUtil::IsValidName(view) || view.empty() || !isOpen) {
        return {};
    }
    auto statement = CreatePreparedStatement("SELECT name FROM sqlite_schema WHERE type = 'view' AND name = ?;");
    if (!CheckNotNull(statement, "Query view failed to prepare sql!")) {
        return {};
    }
    statement->BindText(statement->TakeNextParamIndex(), view);
    auto resultSet = statement->ExecuteQuery();
    if (!resultSet || !resultSet->Next()) {
        return {};
    }
    return ReadColumns(view);
}

// Shared by the table and view readers, which check the name before calling. The columns come in
// the order of their declaration, as table_info lists them.
std::vector<TableColumn> Database::ReadColumns(const std::string& name)
{
    auto statement = CreatePreparedStatement("PRAGMA table_info(" + QuoteIdentifier(name) + ");");
    if (!CheckNotNull(statement, "Query table info failed to prepare sql!")) {
        return {};
    }
    auto resultSet = statement->ExecuteQuery();
    if (!CheckNotNull(resultSet, "Query table info failed to get result!")) {
        return {};
    }
    std::vector<TableColumn> columns;
    while (resultSet->Next()) {
        TableColumn column;
        column.name = resultSet->GetStringByName("name");
        column.type = resultSet->GetStringByName("type");
        // The key is the name the paged queries select, filter and sort by; for columns read from
        // the schema it equals the display name.
        column.key = column.name;
        columns.push_back(std::move(column));
    }
    return columns;
}

// False means either that the column is absent or that the check could not be made; only the log
// tells some of these cases apart. The comparison is exact, so "Name" does not find a column
// declared as "name", although SQL itself ignores that difference.
bool Database::CheckColumnExist(const std::string& table, const std::string& column)
{
    if (!isOpen) {
        ServerLog::Error("Failed to check column. Database is closed or sql is empty.");
        return false;
    }
    if (!StringUtil::IsValidName(table)) {
        ServerLog::Error("There is an SQL injection attack when check column. Table name: ", table);
        return false;
    }
    if (!IsKnownTable(table)) {
        return false;
    }
    auto statement = CreatePreparedStatement("PRAGMA table_info(" + QuoteIdentifier(table) + ")");
    if (!statement) {
        ServerLog::Error("Failed prepare sql when check column.");
        return false;
    }
    auto resultSet = statement->ExecuteQuery();
    if (!resultSet) {
        ServerLog::Error("Failed to execute query when check column.");
        return false;
    }
    while (resultSet->Next()) {
        if (resultSet->GetStringByName("name") == column) {
            return true;
        }
    }
    return false;
}

// True when at least one row holds exactly `value` in the column. The value is bound, while the
// table and column names are checked and quoted because they become part of the text.
bool Database::CheckStringInColumn(const std::string& table, const std::string& column, const std::string& value)
{
    if (!isOpen) {
        ServerLog::Error("Failed to check string in column. Database is closed or sql is empty.");
        return false;
    }
    if (!StringUtil::IsValidName(table) || !StringUtil::IsValidName(column)) {
        ServerLog::Error("There is an SQL injection attack when check string in column.");
        return false;
    }
    // This also confirms that the table is known. SQLite can read a double-quoted name that
    // matches no column as a string literal, so an unknown column might otherwise compare as plain
    // text instead of failing.
    if (!CheckColumnExist(table, column)) {
        return false;
    }
    auto statement = CreatePreparedStatement("select count(*) from " + QuoteIdentifier(table) + " where " +
                                             QuoteIdentifier(column) + " = ?;");
    if (!statement) {
        ServerLog::Error("Failed prepare sql when check string in column.");
        return false;
    }
    statement->BindText(statement->TakeNextParamIndex(), value);
    auto resultSet = statement->ExecuteQuery();
    if (!resultSet) {
        ServerLog::Error("Failed to execute query when check string in column.");
        return false;
    }
    // The count has no alias, so SQLite names the result column after the expression as written.
    // The name looked up here must follow the spelling in the select.
    return resultSet->Next() && resultSet->GetInt64("count(*)") > 0;
}

// The prefix is bound, so it needs no name check. LIKE ignores the case of ASCII letters by
// default: "op" also finds "OP_1". An empty prefix binds "%" and lists every table.
std::vector<std::string> Database::GetTableNamesByPrefix(const std::string& prefix)
{
    auto statement = CreatePreparedStatement("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE ?;");
    if (!CheckNotNull(statement, "Query tables name by prefix failed to prepare sql!")) {
        return {};
    }
    statement->BindText(statement->TakeNextParamIndex(), prefix + "%");
    auto resultSet = statement->ExecuteQuery();
    if (!CheckNotNull(resultSet, "Query tables name by prefix failed to get result!")) {
        return {};
    }
    std::vector<std::string> names;
    while (resultSet->Next()) {
        names.push_back(resultSet->GetStringByName("name"));
    }
    return names;
}

// False for a missing table, an empty one and a failed query alike.
bool Database::HasTableData(const std::string& table)
{
    if (!CheckTableExist(table)) {
        return false;
    }
    auto count = CreatePreparedStatement("SELECT count(*) FROM " + QuoteIdentifier(table) + ";");
    if (!count) {
        ServerLog::Error("Failed prepare sql. ");
        return false;
    }
    auto rows = count->ExecuteQuery();
    return rows && rows->Next() && rows->GetUint64("count(*)") > 0;
}

// ---- Generic table-view queries ----

std::string Database::BuildFilterQuery(const TableQueryParams& params, const std::vector<std::string>& quotedKeys)
{
    // The separator goes in front of every key but the first: "id","name". An empty key list would
    // leave nothing to select, so callers must pass at least one column; QueryByPage checks this.
    std::string columnList;
    for (const auto& key : quotedKeys) {
        if (!columnList.empty()) {
            columnList += ",";
        }
        columnList += key;
    }
    // The constant condition 1=1 lets each filter start with AND, whether or not there are others.
    // No semicolon ends the text, because AppendOrderAndPage continues it.
    return "SELECT " + columnList + " FROM " + QuoteIdentifier(params.tableName) + " WHERE 1=1 " +
           FilterConditions(params, quotedKeys);
}

// Completes the filtered select with sorting and paging. ORDER BY must precede LIMIT in SQL. The
// page numbers are written as digits, so the only placeholders in the text are those of the
// filters.
std::string Database::AppendOrderAndPage(const TableQueryParams& params, const std::vector<std::string>& quotedKeys)
{
    std::string sql = BuildFilterQuery(params, quotedKeys);
    // Sorting needs both the column and a direction. Without either, the rows come in whatever
    // order SQLite reads them, and pages are not guaranteed a stable order.
    if (!params.order.empty() && !params.orderBy.empty()) {
        const std::string orderKey = QuoteIdentifier(params.orderBy);
        if (Contains(quotedKeys, orderKey)) {
            // Only the exact word "descend" sorts downwards; any other non-empty order sorts
            // upwards.
            sql += " ORDER BY " + orderKey + (params.order == "descend" ? " DESC " : " ASC ");
        }
    }
    // A literal above the signed 64-bit range would be read as a floating-point number, which
    // LIMIT rejects. A page size of 0 becomes LIMIT 0 and returns no rows.
    const uint64_t limit = std::min(params.pageSize, static_cast<uint64_t>(LARGEST_INT64));
    sql += " LIMIT " + std::to_string(limit) + " OFFSET " +
           std::to_string(PageOffset(params.currentPage, params.pageSize));
    return sql;
}

// Counts the rows that match the filters over all pages, ignoring order and paging, so it fits the
// result of QueryByPage for the same parameters. 0 also stands for an unknown table or a failed
// query.
uint64_t Database::QueryCount(const TableQueryParams& params, const std::vector<TableColumn>& columns)
{
    if (!StringUtil::IsValidName(params.tableName) || !IsKnownTable(params.tableName)) {
        return 0;
    }
    // With no columns nothing is allowed, so every filter is dropped and the whole table is
    // counted.
    const std::vector<std::string> allowed = QuotedKeys(columns);
    const std::string sql = "SELECT COUNT(*) as count FROM " + QuoteIdentifier(params.tableName) + " WHERE 1 = 1 " +
                            FilterConditions(params, allowed);
    auto statement = CreatePreparedStatement(sql);
    if (!CheckNotNull(statement, "Query count by table name failed to prepare sql!")) {
        return 0;
    }
    BindFilterValues(params, allowed, *statement);
    auto resultSet = statement->ExecuteQuery();
    if (!CheckNotNull(resultSet, "Query count by table name failed to get result!")) {
        return 0;
    }
    return resultSet->Next() ? resultSet->GetUint64("count") : 0;
}

// Returns one page of rows, each keyed by column key. An empty result can mean a page past the
// end, rejected parameters or a failed query.
std::vector<Database::Row> Database::QueryByPage(const TableQueryParams& params,
                                                 const std::vector<TableColumn>& columns)
{
    if (columns.empty() || !StringUtil::IsValidName(params.tableName)) {
        return {};
    }
    const std::vector<std::string> allowed = QuotedKeys(columns);
    // An unknown sort column returns nothing here, whereas AppendOrderAndPage on its own would
    // just leave out the sorting.
    if (!params.orderBy.empty() && !Contains(allowed, QuoteIdentifier(params.orderBy))) {
        return {};
    }
    if (!IsKnownTable(params.tableName)) {
        return {};
    }
    auto statement = CreatePreparedStatement(AppendOrderAndPage(params, allowed));
    if (!CheckNotNull(statement, "Query data by page failed to prepare sql!")) {
        return {};
    }
    // Must use the same list the text was built from, since that list decides which placeholders
    // exist.
    BindFilterValues(params, allowed, *statement);
    auto resultSet = statement->ExecuteQuery();
    if (!CheckNotNull(resultSet, "Query data by page failed to get result!")) {
        return {};
    }
    std::vector<Row> rows;
    while (resultSet->Next()) {
        Row row;
        // The select list is the columns in order, so result column i is columns[i].
        for (size_t i = 0; i < columns.size(); ++i) {
            std::string value = resultSet->GetString(static_cast<int32_t>(i));
            // An empty text is reported as "0", so a reader of the row cannot tell an empty cell
            // from a zero.
            row[columns[i].key] = value.empty() ? "0" : std::move(value);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// ---- Inference-service readers ----

std::vector<std::pair<std::string, std::string>> Database::QueryDataLink(const std::string& sourceName)
{
    // One source name can have several targets, and each matching row gives one (table, name)
    // pair. No order is requested.
    auto statement =
        CreatePreparedStatement("SELECT target_table, target_name FROM data_link WHERE source_name = ?;");
    if (!CheckNotNull(statement, "Query table name and col to prepare sql!")) {
        return {};
    }
    statement->BindText(statement->TakeNextParamIndex(), sourceName);
    auto resultSet = statement->ExecuteQuery();
    if (!CheckNotNull(resultSet, "Query table name and col failed to get result!")) {
        return {};
    }
    std::vector<std::pair<std::string, std::string>> links;
    while (resultSet->Next()) {
        links.emplace_back(resultSet->GetStringByName("target_table"), resultSet->GetStringByName("target_name"));
    }
    return links;
}

// Loads the whole table into one map from key to text in the chosen language. If a key occurs
// twice, the row read last wins.
std::unordered_map<std::string, std::string> Database::QueryTranslations(bool chinese)
{
    auto statement = CreatePreparedStatement("SELECT key, value_en, value_zh FROM translate;");
    if (!CheckNotNull(statement, "Query translate failed to prepare sql!")) {
        return {};
    }
    auto resultSet = statement->ExecuteQuery();
    if (!CheckNotNull(resultSet, "Query translate failed to get result!")) {
        return {};
    }
    // The code page is asked once, before the loop. On a GBK system only the Chinese texts are
    // converted; keys and English texts stay as stored.
    const bool toGbk = Platform::GetACP() == Platform::CP_GBK_CODE_PAGE;
    std::unordered_map<std::string, std::string> translations;
    while (resultSet->Next()) {
        std::string key = resultSet->GetStringByName("key");
        std::string value;
        if (!chinese) {
            value = resultSet->GetStringByName("value_en");
        } else {
            value = resultSet->GetStringByName("value_zh");
            if (toGbk && !value.empty()) {
                value = StringUtil::Utf8ToAnsi(value.c_str());
            }
        }
        translations[std::move(key)] = std::move(value);
    }
    return translations;
}

// ---- Builders of hand-written table-view queries ----

std::string Database::BuildLikeConditions(const TextFilters& filters, const AllowedColumns& allowed)
{
    // Allowed columns are matched by their plain names here, not by quoted ones. The text begins
    // with AND, so the hand-written query must already have a WHERE clause. BindLikeValues must
    // get the same filters and allowed columns.
    std::string text;
    for (const auto& [column, value] : filters) {
        if (allowed.count(column) != 0) {
            text += StringUtil::FormatString(" AND {} LIKE ? ", QuoteIdentifier(column));
        }
    }
    return text;
}

std::string Database::BuildRangeConditions(const RangeFilters& filters, const AllowedColumns& allowed)
{
    // Each kept filter takes two placeholders, low bound first. BETWEEN includes both ends, and a
    // range whose first value exceeds its second matches nothing.
    std::string text;
    for (const auto& [column, range] : filters) {
        if (allowed.count(column) != 0) {
            text += StringUtil::FormatString(" AND ({} BETWEEN ? AND ?) ", QuoteIdentifier(column));
        }
    }
    return text;
}

// A column that is not allowed gives an empty text, which leaves the query valid but unsorted.
std::string Database::BuildOrderBy(const std::string& column, bool descending, const AllowedColumns& allowed)
{
    if (allowed.count(column) == 0) {
        return {};
    }
    return StringUtil::FormatString(" ORDER BY {} {} ", QuoteIdentifier(column), descending ? "DESC" : "ASC");
}

// `index` is the first free placeholder on entry and the next free one on return: two allowed
// filters starting at 1 leave it at 3. Text, range and page values can thus be bound one after
// another, in the order their clauses stand in the query.
void Database::BindLikeValues(const TextFilters& filters, const AllowedColumns& allowed, sqlite3_stmt* statement,
                              uint32_t& index)
{
    for (const auto& [column, value] : filters) {
        if (allowed.count(column) == 0) {
            continue;
        }
        const std::string pattern = StringUtil::FormatString("%{}%", value);
        // SQLite must take its own copy, because `pattern` is destroyed at the end of each pass,
        // before the statement runs.
        sqlite3_bind_text(statement, static_cast<int>(index++), pattern.data(), static_cast<int>(pattern.size()),
                          SQLITE_TRANSIENT);
    }
}

void Database::BindRangeFilters(const RangeFilters& filters, const AllowedColumns& allowed, sqlite3_stmt* statement,
                                uint32_t& index)
{
    for (const auto& [column, range] : filters) {
        if (allowed.count(column) == 0) {
            continue;
        }
        // Two placeholders per allowed range, in the order BuildRangeConditions wrote them.
        sqlite3_bind_double(statement, static_cast<int>(index++), range.first);
        sqlite3_bind_double(statement, static_cast<int>(index++), range.second);
    }
}

// Binds the limit first and the offset second, so the query must end in the form LIMIT ? OFFSET ?.
// A page size of 50 and page 3 bind 50 and 100.
void Database::BindPage(int64_t pageSize, int64_t currentPage, sqlite3_stmt* statement, uint32_t& index)
{
    if (pageSize < 1 || currentPage < 1) {
        // SQLite takes a negative limit as no limit, so a page size or page below 1 returns all
        // rows.
        BindRawInt64(statement, index, -1);
        BindRawInt64(statement, index, 0);
        return;
    }
    int64_t offset = 0;
    if (__builtin_mul_overflow(currentPage - 1, pageSize, &offset)) {
        offset = LARGEST_INT64;  // past every table: no rows
    }
    BindRawInt64(statement, index, pageSize);
    BindRawInt64(statement, index, offset);
}

// `type` is the caller's choice of how to read the cell; SQLite converts the stored value to it.
// Types other than integer and float give the fixed text at the end.
std::string Database::ColumnValueToString(int32_t type, sqlite3_stmt* statement, int32_t index)
{
    if (type == SQLITE_INTEGER) {
        return std::to_string(sqlite3_column_int64(statement, index));
    }
    if (type == SQLITE_FLOAT) {
        // Fixed with three decimals, as a stream writes it, without building a stream per cell.
        // The longest text is the largest double's 309 digits, its sign and the decimals.
        std::array<char, 400> text{};
        const auto written = std::to_chars(text.data(), text.data() + text.size(),
                                           sqlite3_column_double(statement, index), std::chars_format::fixed, 3);
        // to_chars writes no terminating zero, so the length comes from the end pointer. A value
        // of 1.5 gives "1.500".
        return std::string(text.data(), written.ptr);
    }
    return "Unknown type";
}

// The null test asks the cell itself, not `type`: a NULL read as an integer would come out as "0".
// It has to come first, since SQLite leaves a column's reported type undefined after a conversion.
std::string Database::ColumnValueToStringOrNull(int32_t type, sqlite3_stmt* statement, int32_t index)
{
    if (sqlite3_column_type(statement, index) == SQLITE_NULL) {
        return "NULL";
    }
    return ColumnValueToString(type, statement, index);
}

// Value of one digit, or -1 if the base does not have it: 'f' gives 15 in base 16, and '8' gives
// -1 in base 8.
int32_t Database::ParseDigit(char character, int32_t base)
{
    int32_t value = -1;
    if (character >= '0' && character <= '9') {
        value = character - '0';
    } else if (character >= 'a' && character <= 'f') {
        value = character - 'a' + 10;
    } else if (character >= 'A' && character <= 'F') {
        value = character - 'A' + 10;
    }
    // Any base other than 8 or 16 counts as 10. A character that is no digit keeps -1, which
    // passes the comparison below and is returned as it is.
    const int32_t radix = (base == 8 || base == 16) ? base : 10;
    return value < radix ? value : -1;
}

}  // namespace Vorn::Module
