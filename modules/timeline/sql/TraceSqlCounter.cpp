#include "modules/timeline/sql/TraceSqlCounter.h"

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

}  // namespace Vorn::Module::Timeline::TraceSql
