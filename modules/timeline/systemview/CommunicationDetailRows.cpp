#include "modules/timeline/systemview/CommunicationDetailRows.h"

#include <stdexcept>

#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"
#include "modules/timeline/systemview/SystemViewOverallRepoInterface.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

bool QueryCommunicationDetailGroups(Database& database, const std::string& sql, int32_t deviceNumber,
                                    const Protocol::SystemViewOverallParams& params,
                                    const std::map<std::string, std::string>& groupNames,
                                    const std::vector<Protocol::TraceSliceItem>& uncovered,
                                    CommunicationGroupMap& groups, int deviceBinds)
{
    auto statement = database.CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query communication detail info.");
        return false;
    }
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    TextQuery::OrderedBinder binder(*statement);
    binder.Uint64(minTimestamp).Uint64(minTimestamp);
    for (int bind = 0; bind < deviceBinds; ++bind) {
        binder.Int(deviceNumber);
    }
    if (IsWindowed(params)) {
        binder.Uint64(TextQuery::RequestTime(params.startTime)).Uint64(TextQuery::RequestTime(params.endTime));
    }
    auto rows = binder.Execute();
    if (!rows) {
        ServerLog::Error("Failed to get result set for query communication detail info.",
                         statement->GetErrorMessage());
        return false;
    }
    try {
        TraceSql::QueryGroupedSlices(groups, *rows, groupNames, uncovered);
    } catch (const std::out_of_range& error) {
        ServerLog::Error("Failed to read communication detail info: ", error.what());
        return false;
    }
    return true;
}

}  // namespace Vorn::Module::Timeline
