#pragma once
// Set-up of the lane-layout, render-engine and flow-point tests: the imported-trace fixture of
// the engine tests with the process's slice cache emptied around each test, a factory that
// serves chosen repositories under chosen meta types, an imported-trace repository whose
// simple slices include the python-function ones, and an in-memory repository that counts
// its calls.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/timeline/cache/BackgroundFills.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "modules/timeline/engine/DataEngine.h"
#include "modules/timeline/engine/RepositoryFactory.h"
#include "modules/timeline/render/SliceRepoHelper.h"
#include "modules/timeline/repository/TextRepository.h"
#include "tests/modules/timeline/engine/TextRepositoryTestSupport.h"

namespace RenderTest {

using namespace Vorn::Module::Timeline;

// Serves the given slice repositories by key; no simulation or flow repositories.
class MapFactory : public RepositoryFactoryInterface {
public:
    explicit MapFactory(std::map<int32_t, std::shared_ptr<IBaseSliceRepo>> repositories)
        : slices(std::move(repositories))
    {
    }
    std::shared_ptr<IBaseSliceRepo> GetSliceRepo(int32_t key) const override
    {
        const auto found = slices.find(key);
        return found == slices.end() ? nullptr : found->second;
    }
    std::shared_ptr<SimulationSliceRepoInterface> GetSimulationSliceRepo(int32_t) const override { return nullptr; }
    std::shared_ptr<FlowRepoInterface> GetFlowRepo(int32_t) const override { return nullptr; }

private:
    std::map<int32_t, std::shared_ptr<IBaseSliceRepo>> slices;
};

// The imported-trace repository, but its simple slices include the track's python-function
// slices, as a profiler repository's do: the plain lane must leave them out itself.
class WholeTrackRepository : public TextRepository {
public:
    void QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out) override
    {
        TextRepository::QuerySimpleSlice(query, out);
        SliceQuery python = query;
        python.cat = PYTHON_FUNCTION_CATEGORY;
        python.startTime = 0;
        python.endTime = INT64_MAX;
        python.timeOffset = 0;
        QuerySliceByCatAndRange(python, out);
    }
};

// A data engine over `repositories`, by meta type.
inline std::shared_ptr<DataEngine> EngineOver(std::map<int32_t, std::shared_ptr<IBaseSliceRepo>> repositories)
{
    auto engine = std::make_shared<DataEngine>();
    engine->SetRepositoryFactory(std::make_shared<MapFactory>(std::move(repositories)));
    return engine;
}

// Slices in memory, every one of whose ids in `pythonIds` is a python-function slice. Counts
// the calls; `ranged` says whether QuerySliceByCatAndRange answers; `duringQuery` runs inside
// QuerySimpleSlice.
class MemoryRepository : public IBaseSliceRepo, public IPythonFuncSlice {
public:
    std::vector<SimpleSlice> slices;
    std::vector<uint64_t> pythonIds;
    bool ranged = true;
    std::function<void()> duringQuery;
    std::atomic<int> simpleCalls{0};
    std::atomic<int> idCalls{0};
    std::atomic<int> flagCalls{0};

    void QuerySimpleSlice(const SliceQuery&, std::vector<SimpleSlice>& out) override
    {
        ++simpleCalls;
        RunDuringQuery();
        out.insert(out.end(), slices.begin(), slices.end());
    }
    void QueryCompeteSlice(const SliceQuery&, const std::vector<uint64_t>&, std::vector<CompeteSlice>&) override {}
    bool QuerySliceDetail(const SliceQuery&, CompeteSlice&) override { return false; }

    void QuerySliceIds(const SliceQuery&, std::vector<uint64_t>& out) override
    {
        ++idCalls;
        RunDuringQuery();
        out.insert(out.end(), pythonIds.rbegin(), pythonIds.rend());  // unsorted on purpose
    }
    bool QuerySliceByCatAndRange(const SliceQuery&, std::vector<SimpleSlice>& out) override
    {
        RunDuringQuery();
        if (!ranged) {
            return false;
        }
        for (const SimpleSlice& slice : slices) {
            if (IsPython(slice.id)) {
                out.push_back(slice);
            }
        }
        return true;
    }
    uint64_t QueryPythonFunction(const SliceQuery&) override
    {
        ++flagCalls;
        RunDuringQuery();
        return pythonIds.size();
    }

    void RunDuringQuery()
    {
        if (duringQuery) {
            duringQuery();
        }
    }

    bool IsPython(uint64_t id) const
    {
        return std::find(pythonIds.begin(), pythonIds.end(), id) != pythonIds.end();
    }
};

// What the thread-stack builder lays a lane out as.
struct Layout {
    SliceIdSet ids;
    uint64_t depthCount = 99;
    SliceDepthMap depths;

    bool operator==(const Layout&) const = default;
};

inline Layout LayOut(SliceRepoHelper& helper, const SliceQuery& query)
{
    Layout layout;
    helper.BuildThreadStack(query, layout.ids, layout.depthCount, layout.depths);
    return layout;
}

// A data engine over the backend's own repositories.
inline std::shared_ptr<DataEngine> FactoryEngine()
{
    auto engine = std::make_shared<DataEngine>();
    engine->SetRepositoryFactory(std::make_shared<RepositoryFactory>());
    return engine;
}

// The imported-trace fixture with the process's slice cache emptied before and after, and
// the background fills finished.
class LaneFixture : public EngineTest::TextRepositoryFixture {
protected:
    void SetUp() override
    {
        TextRepositoryFixture::SetUp();
        BackgroundFills::Instance().WaitIdle();
        RepoSliceCache::Instance().Clear();
    }
    void TearDown() override
    {
        // Background reads of the test's file end before the file goes.
        BackgroundFills::Instance().WaitIdle();
        RepoSliceCache::Instance().Clear();
        TextRepositoryFixture::TearDown();
    }

    // An imported-trace query of the fixture's file (meta type 27).
    static SliceQuery TextQuery(uint64_t trackId, uint64_t start, uint64_t end, uint64_t offset = 0)
    {
        SliceQuery query = Query(trackId, start, end, offset);
        query.metaType = Vorn::Protocol::MetaTypeValue(Vorn::Protocol::MetaType::Text);
        return query;
    }

    // The cache key of the track: the fixture's file, as the cache keys what a rank id means.
    static std::string TrackKey(uint64_t trackId)
    {
        return RepoSliceCache::MakeTrackKey(RepoSliceCache::CachePrefix(TextQuery(trackId, 0, 0)), trackId);
    }
};

}  // namespace RenderTest
