#pragma once
// What the byte-alignment analysis of the communication advisor reads of one rank: its
// communication operators, each with the memory-copy and reduce tasks it ran.
//
//   operator "trellop_send_1": memcpyTasks {4096 SDMA PEER}, reduceTasks {}

#include <cstdint>
#include <string>
#include <vector>

namespace Vorn::Module::Communication {

// One task of a communication operator.
struct ByteAlignmentTaskInfo {
    uint64_t size = 0;  // bytes moved by the task
    std::string transportType;  // "SDMA", "RDMA", ...
    std::string linkType;       // "ON_CHIP", "PEER", ...

    bool operator==(const ByteAlignmentTaskInfo&) const = default;
};

// One communication operator of a rank with its tasks.
struct ByteAlignmentOperatorInfo {
    std::string name;
    std::vector<ByteAlignmentTaskInfo> memcpyTasks;  // tasks whose type begins "Memcpy"
    std::vector<ByteAlignmentTaskInfo> reduceTasks;  // its other tasks (types beginning "Reduce")

    bool operator==(const ByteAlignmentOperatorInfo&) const = default;
};

}  // namespace Vorn::Module::Communication
