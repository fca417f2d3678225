/*
 * Maps the module's error codes to fixed message texts and records a code with its text as the
 * current request's error; SetRequestError gets its text from ErrorMessageOf.
 */
#include "modules/communication/CommunicationErrors.h"

#include <map>

#include "framework/BaseModule.h"

namespace Vorn::Module::Communication {

namespace {

// A named object, because ErrorMessageOf returns a reference; a literal in its place would become
// a temporary that dies at the return.
const std::string UNKNOWN_ERROR_CODE = "Unknown error code";

// Built during static initialisation, before the first request; only read afterwards.
const std::map<int32_t, std::string> ERROR_MESSAGES = {
    {0, ""},
    {REQUEST_PARAMETER_ERROR, "Request parameter exception"},
    {GET_DEVICE_ID_FAILED, "Failed to get device id"},
    {CONNECT_DATABASE_FAILED, "Failed to connect to database"},
    {CLUSTER_ANALYSIS_FAILED, "Cluster analysis failed, unable to retrieve cluster data"},
    {QUERY_BANDWIDTH_FAILED, "Failed to query communication bandwidth data"},
    {QUERY_OPERATOR_FAILED, "Failed to query communication operator data"},
    {QUERY_SLOW_OPERATOR_FAILED, "Failed to query slow operator data"},
    {QUERY_DISTRIBUTION_FAILED, "Failed to query communication distribution data"},
    {QUERY_SORT_OP_NAMES_FAILED, "Failed to query matrix sort operator names"},
    {QUERY_OPERATOR_NAMES_FAILED, "Failed to query operator names"},
};

}  // namespace

const std::string& ErrorMessageOf(int32_t code)
{
    // Both outcomes refer to constants of namespace scope, so callers may keep the reference. Code
    // 9999 is not in the table and gives the fallback text.
    const auto found = ERROR_MESSAGES.find(code);
    return found == ERROR_MESSAGES.end() ? UNKNOWN_ERROR_CODE : found->second;
}

void SetRequestError(int32_t code)
{
    ModuleRequestHandler::SetRequestContextError(Protocol::ErrorMessage{code, ErrorMessageOf(code)});
}

}  // namespace Vorn::Module::Communication
