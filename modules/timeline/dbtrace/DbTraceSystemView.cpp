// The statistics views of a profiler database: the system view's statistics and slice
// pages, compute time per core type, the AI-core frequency and the events view.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/NumberUtil.h"
#include "database/DatabaseException.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/sql/RequestWindow.h"
#include "modules/timeline/sql/TraceSqlEventsView.h"
#include "modules/timeline/sql/TraceSqlSystemView.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;
namespace TraceSql = Timeline::TraceSql;

using Timeline::TraceSql::NonNegative;

namespace {

// Nanoseconds become microseconds with two decimals, so 1234567 ns gives 1234.57. The task type is
// stored as a string id, hence the join to STRING_IDS before the filter on core names; types not
// in the list are left out of the result and so of the shares computed from it.
constexpr const char* COMPUTE_STATISTICS_SQL =
    "SELECT round(sum(endNs - startNs) / 1000.0, 2) as duration, TASKTYPE.value as acceleratorCore FROM "
    "COMPUTE_TASK_INFO JOIN TASK ON COMPUTE_TASK_INFO.globalTaskId = TASK.globalTaskId JOIN STRING_IDS AS TASKTYPE "
    "ON TASKTYPE.id = COMPUTE_TASK_INFO.taskType WHERE acceleratorCore in ('AI_CPU','AI_CORE', 'AI_VECTOR_CORE', "
    "'MIX_AIC', 'MIX_AIV', 'FFTS_PLUS') GROUP BY acceleratorCore";
constexpr const char* AICORE_FREQ_SQL = "SELECT timestampNs, freq FROM AICORE_FREQ WHERE deviceId = ? ORDER BY "
                                        "timestampNs ASC;";

// No window when both ends are equal.
std::string WindowClause(const Protocol::SystemViewParams& params)
{
    // The clause starts with AND, so it has to follow an existing condition. Its first placeholder
    // takes the start of the window and the second the end, which keeps slices that only partly
    // overlap. With equal ends both placeholders are gone, so the binding code has to apply the
    // same test.
    return params.startTime == params.endTime ? "" : " AND endNs >= ? AND startNs <= ? ";
}

}  // namespace

// Appends one page of per-name statistics to the response. A database exception is logged and
// turned into false, before anything has been added to the response.
bool DbTraceDataBase::QuerySystemViewData(const Protocol::SystemViewParams& params, Protocol::SystemViewResponse& out,
                                          uint64_t timeOffset)
{
    auto statement = CreateStatement();
    const std::string deviceId = ResolveDeviceId(params.rankId);
    std::unique_ptr<SqliteResultSet> rows;
    try {
        rows = TraceSql::QueryCommunicationOverlapPaged(statement.get(), params, deviceId, timeOffset,
                                                        WindowClause(params));
    } catch (const DatabaseException& error) {
        ServerLog::Error("Query system view data failed, ", error.what());
        return false;
    }
    if (!rows) {
        return false;
    }
    while (rows->Next()) {
        Protocol::SystemViewDetailItem item;
        item.name = rows->GetString(0);
        item.time = rows->GetDouble("time");
        item.totalTime = rows->GetDouble("totalTime");
        item.numberCalls = NonNegative(rows->GetInt64("numberCalls"));
        item.avg = rows->GetDouble("avg");
        item.min = rows->GetDouble("min");
        item.max = rows->GetDouble("max");
        // The num column is read from the first row while the count is still 0. A page without
        // rows leaves the count as the caller passed it.
        if (out.count == 0) {
            out.count = NonNegative(rows->GetInt64("num"));
        }
        out.systemViewDetails.push_back(std::move(item));
    }
    out.pageSize = NonNegative(params.pageSize);
    out.currentPage = NonNegative(params.current);
    return true;
}

// Follows the same path as QuerySystemViewData, but returns single slices with their start made
// relative to the time offset.
bool DbTraceDataBase::QuerySystemViewTraceData(const Protocol::SystemViewParams& params,
                                               Protocol::SystemViewTraceResponse& out, uint64_t timeOffset)
{
    auto statement = CreateStatement();
    const std::string deviceId = ResolveDeviceId(params.rankId);
    std::unique_ptr<SqliteResultSet> rows;
    try {
        rows = TraceSql::QuerySystemViewTracePaged(statement.get(), params, deviceId, timeOffset,
                                                   WindowClause(params));
    } catch (const DatabaseException& error) {
        ServerLog::Error("Query system view trace data failed, ", error.what());
        return false;
    }
    if (!rows) {
        return false;
    }
    while (rows->Next()) {
        const uint64_t start = NonNegative(rows->GetInt64("startTime"));
        // The times are unsigned, so subtracting a larger offset would wrap to a huge value. With
        // an offset of 1000, a start of 900 is skipped and a start of 1500 becomes 500.
        if (start < timeOffset) {
            continue;
        }
        Protocol::SystemViewTraceItem item;
        item.name = rows->GetString(0);
        item.startTime = start - timeOffset;
        item.duration = rows->GetDouble("duration");
        // Set again by each row that is kept; when every row is skipped the count stays as it was.
        out.count = NonNegative(rows->GetInt64("num"));
        out.systemViewDetails.push_back(std::move(item));
    }
    out.pageSize = NonNegative(params.pageSize);
    out.currentPage = NonNegative(params.current);
    return true;
}

bool DbTraceDataBase::QueryComputeStatisticsData(const Protocol::SummaryStatisticParams& /*params*/,
                                                 std::vector<Protocol::SummaryStatisticsItem>& items)
{
    auto statement = CreatePreparedStatement(COMPUTE_STATISTICS_SQL);
    // A failed prepare and a failed execution both end as null here, so one check covers them.
    auto rows = statement ? statement->ExecuteQuery() : nullptr;
    if (!rows) {
        ServerLog::Error("Query compute statistics data failed!. ", GetErrorMessage());
        return false;
    }
    // The caller's list may already hold items; the shares below are worked out for the new ones
    // only.
    const size_t first = items.size();
    double sum = 0;
    while (rows->Next()) {
        Protocol::SummaryStatisticsItem item;
        // Whole microseconds: the statement's two decimals are dropped.
        item.duration = static_cast<double>(rows->GetInt64("duration"));
        item.acceleratorCore = rows->GetString(1);
        // The sum uses the truncated durations, the same values that are divided by it, so the
        // shares add up to 1 apart from rounding.
        sum += item.duration;
        items.push_back(std::move(item));
    }
    for (size_t i = first; i < items.size(); ++i) {
        // The share is a fraction, not a percentage: durations of 30 and 10 give 0.75 and 0.25.
        // When every duration is below one microsecond the sum is 0, and the check avoids dividing
        // by it.
        items[i].utilization = sum > 0 ? items[i].duration / sum : 0;
    }
    return true;
}

// Appends the samples of one device in time order and widens the caller's frequency bounds to
// include them. A device without samples is a success that leaves the list and both bounds
// untouched.
bool DbTraceDataBase::QueryAICoreFreqData(const Protocol::ExpAnaAICoreFreqParams& params,
                                          Protocol::ExpAnaAICoreFreqResult& /*result*/,
                                          std::vector<Protocol::AICoreFreqPoint>& samples, uint64_t& maxFreq,
                                          uint64_t& minFreq)
{
    auto statement = CreatePreparedStatement(AICORE_FREQ_SQL);
    if (!statement) {
        ServerLog::Error("Query system view AI core freq data failed!.");
        return false;
    }
    // The device id comes straight from the request and is bound as an integer, unlike the other
    // queries here, which resolve it from the rank.
    statement->BindInt(statement->TakeNextParamIndex(), StringUtil::StringToInt<int32_t>(params.deviceId));
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to get result set to query AI core freq.", statement->GetErrorMessage());
        return false;
    }
    while (rows->Next()) {
        const uint64_t timestamp = NonNegative(rows->GetInt64("timestampNs"));
        const uint64_t freq = NonNegative(rows->GetInt64("freq"));
        // Both bounds are read before they are written, so the caller has to seed them: a minimum
        // that starts at 0 would stay 0 whatever the samples hold.
        maxFreq = std::max(maxFreq, freq);
        minFreq = std::min(minFreq, freq);
        samples.push_back({timestamp, freq});
    }
    return true;
}

bool DbTraceDataBase::QueryEventsViewData(const Protocol::EventsViewParams& params, Protocol::EventsViewResponse& body,
                                          uint64_t minTimestamp)
{
    auto statement = CreateStatement();
    if (!statement) {
        return false;
    }
    // The rank is resolved to its device id here because the shared query code works on a device
    // id, and its result is passed on unchanged.
    return TraceSql::QueryEventsViewDb(statement.get(), params, body, minTimestamp, ResolveDeviceId(params.rankId));
}

}  // namespace Vorn::Module::FullDb
