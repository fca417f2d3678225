// The slice detail of the render engine: the fill from the slice record and the self time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/MetaTypeNames.h"
#include "modules/timeline/render/CommunicationDeviceKey.h"
#include "modules/timeline/render/RenderEngine.h"
#include "tests/modules/timeline/render/RenderTestSupport.h"
#include "tests/support/LogCapture.h"

namespace RenderTest {
namespace {

using Vorn::Protocol::ThreadDetailParams;
using Vorn::Protocol::UnitThreadDetailResponse;

const int32_t TEXT_KEY = Vorn::Protocol::MetaTypeValue(Vorn::Protocol::MetaType::Text);

// The memory repository with one slice whose detail it answers.
class DetailRepository : public MemoryRepository {
public:
    std::optional<CompeteSlice> detail;

    bool QuerySliceDetail(const SliceQuery& query, CompeteSlice& out) override
    {
        if (!detail || query.sliceId != std::to_string(detail->id)) {
            return false;
        }
        out = *detail;
        return true;
    }
};

SimpleSlice Row(uint64_t id, uint64_t start, uint64_t end, uint32_t depth)
{
    return SimpleSlice{id, start, end, depth, "row" + std::to_string(id)};
}

class ThreadDetailTest : public ::testing::Test {
protected:
    void SetUp() override { RepoSliceCache::Instance().Clear(); }
    void TearDown() override { RepoSliceCache::Instance().Clear(); }

    // The detail of slice 1, [0, 100] at depth 0, on a track holding it and `children`.
    UnitThreadDetailResponse DetailOver(const std::vector<SimpleSlice>& children, bool pythonStack = false,
                                        const std::vector<uint64_t>& pythonIds = {})
    {
        auto repository = std::make_shared<DetailRepository>();
        CompeteSlice slice;
        slice.id = 1;
        slice.startTime = 0;
        slice.endTime = 100;
        slice.name = "op";
        repository->detail = slice;
        repository->slices = {Row(1, 0, 100, 0)};
        repository->slices.insert(repository->slices.end(), children.begin(), children.end());
        repository->pythonIds = pythonIds;
        engine.SetDataEngine(EngineOver({{TEXT_KEY, repository}}));

        UnitThreadDetailResponse detail;
        engine.QueryThreadDetail(Params("1", pythonStack), detail, 9);
        return detail;
    }

    static ThreadDetailParams Params(const std::string& id, bool pythonStack = false)
    {
        ThreadDetailParams params;
        params.rankId = "rank";
        params.id = id;
        params.metaType = Vorn::Protocol::MetaTypeNames.at(TEXT_KEY);
        params.isPythonStack = pythonStack;
        return params;
    }

    RenderEngine engine;
};

TEST_F(ThreadDetailTest, SelfTimeIsTheDurationLessWhatTheDirectChildrenCover)
{
    struct Case {
        const char* what;
        std::vector<SimpleSlice> children;
        uint64_t selfTime;
    };
    const std::vector<Case> cases = {
        {"no children keeps 0", {}, 0},
        {"grandchildren only keep 0", {Row(2, 10, 30, 2)}, 0},
        {"overlapping children count once", {Row(2, 10, 30, 1), Row(3, 20, 40, 1)}, 70},
        {"a child past the end counts its part inside", {Row(2, 90, 150, 1)}, 90},
        {"a child inside another adds nothing", {Row(2, 10, 50, 1), Row(3, 20, 30, 1)}, 60},
        {"a child before the slice adds nothing", {Row(2, 0, 0, 1), Row(3, 40, 50, 1)}, 90},
        {"children covering everything keep 0", {Row(2, 0, 100, 1)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RepoSliceCache::Instance().Clear();
        EXPECT_EQ(DetailOver(c.children).selfTime, c.selfTime);
    }
}

TEST_F(ThreadDetailTest, PythonStackLanesSweepThePythonFunctionSlices)
{
    // Slice 2 is a python function, slice 3 is not: only 2 counts on a python-stack lane.
    const std::vector<SimpleSlice> children = {Row(2, 10, 30, 1), Row(3, 50, 90, 1)};
    EXPECT_EQ(DetailOver(children, true, {1, 2}).selfTime, 80U);
    RepoSliceCache::Instance().Clear();
    EXPECT_EQ(DetailOver(children, false, {}).selfTime, 40U);
}

TEST_F(ThreadDetailTest, TheBodyTakesTheSliceTimesAndTextsAndNothingCommunication)
{
    auto repository = std::make_shared<DetailRepository>();
    CompeteSlice slice;
    slice.id = 7;
    slice.startTime = 1'700'000'000'000'000'000;
    slice.endTime = 1'700'000'000'000'000'250;
    slice.name = "MatMul";
    slice.args = R"({"a":1})";
    slice.modelStreamIds = {"s1", "s2"};
    slice.inputShapes = "1,2";
    slice.inputDataTypes = "FLOAT";
    slice.inputFormats = "ND";
    slice.outputShapes = "3";
    slice.outputDataTypes = "INT8";
    slice.outputFormats = "NZ";
    repository->detail = slice;
    engine.SetDataEngine(EngineOver({{TEXT_KEY, repository}}));

    Vorn::Test::LogCapture log;
    UnitThreadDetailResponse detail;
    detail.modelStreamIds = {"stale"};
    engine.QueryThreadDetail(Params("7"), detail, 9);
    EXPECT_EQ(detail.duration, 250U);
    EXPECT_EQ(detail.rawStartTime, slice.startTime);
    EXPECT_EQ(detail.rawEndTime, slice.endTime);
    EXPECT_EQ(detail.title, "MatMul");
    EXPECT_EQ(detail.args, slice.args);
    EXPECT_EQ(detail.modelStreamIds, slice.modelStreamIds);
    EXPECT_EQ(detail.inputShapes, "1,2");
    EXPECT_EQ(detail.inputDataTypes, "FLOAT");
    EXPECT_EQ(detail.inputFormats, "ND");
    EXPECT_EQ(detail.outputShapes, "3");
    EXPECT_EQ(detail.outputDataTypes, "INT8");
    EXPECT_EQ(detail.outputFormats, "NZ");
    EXPECT_FALSE(detail.transitTime.has_value());
    EXPECT_FALSE(detail.waitTime.has_value());
    EXPECT_TRUE(detail.bandwidth.empty());

    UnitThreadDetailResponse missing;
    missing.modelStreamIds = {"stale"};
    engine.QueryThreadDetail(Params("8"), missing, 9);
    EXPECT_EQ(missing.duration, 0U);
    EXPECT_EQ(missing.rawStartTime, 0U);
    EXPECT_EQ(missing.selfTime, 0U);
    EXPECT_TRUE(missing.title.empty());
    EXPECT_TRUE(missing.modelStreamIds.empty());
    EXPECT_TRUE(log.Records().empty());
}

TEST_F(ThreadDetailTest, AnUnknownMetaTypeThrowsAndFillsNothing)
{
    ThreadDetailParams params = Params("1");
    params.metaType = "no such lane";
    UnitThreadDetailResponse detail;
    detail.title = "kept";
    EXPECT_THROW(engine.QueryThreadDetail(params, detail, 9), std::bad_optional_access);
    EXPECT_EQ(detail.title, "kept");
}

TEST(CommunicationDeviceKeyTest, TheDeviceIdIsTheDigitsAfterTheClusterPrefix)
{
    struct Case {
        const char* cluster;
        const char* rank;
        std::optional<std::string> device;
    };
    const std::vector<Case> cases = {
        {"x", "x x_3", "3"},   {"", "3", "3"},      {"x", "3", "3"},      {"x", "x x_3a", std::nullopt},
        {"x", "x x_", std::nullopt}, {"", "", std::nullopt}, {"y", "h x_3", std::nullopt}, {"", "h 12", "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cluster) + " / " + c.rank);
        RankInfo record;
        record.clusterId = c.cluster;
        record.rankId = c.rank;
        EXPECT_EQ(DeviceIdOfRankRecord(record), c.device);
    }
}

}  // namespace
}  // namespace RenderTest
