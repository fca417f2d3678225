/*
 * Reads the samples of one counter lane by building the SQL from counter definitions and binding
 * the lane, window and time base to it. Host and device lanes differ in the definitions they
 * register and in the extra device id. The overload with a source path first asks the side index
 * for the matching row ids and falls back to the plain device query when it gets none.
 */
#include "modules/timeline/sql/TraceSqlCounter.h"

#include <limits>

#include "modules/timeline/dbtrace/DbTraceSideIndex.h"

#include "modules/timeline/sql/PrepareStatementOrThrow.h"
#include "modules/timeline/counter/CounterTrackDefinitions.h"
#include "modules/timeline/counter/CounterTrackSql.h"
#include "modules/timeline/sql/RequestWindow.h"
#include "modules/timeline/sql/TraceQueryUtil.h"

namespace Vorn::Module::Timeline::TraceSql {

std::unique_ptr<SqliteResultSet> QueryHostCounterRows(SqliteStatement* statement,
                                                      const Protocol::UnitCounterParams& params,
                                                      uint64_t minTimestamp)
{
    CounterTrackRegistry registry;
    BuildCpuUsageCounterTrack(registry);
    PrepareOrThrow(statement, BuildCounterValuesSql(registry, TraceQueryUtil::ParseMetaType(params.metaType)));
    // The values are bound in argument order, so this list must follow the placeholders of the
    // built text.
    return TraceQueryUtil::ExecuteQuery(*statement, minTimestamp, params.threadId, RequestTime(params.startTime),
                                        RequestTime(params.endTime));
}

std::unique_ptr<SqliteResultSet> QueryDeviceCounterRows(SqliteStatement* statement,
                                                        const Protocol::UnitCounterParams& params,
                                                        uint64_t minTimestamp, const std::string& deviceId)
{
    CounterTrackRegistry registry;
    RegisterCounterTrackDefinitions(registry);
    PrepareOrThrow(statement, BuildCounterFreqValuesSql(registry, TraceQueryUtil::ParseMetaType(params.metaType),
                                                        params.threadId));
    return TraceQueryUtil::ExecuteQuery(*statement, minTimestamp, params.threadId, RequestTime(params.startTime),
                                        RequestTime(params.endTime), deviceId);
}

namespace {

int64_t SaturatingSum(uint64_t a, uint64_t b, int64_t extra)
{
    constexpr auto largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // Limiting b first keeps the subtraction from wrapping. With a = 0 and b above the int64
    // maximum, the test is false and the sum is b itself, which the next line then clamps.
    // Ordinary values just add up: 5, 10 and -1 give 14.
    const uint64_t sum = a > largest - std::min(b, largest) ? largest : a + b;
    const int64_t clamped = static_cast<int64_t>(std::min(sum, largest));
    if (extra > 0 && clamped > std::numeric_limits<int64_t>::max() - extra) {
        return std::numeric_limits<int64_t>::max();
    }
    return clamped + extra;
}

std::string JsonIds(const std::vector<int64_t>& ids)
{
    std::string text = "[";
    for (const int64_t id : ids) {
        // A length above 1 means that an id already follows the bracket: {3, 7} gives "[3,7]" and
        // an empty list "[]".
        if (text.size() > 1) {
            text += ',';
        }
        text += std::to_string(id);
    }
    return text + "]";
}

}  // namespace

std::unique_ptr<SqliteResultSet> QueryDeviceCounterRows(SqliteStatement* statement,
                                                        const Protocol::UnitCounterParams& params,
                                                        uint64_t minTimestamp, const std::string& deviceId,
                                                        const std::string& sourcePath)
{
    CounterTrackRegistry registry;
    RegisterCounterTrackDefinitions(registry);
    const int32_t metaType = TraceQueryUtil::ParseMetaType(params.metaType);
    const std::string table = CounterLaneTableName(registry, metaType, params.threadId);
    const uint64_t start = RequestTime(params.startTime);
    const uint64_t end = RequestTime(params.endTime);
    // startTime is timestampNs - minTimestamp: one nanosecond more on each side covers rounding.
    const auto ids = sourcePath.empty() || table.empty()
                         ? std::nullopt
                         : FullDb::DbTraceSideIndex::Instance().CounterWindow(
                               sourcePath, table, deviceId, SaturatingSum(start, minTimestamp, -1),
                               SaturatingSum(end, minTimestamp, 1));
    // Only a missing answer falls back. An empty id list is a valid answer and goes on as "[]".
    if (!ids) {
        return QueryDeviceCounterRows(statement, params, minTimestamp, deviceId);
    }
    // The last argument asks for the text that takes the id list, bound as a sixth value. The
    // start and end bound here are the unwidened ones.
    PrepareOrThrow(statement, BuildCounterFreqValuesSql(registry, metaType, params.threadId, true));
    return TraceQueryUtil::ExecuteQuery(*statement, minTimestamp, params.threadId, start, end, deviceId,
                                        JsonIds(*ids));
}

}  // namespace Vorn::Module::Timeline::TraceSql
