#pragma once
// Where the communication details of a file come from.

#include <cstdint>

namespace Vorn::Module {

enum class CommunicationDetailSourceMode : int32_t {
    ProfilerBaseline = 0,  // the profiler-database baseline import
    SliceDetail = 1,       // the slice-detail query of the timeline
};

}  // namespace Vorn::Module
