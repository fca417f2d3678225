// "unit/threads" and "unit/threadTracesSummary" in-process: over a registered imported trace,
// and over a database double that records the lanes it was asked for.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/TraceTimeManager.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "modules/timeline/handler/QueryThreadTracesSummaryHandler.h"
#include "modules/timeline/handler/QueryThreadsHandler.h"
#include "tests/modules/timeline/engine/TextRepositoryTestSupport.h"
#include "tests/modules/timeline/module/SearchTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Protocol::SearchSliceItem;
using Vorn::Protocol::UnitThreadsParams;
using Vorn::Protocol::UnitThreadsRequest;
using Vorn::Protocol::UnitThreadsResponse;
using Vorn::Protocol::UnitThreadTracesSummaryRequest;
using Vorn::Protocol::UnitThreadTracesSummaryResponse;
using Vorn::Test::Call;
using Vorn::Test::LogCapture;

constexpr uint64_t MIN_TIMESTAMP = 1000;

// Threads of pid "100" beside the sample's: 5 ("500") and 6 ("600"), both named "work" at
// depth 0, one "deep" at depth 3.
const char* LANES = R"(
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES
    (5, '500', '100', 'Five', 5), (6, '600', '100', 'Six', 6);
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, cname, end_time) VALUES
    (30, 10000, 100, 'work', 0, 5, 'cpu_op', NULL, 10100),
    (31, 10010, 40, 'deep', 3, 5, 'cpu_op', NULL, 10050),
    (60, 10200, 50, 'work', 0, 6, 'cpu_op', NULL, 10250),
    (61, 90000, 50, 'work', 0, 6, 'cpu_op', NULL, 90050);
)";

struct RecordedQuery {
    std::mutex mutex;
    UnitThreadsParams params;
    std::vector<uint64_t> trackIds;
    bool fail = false;
};

// Answers "unit/threads" and the lane summary with nothing and records what it was asked.
class LaneDatabaseDouble : public VirtualTraceDatabase {
public:
    explicit LaneDatabaseDouble(std::shared_ptr<RecordedQuery> shared)
        : VirtualTraceDatabase(std::make_shared<std::recursive_mutex>()), recorded(std::move(shared))
    {
    }
    bool OpenDb(const std::string& path, bool /* clear */) override
    {
        SetDbPath(path);
        return true;
    }
    bool QueryThreads(const UnitThreadsParams& params, UnitThreadsResponse& /* out */, uint64_t /* offset */,
                      const std::vector<uint64_t>& trackIds) override
    {
        std::lock_guard<std::mutex> lock(recorded->mutex);
        recorded->params = params;
        recorded->trackIds = trackIds;
        return !recorded->fail;
    }
    bool QueryThreadTracesSummary(const Vorn::Protocol::UnitThreadTracesSummaryParams& /* params */,
                                  std::vector<Vorn::Protocol::TraceSummaryItem>& spans,
                                  uint64_t /* offset */) override
    {
        spans.push_back({1, 2});  // what the database delivered goes with a failure too
        return !recorded->fail;
    }

private:
    std::shared_ptr<RecordedQuery> recorded;
};

SearchSliceItem LaneOf(const std::string& tid, const std::string& pid = "100", const std::string& metaType = "TEXT",
                       bool hidePythonFunction = false)
{
    SearchSliceItem item;
    item.tid = tid;
    item.pid = pid;
    item.metaType = metaType;
    item.hidePythonFunction = hidePythonFunction;
    return item;
}

class LaneStatisticsHandlersTest : public EngineTest::TextRepositoryFixture {
protected:
    void SetUp() override
    {
        TextRepositoryFixture::SetUp();
        Vorn::Module::TraceTimeManager::Instance().Reset();
        Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, MIN_TIMESTAMP + 1000000);
        OpenTrace(TraceSample(LANES));
    }
    void TearDown() override
    {
        Vorn::Module::TraceTimeManager::Instance().Reset();
        TextRepositoryFixture::TearDown();
    }

    static std::unique_ptr<UnitThreadsRequest> Threads(std::vector<SearchSliceItem> lanes,
                                                       const std::string& rankId = EngineTest::LANE)
    {
        auto request = std::make_unique<UnitThreadsRequest>();
        request->params.rankId = rankId;
        request->params.metadataList = std::move(lanes);
        request->params.startTime = 0;
        request->params.endTime = 20000;
        request->params.startDepth = "0";
        request->params.endDepth = "2";
        return request;
    }

    static std::unique_ptr<UnitThreadTracesSummaryRequest> Summary(int64_t start, int64_t end,
                                                                   const std::string& cardId = EngineTest::LANE)
    {
        auto request = std::make_unique<UnitThreadTracesSummaryRequest>();
        request->params.cardId = cardId;
        request->params.processId = "100";
        request->params.metaType = "TEXT";
        request->params.startTime = start;
        request->params.endTime = end;
        return request;
    }

    QueryThreadsHandler threads;
    QueryThreadTracesSummaryHandler summary;
};

TEST_F(LaneStatisticsHandlersTest, ThreadsSumTwoLanesInsideTheWindowAndDepthRange)
{
    const auto answer = Call<UnitThreadsResponse>(threads, Threads({LaneOf("500"), LaneOf("600")}));
    ASSERT_TRUE(answer.Succeeded());
    ASSERT_EQ(answer.response->data.size(), 1U);  // "deep" lies below the range, 61 after the window
    const auto& work = answer.response->data.front();
    EXPECT_EQ(work.title, "work");
    EXPECT_EQ(work.occurrences, 2U);
    EXPECT_EQ(work.wallDuration, 150U);
    EXPECT_EQ(work.processes.at("100"), (std::set<std::string>{"500", "600"}));
}

TEST_F(LaneStatisticsHandlersTest, ThreadsRefuseBadParametersAndUnknownRanks)
{
    auto reversed = Threads({LaneOf("500")});
    reversed->params.startDepth = "3";
    LogCapture log;
    EXPECT_EQ(Call<UnitThreadsResponse>(threads, std::move(reversed)).ErrorCode(), REQUEST_PARAMS_ERROR);
    EXPECT_TRUE(log.Contains("unit threads start depth is bigger than end depth"));

    EXPECT_EQ(Call<UnitThreadsResponse>(threads, Threads({LaneOf("500")}, "no-such-rank")).ErrorCode(),
              CONNECT_DATABASE_FAILED);
    EXPECT_TRUE(log.Contains("Query threads failed to get connection."));
}

TEST_F(LaneStatisticsHandlersTest, ThreadsResolveLanesAndKeyTracksByTheRank)
{
    auto recorded = std::make_shared<RecordedQuery>();
    const Vorn::Test::ScopedTraceDatabase lane("double", "/double/lane.db", [recorded] {
        return std::make_unique<LaneDatabaseDouble>(recorded);
    });
    auto request = Threads({LaneOf("python_stack:42", "42", "VRAX_API", false),
                            LaneOf("pytorch", "42", "PYTORCH_API", false), LaneOf("pytorch", "42", "VRAX_API", false),
                            LaneOf("python_stack:text:7", "100", "VRAX_API", true), LaneOf("9", "100", "VRAX_API")},
                           "double");
    request->params.dbPath = "/double/lane.db";
    ASSERT_TRUE(Call<UnitThreadsResponse>(threads, std::move(request)).Succeeded());

    const auto& lanes = recorded->params.metadataList;
    ASSERT_EQ(lanes.size(), 5U);
    EXPECT_EQ(lanes[0].tid, "pytorch");
    EXPECT_EQ(lanes[0].metaType, "PYTORCH_API");
    EXPECT_TRUE(lanes[0].isPythonStack);
    EXPECT_FALSE(lanes[0].hidePythonFunction);  // as sent
    EXPECT_TRUE(lanes[1].hidePythonFunction);
    EXPECT_FALSE(lanes[2].hidePythonFunction);
    EXPECT_EQ(lanes[3].tid, "7");
    EXPECT_EQ(lanes[3].metaType, "TEXT");
    EXPECT_TRUE(lanes[3].hidePythonFunction);
    EXPECT_FALSE(lanes[4].isPythonStack);
    // A VRAX lane is keyed by the rank even with a path.
    auto& tracks = TrackInfoManager::Instance();
    EXPECT_EQ(recorded->trackIds, (std::vector<uint64_t>{tracks.GetTrackId("double", "42", "pytorch"),
                                                         tracks.GetTrackId("double", "42", "pytorch"),
                                                         tracks.GetTrackId("double", "42", "pytorch"),
                                                         tracks.GetTrackId("double", "100", "7"),
                                                         tracks.GetTrackId("double", "100", "9")}));

    recorded->fail = true;
    EXPECT_EQ(Call<UnitThreadsResponse>(threads, Threads({}, "double")).ErrorCode(), QUERY_THREAD_FAILED);
    EXPECT_TRUE(recorded->trackIds.empty());  // an empty lane list is still asked
}

TEST_F(LaneStatisticsHandlersTest, SummaryGivesTheLaneIntervalsAndSharesTheThreadsWording)
{
    const auto answer = Call<UnitThreadTracesSummaryResponse>(summary, Summary(0, 20000));
    ASSERT_TRUE(answer.Succeeded());
    EXPECT_FALSE(answer.response->data.empty());

    struct Case {
        int64_t start;
        int64_t end;
        std::string log;
    };
    const std::vector<Case> cases = {
        {5, 4, "unit threads start time is bigger than end time"},
        {0, static_cast<int64_t>(std::numeric_limits<uint64_t>::max()), "unit threads end time is invalid"},
    };
    for (const auto& test : cases) {
        LogCapture log;
        EXPECT_EQ(Call<UnitThreadTracesSummaryResponse>(summary, Summary(test.start, test.end)).ErrorCode(),
                  REQUEST_PARAMS_ERROR);
        EXPECT_TRUE(log.Contains(test.log)) << test.log;
    }
    EXPECT_TRUE(Call<UnitThreadTracesSummaryResponse>(summary, Summary(7, 7)).Succeeded());
    LogCapture log;
    EXPECT_EQ(Call<UnitThreadTracesSummaryResponse>(summary, Summary(0, 10, "no-such-card")).ErrorCode(),
              CONNECT_DATABASE_FAILED);
    EXPECT_TRUE(log.Contains("Query thread traces summary failed to get connection."));
}

TEST_F(LaneStatisticsHandlersTest, AFailedSummaryKeepsWhatTheDatabaseDelivered)
{
    auto recorded = std::make_shared<RecordedQuery>();
    recorded->fail = true;
    const Vorn::Test::ScopedTraceDatabase lane("double", "/double/lane.db", [recorded] {
        return std::make_unique<LaneDatabaseDouble>(recorded);
    });
    const auto answer = Call<UnitThreadTracesSummaryResponse>(summary, Summary(0, 10, "double"));
    EXPECT_EQ(answer.ErrorCode(), QUERY_THREAD_TRACES_SUMMARY_FAILED);
    ASSERT_TRUE(answer.response);
    EXPECT_EQ(answer.response->data.size(), 1U);
}

}  // namespace
