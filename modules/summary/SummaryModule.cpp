#include "modules/summary/SummaryModule.h"

#include <array>
#include <utility>

namespace Vorn::Module::Summary {

namespace {

// The commands in registration order, each with its handler.
constexpr std::array<SummaryCommandRow, 0> COMMAND_TABLE = {};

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
