#pragma once
// One kernel as read from one line of a kernel CSV file, before it is written into
// "kernel_detail". Start time in nanoseconds; duration and wait time in microseconds.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/KernelDetailFields.h"

namespace Vorn::Module::Summary {

struct KernelDetailRow : Protocol::KernelDetailFields<int64_t, int64_t> {
    std::string deviceId;
    std::string stepId;
    std::string taskId;
    std::string name;
    std::string opType;
    std::string opState;  // read, never stored
    std::string acceleratorCore;
    // One value per counter column, in the order of the file's counter headers.
    std::vector<std::string> counterValues;
};

}  // namespace Vorn::Module::Summary
