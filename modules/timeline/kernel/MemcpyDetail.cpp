// The task list of "memcpy/detail/list": filtered, ordered and paged in SQL on profiler
// databases, in memory on imported traces.

#include <algorithm>
#include <limits>
#include <utility>

#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/kernel/InMemoryPage.h"
#include "modules/timeline/kernel/MemcpyService.h"

namespace Vorn::Module::Timeline {

namespace {

using Server::ServerLog;

// The inner join with MEMCPY_INFO keeps only tasks that have a copy entry, while the two left
// joins keep a task whose operation or type has no matching text and leave that column null. The
// constant WHERE 1=1 lets the builder append each filter as another AND, whichever filters are
// present. The aliases matter: the outer ORDER BY and the row reader both use startTime, duration,
// size and name.
const std::string DETAIL_DB_SQL =
    std::string("SELECT t.globalTaskId, t.streamId, emo.name AS memcpyOperation, si.value AS name, ") +
    "mi.size AS size, t.startNs AS startTime, t.endNs - t.startNs AS duration FROM " + FullDb::TableName::TASK +
    " t JOIN " + FullDb::TableName::MEMCPY_INFO + " mi ON t.globalTaskId = mi.globalTaskId LEFT JOIN " +
    FullDb::TableName::ENUM_MEMCPY_OPERATION + " emo ON mi.memcpyOperation = emo.id LEFT JOIN " +
    FullDb::TableName::STRING_IDS + " si ON si.id = t.taskType WHERE 1=1 ";
// Reads the raw args because operation and size exist only inside that JSON; both are taken out
// row by row later. The left join keeps slices without a thread row as long as no tid filter is
// added.
constexpr const char* DETAIL_TEXT_SQL =
    "SELECT s.id AS slice_id, s.name, s.args, s.timestamp, s.duration FROM slice s LEFT JOIN thread t ON "
    "s.track_id = t.track_id WHERE s.name = 'MEMCPY_ASYNC' ";

// Just these two spellings mean ascending. Other text, such as "asc" or an empty order, counts as
// descending.
bool Ascending(const std::string& order)
{
    return order == "ascend" || order == "Ascend";
}

// Gives the column aliases of DETAIL_DB_SQL. The name is concatenated into the SQL since a column
// cannot be a bound parameter, so it has to come from this fixed list and not from the request's
// own text.
const char* DbOrderColumnName(MemcpyOrderColumn column)
{
    switch (column) {
        case MemcpyOrderColumn::SIZE:
            return "size";
        case MemcpyOrderColumn::DURATION:
            return "duration";
        case MemcpyOrderColumn::TIMESTAMP:
            break;
    }
    return "startTime";
}

// The in-memory counterpart of DbOrderColumnName: both must map a column to the same quantity, or
// the two kinds of database would order one request differently.
uint64_t SortKey(const MemcpyDetailRecord& record, MemcpyOrderColumn column)
{
    switch (column) {
        case MemcpyOrderColumn::SIZE:
            return record.size;
        case MemcpyOrderColumn::DURATION:
            return record.duration;
        case MemcpyOrderColumn::TIMESTAMP:
            break;
    }
    return record.timestamp;
}

// Binds from the next free index on, so the texts must come first and in the order their
// placeholders were appended. The page query binds its limit and offset after them.
void BindTexts(SqliteStatement& statement, const std::vector<std::string>& texts)
{
    for (const auto& text : texts) {
        statement.BindText(statement.TakeNextParamIndex(), text);
    }
}

}  // namespace

// Every placeholder added to the SQL is paired with a push to params in the same step. Keep the
// pairs together when adding a filter, as values are matched to placeholders by position alone.
MemcpyDetailQuery MemcpyService::BuildMemcpyDetailQueryFromDb(uint64_t startTime, uint64_t endTime,
                                                              const std::string& category,
                                                              const std::optional<std::string>& subcategory)
{
    // Equal bounds mean no window at all, not an empty one. Otherwise a task must lie wholly
    // inside: with a window of 1000 to 2000, a task from 900 to 1100 is left out.
    MemcpyDetailQuery query{DETAIL_DB_SQL, {}};
    // Texts on purpose: SQLite converts them by the columns' integer affinity.
    if (startTime != endTime) {
        query.sql += "AND t.startNs >= ? AND t.endNs <= ? ";
        query.params.push_back(std::to_string(startTime));
        query.params.push_back(std::to_string(endTime));
    }
    if (!category.empty()) {
        query.sql += "AND t.streamId = ? ";
        query.params.push_back(category);
    }
    // Tasks whose operation has no text are dropped once this filter is on, because comparing null
    // with a value is never true in SQL. An optional holding "" still filters, unlike an empty
    // category.
    if (subcategory.has_value()) {
        query.sql += "AND emo.name = ? ";
        query.params.push_back(*subcategory);
    }
    return query;
}

// Takes no subcategory, since the operation sits in the args JSON;
// GetMemcpyDetailRecordsPagedFromText compares it after parsing.
MemcpyDetailQuery MemcpyService::BuildMemcpyDetailQueryFromText(uint64_t startTime, uint64_t endTime,
                                                                const std::string& category)
{
    MemcpyDetailQuery query{DETAIL_TEXT_SQL, {}};
    if (startTime != endTime) {
        query.sql += "AND s.timestamp >= ? AND s.end_time <= ? ";
        query.params.push_back(std::to_string(startTime));
        query.params.push_back(std::to_string(endTime));
    }
    if (!category.empty()) {
        query.sql += "AND t.tid = ? ";
        query.params.push_back(category);
    }
    return query;
}

bool MemcpyService::QueryMemcpyDetail(const MemcpyDetailSelection& selection, std::vector<MemcpyDetailRecord>& records,
                                      uint64_t& total)
{
    if (!database || fileId.empty()) {
        return false;
    }
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    // Testing against the maximum less the base avoids the very overflow it looks for. The larger
    // bound is enough, as both get the same base added.
    if (std::max(selection.startTime, selection.endTime) > std::numeric_limits<uint64_t>::max() - minTimestamp) {
        ServerLog::Error("Time conversion overflow: relative time + base timestamp exceeds uint64_t limit");
        return false;
    }
    const MemcpyOrderColumn column = GetOrderColumn(selection.orderBy);
    // With no order given this is true, so an imported trace comes back latest first, whereas the
    // profiler branch below leaves its order clause blank.
    const bool descending = !Ascending(selection.order);
    // The request's times are relative to the global minimum and the stored ones absolute. With a
    // minimum of 1000, a window of 0 to 500 becomes 1000 to 1500. Adding one base to both keeps
    // equal bounds equal, so "no window" survives the shift.
    MemcpyDetailSelection absolute = selection;
    absolute.startTime += minTimestamp;
    absolute.endTime += minTimestamp;
    bool read = false;
    switch (KindOfDatabase()) {
        case Kind::TEXT:
            read = GetMemcpyDetailRecordsPagedFromText(absolute, column, descending, records, total);
            break;
        case Kind::PROFILER: {
            // No order asked: the database's own row order.
            const std::string orderClause =
                selection.orderBy.empty() || selection.order.empty()
                    ? " "
                    : std::string(" ORDER BY ") + DbOrderColumnName(column) + (descending ? " DESC " : " ASC ");
            read = GetMemcpyDetailRecordsPagedFromDb(absolute, orderClause, records, total);
            break;
        }
        case Kind::UNKNOWN:
            return false;
    }
    if (!read) {
        return false;
    }
    for (auto& record : records) {
        // Checked before subtracting, because an unsigned difference below zero would wrap to a
        // huge time. On this failure earlier records are already relative and later ones still
        // absolute, so the list is not usable.
        if (record.timestamp < minTimestamp) {
            ServerLog::Warn("Unexpected condition: slice timestamp is less than min timestamp. timestamp: ",
                            record.timestamp, " Min time stamp: ", minTimestamp);
            return false;
        }
        record.timestamp -= minTimestamp;
    }
    return true;
}

bool MemcpyService::GetMemcpyDetailRecordsPagedFromDb(const MemcpyDetailSelection& selection,
                                                      const std::string& orderClause,
                                                      std::vector<MemcpyDetailRecord>& records, uint64_t& total)
{
    if (!database) {
        return false;
    }
    // A profiler database without the table recorded no copies.
    if (!database->CheckTableExist(FullDb::TableName::MEMCPY_INFO)) {
        total = 0;
        return true;
    }
    try {
        const MemcpyDetailQuery query =
            BuildMemcpyDetailQueryFromDb(selection.startTime, selection.endTime, selection.category,
                                         selection.subcategory);
        // The total counts all matching tasks, not just the page, so it needs its own run of the
        // same filter before the limit is applied.
        if (!QueryMemcpyDetailTotalFromDb(query, total)) {
            return false;
        }
        // Wrapping the filter query as a named subquery lets the order clause refer to its
        // aliases. The clause must end in a space, even when blank, to stay apart from LIMIT.
        const auto statement = database->CreatePreparedStatement("WITH filtered AS (" + query.sql +
                                                                 ") SELECT * FROM filtered " + orderClause +
                                                                 "LIMIT ? OFFSET ?");
        if (!statement) {
            ServerLog::Error("Failed to create prepared statement for memcpy detail (DB)");
            return false;
        }
        BindTexts(*statement, query.params);
        statement->BindUint32(statement->TakeNextParamIndex(), selection.pageSize);
        // Pages count from 1, and 0 is taken as the first page too. Page 3 with 20 rows each gives
        // 2 * 20, an offset of 40.
        const uint64_t page = selection.current == 0 ? 0 : selection.current - 1;
        // The product is computed in 64 bits because page is a uint64_t, so two large 32-bit
        // request values cannot overflow it.
        statement->BindUint64(statement->TakeNextParamIndex(), page * selection.pageSize);
        const auto rows = statement->ExecuteQuery();
        if (!rows) {
            ServerLog::Error("Failed to execute query for memcpy detail (DB)");
            return false;
        }
        while (rows->Next()) {
            MemcpyDetailRecord record;
            record.timestamp = rows->GetUint64("startTime");
            record.duration = rows->GetUint64("duration");
            record.size = rows->GetUint64("size");
            record.name = rows->GetStringByName("name");
            record.id = std::to_string(rows->GetUint64("globalTaskId"));
            // Rows are appended here, while the imported-trace path assigns the whole vector.
            // Callers should pass an empty one to get the same result from both.
            records.push_back(std::move(record));
        }
        return true;
    } catch (const std::exception& error) {
        ServerLog::Error("Exception in GetMemcpyDetailRecordsPagedFromDb: ", error.what());
        return false;
    }
}

bool MemcpyService::QueryMemcpyDetailTotalFromDb(const MemcpyDetailQuery& query, uint64_t& total)
{
    // Wraps the same filter text as the page query and binds the same params, which keeps the
    // total consistent with the rows the pages are cut from.
    const auto statement = database->CreatePreparedStatement("WITH filtered AS (" + query.sql +
                                                             ") SELECT COUNT(*) AS total FROM filtered");
    if (!statement) {
        ServerLog::Error("Failed to create prepared statement for memcpy detail total (DB)");
        return false;
    }
    BindTexts(*statement, query.params);
    const auto rows = statement->ExecuteQuery();
    // A COUNT without grouping yields one row even when nothing matches, so a missing row means
    // failure and not a total of 0.
    if (!rows || !rows->Next()) {
        ServerLog::Error("Failed to execute query for memcpy detail total (DB)");
        return false;
    }
    total = rows->GetUint64("total");
    return true;
}

bool MemcpyService::GetMemcpyDetailRecordsPagedFromText(const MemcpyDetailSelection& selection,
                                                        MemcpyOrderColumn column, bool descending,
                                                        std::vector<MemcpyDetailRecord>& records, uint64_t& total)
{
    if (!database) {
        return false;
    }
    try {
        const MemcpyDetailQuery query =
            BuildMemcpyDetailQueryFromText(selection.startTime, selection.endTime, selection.category);
        const auto statement = database->CreatePreparedStatement(query.sql);
        if (!statement) {
            ServerLog::Error("Failed to create prepared statement for memcpy detail (TEXT)");
            return false;
        }
        BindTexts(*statement, query.params);
        const auto rows = statement->ExecuteQuery();
        if (!rows) {
            ServerLog::Error("Failed to execute query for memcpy detail (TEXT)");
            return false;
        }
        // All slices in the window are read before paging, since the operation filter and the size
        // order depend on parsed args that SQL does not see here.
        std::vector<MemcpyDetailRecord> matching;
        while (rows->Next()) {
            MemcpyArgs args = ParseMemcpyArgs(rows->GetStringByName("args"));
            // An exact, case-sensitive match. Args that cannot be parsed give the operation "", so
            // such slices drop out under any non-empty subcategory.
            if (selection.subcategory.has_value() && args.operation != *selection.subcategory) {
                continue;
            }
            MemcpyDetailRecord record;
            record.timestamp = rows->GetUint64("timestamp");
            record.duration = rows->GetUint64("duration");
            // ParseMemcpyArgs clamps the size at 0, so the conversion to unsigned cannot wrap.
            record.size = static_cast<uint64_t>(args.size);
            record.name = rows->GetStringByName("name");
            record.id = std::to_string(rows->GetUint64("slice_id"));
            matching.push_back(std::move(record));
        }
        // Both directions compare strictly, so equal keys are unordered either way, as std::sort
        // requires. Negating the ascending test for descending would break that.
        std::sort(matching.begin(), matching.end(),
                  [column, descending](const MemcpyDetailRecord& a, const MemcpyDetailRecord& b) {
                      return descending ? SortKey(a, column) > SortKey(b, column)
                                        : SortKey(a, column) < SortKey(b, column);
                  });
        // Must be taken before the next line moves the vector away, and after filtering, so that
        // it counts matching tasks across all pages.
        total = matching.size();
        records = PageInMemory(std::move(matching), selection.current, selection.pageSize);
        return true;
    } catch (const std::exception& error) {
        ServerLog::Error("Exception in GetMemcpyDetailRecordsPagedFromText: ", error.what());
        return false;
    }
}

}  // namespace Vorn::Module::Timeline
