#pragma once
// The chains of the last kernel end-to-end window built, kept for the pages, sorts and
// filters the front end asks of the same window. One entry for the whole process, stored
// only while physical memory is plentiful: at least 2 GiB stay free, and the chains never
// take more than a third of what is available.
//
//   KernelE2ECacheEntry entry;
//   if (!KernelE2ECache::Lookup(key, entry)) {
//       KernelE2ECache::ClearIfKeyChanged(key);   // free the old window before building
//       ... build, then KernelE2ECache::Update({key fields, chains});
//   }

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "modules/timeline/kernel/KernelE2EChainView.h"
#include "modules/timeline/kernel/KernelE2ERecords.h"

namespace Vorn::Module::Timeline {

struct KernelE2ECacheKey {
    std::string fileId;
    std::string rankId;
    uint64_t startNs = 0;
    uint64_t endNs = 0;
    std::string file = {};  // the database the chains were built from: another file under the ids is another key

    bool operator==(const KernelE2ECacheKey& other) const = default;
};

struct KernelE2ECacheEntry {
    KernelE2ECacheKey key;
    SharedKernelE2EChains chains;  // never changed once stored
    // The orders of `chains` asked so far; shared by every request of the key.
    std::shared_ptr<KernelE2EWindowViews> views;
    // What the chains' events point into; counted once, not per chain.
    std::shared_ptr<const KernelE2EEventStore> events;
};

class KernelE2ECache {
public:
    static constexpr uint64_t RESERVED_BYTES = 2147483648ULL;  // 2 GiB

    // A copy of the stored entry (sharing its chains) when its key equals `key`.
    static bool Lookup(const KernelE2ECacheKey& key, KernelE2ECacheEntry& entry);
    // Empties the cache when it holds another key.
    static void ClearIfKeyChanged(const KernelE2ECacheKey& key);
    // Stores the entry when it fits the memory budget; otherwise drops a stored entry of the
    // same key.
    static void Update(const KernelE2ECacheEntry& entry);
    // Empties the cache whatever it holds: the files it was built from are gone or re-read.
    static void Clear();
    // Empties the cache when its entry was built for one of `ids` (as its file id or rank id).
    static void ClearFor(const std::set<std::string>& ids);

    static bool FitsMemoryBudget(const std::vector<KernelE2EChain>& chains, const KernelE2EEventStore* events = nullptr);
    // The most the chains may take with `available` bytes free; 0 at 2 GiB or less.
    static uint64_t BudgetFor(uint64_t available);
    // Bytes the list holds, roughly: element storage plus every text's heap block. A chain's
    // events are shared, so they count in the store they point into.
    static uint64_t EstimateBytes(const std::vector<KernelE2EChain>& chains);
    static uint64_t EstimateBytes(const KernelE2EEventStore& events);

private:
    struct State {
        std::mutex lock;
        bool valid = false;
        KernelE2ECacheEntry entry;
    };
    static State& GetState();
};

}  // namespace Vorn::Module::Timeline
