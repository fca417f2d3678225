// Kernel views of an imported rank: pages of "kernel_detail", its compute-unit kinds and
// count, single kernels located in the slice table, and the names of "data_table".
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/StringUtil.h"
#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"
#include "modules/timeline/textdb/TextTraceRowReaders.h"
#include "modules/timeline/sql/TextTraceSqlBuilder.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr const char* KERNEL_TABLE = "kernel_detail";
constexpr const char* PYTHON_FUNCTION_CATEGORY = "python_function";
// The kernel list's statement ends with its page; the count reads the same rows without it.
constexpr std::string_view KERNEL_PAGE_TAIL = " limit ? offset ?";

// Device, [window], one "%value%" per filter, [core type]: the placeholders the kernel list
// and its count share.
void BindKernelFilter(TextQuery::OrderedBinder& binder, const Protocol::KernelDetailsParams& params,
                      uint64_t minTimestamp)
{
    binder.Text(params.deviceId);
    // The binder fills placeholders in call order, so these calls must follow the order in which
    // the builder writes its conditions.
    binder.Window(minTimestamp, TextQuery::RequestTime(params.startTime), TextQuery::RequestTime(params.endTime));
    // No filter is skipped here, whatever its column name, so the statement needs one placeholder
    // for each entry, duplicates included.
    for (const Protocol::ColumnFilter& filter : params.filterCondition) {
        binder.Text("%" + filter.value + "%");
    }
    // An empty core type binds nothing; whatever the caller binds next then moves up one
    // placeholder.
    if (!params.coreType.empty()) {
        binder.Text(params.coreType);
    }
}

// The kernel list's statement without ordering and page, wrapped in a count: the count sees
// exactly the rows the pages list. Empty when the builder refused a filter column.
std::string BuildKernelCountSql(const Protocol::KernelDetailsParams& params)
{
    // Works on a copy so that the caller's request keeps its ordering, which has no effect on a
    // count.
    Protocol::KernelDetailsParams unordered = params;
    unordered.orderBy.clear();
    std::string page = TextTraceSqlBuilder::BuildKernelDetailSql(unordered);
    // The match is on exact text: if the builder's ending changes in case or spacing, this returns
    // an empty string and QueryTotalKernel reports 0. The constant and the builder must change
    // together.
    if (!StringUtil::EndsWith(page, KERNEL_PAGE_TAIL)) {
        return {};
    }
    // Cutting the tail also removes its two placeholders, which leaves just those that
    // BindKernelFilter fills.
    page.resize(page.size() - KERNEL_PAGE_TAIL.size());
    // The column has no alias, so QueryTotalKernel reads it under the literal name "count(*)";
    // keep both spellings the same.
    return "SELECT count(*) FROM (" + page + ")";
}

}  // namespace

// Returns (tid, pid) of the first matching thread row. An unknown track and a failed query both
// give two empty strings, so a caller can test the tid but cannot tell the two cases apart.
std::pair<std::string, std::string> TextTraceDatabase::QueryKernelTid(uint64_t trackId)
{
    auto statement = TextQuery::Prepare(*this, "SELECT tid, pid FROM " + threadTable + " WHERE track_id = ? ",
                                        "Query kernel tid, fail to prepare sql.");
    if (!statement) {
        return {};
    }
    auto rows = TextQuery::OrderedBinder(*statement).Uint64(trackId).Execute();
    if (!rows) {
        ServerLog::Error("Query kernel tid. Failed to get result set.", statement->GetErrorMessage());
        return {};
    }
    if (!rows->Next()) {
        return {};
    }
    return {rows->GetStringByName("tid"), rows->GetStringByName("pid")};
}

// Reads the whole table without regard to a request's filters, so the choices offered with a page
// do not shrink when one of them is selected. A failed query gives an empty list.
std::vector<std::string> TextTraceDatabase::QueryCoreType()
{
    std::vector<std::string> coreTypes;
    auto statement =
        TextQuery::Prepare(*this, std::string("SELECT DISTINCT accelerator_core FROM ") + KERNEL_TABLE +
                                      " ORDER BY accelerator_core",
                           "Query core type, fail to prepare sql.");
    if (!statement) {
        return coreTypes;
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Query core type. Failed to get result set.", statement->GetErrorMessage());
        return coreTypes;
    }
    while (rows->Next()) {
        coreTypes.push_back(rows->GetStringByName("accelerator_core"));
    }
    return coreTypes;
}

// Fills one page, then the core types and the total. It returns false only for a refused sort
// column or when the page's own statement fails; a failed core type query or count still returns
// true, with an empty list or 0.
bool TextTraceDatabase::QueryKernelDetailData(const Protocol::KernelDetailsParams& params,
                                              Protocol::KernelDetailsResult& result, uint64_t minTimestamp)
{
    const uint64_t pageSize = TextQuery::RequestTime(params.pageSize);
    const uint64_t currentPage = TextQuery::RequestTime(params.current);
    // A rank without the kernel table is a valid, empty answer rather than an error. The row and
    // core type lists stay as the caller passed them.
    if (!CheckTableExist(KERNEL_TABLE)) {
        result.pageSize = pageSize;
        result.currentPage = currentPage;
        result.count = 0;
        return true;
    }
    // A sort column is part of the statement's text and cannot be bound, so it has to pass as a
    // plain name before the builder gets it. Nothing in `result` has been written at this point.
    if (!StringUtil::IsValidName(params.orderBy)) {
        ServerLog::Error("Query kernel detail data is an SQL injection attack");
        return false;
    }
    {
        const std::string sql = TextTraceSqlBuilder::BuildKernelDetailSql(params);
        auto statement = TextQuery::Prepare(*this, sql, "Query kernel detail data, fail to prepare sql.");
        if (!statement) {
            return false;
        }
        TextQuery::OrderedBinder binder(*statement);
        BindKernelFilter(binder, params, minTimestamp);
        // These fill the closing "limit ? offset ?" and must follow BindKernelFilter. PageOffset
        // takes the request's raw page and size, not the converted values above.
        binder.Uint64(pageSize).Uint64(TextQuery::PageOffset(params.current, params.pageSize));
        auto rows = binder.Execute();
        if (!rows) {
            ServerLog::Error("Query kernel detail data. Failed to get result set.", statement->GetErrorMessage());
            return false;
        }
        // Rows are appended, so items already in the list stay in front of this page.
        TraceSql::ReadKernelDetailRows(*rows, minTimestamp, result.kernelDetails);
    }
    // The page's statement is finished before the connection runs the next two.
    result.pageSize = pageSize;
    result.currentPage = currentPage;
    result.acceleratorCoreList = QueryCoreType();
    // Uses the same request and minimum as the page, so filters, window and core type apply to the
    // total as well.
    result.count = QueryTotalKernel(params, minTimestamp);
    return true;
}

// Counts the rows of all pages of the request. A failure is logged or comes from an empty
// statement text, and gives 0, the same as no match.
uint64_t TextTraceDatabase::QueryTotalKernel(const Protocol::KernelDetailsParams& params, uint64_t minTimestamp)
{
    const std::string sql = BuildKernelCountSql(params);
    if (sql.empty()) {
        return 0;
    }
    auto statement = TextQuery::Prepare(*this, sql, "Query total kernel, fail to prepare sql.");
    if (!statement) {
        return 0;
    }
    TextQuery::OrderedBinder binder(*statement);
    // No page size or offset follows, since the count statement has lost those placeholders.
    BindKernelFilter(binder, params, minTimestamp);
    auto rows = binder.Execute();
    if (!rows) {
        ServerLog::Error("Query total kernel. Failed to get result set.", statement->GetErrorMessage());
        return 0;
    }
    return rows->Next() ? rows->GetUint64("count(*)") : 0;
}

// Finds a slice by its exact name near a time given relative to `minTimestamp`, then resolves its
// track to thread and process. The window tolerates a request time that differs slightly from the
// stored one. Only the first row is used, and the statement sets no order among several matches.
bool TextTraceDatabase::QueryKernelDepthAndThread(const Protocol::KernelParams& params,
                                                  Protocol::OneKernelResult& result, uint64_t minTimestamp)
{
    const uint64_t halfWidth = static_cast<uint64_t>(kernelLookupHalfWidth);
    const uint64_t offset = TextQuery::RequestTime(params.timestamp);
    constexpr uint64_t largest = std::numeric_limits<uint64_t>::max();
    // The order of the two tests matters: the first proves that `minTimestamp + offset` cannot
    // wrap, and only then does the second compute it. With a minimum 10 below the largest value
    // and an offset of 20, the first test already stops the call. Passing both also keeps `point +
    // halfWidth` below from wrapping.
    if (offset > largest - minTimestamp || minTimestamp + offset > largest - halfWidth) {
        ServerLog::Error("Query kernel depth and thread, The minTimestamp is out of the valid range.");
        return false;
    }
    const uint64_t point = minTimestamp + offset;
    auto statement = TextQuery::Prepare(*this,
                                        "SELECT id, duration, track_id, cat, depth FROM " + sliceTable +
                                            " WHERE name = ? AND timestamp > ? AND timestamp < ?",
                                        "Query kernel depth and thread, fail to prepare sql.");
    if (!statement) {
        return false;
    }
    auto rows = TextQuery::OrderedBinder(*statement)
                    .Text(params.name)
                    .Uint64(point > halfWidth ? point - halfWidth : 0)
                    .Uint64(point + halfWidth)
                    .Execute();
    if (!rows) {
        ServerLog::Error("Query kernel depth and thread. Failed to get result set.", statement->GetErrorMessage());
        return false;
    }
    uint64_t trackId = 0;
    bool pythonFunction = false;
    // Finding no slice is not a failure: the call still returns true, and id, depth and duration
    // keep the values the caller passed in.
    if (rows->Next()) {
        result.id = std::to_string(rows->GetUint64("id"));
        trackId = rows->GetUint64("track_id");
        pythonFunction = rows->GetStringByName("cat") == PYTHON_FUNCTION_CATEGORY;
        result.depth = rows->GetUint32("depth");
        result.duration = rows->GetUint64("duration");
    }
    auto [threadId, processId] = QueryKernelTid(trackId);
    // The Python form is requested only when the slice's category says so and a tid was found, so
    // an empty id is never treated as a Python thread.
    result.threadId = MakePythonStackThreadId(threadId, pythonFunction && !threadId.empty());
    result.pid = std::move(processId);
    result.rankId = params.rankId;
    return true;
}

// Locates a slice by name alone, without a time window, and takes the first row. False means that
// the slice query could not be prepared or run; a name without a slice returns true and leaves id
// and start time untouched.
bool TextTraceDatabase::QueryCommunicationKernelInfo(const std::string& name, const std::string& rankId,
                                                     Protocol::CommunicationKernelResult& result)
{
    auto statement = TextQuery::Prepare(*this, "SELECT id, track_id, timestamp FROM " + sliceTable + " WHERE name = ?",
                                        "Fail to query communication kernel info, prepare sql fail.");
    if (!statement) {
        return false;
    }
    auto rows = TextQuery::OrderedBinder(*statement).Text(name).Execute();
    if (!rows) {
        ServerLog::Error("Fail to query communication kernel info, get result set fail.",
                         statement->GetErrorMessage());
        return false;
    }
    uint64_t trackId = 0;
    if (rows->Next()) {
        result.id = std::to_string(rows->GetUint64("id"));
        trackId = rows->GetUint64("track_id");
        const uint64_t timestamp = rows->GetUint64("timestamp");
        // The minimum comes from the shared time manager here, whereas the other kernel queries
        // get it from their caller.
        const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
        // Guards the unsigned subtraction: with a minimum of 1000, timestamp 1500 becomes 500,
        // while 900 is passed on unchanged instead of wrapping.
        result.startTime = timestamp >= minTimestamp ? timestamp - minTimestamp : timestamp;
    }
    auto [threadId, processId] = QueryKernelTid(trackId);
    result.threadId = std::move(threadId);
    result.pid = std::move(processId);
    result.rankId = rankId;
    return true;
}

// Gives (name, view_name) pairs in id order. A database without "data_table" fails at the prepare
// step, which is logged as a warning and yields an empty list.
std::vector<std::pair<std::string, std::string>> TextTraceDatabase::QueryTableDataNames()
{
    std::vector<std::pair<std::string, std::string>> names;
    auto statement = CreatePreparedStatement("Select name, view_name from data_table Order BY id;");
    if (!statement) {
        ServerLog::Warn("Query table data name failed!");
        return names;
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Warn("Query table data name failed to get result!");
        return names;
    }
    while (rows->Next()) {
        names.emplace_back(rows->GetStringByName("name"), rows->GetStringByName("view_name"));
    }
    return names;
}

namespace TraceSql {

// Reads the columns by the names used below, so the kernel list's statement must supply them under
// exactly these names. It consumes the result set to its end.
void ReadKernelDetailRows(SqliteResultSet& rows, uint64_t minTimestamp, std::vector<Protocol::KernelDetailItem>& items)
{
    while (rows.Next()) {
        Protocol::KernelDetailItem item;
        item.id = rows.GetStringByName("id");
        item.taskId = rows.GetStringByName("taskId");
        item.name = rows.GetStringByName("name");
        item.type = rows.GetStringByName("type");
        item.acceleratorCore = rows.GetStringByName("acceleratorCore");
        const uint64_t start = rows.GetUint64("startTime");
        // A row that starts before the minimum is dropped, since its relative start would wrap.
        // With a minimum of 1000, a start of 900 is skipped, 1000 becomes 0 and 1500 becomes 500.
        if (start < minTimestamp) {
            continue;
        }
        item.startTime = start - minTimestamp;
        item.duration = rows.GetDouble("duration");
        item.waitTime = rows.GetDouble("waitTime");
        item.blockNum = rows.GetUint64("blockNum");
        item.inputShapes = rows.GetStringByName("inputShapes");
        item.inputDataTypes = rows.GetStringByName("inputDataTypes");
        item.inputFormats = rows.GetStringByName("inputFormats");
        item.outputShapes = rows.GetStringByName("outputShapes");
        item.outputDataTypes = rows.GetStringByName("outputDataTypes");
        item.outputFormats = rows.GetStringByName("outputFormats");
        // The item is moved from here, so fields have to be set above this line.
        items.push_back(std::move(item));
    }
}

}  // namespace TraceSql

}  // namespace Vorn::Module::Timeline
