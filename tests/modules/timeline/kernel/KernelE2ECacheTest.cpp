/*
 * Checks the single cache behind KernelE2ECache: which entries it accepts, when it drops them, and
 * how it estimates their size. The cache is static state shared by the whole process, so the
 * fixture clears it around each test and pins the free memory figure that the budget is computed
 * from. Tests store through Update and read back through Lookup, and several also look for the log
 * lines that tell a stored entry from a skipped one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/timeline/kernel/KernelE2ECache.h"
#include "platform/Memory.h"
#include "tests/support/LogCapture.h"

namespace {

using Vorn::Module::Timeline::KernelE2ECache;
using Vorn::Module::Timeline::KernelE2ECacheEntry;
using Vorn::Module::Timeline::KernelE2ECacheKey;
using Vorn::Module::Timeline::KernelE2EChain;
using Vorn::Module::Timeline::KernelE2EEventStore;
using Vorn::Module::Timeline::KernelE2EFlow;
using Vorn::Module::Timeline::KernelE2EStageEvent;
using Vorn::Module::Timeline::KernelE2ETextArena;

constexpr uint64_t GIB = 1024ULL * 1024 * 1024;

class KernelE2ECacheTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Start from an empty cache and a fixed 8 GiB of free memory, so that neither an earlier
        // test nor the machine's real memory decides whether an entry fits.
        KernelE2ECache::Clear();
        Vorn::Platform::SetFreePhysicalMemoryOverride(8 * GIB);
    }
    void TearDown() override
    {
        // An empty optional removes the override, so later tests in the same process do not
        // inherit this figure.
        Vorn::Platform::SetFreePhysicalMemoryOverride(std::nullopt);
        KernelE2ECache::Clear();
    }

    // Builds an entry with the given number of default chains and no event store, so its size
    // comes from the chain list alone unless a test sets events itself.
    static KernelE2ECacheEntry Entry(const KernelE2ECacheKey& key, size_t chains)
    {
        return {key, std::make_shared<const std::vector<KernelE2EChain>>(chains), nullptr, nullptr};
    }

    static bool Holds(const KernelE2ECacheKey& key)
    {
        KernelE2ECacheEntry found;
        return KernelE2ECache::Lookup(key, found);
    }

    // The two keys differ only in their last number, 200 against 300, so telling them apart needs
    // a comparison of the whole key.
    const KernelE2ECacheKey keyA{"file", "0", 100, 200};
    const KernelE2ECacheKey keyB{"file", "0", 100, 300};
};

TEST_F(KernelE2ECacheTest, BudgetKeepsTwoGibFreeAndAtMostAThird)
{
    const struct {
        uint64_t available;
        uint64_t budget;
    } cases[] = {
        {0, 0},
        {2 * GIB, 0},
        {2 * GIB + GIB / 2, GIB / 2},  // available - 2 GiB is the smaller
        {3 * GIB, GIB},                // both give 1 GiB
        {9 * GIB, 3 * GIB},            // a third is the smaller
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KernelE2ECache::BudgetFor(c.available), c.budget) << c.available;
    }
}

TEST_F(KernelE2ECacheTest, TwoGibOrLessNeverStores)
{
    Vorn::Test::LogCapture log;
    Vorn::Platform::SetFreePhysicalMemoryOverride(2 * GIB);
    // With 2 GiB free the budget is zero, and then even an empty list does not fit.
    EXPECT_FALSE(KernelE2ECache::FitsMemoryBudget({}));
    KernelE2ECache::Update(Entry(keyA, 0));
    EXPECT_FALSE(Holds(keyA));
    EXPECT_TRUE(log.Contains("KernelE2E: cache skipped because estimated size exceeds memory budget."));
    EXPECT_FALSE(log.Contains("KernelE2E: cache bytes:"));
}

TEST_F(KernelE2ECacheTest, EstimateGrowsWithMembersAndLongTexts)
{
    std::vector<KernelE2EChain> one(1);
    const uint64_t plain = KernelE2ECache::EstimateBytes(one);
    one[0].reason = std::string(200, 'x');
    const uint64_t withText = KernelE2ECache::EstimateBytes(one);
    // A string may keep up to 15 characters inside itself, so an estimate that leaves those out
    // still passes: 200 characters must add at least 185 bytes.
    EXPECT_GE(withText, plain + 200 - 15);
    one[0].children.resize(2);
    EXPECT_GT(KernelE2ECache::EstimateBytes(one), withText);
}

// The chains' events live in one store the chains share: it counts once, whatever the chains,
// and the texts its events share count once, in their arenas.
TEST_F(KernelE2ECacheTest, EventStoreCountsOnceBesideTheChains)
{
    auto store = std::make_shared<KernelE2EEventStore>();
    const uint64_t empty = KernelE2ECache::EstimateBytes(*store);
    auto arena = std::make_shared<KernelE2ETextArena>();
    store->texts.push_back(arena);
    KernelE2EStageEvent event;
    event.name = arena->Keep(std::string(1000, 'n'));
    store->sources[0].assign(3, event);
    // Spare capacity could otherwise lift the estimate over the upper bound checked below.
    store->sources[0].shrink_to_fit();
    const uint64_t three = KernelE2ECache::EstimateBytes(*store);
    EXPECT_GE(three, empty + 3 * sizeof(KernelE2EStageEvent) + 1000);
    // Three events share one 1000-character name. Counting it per event would add 3000 bytes and
    // break this bound.
    EXPECT_LT(three, empty + 3 * sizeof(KernelE2EStageEvent) + 2000);
    KernelE2EFlow flow;
    flow.flowId = std::string(500, 's');
    store->flows = {flow};
    EXPECT_GE(KernelE2ECache::EstimateBytes(*store), three + sizeof(KernelE2EFlow) + 500);

    // Over the budget by its store alone: not kept.
    store->sources[1].assign(1, KernelE2EStageEvent{});
    store->sources[1][0].name = arena->Keep(std::string(4 * 1024 * 1024, 'x'));
    // The budget becomes 3 MiB, the smaller of 3 MiB and a third of the free memory. The chain
    // list fits, but the store's 4 MiB name does not, so Update must count both.
    Vorn::Platform::SetFreePhysicalMemoryOverride(2 * GIB + 3 * 1024 * 1024);
    KernelE2ECacheEntry entry = Entry(keyA, 1);
    EXPECT_TRUE(KernelE2ECache::FitsMemoryBudget(*entry.chains));
    entry.events = store;
    KernelE2ECache::Update(entry);
    EXPECT_FALSE(Holds(keyA));
}

// The state table: lookups hit only the stored key; another key clears; an entry over the
// budget drops a stored entry of its own key only.
TEST_F(KernelE2ECacheTest, StatesFollowLookupsClearsAndUpdates)
{
    Vorn::Test::LogCapture log;
    EXPECT_FALSE(Holds(keyA));
    KernelE2ECache::Update(Entry(keyA, 0));  // an empty list is stored like any other
    EXPECT_TRUE(log.Contains("KernelE2E: cache updated."));
    EXPECT_TRUE(log.Contains("KernelE2E: cache bytes: "));
    KernelE2ECacheEntry found;
    ASSERT_TRUE(KernelE2ECache::Lookup(keyA, found));
    EXPECT_TRUE(found.chains != nullptr && found.chains->empty());
    EXPECT_TRUE(log.Contains("KernelE2E: cache hit."));
    EXPECT_FALSE(Holds(keyB));

    KernelE2ECache::ClearIfKeyChanged(keyA);
    EXPECT_TRUE(Holds(keyA));
    KernelE2ECache::ClearIfKeyChanged(keyB);
    EXPECT_FALSE(Holds(keyA));
    EXPECT_TRUE(log.Contains("KernelE2E: cache cleared for new query key."));

    // Only one entry is held: storing keyB replaces keyA.
    KernelE2ECache::Update(Entry(keyA, 1));
    KernelE2ECache::Update(Entry(keyB, 1));
    EXPECT_TRUE(Holds(keyB));
    EXPECT_FALSE(Holds(keyA));

    Vorn::Platform::SetFreePhysicalMemoryOverride(GIB);
    KernelE2ECache::Update(Entry(keyA, 1));  // unqualified, other key: unchanged
    EXPECT_TRUE(Holds(keyB));
    KernelE2ECache::Update(Entry(keyB, 1));  // unqualified, same key: emptied
    EXPECT_FALSE(Holds(keyB));
}

TEST_F(KernelE2ECacheTest, ListTakenFromTheCacheOutlivesItsRemoval)
{
    KernelE2ECache::Update(Entry(keyA, 3));
    KernelE2ECacheEntry found;
    ASSERT_TRUE(KernelE2ECache::Lookup(keyA, found));
    KernelE2ECache::Clear();
    EXPECT_FALSE(Holds(keyA));
    // The entry found earlier shares ownership of the list, so clearing the cache gives up only
    // the cache's own reference.
    ASSERT_NE(found.chains, nullptr);
    EXPECT_EQ(found.chains->size(), 3U);
}

}  // namespace
