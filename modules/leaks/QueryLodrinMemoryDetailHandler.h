#pragma once
// "Memory/leaks/details": the tree of memory owners of one device at one instant. Once the dump's
// parse has finished, the tree of a device, instant and event type is kept, so a repeat shows it
// without reading the blocks again; a new import or a reset (a new import generation) drops it.

#include <memory>

#include "common/KeptRows.h"
#include "modules/leaks/LodrinRequestHandler.h"
#include "protocol/MemoryDetailNode.h"

namespace Vorn::Module::Lodrin {

class QueryLodrinMemoryDetailHandler : public LodrinRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

private:
    struct KeptTree {
        std::unique_ptr<MemoryDetailNode> root;
    };
    static constexpr uint64_t KEPT_TREES = 16;
    KeptResults<KeptTree> keptTrees{KEPT_TREES,
                                    [](const KeptTree& tree) { return tree.root ? tree.root->TreeBytes() : 0; }};
};

}  // namespace Vorn::Module::Lodrin
