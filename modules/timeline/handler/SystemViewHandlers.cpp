/*
 * Serves two system view requests through one template, HandleSystemView, which checks the
 * parameters, chooses a connection, finds the device and runs the query it was given. The two
 * handlers supply the response type, the log texts and the database method. The request's params
 * are shared state: the device id, and for a python retry the layer, are written into them before
 * the query reads them.
 */
#include "modules/timeline/handler/SystemViewHandlers.h"

#include <string>
#include <utility>

#include "common/TraceTimeManager.h"
#include "database/OverlapDbRegistry.h"
#include "framework/ServerLog.h"
#include "modules/timeline/handler/KernelReplies.h"
#include "modules/timeline/protocol/TimelineRequestChecks.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr const char* OVERLAP_LAYER = "Overlap Analysis";
constexpr const char* PYTHON_LAYER = "Python";
// The profiler keeps the python layer under this name when it has no "Python" rows.
constexpr const char* PYTHON_RETRY_LAYER = "Ferrow";
constexpr const char* QUERY_FAILED_TEXT = "Failed to get timeline table response data.";

// The log texts that differ between the two handlers. The members point to string literals, which
// live as long as the program.
struct SystemViewTexts {
    const char* noConnection;
    const char* noDevice;
};

// The overlap layer reads the rank's in-memory overlap database when there is one; a given
// file path comes next, the rank last.
TraceConnection ChooseConnection(const Protocol::SystemViewParams& params)
{
    // Both misses fall through: a rank without an overlap id, and an id that yields no database,
    // go on to the file path and then to the rank.
    if (params.layer == OVERLAP_LAYER) {
        const std::string overlapId = OverlapDbRegistry::Instance().GetDbId(params.rankId);
        if (!overlapId.empty()) {
            if (auto database = GetTraceDatabaseByResolvedId(overlapId)) {
                return database;
            }
        }
    }
    if (!params.dbPath.empty()) {
        if (auto database = GetTraceDatabaseByResolvedId(params.dbPath)) {
            return database;
        }
    }
    return GetTraceDatabase(RankId(params.rankId));
}

// Query is called with the database, the params, the response and the minimum timestamp, and
// returns false on failure. Response needs a systemViewDetails member, because an empty one
// triggers the python retry.
template <typename Response, typename Query>
bool HandleSystemView(Protocol::SystemViewRequest& request, const SystemViewTexts& texts, Query query)
{
    auto& params = request.params;
    auto response = std::make_unique<Response>();
    ModuleRequestHandler::SetBaseResponse(request, *response);
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    std::string error;
    if (!Protocol::CheckSystemViewParams(params, minTimestamp, error)) {
        Server::ServerLog::Warn(error);
        return SendFailedWith(REQUEST_PARAMS_ERROR, std::move(response));
    }
    ModuleRequestHandler::SetResponseResult(*response, true);
    const auto database = ChooseConnection(params);
    if (!database) {
        Server::ServerLog::Error(texts.noConnection);
        return SendFailedWith(CONNECT_DATABASE_FAILED, std::move(response));
    }
    // The device belongs to the request's rank, whichever connection was chosen. Without one the
    // request ends before a query runs.
    const std::string deviceId = RankDevice(RankId(params.rankId));
    if (deviceId.empty()) {
        Server::ServerLog::Error(texts.noDevice);
        return SendFailedWith(GET_DEVICE_ID_FAILED, std::move(response));
    }
    params.deviceId = deviceId;
    // The result is kept instead of returned at once, because the python layer gets a second try
    // even after a failed first query.
    const bool queried = query(*database, params, *response, minTimestamp);
    if (!queried) {
        Server::ServerLog::Error(QUERY_FAILED_TEXT);
    }
    // The retry alone decides the reply: after a first query that failed or found nothing, a retry
    // that works is sent as a success, with or without rows. Rows from the first query rule the
    // retry out.
    if (params.layer == PYTHON_LAYER && response->systemViewDetails.empty()) {
        params.layer = PYTHON_RETRY_LAYER;
        if (!query(*database, params, *response, minTimestamp)) {
            Server::ServerLog::Error(QUERY_FAILED_TEXT);
            return SendFailedWith(QUERY_SYSTEM_VIEW_FAILED, std::move(response));
        }
        return SendSucceeded(std::move(response));
    }
    // A failed query goes out as a failure: sending it as a success would hide the error.
    if (!queried) {
        return SendFailedWith(QUERY_SYSTEM_VIEW_FAILED, std::move(response));
    }
    return SendSucceeded(std::move(response));
}

}  // namespace

bool QuerySystemViewHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const SystemViewTexts texts{"Query system view failed to get connection.",
                                "Query system view failed to get deviceId."};
    return HandleSystemView<Protocol::SystemViewResponse>(
        dynamic_cast<Protocol::SystemViewRequest&>(*request), texts,
        [](VirtualTraceDatabase& database, const Protocol::SystemViewParams& params,
           Protocol::SystemViewResponse& body, uint64_t minTimestamp) {
            return database.QuerySystemViewData(params, body, minTimestamp);
        });
}

// Takes the same request type as QuerySystemViewHandler; only the response type, the log texts and
// the database method differ.
bool QuerySystemViewTraceHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const SystemViewTexts texts{"Query system view trace failed to get connection.",
                                "Query system view trace failed to get deviceId."};
    return HandleSystemView<Protocol::SystemViewTraceResponse>(
        dynamic_cast<Protocol::SystemViewRequest&>(*request), texts,
        [](VirtualTraceDatabase& database, const Protocol::SystemViewParams& params,
           Protocol::SystemViewTraceResponse& body, uint64_t minTimestamp) {
            return database.QuerySystemViewTraceData(params, body, minTimestamp);
        });
}

}  // namespace Vorn::Module::Timeline
