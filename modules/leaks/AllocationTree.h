#pragma once
// The tree of memory owners at one instant: one node per prefix of the blocks' owner paths
// (segments joined by "@"), each holding the bytes of the live blocks at or below it, under
// a root for the whole process.
//   owners "ZEVK@model@weight", "ZEVK@ops" ->
//     HAL (Process_Total_Memory_Allocation)
//       ZEVK (ZEVK_Reserved)
//         ZEVK@model (ZEVK_Model)
//           ZEVK@model@weight (Weight)
//         ZEVK@ops (ZEVK_Operator)

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "modules/leaks/LodrinDatabase.h"
#include "protocol/MemoryDetailNode.h"

namespace Vorn::Module::Lodrin {

struct MemoryDetailQuery {
    std::string deviceId;
    uint64_t timestamp = 0;  // made absolute by BuildAllocationTree when relativeTime is set
    std::string eventType;
    bool relativeTime = false;
};

// Owner key -> display name; "Other" when no key fits.
const std::map<std::string, std::string>& OwnerDisplayNames();
// The key's name; else the rest of the path after its longest common prefix with a key.
std::string GetOwnerDisplayName(const std::string& ownerPath);
// Top-level nodes of a byte-ordered set that holds every prefix of its paths.
std::vector<std::unique_ptr<MemoryDetailNode>> BuildOwnerNodes(const std::set<std::string>& owners);

// The owners and sizes of the blocks alive at the query's instant: read in one scan of the
// blocks, or, when that read fails, with a statement per event type and per node.
class AllocationTreeSizer {
public:
    static constexpr int MAX_DEPTH = 20;

    AllocationTreeSizer(std::shared_ptr<FullDb::LodrinDatabase> database, const MemoryDetailQuery& query);
    // Adds the owners of the live blocks of `eventType`.
    void AddOwners(const std::string& eventType, std::set<std::string>& owners) const;
    // Fills the sizes of the nodes down to depth 20 below the root: the bytes of the live
    // blocks whose owner is the node's or matches it followed by "@" as SQL's LIKE matches.
    void FillSizes(std::vector<std::unique_ptr<MemoryDetailNode>>& nodes, int depth) const;

private:
    uint64_t SizeOf(const std::string& owner) const;

    std::shared_ptr<FullDb::LodrinDatabase> database;
    const MemoryDetailQuery& query;
    std::optional<std::vector<FullDb::LodrinDatabase::OwnerSize>> alive;
};

// Fills the tree under `root` (made when empty). False only when there is no open leak
// database.
bool BuildAllocationTree(std::unique_ptr<MemoryDetailNode>& root, MemoryDetailQuery& query);

}  // namespace Vorn::Module::Lodrin
