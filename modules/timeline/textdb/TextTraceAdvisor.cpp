// Advice over an imported rank: AI CPU kernels, operator-library calls, single-operator
// dispatch, optimizer steps, replaceable framework APIs and fusible kernel runs. The
// statements order only by the columns of their builders' fixed lists; the advisor has
// already mapped the request's order to one of them.
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextAffinityScan.h"
#include "modules/timeline/textdb/TextFusionScan.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"
#include "modules/timeline/sql/AnalysisSqlBuilder.h"
#include "modules/timeline/sql/SqlTextParts.h"
#include "modules/timeline/sql/TextTraceSqlBuilder.h"
#include "modules/timeline/sql/TraceSqlTopLevel.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// kernel_detail counts microseconds: AI CPU kernels of 20 us and more are flagged.
constexpr uint64_t AI_CPU_DURATION_THRESHOLD_US = 20;

// The names a request may sort dispatched operators by. They are the output aliases of the select
// list in BuildOperatorDispatchSql, so a column renamed or removed there has to change here too.
// An SQL placeholder stands for a value and not for a column name, which is why the order is
// matched against a fixed list instead of being bound.
constexpr std::array<std::string_view, 7> DISPATCH_COLUMNS = {"id",  "name", "startTime", "duration",
                                                              "pid", "tid",  "track_id"};

// Carries over what shapes the statement text: the sort column, its direction and the time window.
// The device id and the page stay behind in the request, and the query methods that need them bind
// them as values.
AdviceSqlParams ToAdviceSqlParams(const Advisor::AdvisorQueryParams& params)
{
    // The braces fill the target by position, so this order has to follow the field order of
    // AdviceSqlParams.
    return {params.orderBy, params.order, params.startTime, params.endTime};
}

// The columns every operator statement selects; the AI CPU one adds type, input and output.
Protocol::AdvisorOpItem ReadOperator(const SqliteResultSet& rows)
{
    // Columns are looked up by name, so a statement read through here may list them in any order
    // but must give them exactly these aliases. The start time comes out of the statement already
    // relative to the trace's minimum timestamp.
    Protocol::AdvisorOpItem item;
    item.id = rows.GetStringByName("id");
    item.name = rows.GetStringByName("name");
    item.startTime = rows.GetUint64("startTime");
    item.duration = rows.GetUint64("duration");
    item.pid = rows.GetStringByName("pid");
    item.tid = rows.GetStringByName("tid");
    return item;
}

// Builds the dispatch statement, or returns an empty text when AppendAdviceOrder refuses the
// requested order. Its placeholders are the minimum timestamp first, then the window's two bounds.
// QueryOperatorDispatchData binds them in that sequence.
std::string BuildOperatorDispatchSql(const AdviceSqlParams& params)
{
    // LIKE is case-sensitive on these connections (TextTraceDatabase::SetConfig), so a thread
    // named "Thread 12" passes and "thread 12" does not. The slice name has to end with the given
    // text, while anything may stand before it. The join drops slices whose track has no row in
    // the thread table.
    std::string sql = "SELECT s.id AS id, s.name AS name, s.timestamp - ? AS startTime, s.duration AS duration,   "
                      "t.pid AS pid, t.tid AS tid, t.track_id AS track_id FROM slice s   JOIN thread t ON s.track_id = "
                      "t.track_id WHERE   t.thread_name LIKE 'Thread%'   AND s.name LIKE '%brqopCompileAndExecute' ";
    // Keeps slices that overlap the window, not just those inside it: with a window of 150 to 300,
    // a slice from 100 to 200 stays, since 200 >= 150 and 100 <= 300. The columns hold absolute
    // times, while the selected startTime is relative. The condition is built from the same start
    // and end that the caller's Window call binds, so the two must agree on its placeholders.
    SqlText::AppendWindow(sql, params.startTime, params.endTime, " AND s.end_time >= ? AND s.timestamp <= ? ");
    if (!SqlText::AppendAdviceOrder(sql, params, DISPATCH_COLUMNS)) {
        // A refused order gives up the whole statement; it does not fall back to an unsorted one.
        return {};
    }
    return sql;
}

}  // namespace

// Appends the AI CPU kernels that reach the duration threshold, with their type and their input
// and output descriptions. The operator types and their rules go to the SQL builder, while the
// times, the device and the threshold are bound. Rows are added behind whatever the list already
// holds.
bool TextTraceDatabase::QueryAICpuOpCanBeOptimized(const Advisor::AdvisorQueryParams& params,
                                                   const std::vector<std::string>& opTypes,
                                                   const std::map<std::string, Advisor::AICpuTypeRule>& typeRules,
                                                   std::vector<Protocol::AdvisorOpItem>& items, uint64_t minTimestamp)
{
    // Kernel details are not part of the schema CreateTables writes, so an imported file may lack
    // that table. The query then reports failure before any SQL is prepared.
    if (!CheckTableExist(sliceTable) || !CheckTableExist("kernel_detail")) {
        return false;
    }
    const std::string sql =
        TextTraceSqlBuilder::BuildAiCpuOperatorSql(opTypes, ToAdviceSqlParams(params), typeRules);
    auto statement = TextQuery::Prepare(*this, sql, "Fail to prepare sql for AI cpu op exceed threshold.");
    if (!statement) {
        return false;
    }
    // The binder fills placeholders in the order of these calls: the time origin, the device, the
    // window, then the threshold. Moving a condition in the builder's SQL means moving its call
    // here, as a swapped pair of numbers would still run and return wrong rows.
    auto rows = TextQuery::OrderedBinder(*statement)
                    .Uint64(minTimestamp)
                    .Text(params.deviceId)
                    .Window(minTimestamp, params.startTime, params.endTime)
                    .Uint64(AI_CPU_DURATION_THRESHOLD_US)
                    .Execute();
    if (!rows) {
        ServerLog::Error("Failed to get result set for AI cpu op exceed threshold.", statement->GetErrorMessage());
        return false;
    }
    while (rows->Next()) {
        Protocol::AdvisorOpItem item = ReadOperator(*rows);
        item.type = rows->GetStringByName("type");
        item.input = rows->GetStringByName("input");
        item.output = rows->GetStringByName("output");
        items.push_back(std::move(item));
    }
    return true;
}

// Appends the operator-library calls of one device, with countThreshold bound as the last value of
// the statement. Unlike the AI CPU query it needs a numeric device id, so it converts the text
// before building anything.
bool TextTraceDatabase::QueryBrqnnOpExceedThreshold(const Advisor::AdvisorQueryParams& params,
                                                    uint64_t countThreshold,
                                                    std::vector<Protocol::AdvisorOpItem>& items, uint64_t minTimestamp)
{
    const auto deviceNumber = TextQuery::ParseDeviceNumber(params.deviceId);
    // An id such as "abc" ends the query here with an error, rather than being bound as some
    // default number and answering for another device.
    if (!deviceNumber) {
        ServerLog::Error("Fail to query Brqnn Op Exceed Threshold, the device id is not a number: ", params.deviceId);
        return false;
    }
    const std::string sql = TextTraceSqlBuilder::BuildBrqnnOperatorSql(ToAdviceSqlParams(params));
    auto statement = TextQuery::Prepare(*this, sql, "Fail to prepare sql for Brqnn Op Exceed Threshold.");
    if (!statement) {
        return false;
    }
    // The device goes in as an integer here, where the AI CPU and fusion statements bind the same
    // id as text.
    auto rows = TextQuery::OrderedBinder(*statement)
                    .Uint64(minTimestamp)
                    .Int(*deviceNumber)
                    .Window(minTimestamp, params.startTime, params.endTime)
                    .Uint64(countThreshold)
                    .Execute();
    if (!rows) {
        ServerLog::Error("Failed to get result set for Brqnn Op Exceed Threshold.", statement->GetErrorMessage());
        return false;
    }
    while (rows->Next()) {
        items.push_back(ReadOperator(*rows));
    }
    return true;
}

// Collects single-operator dispatches and reports them when there are at least countThreshold of
// them. The test counts the whole list, so it should come in empty: entries already in it would be
// counted, and cleared, along with the new ones. No device is bound, so the answer covers every
// matching thread of the file.
bool TextTraceDatabase::QueryOperatorDispatchData(const Advisor::AdvisorQueryParams& params,
                                                  std::vector<Protocol::AdvisorOpItem>& items, uint64_t minTimestamp,
                                                  uint64_t countThreshold)
{
    const std::string sql = BuildOperatorDispatchSql(ToAdviceSqlParams(params));
    auto statement = TextQuery::Prepare(*this, sql, "Fail to prepare sql for Operator Dispatch data.");
    if (!statement) {
        return false;
    }
    auto rows = TextQuery::OrderedBinder(*statement)
                    .Uint64(minTimestamp)
                    .Window(minTimestamp, params.startTime, params.endTime)
                    .Execute();
    if (!rows) {
        ServerLog::Error("Failed to get result set for Operator Dispatch data.", statement->GetErrorMessage());
        return false;
    }
    while (rows->Next()) {
        items.push_back(ReadOperator(*rows));
    }
    // A handful of dispatched operators is no pattern worth advice.
    if (!items.empty() && items.size() < countThreshold) {
        // With a threshold of 10, nine rows are logged and dropped while ten are kept. An empty
        // result passes without a log line.
        ServerLog::Error(
            "Failed to get Operator Dispatch data because the total count should greater than or equal to ",
            countThreshold, " .");
        items.clear();
    }
    // Too few operators still count as a successful query, so the caller sees an empty list and
    // not a failure.
    return true;
}

// Appends the optimizer steps found under the given names. The names go to the SQL builder and are
// not bound here, which leaves the time origin and the window as the values to fill.
bool TextTraceDatabase::QueryAffinityOptimizer(const Advisor::AdvisorQueryParams& params,
                                               const std::string& optimizerNames,
                                               std::vector<Protocol::TraceSliceItem>& items, uint64_t minTimestamp)
{
    const std::string sql = TextTraceSqlBuilder::BuildAffinityOptimizerSql(optimizerNames, ToAdviceSqlParams(params));
    // An empty text means the builder gave no statement. It is turned into a null statement
    // without reaching SQLite, so both cases share the error branch below.
    auto statement = sql.empty() ? nullptr : CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Fail to prepare sql for query affinity optimizer.", GetErrorMessage());
        return false;
    }
    auto rows = TextQuery::OrderedBinder(*statement)
                    .Uint64(minTimestamp)
                    .Window(minTimestamp, params.startTime, params.endTime)
                    .Execute();
    if (!rows) {
        ServerLog::Error("Failed to get result set for query affinity optimizer.", statement->GetErrorMessage());
        return false;
    }
    while (rows->Next()) {
        Protocol::TraceSliceItem item;
        item.name = rows->GetStringByName("name");
        item.duration = rows->GetUint64("duration");
        item.startTime = rows->GetUint64("startTime");
        item.threadId = rows->GetStringByName("tid");
        item.processId = rows->GetStringByName("pid");
        item.id = rows->GetStringByName("id");
        items.push_back(std::move(item));
    }
    return true;
}

// Groups framework calls by track, then lets SelectTopLevelSlices sort out each track's top-level
// calls and the replaceable ones among them. Both output maps are filled under the same track
// keys.
bool TextTraceDatabase::QueryAffinityApi(const Advisor::AdvisorQueryParams& params,
                                         const std::set<std::string>& replaceableApis, uint64_t minTimestamp,
                                         std::map<uint64_t, std::vector<Protocol::FlowDetailItem>>& topLevelByTrack,
                                         std::map<uint64_t, std::vector<uint32_t>>& matchesByTrack)
{
    auto statement = TextQuery::Prepare(*this, TextTraceSqlBuilder::BuildAffinityApiSql(ToAdviceSqlParams(params)),
                                        "Failed to prepare sql for Affinity API.");
    if (!statement) {
        return false;
    }
    // This statement takes the minimum timestamp twice before the window, where the other
    // statements here take it once.
    auto rows = TextQuery::OrderedBinder(*statement)
                    .Uint64(minTimestamp)
                    .Uint64(minTimestamp)
                    .Window(minTimestamp, params.startTime, params.endTime)
                    .Execute();
    if (!rows) {
        ServerLog::Error("Failed to get result set for Affinity API data.", statement->GetErrorMessage());
        return false;
    }
    // Rows come by track, then start: each track's calls are ready for the selection in order.
    std::map<uint64_t, std::vector<Protocol::FlowDetailItem>> callsByTrack;
    while (rows->Next()) {
        const uint64_t track = rows->GetUint64("track");
        Protocol::FlowDetailItem call;
        call.tid = rows->GetStringByName("tid");
        call.id = rows->GetStringByName("id");
        call.timestamp = rows->GetUint64("startTime");
        // A call from 100 to 130 is therefore held with 130 in its duration field, not 30, until
        // the selection has read it.
        call.duration = rows->GetUint64("endTime");  // SelectTopLevelSlices reads the end from here
        call.pid = rows->GetStringByName("pid");
        call.name = rows->GetStringByName("name");
        callsByTrack[track].push_back(std::move(call));
    }
    // Names are compared whole and with case, so a call that merely contains a listed name does
    // not match.
    const auto isReplaceable = [&replaceableApis](const std::string& name) { return replaceableApis.count(name) != 0; };
    for (const auto& [track, calls] : callsByTrack) {
        // Indexing creates the entry in both maps, so a track with calls but no replaceable one
        // still has a key in matchesByTrack. A track without rows gets none.
        TraceSql::SelectTopLevelSlices(calls, isReplaceable, topLevelByTrack[track], matchesByTrack[track]);
    }
    return true;
}

// Tries the direct scan of the text tables first and falls back to the general query of the base
// class when the scan does not answer. The caller cannot tell which of the two filled the table.
bool TextTraceDatabase::QueryAffinityCallTable(const Advisor::AdvisorQueryParams& params,
                                               const std::set<std::string>& replaceableApis, uint64_t minTimestamp,
                                               AffinityCallTable& table)
{
    const auto isListed = [&replaceableApis](const std::string& name) { return replaceableApis.count(name) != 0; };
    const AffinityScanRequest request{params.startTime, params.endTime, minTimestamp};
    if (ScanTextAffinityCallTable(*this, request, isListed, table) == AffinityScanOutcome::Answered) {
        return true;
    }
    // The scan may have stopped part way, so the table starts afresh; otherwise the fallback could
    // add its rows to a partial result.
    table = AffinityCallTable();
    return VirtualTraceDatabase::QueryAffinityCallTable(params, replaceableApis, minTimestamp, table);
}

// Returns one page of fusible kernel runs together with the total number of runs. The rules shape
// the SQL text, while the device, the window and the page are bound.
bool TextTraceDatabase::QueryFusibleOperators(const Advisor::AdvisorQueryParams& params,
                                              const std::vector<Advisor::FusionRule>& rules,
                                              Protocol::FusibleOperatorResult& result, uint64_t minTimestamp)
{
    if (rules.empty()) {
        return true;  // no rule, no run to advise on
    }
    const std::string sql = AnalysisSqlBuilder::BuildTextFusibleOperatorSql(ToAdviceSqlParams(params), rules);
    auto statement = TextQuery::Prepare(*this, sql, "Failed to prepare sql for query Fusionable Operator.");
    if (!statement) {
        return false;
    }
    // Page 0 wraps to the largest offset, which gives an empty page.
    const uint64_t offset = (params.currentPage - 1) * params.pageSize;
    // The page size is bound before the offset, both after the window. Page 3 with a size of 10
    // binds 10, then 20.
    auto rows = TextQuery::OrderedBinder(*statement)
                    .Uint64(minTimestamp)
                    .Text(params.deviceId)
                    .Window(minTimestamp, params.startTime, params.endTime)
                    .Uint64(params.pageSize)
                    .Uint64(offset)
                    .Execute();
    if (!rows) {
        ServerLog::Error("Failed to get result set for query Fuseable Operator.", statement->GetErrorMessage());
        return false;
    }
    while (rows->Next()) {
        Protocol::FusibleOperatorItem item;
        item.id = rows->GetStringByName("id");
        // The rank comes from the request, as it is not read from the row.
        item.rankId = params.rankId;
        item.startTime = rows->GetUint64("startTime");
        item.duration = rows->GetUint64("duration");
        item.pid = rows->GetStringByName("pid");
        item.tid = rows->GetStringByName("tid");
        item.depth = rows->GetUint64("depth");
        item.name = rows->GetStringByName("name");
        item.originOpList = rows->GetStringByName("originOpList");
        item.fusedOp = rows->GetStringByName("fusedOp");
        result.data.push_back(std::move(item));
        // The total travels on the rows themselves, the same assignment being repeated for each. A
        // page without rows leaves the count as the caller set it, so it should be initialized
        // beforehand.
        result.count = rows->GetUint64("total_count");
    }
    return true;
}

// Hands the same rules and filters to the scan in TextFusionScan, without the page fields. The
// outcome is passed on unchanged, so the caller has to check for Answered before using the
// matches.
Timeline::FusionScanOutcome TextTraceDatabase::QueryFusionMatches(const Advisor::AdvisorQueryParams& params,
                                                                  const std::vector<Advisor::FusionRule>& rules,
                                                                  uint64_t minTimestamp,
                                                                  std::vector<Timeline::FusionMatch>& matches)
{
    if (rules.empty()) {
        return FusionScanOutcome::Answered;  // no rule, no run to advise on
    }
    const TextFusionRequest request{ToAdviceSqlParams(params), params.deviceId, minTimestamp};
    return CollectTextFusionMatches(*this, request, rules, matches);
}

}  // namespace Vorn::Module::Timeline
