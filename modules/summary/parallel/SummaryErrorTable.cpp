/*
 * Maps the module's numeric error codes to fixed texts and records a code with its text as the
 * failure of the current request. SetRequestError takes the text from GetErrorMessage, adds the
 * caller's detail and hands the pair to ModuleRequestHandler. The table is constant once built, so
 * concurrent lookups need no lock. A new code needs an entry here, or its failures are reported as
 * "Unknown error code".
 */
#include "modules/summary/parallel/SummaryErrorTable.h"

#include "framework/BaseModule.h"

namespace Vorn::Module::Summary {

namespace {

const std::string UNKNOWN_ERROR_CODE = "Unknown error code";

// Built during static initialisation, so the table exists before the first request.
const std::map<int32_t, std::string> ERROR_MESSAGES = {
    {REQUEST_PARAMS_ERROR, "Request parameter exception"},
    {GET_ALGORITHM_FAILED, "Failed to get algorithm"},
    {GET_CONNECTIONS_FAILED, "Failed to get connections. Parallel strategy configs have not been updated yet"},
    {GET_RANK_GROUPS_MASK_FAILED, "Failed to get mask for generate orthogonal rank groups. Unexpected order or token"},
    {GET_RANK_IDS_FAILED, "Failed to get rank ids"},
    {GET_REAL_PATH_FAILED, "Failed to get real path"},
    {NO_PARSABLE_FILES, "No parsable files found"},
    {GENERATE_RANK_GROUPS_FAILED, "Failed to generate orthogonal rank groups"},
    {CONNECT_DATABASE_FAILED, "Failed to connect to database"},
    {QUERY_COMPUTE_STATISTICS_FAILED, "Failed to query compute statistics data"},
    {QUERY_COMMUNICATION_STATISTICS_FAILED, "Failed to query communication statistics data"},
    {QUERY_PARALLEL_STRATEGY_FAILED, "Failed to query parallel strategy config"},
    {QUERY_PARALLELISM_PERFORMANCE_FAILED, "Failed to query parallelism performance info"},
    {QUERY_COMPUTE_DETAIL_FAILED, "Failed to query compute detail"},
    {QUERY_COMMUNICATION_DETAIL_FAILED, "Failed to query communication detail"},
    {UPDATE_PARALLEL_STRATEGY_FAILED, "Failed to update parallel strategy config"},
    {UPDATE_SHOW_MAP_FAILED, "Failed to update show map for parallel view. Unexpected dimension"},
    {UPDATE_PARALLEL_VIEW_FAILED, "Failed to update parallel view"},
    {UPDATE_MODEL_INFO_EXPERT_NUMBER_FAILED,
     "Failed to update model info, the number of expert number can't be modify"},
    {UPDATE_MODEL_INFO_LAYERS_FAILED,
     "Failed to update model info, the sum of moe and dense layers is less than the total number of layers in "
     "the model"},
    {ADD_ALGORITHM_FAILED, "Failed to add algorithm to manager. Unexpected algorithm"},
    {CLEAR_EXPERT_HOTSPOT_FAILED, "Failed to clear old expert hotspot data"},
    {CLEAR_EXPERT_DEPLOYMENT_FAILED, "Failed to clear old expert deployment data"},
    {PARSE_CONFIG_FILE_FAILED, "Failed to parser config file"},
    {PARSE_META_DATA_FAILED, "Failed to parser meta data file context"},
    {READ_MODEL_GEN_CONFIG_FAILED, "Failed to read model gen config file"},
};

}  // namespace

// The order of static initialisation between source files is not fixed, so static initialisers
// elsewhere cannot count on a filled table.
const std::map<int32_t, std::string>& SummaryErrorMessages()
{
    return ERROR_MESSAGES;
}

const std::string& GetErrorMessage(int32_t code)
{
    // Both possible results are file-level objects, so the returned reference stays valid after
    // the call, for an unlisted code as well.
    const auto it = ERROR_MESSAGES.find(code);
    return it == ERROR_MESSAGES.end() ? UNKNOWN_ERROR_CODE : it->second;
}

void SetRequestError(int32_t code, const std::string& detail)
{
    // A copy, since the detail is appended to it and the table's text has to stay as it is for
    // later requests.
    std::string message = GetErrorMessage(code);
    if (!detail.empty()) {
        // No blank follows the colon: code 4101 with detail "a.json" gives "Failed to parser
        // config file:a.json".
        message += ":" + detail;
    }
    ModuleRequestHandler::SetRequestContextError(Protocol::ErrorMessage{code, message});
}

}  // namespace Vorn::Module::Summary
