/*
 * Keeps one built entry behind a mutex, and hands out copies that share its chains, so clearing
 * the cache never frees chains a request still holds. Each operation reaches the same state
 * through one accessor, which also hooks the cache to file resets. Storing depends on a size
 * estimate that walks the chains and the event store and compares the sum with a budget derived
 * from free physical memory. The estimate adds up list storage, text blocks and arenas, with the
 * walk split over worker parts.
 */
#include "modules/timeline/kernel/KernelE2ECache.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "database/FileResetRegistry.h"
#include "framework/ServerLog.h"
#include "common/WorkerThreads.h"
#include "platform/Memory.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// Charged for a text without a heap block, even an empty one, on top of the string object its
// owner already counts, so the estimate leans high.
constexpr uint64_t INLINE_TEXT_BYTES = 15;

// A short text lives inside the string object; a longer one owns a heap block.
uint64_t TextBytes(const std::string& text)
{
    const auto* object = reinterpret_cast<const char*>(&text);
    const char* data = text.data();
    // The characters are inline exactly when the data pointer falls within the string object's own
    // bytes.
    const bool inline_ = data >= object && data < object + sizeof(std::string);
    return inline_ ? INLINE_TEXT_BYTES : text.capacity();
}

// An event's texts live in the store's arenas, counted once there.
uint64_t EventListBytes(const std::vector<KernelE2EStageEvent>& events)
{
    // Capacity rather than size, because reserved but unused slots occupy memory too.
    return events.capacity() * sizeof(KernelE2EStageEvent);
}

// Counts what a chain holds beyond its own object, whose size the list containing it has already
// added. Recursion covers the children: their slots are counted here, their texts and metrics in
// the nested calls.
uint64_t ChainBytes(const KernelE2EChain& chain)
{
    uint64_t bytes = TextBytes(chain.pathType) + TextBytes(chain.parentKey) + TextBytes(chain.reason);
    if (chain.metrics) {
        const auto& metrics = *chain.metrics;
        bytes += sizeof(KernelE2EChainMetrics) + TextBytes(metrics.id) + TextBytes(metrics.opName) +
                 TextBytes(metrics.pathType) + TextBytes(metrics.parentKey) + TextBytes(metrics.status) +
                 TextBytes(metrics.diagnostic);
    }
    bytes += chain.children.capacity() * sizeof(KernelE2EChain);
    for (const auto& child : chain.children) {
        bytes += ChainBytes(child);
    }
    return bytes;
}

}  // namespace

KernelE2ECache::State& KernelE2ECache::GetState()
{
    static State state;
    // Runs once, on the first use of the cache, so the reset hook is in place before any entry can
    // be stored.
    static const FileResetRegistration reset("kernel chains", [](const ReplacedFile& file) { ClearFor(file.Ids()); });
    return state;
}

// On a miss `entry` is left untouched.
bool KernelE2ECache::Lookup(const KernelE2ECacheKey& key, KernelE2ECacheEntry& entry)
{
    auto& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.valid || !(state.entry.key == key)) {
        return false;
    }
    entry = state.entry;
    ServerLog::Info("KernelE2E: cache hit.");
    return true;
}

void KernelE2ECache::ClearIfKeyChanged(const KernelE2ECacheKey& key)
{
    auto& state = GetState();
    // Declared before the guard, so it is destroyed after the lock is released: freeing a large
    // window does not make other requests wait.
    KernelE2ECacheEntry released;
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.valid && !(state.entry.key == key)) {
        state.valid = false;
        released = std::exchange(state.entry, {});
        ServerLog::Info("KernelE2E: cache cleared for new query key.");
    }
}

void KernelE2ECache::Update(const KernelE2ECacheEntry& entry)
{
    // Measured before the lock is taken, since the estimate walks every chain. An entry without
    // chains never qualifies.
    const bool qualified = entry.chains && FitsMemoryBudget(*entry.chains, entry.events.get());
    auto& state = GetState();
    KernelE2ECacheEntry released;
    std::lock_guard<std::mutex> guard(state.lock);
    if (qualified) {
        released = std::exchange(state.entry, entry);
        state.valid = true;
        ServerLog::Info("KernelE2E: cache updated.");
        return;
    }
    // The stored entry of this key is now outdated and must go; one of another key stays valid and
    // is kept.
    if (state.valid && state.entry.key == entry.key) {
        state.valid = false;
        released = std::exchange(state.entry, {});
    }
    ServerLog::Info("KernelE2E: cache skipped because estimated size exceeds memory budget.");
}

void KernelE2ECache::Clear()
{
    auto& state = GetState();
    KernelE2ECacheEntry released;
    std::lock_guard<std::mutex> guard(state.lock);
    state.valid = false;
    released = std::exchange(state.entry, {});
}

void KernelE2ECache::ClearFor(const std::set<std::string>& ids)
{
    auto& state = GetState();
    KernelE2ECacheEntry released;
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.valid && (ids.count(state.entry.key.fileId) != 0 || ids.count(state.entry.key.rankId) != 0)) {
        state.valid = false;
        released = std::exchange(state.entry, {});
    }
}

// The reserve sets the limit below 3 GiB available, the third above it: 2.5 GiB gives 0.5 GiB, 12
// GiB gives 4 GiB. The early return also keeps the unsigned subtraction from wrapping.
uint64_t KernelE2ECache::BudgetFor(uint64_t available)
{
    if (available <= RESERVED_BYTES) {
        return 0;
    }
    return std::min(available - RESERVED_BYTES, available / 3);
}

bool KernelE2ECache::FitsMemoryBudget(const std::vector<KernelE2EChain>& chains, const KernelE2EEventStore* events)
{
    const uint64_t available = Platform::GetFreePhysicalMemory();
    // Saves walking the chains when nothing may be stored, and refuses even an estimate of 0,
    // which the final comparison would let through.
    if (available <= RESERVED_BYTES) {
        return false;
    }
    const uint64_t estimate = EstimateBytes(chains) + (events != nullptr ? EstimateBytes(*events) : 0);
    ServerLog::Info("KernelE2E: cache bytes: %.", estimate);
    return estimate <= BudgetFor(available);
}

uint64_t KernelE2ECache::EstimateBytes(const std::vector<KernelE2EChain>& chains)
{
    // A first page's window holds many chains: they are counted in parts at once.
    std::vector<uint64_t> partBytes(WorkerPartCount(chains.size()), 0);
    ForEachPart(chains.size(), [&chains, &partBytes](size_t part, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            // Each part adds to its own slot, so the sums need no lock.
            partBytes[part] += ChainBytes(chains[i]);
        }
    });
    uint64_t bytes = chains.capacity() * sizeof(KernelE2EChain);
    for (const uint64_t part : partBytes) {
        bytes += part;
    }
    return bytes;
}

uint64_t KernelE2ECache::EstimateBytes(const KernelE2EEventStore& events)
{
    // One slot per source list plus a last one for the flows. The size must stay the number of
    // sources plus one: with more sources the flows would go uncounted, with fewer they would be
    // counted twice.
    std::array<uint64_t, 4> listBytes{};
    ForEachPart(
        listBytes.size(),
        [&events, &listBytes](size_t, size_t first, size_t last) {
            for (size_t list = first; list < last; ++list) {
                if (list < events.sources.size()) {
                    listBytes[list] = EventListBytes(events.sources[list]);
                    continue;
                }
                uint64_t bytes = events.flows.capacity() * sizeof(KernelE2EFlow);
                for (const KernelE2EFlow& flow : events.flows) {
                    bytes += TextBytes(flow.category) + TextBytes(flow.flowId);
                }
                listBytes[list] = bytes;
            }
        },
        1);
    uint64_t bytes = sizeof(KernelE2EEventStore);
    for (const auto& arena : events.texts) {
        bytes += arena->Bytes();
    }
    for (const uint64_t list : listBytes) {
        bytes += list;
    }
    return bytes;
}

}  // namespace Vorn::Module::Timeline
