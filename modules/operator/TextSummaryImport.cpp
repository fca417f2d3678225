// The import side of the operator database over "kernel_detail": the table, its import state
// and the batched multi-row inserts of the kernel CSV import.

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "database/SqlIdentifier.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/operator/TextSummaryDataBase.h"
#include "modules/operator/TextSummarySql.h"

namespace Vorn::Module::Summary {

using Server::ServerLog;
using TextSummarySql::KERNEL_TABLE;

namespace {

// Binds text by pointer and length, so an empty string is stored as empty text, not NULL.
void BindText(sqlite3_stmt* statement, int index, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's string may
    // change or go away before the statement is stepped.
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Binds one row from `index` on; `index` ends after the row's last parameter.
void BindRow(sqlite3_stmt* statement, const KernelDetailRow& row, size_t counterCount, int& index)
{
    // The bind order here and below must match the column list in BuildInsertSql; parameters are
    // positional, so a swapped field lands silently in the wrong column.
    for (const auto* text : {&row.deviceId, &row.stepId, &row.taskId, &row.name, &row.opType, &row.acceleratorCore}) {
        BindText(statement, index++, *text);
    }
    sqlite3_bind_int64(statement, index++, row.startTime);
    // The column is declared INTEGER, but SQLite's affinity keeps a fraction: 12.5 stays 12.5,
    // while 12.0 is stored as the integer 12.
    sqlite3_bind_double(statement, index++, row.duration);
    sqlite3_bind_double(statement, index++, row.waitTime);
    sqlite3_bind_int64(statement, index++, row.blockNum);
    for (const auto* text : {&row.inputShapes, &row.inputDataTypes, &row.inputFormats, &row.outputShapes,
                             &row.outputDataTypes, &row.outputFormats}) {
        BindText(statement, index++, *text);
    }
    // The loop runs over the statement's counter count, not the row's own, so that every row takes
    // the same number of parameters and the next row starts at the right index.
    for (size_t column = 0; column < counterCount; ++column) {
        // The reader hands only rows with one value per counter column; a short row binds NULL.
        if (column < row.counterValues.size()) {
            BindText(statement, index, row.counterValues[column]);
        } else {
            sqlite3_bind_null(statement, index);
        }
        ++index;
    }
}

}  // namespace

// The kept results are dropped even when opening fails. The steps short-circuit: configuration
// runs only on an opened database, the version check only after configuration succeeded.
bool TextSummaryDataBase::OpenDb(const std::string& path, bool clear)
{
    auto state = LockState();
    InvalidateKeptResults();
    return SharedDatabase::OpenDb(path, clear) && SetConfig() && CheckVersion();
}

// Anything that changes the kernel table has to call this, or pages would be served from ids and
// totals of the old content. Opening, dropping, creating and each insert batch do so.
void TextSummaryDataBase::InvalidateKeptResults()
{
    keptDetails_.Invalidate();
    keptStatistics_.Invalidate();
    keptCategories_.Invalidate();
    keptMoreInfo_.Invalidate();
}

bool TextSummaryDataBase::SetConfig()
{
    return SharedDatabase::SetConfig();
}

bool TextSummaryDataBase::SetParseStatus(const std::string& value)
{
    return SetStatusValue(parseStatusKey_, value);
}

bool TextSummaryDataBase::IsParseFinished()
{
    return CheckStatusValue(parseStatusKey_, PARSE_FINISHED);
}

bool TextSummaryDataBase::DropKernelTable()
{
    // The path lock covers the whole drop, while resultMutex_ is held only for the cached fields
    // in the inner block and is released before the table is dropped.
    const auto lock = LockPath();
    {
        std::lock_guard<std::mutex> guard(resultMutex_);
        deviceIds_.reset();
        // The next import may bring other counter columns.
        pmuHeaders_.clear();
    }
    InvalidateKeptResults();
    return DropTables({KERNEL_TABLE});
}

bool TextSummaryDataBase::CreateKernelTable()
{
    if (!isOpen) {
        ServerLog::Error("Failed to create kernel table. Database is not open.");
        return false;
    }
    InvalidateKeptResults();
    const std::string table = KERNEL_TABLE;
    // There is no IF NOT EXISTS, so creation fails while an older table is still there. Counter
    // columns are not declared here, yet they must exist before PrepareInsertStatement names them.
    const std::string sql =
        "CREATE TABLE " + table +
        " (id INTEGER PRIMARY KEY AUTOINCREMENT, deviceId TEXT, step_id TEXT, "
        "task_id TEXT, name TEXT, op_type TEXT, accelerator_core TEXT, start_time INTEGER, duration INTEGER, "
        "wait_time INTEGER, block_num INTEGER, input_shapes TEXT, input_data_types TEXT, input_formats TEXT, "
        "output_shapes TEXT, output_data_types TEXT, output_formats TEXT);"
        "CREATE INDEX rank_index ON " +
        table + " (deviceId);";
    const auto lock = LockPath();
    return ExecSql(sql);
}

// Builds one INSERT with a group of marks per row: two rows with one counter give two groups of 17
// marks, 34 parameters. A row count of zero would leave VALUES without a group, so callers pass at
// least one.
std::string TextSummaryDataBase::BuildInsertSql(int32_t rowCount, const std::vector<std::string>& counterColumns)
{
    std::string sql = std::string("INSERT INTO ") + KERNEL_TABLE +
                      " (deviceId, step_id, task_id, name, op_type, accelerator_core, "
                      "start_time, duration, wait_time, block_num, input_shapes, input_data_types, input_formats, "
                      "output_shapes, output_data_types, output_formats";
    std::string counterMarks;
    for (const auto& column : counterColumns) {
        // Counter names come from the file's header; quoted, a name with a blank still works.
        sql += ", " + QuoteIdentifier(column);
        counterMarks += ",?";
    }
    sql += ") VALUES ";
    const std::string rowMarks = "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?" + counterMarks + ")";
    sql.reserve(sql.size() + static_cast<size_t>(rowCount) * (rowMarks.size() + 1));
    for (int32_t row = 0; row < rowCount; ++row) {
        sql += (row == 0 ? "" : ",") + rowMarks;
    }
    return sql;
}

int32_t TextSummaryDataBase::BatchRowsFor(size_t counterCount)
{
    // A new limit of -1 only reads the current one without changing it.
    const int limit = db ? sqlite3_limit(db.get(), SQLITE_LIMIT_VARIABLE_NUMBER, -1) : 0;
    const auto perRow = static_cast<int64_t>(BASE_INSERT_COLUMNS + counterCount);
    // With a limit of 999 and 20 parameters per row, 999 / 20 gives 49 rows. The clamp then caps
    // this at DEFAULT_BATCH_ROWS and lifts a result of 0 to 1.
    const int64_t fitting = limit > 0 ? limit / perRow : DEFAULT_BATCH_ROWS;
    return static_cast<int32_t>(std::clamp<int64_t>(fitting, 1, DEFAULT_BATCH_ROWS));
}

// Keeps one compiled full-batch statement for as long as the counter list stays the same. It also
// sets the batch size AddKernelDetail fills up to, so it belongs before the first row. The path
// lock is taken again by the nested flush and insert, so it must be re-entrant.
bool TextSummaryDataBase::PrepareInsertStatement(const std::vector<std::string>& counterColumns)
{
    const auto lock = LockPath();
    if (insertStmtPrepared_ && preparedColumns_ == counterColumns) {
        return true;
    }
    if (insertStmtPrepared_) {
        // Another file of the rank with other counters: its rows must not bind by the old list.
        FlushKernelDetails(preparedColumns_);
        FinalizeInsertStatement();
    }
    insertBatchRows_ = BatchRowsFor(counterColumns.size());
    const std::string sql = BuildInsertSql(insertBatchRows_, counterColumns);
    SqliteStatementHandle prepared = PrepareStatement(db.get(), sql);
    if (!prepared) {
        ServerLog::Error("Failed to prepare insert kernel detail statement. error:", GetErrorMessage());
        return false;
    }
    // The members are set only after compiling succeeded, so insertStmtPrepared_ implies a usable
    // statement that matches preparedColumns_.
    insertStmt_ = std::move(prepared);
    insertStmtPrepared_ = true;
    preparedColumns_ = counterColumns;
    return true;
}

// A full batch uses the cached statement; another size is compiled for this call and owned by
// `oneOff`, which must outlive the returned pointer. With batches of 49, 120 rows make two cached
// writes and a final one-off of 22.
sqlite3_stmt* TextSummaryDataBase::GetInsertStatement(int32_t rowCount, const std::vector<std::string>& counterColumns,
                                                      SqliteStatementHandle& oneOff)
{
    if (rowCount == insertBatchRows_ && insertStmtPrepared_ && preparedColumns_ == counterColumns) {
        // SQLite refuses to bind to a statement that was stepped and not reset.
        sqlite3_reset(insertStmt_.get());
        return insertStmt_.get();
    }
    // A full batch without a cached statement is refused instead of being compiled anew each time.
    if (rowCount == insertBatchRows_ && !insertStmtPrepared_) {
        return nullptr;
    }
    const std::string sql = BuildInsertSql(rowCount, counterColumns);
    oneOff = PrepareStatement(db.get(), sql);
    if (!oneOff) {
        ServerLog::Error("Failed to prepare for insert kernel. length:", rowCount, " . error:", GetErrorMessage());
        return nullptr;
    }
    return oneOff.get();
}

void TextSummaryDataBase::InsertKernelDetails(const std::vector<KernelDetailRow>& rows,
                                              const std::vector<std::string>& counterColumns)
{
    if (rows.empty()) {
        return;
    }
    const auto lock = LockPath();
    InvalidateKeptResults();
    SqliteStatementHandle oneOff;
    sqlite3_stmt* statement = GetInsertStatement(static_cast<int32_t>(rows.size()), counterColumns, oneOff);
    if (statement == nullptr) {
        ServerLog::Error("Failed to get kernel stmt.");
        ++failedWrites_;
        return;
    }
    // The index runs on across rows: with two counters a row takes 18 parameters, so the second
    // row starts 18 after the first.
    int index = firstParamIndex;
    for (const auto& row : rows) {
        BindRow(statement, row, counterColumns.size(), index);
    }
    const int result = sqlite3_step(statement);
    (oneOff ? oneOffWrites_ : cachedWrites_) += 1;
    if (result != SQLITE_DONE) {
        ++failedWrites_;
        // Logged before the ROLLBACK, which would replace the connection's last error message.
        ServerLog::Error("Insert kernel detail fail. ", GetErrorMessage());
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    if (!oneOff) {
        // Bound texts of the cached statement are released now, not at the next batch.
        sqlite3_reset(statement);
        // A reset alone keeps the bound values; clearing them is what frees the copied texts.
        sqlite3_clear_bindings(statement);
    }
}

// Rows arrive one at a time and the buffer is emptied at the threshold, so a batch has exactly
// insertBatchRows_ rows and fits the cached statement. The buffer is emptied whether or not the
// write succeeded; failedWrites_ records a failure.
void TextSummaryDataBase::AddKernelDetail(const KernelDetailRow& row, const std::vector<std::string>& counterColumns)
{
    const auto lock = LockPath();
    pendingRows_.push_back(row);
    if (pendingRows_.size() >= static_cast<size_t>(insertBatchRows_)) {
        InsertKernelDetails(pendingRows_, counterColumns);
        pendingRows_.clear();
    }
}

// Writes the rows left below a full batch, so it has to follow the last AddKernelDetail of an
// import.
void TextSummaryDataBase::FlushKernelDetails(const std::vector<std::string>& counterColumns)
{
    const auto lock = LockPath();
    if (!pendingRows_.empty()) {
        InsertKernelDetails(pendingRows_, counterColumns);
        pendingRows_.clear();
    }
}

// Takes no lock itself; both callers already hold the path lock.
void TextSummaryDataBase::FinalizeInsertStatement()
{
    insertStmt_.reset();
    insertStmtPrepared_ = false;
    preparedColumns_.clear();
    insertBatchRows_ = DEFAULT_BATCH_ROWS;
}

// Discards buffered rows and zeroes the write counters, so flush and read the counters first.
void TextSummaryDataBase::ReleaseInsertStatement()
{
    const auto lock = LockPath();
    FinalizeInsertStatement();
    // Rows of an import that stopped half-way must not reach the next one.
    pendingRows_.clear();
    cachedWrites_ = 0;
    oneOffWrites_ = 0;
    failedWrites_ = 0;
}

// Returns 0 when the statement cannot be prepared, but the largest int64 when no row has a
// positive start time. Starts of 0, 500 and 300 give 300.
int64_t TextSummaryDataBase::QueryMinStartTime()
{
    const std::string sql = std::string("Select MIN(start_time) FROM ") + KERNEL_TABLE + " WHERE start_time > 0";
    const SqliteStatementHandle statement = PrepareStatement(db.get(), sql);
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query minimum start time.", GetErrorMessage());
        return 0;
    }
    sqlite3_stmt* raw = statement.get();
    int64_t smallest = 0;
    // MIN without GROUP BY yields one row even for no matches; its NULL reads as 0, which the
    // return below turns into the maximum.
    while (sqlite3_step(raw) == SQLITE_ROW) {
        smallest = sqlite3_column_int64(raw, 0);
    }
    return smallest < 1 ? std::numeric_limits<int64_t>::max() : smallest;
}

std::set<std::string> TextSummaryDataBase::QueryDeviceIds()
{
    {
        // The mutex is not held during the query, so two first callers may both read the table;
        // each then stores its own result.
        std::lock_guard<std::mutex> guard(resultMutex_);
        if (deviceIds_) {
            return *deviceIds_;
        }
    }
    // Asked once the table is complete (a comparison waits for its baseline's import): the set
    // stays until the table is dropped. A failed or empty read is asked again.
    std::set<std::string> ids = QueryRankIds();
    if (!ids.empty()) {
        std::lock_guard<std::mutex> guard(resultMutex_);
        deviceIds_ = ids;
    }
    return ids;
}

// A failed prepare returns the same empty set as an empty table, and QueryDeviceIds keeps neither.
std::set<std::string> TextSummaryDataBase::QueryRankIds()
{
    std::set<std::string> ids;
    const std::string sql = std::string("SELECT deviceId FROM ") + KERNEL_TABLE + " GROUP BY deviceId";
    const SqliteStatementHandle statement = PrepareStatement(db.get(), sql);
    if (!statement) {
        ServerLog::Error("Failed to prepare stmt for QueryRankIds. Msg: ", GetErrorMessage());
        return ids;
    }
    sqlite3_stmt* raw = statement.get();
    while (sqlite3_step(raw) == SQLITE_ROW) {
        ids.insert(GetColumnText(raw, 0));
    }
    return ids;
}

}  // namespace Vorn::Module::Summary
