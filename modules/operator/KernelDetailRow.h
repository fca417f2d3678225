#pragma once
// One kernel as read from one line of a kernel CSV file, before it is written into
// "kernel_detail". Start time in nanoseconds; duration and wait time in microseconds.

#include <cstdint>
#include <string>
#include <vector>

namespace Vorn::Module::Summary {

struct KernelDetailRow {
    std::string deviceId;
    std::string stepId;
    std::string taskId;
    std::string name;
    std::string opType;
    std::string opState;  // read, never stored
    std::string acceleratorCore;
    int64_t startTime = 0;
    double duration = 0;
    double waitTime = 0;
    int64_t blockNum = 0;
    std::string inputShapes;
    std::string inputDataTypes;
    std::string inputFormats;
    std::string outputShapes;
    std::string outputDataTypes;
    std::string outputFormats;
    // One value per counter column, in the order of the file's counter headers.
    std::vector<std::string> counterValues;
};

}  // namespace Vorn::Module::Summary
