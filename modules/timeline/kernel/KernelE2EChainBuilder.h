#pragma once
// Rebuilds kernel end-to-end chains from the events of one rank and window, and folds
// chains that share their upper stages into group rows.
//
// Two kinds of chain:
//   "BRQOP": one per launch inside a VRAX API call whose name contains
//            "brqopCompileAndExecute" (one chain without launch when none is inside);
//   "BRQNN": one per hardware task whose name starts with "brqnn" or "ZorbelCL@brqnn",
//            reached back through its HostToDevice flow to the launch and the innermost
//            operator-library API call around that launch.
// Both complete the host side the same way: the shortest dequeue around the API call, the
// enqueue its "async_task_queue" flow comes from, and the innermost Python operator and
// Python call around that enqueue on the enqueue's thread. A link not found leaves its
// stage empty, and `reason` names the first missing one.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "modules/timeline/kernel/KernelE2ERecords.h"
#include "modules/timeline/kernel/KernelE2ERepoInterface.h"

namespace Vorn::Module::Timeline {

// One row of a grouped chain list, told by chain positions instead of copies: a plain chain,
// a group of chains sharing a VRAX API call, or a group of rows sharing a Python call.
struct KernelE2ERowPlan {
    enum class Kind : uint8_t { CHAIN, API_CALL_GROUP, PYTHON_CALL_GROUP };
    static constexpr uint32_t NO_METRICS = UINT32_MAX;

    Kind kind = Kind::CHAIN;
    uint32_t chain = 0;  // the chain, or the first chain of a group (a member's first chain)
    uint32_t metrics = NO_METRICS;  // a group's slot in a list of evaluated group metrics
    std::vector<KernelE2ERowPlan> members;  // a group's members, in their order
};

// What grouping reads of a chain: its VRAX API call and Python call as slots, numbers below
// the count of the chains the keys were made of that chains with equal event ids share;
// NO_SLOT without the event. Each order of a window then groups by arrays, not maps of ids.
struct KernelE2EGroupKeys {
    static constexpr uint32_t NO_SLOT = UINT32_MAX;
    uint32_t apiCallSlot = NO_SLOT;
    uint32_t pythonCallSlot = NO_SLOT;
};

// The event lists and flows one BuildChains call read, never changed once read. The chains
// built share it: their events point into it.
struct KernelE2EEventStore {
    KernelE2ETextArenas texts;  // what the events' texts view
    std::array<std::vector<KernelE2EStageEvent>, 3> sources;  // Python, VRAX API and hardware events
    std::vector<KernelE2EFlow> flows;  // only from a repository that gives no links

    // Frees the lists on a few threads: a window's millions of texts take long otherwise.
    ~KernelE2EEventStore();
};

class KernelE2EChainBuilder {
public:
    // Owns `repository` for its own lifetime; one builder serves one query.
    explicit KernelE2EChainBuilder(std::unique_ptr<KernelE2ERepoInterface> repository);

    // Reads the four event lists for `window` and returns the brqop chains, then the brqnn
    // chains, in the order they were built. Status stays "incomplete"; grouping and
    // evaluation are the caller's.
    std::vector<KernelE2EChain> BuildChains(const KernelE2EQueryWindow& window);

    // What the last BuildChains read, which its chains point into; null before.
    std::shared_ptr<const KernelE2EEventStore> Events() const { return lastStore; }

    // True when a repository read failed during BuildChains (its chains may be short).
    bool RepositoryFailed() const { return repository && repository->HadFailure(); }

    // The rows of the chains taken in `order` (positions into `keys`, one entry per chain as
    // GroupKeysOf gives them): chains sharing a VRAX API call (same id) fold into group rows,
    // then rows sharing a Python call (same id) into group rows of their own. A group row
    // stands where its first member stood; its members keep their order and carry the shared
    // event's key in `parentKey`. In order A(api 7), B(api 7), C(api 9): G(api 7){A, B}, C.
    static std::vector<KernelE2ERowPlan> PlanGroups(const std::vector<KernelE2EGroupKeys>& keys,
                                                    const std::vector<uint32_t>& order);
    static std::vector<KernelE2EGroupKeys> GroupKeysOf(const std::vector<KernelE2EChain>& chains);
    // The row a plan stands for, its members copied. With `groupMetrics`, every group
    // row carries its entry of that list as its stored metrics.
    static KernelE2EChain MakeRow(const KernelE2ERowPlan& plan, const std::vector<KernelE2EChain>& chains,
                                  const std::vector<KernelE2EChainMetrics>* groupMetrics = nullptr);

private:
    std::unique_ptr<KernelE2ERepoInterface> repository;
    std::shared_ptr<const KernelE2EEventStore> lastStore;
};

}  // namespace Vorn::Module::Timeline
