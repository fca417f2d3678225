#pragma once
// "systemView/systemViewFtraceStat": one page of the per-task scheduling and interrupt
// statistics of an imported ftrace capture. Profiler databases have none.

#include <cstdint>
#include <memory>
#include <optional>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

// The first row of page `current` (counted from 1) of `pageSize` rows; nothing when it lies
// beyond the rows SQLite can address.
std::optional<uint64_t> FtracePageOffset(uint64_t pageSize, uint64_t current);

class QuerySystemViewFtraceStatHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Timeline
