// Summary statistics of an imported rank: kernel time per compute-unit kind, overlapped and
// not-overlapped communication, step windows, and the AI core frequency curve.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/JsonUtil.h"
#include "common/NumberUtil.h"
#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// Computes summary figures of a rank with SQL aggregates and finishes them in memory: shares of
// the total, the overlapped part as a difference, and the frequency extremes. The compute and
// communication queries can be narrowed to one step, the first by its step_id column, the second
// by a time window that QueryStepDuration reads from the step's marker slice. The query methods
// append to lists owned by the caller, and a placeholder added for a step needs its value bound
// under the same condition.
constexpr const char* COMPUTE_STATISTICS_HEAD =
    "SELECT sum(duration) as duration,accelerator_core as acceleratorCore FROM kernel_detail WHERE accelerator_core "
    "in ('AI_CPU','AI_CORE', 'AI_VECTOR_CORE', 'MIX_AIC', 'MIX_AIV', 'FFTS_PLUS') ";
constexpr const char* COMMUNICATION_TRACK = "Communication";
constexpr const char* OVERLAPPED_TYPE = "Communication(Overlapped)";
constexpr const char* NOT_OVERLAPPED_TYPE = "Communication(Not Overlapped)";
constexpr const char* STEP_SLICE_PREFIX = "ProfilerStep#";
// The low five bits of the pid are compared with the device id, so pid 67 belongs to device 3 (67
// & 31 = 3). The time order also decides which samples precede the first unreadable one, where
// reading stops.
constexpr const char* AI_CORE_FREQ_SQL =
    "SELECT timestamp, args, process.pid as pid, thread.tid as tid FROM counter JOIN process ON counter.pid = "
    "process.pid JOIN thread ON process.pid = thread.pid WHERE (process.pid & 0x1f) = ? AND counter.name LIKE '%AI "
    "Core Freq%' ORDER BY timestamp ASC ";

// "ALL" and the empty text mean every step.
bool FiltersByStep(const std::string& stepId)
{
    return !stepId.empty() && stepId != "ALL";
}

// Reads the row the statement stands on, so call it only after a successful Next(). Columns count
// from 0, and SQLite turns NULL into 0.
int64_t ColumnInt64(const SqliteStatement& statement, int column)
{
    return sqlite3_column_int64(statement.GetRawStatement(), column);
}

// The frequency of one counter sample: the text of "MHz" read as a decimal integer (0 when it
// is none or negative). False when the arguments are not a JSON object with a text "MHz".
bool ReadFrequency(const std::string& args, uint64_t& frequency)
{
    std::string error;
    const auto document = JsonUtil::TryParse(args, error);
    if (!document) {
        ServerLog::Error("Parse AI core freq data Failed.");
        return false;
    }
    // The order of the checks matters: rapidjson needs an object for the member lookup and an
    // existing member for the index operator.
    if (!document->IsObject() || !document->HasMember("MHz") || !(*document)["MHz"].IsString()) {
        ServerLog::Error("Invalid AI core freq data structure detected.");
        return false;
    }
    const rapidjson::Value& text = (*document)["MHz"];
    const int32_t value = StringUtil::StringToInt(std::string(text.GetString(), text.GetStringLength()));
    frequency = value < 0 ? 0 : static_cast<uint64_t>(value);
    return true;
}

}  // namespace

bool TextTraceDatabase::QueryComputeStatisticsData(const Protocol::SummaryStatisticParams& params,
                                                   std::vector<Protocol::SummaryStatisticsItem>& items)
{
    const bool byStep = FiltersByStep(params.stepId);
    std::string sql = COMPUTE_STATISTICS_HEAD;
    if (byStep) {
        sql += " and step_id =? ";
    }
    sql += " GROUP BY accelerator_core";
    SqliteStatement statement(db.get());
    if (!statement.Prepare(sql)) {
        ServerLog::Error("Query compute statistics data failed!. ", GetErrorMessage());
        return false;
    }
    TextQuery::OrderedBinder binder(statement);
    if (byStep) {
        binder.Text(params.stepId);
    }
    auto rows = binder.Execute();
    double total = 0;
    while (rows && rows->Next()) {
        Protocol::SummaryStatisticsItem item;
        item.duration = static_cast<double>(ColumnInt64(statement, 0));
        item.acceleratorCore = Database::GetColumnText(statement.GetRawStatement(), 1);
        total += item.duration;
        items.push_back(std::move(item));
    }
    // Shares need the complete total, hence a second pass: durations 300 and 100 give 0.75 and
    // 0.25. A zero total gives 0 instead of dividing by zero. The pass covers the whole list, so
    // entries present before the call are recomputed against this total too.
    for (Protocol::SummaryStatisticsItem& item : items) {
        item.utilization = total > 0 ? item.duration / total : 0;
    }
    return true;
}

bool TextTraceDatabase::QueryCommunicationStatisticsData(const Protocol::SummaryStatisticParams& params,
                                                         std::vector<Protocol::SummaryStatisticsItem>& items)
{
    // A step without its marker slice keeps the empty window [0, 0]: both items come out 0.
    uint64_t stepStart = 0;
    uint64_t stepEnd = 0;
    std::string windowClause;
    if (!params.stepId.empty()) {
        QueryStepDuration(params.stepId, stepStart, stepEnd);
        // Only the start of a slice is tested against the window, so one that begins inside the
        // step counts in full even if it ends later.
        windowClause = " and timestamp >= ? and timestamp <= ? ";
    }
    // The division by 1000 happens per track after summing, so integer sums lose their fraction
    // once per track: 2999 becomes 2.
    const std::string sql =
        "select duration / 1000, t.thread_name as overlapType from (select sum(duration) as duration, track_id from " +
        sliceTable +
        " where track_id in (select track_id from thread where thread_name  in ('Communication(Not Overlapped)', "
        "'Communication')) " +
        windowClause + " group by track_id) s left join thread t on s.track_id=t.track_id";
    SqliteStatement statement(db.get());
    if (!statement.Prepare(sql)) {
        ServerLog::Error("Query communication statistics data failed!. ", GetErrorMessage());
        return false;
    }
    TextQuery::OrderedBinder binder(statement);
    if (!params.stepId.empty()) {
        binder.Uint64(stepStart).Uint64(stepEnd);
    }
    auto rows = binder.Execute();
    double total = 0;
    double notOverlapped = 0;
    while (rows && rows->Next()) {
        const auto duration = static_cast<double>(ColumnInt64(statement, 0));
        // The inner query picks tracks by two thread names, so a name other than "Communication"
        // is taken as the not overlapped time. A track without slices returns no row and its
        // figure stays 0.
        if (Database::GetColumnText(statement.GetRawStatement(), 1) == COMMUNICATION_TRACK) {
            total = duration;
        } else {
            notOverlapped = duration;
        }
    }
    Protocol::SummaryStatisticsItem overlapped;
    overlapped.overlapType = OVERLAPPED_TYPE;
    // Overlapped time is not stored but derived: a total of 5000 with 3000 not overlapped leaves
    // 2000.
    overlapped.duration = total - notOverlapped;
    items.push_back(std::move(overlapped));
    Protocol::SummaryStatisticsItem alone;
    alone.overlapType = NOT_OVERLAPPED_TYPE;
    alone.duration = notOverlapped;
    items.push_back(std::move(alone));
    return true;
}

// Finds the window of a step from its marker slice: step "3" is looked up as "ProfilerStep#3".
// Without a usable marker start and end keep the caller's values and the result is still true, so
// callers must initialise both. If several markers match, the last usable row wins.
bool TextTraceDatabase::QueryStepDuration(const std::string& stepId, uint64_t& start, uint64_t& end)
{
    SqliteStatement statement(db.get());
    if (!statement.Prepare("select timestamp, duration from " + sliceTable + " where name=?")) {
        ServerLog::Error("Query step duration failed!. ", GetErrorMessage());
        return false;
    }
    auto rows = TextQuery::OrderedBinder(statement).Text(STEP_SLICE_PREFIX + stepId).Execute();
    while (rows && rows->Next()) {
        const int64_t timestamp = ColumnInt64(statement, 0);
        const int64_t duration = ColumnInt64(statement, 1);
        // The values are read as signed so that negative ones can be rejected here; cast to
        // unsigned they would become huge. A marker at 100 lasting 50 gives the window 100 to 150.
        if (timestamp >= 0 && duration >= 0) {
            start = static_cast<uint64_t>(timestamp);
            end = start + static_cast<uint64_t>(duration);
        }
    }
    return true;
}

// Both extremes are folded into the values passed in, so the caller must seed them: a minFrequency
// of 0 would stay 0. Without samples they remain unchanged.
bool TextTraceDatabase::QueryAICoreFreqData(const Protocol::ExpAnaAICoreFreqParams& params,
                                            Protocol::ExpAnaAICoreFreqResult& result,
                                            std::vector<Protocol::AICoreFreqPoint>& points, uint64_t& maxFrequency,
                                            uint64_t& minFrequency)
{
    auto statement =
        TextQuery::Prepare(*this, AI_CORE_FREQ_SQL, "Query system view AI core freq data, fail to prepare sql.");
    if (!statement) {
        return false;
    }
    auto rows = TextQuery::OrderedBinder(*statement).Int(StringUtil::StringToInt(params.deviceId)).Execute();
    if (!rows) {
        ServerLog::Error("Query system view AI core freq data. Failed to get result set.",
                         statement->GetErrorMessage());
        return false;
    }
    while (rows->Next()) {
        Protocol::AICoreFreqPoint point;
        point.timestamp = rows->GetUint64("timestamp");
        // The first unreadable sample ends the curve. Points read before it are kept and the
        // method still returns true.
        if (!ReadFrequency(rows->GetStringByName("args"), point.frequency)) {
            break;
        }
        // Overwritten on each pass, so the result carries the pid and tid of the last sample read
        // successfully.
        result.pid = rows->GetStringByName("pid");
        result.tid = rows->GetStringByName("tid");
        maxFrequency = std::max(maxFrequency, point.frequency);
        minFrequency = std::min(minFrequency, point.frequency);
        points.push_back(point);
    }
    return true;
}

}  // namespace Vorn::Module::Timeline
