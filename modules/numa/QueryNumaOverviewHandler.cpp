/*
 * Answers a NUMA overview request by checking its time window, finding the rank's database,
 * reading the metric rows and copying what BuildNumaOverview makes of them into the response. The
 * base fields are set before the first check, so failure responses carry them too. Each failure is
 * logged and sent with its own code; sending moves the response away, so the branch must return
 * right after it.
 */
#include "modules/numa/QueryNumaOverviewHandler.h"

#include <utility>
#include <vector>

#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/numa/DbPlatformDataBase.h"
#include "modules/numa/NumaMetricRepository.h"
#include "modules/numa/NumaOverviewBuilder.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "protocol/NumaMessages.h"

namespace Vorn::Module::Numa {

using Server::ServerLog;

bool QueryNumaOverviewHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    // A cast to a reference throws std::bad_cast for a request of another type instead of giving
    // null.
    const auto& overviewRequest = dynamic_cast<const Protocol::NumaOverviewRequest&>(*request);
    auto response = std::make_unique<Protocol::NumaOverviewResponse>();
    SetBaseResponse(overviewRequest, *response);
    // Equal times pass: 0 to 0 goes on to the query, while 5 to 4 is refused.
    if (overviewRequest.endTime < overviewRequest.startTime) {
        ServerLog::Error("NUMA overview start time is greater than end time");
        SendResponse(std::move(response), false, "NUMA overview startTime must not exceed endTime.", RANGE_INVALID);
        return false;
    }
    // The request's file id travels as its project name.
    const std::string& fileId = overviewRequest.projectName;
    auto database = GetNumaDatabase(RankId(overviewRequest.rankId), DbPath(fileId));
    if (!database) {
        ServerLog::Error("NUMA overview failed to resolve data source. project: ", overviewRequest.projectName,
                         ", fileId: ", fileId);
        SendResponse(std::move(response), false, "No NUMA data source containing the required metric tables was found.",
                     NO_DATA_SOURCE);
        return false;
    }
    std::vector<NumaMetricRow> rows;
    // A failed read and an empty result get the same answer. `database` is moved from here and
    // must not be used below.
    if (!NumaMetricRepository(std::move(database)).QueryMetrics(overviewRequest.startTime, overviewRequest.endTime,
                                                                 rows) ||
        rows.empty()) {
        ServerLog::Error("NUMA overview query returned no data");
        SendResponse(std::move(response), false, "No NUMA metrics were found in the selected data source.",
                     NO_METRICS);
        return false;
    }
    NumaOverviewData overview = BuildNumaOverview(rows);
    // The times sent back are those of the built overview, not those of the request.
    response->startTime = overview.startTime;
    response->endTime = overview.endTime;
    response->totalMetrics = std::move(overview.totalMetrics);
    response->sockets = std::move(overview.sockets);
    response->connections = std::move(overview.connections);
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

}  // namespace Vorn::Module::Numa
