#pragma once
// While it lives, the fan-outs count `processors` processors (common/WorkerThreads.h), so that a
// test runs them as a one- or two-processor machine would:
//   const Vorn::Test::ProcessorBudget twoProcessors(2);

#include <cstddef>

#include "common/WorkerThreads.h"

namespace Vorn::Test {

class ProcessorBudget {
public:
    explicit ProcessorBudget(size_t processors) { Module::SetProcessorCountOverride(processors); }
    ProcessorBudget(const ProcessorBudget&) = delete;
    ProcessorBudget& operator=(const ProcessorBudget&) = delete;
    ~ProcessorBudget() { Module::SetProcessorCountOverride(0); }
};

}  // namespace Vorn::Test
