#pragma once
// The leak parse pool: one worker thread, created on first use, so dumps are parsed one at a
// time in the order queued; and the stop request a reset raises for the running parse.

#include <atomic>
#include <memory>

#include "framework/ThreadPool.h"

namespace Vorn::Module::Lodrin {

std::shared_ptr<ThreadPool> GetParseThreadPool();
// Raised by LodrinDumpParser::Reset while it waits for the running parse.
std::atomic<bool>& ParseStopRequest();

}  // namespace Vorn::Module::Lodrin
