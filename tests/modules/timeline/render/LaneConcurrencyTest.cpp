// Lanes drawn from many threads while the cache is emptied, and the cache lock left free while
// repositories run.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/render/RenderEngine.h"
#include "tests/modules/timeline/render/RenderTestSupport.h"

namespace RenderTest {
namespace {

using Vorn::Protocol::UnitThreadTracesBody;
using Vorn::Protocol::UnitThreadTracesParams;

// Tracks 4..9, one per thread "4".."9" of pid "100": 200 slices each at depths 0..3, the
// first tenth of them python-function slices.
const char* MANY_LANES = R"(
WITH RECURSIVE t(x) AS (SELECT 4 UNION ALL SELECT x + 1 FROM t WHERE x < 9)
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) SELECT x, '' || x, '100', 'T' || x, x FROM t;
WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 1199)
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, end_time)
    SELECT 100 + x, 1000 + 37 * (x / 6), 20 + x % 50, 's' || x, x % 4, 4 + x % 6,
           CASE WHEN x % 10 = 0 THEN 'python_function' ELSE 'cpu_op' END, 1000 + 37 * (x / 6) + 20 + x % 50
    FROM n;
)";

// What a lane shows, without the python flag (a reset between the layout and the flag read
// may leave it unknown).
std::vector<std::string> Digest(const UnitThreadTracesBody& body)
{
    std::vector<std::string> digest{std::to_string(body.maxDepth) + "/" + std::to_string(body.currentMaxDepth)};
    for (const auto& group : body.data) {
        for (const auto& item : group) {
            digest.push_back(std::to_string(item.depth) + ":" + item.id + ":" + item.threadId);
        }
    }
    return digest;
}

using LaneTest = LaneFixture;

TEST_F(LaneTest, LanesDrawnFromSixteenThreadsWhileTheCacheIsEmptiedEqualTheSerialOnes)
{
    OpenTrace(TraceSample(MANY_LANES));
    RenderEngine engine;
    engine.SetDataEngine(EngineOver({{27, std::make_shared<TextRepository>()}}));

    struct Lane {
        UnitThreadTracesParams params;
        uint64_t trackId;
    };
    std::vector<Lane> lanes;
    for (uint64_t track = 4; track <= 9; ++track) {
        for (const bool pythonStack : {false, true}) {
            for (const uint64_t end : {2000, 9000}) {
                Lane lane{{}, track};
                lane.params.cardId = EngineTest::LANE;
                lane.params.processId = "100";
                lane.params.threadId = std::to_string(track);
                lane.params.metaType = "TEXT";
                lane.params.startTime = 0;
                lane.params.endTime = static_cast<int64_t>(end);
                lane.params.isPythonStack = pythonStack;
                lanes.push_back(lane);
            }
        }
    }
    const auto draw = [&engine](const Lane& lane) {
        UnitThreadTracesBody body;
        engine.QueryThreadTraces(lane.params, body, 1000, lane.trackId);
        return Digest(body);
    };
    std::vector<std::vector<std::string>> serial;
    for (const Lane& lane : lanes) {
        serial.push_back(draw(lane));
    }
    ASSERT_GT(serial.front().size(), 10U);  // the plain lane of track 4 up to 2000

    std::atomic<bool> drawing{true};
    std::thread emptier([&drawing] {
        while (drawing) {
            RepoSliceCache::Instance().Clear();
            std::this_thread::yield();
        }
    });
    std::atomic<int> mismatches{0};
    std::vector<std::thread> painters;
    for (int thread = 0; thread < 16; ++thread) {
        painters.emplace_back([&, thread] {
            for (int round = 0; round < 6; ++round) {
                for (size_t i = 0; i < lanes.size(); ++i) {
                    const size_t lane = (i + static_cast<size_t>(thread)) % lanes.size();
                    if (draw(lanes[lane]) != serial[lane]) {
                        ++mismatches;
                    }
                }
            }
        });
    }
    for (std::thread& painter : painters) {
        painter.join();
    }
    drawing = false;
    emptier.join();
    EXPECT_EQ(mismatches, 0);
}

TEST(LaneLockTest, TheCacheIsFreeWhileARepositoryRuns)
{
    RepoSliceCache cache;
    auto repository = std::make_shared<MemoryRepository>();
    repository->slices = {{1, 0, 50, 0, ""}, {2, 10, 20, 1, ""}};
    repository->pythonIds = {2};
    std::atomic<int> reads{0};
    std::atomic<int> stalls{0};
    // Reads the cache from another thread while the query runs; a lock held across the query
    // would keep that read waiting past the deadline.
    repository->duringQuery = [&cache, &reads, &stalls] {
        auto read = std::async(std::launch::async, [&cache] {
            cache.GetPythonFunctionFlag("0@1");
            return cache.GetSliceCount();
        });
        if (read.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
            ++reads;
        } else {
            ++stalls;
        }
    };
    SliceRepoHelper helper(cache);
    helper.SetRepository(repository);
    SliceQuery query;
    query.trackId = 1;
    query.endTime = 100;
    query.rankId = Vorn::Module::RankId("0");
    SliceIdSet ids;
    uint64_t depthCount = 0;
    SliceDepthMap depths;
    helper.BuildThreadStack(query, ids, depthCount, depths);
    helper.BuildPythonStack(query, ids, depthCount, depths);

    EXPECT_EQ(stalls, 0);
    EXPECT_EQ(reads, 4);  // simple slices, flag, python ids, python-stack slices
    EXPECT_EQ(ids, (SliceIdSet{1, 2}));
}

}  // namespace
}  // namespace RenderTest
