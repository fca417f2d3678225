#pragma once
// "Memory/view/memoryUsage": the memory-usage curves of a rank ("Overall", "Stream" or
// "Component"), read from the database once per rank, type and mode (and baseline, in
// compare mode) and then served from the curve cache, so a zoom is answered from memory:
//
//   first request of a key   -> the whole curve, whatever "start" and "end" say
//   later request, 10 to 20  -> the rows with 10 <= time <= 20, thinned beyond 1000 rows
//
// In compare mode the rank's curves (" of Compare") and the baseline's (" of Baseline") are
// merged into one table by time; a side without a sample at a time holds "NULL" there.

#include <string>

#include "modules/memory/MemoryRequestHandler.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Module::Memory {

class QueryMemoryViewHandler : public MemoryRequestHandler {
public:
    QueryMemoryViewHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // Visible for testing. The time legend (the compare side's, "Time (ms)" when it has
    // none), the compare curves + " of Compare", the baseline curves + " of Baseline"; an
    // empty title.
    static void MergeLegends(const Protocol::MemoryViewData& compare, const Protocol::MemoryViewData& baseline,
                             Protocol::MemoryViewData& merged);
    // Visible for testing. Both sides' rows merged by time (equal times share a row); a side
    // without a row at a time gives NaN cells. Every row has as many numbers as MergeLegends
    // gives legends.
    static void MergeValues(const Protocol::MemoryViewData& compare, const Protocol::MemoryViewData& baseline,
                            Protocol::MemoryViewData& merged);

private:
    // The view of a cache miss into `view`; false with the failure's code recorded.
    static bool QueryView(Protocol::MemoryViewParams& params, const BaselineSide& baselineSide,
                          Protocol::MemoryViewData& view);
    static bool QueryCompareViews(Protocol::MemoryViewParams& params, const BaselineSide& baselineSide,
                                  VirtualMemoryDataBase& database, Protocol::MemoryViewData& compare,
                                  Protocol::MemoryViewData& baseline);
};

}  // namespace Vorn::Module::Memory
