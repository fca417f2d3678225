#pragma once
// One node of the allocation detail tree: the bytes held at one instant by the blocks whose
// owner path is `tag` or lies below it. A node owns its children. The tree's depth comes from
// the owner paths of a user's file, so it is destroyed without recursion.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vorn::Module::Lodrin {

struct MemoryDetailNode {
    MemoryDetailNode() = default;
    // A node for the owner path under its display name, size 0, no children.
    MemoryDetailNode(std::string displayName, std::string ownerPath);
    MemoryDetailNode(const MemoryDetailNode&) = delete;
    MemoryDetailNode& operator=(const MemoryDetailNode&) = delete;
    MemoryDetailNode(MemoryDetailNode&&) = default;
    MemoryDetailNode& operator=(MemoryDetailNode&&) = default;
    ~MemoryDetailNode();

    std::string name;
    int64_t size = 0;
    std::string tag;
    std::vector<std::unique_ptr<MemoryDetailNode>> subNodes;  // in the order attached

    // Bytes the node and every node below it hold, counted without recursion.
    uint64_t TreeBytes() const;
};

}  // namespace Vorn::Module::Lodrin
