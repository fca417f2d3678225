/*
 * Destroys and measures a tree of owned nodes with an explicit work list in place of recursion, so
 * stack use does not grow with the tree's depth.
 */
#include "protocol/MemoryDetailNode.h"

#include <utility>

namespace Vorn::Module::Lodrin {

MemoryDetailNode::MemoryDetailNode(std::string displayName, std::string ownerPath)
    : name(std::move(displayName)), tag(std::move(ownerPath))
{
}

MemoryDetailNode::~MemoryDetailNode()
{
    // Unlink the descendants level by level, so each node dies without children of its own.
    std::vector<std::unique_ptr<MemoryDetailNode>> pending = std::move(subNodes);
    while (!pending.empty()) {
        std::unique_ptr<MemoryDetailNode> node = std::move(pending.back());
        pending.pop_back();
        if (node != nullptr) {
            for (auto& child : node->subNodes) {
                pending.push_back(std::move(child));
            }
            // The slots now hold null pointers. Clearing them leaves the node's own destructor an
            // empty list, so destructor calls nest one level deep however long a chain of nodes
            // is.
            node->subNodes.clear();
        }
    }
}

uint64_t MemoryDetailNode::TreeBytes() const
{
    uint64_t bytes = 0;
    std::vector<const MemoryDetailNode*> pending{this};
    while (!pending.empty()) {
        const MemoryDetailNode* node = pending.back();
        pending.pop_back();
        // Capacity, not length, is counted, so spare room in the strings and the child list adds
        // to the sum; a null child costs its slot alone.
        bytes += sizeof(MemoryDetailNode) + node->name.capacity() + node->tag.capacity() +
                 node->subNodes.capacity() * sizeof(std::unique_ptr<MemoryDetailNode>);
        for (const auto& child : node->subNodes) {
            if (child != nullptr) {
                pending.push_back(child.get());
            }
        }
    }
    return bytes;
}

}  // namespace Vorn::Module::Lodrin
