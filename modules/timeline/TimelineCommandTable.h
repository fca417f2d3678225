#pragma once
// The timeline module's command table: every command it serves, in registration order, with
// how its handler runs. Every row makes its own handler.

#include <array>
#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"
#include "modules/timeline/engine/DataEngine.h"
#include "modules/timeline/engine/RepositoryFactory.h"

namespace Vorn::Module::Timeline {

using HandlerMaker = std::unique_ptr<TimelineRequestHandler> (*)();

struct TimelineCommandRow {
    const char* command;
    HandlerMaker make;  // makes the command's handler
    bool sync;          // runs on the request lane, one request at a time, in arrival order
    bool renderEngine;  // the handler receives the shared render engine
};

inline constexpr std::size_t TIMELINE_COMMAND_COUNT = 36;

const std::array<TimelineCommandRow, TIMELINE_COMMAND_COUNT>& GetTimelineCommandTable();

// The process-wide engine objects, created on first use and shared afterwards; the data
// engine comes linked to the repository factory.
std::shared_ptr<RepositoryFactory> GetSharedRepositoryFactory();
std::shared_ptr<DataEngine> GetSharedDataEngine();

}  // namespace Vorn::Module::Timeline
