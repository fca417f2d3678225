// The process-wide caches a parser reset empties.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/import/trace/TimelineCaches.h"
#include "modules/timeline/cache/RepoSliceCache.h"

using namespace Vorn::Module::Timeline;

namespace {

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

}  // namespace
