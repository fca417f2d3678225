#pragma once
// Typed queries over one table. A table class derives from Table<Record> and names its table
// and its column mappers; a caller chains the composing members on any object of that class
// and ends the chain with exactly one executing member on the same thread:
//
//   std::vector<TaskPO> tasks;
//   taskTable.Select("rowid", "startNs").Equal("deviceId", uint64_t{0}).OrderBy("startNs", 0)
//            .FindInto(fileId, tasks);
//   // SELECT rowid,startNs FROM TASK WHERE 1 = 1  AND deviceId = ?  ORDER BY startNs ASC
//
// The query under construction lives per thread and per record type, never in the object:
// one object serves every thread, and two objects of one class on one thread share one query.
// Every executing member (Find, FindInto, FindWithDatabase, Count) empties that query on
// every exit, failures and exceptions included.
//
// Column names are written into the SQL text as given: they are constants of the program.
// Debug builds check that every column of a condition, an ordering or a grouping is one of
// the table's mapped columns. Values only ever reach SQLite as bound parameters, except the
// literal form of IN lists longer than 900 values (database/TableQuery.h).
//
// Failures are logged and give no rows or a count of 0; nothing here throws for SQL. An
// exception from a column mapper (a missing result column) reaches the caller.

#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "database/Database.h"
#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "database/TableQuery.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

template <typename PO>
class Table {
public:
    using Record = PO;
    using ResultSetPtr = std::unique_ptr<SqliteResultSet>;
    // Copies one column of the current row into its field of the record.
    using ColumnMapper = void (*)(PO& record, ResultSetPtr& resultSet);
    using ColumnMappers = std::unordered_map<std::string_view, ColumnMapper>;

    // The query being composed on one thread for the record type PO.
    struct QueryState {
        std::string whereText;                     // " AND ..." fragments in call order
        std::string orderText;                     // " ORDER BY a ASC  , b DESC "
        std::string groupText;                     // " GROUP BY a , b"
        std::string selectText;                    // "SELECT a , b,c"
        std::vector<ColumnMapper> selectedMappers;  // of the selected mapped columns, in order
        std::vector<SqlValue> boundValues;          // the k-th belongs to the k-th "?" of whereText
    };

    Table() = default;
    Table(const Table&) = default;
    Table& operator=(const Table&) = default;

    // ---- Executing members (consume and empty this thread's query) ----

    // The rows of the file's trace database, in row order.
    virtual std::vector<PO> Find(const std::string& fileId);
    // Appends the rows to `rows`; earlier content stays.
    virtual void FindInto(const std::string& fileId, std::vector<PO>& rows);
    // As FindInto, on an open connection the caller owns and keeps open.
    virtual void FindWithDatabase(sqlite3* connection, std::vector<PO>& rows);
    // The number of rows the conditions select; the select list, ordering and grouping are
    // ignored (and emptied).
    virtual uint64_t Count(const std::string& fileId);
    // The path of the file's trace database; empty when there is none. Leaves the query alone.
    virtual std::string GetDbPath(const std::string& fileId);

    virtual ~Table() = default;

    // The table class's column mappers, keyed by column name; built once, never changed.
    virtual const ColumnMappers& GetColumnMappers() const = 0;
    // The table's name in the database.
    virtual const std::string& GetTableName() const = 0;

    // ---- Composing members (return the table for chaining) ----

    // "SELECT a" on an empty list, else ",a". A column without a mapper is still selected,
    // fills nothing and logs "Select column is not exist".
    Table& Select(std::string_view column);
    // Every column but the last after " , ", the last after ",":  Select("a", "b", "c") on an
    // empty list gives "SELECT a , b,c".
    template <typename... More>
        requires(sizeof...(More) >= 1 && (std::is_convertible_v<const More&, std::string_view> && ...))
    Table& Select(std::string_view first, const More&... more);

    Table& Equal(std::string_view column, const SqlValue& value) { return Compare(column, " = ? ", value); }
    Table& NotEqual(std::string_view column, const SqlValue& value) { return Compare(column, " != ? ", value); }
    Table& LessEqual(std::string_view column, const SqlValue& value) { return Compare(column, " <= ? ", value); }
    Table& GreaterEqual(std::string_view column, const SqlValue& value) { return Compare(column, " >= ? ", value); }
    Table& Greater(std::string_view column, const SqlValue& value) { return Compare(column, " > ? ", value); }
    // " AND (c IS NULL OR c != ?) "
    Table& IsNullOrNotEqual(std::string_view column, const SqlValue& value);
    // " AND c LIKE ? " with the pattern bound unchanged (no wildcard is added).
    Table& Like(std::string_view column, std::string_view pattern);

    Table& In(std::string_view column, const std::vector<uint64_t>& values);
    Table& In(std::string_view column, const std::vector<std::string>& values);
    Table& NotIn(std::string_view column, const std::vector<uint64_t>& values);
    Table& NotIn(std::string_view column, const std::vector<std::string>& values);

    // " DESC " for order 1, " ASC " for any other value.
    Table& OrderBy(std::string_view column, int32_t order);
    Table& GroupBy(std::string_view column);

    // Empties this thread's query of this record type, keeping the buffers for the next one.
    void ResetQuery();

    // Visible for testing: the query being composed on the calling thread.
    static const QueryState& GetQueryState() { return State(); }

protected:
    // The database FindInto and Count run on: the file's trace database, borrowed from its
    // pool. Tables over another database of the file override it.
    virtual std::shared_ptr<Database> GetQueryDatabase(const std::string& fileId)
    {
        return TableQuery::GetTraceDatabase(fileId);
    }

private:
    // Empties the query when an executing member leaves, however it leaves.
    class QueryReset {
    public:
        explicit QueryReset(Table& owner) : table(owner) {}
        QueryReset(const QueryReset&) = delete;
        QueryReset& operator=(const QueryReset&) = delete;
        ~QueryReset() { table.ResetQuery(); }

    private:
        Table& table;
    };

    static QueryState& State()
    {
        thread_local QueryState state;
        return state;
    }

    void AppendSelect(std::string_view column, std::string_view separator);
    Table& Compare(std::string_view column, std::string_view operatorText, const SqlValue& value);
    template <typename Value>
    Table& AppendSet(std::string_view column, const std::vector<Value>& values, TableQuery::SetCondition condition);
    // Debug builds stop on a condition column the table does not map.
    void CheckMappedColumn(std::string_view column) const;

    std::string BuildRowQueryText() const;
    std::string BuildCountText() const;
    // Binds, executes and reads every row of a prepared row query.
    void RunRowQuery(SqliteStatement& statement, std::vector<PO>& rows);
    void ReadRows(ResultSetPtr& resultSet, std::vector<PO>& rows);
    // A step that ended in an error rather than at the end of the rows.
    void LogStepFailure(const ResultSetPtr& resultSet) const;
};

// ---- Composing ----

template <typename PO>
void Table<PO>::AppendSelect(std::string_view column, std::string_view separator)
{
    QueryState& state = State();
    if (state.selectText.empty()) {
        state.selectText.append("SELECT ");
    } else {
        state.selectText.append(separator);
    }
    state.selectText.append(column);
    const ColumnMappers& mappers = GetColumnMappers();
    const auto found = mappers.find(column);
    if (found == mappers.end()) {
        Server::ServerLog::Warn("Select column is not exist");
        return;
    }
    state.selectedMappers.push_back(found->second);
}

template <typename PO>
Table<PO>& Table<PO>::Select(std::string_view column)
{
    AppendSelect(column, ",");
    return *this;
}

template <typename PO>
template <typename... More>
    requires(sizeof...(More) >= 1 && (std::is_convertible_v<const More&, std::string_view> && ...))
Table<PO>& Table<PO>::Select(std::string_view first, const More&... more)
{
    const std::array<std::string_view, sizeof...(More) + 1> columns{first, std::string_view(more)...};
    for (size_t i = 0; i + 1 < columns.size(); ++i) {
        AppendSelect(columns[i], " , ");
    }
    return Select(columns.back());
}

template <typename PO>
void Table<PO>::CheckMappedColumn([[maybe_unused]] std::string_view column) const
{
    assert(GetColumnMappers().count(column) == 1 && "a condition column must be a mapped column of the table");
}

template <typename PO>
Table<PO>& Table<PO>::Compare(std::string_view column, std::string_view operatorText, const SqlValue& value)
{
    CheckMappedColumn(column);
    QueryState& state = State();
    state.whereText.append(" AND ").append(column).append(operatorText);
    state.boundValues.push_back(value);
    return *this;
}

template <typename PO>
Table<PO>& Table<PO>::IsNullOrNotEqual(std::string_view column, const SqlValue& value)
{
    CheckMappedColumn(column);
    QueryState& state = State();
    state.whereText.append(" AND (").append(column).append(" IS NULL OR ").append(column).append(" != ?) ");
    state.boundValues.push_back(value);
    return *this;
}

template <typename PO>
Table<PO>& Table<PO>::Like(std::string_view column, std::string_view pattern)
{
    return Compare(column, " LIKE ? ", SqlValue(std::in_place_type<std::string>, pattern));
}

template <typename PO>
template <typename Value>
Table<PO>& Table<PO>::AppendSet(std::string_view column, const std::vector<Value>& values,
                                TableQuery::SetCondition condition)
{
    CheckMappedColumn(column);
    QueryState& state = State();
    TableQuery::AppendSetCondition(state.whereText, state.boundValues, column, values, condition);
    return *this;
}

template <typename PO>
Table<PO>& Table<PO>::In(std::string_view column, const std::vector<uint64_t>& values)
{
    return AppendSet(column, values, TableQuery::SetCondition::In);
}

template <typename PO>
Table<PO>& Table<PO>::In(std::string_view column, const std::vector<std::string>& values)
{
    return AppendSet(column, values, TableQuery::SetCondition::In);
}

template <typename PO>
Table<PO>& Table<PO>::NotIn(std::string_view column, const std::vector<uint64_t>& values)
{
    return AppendSet(column, values, TableQuery::SetCondition::NotIn);
}

template <typename PO>
Table<PO>& Table<PO>::NotIn(std::string_view column, const std::vector<std::string>& values)
{
    return AppendSet(column, values, TableQuery::SetCondition::NotIn);
}

template <typename PO>
Table<PO>& Table<PO>::OrderBy(std::string_view column, int32_t order)
{
    CheckMappedColumn(column);
    QueryState& state = State();
    state.orderText.append(state.orderText.empty() ? " ORDER BY " : " , ").append(column);
    state.orderText.append(order == 1 ? " DESC " : " ASC ");
    return *this;
}

template <typename PO>
Table<PO>& Table<PO>::GroupBy(std::string_view column)
{
    CheckMappedColumn(column);
    QueryState& state = State();
    state.groupText.append(state.groupText.empty() ? " GROUP BY " : " , ").append(column);
    return *this;
}

template <typename PO>
void Table<PO>::ResetQuery()
{
    QueryState& state = State();
    state.whereText.clear();
    state.orderText.clear();
    state.groupText.clear();
    state.selectText.clear();
    state.selectedMappers.clear();
    state.boundValues.clear();
}

// ---- Executing ----

template <typename PO>
std::string Table<PO>::BuildRowQueryText() const
{
    const QueryState& state = State();
    const std::string& tableName = GetTableName();
    std::string text;
    text.reserve(state.selectText.size() + tableName.size() + state.whereText.size() + state.groupText.size() +
                 state.orderText.size() + 32);
    text.append(state.selectText).append(" FROM ").append(tableName).append(" WHERE 1 = 1 ");
    text.append(state.whereText).append(state.groupText).append(state.orderText);
    return text;
}

template <typename PO>
std::string Table<PO>::BuildCountText() const
{
    const QueryState& state = State();
    std::string text("SELECT COUNT(*) AS count FROM ");
    text.append(GetTableName()).append(" WHERE 1 = 1 ").append(state.whereText);
    return text;
}

template <typename PO>
void Table<PO>::LogStepFailure(const ResultSetPtr& resultSet) const
{
    const int32_t code = resultSet->GetResultCode();
    if (code != SQLITE_DONE && code != SQLITE_ROW) {
        Server::ServerLog::Error(GetTableName() + " Failed to read rows. code:", code, ", ",
                                 resultSet->GetErrorMessage());
    }
}

template <typename PO>
void Table<PO>::ReadRows(ResultSetPtr& resultSet, std::vector<PO>& rows)
{
    const std::vector<ColumnMapper>& mappers = State().selectedMappers;
    while (resultSet->Next()) {
        PO record{};
        for (const ColumnMapper mapper : mappers) {
            mapper(record, resultSet);
        }
        rows.push_back(std::move(record));
    }
    LogStepFailure(resultSet);
}

template <typename PO>
void Table<PO>::RunRowQuery(SqliteStatement& statement, std::vector<PO>& rows)
{
    TableQuery::BindValues(statement, State().boundValues);
    ResultSetPtr resultSet = statement.ExecuteQuery();
    if (!resultSet) {
        Server::ServerLog::Warn(GetTableName() + " Failed to get result set.", statement.GetErrorMessage());
        return;
    }
    ReadRows(resultSet, rows);
}

template <typename PO>
std::vector<PO> Table<PO>::Find(const std::string& fileId)
{
    std::vector<PO> rows;
    FindInto(fileId, rows);
    return rows;
}

template <typename PO>
void Table<PO>::FindInto(const std::string& fileId, std::vector<PO>& rows)
{
    const QueryReset reset(*this);
    const std::shared_ptr<Database> database = GetQueryDatabase(fileId);
    if (!database) {
        return;
    }
    const std::unique_ptr<SqliteStatement> statement = database->CreatePreparedStatement(BuildRowQueryText());
    if (!statement) {
        Server::ServerLog::Warn(GetTableName() + " Failed to get stmt.");
        return;
    }
    RunRowQuery(*statement, rows);
}

template <typename PO>
void Table<PO>::FindWithDatabase(sqlite3* connection, std::vector<PO>& rows)
{
    const QueryReset reset(*this);
    SqliteStatement statement(connection);
    if (!statement.Prepare(BuildRowQueryText())) {
        Server::ServerLog::Error("Failed prepare sql. ", statement.GetErrorMessage());
        return;
    }
    RunRowQuery(statement, rows);
}

template <typename PO>
uint64_t Table<PO>::Count(const std::string& fileId)
{
    const QueryReset reset(*this);
    const std::shared_ptr<Database> database = GetQueryDatabase(fileId);
    if (!database) {
        return 0;
    }
    const std::unique_ptr<SqliteStatement> statement = database->CreatePreparedStatement(BuildCountText());
    if (!statement) {
        Server::ServerLog::Warn(GetTableName() + " Failed to get stmt.");
        return 0;
    }
    TableQuery::BindValues(*statement, State().boundValues);
    ResultSetPtr resultSet = statement->ExecuteQuery();
    if (!resultSet) {
        Server::ServerLog::Warn(GetTableName() + " Failed to get result set.", statement->GetErrorMessage());
        return 0;
    }
    if (!resultSet->Next()) {
        LogStepFailure(resultSet);
        return 0;
    }
    return resultSet->GetUint64("count");
}

template <typename PO>
std::string Table<PO>::GetDbPath(const std::string& fileId)
{
    const std::shared_ptr<Database> database = TableQuery::GetTraceDatabase(fileId);
    return database ? database->GetDbPath() : std::string();
}

}  // namespace Vorn::Module::Timeline
