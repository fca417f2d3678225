#pragma once
// The timing and tensor fields of one kernel, the one list that a kernel CSV line, a
// "unit/kernelDetails" row and a summary compute-detail row share. Start time and block count
// differ in how they are held: as read from the CSV, as the trace stores them, or as the
// summary query gives them.

#include <string>

namespace Vorn::Protocol {

template <typename Time, typename Count>
struct KernelDetailFields {
    Time startTime{};
    double duration = 0;
    double waitTime = 0;
    Count blockNum{};
    std::string inputShapes;
    std::string inputDataTypes;
    std::string inputFormats;
    std::string outputShapes;
    std::string outputDataTypes;
    std::string outputFormats;
};

}  // namespace Vorn::Protocol
