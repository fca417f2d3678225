#pragma once
// The "summary" module: the parallel-strategy, cluster summary and expert-placement
// commands. Its command table lists every command with the maker of its handler and how the
// handler runs; RegisterHandlers files the rows in order.

#include <memory>
#include <span>

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Summary {

using SummaryHandlerMaker = std::unique_ptr<ModuleRequestHandler> (*)();

// The state the arrangement and the performance leave in the project's parallel-strategy
// algorithm (its view and slow-rank advice), which the strategy and advice requests read.
inline constexpr const char PARALLEL_STRATEGY_STATE[] = "parallel strategy";

struct SummaryCommandRow {
    const char* command;
    SummaryHandlerMaker make;  // makes the command's handler
    bool async;                // false: runs on the request lane, one request at a time
    const char* changesState = nullptr;  // what a synchronous handler changes for later requests
    const char* readsState = nullptr;    // what an asynchronous one waits for earlier changes of
};

// The rows in registration order.
std::span<const SummaryCommandRow> GetSummaryCommandTable();

}  // namespace Vorn::Module::Summary

namespace Vorn::Module {

class SummaryModule : public BaseModule {
public:
    SummaryModule() { moduleName = MODULE_SUMMARY; }

    // Empties the table, then files the rows of the command table.
    void RegisterHandlers() override;
    void OnRequest(std::unique_ptr<Protocol::Request> request) override;

    // Visible for testing: empties the table, then files `rows` in order. A command filed
    // twice keeps its first handler.
    void RegisterHandlersFrom(std::span<const Summary::SummaryCommandRow> rows);
};

}  // namespace Vorn::Module
