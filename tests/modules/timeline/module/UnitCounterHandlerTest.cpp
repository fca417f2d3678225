// "unit/counter" in-process: a counter lane of a registered imported trace, host and platform
// lane keys, and failing reads on a database double.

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
#include "modules/timeline/handler/QueryUnitCounterHandler.h"
#include "tests/modules/timeline/engine/TextRepositoryTestSupport.h"
#include "tests/modules/timeline/module/SearchTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Protocol::UnitCounterRequest;
using Vorn::Protocol::UnitCounterResponse;
using Vorn::Test::Call;
using Vorn::Test::LogCapture;

constexpr uint64_t MIN_TIMESTAMP = 1000;

// 20001 samples of "power" in process "300", one per ns from the minimum, value {"w": i}.
const char* SAMPLES = R"(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
INSERT INTO counter (name, pid, timestamp, cat, args)
    SELECT 'power', '300', 1000 + i, 'counter', '{"w":' || i || '}' FROM n;
)";

// Delivers one sample, then fails; records the rank it was asked for.
class FailingCounterDouble : public VirtualTraceDatabase {
public:
    explicit FailingCounterDouble(std::shared_ptr<std::string> askedRank)
        : VirtualTraceDatabase(std::make_shared<std::recursive_mutex>()), rank(std::move(askedRank))
    {
    }
    bool OpenDb(const std::string& path, bool /* clear */) override
    {
        SetDbPath(path);
        return true;
    }
    bool QueryUnitCounter(const Vorn::Protocol::UnitCounterParams& params, uint64_t /* minTimestamp */,
                          std::vector<Vorn::Protocol::UnitCounterPoint>& samples) override
    {
        *rank = params.rankId;
        samples.push_back({1, "2"});
        return false;
    }

private:
    std::shared_ptr<std::string> rank;
};

class UnitCounterHandlerTest : public EngineTest::TextRepositoryFixture {
protected:
    void SetUp() override
    {
        TextRepositoryFixture::SetUp();
        Vorn::Module::TraceTimeManager::Instance().Reset();
        Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, MIN_TIMESTAMP + 1000000);
    }
    void TearDown() override
    {
        Vorn::Module::TraceTimeManager::Instance().Reset();
        TextRepositoryFixture::TearDown();
    }

    static std::unique_ptr<UnitCounterRequest> Counter(const std::string& rankId, int64_t start = 0,
                                                       int64_t end = 100000)
    {
        auto request = std::make_unique<UnitCounterRequest>();
        request->params.rankId = rankId;
        request->params.pid = "300";
        request->params.threadName = "power";
        request->params.threadId = "power";
        request->params.metaType = "TEXT";
        request->params.startTime = start;
        request->params.endTime = end;
        return request;
    }

    QueryUnitCounterHandler handler;
};

TEST_F(UnitCounterHandlerTest, ALongCounterIsThinnedToTenThousandJsonSamples)
{
    OpenTrace(TraceSample(SAMPLES));
    const auto answer = Call<UnitCounterResponse>(handler, Counter(EngineTest::LANE));
    ASSERT_TRUE(answer.Succeeded());
    const auto& samples = answer.response->data;
    // The database thins by even index sampling to about 10000 points.
    ASSERT_GE(samples.size(), 10000U);
    ASSERT_LE(samples.size(), 10001U);
    EXPECT_EQ(samples.front().timestamp, 0U);
    EXPECT_EQ(samples.front().value, R"({"w":0})");
    EXPECT_LT(samples[1].timestamp, samples[2].timestamp);
}

TEST_F(UnitCounterHandlerTest, HostLanesReadTheFirstTraceDatabase)
{
    OpenTrace(TraceSample(SAMPLES));
    for (const std::string host : {"Host", "node1Host"}) {
        const auto answer = Call<UnitCounterResponse>(handler, Counter(host, 0, 10));
        EXPECT_TRUE(answer.Succeeded()) << host;
        EXPECT_FALSE(answer.response->data.empty()) << host;
    }
    // Only the exact suffix names a host lane.
    for (const std::string other : {"node1host", "node1Host2"}) {
        EXPECT_EQ(Call<UnitCounterResponse>(handler, Counter(other)).ErrorCode(), CONNECT_DATABASE_FAILED) << other;
    }
}

TEST_F(UnitCounterHandlerTest, RefusalsAndMissingDatabases)
{
    LogCapture log;
    EXPECT_EQ(Call<UnitCounterResponse>(handler, Counter(EngineTest::LANE, 5, 4)).ErrorCode(), REQUEST_PARAMS_ERROR);
    EXPECT_TRUE(log.Contains("unit counter start time is bigger than end time"));
    EXPECT_EQ(Call<UnitCounterResponse>(handler,
                                        Counter(EngineTest::LANE, 0, static_cast<int64_t>(
                                                                         std::numeric_limits<uint64_t>::max())))
                  .ErrorCode(),
              REQUEST_PARAMS_ERROR);
    EXPECT_TRUE(log.Contains("unit counter end time is invalid"));
    // No trace database at all: a host lane is looked up under the empty key.
    EXPECT_EQ(Call<UnitCounterResponse>(handler, Counter("node1Host")).ErrorCode(), CONNECT_DATABASE_FAILED);
    // A platform lane without platform database falls back to the trace databases.
    EXPECT_EQ(Call<UnitCounterResponse>(handler, Counter("#platform")).ErrorCode(), CONNECT_DATABASE_FAILED);
    EXPECT_TRUE(log.Contains("Query unit counter failed to get connection."));
}

TEST_F(UnitCounterHandlerTest, AFailedReadIsAnsweredAsFailedWithWhatWasDelivered)
{
    auto askedRank = std::make_shared<std::string>();
    const Vorn::Test::ScopedTraceDatabase failing("failing", "/double/failing.db", [askedRank] {
        return std::make_unique<FailingCounterDouble>(askedRank);
    });
    // The path selects the database; the database still sees the replaced host rank.
    auto request = Counter("node1Host");
    request->params.dbPath = "/double/failing.db";
    const auto answer = Call<UnitCounterResponse>(handler, std::move(request));
    EXPECT_FALSE(answer.Succeeded());
    EXPECT_EQ(answer.ErrorCode(), QUERY_THREAD_TRACES_SUMMARY_FAILED);
    EXPECT_EQ(answer.response->error->message, "Failed to query unit counter");
    ASSERT_EQ(answer.response->data.size(), 1U);
    // The first trace database goes by its registry key.
    EXPECT_EQ(*askedRank, "/double/failing.db");
}

}  // namespace
