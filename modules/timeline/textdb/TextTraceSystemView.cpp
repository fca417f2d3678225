// System view of an imported rank: per layer, the operators grouped by name with their time
// statistics, and the single slices of matching operators. The statement texts come from
// TextTraceSqlBuilder; here the layer list is chosen, values bound and rows read.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/NumberUtil.h"
#include "common/StringUtil.h"
#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"
#include "modules/timeline/textdb/TextTraceRowReaders.h"
#include "modules/timeline/sql/TextTraceSqlBuilder.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// The lower-case process names each layer covers: the admitted layers and "Ferrow", under
// which the handler asks again when "Python" found nothing. The communication operators of a
// device live in processes of either name, so both communication layers take both.
struct LayerEntry {
    // Compared exactly and with case, so "python" finds no entry where "Python" does. The view
    // points at string literals, which outlive the static table.
    std::string_view layer;
    std::vector<std::string> processNames;
};

// The table is built on the first call and shared by later ones. Its size is part of the type in
// both places: a new layer needs both raised, and a size larger than the list would leave entries
// with an empty name, which an empty layer in a request would match.
const std::array<LayerEntry, 8>& LayerTable()
{
    static const std::array<LayerEntry, 8> table = {{
        {"Python", {"python"}},
        {"Ferrow", {"ferrow"}},
        {"VRAX", {"vrax"}},
        {"Zorbel Hardware", {"zorbel hardware"}},
        {"TRELL", {"trell", "communication"}},
        {"COMMUNICATION", {"trell", "communication"}},
        {"CCU", {"ccu"}},
        {"Overlap Analysis", {"overlap analysis"}},
    }};
    return table;
}

// The process names of a layer; nothing for a layer outside the table (never taken from the
// request's text).
std::optional<std::vector<std::string>> LayerProcessNames(const std::string& layer)
{
    // Callers get a copy of the list and use it twice, for the statement text and for IsHostList,
    // so that both work from the same names.
    for (const LayerEntry& entry : LayerTable()) {
        if (entry.layer == layer) {
            return entry.processNames;
        }
    }
    return std::nullopt;
}

// Host layers span every process of the file; device layers one device.
bool IsHostList(const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        // One host name is enough: {"vrax"} gives true, {"trell", "communication"} gives false.
        // The answer decides whether BindLayerFilter binds a device id, so changing it shifts the
        // position of the values that follow.
        if (name == "python" || name == "vrax") {
            return true;
        }
    }
    return false;
}

// Turns "MatMul" into "%MatMul%", a match anywhere in the name. An empty search name gives "%%",
// which as a LIKE pattern matches any text, so no separate statement is needed for an unfiltered
// view.
std::string NamePattern(const Protocol::SystemViewParams& params)
{
    return "%" + params.searchName + "%";
}

// Equal start and end times, such as 0 and 0, mean no window: the callers then leave its two
// placeholders out of the statement. BindLayerFilter hands both times to the binder either way, so
// the binder has to go by the same rule.
bool HasWindow(const Protocol::SystemViewParams& params)
{
    return params.startTime != params.endTime;
}

// Pattern, [device], [window]: the placeholders every layer statement starts its WHERE with.
void BindLayerFilter(TextQuery::OrderedBinder& binder, const std::string& namePattern,
                     const Protocol::SystemViewParams& params, bool hostList, uint64_t minTimestamp)
{
    // Values are bound by position, so this order must follow the order of the placeholders in the
    // statement.
    binder.Text(namePattern);
    // A host layer has no device placeholder; a value bound here would land in the first window
    // placeholder instead.
    if (!hostList) {
        binder.Int(StringUtil::StringToInt(params.deviceId));
    }
    binder.Window(minTimestamp, TextQuery::RequestTime(params.startTime), TextQuery::RequestTime(params.endTime));
}

// Page size first, then the row offset. These are the last values of a paged statement, so the
// call belongs after BindLayerFilter.
void BindLayerPage(TextQuery::OrderedBinder& binder, const Protocol::SystemViewParams& params)
{
    binder.Uint64(TextQuery::RequestTime(params.pageSize));
    binder.Uint64(TextQuery::PageOffset(params.current, params.pageSize));
}

}  // namespace

// Sums up the layer under the same name pattern and window as the statistics that follow. An
// unknown layer and a failed statement are logged and give default-constructed totals, so the
// return value alone does not tell a failure from a layer without matches. The window clause comes
// from the caller, which keeps both statements on the same set of slices.
LayerOperatorTime TextTraceDatabase::QueryLayerOperatorTime(const Protocol::SystemViewParams& params,
                                                            const std::string& namePattern, uint64_t minTimestamp,
                                                            const std::string& windowClause)
{
    LayerOperatorTime totals;
    const auto processNames = LayerProcessNames(params.layer);
    if (!processNames) {
        ServerLog::Error("Query layer operator time, unknown layer.");
        return totals;
    }
    const std::string sql = TextTraceSqlBuilder::BuildLayerOperatorTimeSql(*processNames, windowClause);
    auto statement = TextQuery::Prepare(*this, sql, "Query layer operator time, fail to prepare sql.");
    if (!statement) {
        return totals;
    }
    TextQuery::OrderedBinder binder(*statement);
    // The pattern is the first value here; the two paged statements bind one more value before it.
    BindLayerFilter(binder, namePattern, params, IsHostList(*processNames), minTimestamp);
    auto rows = binder.Execute();
    if (!rows) {
        ServerLog::Error("Query layer operator time. Failed to get result set.", statement->GetErrorMessage());
        return totals;
    }
    if (rows->Next()) {
        totals.totalTime = rows->GetDouble("totalTime");
        totals.operatorCount = rows->GetUint64("operatorCount");
    }
    return totals;
}

// Runs two statements: the totals of the layer, then one page of operators grouped by name. The
// totals come first because their time is bound into the second statement and their count becomes
// the result's count. On a false return nothing has been written to the result.
bool TextTraceDatabase::QuerySystemViewData(const Protocol::SystemViewParams& params,
                                            Protocol::SystemViewResult& result, uint64_t minTimestamp)
{
    // Keeps slices that overlap the window, not just those inside it: for a window of 100 to 200,
    // a slice from 50 to 120 stays and one from 210 to 250 drops out.
    const std::string windowClause = HasWindow(params) ? " AND end_time >= ? AND timestamp <= ? " : "";
    const LayerOperatorTime totals = QueryLayerOperatorTime(params, NamePattern(params), minTimestamp, windowClause);
    // A column name cannot be a bound value in SQL, so orderBy goes to the builder as text and has
    // to pass this check before that. The totals statement above does not take it.
    if (!StringUtil::IsValidName(params.orderBy)) {
        ServerLog::Error("Query system view data an SQL injection attack.");
        return false;
    }
    const auto processNames = LayerProcessNames(params.layer);
    if (!processNames) {
        ServerLog::Error("Query system view data, unknown layer.");
        return false;
    }
    const std::string sql =
        TextTraceSqlBuilder::BuildSystemViewStatisticsSql(params.order, params.orderBy, *processNames, windowClause);
    auto statement = TextQuery::Prepare(*this, sql, "Query system view data, fail to prepare sql.");
    if (!statement) {
        return false;
    }
    TextQuery::OrderedBinder binder(*statement);
    // The total time comes before the WHERE values. For a device layer with a window the order is
    // total time, pattern, device id, window, page size, offset.
    binder.Double(totals.totalTime);
    BindLayerFilter(binder, NamePattern(params), params, IsHostList(*processNames), minTimestamp);
    BindLayerPage(binder, params);
    auto rows = binder.Execute();
    if (!rows) {
        ServerLog::Error("Query system view data. Failed to get result set.", statement->GetErrorMessage());
        return false;
    }
    // The count comes from the totals, since the rows read here are just one page.
    TraceSql::ReadSystemViewStatRows(*rows, result, totals.operatorCount, TextQuery::RequestTime(params.pageSize),
                                     TextQuery::RequestTime(params.current));
    return true;
}

// Lists single slices instead of groups and needs no totals statement, as the count comes with the
// rows. Failures return false before the result is touched.
bool TextTraceDatabase::QuerySystemViewTraceData(const Protocol::SystemViewParams& params,
                                                 Protocol::SystemViewTraceResult& result, uint64_t minTimestamp)
{
    // Without a window the clause is a condition that is true for any row and has no placeholder,
    // so nothing is bound for it.
    const std::string windowClause = HasWindow(params) ? " AND end_time >= ? AND timestamp <= ? " : " AND 1=1 ";
    if (!StringUtil::IsValidName(params.orderBy)) {
        ServerLog::Error("Query system view trace data an SQL injection attack.");
        return false;
    }
    const auto processNames = LayerProcessNames(params.layer);
    if (!processNames) {
        ServerLog::Error("Query system view trace data, unknown layer.");
        return false;
    }
    const std::string sql =
        TextTraceSqlBuilder::BuildSystemViewSliceSql(params.order, params.orderBy, *processNames, windowClause);
    auto statement = TextQuery::Prepare(*this, sql, "Query system view trace data, fail to prepare sql.");
    if (!statement) {
        return false;
    }
    TextQuery::OrderedBinder binder(*statement);
    // Takes the statement's first placeholder, ahead of the pattern; minTimestamp is passed again
    // below for the window.
    binder.Uint64(minTimestamp);
    BindLayerFilter(binder, NamePattern(params), params, IsHostList(*processNames), minTimestamp);
    BindLayerPage(binder, params);
    auto rows = binder.Execute();
    if (!rows) {
        ServerLog::Error("Query system view trace data. Failed to get result set.", statement->GetErrorMessage());
        return false;
    }
    while (rows->Next()) {
        Protocol::SystemViewTraceItem item;
        item.name = rows->GetStringByName("name");
        // A slice that starts before the minimum timestamp would give a negative start.
        const double start = rows->GetDouble("startTime");
        // Converting a negative double to an unsigned integer is undefined in C++, so the sign is
        // checked before the cast: -20 becomes 0, 20 stays 20.
        item.startTime = start > 0 ? static_cast<uint64_t>(start) : 0;
        item.duration = rows->GetDouble("duration");
        // Read while the count is still 0, in practice from the first row. A page without rows
        // leaves the count as the caller passed it.
        if (result.count == 0) {
            // Every row carries the number of all matching slices.
            result.count = rows->GetUint64("total");
        }
        result.systemViewDetails.push_back(std::move(item));
    }
    result.pageSize = TextQuery::RequestTime(params.pageSize);
    result.currentPage = TextQuery::RequestTime(params.current);
    return true;
}

namespace TraceSql {

// Appends one item per row and does not clear the list first. The column names read here have to
// match those the statistics statement selects. The count is passed in because the rows cannot
// supply it.
void ReadSystemViewStatRows(SqliteResultSet& rows, Protocol::SystemViewResult& body, uint64_t count,
                            uint64_t pageSize, uint64_t currentPage)
{
    while (rows.Next()) {
        Protocol::SystemViewDetailItem item;
        item.name = rows.GetStringByName("name");
        item.time = rows.GetDouble("time");
        item.totalTime = rows.GetDouble("totalTime");
        item.numberCalls = rows.GetUint64("numberCalls");
        item.avg = rows.GetDouble("avg");
        item.min = rows.GetDouble("min");
        item.max = rows.GetDouble("max");
        body.systemViewDetails.push_back(std::move(item));
    }
    // Set after the loop, so a page without rows still reports its count and position.
    body.count = count;
    body.pageSize = pageSize;
    body.currentPage = currentPage;
}

}  // namespace TraceSql

}  // namespace Vorn::Module::Timeline
