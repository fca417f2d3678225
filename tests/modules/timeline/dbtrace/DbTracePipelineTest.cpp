// The pipeline view's queries and the byte-alignment data of a profiler database.

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/modules/timeline/dbtrace/DbTraceDerivationSupport.h"
#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerFlowFixture.h"

namespace DbTraceTest {
namespace {

using Vorn::Module::Communication::ByteAlignmentOperatorInfo;
using Vorn::Module::Communication::ByteAlignmentTaskInfo;
using Vorn::Module::Timeline::TraceSql::TimeRange;
using Vorn::Protocol::TraceSliceItem;
using Vorn::Test::LogCapture;
using Vorn::Test::ProfilerFlowFixture;

constexpr uint64_t OFFSET = 500;
const TimeRange EVERYTHING{OFFSET, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())};

// name, startTime, duration, endTime, depth, tid, pid, id, type (cname), connection id (extra)
auto Fields(const TraceSliceItem& item)
{
    return std::make_tuple(item.name, item.startTime, item.duration, item.endTime, item.depth, item.threadId,
                           item.processId, item.id, item.cname, item.extra);
}

using ItemFields = decltype(Fields(TraceSliceItem()));

std::vector<ItemFields> AllFields(const std::vector<TraceSliceItem>& items)
{
    std::vector<ItemFields> fields;
    for (const TraceSliceItem& item : items) {
        fields.push_back(Fields(item));
    }
    return fields;
}

class DbTracePipelineTest : public DbTraceFixture {
protected:
    // Builds the file, opens it and runs the import's category unit.
    std::unique_ptr<DbTraceDataBase> OpenWithCategories(const ProfilerDbBuilder& builder)
    {
        path = Build(builder);
        auto database = Open(path);
        EXPECT_TRUE(database && database->CreateConnectionCatsTable());
        return database;
    }

    std::string path;
};

// ---- Forward/backward phases from the flows ----

TEST_F(DbTracePipelineTest, PhasesOfTheForwardBackwardFlows)
{
    auto database = OpenWithCategories(ProfilerFlowFixture::Sample());
    ASSERT_TRUE(database);
    std::vector<TraceSliceItem> items;
    ASSERT_TRUE(database->QueryFwdBwdDataByFlow("rank-7", OFFSET, EVERYTHING, items));
    // Pairs by forward start: (10000, 15200), (10200, 15000), (11000, 16200), (11200, 16000).
    // The backward order turns after pairs 2 and 4: micro-batch 0 is pairs 1-2 (from pair 1's
    // forward start to its backward end), micro-batch 1 pairs 3-4.
    EXPECT_EQ(AllFields(items), (std::vector<ItemFields>{
                                    {"0", 9500, 300, 9800, 0, "FP/BP", "rank-7", "", "FP", ""},
                                    {"0", 14500, 300, 14800, 0, "FP/BP", "rank-7", "", "BP", ""},
                                    {"1", 10500, 300, 10800, 0, "FP/BP", "rank-7", "", "FP", ""},
                                    {"1", 15500, 300, 15800, 0, "FP/BP", "rank-7", "", "BP", ""},
                                }));
    // The range bounds the stretch's forward start (absolute).
    items.clear();
    ASSERT_TRUE(database->QueryFwdBwdDataByFlow("rank-7", OFFSET, {10500, 11000}, items));
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0].startTime, 10500U);
}

TEST_F(DbTracePipelineTest, EveryTwoCallsOfOneFlowMakeAPair)
{
    auto database = OpenWithCategories(Sample().Sql(ProfilerFlowFixture::ForwardBackwardTripleRows()));
    ASSERT_TRUE(database);
    std::vector<TraceSliceItem> items;
    database->QueryFwdBwdDataByFlow("0", OFFSET, EVERYTHING, items);
    // The pairs stay in the connection's temporary table until the next call.
    const std::unique_ptr<Vorn::Module::SqliteStatement> statement = database->CreatePreparedStatement(
        "SELECT fwdStart, bwdStart, rowNum FROM temp.tmpFwdbwdFlow ORDER BY fwdStart, bwdStart");
    ASSERT_TRUE(statement);
    const auto rows = statement->ExecuteQuery();
    ASSERT_TRUE(rows);
    std::vector<std::pair<int64_t, int64_t>> pairs;
    std::vector<int64_t> numbers;
    while (rows->Next()) {
        pairs.emplace_back(rows->GetInt64("fwdStart"), rows->GetInt64("bwdStart"));
        numbers.push_back(rows->GetInt64("rowNum"));
    }
    // Flow 710 of three calls; flow 720 of one call gives none. Pairs are numbered by forward
    // start (the two pairs of the first call in either order).
    EXPECT_EQ(pairs, (std::vector<std::pair<int64_t, int64_t>>{{20000, 21000}, {20000, 22000}, {21000, 22000}}));
    ASSERT_EQ(numbers.size(), 3U);
    EXPECT_EQ(numbers[2], 3);
    EXPECT_EQ(numbers[0] + numbers[1], 3);
}

TEST_F(DbTracePipelineTest, WithoutFlowCategoriesOrForwardBackwardFlows)
{
    const std::string noCategories = Build(ProfilerFlowFixture::Sample(), "plain");
    auto database = Open(noCategories);
    ASSERT_TRUE(database);
    std::vector<TraceSliceItem> items(1);
    {
        LogCapture log;
        EXPECT_FALSE(database->QueryFwdBwdDataByFlow("0", OFFSET, EVERYTHING, items));
        EXPECT_TRUE(log.Contains("Failed to check dependent table for query fwdbwd data in the DB scenario."));
    }
    // The four tables are there, but the sample has no forward/backward flow.
    auto sample = OpenWithCategories(Sample());
    ASSERT_TRUE(sample);
    LogCapture log;
    EXPECT_FALSE(sample->QueryFwdBwdDataByFlow("0", OFFSET, EVERYTHING, items));
    EXPECT_TRUE(log.Contains("Failed to query fwd/bwd data due to empty result."));
    EXPECT_EQ(items.size(), 1U);
}

TEST_F(DbTracePipelineTest, ProfilerTableNamedLikeThePairTableIsLeftAlone)
{
    auto database = OpenWithCategories(
        ProfilerFlowFixture::Sample().Sql("CREATE TABLE tmpFwdbwdFlow (x INTEGER); INSERT INTO tmpFwdbwdFlow VALUES (1);"));
    ASSERT_TRUE(database);
    std::vector<TraceSliceItem> items;
    EXPECT_TRUE(database->QueryFwdBwdDataByFlow("0", OFFSET, EVERYTHING, items));
    EXPECT_TRUE(database->QueryFwdBwdDataByFlow("0", OFFSET, EVERYTHING, items));
    EXPECT_EQ(items.size(), 8U);
    EXPECT_EQ(ReadColumn(path, "SELECT x FROM main.tmpFwdbwdFlow"), std::vector<std::string>{"1"});
}

TEST_F(DbTracePipelineTest, ConnectionsRunningThePhaseQueryTogetherEachGetTheirRows)
{
    auto first = OpenWithCategories(ProfilerFlowFixture::Sample());
    auto second = Open(path);
    ASSERT_TRUE(first && second);
    std::atomic<int> failures{0};
    const auto run = [&failures](DbTraceDataBase& database) {
        for (int round = 0; round < 25; ++round) {
            std::vector<TraceSliceItem> items;
            if (!database.QueryFwdBwdDataByFlow("0", OFFSET, EVERYTHING, items) || items.size() != 4) {
                ++failures;
            }
        }
    };
    std::thread one(run, std::ref(*first));
    std::thread other(run, std::ref(*second));
    one.join();
    other.join();
    EXPECT_EQ(failures.load(), 0);
}

// ---- Point-to-point and send/receive operators ----

TEST_F(DbTracePipelineTest, PointToPointOperatorsOnceForEachTaskStartingWithThem)
{
    auto database = OpenWithCategories(ProfilerFlowFixture::Sample());
    ASSERT_TRUE(database);
    std::vector<TraceSliceItem> items;
    ASSERT_TRUE(database->QueryP2PCommunicationOpData("0", OFFSET, EVERYTHING, items));
    EXPECT_EQ(AllFields(items), (std::vector<ItemFields>{
                                    {"trellop_send_1", 6500, 200, 0, 0, "0", "42", "", "SEND", ""},
                                    {"trellop_receive_2", 6800, 200, 0, 0, "0", "42", "", "RECV", ""},
                                    {"trellop_batchsendrecv_3", 7100, 300, 0, 0, "0", "42", "", "BATCH_SEND_RECV", ""},
                                }));
    items.clear();
    ASSERT_TRUE(database->QueryP2PCommunicationOpData("0", OFFSET, {7300, 7500}, items));
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].name, "trellop_receive_2");

    LogCapture log;
    items.clear();
    EXPECT_FALSE(database->QueryP2PCommunicationOpData("", OFFSET, EVERYTHING, items));
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(log.Contains("Failed to query p2p operator data due to null statement or empty rand id."));
}

TEST_F(DbTracePipelineTest, SendReceiveOperatorsWithTheConnectionIdsTheProfilerWrote)
{
    // The profiler's file without opConnectionId: the import's reset adds it empty.
    ProfilerDbBuilder::SchemaOptions raw;
    raw.raw = true;
    path = Build(ProfilerFlowFixture::Sample(raw));
    auto database = Open(path);
    ASSERT_TRUE(database);
    database->InitOverlapAnalysisTable();
    std::vector<TraceSliceItem> items;
    ASSERT_TRUE(database->QueryCommunicationOpsWithConnectionId(items));
    // op 6 has no name string; op 1 ("allReduce...") is neither.
    const std::vector<ItemFields> expected{
        {"trellop_send_1", 7000, 200, 7200, 0, "", "", "", "SEND", ""},
        {"trellop_receive_2", 7300, 200, 7500, 0, "", "", "", "RECV", ""},
        {"trellop_batchsendrecv_3", 7600, 300, 7900, 0, "", "", "", "BATCH_SEND_RECV", ""},
    };
    EXPECT_EQ(AllFields(items), expected);

    Exec(path, "UPDATE COMMUNICATION_OP SET opConnectionId = '77-1' WHERE opId = 4;");
    items.clear();
    ASSERT_TRUE(database->QueryCommunicationOpsWithConnectionId(items));
    ASSERT_EQ(items.size(), 3U);
    EXPECT_EQ(items[1].extra, "77-1");
}

// ---- Marker step phases ----

TEST_F(DbTracePipelineTest, StepPhasesFromTheMarkerTable)
{
    auto database = OpenWithCategories(ProfilerFlowFixture::Sample());
    ASSERT_TRUE(database);
    std::vector<TraceSliceItem> items;
    ASSERT_TRUE(database->QueryFwdBwdDataFromKvix(items));
    EXPECT_EQ(AllFields(items), (std::vector<ItemFields>{
                                    {"step_1", 1000, 900, 1900, 0, "FP/BP", "", "", "1", ""},
                                    {"step_1", 2000, 1000, 3000, 0, "FP/BP", "", "", "0", ""},
                                    // ends before it starts: no length; a negative type reads 0
                                    {"step_2", 4000, 0, 3900, 0, "FP/BP", "", "", "0", ""},
                                }));

    auto without = Open(Build(Sample(), "without"));
    ASSERT_TRUE(without);
    LogCapture log;
    items.clear();
    EXPECT_FALSE(without->QueryFwdBwdDataFromKvix(items));
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(log.Contains("Failed to prepare sql for query fwd/bwd data from kvix in the DB scenario."));
}

// ---- Byte alignment ----

TEST_F(DbTracePipelineTest, ByteAlignmentListsEveryCommunicationOperatorWithItsTasks)
{
    auto database = OpenWithCategories(ProfilerFlowFixture::Sample());
    ASSERT_TRUE(database);
    std::vector<ByteAlignmentOperatorInfo> operators(1);
    operators[0].name = "kept";
    ASSERT_TRUE(database->QueryByteAlignmentAnalyzerData(operators));
    // By name; the task of "allReduce_101_0_1" is dropped (no "trellop" operator).
    const std::vector<ByteAlignmentOperatorInfo> expected{
        {"kept", {}, {}},
        {"trellop_batchsendrecv_3", {}, {}},
        {"trellop_receive_2", {}, {ByteAlignmentTaskInfo{0, "SDMA", "ON_CHIP"}}},
        {"trellop_send_1", {ByteAlignmentTaskInfo{4096, "SDMA", "PEER"}}, {ByteAlignmentTaskInfo{1000, "RDMA", "ROCE"}}},
    };
    EXPECT_EQ(operators, expected);
}

TEST_F(DbTracePipelineTest, ByteAlignmentWithoutTheTransportOrLinkTableListsOperatorsOnly)
{
    for (const char* missing : {"ENUM_TRELL_TRANSPORT_TYPE", "ENUM_TRELL_LINK_TYPE"}) {
        ProfilerDbBuilder::SchemaOptions options;
        options.omittedTables = {missing};
        path = Build(ProfilerFlowFixture::Sample(options), missing);
        auto database = Open(path);
        ASSERT_TRUE(database);
        LogCapture log;
        std::vector<ByteAlignmentOperatorInfo> operators;
        EXPECT_TRUE(database->QueryByteAlignmentAnalyzerData(operators));
        EXPECT_EQ(operators, (std::vector<ByteAlignmentOperatorInfo>{{"trellop_batchsendrecv_3", {}, {}},
                                                                     {"trellop_receive_2", {}, {}},
                                                                     {"trellop_send_1", {}, {}}}))
            << missing;
        EXPECT_TRUE(log.Contains("Failed to prepare sql for query byte alignment analyzer small operator data. Error: "))
            << missing;
    }
}

}  // namespace
}  // namespace DbTraceTest
