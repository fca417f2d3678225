#pragma once
// The thread record the JSON trace event parser builds for a track and hands to the
// imported-trace database: one row of `thread` (`track_id`, `tid`, `pid`, `thread_name`,
// `thread_sort_index`). The import builds one for every stored slice, flow point and counter
// sample, named after its tid with sort index 0.
//
// Threads named after an accelerator pipe get the pipe's fixed place, so thread listings
// (ordered by pid, sort index, name) show the pipes in pipe order; every other thread gets 0:
//   "SCALAR" -> 1, "MTE2" -> 6, "CACHEMISS" -> 9, "mte2" -> 0, "MTE2 " -> 0, "" -> 0

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "database/TraceEvents.h"

namespace Vorn::Module::Timeline::Trace {

class ThreadEvent : public Event {
public:
    // Pipe name -> sort index, compared byte for byte.
    using PipeOrder = std::map<std::string, int32_t, std::less<>>;

    int64_t trackId = 0;     // the key of `thread`
    std::string tid;
    std::string pid;
    std::string threadName;  // kept only for a thread that has no name yet
    int32_t sortIndex = 0;   // stored as `thread_sort_index`

    // Sets sortIndex from threadName: the pipe's number for an exact pipe name, else 0.
    void SetPipeSortIndex();

    // The pipe number of a thread name; 0 for any other name. Allocates nothing.
    static int32_t PipeSortIndexOf(std::string_view threadName);

    // Visible for testing: the process-wide pipe order, built on first use and never changed.
    static const PipeOrder& GetPipeOrder();
};

}  // namespace Vorn::Module::Timeline::Trace
