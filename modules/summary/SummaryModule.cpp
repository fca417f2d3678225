#include "modules/summary/SummaryModule.h"

#include <array>
#include <utility>

#include "modules/summary/handlers/ImportExpertDataHandler.h"
#include "modules/summary/handlers/QueryExpertHotspotHandler.h"
#include "modules/summary/handlers/QueryFwdBwdTimelineHandler.h"
#include "modules/summary/handlers/QueryModelInfoHandler.h"
#include "modules/summary/handlers/QueryParallelStrategyConfigHandler.h"
#include "modules/summary/handlers/QueryParallelismArrangementHandler.h"
#include "modules/summary/handlers/SetParallelStrategyConfigHandler.h"

namespace Vorn::Module::Summary {

namespace {

template <typename Handler>
std::unique_ptr<ModuleRequestHandler> Make()
{
    return std::make_unique<Handler>();
}

// The commands in registration order, each with its handler. The arrangement runs on the
// message thread.
constexpr std::array<SummaryCommandRow, 7> COMMAND_TABLE = {{
    {CMD_SUMMARY_QUERY_PARALLEL_STRATEGY, Make<QueryParallelStrategyConfigHandler>, true},
    {CMD_SUMMARY_SET_PARALLEL_STRATEGY, Make<SetParallelStrategyConfigHandler>, true},
    {CMD_PARALLELISM_PIPELINE_FWD_BWD_TIMELINE, Make<QueryFwdBwdTimelineHandler>, true},
    {CMD_PARALLELISM_ARRANGEMENT_ALL, Make<QueryParallelismArrangementHandler>, false},
    {CMD_SUMMARY_QUERY_EXPERT_HOTSPOT, Make<QueryExpertHotspotHandler>, true},
    {CMD_SUMMARY_IMPORT_EXPERT_DATA, Make<ImportExpertDataHandler>, true},
    {CMD_SUMMARY_QUERY_MODEL_INFO, Make<QueryModelInfoHandler>, true},
}};

}  // namespace

std::span<const SummaryCommandRow> GetSummaryCommandTable()
{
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
        if (row.make == nullptr) {
            continue;
        }
        std::unique_ptr<ModuleRequestHandler> handler = row.make();
        if (handler == nullptr) {
            continue;
        }
        handler->command = row.command;
        handler->moduleName = MODULE_SUMMARY;
        handler->isAsync = row.async;
        AddHandler(std::move(handler));
    }
}

void SummaryModule::OnRequest(std::unique_ptr<Protocol::Request> request)
{
    BaseModule::OnRequest(std::move(request));
}

}  // namespace Vorn::Module
