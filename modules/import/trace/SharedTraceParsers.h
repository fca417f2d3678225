#pragma once
// The one JSON trace-file parser and the one graph-debug trace-file parser of the parse-task
// pool, for Timeline code that starts or deletes trace parses outside a project import.

#include "modules/import/trace/BRQGraphDebugJsonFileParser.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/import/trace/TraceFileParser.h"

namespace Vorn::Module::Timeline {

// Created by the first caller on any thread; the pool owns it until the process ends.
TraceFileParser& GetTraceFileParser(ParseTaskPool& pool);
BRQGraphDebugJsonFileParser& GetBRQGraphDebugJsonFileParser(ParseTaskPool& pool);

}  // namespace Vorn::Module::Timeline
