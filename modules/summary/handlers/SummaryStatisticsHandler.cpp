/*
 * Reads one rank's time statistics from its trace database and sends them as a list. The database
 * is looked up by file id first and by cluster path and rank second, and the time flag then picks
 * the compute or the communication query. Both queries fill the response's list in place, and a
 * failed one records its own error code.
 */
#include "modules/summary/handlers/SummaryStatisticsHandler.h"

#include "common/ParamCheck.h"
#include "framework/ServerLog.h"
#include "modules/summary/handlers/SummaryHandlerSupport.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

FileId RequestFileId(const Protocol::Request& request)
{
    return FileId(request.fileId.empty() ? request.projectName : request.fileId);
}

bool SummaryStatisticsHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto* query = RequestAs<Protocol::SummaryStatisticRequest>(request);
    if (query == nullptr) {
        return false;
    }
    auto response = NewAnswer<Protocol::SummaryStatisticsResponse>(*query);
    const auto& params = query->params;
    std::string error;
    // The step may be empty, while the rank and the time flag may not.
    if (!CheckParamText(params.rankId, error) || !CheckParamText(params.timeFlag, error) ||
        !CheckParamTextAllowEmpty(params.stepId, error)) {
        return AnswerParamsError(std::move(response));
    }
    // The file id may be an alias of the database's key.
    auto database = Timeline::GetTraceDatabase(RequestFileId(*query));
    // A request whose file id matches no open database can still be served through its cluster
    // path and rank.
    if (database == nullptr) {
        database = Timeline::GetTraceDatabaseByFileName(params.clusterPath, RankId(params.rankId));
    }
    if (database == nullptr) {
        // The front end shows an empty panel. Logged first: the answer may be read before a
        // later line of this lane is written.
        Server::ServerLog::Warn("Failed to get trace database in cluster.");
        // The answer reports success with an empty list, yet the handler itself returns false.
        Answer(std::move(response), true);
        return false;
    }
    // A substring test: every flag without "compute" in it, even an unknown one, runs the
    // communication query.
    if (params.timeFlag.find("compute") != std::string::npos) {
        if (!database->QueryComputeStatisticsData(params, response->summaryStatisticsItemList)) {
            SetRequestError(QUERY_COMPUTE_STATISTICS_FAILED);
            return Answer(std::move(response), false);
        }
    } else if (!database->QueryCommunicationStatisticsData(params, response->summaryStatisticsItemList)) {
        SetRequestError(QUERY_COMMUNICATION_STATISTICS_FAILED);
        return Answer(std::move(response), false);
    }
    return Answer(std::move(response), true);
}

}  // namespace Vorn::Module::Summary
