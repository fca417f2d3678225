/*
 * Reads kernel MFU rows through SQLite statements assembled from text pieces. QueryKernelMfu first
 * checks that the table and its columns exist, then builds one filter and reads the rank choices,
 * the count and the page in turn, stopping at the first failure. The count and page statements
 * share that filter, so the total refers to the same selection as the page. Placeholders in the
 * WHERE text and values in the filter must stay in the same order, with the page's limit and
 * offset bound after them.
 */
#include "modules/timeline/kernel/KernelMfuRepo.h"

#include <algorithm>
#include <set>

#include <sqlite3.h>

#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

namespace {

using Server::ServerLog;

constexpr std::string_view RANK_COLUMN = "rank_id";
constexpr std::string_view OP_NAME_COLUMN = "op_name";
constexpr std::string_view KERNEL_NAME_COLUMN = "kernel_name";
constexpr std::array<std::string_view, 3> DEFAULT_ORDER_COLUMNS = {"rank_id", "kernel_start(ns)", "kernel_end(ns)"};

void AppendCondition(KernelMfuFilter& filter, const std::string& condition)
{
    if (!filter.whereClause.empty()) {
        filter.whereClause += " AND ";
    }
    filter.whereClause += condition;
}

// Case-insensitive substring match with the request's text taken literally.
void AppendNameCondition(KernelMfuFilter& filter, std::string_view column, const std::string& text)
{
    if (text.empty()) {
        return;
    }
    // Condition and value are added together to keep placeholders and values in step. By default
    // SQLite's LOWER folds ASCII letters only, so other letters must match in case.
    AppendCondition(filter, "LOWER(" + KernelMfuRepo::QuoteIdentifier(column) + ") LIKE LOWER(?) ESCAPE '\\'");
    filter.bindValues.push_back("%" + KernelMfuRepo::EscapeLikePattern(text) + "%");
}

std::string WhereSuffix(const KernelMfuFilter& filter)
{
    return filter.whereClause.empty() ? "" : " WHERE " + filter.whereClause;
}

bool BindFilter(sqlite3_stmt* statement, const KernelMfuFilter& filter)
{
    // SQLite numbers parameters from 1. SQLITE_TRANSIENT makes it copy each value, so the
    // statement does not depend on the filter's strings staying alive.
    int index = 1;
    for (const auto& value : filter.bindValues) {
        if (sqlite3_bind_text(statement, index++, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK) {
            return false;
        }
    }
    return true;
}

uint64_t NonNegativeColumn(sqlite3_stmt* statement, int column)
{
    // sqlite3_column_int64 turns NULL into 0; a negative value has to be caught before the cast,
    // which would make it a huge unsigned number.
    const int64_t value = sqlite3_column_int64(statement, column);
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

std::string TextColumn(sqlite3_stmt* statement, int column)
{
    // The text is fetched before its length because sqlite3_column_text may convert the value and
    // so change the byte count. Using the length keeps embedded zero bytes; NULL gives a null
    // pointer and thus an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    const int bytes = sqlite3_column_bytes(statement, column);
    return text == nullptr || bytes < 1 ? std::string() : std::string(text, static_cast<size_t>(bytes));
}

// The indexes follow the order of KernelMfuColumns, from which BuildPageSql makes its SELECT list,
// so inserting or moving a column there requires the same change here.
Protocol::KernelMfuItem ReadItem(sqlite3_stmt* statement)
{
    Protocol::KernelMfuItem item;
    item.rankId = TextColumn(statement, 0);
    item.opName = TextColumn(statement, 1);
    item.kernelName = TextColumn(statement, 2);
    item.kernelStartNs = NonNegativeColumn(statement, 3);
    item.kernelEndNs = NonNegativeColumn(statement, 4);
    item.kernelDurationNs = NonNegativeColumn(statement, 5);
    item.mfu = sqlite3_column_double(statement, 6);
    item.actualTflops = sqlite3_column_double(statement, 7);
    item.chipPeakTflops = sqlite3_column_double(statement, 8);
    item.flops = sqlite3_column_double(statement, 9);
    item.flopsOpName = TextColumn(statement, 10);
    item.inputShapes = TextColumn(statement, 11);
    item.outputShapes = TextColumn(statement, 12);
    return item;
}

// The return value tells whether the tables could be listed, `present` whether everything needed
// is there; a missing table is therefore no error. Columns are checked only once the table is
// found.
bool HasTableAndColumns(Database& database, bool& present)
{
    std::vector<std::string> tables;
    if (!database.GetTableList(tables)) {
        ServerLog::Error("Failed to inspect Kernel MFU database tables.");
        return false;
    }
    present = std::find(tables.begin(), tables.end(), KERNEL_MFU_TABLE) != tables.end() &&
              std::all_of(KernelMfuColumns.begin(), KernelMfuColumns.end(), [&database](const KernelMfuColumn& column) {
                  return database.CheckColumnExist(std::string(KERNEL_MFU_TABLE), std::string(column.storedColumn));
              });
    return true;
}

// Takes no filter, so the choices stay complete even when the request narrows the rows to some
// ranks.
bool QueryRankOptions(Database& database, std::vector<std::string>& rankOptions)
{
    const std::string rank = KernelMfuRepo::QuoteIdentifier(RANK_COLUMN);
    const auto statement = database.CreatePreparedStatement("SELECT DISTINCT " + rank + " FROM " +
                                                            KernelMfuRepo::QuoteIdentifier(KERNEL_MFU_TABLE) +
                                                            " ORDER BY " + rank + " ASC");
    const auto rows = statement ? statement->ExecuteQuery() : nullptr;
    if (!rows) {
        return false;
    }
    rankOptions.clear();
    while (rows->Next()) {
        rankOptions.push_back(TextColumn(statement->GetRawStatement(), 0));
    }
    // The loop can also end on a failed step; the result code tells a complete list from one cut
    // short.
    return rows->GetResultCode() == SQLITE_DONE;
}

bool QueryCount(Database& database, const KernelMfuFilter& filter, uint64_t& count)
{
    const auto statement = database.CreatePreparedStatement(KernelMfuRepo::BuildCountSql(filter));
    if (!statement || !BindFilter(statement->GetRawStatement(), filter)) {
        return false;
    }
    const auto rows = statement->ExecuteQuery();
    // COUNT(*) yields one row even when nothing matches, so getting no row means the query failed.
    if (!rows || !rows->Next()) {
        return false;
    }
    const int64_t total = sqlite3_column_int64(statement->GetRawStatement(), 0);
    count = total < 0 ? 0 : static_cast<uint64_t>(total);
    return true;
}

}  // namespace

// Names such as kernel_end(ns) need the quotes, as SQLite would otherwise parse the parentheses as
// a call. The name is inserted unchanged, so it must not contain a double quote.
std::string KernelMfuRepo::QuoteIdentifier(std::string_view name)
{
    return "\"" + std::string(name) + "\"";
}

// The backslash is escaped too, or one in the request's text would act on the character after it:
// a\b becomes a\\b. The escape character must stay the one named in the ESCAPE clause of
// AppendNameCondition.
std::string KernelMfuRepo::EscapeLikePattern(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

KernelMfuFilter KernelMfuRepo::BuildFilter(const Protocol::KernelMfuListParams& params)
{
    KernelMfuFilter filter;
    if (!params.rankIds.empty()) {
        std::string condition = QuoteIdentifier(RANK_COLUMN) + " IN (";
        for (size_t i = 0; i < params.rankIds.size(); ++i) {
            condition += i == 0 ? "?" : ", ?";
        }
        AppendCondition(filter, condition + ")");
        // This assignment replaces the whole list, so the rank condition has to come before the
        // name conditions; run later, it would drop their values.
        filter.bindValues = params.rankIds;
    }
    AppendNameCondition(filter, OP_NAME_COLUMN, params.opName);
    AppendNameCondition(filter, KERNEL_NAME_COLUMN, params.kernelName);
    return filter;
}

// For orderBy "kernelStartNs" and order "descend" the result is "kernel_start(ns)" DESC, "rank_id"
// ASC, "kernel_end(ns)" ASC, rowid ASC. An order other than "descend" sorts that column upwards.
std::string KernelMfuRepo::BuildOrderTerms(const Protocol::KernelMfuListParams& params)
{
    std::vector<std::string> terms;
    std::set<std::string_view> used;
    if (!params.orderBy.empty()) {
        const auto column = std::find_if(KernelMfuColumns.begin(), KernelMfuColumns.end(),
                                         [&params](const KernelMfuColumn& c) {
                                             return c.requestName == params.orderBy;
                                         });
        // The request check admits only the table's names; anything else adds no term.
        if (column != KernelMfuColumns.end()) {
            terms.push_back(QuoteIdentifier(column->storedColumn) + (params.order == "descend" ? " DESC" : " ASC"));
            used.insert(column->storedColumn);
        }
    }
    for (const auto column : DEFAULT_ORDER_COLUMNS) {
        // insert reports false for the column the request already sorts by, which is then not
        // listed again.
        if (used.insert(column).second) {
            terms.push_back(QuoteIdentifier(column) + " ASC");
        }
    }
    // Makes the order total: rows equal in the other terms would have no fixed place and could
    // appear on two pages or on none.
    terms.emplace_back("rowid ASC");
    std::string joined;
    for (const auto& term : terms) {
        joined += joined.empty() ? term : ", " + term;
    }
    return joined;
}

std::string KernelMfuRepo::BuildCountSql(const KernelMfuFilter& filter)
{
    return "SELECT COUNT(*) AS rowCount FROM " + QuoteIdentifier(KERNEL_MFU_TABLE) + WhereSuffix(filter);
}

std::string KernelMfuRepo::BuildPageSql(const Protocol::KernelMfuListParams& params, const KernelMfuFilter& filter)
{
    std::string sql = "SELECT ";
    for (size_t i = 0; i < KernelMfuColumns.size(); ++i) {
        sql += (i == 0 ? "" : ", ") + QuoteIdentifier(KernelMfuColumns[i].storedColumn);
    }
    return sql + " FROM " + QuoteIdentifier(KERNEL_MFU_TABLE) + WhereSuffix(filter) + " ORDER BY " +
           BuildOrderTerms(params) + " LIMIT ? OFFSET ?";
}

// `data` is appended to, while `rankOptions` is replaced. After FAILED the outputs may be partly
// filled, because each read stores its result before the next one runs.
KernelMfuResult KernelMfuRepo::QueryKernelMfu(const Connection& connection,
                                              const Protocol::KernelMfuListParams& params,
                                              std::vector<Protocol::KernelMfuItem>& data,
                                              std::vector<std::string>& rankOptions, uint64_t& count)
{
    if (!connection || !connection->IsOpen()) {
        ServerLog::Error("Kernel MFU database is not open.");
        return KernelMfuResult::FAILED;
    }
    bool present = false;
    if (!HasTableAndColumns(*connection, present)) {
        return KernelMfuResult::FAILED;
    }
    if (!present) {
        return KernelMfuResult::TABLE_MISSING;
    }
    const KernelMfuFilter filter = BuildFilter(params);
    if (QueryRankOptions(*connection, rankOptions) && QueryCount(*connection, filter, count) &&
        QueryKernelMfuPage(connection, params, filter, data)) {
        return KernelMfuResult::READ;
    }
    ServerLog::Error("Failed to query Kernel MFU data.");
    return KernelMfuResult::FAILED;
}

bool KernelMfuRepo::QueryKernelMfuPage(const Connection& connection, const Protocol::KernelMfuListParams& params,
                                       const KernelMfuFilter& filter, std::vector<Protocol::KernelMfuItem>& data)
{
    const auto statement = connection->CreatePreparedStatement(BuildPageSql(params, filter));
    if (!statement) {
        return false;
    }
    sqlite3_stmt* raw = statement->GetRawStatement();
    // With two ranks and one name the filter takes parameters 1 to 3, the limit 4 and the offset
    // 5. Pages count from 1, so page 3 of 50 rows skips 100.
    const int limitIndex = static_cast<int>(filter.bindValues.size()) + 1;
    // The request check keeps both within their limits, so the product cannot overflow.
    if (!BindFilter(raw, filter) || sqlite3_bind_int64(raw, limitIndex, params.pageSize) != SQLITE_OK ||
        sqlite3_bind_int64(raw, limitIndex + 1, (params.current - 1) * params.pageSize) != SQLITE_OK) {
        return false;
    }
    const auto rows = statement->ExecuteQuery();
    if (!rows) {
        return false;
    }
    while (rows->Next()) {
        data.push_back(ReadItem(raw));
    }
    return rows->GetResultCode() == SQLITE_DONE;
}

}  // namespace Vorn::Module::Timeline
