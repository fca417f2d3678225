/*
 * Turns request parameters into SQL text, binds their values and steps the results for the memory
 * backends derived from this class. A backend supplies the form of each operator column and the
 * source of its rows; the builders here append conditions, order and paging to its statement,
 * after the keys of the request have been admitted. The order of the appended clauses fixes the
 * placeholder positions, so the binders have to follow it with one running index. The table flags
 * are kept between calls and are computed under two locks taken in a fixed order.
 */
#include "modules/memory/VirtualMemoryDataBase.h"

#include <climits>
#include <cstdio>
#include <limits>
#include <set>
#include <utility>

#include "common/NumberUtil.h"
#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Memory {

using Server::ServerLog;

namespace {

constexpr const char* STREAM_VIEW = "Stream";
// Marks an interval bound that was not given; it is compared exactly, so either bound at -1
// switches the time window off.
constexpr double NO_TIME = -1.0;

// Request keys go into the text in backticks: a backticked name that names no column fails
// the statement, where a double-quoted one would silently become a text.
std::string QuoteKey(const std::string& key)
{
    // A backtick inside the key is not doubled, so a key must have been matched against a column
    // list before it gets here.
    return "`" + key + "`";
}

const Protocol::ColumnAttr* FindOperatorColumn(const std::string& key)
{
    // Null for a key that names no operator column, which the callers treat as a refusal.
    return Protocol::FindColumnByKey(Protocol::MemoryOperatorColumns(), key);
}

bool RefuseKey(const char* what, const std::string& key)
{
    // Returns false in every case, so that a check can log and fail in one statement.
    ServerLog::Error("[Memory]Refused ", what, " key: ", key);
    return false;
}

// Every filter key searchable, every range key range-filterable, the order key sortable.
bool AdmitOperatorKeys(const Protocol::MemoryOperatorParams& params)
{
    // The checks stop at the first refused key, and each use of a column has its own permission: a
    // column that may be sorted is not thereby searchable.
    for (const auto& [key, value] : params.filters) {
        const auto* column = FindOperatorColumn(key);
        if (column == nullptr || !column->searchable) {
            return RefuseKey("operator filter", key);
        }
    }
    for (const auto& [key, range] : params.rangeFilters) {
        const auto* column = FindOperatorColumn(key);
        if (column == nullptr || !column->rangeFilterable) {
            return RefuseKey("operator range filter", key);
        }
    }
    if (!params.orderBy.empty()) {
        const auto* column = FindOperatorColumn(params.orderBy);
        if (column == nullptr || !column->sortable) {
            return RefuseKey("operator order", params.orderBy);
        }
    }
    return true;
}

// Blocks alive at some moment of [start, end], or, with `changedWithin`, allocated or
// released inside it.
std::string BuildTimeRangeCondition(const Protocol::MemoryOperatorParams& params)
{
    // The bounds are written into the text and so take no placeholder. They are compared with the
    // underscored aliases, which hold converted times, so they must be in the same unit and from
    // the same time base.
    const std::string start = VirtualMemoryDataBase::FixedText(params.startTime);
    const std::string end = VirtualMemoryDataBase::FixedText(params.endTime);
    if (params.isOnlyShowAllocatedOrReleasedWithinInterval) {
        return " AND (_allocationTime BETWEEN " + start + " AND " + end + " OR _releaseTime BETWEEN " + start +
               " AND " + end + ") ";
    }
    // The test for a missing release reads the stored column, because 0 has that meaning only
    // before the time base is subtracted. For a window of 10 to 20, a block living from 5 to 12 is
    // kept, one from 5 to 8 is dropped, and one allocated at 5 and never released is kept.
    return " AND ((releaseTime IS NULL OR releaseTime = 0 OR _releaseTime >= " + start +
           ") AND _allocationTime <= " + end + ") ";
}

// The first sort key of a time order, which puts the rows without that time apart: 1 for a row
// without a release time (last in increasing order), 0 for one without an allocation time
// (first); empty for any other key.
std::string OrderFlagSql(const std::string& key)
{
    // The flag is computed from the stored value, not from the converted alias, for a missing time
    // is NULL or 0 only there.
    const std::string stored = QuoteKey(key);
    if (key == "releaseTime" || key == "activeReleaseTime") {
        return "CASE WHEN " + stored + " IS NULL OR " + stored + " = 0 THEN 1 ELSE 0 END";
    }
    if (key == "allocationTime") {
        return "CASE WHEN " + stored + " IS NULL OR " + stored + " = 0 THEN 0 ELSE 1 END";
    }
    return "";
}

// Whether `count` more indexes fit after `index` in a signed 32-bit index.
bool IndexesFit(size_t count, int32_t index)
{
    constexpr size_t LARGEST = static_cast<size_t>(INT32_MAX);
    // The count is tested first so that the subtraction cannot wrap. With index 2147483640, 7 more
    // fit and leave the index at 2147483647, while 8 would overflow it on the last increment.
    return count <= LARGEST && static_cast<int64_t>(LARGEST - count) >= index;
}

}  // namespace

VirtualMemoryDataBase::VirtualMemoryDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : SharedDatabase(std::move(lock))
{
}

VirtualMemoryDataBase::~VirtualMemoryDataBase() = default;

// ---- Clause builders and binders ----

std::string VirtualMemoryDataBase::FixedText(double value)
{
    // The largest double takes 309 digits before the point; with sign, point, six decimals and the
    // terminator it still fits.
    char text[400];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

std::string VirtualMemoryDataBase::BuildOperatorSelectList(uint64_t timeBase)
{
    // The window count comes first and the columns follow in the order of the column list, so code
    // reading by position depends on both.
    std::string list = OPERATOR_WINDOW_COUNT;
    for (const auto& column : Protocol::MemoryOperatorColumns()) {
        std::string expression;
        std::string alias;
        GetOperatorColumnSql(std::string(column.key), timeBase, expression, alias);
        list += ", " + expression + " AS " + alias;
    }
    // After every column, so that the rows read by position stay as they are.
    for (const std::string key : {"allocationTime", "releaseTime", "activeReleaseTime"}) {
        list += ", " + OrderFlagSql(key) + " AS " + OperatorOrderFlagAlias(key);
    }
    return list;
}

void VirtualMemoryDataBase::GetOperatorColumnSql(const std::string& key, uint64_t timeBase, std::string& expression,
                                                 std::string& alias)
{
    // The backend decides the form. The underscore keeps the alias apart from the stored column,
    // because SQLite resolves a bare name in WHERE to a real column before an alias, and a
    // condition on the converted value would otherwise test the raw one.
    expression = GetOperatorColumnForm(key, timeBase).Expression();
    alias = key == "id" ? key : "_" + key;
}

std::string VirtualMemoryDataBase::OperatorOrderFlagAlias(const std::string& key)
{
    // Only keys that have a flag expression get an alias, for example `_releaseTimeOrderFlag`.
    return OrderFlagSql(key).empty() ? "" : QuoteKey("_" + key + "OrderFlag");
}

std::string VirtualMemoryDataBase::BuildOperatorOrderClause(const std::string& key, bool descending)
{
    const std::string direction = descending ? "DESC" : "ASC";
    const std::string alias = QuoteKey("_" + key);
    const std::string flag = OrderFlagSql(key);
    // The flag and the time share one direction, so rows without a time change ends with it.
    // Release times 5, none and 3 come out as 3, 5, none when ascending and as none, 5, 3 when
    // descending.
    if (!flag.empty()) {
        return " ORDER BY " + flag + " " + direction + ", " + alias + " " + direction + " ";
    }
    return " ORDER BY " + alias + " " + direction + " ";
}

bool VirtualMemoryDataBase::AppendOperatorClauses(const Protocol::MemoryOperatorParams& params, std::string& sql)
{
    // Checked before anything is appended, so a refusal leaves the statement text as it was.
    if (!AdmitOperatorKeys(params)) {
        return false;
    }
    if (params.type == STREAM_VIEW) {
        // Rows whose stream is NULL drop out too, since comparing NULL never yields true.
        sql += " AND _streamPtr <> '' ";
    }
    if (params.startTime != NO_TIME && params.endTime != NO_TIME) {
        sql += BuildTimeRangeCondition(params);
    }
    // Filters, then range filters, then the page: values must be bound in this order after the
    // device id. With one filter and one range, the device is 1, the pattern 2, the minimum 3, the
    // maximum 4, the limit 5 and the offset 6. Both maps iterate in key order, which keeps text
    // and binding in step.
    for (const auto& filter : params.filters) {
        sql += " AND " + QuoteKey("_" + filter.first) + " LIKE ? ";
    }
    for (const auto& range : params.rangeFilters) {
        sql += " AND (" + QuoteKey("_" + range.first) + " BETWEEN ? AND ?) ";
    }
    if (!params.orderBy.empty()) {
        sql += BuildOperatorOrderClause(params.orderBy, params.order);
    }
    sql += OPERATOR_PAGE_CLAUSE;
    return true;
}

bool VirtualMemoryDataBase::AppendStaticOperatorClauses(const Protocol::StaticOperatorListParams& params,
                                                        std::string& sql)
{
    static const std::set<std::string> ORDER_KEYS{"deviceId", "opName", "nodeIndexStart", "nodeIndexEnd", "size"};
    if (!params.orderBy.empty() && ORDER_KEYS.count(params.orderBy) == 0) {
        return RefuseKey("static operator order", params.orderBy);
    }
    if (!params.graphId.empty()) {
        sql += " AND graphId = ? ";
    }
    // A negative start or an end before the start means no node window. For 10 to 20, an operator
    // spanning 5 to 12 matches through its end index.
    if (params.startNodeIndex >= 0 && params.endNodeIndex >= params.startNodeIndex) {
        const std::string range =
            "BETWEEN " + std::to_string(params.startNodeIndex) + " AND " + std::to_string(params.endNodeIndex);
        sql += " AND (nodeIndexStart " + range + " OR nodeIndexEnd " + range + ") ";
    }
    // The extreme values of the 64-bit type stand for an absent bound, so no condition is written
    // for them. Given bounds go in as integer text and add no placeholder.
    if (params.minSize != std::numeric_limits<int64_t>::min()) {
        sql += " AND size >= " + std::to_string(params.minSize) + " ";
    }
    if (params.maxSize != std::numeric_limits<int64_t>::max()) {
        sql += " AND size <= " + std::to_string(params.maxSize) + " ";
    }
    if (!params.orderBy.empty()) {
        sql += " ORDER BY " + QuoteKey(params.orderBy) + (params.order ? " DESC " : " ASC ");
    }
    // These two placeholders come last, after the graph id when there is one.
    sql += " LIMIT ? offset ?";
    return true;
}

bool VirtualMemoryDataBase::BuildComponentOrderClause(const Protocol::MemoryComponentParams& params,
                                                      std::string& clause)
{
    static const std::set<std::string> ORDER_KEYS{"component", "timestamp", "totalReserved", "device"};
    // Cleared first, so a refusal or a request without an order leaves an empty clause and nothing
    // from an earlier use.
    clause.clear();
    if (!params.orderBy.empty() && ORDER_KEYS.count(params.orderBy) == 0) {
        return RefuseKey("component order", params.orderBy);
    }
    // A key without a direction gives no order. Any direction other than "ascend" sorts
    // descending, and totalReserved becomes `totalReservedColumn`.
    if (!params.order.empty() && !params.orderBy.empty()) {
        clause = " ORDER BY " + QuoteKey(params.orderBy + "Column") + (params.order == "ascend" ? " ASC " : " DESC ");
    }
    return true;
}

void VirtualMemoryDataBase::BindFilters(SqliteStatement* statement, int32_t& index, const Filters& filters)
{
    if (statement == nullptr) {
        ServerLog::Error("Failed to bind query filters param, empty stmt");
        return;
    }
    // When the indexes do not fit, nothing is bound and the index stays put; the function only
    // logs, so the caller gets no signal.
    if (!IndexesFit(filters.size(), index)) {
        ServerLog::Error("Failed to bind query filters param, over limit.");
        return;
    }
    for (const auto& [key, value] : filters) {
        // The value Mat is bound as %Mat%, which makes LIKE match it anywhere in the text. The
        // index ends at the next free placeholder.
        statement->BindText(index++, "%" + value + "%");
    }
}

void VirtualMemoryDataBase::BindRangeFilters(SqliteStatement* statement, int32_t& index, const RangeFilters& filters)
{
    if (statement == nullptr) {
        ServerLog::Error("Failed to bind query range filters param, empty stmt");
        return;
    }
    // Each range takes two placeholders. The first test bounds the size so that doubling it cannot
    // overflow.
    if (filters.size() > static_cast<size_t>(INT32_MAX) / 2 || !IndexesFit(filters.size() * 2, index)) {
        ServerLog::Error("Failed to bind query range filters param, over limit.");
        return;
    }
    for (const auto& [key, range] : filters) {
        statement->BindDouble(index++, range.first);
        statement->BindDouble(index++, range.second);
    }
}

// ---- Helpers of the executors ----

bool VirtualMemoryDataBase::ResolveLimitedPage(int64_t pageSize, int64_t currentPage, Page& page)
{
    // The limits are checked on the resolved values, so a page size below 1 counts as the default.
    // The output page is written only on success.
    const Page open = ResolveOpenPage(pageSize, currentPage);
    const int64_t index = currentPage < 1 ? 0 : currentPage - 1;
    if (open.limit > maxPageSize || index > maxPageIndex) {
        ServerLog::Error("Error param: pageSize or currentPage");
        return false;
    }
    page = open;
    return true;
}

VirtualMemoryDataBase::Page VirtualMemoryDataBase::ResolveOpenPage(int64_t pageSize, int64_t currentPage)
{
    Page page;
    page.limit = pageSize < 1 ? defaultPageSize : pageSize;
    const int64_t index = currentPage < 1 ? 0 : currentPage - 1;
    // Page 3 of size 20 gives offset 40. A product beyond 64 bits is replaced by the largest
    // offset, because a wrapped one could be negative and read from the first row.
    if (__builtin_mul_overflow(page.limit, index, &page.offset)) {
        page.offset = std::numeric_limits<int64_t>::max();
    }
    return page;
}

std::unique_ptr<SqliteStatement> VirtualMemoryDataBase::PrepareMemoryQuery(const std::string& sql,
                                                                           const char* failureText)
{
    auto statement = std::make_unique<SqliteStatement>(db.get());
    if (!statement->Prepare(sql)) {
        // The statement is asked for its message only when there is a connection to have produced
        // one.
        const std::string message = db ? statement->GetErrorMessage() : "the database is not open";
        ServerLog::Error(failureText, message);
        return nullptr;
    }
    return statement;
}

void VirtualMemoryDataBase::BindDeviceId(SqliteStatement& statement, int32_t index, const std::string& deviceId)
{
    // The type registered for this file's path decides how the id is bound, so that the value
    // matches the way the backend's tables store it.
    if (Timeline::DataBaseManager::Instance().GetDataType(GetDbPath()) == Timeline::DataType::DB) {
        statement.BindInt64(index, StringUtil::StringToInt<int32_t>(deviceId));
    } else {
        statement.BindText(index, deviceId);
    }
}

bool VirtualMemoryDataBase::StepRows(SqliteStatement& statement, const char* operation,
                                     const std::function<void(sqlite3_stmt*)>& readRow)
{
    sqlite3_stmt* raw = statement.GetRawStatement();
    if (raw == nullptr) {
        return true;  // an empty text: nothing to run
    }
    while (true) {
        const int code = sqlite3_step(raw);
        if (code == SQLITE_ROW) {
            // Rows are handed over as they are read, so some may have been delivered before a
            // later step fails; a caller must discard them when the result is false.
            readRow(raw);
        } else if (code == SQLITE_DONE) {
            return true;
        } else {
            ServerLog::Error(operation, ". Failed to read rows. Error: ", sqlite3_errmsg(sqlite3_db_handle(raw)));
            return false;
        }
    }
}

MemoryTableFlags VirtualMemoryDataBase::CachedTableFlags(const std::function<MemoryTableFlags()>& compute)
{
    // Under the state lock: an open under way is waited for, and a database not open yet (one
    // found before its import opened it) answers no table without that answer being kept.
    auto state = LockState();
    // Taken after the state lock, and that order must stay the same everywhere. The mutex is not
    // recursive and is held while `compute` runs, so `compute` must not ask for the flags itself.
    std::lock_guard<std::mutex> lock(tableFlagsMutex);
    if (!tableFlagsValid) {
        if (!Database::IsOpen()) {
            return {};
        }
        // The valid mark is set after the flags are stored, and later calls return the kept copy
        // without running `compute` again.
        tableFlags = compute();
        tableFlagsValid = true;
    }
    return tableFlags;
}

}  // namespace Vorn::Module::Memory
