/*
 * Holds the common endings of the communication handlers: refuse bad parameters, report a failed
 * query, or send the answer. Each ending takes ownership of the response, sends it and returns the
 * handler's result, so a handler can end with a single return statement.
 */
#include "modules/communication/CommunicationRequestHandler.h"

#include <utility>

#include "common/ParamCheck.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/communication/CommunicationErrors.h"
#include "modules/global/BaselineContext.h"

namespace Vorn::Module::Communication {

bool CommunicationRequestHandler::RefuseParameters(std::unique_ptr<Protocol::Response> response)
{
    SetRequestError(REQUEST_PARAMETER_ERROR);
    SendResponse(std::move(response), false);
    return false;
}

// The error code and the failed result are set before the response is moved into SendResponse;
// afterwards this function no longer owns it.
bool CommunicationRequestHandler::FailQuery(std::unique_ptr<Protocol::Response> response, int32_t code,
                                            const char* logText)
{
    SetRequestError(code);
    SetResponseResult(*response, false);
    Server::ServerLog::Error(logText);
    SendResponse(std::move(response), false);
    return false;
}

bool CommunicationRequestHandler::Succeed(std::unique_ptr<Protocol::Response> response)
{
    SendResponse(std::move(response), true);
    return true;
}

// The checks stop at the first failure, and the error text stays local, so callers learn only pass
// or fail. iterationId and pgName go through the check that allows empty text.
bool CommunicationRequestHandler::OperatorNamesParamsPass(const Protocol::OperatorNamesParams& params)
{
    std::string error;
    return CheckParamTextAllowEmpty(params.iterationId, error) && CheckParamTextNoLimit(params.stage, error) &&
           CheckParamTextAllowEmpty(params.pgName, error) && CheckPathParamText(params.clusterPath, error) &&
           CheckParamText(params.groupIdHash, error);
}

std::string BaselineCluster()
{
    return Global::BaselineContext::Instance().GetBaselineText();
}

Timeline::ClusterConnection Cluster(const std::string& clusterKey)
{
    return Timeline::GetClusterDatabase(clusterKey);
}

}  // namespace Vorn::Module::Communication
