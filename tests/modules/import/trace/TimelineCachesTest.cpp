// The process-wide caches a parser reset empties.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/FileResetRegistry.h"
#include "modules/import/trace/TimelineCaches.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "modules/timeline/kernel/KernelE2ECache.h"
#include "platform/Memory.h"

using namespace Vorn::Module::Timeline;

namespace {

// Fills the process-wide caches under separate keys, empties them either wholesale through
// ClearAll or for one replaced file through FileResetRegistry, and reads them back. An overall
// result is found by a pair of file id and rank, a function flag by one string, and a chain entry
// by a key holding both path and rank. The caches are singletons that outlive a test, so the
// second test clears them at its start and its end.
TEST(TimelineCaches, ClearAllEmptiesAllThreeCaches)
{
    auto& caches = TimelineCaches::Instance();
    Vorn::Protocol::SystemViewStatItem item;
    item.name = "Computing Time";
    caches.PutOverallResult("file-1", "0", {item});
    ASSERT_TRUE(caches.GetOverallResult("file-1", "0").has_value());
    EXPECT_EQ(caches.GetOverallResult("file-1", "0")->at(0).name, "Computing Time");
    EXPECT_FALSE(caches.GetOverallResult("file-2", "0").has_value());
    // Another rank of the same file is another entry.
    EXPECT_FALSE(caches.GetOverallResult("file-1", "1").has_value());
    RepoSliceCache::Instance().SetPythonFunctionFlag("0@1", RepoSliceCache::HAS_PYTHON_FUNCTION);
    caches.WithPendingMaps([](auto& setMap, auto& waitMap) {
        setMap["file-1"]["1"] = Trace::Slice();
        waitMap["file-1"]["2"] = Trace::Slice();
    });

    caches.ClearAll();

    EXPECT_FALSE(caches.GetOverallResult("file-1", "0").has_value());
    EXPECT_EQ(RepoSliceCache::Instance().GetPythonFunctionFlag("0@1"), 0);
    caches.WithPendingMaps([](auto& setMap, auto& waitMap) {
        EXPECT_TRUE(setMap.empty());
        EXPECT_TRUE(waitMap.empty());
    });
}

// A file replaced on disk: what the three caches kept for its path or its ranks goes, through
// the one reset road of replaced files; other files keep theirs.
TEST(TimelineCaches, AReplacedFileIsForgottenForThatFileOnly)
{
    auto& caches = TimelineCaches::Instance();
    caches.ClearAll();
    // Fixes the free memory reported to the process at 8 GiB (8 << 30 bytes), whatever the machine
    // has. The override is process-wide, so the last line of the test takes it back.
    Vorn::Platform::SetFreePhysicalMemoryOverride(8ULL << 30);
    Vorn::Protocol::SystemViewStatItem item;
    item.name = "Computing Time";
    caches.PutOverallResult("/runs/a.db", "host 0", {item});
    // No path in this key: the rank id stands in both places, so the entry goes only if the reset
    // also matches the ranks of the replaced file.
    caches.PutOverallResult("host 1", "host 1", {item});
    caches.PutOverallResult("/runs/b.db", "host 2", {item});
    auto& slices = RepoSliceCache::Instance();
    slices.SetPythonFunctionFlag("/runs/a.db@1", RepoSliceCache::HAS_PYTHON_FUNCTION);
    slices.SetPythonFunctionFlag("/runs/b.db@1", RepoSliceCache::HAS_PYTHON_FUNCTION);
    const KernelE2ECacheKey chainsOfB{"/runs/b.db", "host 2", 0, 0};
    KernelE2ECache::Update({chainsOfB, std::make_shared<const std::vector<KernelE2EChain>>(1), nullptr, nullptr});
    const uint64_t generation = caches.GetOverallGeneration();

    auto& resets = Vorn::Module::FileResetRegistry::Instance();
    resets.ResetFile(Vorn::Module::ReplacedFile("/runs/a.db", {"host 0", "host 1"}));

    EXPECT_FALSE(caches.GetOverallResult("/runs/a.db", "host 0").has_value());
    EXPECT_FALSE(caches.GetOverallResult("host 1", "host 1").has_value());
    EXPECT_TRUE(caches.GetOverallResult("/runs/b.db", "host 2").has_value());
    EXPECT_GT(caches.GetOverallGeneration(), generation);
    EXPECT_EQ(slices.GetPythonFunctionFlag("/runs/a.db@1"), 0);
    EXPECT_EQ(slices.GetPythonFunctionFlag("/runs/b.db@1"), RepoSliceCache::HAS_PYTHON_FUNCTION);
    KernelE2ECacheEntry found;
    EXPECT_TRUE(KernelE2ECache::Lookup(chainsOfB, found));

    // The path matches no entry here, but "host 2" is the rank in the key of chainsOfB, and a
    // matching rank is enough to drop the chains.
    resets.ResetFile(Vorn::Module::ReplacedFile("/runs/c.db", {"host 2"}));
    EXPECT_FALSE(KernelE2ECache::Lookup(chainsOfB, found));
    caches.ClearAll();
    Vorn::Platform::SetFreePhysicalMemoryOverride(std::nullopt);
}

}  // namespace
