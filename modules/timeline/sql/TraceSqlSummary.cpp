/*
 * Builds, binds and runs the statement for one lane's rows, and folds such rows into spans.
 * QueryThreadTracesSummaryRows picks the SQL text by unit type first and meta type second; the
 * values bound in each branch have to follow the placeholder order of the text it chose. Its rows
 * have the columns MergeSummaryRows reads, while MergeTextSummaryRows takes rows with absolute
 * times. Both merges hand a row reader and an append step to FoldRows, which relies on rows sorted
 * by start.
 */
#include "modules/timeline/sql/TraceSqlSummary.h"

#include <algorithm>
#include <charconv>
#include <type_traits>

#include "database/DatabaseException.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/sql/PrepareStatementOrThrow.h"
#include "modules/timeline/repository/NpuInfoRepo.h"
#include "modules/timeline/sql/TraceQueryUtil.h"
#include "modules/timeline/sql/TraceSqlLaneKinds.h"

namespace Vorn::Module::Timeline::TraceSql {

namespace {

using namespace LaneKind;

namespace Table = FullDb::TableName;

constexpr uint64_t GAP_DIVISOR = 30000;


constexpr const char* LABEL_UNIT = "label";

// Request windows are relative times; a negative one means the start of the trace.
uint64_t RelativeTime(int64_t value)
{
    // Without the clamp the cast would wrap -1 to the largest 64-bit value and put the window's
    // start far past the trace.
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

// Placeholders run: minTimestamp twice, the device id when keyed, then the window's start and end.
// SQLite lets WHERE use the alias start_time, so the bounds are compared as relative times. Only a
// row's start is tested: with a window of 100 to 200, a row from 90 to 150 is left out.
std::string DeviceLaneSql(const char* table, bool keyedByDevice)
{
    std::string sql = std::string("SELECT startNs - ? as start_time, endNs - startNs as duration, endNs - ? as "
                                  "end_time FROM ") + table;
    sql += keyedByDevice ? " WHERE deviceId = ? AND start_time >= ? AND start_time <= ? ORDER BY startNs;"
                         : " where start_time >= ? AND start_time <= ? ORDER BY startNs;";
    return sql;
}

constexpr const char* HOST_HEAD =
    "SELECT startNs - ? as start_time, endNs - startNs as duration, endNs - ? as end_time  FROM ";
constexpr const char* PYTORCH_SELECT =
    " UNION ALL SELECT startNs - ? as start_time,endNs - startNs as duration,    endNs - ? as end_time from  ";
constexpr const char* NEXT_SELECT =
    " UNION ALL SELECT startNs - ? AS start_time, endNs - startNs AS duration, endNs - ? AS end_time FROM ";
// Takes start, minTimestamp, end, minTimestamp, in that order. The sums are made on the parameter
// side, so startNs is compared as an absolute time; BETWEEN includes both ends.
constexpr const char* HOST_WINDOW = " startNs BETWEEN ( ? + ? ) AND ( ? + ? )";

// One UNION ALL over the five host tables, in the order VRAX_API, PYTORCH_API, KVIX_EVENTS,
// OSRT_API, DPU_TASK: of one thread (globalTid, compared as text in DPU_TASK), or of one
// process (the upper 32 bits of globalTid).
std::string HostLanesSql(bool byProcess)
{
    // Whichever key is used, a member of the union takes its seven values in the same order, which
    // lets RunHostLanes bind them in one loop.
    const std::string threadKey = byProcess ? " WHERE (globalTid >> 32) = ? AND" : " WHERE globalTid = ? AND";
    const std::string spacedKey = byProcess ? " WHERE (globalTid >> 32) = ?  AND" : " WHERE globalTid = ?  AND";
    const std::string dpuKey = byProcess ? threadKey : " WHERE CAST(globalTid AS TEXT) = ? AND";
    std::string sql = std::string(HOST_HEAD) + Table::VRAX_API;
    sql += (byProcess ? spacedKey : threadKey) + HOST_WINDOW + (byProcess ? "" : " ") + PYTORCH_SELECT +
           Table::PYTORCH_API;
    sql += spacedKey + HOST_WINDOW + " " + NEXT_SELECT + Table::KVIX_EVENTS;
    sql += threadKey + HOST_WINDOW + NEXT_SELECT + Table::OSRT_API;
    sql += threadKey + HOST_WINDOW + NEXT_SELECT + Table::DPU_TASK;
    // This ORDER BY sorts the whole union, not just its last member, so rows of the five tables
    // come interleaved by time, as FoldRows needs.
    sql += dpuKey + HOST_WINDOW + " ORDER BY start_time;";
    return sql;
}

// The upper 32 bits of a global thread id given as decimal text; 0 for the empty text.
uint64_t ProcessKey(const std::string& processId)
{
    if (processId.empty()) {
        return 0;
    }
    uint64_t value = 0;
    const char* last = processId.data() + processId.size();
    // For an unsigned type from_chars accepts no sign or leading blank, and the test on `end`
    // rejects trailing characters, so "12a" throws. "4294967301" is 2^32 + 5 and gives the key 1.
    const auto [end, error] = std::from_chars(processId.data(), last, value);
    if (error != std::errc() || end != last) {
        throw DatabaseException("Invalid process id.");
    }
    return value >> 32;
}

// Binds the seven values of each of `selects` host sub-selects and runs the statement.
template <typename Key>
std::unique_ptr<SqliteResultSet> RunHostLanes(SqliteStatement& statement, int selects, uint64_t minTimestamp,
                                              const Key& key, uint64_t start, uint64_t end)
{
    // `selects` has to equal the number of sub-selects in the prepared text: 5 binds 35 values for
    // HostLanesSql, 1 binds 7 for a label lane.
    for (int i = 0; i < selects; ++i) {
        statement.BindUint64(statement.TakeNextParamIndex(), minTimestamp);
        statement.BindUint64(statement.TakeNextParamIndex(), minTimestamp);
        // A process key is bound as an integer because (globalTid >> 32) is an expression without
        // affinity, and SQLite finds no text value equal to an integer there.
        if constexpr (std::is_same_v<Key, uint64_t>) {
            statement.BindUint64(statement.TakeNextParamIndex(), key);
        } else {
            statement.BindText(statement.TakeNextParamIndex(), key);
        }
        statement.BindUint64(statement.TakeNextParamIndex(), start);
        statement.BindUint64(statement.TakeNextParamIndex(), minTimestamp);
        statement.BindUint64(statement.TakeNextParamIndex(), end);
        statement.BindUint64(statement.TakeNextParamIndex(), minTimestamp);
    }
    std::unique_ptr<SqliteResultSet> rows = statement.ExecuteQuery();
    if (!rows) {
        throw DatabaseException("Failed to ExecuteQuery.");
    }
    return rows;
}

std::unique_ptr<SqliteResultSet> QueryLabelRows(uint64_t minTimestamp, SqliteStatement* statement,
                                                const Protocol::UnitThreadTracesSummaryParams& params)
{
    std::string sql;
    // A label lane of VRAX_API reads that one table, where the ordinary lane of the same meta type
    // unions five. Both texts here keep the seven-value order of the host sub-selects, so one
    // round of RunHostLanes binds them.
    switch (TraceQueryUtil::ParseMetaType(params.metaType)) {
        case VRAX_API:
            sql = std::string("SELECT startNs - ? as start_time, endNs - startNs as duration, endNs - ? as end_time  "
                              "FROM ") + Table::VRAX_API +
                  " WHERE globalTid = ?  AND startNs BETWEEN ( ? + ? ) AND ( ? + ? ) ORDER BY start_time;";
            break;
        case DPU:
            sql = std::string("SELECT startNs - ? AS start_time, endNs - startNs AS duration, endNs - ? AS end_time "
                              "FROM ") + Table::DPU_TASK +
                  " WHERE CAST(globalTid AS TEXT) = ? AND startNs BETWEEN (? + ?) AND (? + ?) ORDER BY start_time;";
            break;
        default:
            throw DatabaseException("unsupported type while query label trace summary!");
    }
    PrepareOrThrow(statement, sql);
    return RunHostLanes(*statement, 1, minTimestamp, params.processId, RelativeTime(params.startTime),
                        RelativeTime(params.endTime));
}

// Lanes keyed by the request's processId text: marker events of a thread, DPU tasks of a lane.
std::string KeyedLaneSql(int32_t metaType)
{
    if (metaType == KVIX_EVENTS) {
        return std::string("SELECT startNs - ? as start_time, endNs - startNs as duration, endNs - ? as end_time "
                           "from ") + Table::KVIX_EVENTS +
               " WHERE globalTid = ? AND start_time >= ? AND start_time <= ? ORDER BY startNs;";
    }
    // The key joins thread and device: globalTid 7 with dpuDeviceId 0 is "DPU_7_0". A NULL in
    // either column makes the whole concatenation NULL, so such a row matches no key. The
    // placeholder order is the same as for marker events, so the caller binds both alike.
    return std::string("SELECT startNs - ? AS start_time, endNs - startNs AS duration, endNs - ? AS end_time FROM ") +
           Table::DPU_TASK +
           " WHERE ('DPU_' || CAST(globalTid AS TEXT) || '_' || CAST(dpuDeviceId AS TEXT)) = ? AND start_time >= ? "
           "AND start_time <= ? ORDER BY startNs;";
}

// A null result tells the caller that the lane is not keyed by device and sends it on to its
// second switch.
const char* DeviceLaneTable(int32_t metaType)
{
    switch (metaType) {
        case ZORBEL_HARDWARE:
            return Table::TASK;
        case TRELL:
            return Table::COMMUNICATION_OP;
        case CCU:
            return Table::CCU;
        case OVERLAP_ANALYSIS:
            return Table::OVERLAP_ANALYSIS;
        default:
            return nullptr;
    }
}

// The end may lie before the start; the append steps of the merges turn such a pair into length 0.
struct Span {
    uint64_t start = 0;
    uint64_t end = 0;
};

// Folds rows closer than `gap` (the next start at most `gap` after the current end) into
// spans and hands each span to `append`, in row order. With `skipInverted`, rows after the
// first whose end lies before their start are left out.
template <typename ReadRow, typename Append>
void FoldRows(SqliteResultSet& rows, uint64_t gap, bool skipInverted, ReadRow readRow, Append append)
{
    if (!rows.Next()) {
        return;
    }
    Span current = readRow();
    while (rows.Next()) {
        const Span row = readRow();
        if (skipInverted && row.end < row.start) {
            continue;
        }
        // The first comparison keeps the unsigned subtraction from wrapping when a row starts
        // inside the current span.
        if (row.start > current.end && row.start - current.end > gap) {
            append(current);
            current = row;
        } else {
            // max matters for nested rows: after (0, 100) and (10, 50) the end stays 100, so with
            // gap 10 a row starting at 105 still joins. With the end moved back to 50 it would
            // open a new span.
            current.end = std::max(current.end, row.end);
        }
    }
    // The loop appends a span only when the next one opens, so the last one is still pending here.
    append(current);
}

}  // namespace

uint64_t SummaryGap(uint64_t windowStart, uint64_t windowEnd)
{
    // An empty or inverted window counts as width 0 and gives 1. A window of 3000000 gives 100;
    // one of 29999 would divide to 0, hence the lower limit.
    const uint64_t width = windowEnd > windowStart ? windowEnd - windowStart : 0;
    return width >= GAP_DIVISOR ? width / GAP_DIVISOR : 1;
}

std::unique_ptr<SqliteResultSet> QueryThreadTracesSummaryRows(const std::string& deviceId, uint64_t minTimestamp,
                                                              SqliteStatement* statement,
                                                              const Protocol::UnitThreadTracesSummaryParams& params)
{
    if (params.unitType == LABEL_UNIT) {
        return QueryLabelRows(minTimestamp, statement, params);
    }
    const int32_t metaType = TraceQueryUtil::ParseMetaType(params.metaType);
    const uint64_t start = RelativeTime(params.startTime);
    const uint64_t end = RelativeTime(params.endTime);
    if (const char* table = DeviceLaneTable(metaType)) {
        // A card with one device keeps no device id on its communication operators' lane.
        if (metaType == TRELL && HasSingleNpu(params.cardId)) {
            // This text has no device placeholder, so four values are bound; passing deviceId too
            // would shift the window's bounds by one place.
            PrepareOrThrow(statement, DeviceLaneSql(table, false));
            return TraceQueryUtil::ExecuteQuery(*statement, minTimestamp, minTimestamp, start, end);
        }
        PrepareOrThrow(statement, DeviceLaneSql(table, true));
        return TraceQueryUtil::ExecuteQuery(*statement, minTimestamp, minTimestamp, deviceId, start, end);
    }
    switch (metaType) {
        case KVIX_EVENTS:
        case DPU:
            PrepareOrThrow(statement, KeyedLaneSql(metaType));
            return TraceQueryUtil::ExecuteQuery(*statement, minTimestamp, minTimestamp, params.processId, start, end);
        case VRAX_API:
            PrepareOrThrow(statement, HostLanesSql(false));
            return RunHostLanes(*statement, 5, minTimestamp, params.processId, start, end);
        case PROCESS: {
            // Parsed before the statement is prepared, so a malformed id throws without touching
            // the statement.
            const uint64_t processKey = ProcessKey(params.processId);
            PrepareOrThrow(statement, HostLanesSql(true));
            return RunHostLanes(*statement, 5, minTimestamp, processKey, start, end);
        }
        default:
            throw DatabaseException("unsupported type while query process trace summary!");
    }
}

void MergeSummaryRows(SqliteResultSet& rows, uint64_t gap, std::vector<Protocol::TraceSummaryItem>& spans)
{
    const auto readRow = [&rows]() {
        // Read as signed so that a start before minTimestamp can be clamped: a row from -50 to 30
        // becomes {0, 30}.
        const int64_t start = rows.GetInt64("start_time");
        return Span{start < 0 ? uint64_t{0} : static_cast<uint64_t>(start), rows.GetUint64("end_time")};
    };
    FoldRows(rows, gap, true, readRow, [&spans](const Span& span) {
        // Only a span opened by the first row can still end before it starts, since later inverted
        // rows are skipped; it gets length 0.
        spans.push_back({span.start, span.end > span.start ? span.end - span.start : 0});
    });
}

void MergeTextSummaryRows(SqliteResultSet& rows, uint64_t gap, uint64_t minTimestamp,
                          std::vector<Protocol::TraceSummaryItem>& spans)
{
    const auto readRow = [&rows]() { return Span{rows.GetUint64("timestamp"), rows.GetUint64("end_time")}; };
    // Inverted rows are kept here: after (0, 100) with gap 10, a row (120, 90) opens its own span,
    // which is stored with length 0.
    FoldRows(rows, gap, false, readRow, [&spans, minTimestamp](const Span& span) {
        // The length comes from the absolute times, so clamping the start does not shorten it: 90
        // to 150 with minTimestamp 100 gives {0, 60}.
        spans.push_back({span.start > minTimestamp ? span.start - minTimestamp : 0,
                         span.end > span.start ? span.end - span.start : 0});
    });
    Server::ServerLog::Info("Summary Size is: ", spans.size());
}

}  // namespace Vorn::Module::Timeline::TraceSql
