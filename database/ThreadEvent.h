#pragma once
// The thread record the JSON trace event parser builds for a track and hands to the
// imported-trace database ("thread" table: `thread_name`, `thread_sort_index`).
//
// Threads named after an accelerator pipe get the pipe's fixed place, so thread listings
// (ordered by pid, sort index, name) show the pipes in pipe order; every other thread gets 0:
//   "SCALAR" -> 1, "MTE2" -> 6, "CACHEMISS" -> 9, "mte2" -> 0, "MTE2 " -> 0, "" -> 0

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace Vorn::Module::Timeline::Trace {

struct ThreadEvent {
    // Pipe name -> sort index, compared byte for byte.
    using PipeOrder = std::map<std::string, int32_t, std::less<>>;

    std::string threadName;       // stored as `thread_name`
    int32_t threadSortIndex = 0;  // stored as `thread_sort_index`

    // Sets threadSortIndex from threadName: the pipe's number for an exact pipe name, else 0.
    void SetPipeSortIndex();

    // The pipe number of a thread name; 0 for any other name. Allocates nothing.
    static int32_t PipeSortIndexOf(std::string_view threadName);

    // Visible for testing: the process-wide pipe order, built on first use and never changed.
    static const PipeOrder& GetPipeOrder();
};

}  // namespace Vorn::Module::Timeline::Trace
