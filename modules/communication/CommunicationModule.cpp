/*
 * Connects each communication command with the handler class that answers it. A static table pairs
 * command names with factories, and RegisterHandlers walks it, building a fresh handler per row,
 * stamping it with its command and passing ownership to AddHandler. Supporting another command
 * takes one more row and the header that declares its handler.
 */
#include "modules/communication/CommunicationModule.h"

#include <functional>
#include <memory>

#include "modules/communication/CommunicationAdvisor.h"
#include "modules/communication/CommunicationDurationHandlers.h"
#include "modules/communication/CommunicationMatrixHandlers.h"
#include "modules/communication/CommunicationOperatorListsHandler.h"
#include "modules/communication/CommunicationSlowRankHandler.h"
#include "modules/communication/CommunicationViewHandlers.h"

namespace Vorn::Module {

namespace {

using HandlerFactory = std::function<std::unique_ptr<ModuleRequestHandler>()>;

// Gives every handler class the same signature, so its address fits HandlerFactory and the table
// can name classes without creating any handler yet.
template <typename Handler>
std::unique_ptr<ModuleRequestHandler> Make()
{
    return std::make_unique<Handler>();
}

// The command table. Request and response classes (protocol/CommunicationMessages.h):
//   operatorDetails        OperatorDetailsRequest       OperatorDetailsResponse
//   bandwidth              BandwidthDataRequest         BandwidthDataResponse
//   distribution           DistributionDataRequest      DistributionResponse
//   duration/iterations    IterationsRequest            IterationsOrRanksResponse
//   duration/operatorNames OperatorNamesRequest         OperatorNamesResponse
//   matrix/sortOpNames     MatrixSortOpNamesRequest     MatrixSortOpNamesResponse
//   duration/list          DurationListRequest          DurationResponse
//   matrix/group           MatrixGroupRequest           MatrixGroupResponse
//   matrix/bandwidthInfo   MatrixBandwidthRequest       MatrixListResponse
//   operatorLists          DurationListRequest          OperatorListsResponse
//   advisor                CommunicationAdvisorRequest  CommunicationAdvisorResponse
//   duration/slow-rank/list DurationListRequest         CommunicationSlowRankAnalysisResponse
struct CommandRow {
    // Not owned: the text must live as long as the table, as a constant does.
    const char* command;
    HandlerFactory make;
};

// The rows hold std::function objects, which are constructed at program start, so RegisterHandlers
// must not be called from another source file's static initialisers.
const CommandRow COMMANDS[] = {
    {CMD_COMMUNICATION_OPERATOR_DETAILS, Make<Communication::CommunicationOperatorDetailsHandler>},
    {CMD_COMMUNICATION_BANDWIDTH, Make<Communication::BandwidthHandler>},
    {CMD_COMMUNICATION_DISTRIBUTION, Make<Communication::DistributionHandler>},
    {CMD_COMMUNICATION_DURATION_ITERATIONS, Make<Communication::IterationsHandler>},
    {CMD_COMMUNICATION_DURATION_OPERATOR_NAMES, Make<Communication::OperatorNamesHandler>},
    {CMD_COMMUNICATION_MATRIX_SORT_OP_NAMES, Make<Communication::MatrixSortOpNamesHandler>},
    {CMD_COMMUNICATION_DURATION_LIST, Make<Communication::DurationListHandler>},
    {CMD_COMMUNICATION_MATRIX_GROUP, Make<Communication::GroupHandler>},
    {CMD_COMMUNICATION_MATRIX_BANDWIDTH_INFO, Make<Communication::MatrixListHandler>},
    {CMD_COMMUNICATION_OPERATOR_LISTS, Make<Communication::CommunicationOperatorListsHandler>},
    {CMD_COMMUNICATION_ADVISOR, Make<Communication::CommunicationAdvisorHandler>},
    {CMD_COMMUNICATION_SLOW_RANK_LIST, Make<Communication::CommunicationSlowRankAnalysisHandler>},
};

}  // namespace

void CommunicationModule::RegisterHandlers()
{
    // A repeated call starts from an empty map and builds all handlers anew, so none is left over
    // from the earlier call.
    requestHandlerMap.clear();
    for (const CommandRow& row : COMMANDS) {
        // Calling an empty std::function would throw std::bad_function_call, so a row without a
        // factory is passed over and the rest still register.
        if (!row.make) {
            continue;
        }
        std::unique_ptr<ModuleRequestHandler> handler = row.make();
        // Has to come before AddHandler, because the move leaves `handler` null.
        handler->command = row.command;
        AddHandler(std::move(handler));
    }
}

}  // namespace Vorn::Module
