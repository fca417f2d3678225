/*
 * Holds what the advisor handlers share: the module name and synchronous mode, the texts of the
 * error codes, the parameter checks of a paged query and the log of slow ones. HandleAdvisorQuery
 * uses them in that procedure: it checks first, then times the computation, then records an error
 * code if either step failed. The check itself just returns false with a text and leaves the
 * recording to its caller.
 */
#include "modules/advisor/AdvisorRequestHandler.h"

#include <limits>

#include "common/ParamCheck.h"
#include "protocol/TableViewParams.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Advisor {

AdvisorRequestHandler::AdvisorRequestHandler()
{
    moduleName = MODULE_ADVISOR;
    isAsync = false;
}

bool AdvisorRequestHandler::HandleRequest(std::unique_ptr<Protocol::Request>& /*request*/)
{
    return true;
}

const std::map<int32_t, std::string>& ErrorCodeMessages()
{
    static const std::map<int32_t, std::string> messages = {
        {0, ""},
        {1101, "Request parameter exception"},
        {2001, "Failed to get device id"},
        {2101, "Failed to retrieve the absolute path"},
        {3001, "Failed to connect to database"},
        {9101, "Failed to query brqnn operator count"},
        {9102, "Failed to query affinity API"},
        {3103, "The original data seems to have an issue, as the end time is smaller than the timestamp. Please "
               "check the rationality of the data"},
        {9104, "Failed to query affinity optimizer"},
        {9105, "Failed to query can be optimized AI CPU Op"},
        {9106, "Failed to query operator dispatch data"},
        {9107, "Failed to query fused operator advice from database"},
    };
    return messages;
}

std::string GetErrorMessage(int32_t code)
{
    const auto& messages = ErrorCodeMessages();
    const auto found = messages.find(code);
    return found == messages.end() ? "Unknown error code" : found->second;
}

void SetRequestError(int32_t code)
{
    ModuleRequestHandler::SetRequestContextError({code, GetErrorMessage(code)});
}

void LogSlowQuery(const std::string& command, std::chrono::steady_clock::duration held)
{
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(held);
    // The cast drops fractions, so a query of 1000.9 ms counts as 1000 and is not logged; 1001 ms
    // is the first that is.
    if (milliseconds > SLOW_QUERY_LIMIT) {
        Server::ServerLog::Warn("[Advisor] ", command, " held the request lane for ",
                                std::to_string(milliseconds.count()), " ms");
    }
}

// The first check that fails decides the text, and the later ones are not run. An empty device id
// passes, as HandleAdvisorQuery hands one in.
bool CheckAdvisorQueryParams(const Protocol::AdvisorQueryParams& params, const std::string& deviceId,
                             uint64_t minTimestamp, std::string& error)
{
    std::string reason;
    // CheckPageParams writes its own text into the error, so none is added here.
    if (!Protocol::CheckPageParams(params.pageSize, params.current, error)) {
        return false;
    }
    // A rank id may be a path (an imported trace, a bin file): any path the file system accepts.
    if (!CheckPathParamText(params.rankId, reason)) {
        error = "[Advisor] Failed to check rankId." + reason;
    } else if (!CheckParamTextAllowEmpty(deviceId, reason)) {
        error = "[Advisor] Failed to check deviceId." + reason;
    } else if (!CheckParamText(params.orderBy, reason)) {
        error = "[Advisor] Failed to check orderBy." + reason;
    } else if (!CheckParamText(params.order, reason)) {
        error = "[Advisor] Failed to check OrderType." + reason;
    } else if (params.endTime < params.startTime) {
        error = "[Advisor] start time is bigger than end time";
    } else if (params.endTime > std::numeric_limits<uint64_t>::max() - minTimestamp) {
        // Compared by subtraction because endTime + minTimestamp could itself wrap around. The
        // start needs no such check: it is known by now not to exceed the end.
        error = "[Advisor] end time is invalid";
    } else {
        return true;
    }
    return false;
}

}  // namespace Vorn::Module::Advisor
