#pragma once
// Communication operators with their memory-copy and reduce tasks, as the trace databases
// hand them to the byte-alignment check of the communication advisor.

#include <cstdint>
#include <string>
#include <vector>

namespace Vorn::Module::Timeline {

struct ByteAlignmentTask {
    uint64_t size = 0;  // bytes
    std::string transportType;
    std::string linkType;
};

struct ByteAlignmentOperator {
    std::string name;
    std::vector<ByteAlignmentTask> memcpyTasks;  // tasks named "Memcpy..."
    std::vector<ByteAlignmentTask> otherTasks;   // the operator's other tasks ("Reduce...")
};

}  // namespace Vorn::Module::Timeline
