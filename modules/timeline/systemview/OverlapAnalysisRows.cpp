/*
 * Runs statements handed in by callers and turns their rows into time spans, a map of
 * communication groups or category events. The two query functions share one path: refuse empty
 * input, prepare, bind in placeholder order, execute, then read row by row by column name. They
 * add to containers the caller owns and report failure by a logged message and false. The category
 * reader instead takes over a result that has already been executed and returns its rows by value.
 */
#include "modules/timeline/systemview/OverlapAnalysisRows.h"

#include <limits>
#include <stdexcept>

#include "common/StringUtil.h"
#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr const char* GROUP_THREAD_PREFIX = "Group ";
constexpr const char* GROUP_THREAD_SUFFIX = " Communication";

// The room left is compared first because the unsigned sum itself would wrap unnoticed. With total
// 5 below the maximum, a duration of 5 still fits, while 6 sets the total to 0 and is itself
// dropped.
void AddDuration(uint64_t& total, uint64_t duration)
{
    total = duration > std::numeric_limits<uint64_t>::max() - total ? 0 : total + duration;
}

Protocol::TraceSliceItem ReadSpan(const SqliteResultSet& rows)
{
    Protocol::TraceSliceItem item;
    item.name = rows.GetStringByName("name");
    item.startTime = rows.GetUint64("startNs");
    item.endTime = rows.GetUint64("endNs");
    item.duration = rows.GetUint64("duration");
    return item;
}

}  // namespace

// Neither `items` nor `totalDuration` is reset here, so spans of several calls can gather in them.
// When a read fails midway, the rows read before it stay in both.
bool QueryOverlapAnalysisData(Database& database, const OverlapQuerySpec& spec,
                              std::vector<Protocol::TraceSliceItem>& items, int32_t deviceNumber,
                              uint64_t& totalDuration)
{
    if (spec.sql.empty() || spec.spanKind.empty()) {
        ServerLog::Error("Failed to get overlap analysis data due to empty sqlite cmd.");
        return false;
    }
    auto statement = TextQuery::Prepare(database, spec.sql, "Failed to prepare sql for query overlap analysis data.");
    if (!statement) {
        return false;
    }
    // The bind order must follow the placeholders in the SQL. With a minimum of 1000 and a window
    // of 200 to 500, the values are 1000, 1000, device, kind, 1200, 1500.
    auto rows = TextQuery::OrderedBinder(*statement)
                    .Uint64(spec.minTimestamp)
                    .Uint64(spec.minTimestamp)
                    .Int(deviceNumber)
                    .Text(spec.spanKind)
                    .Window(spec.minTimestamp, spec.windowStart, spec.windowEnd)
                    .Execute();
    if (!rows) {
        ServerLog::Error("Failed to get result set for query overlap analysis data.", statement->GetErrorMessage());
        return false;
    }
    try {
        while (rows->Next()) {
            Protocol::TraceSliceItem item = ReadSpan(*rows);
            AddDuration(totalDuration, item.duration);
            items.push_back(std::move(item));
        }
    } catch (const std::out_of_range& missing) {
        // A caller's statement without one of the four columns.
        ServerLog::Error("Failed to get result set for query overlap analysis data.", missing.what());
        return false;
    }
    if (items.empty()) {
        ServerLog::Error("Failed to get overlap analysis data due to no data.");
        return false;
    }
    return true;
}

bool QueryCommunicationGroupData(Database& database, const std::string& sql, int32_t deviceNumber,
                                 std::map<std::string, std::string>& groups)
{
    if (sql.empty()) {
        ServerLog::Error("Failed to get communication group data due to empty sql.");
        return false;
    }
    auto statement = TextQuery::Prepare(database, sql, "Failed to prepare sql for query communication group data.");
    if (!statement) {
        return false;
    }
    auto rows = TextQuery::OrderedBinder(*statement).Int(deviceNumber).Execute();
    if (!rows) {
        ServerLog::Error("Failed to get result set for query communication group data.", statement->GetErrorMessage());
        return false;
    }
    // Carries the latest group name from row to row, so the result depends on the statement's sort
    // order.
    std::string currentGroup;
    try {
        while (rows->Next()) {
            // Group 5 on plane 0 gives the key "5@0".
            const std::string key = std::to_string(rows->GetUint64("groupName")) + "@" +
                                    std::to_string(rows->GetInt64("planeId"));
            const std::string name = StringUtil::Utf8ToLocal(rows->GetStringByName("threadName"));
            if (StringUtil::StartsWith(name, GROUP_THREAD_PREFIX) && StringUtil::EndsWith(name, GROUP_THREAD_SUFFIX)) {
                // A key already present keeps its old name, yet the current group still changes
                // for the rows that follow.
                groups.emplace(key, name);
                currentGroup = name;
            } else if (!currentGroup.empty()) {
                groups.emplace(key, currentGroup);
            }
        }
    } catch (const std::out_of_range& missing) {
        ServerLog::Error("Failed to get result set for query communication group data.", missing.what());
        return false;
    }
    if (groups.empty()) {
        ServerLog::Error("Failed to get communication group data due to no data.");
        return false;
    }
    return true;
}

std::vector<OverallKernelEvent> ReadOverlapCategories(std::unique_ptr<SqliteResultSet> result)
{
    std::vector<OverallKernelEvent> rows;
    if (!result) {
        ServerLog::Error("Failed to execute query while querying overlap analysis data for overall metrics.");
        return rows;
    }
    while (result->Next()) {
        OverallKernelEvent row;
        row.categoryPath.push_back(result->GetStringByName("category"));
        // Read as a floating-point number, unlike the whole-number durations of the spans above.
        row.duration = result->GetDouble("duration");
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace Vorn::Module::Timeline
