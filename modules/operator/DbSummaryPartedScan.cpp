// The scan over the task rows of a profiler database in parts side by side, each part on a
// read-only connection of its own (the parted read's bounds, cut and fan-out), falling back to
// one read of the whole on the database's own connection when a part fails; and the parts'
// rows joined in part order.

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>

#include "database/PartedRead.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/operator/DbSummaryDataBase.h"
#include "modules/operator/DbSummaryDetailSql.h"
#include "modules/operator/KeptDetailOrder.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;
using Summary::OperatorStatement;
using namespace DetailSql;

namespace {

// The least and greatest task id of the task rows from..to, bound to `statement`, read on its
// own connection. A number or NULL orders as the join compares it; a text or blob may not (its
// collation), so such bounds are refused.
bool BindTaskIdBounds(OperatorStatement& statement, int64_t from, int64_t to)
{
    SqliteStatementHandle prepared =
        PrepareStatement(sqlite3_db_handle(statement.Raw()),
                         "SELECT min(globalTaskId), max(globalTaskId) FROM TASK WHERE rowid BETWEEN ? AND ?");
    if (!prepared) {
        return false;
    }
    OperatorStatement bounds{std::move(prepared)};
    bounds.BindInt64(from);
    bounds.BindInt64(to);
    if (!bounds.Step()) {
        return false;
    }
    for (const int column : {0, 1}) {
        const int type = sqlite3_column_type(bounds.Raw(), column);
        if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
            return false;
        }
        statement.BindValue(sqlite3_column_value(bounds.Raw(), column));
    }
    return true;
}

}  // namespace

std::optional<bool> DbSummaryDataBase::NamedByIds(sqlite3_stmt* row, int from, int to,
                                                  const std::unordered_set<int64_t>& stringIds)
{
    for (int column = from; column < to; ++column) {
        const int type = sqlite3_column_type(row, column);
        if (type != SQLITE_INTEGER && type != SQLITE_NULL) {
            return std::nullopt;
        }
        if (type == SQLITE_NULL || stringIds.count(sqlite3_column_int64(row, column)) == 0) {
            return false;
        }
    }
    return true;
}

bool DbSummaryDataBase::BindScan(OperatorStatement& statement, const IdScan& scan, int64_t from, int64_t to)
{
    for (const auto& value : scan.values) {
        Bind(statement, value);
    }
    statement.BindInt64(from);
    statement.BindInt64(to);
    return !scan.taskIdBounds || BindTaskIdBounds(statement, from, to);
}

// Steps the bound scan to its end: the kernels whose unjoined string ids are all ids of the file.
void DbSummaryDataBase::ReadScanPart(OperatorStatement& statement, const IdScan& scan, ScanPart& part)
{
    constexpr int firstId = 4;
    const int columns = sqlite3_column_count(statement.Raw());
    while (statement.Step()) {
        const std::optional<bool> named =
            columns > firstId ? NamedByIds(statement.Raw(), firstId, columns, *scan.stringIds) : true;
        if (!named) {
            part.end = ScanPart::End::UNNAMED;
            return;
        }
        if (!*named) {
            continue;
        }
        Summary::DetailScanRow row;
        row.id = statement.Int64(0);
        row.duration = Summary::ReadSortValue(statement.Raw(), 1, part.texts);
        if (scan.byKey) {
            row.key = Summary::ReadSortValue(statement.Raw(), 2, part.texts);
        }
        row.kept = statement.Int64(3) != 0;
        part.rows.push_back(row);
    }
    if (statement.Failed()) {
        part.end = ScanPart::End::FAILED;
    }
}

DbSummaryDataBase::ScanPart::End DbSummaryDataBase::ReadPartOnOwnConnection(const std::string& path,
                                                                           const IdScan& scan, int64_t from,
                                                                           int64_t to, size_t part,
                                                                           const PartRead& read)
{
    // The connection is this thread's alone: SQLite need not lock it on every call.
    const PrivateReadConnection reader(path);
    SqliteStatementHandle prepared = reader.Prepare(scan.sql);
    if (!prepared) {
        return ScanPart::End::FAILED;
    }
    OperatorStatement statement{std::move(prepared)};
    if (!BindScan(statement, scan, from, to)) {
        return ScanPart::End::FAILED;
    }
    return read(statement, part);
}

// `part` after the rows of `whole`, its text indexes moved past the texts already there.
void DbSummaryDataBase::AppendScanPart(ScanPart& whole, ScanPart&& part)
{
    const auto offset = static_cast<uint32_t>(whole.texts.size());
    for (Summary::DetailScanRow& row : part.rows) {
        for (Summary::SortValue* value : {&row.duration, &row.key}) {
            if (value->kind == Summary::SortValue::TEXT || value->kind == Summary::SortValue::BLOB) {
                value->text += offset;
            }
        }
        whole.rows.push_back(row);
    }
    whole.texts.insert(whole.texts.end(), std::make_move_iterator(part.texts.begin()),
                       std::make_move_iterator(part.texts.end()));
}


std::optional<DbSummaryDataBase::ScanPart> DbSummaryDataBase::ScanInParts(const IdScan& scan,
                                                                          const std::string& context)
{
    std::vector<ScanPart> read;
    const bool scanned = ScanPartsSideBySide(
        scan, context, [&read](size_t parts, uint64_t /*rowsPerPart*/) { read.assign(parts, ScanPart()); },
        [&scan, &read](OperatorStatement& statement, size_t part) {
            ReadScanPart(statement, scan, read[part]);
            return read[part].end;
        });
    if (!scanned) {
        return std::nullopt;
    }
    ScanPart whole;
    for (ScanPart& part : read) {
        AppendScanPart(whole, std::move(part));
    }
    return whole;
}

bool DbSummaryDataBase::ScanPartsSideBySide(const IdScan& scan, const std::string& context,
                                            const std::function<void(size_t parts, uint64_t rowsPerPart)>& begin,
                                            const PartRead& read)
{
    const TableRowIds rowIds = ReadTableRowIds(*this, "TASK");
    if (!rowIds.readable) {
        ServerLog::Error("[Operator][QueryDetail][ReadRows] Failed to read the task row bounds. %, "
                         "suggestion=Check whether % is complete and readable.",
                         context, PROFILING_DATABASE);
        return false;
    }
    if (!rowIds.bounds) {
        begin(0, 0);
        return true;
    }
    const RowIdRange bounds = *rowIds.bounds;
    const char* file = sqlite3_db_filename(db.get(), "main");
    const std::string path = file == nullptr ? "" : file;
    // An in-memory database has no file for the parts to open: it is read whole below.
    const std::vector<RowIdRange> parts =
        path.empty() ? std::vector<RowIdRange>() : SplitRowIds(bounds, RowIdPartBudget{scan.parts, 1});
    begin(parts.size(), parts.empty() ? 0 : RowIdPartRoom(parts.front()));
    std::vector<ScanPart::End> ends(parts.size(), ScanPart::End::DONE);
    // Every part is read, also after one failed: a part that failed sends the scan to the
    // shared connection, but one whose kernels are unnamed ends it.
    ReadPartsSideBySide(
        parts.size(),
        [&](size_t part) {
            ends[part] = ReadPartOnOwnConnection(path, scan, parts[part].first, parts[part].last, part, read);
            return true;
        },
        parts.size());
    if (std::find(ends.begin(), ends.end(), ScanPart::End::UNNAMED) != ends.end()) {
        return false;
    }
    if (!parts.empty() && std::find(ends.begin(), ends.end(), ScanPart::End::FAILED) == ends.end()) {
        return true;
    }
    // The database's own connection, whose failures are logged as every statement's.
    SqliteStatementHandle handle;
    if (!PrepareSql(scan.sql, handle, "QueryDetail", "the detail id scan", PROFILING_DATABASE, context)) {
        return false;
    }
    OperatorStatement statement(std::move(handle));
    if (!BindScan(statement, scan, bounds.first, bounds.last)) {
        return false;
    }
    begin(1, RowIdPartRoom(bounds));
    return read(statement, 0) != ScanPart::End::UNNAMED &&
           ReadSucceeded(statement, "QueryDetail", "the detail id scan", PROFILING_DATABASE, context);
}

}  // namespace Vorn::Module::FullDb
