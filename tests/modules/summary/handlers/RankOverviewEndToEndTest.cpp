// "summary/statistic", "summary/queryComputeDetail" and "summary/queryCommunicationDetail" as
// the front end meets them: ranks imported through "import/action" (a profiler database, a
// JSON trace), then one rank's statistics and detail pages over the WebSocket.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::OperatorSession;

const std::string STATISTIC = "summary/statistic";
const std::string COMPUTE = "summary/queryComputeDetail";
const std::string COMMUNICATION = "summary/queryCommunicationDetail";

// Three AI_CORE tasks of 3, 5 and 2 µs, one AI_VECTOR_CORE task of 4 µs, and two
// communication tasks of type "TRELL", the second one starting at 0.
const std::string RANK_TASKS =
    "INSERT INTO STRING_IDS(id, value) VALUES (19, 'AI_CORE'), (20, 'AI_VECTOR_CORE'), (21, 'TRELL');"
    "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, "
    "streamId, taskId, modelId, depth) VALUES (10000, 13000, 0, 510, 10, 42, 7, 0, 4, 20, 0, 0), "
    "(14000, 19000, 0, 511, 11, 42, 7, 0, 4, 21, 0, 0), (20000, 22000, 0, 512, 12, 42, 7, 0, 4, 22, 0, 0), "
    "(23000, 27000, 0, 513, 13, 42, 7, 0, 4, 23, 0, 0), (28000, 29000, 0, 514, 14, 42, 7, 0, 4, 24, 0, 0), "
    "(0, 500, 0, 515, 15, 42, 7, 0, 4, 25, 0, 0);"
    "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId, blockNum, mixBlockDim, taskType, opType, inputFormats, "
    "inputDataTypes, inputShapes, outputFormats, outputDataTypes, outputShapes, attrInfo, waitNs, gridDim, blockDim) "
    "VALUES (1, 10, 4, 0, 19, 1, 8, 9, 10, 8, 9, 10, 0, 0, 4, 4), (18, 11, 2, 0, 19, 18, 8, 9, 10, 8, 9, 10, 0, 0, 2, 2), "
    "(1, 12, 6, 0, 19, 1, 8, 9, 10, 8, 9, 10, 0, 0, 6, 6), (18, 13, 1, 0, 20, 18, 8, 9, 10, 8, 9, 10, 0, 0, 1, 1), "
    "(4, 14, 0, 0, 21, 4, 8, 9, 10, 8, 9, 10, 0, 0, 0, 0), (4, 15, 0, 0, 21, 4, 8, 9, 10, 8, 9, 10, 0, 0, 0, 0);";

std::string PageParams(const std::string& rank, long long pageSize, long long page, const std::string& more = "")
{
    return R"({"rankId":")" + rank + R"(","pageSize":)" + std::to_string(pageSize) + R"(,"currentPage":)" +
           std::to_string(page) + more + "}";
}

class RankOverviewEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog();
        Vorn::Test::BuildProfilerProject(data.Path(), "rank", RANK_TASKS);
        db = data.Path() / "rank" / "node" / "dravik_1.db";
        before = Vorn::Test::ReadSqlRows(db, "SELECT COUNT(*) FROM TASK");
        rank = Vorn::Test::DeviceZeroRank(session.Import("rank", data.Path() / "rank", 2));
        ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    }

    rapidjson::Document Ask(const std::string& command, const std::string& params, const std::string& fileId = "")
    {
        return session.AskModule("summary", command, params, fileId.empty() ? rank : fileId);
    }

    rapidjson::Document Statistic(const std::string& timeFlag, const std::string& stepId = "")
    {
        return Ask(STATISTIC, R"({"rankId":"0","timeFlag":")" + timeFlag + R"(","stepId":")" + stepId +
                                  R"(","clusterPath":""})");
    }

    OperatorSession session;
    Vorn::Test::TempDir data{"pendrask-summary-rank"};
    fs::path db;
    std::vector<std::string> before;
    std::string rank;
};

TEST_F(RankOverviewEndToEnd, ComputeStatisticsPerUnitKind)
{
    for (const char* flag : {"compute", "xcompute", "compute_time"}) {
        SCOPED_TRACE(flag);
        const auto answer = Statistic(flag);
        ASSERT_TRUE(answer.IsObject());
        ASSERT_TRUE(answer["result"].GetBool()) << session.Server().ReadLog();
        std::map<std::string, std::pair<double, double>> items;
        for (const auto& item : answer["body"]["summaryStatisticsItemList"].GetArray()) {
            items[item["acceleratorCore"].GetString()] = {item["duration"].GetDouble(), item["utilization"].GetDouble()};
        }
        ASSERT_EQ(items.size(), 2u);
        EXPECT_DOUBLE_EQ(items["AI_CORE"].first, 10);
        EXPECT_DOUBLE_EQ(items["AI_VECTOR_CORE"].first, 4);
        EXPECT_DOUBLE_EQ(items["AI_CORE"].second, 10.0 / 14);
        EXPECT_DOUBLE_EQ(items["AI_VECTOR_CORE"].second, 4.0 / 14);
    }
    // Only the lower-case word selects compute; a profiler database has no communication kinds.
    const auto capital = Statistic("Compute");
    ASSERT_TRUE(capital.IsObject());
    EXPECT_FALSE(capital["result"].GetBool());
    EXPECT_EQ(Vorn::Test::ErrorCode(capital), 3102);
}

TEST_F(RankOverviewEndToEnd, StatisticChecksAndTheMissingDatabase)
{
    EXPECT_TRUE(Statistic("compute", "")["result"].GetBool());
    const std::pair<std::string, std::string> refused[] = {
        {R"("rankId":"","timeFlag":"compute")", "empty rank"},
        {R"("rankId":"0","timeFlag":"")", "empty flag"},
        {R"("rankId":"0'--","timeFlag":"compute")", "quote in rank"},
        {R"("rankId":"0","timeFlag":"compute","stepId":"1'--")", "quote in step"},
    };
    for (const auto& [params, name] : refused) {
        const auto answer = Ask(STATISTIC, "{" + params + R"(,"clusterPath":""})");
        ASSERT_TRUE(answer.IsObject()) << name;
        EXPECT_FALSE(answer["result"].GetBool()) << name;
        EXPECT_EQ(Vorn::Test::ErrorCode(answer), 1101) << name;
        EXPECT_TRUE(session.HeartCheck());
    }
    const auto none = Ask(STATISTIC, R"({"rankId":"9","timeFlag":"compute","clusterPath":"/no/cluster"})", "nofile");
    ASSERT_TRUE(none.IsObject());
    EXPECT_TRUE(none["result"].GetBool());
    EXPECT_EQ(none["body"]["summaryStatisticsItemList"].Size(), 0u);
    EXPECT_TRUE(session.HeartCheck());
    EXPECT_FALSE(session.LogLines("Failed to get trace database in cluster.").empty());
}

TEST_F(RankOverviewEndToEnd, ComputeDetailPagesInDurationOrder)
{
    const auto ascending = Ask(COMPUTE, PageParams(rank, 2, 1, R"(,"timeFlag":"AI_CORE","orderBy":"duration","order":"ascend")"));
    ASSERT_TRUE(ascending.IsObject());
    ASSERT_TRUE(ascending["result"].GetBool()) << session.Server().ReadLog();
    const auto& page = ascending["body"]["computeDetails"];
    ASSERT_EQ(page.Size(), 2u);
    EXPECT_DOUBLE_EQ(page[0]["duration"].GetDouble(), 2);
    EXPECT_DOUBLE_EQ(page[1]["duration"].GetDouble(), 3);
    EXPECT_EQ(ascending["body"]["totalNum"].GetInt64(), 3);
    EXPECT_EQ(page[0]["blockNum"].GetInt64(), 6);
    EXPECT_STREQ(page[0]["name"].GetString(), "Add_VectorKernel");
    EXPECT_STREQ(page[0]["inputShapes"].GetString(), "8,16");
    EXPECT_STREQ(page[0]["outputFormats"].GetString(), "ND");
    // Milliseconds after the file's first timestamp, at most 4 decimals: 10 µs apart.
    const std::string start2 = page[0]["startTime"].GetString();
    const std::string start3 = page[1]["startTime"].GetString();
    EXPECT_NEAR(std::strtod(start2.c_str(), nullptr) - std::strtod(start3.c_str(), nullptr), 0.01, 1e-9);
    for (const std::string& start : {start2, start3}) {
        const auto point = start.find('.');
        EXPECT_TRUE(point == std::string::npos || start.size() - point - 1 <= 4) << start;
    }

    const auto descending = Ask(COMPUTE, PageParams(rank, 2, 1, R"(,"timeFlag":"AI_CORE","orderBy":"duration","order":"descend")"));
    ASSERT_TRUE(descending.IsObject());
    ASSERT_TRUE(descending["result"].GetBool());
    EXPECT_DOUBLE_EQ(descending["body"]["computeDetails"][0]["duration"].GetDouble(), 5);
    EXPECT_DOUBLE_EQ(descending["body"]["computeDetails"][1]["duration"].GetDouble(), 3);

    // The last page the check allows exists and is empty.
    const auto farthest = Ask(COMPUTE, PageParams(rank, 2, 10000000000LL, R"(,"timeFlag":"AI_CORE")"));
    ASSERT_TRUE(farthest.IsObject());
    EXPECT_TRUE(farthest["result"].GetBool());
    EXPECT_EQ(farthest["body"]["computeDetails"].Size(), 0u);
    EXPECT_EQ(farthest["body"]["totalNum"].GetInt64(), 3);
}

TEST_F(RankOverviewEndToEnd, CommunicationDetailDefaultsToTrell)
{
    const auto answer = Ask(COMMUNICATION, PageParams(rank, 10, 1, R"(,"orderBy":"duration","order":"ascend")"));
    ASSERT_TRUE(answer.IsObject());
    ASSERT_TRUE(answer["result"].GetBool()) << session.Server().ReadLog();
    const auto& page = answer["body"]["communicationDetails"];
    ASSERT_EQ(page.Size(), 2u);
    EXPECT_EQ(answer["body"]["totalNum"].GetInt64(), 2);
    EXPECT_STREQ(page[0]["startTime"].GetString(), "NA");
    EXPECT_DOUBLE_EQ(page[0]["duration"].GetDouble(), 0.5);
    EXPECT_DOUBLE_EQ(page[1]["duration"].GetDouble(), 1);
    EXPECT_STRNE(page[1]["startTime"].GetString(), "NA");
    for (const auto& item : page.GetArray()) {
        EXPECT_EQ(item["waitTime"].GetDouble(), 0);
        EXPECT_STREQ(item["name"].GetString(), "allReduce_101_0_1");
    }
}

TEST_F(RankOverviewEndToEnd, PagingAndTextRefusals)
{
    struct Case {
        const char* name;
        long long pageSize;
        long long page;
        std::string more;
    };
    const Case cases[] = {
        {"page size 0", 0, 1, R"(,"timeFlag":"AI_CORE")"},
        {"page size 1001", 1001, 1, R"(,"timeFlag":"AI_CORE")"},
        {"page size -1", -1, 1, R"(,"timeFlag":"AI_CORE")"},
        {"page 0", 2, 0, R"(,"timeFlag":"AI_CORE")"},
        {"page 10^10 + 1", 2, 10000000001LL, R"(,"timeFlag":"AI_CORE")"},
        {"empty flag", 2, 1, R"(,"timeFlag":"")"},
        {"quote in order", 2, 1, R"(,"timeFlag":"AI_CORE","order":"a'--")"},
    };
    for (const auto& c : cases) {
        for (const std::string& command : {COMPUTE, COMMUNICATION}) {
            SCOPED_TRACE(std::string(c.name) + " " + command);
            const auto answer = Ask(command, PageParams(rank, c.pageSize, c.page, c.more));
            ASSERT_TRUE(answer.IsObject());
            EXPECT_FALSE(answer["result"].GetBool());
            EXPECT_EQ(Vorn::Test::ErrorCode(answer), 1101);
        }
    }
    // The page size is checked before the rank.
    const auto first = Ask(COMPUTE, PageParams("", 0, 1, R"(,"timeFlag":"AI_CORE")"));
    ASSERT_TRUE(first.IsObject());
    EXPECT_EQ(Vorn::Test::ErrorCode(first), 1101);
    for (const long long size : {1LL, 1000LL}) {
        EXPECT_TRUE(Ask(COMPUTE, PageParams(rank, size, 1, R"(,"timeFlag":"AI_CORE")"))["result"].GetBool()) << size;
    }
    EXPECT_TRUE(session.HeartCheck());
}

TEST_F(RankOverviewEndToEnd, AnOrderColumnOutsideThePageIsNeverWritten)
{
    // Passes the text check: the page comes, unordered.
    const auto select =
        Ask(COMPUTE, PageParams(rank, 10, 1, R"x(,"timeFlag":"AI_CORE","order":"ascend","orderBy":"(SELECT 1)")x"));
    ASSERT_TRUE(select.IsObject());
    ASSERT_TRUE(select["result"].GetBool());
    EXPECT_EQ(select["body"]["computeDetails"].Size(), 3u);
    // A semicolon is refused by the text check already.
    const auto drop =
        Ask(COMPUTE, PageParams(rank, 10, 1, R"(,"timeFlag":"AI_CORE","order":"ascend","orderBy":"name; DROP TABLE TASK")"));
    ASSERT_TRUE(drop.IsObject());
    EXPECT_EQ(Vorn::Test::ErrorCode(drop), 1101);
    EXPECT_TRUE(session.HeartCheck());
    EXPECT_FALSE(
        session.LogLines("There is an SQL injection attack on the parameter of orderBy to generate compute sql.").empty());
    EXPECT_EQ(Vorn::Test::ReadSqlRows(db, "SELECT COUNT(*) FROM TASK"), before);
}

TEST_F(RankOverviewEndToEnd, AFileWithoutASummaryDatabase)
{
    const std::pair<std::string, int> commands[] = {{COMPUTE, 3105}, {COMMUNICATION, 3106}};
    for (const auto& [command, code] : commands) {
        const auto answer = Ask(command, PageParams("0", 2, 1, R"(,"timeFlag":"AI_CORE")"), "no-such-file");
        ASSERT_TRUE(answer.IsObject());
        EXPECT_FALSE(answer["result"].GetBool());
        EXPECT_EQ(Vorn::Test::ErrorCode(answer), code) << command;
    }
    // The registry names the key the id resolved to (none here).
    EXPECT_FALSE(session.LogLines("Can't find summary database. FileId=").empty());
}

// An imported JSON trace: communication time overlapped and not, in all steps or one.
TEST(RankOverviewTraceEndToEnd, CommunicationStatisticsOfAnImportedTrace)
{
    Vorn::Test::TempDir data{"pendrask-summary-trace"};
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "python3").Thread(1, 2, "main").Process(9, "Zorbel Hardware");
    trace.Thread(9, 20, "Communication").Thread(9, 21, "Communication(Not Overlapped)");
    trace.Slice(1, 2, "ProfilerStep#1", 50, 350).Slice(1, 2, "ProfilerStep#2", 500, 300);
    trace.Slice(9, 20, "hesk_allReduce_1", 100, 10).Slice(9, 20, "hesk_allReduce_2", 300, 20);
    trace.Slice(9, 20, "hesk_allReduce_3", 600, 30);
    trace.Slice(9, 21, "hesk_allReduce_1", 100, 4).Slice(9, 21, "hesk_allReduce_3", 600, 6);
    Vorn::Test::MakeTrainingRun(data.Path() / "job" / "run0", 0, trace.Text());
    Vorn::Test::BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    const auto cards = Vorn::Test::BackendSession::Cards(backend.Import("job", data.Path() / "job"));
    ASSERT_EQ(cards, std::vector<std::string>{"0"});

    const auto ask = [&backend](const std::string& stepId) {
        return backend.AskModule("summary", STATISTIC,
                                 R"({"rankId":"0","timeFlag":"communication","stepId":")" + stepId +
                                     R"(","clusterPath":""})",
                                 "0");
    };
    const std::pair<std::string, std::pair<double, double>> cases[] = {{"", {50, 10}}, {"1", {26, 4}}};
    for (const auto& [step, expected] : cases) {
        SCOPED_TRACE("step '" + step + "'");
        const auto answer = ask(step);
        ASSERT_TRUE(answer.IsObject());
        ASSERT_TRUE(answer["result"].GetBool()) << backend.Server().ReadLog();
        std::map<std::string, double> durations;
        for (const auto& item : answer["body"]["summaryStatisticsItemList"].GetArray()) {
            durations[item["overlapType"].GetString()] = item["duration"].GetDouble();
        }
        EXPECT_DOUBLE_EQ(durations["Communication(Overlapped)"], expected.first);
        EXPECT_DOUBLE_EQ(durations["Communication(Not Overlapped)"], expected.second);
    }
}

}  // namespace
