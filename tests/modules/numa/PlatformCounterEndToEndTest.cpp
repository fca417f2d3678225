// "unit/counter" of the platform-metric tracks over the WebSocket, after an "import/action" of
// generated profiler databases that carry the four NUMA tables: the points of a level, and
// hostile or broken inputs each answered once while the backend goes on serving.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/modules/numa/NumaImportFixture.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::NumaRows;

// Two sockets of two NUMA nodes each. Level 1 (socket 0, node 0, DRAM read in GB/s) samples
// 5, 5, 7, 7, 5 from ts 1000 every 10; level 2 12.5 twice; level 3 a percentage; level 4 a
// unit holding a quote; level 5 no unit; level 6 no samples. One sample of level 77 (no level
// row) at ts 900 is the smallest sample time.
std::string TwoSocketSql()
{
    NumaRows rows;
    const int64_t socket0 = rows.Title("Socket 0");
    const int64_t socket1 = rows.Title("Socket 1");
    std::vector<int64_t> nodes;
    for (int i = 0; i < 4; ++i) {
        nodes.push_back(rows.Title("NUMA " + std::to_string(i)));
    }
    const int64_t dram = rows.Title("DRAM Read Bandwidth", "GB/s", "reads");
    const int64_t hits = rows.Title("Hit Ratio", "%");
    const int64_t quoted = rows.Title("Odd", R"(G"B)");
    const int64_t plain = rows.Title("Plain");
    const int64_t levels[] = {rows.Level(socket0, nodes[0], dram), rows.Level(socket0, nodes[1], dram),
                              rows.Level(socket1, nodes[2], hits), rows.Level(socket1, nodes[3], quoted),
                              rows.Level(socket1, nodes[3], plain), rows.Level(socket1, nodes[2], dram)};
    rows.Samples(levels[0], {{1000, 5}, {1010, 5}, {1020, 7}, {1030, 7}, {1040, 5}});
    rows.Samples(levels[1], {{1000, 12.5}, {1050, 12.5}});
    rows.Samples(levels[2], {{1000, 40}, {1020, 60}});
    rows.Sample(levels[3], 1100, 1);
    rows.Sample(levels[4], 1200, 2);
    rows.Sample(77, 900, 3);
    for (const int64_t level : levels) {
        rows.Scaling(level, 100);
    }
    return rows.Sql();
}

class PlatformCounterEndToEnd : public Vorn::Test::NumaImportFixture {
protected:
    std::string ImportDb(const std::string& project, const std::string& numaSql)
    {
        return NumaImportFixture::ImportDb(project, numaSql).platform;
    }

    rapidjson::Document Counter(const std::string& rank, const std::string& threadId, uint64_t start = 0,
                                uint64_t end = 0)
    {
        return backend.Ask("unit/counter", R"({"rankId":")" + rank + R"(","pid":"","threadName":"metric","threadId":)" +
                                               Vorn::Test::JsonText(threadId) + R"(,"startTime":)" + std::to_string(start) +
                                               R"(,"endTime":)" + std::to_string(end) + R"(,"dbPath":""})");
    }

    // "timestamp value; " per point of a successful answer; "failed <code>" otherwise.
    static std::string Points(const rapidjson::Document& answer)
    {
        if (!answer.IsObject()) {
            return "no answer";
        }
        if (!answer["result"].GetBool()) {
            EXPECT_EQ(answer["body"]["data"].Size(), 0U) << BackendSession::Text(answer);
            return "failed " + std::to_string(answer["error"]["code"].GetInt());
        }
        std::string text;
        for (const auto& point : answer["body"]["data"].GetArray()) {
            text += std::to_string(point["timestamp"].GetUint64()) + " " + BackendSession::Text(point["value"]) + "; ";
        }
        return text;
    }

};

TEST_F(PlatformCounterEndToEnd, PointsOfALevelRelativeToTheSmallestSampleTime)
{
    const std::string platform = ImportDb("numa", TwoSocketSql());
    ASSERT_FALSE(platform.empty());
    struct Case {
        std::string threadId;
        uint64_t start;
        uint64_t end;
        std::string points;
    };
    const std::vector<Case> cases = {
        {"1", 0, 0, R"(100 {"GB/s":5.0}; 120 {"GB/s":7.0}; 140 {"GB/s":5.0}; )"},
        {"2", 0, 0, R"(100 {"GB/s":12.5}; )"},
        {"3", 0, 0, R"(100 {"%":40.0}; 120 {"%":60.0}; )"},
        {"4", 0, 0, R"(200 {"G\"B":1.0}; )"},
        {"5", 0, 0, R"(300 {"Value":2.0}; )"},
        {"6", 0, 0, ""},
        {"", 0, 0, ""},
        // A window of the origin-relative times 115..135: the samples 1020 and 1030.
        {"1", 115, 135, R"(120 {"GB/s":7.0}; )"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Points(Counter(platform, c.threadId, c.start, c.end)), c.points) << c.threadId;
    }
}

TEST_F(PlatformCounterEndToEnd, BadRequestsAndBrokenTablesAreAnsweredOnce)
{
    const std::string platform = ImportDb("numa", TwoSocketSql());
    ASSERT_FALSE(platform.empty());
    const std::vector<std::string> hostile = {"'; DROP TABLE NUMA_METRICS; --", "--", ";", "\"'"};
    for (const auto& threadId : hostile) {
        EXPECT_EQ(Points(Counter(platform, threadId)), "failed 3118") << threadId;
        ASSERT_TRUE(backend.HeartCheck()) << threadId;
    }
    EXPECT_NE(Points(Counter("nobody#platform", "1")).find("failed"), std::string::npos);
    ASSERT_TRUE(backend.HeartCheck());
    // Still all there: nothing of a request reached SQL as text.
    EXPECT_EQ(Points(Counter(platform, "1", 115, 135)), R"(120 {"GB/s":7.0}; )");

    // The file removed under the open connection: answered, and the backend goes on.
    fs::remove(db);
    const auto removed = Counter(platform, "2");
    EXPECT_TRUE(removed.IsObject());
    ASSERT_TRUE(backend.HeartCheck());

    // Text where numbers belong, and samples without their level rows.
    NumaRows textual;
    textual.Raw("INSERT INTO NUMA_TITLES_NAMES VALUES ('one', 'Socket 0', 'd', 'GB/s', 'no');"
                "INSERT INTO NUMA_LEVELS_HIERARCHY_NAMES VALUES ('one', 'x', 'y');"
                "INSERT INTO NUMA_METRICS VALUES ('late', '1', 'high'), (5, 1, 'x'), ('9e999', 1, 2);"
                "INSERT INTO NUMA_SCALING_VALUES VALUES ('1', 'big');");
    const std::string textualPlatform = ImportDb("textual", textual.Sql());
    for (const std::string threadId : {"1", "0", ""}) {
        EXPECT_TRUE(Counter(textualPlatform, threadId).IsObject()) << threadId;
        ASSERT_TRUE(backend.HeartCheck());
    }
    NumaRows orphans;
    orphans.Title("Socket 0", "GB/s");
    orphans.Samples(1, {{10, 1}, {20, 2}});
    orphans.Scaling(1, 5);
    const std::string orphanPlatform = ImportDb("orphans", orphans.Sql());
    EXPECT_EQ(Points(Counter(orphanPlatform, "1")), R"(0 {"Value":1.0}; 10 {"Value":2.0}; )");
    ASSERT_TRUE(backend.HeartCheck());
}

// Infinite samples among normal ones: each point keeps its "value", drawn as 0 (as the
// overview counts a value it cannot show), and equal neighbours still make one point.
TEST_F(PlatformCounterEndToEnd, InfiniteSamplesAreDrawnAsZero)
{
    constexpr double INF = std::numeric_limits<double>::infinity();
    NumaRows rows;
    const int64_t socket = rows.Title("Socket 0");
    const int64_t dram = rows.Title("DRAM Read Bandwidth", "GB/s");
    const int64_t level = rows.Level(socket, rows.Title("NUMA 0"), dram);
    rows.Samples(level, {{100000000, 5}, {200000000, INF}, {300000000, -INF}, {400000000, 0}, {500000000, 5},
                         {600000000, INF}});
    rows.Scaling(level, 100);
    const std::string platform = ImportDb("infinite", rows.Sql());
    ASSERT_FALSE(platform.empty());
    const auto answer = Counter(platform, std::to_string(level));
    ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool()) << BackendSession::Text(answer);
    for (const auto& point : answer["body"]["data"].GetArray()) {
        EXPECT_TRUE(point.HasMember("value")) << BackendSession::Text(point);
    }
    EXPECT_EQ(Points(answer), R"(0 {"GB/s":5.0}; 100000000 {"GB/s":0.0}; 400000000 {"GB/s":5.0}; )"
                              R"(500000000 {"GB/s":0.0}; )");
}

}  // namespace
