/*
 * Turns a constant table of commands into the handlers of the summary module. RegisterHandlers
 * passes the table to RegisterHandlersFrom, which makes each handler, overwrites its name, lane
 * and state fields from the row, and hands it to the base class. The row, not the handler's
 * constructor, therefore decides how a command runs. Requests then go to BaseModule unchanged.
 */
#include "modules/summary/SummaryModule.h"

#include <array>
#include <utility>

#include "modules/summary/handlers/ImportExpertDataHandler.h"
#include "modules/summary/handlers/QueryExpertHotspotHandler.h"
#include "modules/summary/handlers/QueryFwdBwdTimelineHandler.h"
#include "modules/summary/handlers/QueryModelInfoHandler.h"
#include "modules/summary/handlers/QueryParallelStrategyConfigHandler.h"
#include "modules/summary/handlers/QueryParallelismArrangementHandler.h"
#include "modules/summary/handlers/QueryParallelismPerformanceHandler.h"
#include "modules/summary/handlers/SetParallelStrategyConfigHandler.h"
#include "modules/summary/handlers/SummaryDetailHandlers.h"
#include "modules/summary/handlers/SummarySlowRankAdvisorHandler.h"
#include "modules/summary/handlers/SummaryStatisticsHandler.h"
#include "modules/summary/handlers/SummaryTopRankHandler.h"

namespace Vorn::Module::Summary {

namespace {

// Instantiated per handler class, it gives the plain function pointer a row stores; the class
// needs a default constructor and ModuleRequestHandler as a base.
template <typename Handler>
std::unique_ptr<ModuleRequestHandler> Make()
{
    return std::make_unique<Handler>();
}

// The commands in registration order, each with its handler. The arrangement and the
// performance run on the request lane; the requests that read what they leave in the
// project's algorithm wait for them.
constexpr auto COMMAND_TABLE = std::to_array<SummaryCommandRow>({
    {CMD_SUMMARY_QUERY_TOP_DATA, Make<SummaryTopRankHandler>, true},
    {CMD_SUMMARY_STATISTIC, Make<SummaryStatisticsHandler>, true},
    {CMD_SUMMARY_QUERY_COMPUTE_DETAIL, Make<QueryComputeDetailInfoHandler>, true},
    {CMD_SUMMARY_QUERY_COMMUNICATION_DETAIL, Make<QueryCommunicationDetailHandler>, true},
    {CMD_SUMMARY_QUERY_PARALLEL_STRATEGY, Make<QueryParallelStrategyConfigHandler>, true, nullptr, PARALLEL_STRATEGY_STATE},
    {CMD_SUMMARY_SET_PARALLEL_STRATEGY, Make<SetParallelStrategyConfigHandler>, true, nullptr, PARALLEL_STRATEGY_STATE},
    {CMD_PARALLELISM_PIPELINE_FWD_BWD_TIMELINE, Make<QueryFwdBwdTimelineHandler>, true},
    {CMD_PARALLELISM_ARRANGEMENT_ALL, Make<QueryParallelismArrangementHandler>, false, PARALLEL_STRATEGY_STATE},
    {CMD_PARALLELISM_PERFORMANCE_DATA, Make<QueryParallelismPerformanceHandler>, false, PARALLEL_STRATEGY_STATE},
    {CMD_SUMMARY_QUERY_EXPERT_HOTSPOT, Make<QueryExpertHotspotHandler>, true},
    {CMD_SUMMARY_IMPORT_EXPERT_DATA, Make<ImportExpertDataHandler>, true},
    {CMD_SUMMARY_QUERY_MODEL_INFO, Make<QueryModelInfoHandler>, true},
    {CMD_SUMMARY_SLOW_RANK_ADVISOR, Make<SummarySlowRankAdvisorHandler>, true, nullptr, PARALLEL_STRATEGY_STATE},
});
// Adding or removing a row stops the build until this count is changed too; it counts rows and
// does not compare the commands.
static_assert(COMMAND_TABLE.size() == 13, "every Summary command has its row");

}  // namespace

std::span<const SummaryCommandRow> GetSummaryCommandTable()
{
    // The span points into the constant table, which lives as long as the program, so callers may
    // keep it.
    return COMMAND_TABLE;
}

}  // namespace Vorn::Module::Summary

namespace Vorn::Module {

void SummaryModule::RegisterHandlers()
{
    RegisterHandlersFrom(Summary::GetSummaryCommandTable());
}

void SummaryModule::RegisterHandlersFrom(std::span<const Summary::SummaryCommandRow> rows)
{
    requestHandlerMap.clear();
    for (const auto& row : rows) {
        // A row without a maker, like one whose maker gives nothing, is passed over and the rest
        // are still filed.
        if (row.make == nullptr) {
            continue;
        }
        std::unique_ptr<ModuleRequestHandler> handler = row.make();
        if (handler == nullptr) {
            continue;
        }
        // The fields are set before AddHandler, as the move gives the handler away.
        handler->command = row.command;
        handler->moduleName = MODULE_SUMMARY;
        handler->isAsync = row.async;
        // A row that names no state holds null, which becomes an empty text. The arrangement gets
        // "parallel strategy" as changed and "" as read; the slow-rank advisor the reverse.
        handler->changesState = row.changesState == nullptr ? "" : row.changesState;
        handler->readsState = row.readsState == nullptr ? "" : row.readsState;
        AddHandler(std::move(handler));
    }
}

void SummaryModule::OnRequest(std::unique_ptr<Protocol::Request> request)
{
    BaseModule::OnRequest(std::move(request));
}

}  // namespace Vorn::Module
