/*
 * Checks the sort order of slices and flow points, and that the render engine and the overall
 * repository factory are each handed out as one shared object. The ordering tests sort a small
 * shuffled list with the record's own comparator and compare the keys. The instance tests ask for
 * the object on two threads at once, compare the two pointers, and then check what the object
 * offers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "modules/timeline/tracedb/TimelineValueRecords.h"
#include "modules/timeline/engine/SliceRecords.h"
#include "modules/timeline/render/RenderEngine.h"
#include "modules/timeline/systemview/SystemViewOverallDbRepo.h"
#include "modules/timeline/systemview/SystemViewOverallRepoFactory.h"
#include "modules/timeline/systemview/SystemViewOverallTextRepo.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace Vorn::Module::Timeline;

// Runs `get` on two threads at once and returns both results.
template <typename Get>
auto OnTwoThreads(Get get)
{
    // Each thread writes its own slot, so no lock is needed, and both joins come before the slots
    // are read. The result type must be default constructible.
    decltype(get()) results[2];
    std::thread first([&] { results[0] = get(); });
    std::thread second([&] { results[1] = get(); });
    first.join();
    second.join();
    return std::make_pair(results[0], results[1]);
}

TEST(SliceOrderTest, SimpleSlicesSortByStartThenId)
{
    // Slices 3 and 1 both start at 7, so the id decides and 1 comes first.
    std::vector<SimpleSlice> slices{{3, 7, 9, 0, ""}, {1, 7, 8, 2, ""}, {9, 4, 5, 1, ""}, {2, 0, 1, 0, ""}};
    std::sort(slices.begin(), slices.end(), SimpleSlice::Less);
    std::vector<uint64_t> ids;
    for (const auto& slice : slices) {
        ids.push_back(slice.id);
    }
    EXPECT_EQ(ids, (std::vector<uint64_t>{2, 9, 1, 3}));
}

TEST(SliceOrderTest, FlowPointsSortByTimestampThenTrack)
{
    const auto point = [](uint64_t timestamp, uint64_t trackId) {
        FlowPoint p;
        p.timestamp = timestamp;
        p.trackId = trackId;
        return p;
    };
    std::vector<FlowPoint> points{point(5, 2), point(5, 1), point(3, 9)};
    std::sort(points.begin(), points.end(), FlowPoint::Less);
    std::vector<std::pair<uint64_t, uint64_t>> order;
    for (const auto& p : points) {
        order.emplace_back(p.timestamp, p.trackId);
    }
    EXPECT_EQ(order, (std::vector<std::pair<uint64_t, uint64_t>>{{3, 9}, {5, 1}, {5, 2}}));
    // std::sort needs a strict order, in which no element is less than itself.
    EXPECT_FALSE(FlowPoint::Less(point(5, 1), point(5, 1)));
}

TEST(SharedInstancesTest, OneRenderEngineWithTheFourSynchronisationNames)
{
    const auto [first, second] = OnTwoThreads([] { return RenderEngine::Instance(); });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    const long shares = first.use_count();
    const auto third = RenderEngine::Instance();
    // One more owner means the call returned another share of the same object, not a new owner
    // group.
    EXPECT_EQ(third.use_count(), shares + 1);
    const auto& names = first->GetSyncEventNames();
    EXPECT_EQ(names.size(), 4U);
    for (const char* name : {"SET_FLAG", "WAIT_FLAG", "set_event", "wait_event"}) {
        EXPECT_EQ(names.count(name), 1U) << name;
    }
    EXPECT_EQ(names.count("set_flag"), 0U);
}

TEST(SharedInstancesTest, OneSystemViewOverallFactoryWithARepositoryPerDataType)
{
    const auto [first, second] = OnTwoThreads([] { return SystemViewOverallRepoFactory::Instance(); });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_NE(std::dynamic_pointer_cast<SystemViewOverallTextRepo>(first->GetRepo(0)), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<SystemViewOverallDbRepo>(first->GetRepo(1)), nullptr);
    EXPECT_EQ(first->GetRepo(0), second->GetRepo(0));

    // The capture starts after the successful lookups, so the count of two belongs to the numbers
    // 2 and -1.
    Vorn::Test::LogCapture log;
    EXPECT_EQ(first->GetRepo(2), nullptr);
    EXPECT_EQ(first->GetRepo(-1), nullptr);
    EXPECT_EQ(log.Count("Can't find repository for system view overall."), 2U);
}

}  // namespace
