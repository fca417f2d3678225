// "create/curve" in process, over a service database registered with the inference registry.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/inference/ServitizationContext.h"
#include "modules/inference/ServitizationOpenApi.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/handler/CreateCurveHandler.h"
#include "tests/modules/timeline/module/SearchTestSupport.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Protocol::CreateCurveRequest;
using Vorn::Protocol::CreateCurveResponse;
using Vorn::Test::Call;
using Vorn::Test::ReadSqlColumn;

// Each test runs the handler against its own database file, registered under "svc_0".
// TrackInfoManager is shared by the whole process, so it is cleared before and after each test,
// and so are the registrations held by api.
class CreateCurveHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        api->Reset();
        // Track ids follow the order in which lanes are first seen. Starting from empty gives the
        // first lane id 1, the track_id written into the slices below.
        TrackInfoManager::Instance().Clear();
        // Slices named "" and "step" on the lane that gets the first track id.
        Vorn::Test::TraceDbBuilder()
            .Schema()
            .Sql("INSERT INTO slice (timestamp, duration, name, depth, track_id, end_time) VALUES "
                 "(0, 10, 'step', 0, 1, 10), (15, 5, 'step', 0, 1, 20), (18, 12, 'step', 0, 1, 30),"
                 "(40, 7, '', 0, 1, 47);")
            .Build(db);
        ASSERT_TRUE(api->GetContext()->CreateConnectionPool("svc_0", db.string()));
    }
    void TearDown() override
    {
        api->Reset();
        TrackInfoManager::Instance().Clear();
    }

    Vorn::Test::HandlerAnswer<CreateCurveResponse> Create(const std::string& name, const std::string& type,
                                                          const std::string& tid = "1")
    {
        auto request = std::make_unique<CreateCurveRequest>();
        // Filled by position: most values are strings, so swapped fields would still compile. With
        // the default tid, "svc_0", "1", "1" is the lane that holds the slices.
        request->params = {"svc_0", "1", tid, name, {}, type};
        return Call<CreateCurveResponse>(handler, std::move(request));
    }

    Vorn::Test::TempDir data{"pendrask-create-curve"};
    // Built from data.Path(), so it has to stay declared after data.
    std::filesystem::path db = data.Path() / "profiler.db";
    std::shared_ptr<Vorn::Module::QLV::ServitizationOpenApi> api = Vorn::Module::QLV::ServitizationOpenApi::Create();
    CreateCurveHandler handler{api};
};

TEST_F(CreateCurveHandlerTest, LineAndBubbleViewsOfTheLane)
{
    ASSERT_EQ(TrackInfoManager::Instance().GetTrackId("svc_0", "1", "1"), 1u);
    const struct {
        std::string name;
        std::string type;
        std::string view;
        std::vector<std::string> durations;
    } cases[] = {
        {"step", "1", "step_1_curve", {"10", "5", "12"}},
        {"step", "2", "step_bubble_1_curve", {"5"}},  // the second gap overlaps and is dropped
        {"", "1", "_1_curve", {"7"}},
    };
    // Type "1" yields the durations of the slices with that name in time order, type "2" the gaps
    // between them. For "step" the first gap is 15 - 10 = 5, the second 18 - 20 = -2.
    for (const auto& c : cases) {
        const auto answer = Create(c.name, c.type);
        ASSERT_TRUE(answer.Succeeded()) << c.view;
        EXPECT_EQ(answer.response->curveName, c.view);
        // Reading the database file itself catches an answer that names a view which was never
        // created.
        EXPECT_EQ(ReadSqlColumn(db, "SELECT duration FROM \"" + c.view + "\";"), c.durations) << c.view;
    }
    // A lane seen for the first time gets a new track id, so its view selects nothing.
    const auto fresh = Create("step", "1", "other");
    ASSERT_TRUE(fresh.Succeeded());
    EXPECT_EQ(fresh.response->curveName, "step_2_curve");
    EXPECT_TRUE(ReadSqlColumn(db, "SELECT duration FROM step_2_curve;").empty());
}

TEST_F(CreateCurveHandlerTest, RefusalsAndKindsWithoutView)
{
    // "11" makes sure the type is compared as a whole and not by its first character.
    for (const char* type : {"3", "", "11"}) {
        const auto answer = Create("step", type);
        ASSERT_TRUE(answer.Succeeded()) << type;
        EXPECT_EQ(answer.response->curveName, "") << type;
    }
    // The name becomes part of the view's name, so these are refused even though type "1" is
    // valid.
    for (const char* name : {"a--b", "a b", "x'; DROP TABLE slice; --", "st\"ep"}) {
        EXPECT_EQ(Create(name, "1").ErrorCode(), REQUEST_PARAMS_ERROR) << name;
    }
    // Drops the registration but leaves the file, which is still read below.
    api->Reset();
    const auto unregistered = Create("step", "1");
    EXPECT_EQ(unregistered.ErrorCode(), CONNECT_DATABASE_FAILED);
    EXPECT_EQ(unregistered.response->curveName, "");
    // Comes last so that it covers every call above: none of them left a view behind.
    EXPECT_EQ(ReadSqlColumn(db, "SELECT count(*) FROM sqlite_master WHERE type = 'view';"),
              std::vector<std::string>{"0"});
}

}  // namespace
