// Detail, more-info and Summary list rows of the operator database over imported kernel
// details, with counter columns.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "tests/modules/operator/database/DetailStatementOracle.h"
#include "tests/modules/operator/database/TextSummaryFixture.h"
#include "tests/support/LogCapture.h"

namespace TextSummaryTest {
namespace {

using Vorn::Protocol::OperatorDetailInfoRes;
using Vorn::Protocol::OperatorDetailInfoResponse;
using Vorn::Protocol::OperatorMoreInfoParams;
using Vorn::Protocol::OperatorMoreInfoResponse;
using Vorn::Protocol::OperatorStatisticReqParams;
using Vorn::Test::LogCapture;
using Names = std::vector<std::string>;

// Compared as a set, so column order plays no part. The blank in "mac ratio" makes the queries
// quote the name as one identifier.
const std::set<std::string> COUNTERS = {"aicore_time_us_", "mac ratio"};

// "note" lies before the first counter column and is no counter. Minimum timestamp 1 ms.
KernelTable CounterKernels()
{
    KernelTable table({"note", "aicore_time_us_", "mac ratio"});
    // Values run name, type, core, start, duration, device, input shape, wait time, block number,
    // then the three extra columns. The last Add is the longest kernel at 50 but sits on device 1,
    // so a query for device 0 that lost its device condition would show it first.
    table.Add({"Conv", "Conv2D", "AI_CORE", 2000000, 12.5, "0", "1,3", 1.25, 8, {"n1", "10.5", "0.5"}})
        .Add({"MatMul", "MatMul", "AI_CORE", 0, 4, "0", "", 0, 2, {"n2", "3", "0.25"}})
        .Add({"Add", "Add", "AI_VECTOR_CORE", 3000000, 2, "0", "8,16", 0, 1, {std::nullopt, "1", std::nullopt}})
        .Add({"hesk_allReduce", "allReduce", "TRELL", 4000000, 6})
        .Add({"hesk_send", "send", "COMMUNICATION", 0, 1.23456})
        .Add({"Add", "Add", "AI_CORE", 5000000, 50, "1"});
    return table;
}

// A request for device 0 with no filter, order or page number set; tests change what they need on
// the returned copy. A topK of -1 leaves the rows uncut, while 0 asks for none.
OperatorStatisticReqParams Detail(const std::string& group, int64_t topK)
{
    OperatorStatisticReqParams params;
    params.rankId = "r";
    params.deviceId = "0";
    params.group = group;
    params.topK = topK;
    params.pageSize = 10;
    return params;
}

// The caller still has to name the statistic row: opType for the type groups, opName and shape for
// "Input Shape".
OperatorMoreInfoParams MoreInfo(const std::string& group, const std::string& accCore)
{
    OperatorMoreInfoParams params;
    params.rankId = "r";
    params.deviceId = "0";
    params.group = group;
    params.accCore = accCore;
    params.pageSize = 10;
    return params;
}

// Reads the compare side, which is where a plain request puts its rows; baseline and diff stay
// empty there.
Names NamesOf(const OperatorDetailInfoResponse& response)
{
    Names names;
    for (const auto& row : response.data) {
        names.push_back(row.compare.name);
    }
    return names;
}

Names NamesOf(const std::vector<OperatorDetailInfoRes>& rows)
{
    Names names;
    for (const auto& row : rows) {
        names.push_back(row.name);
    }
    return names;
}

// SetUp runs before each test, so each starts with a newly opened database. Tests rely on this
// because the database object remembers the last level and the counter names it found.
class TextSummaryDetailsTest : public TextSummaryFixture {
protected:
    void SetUp() override
    {
        TextSummaryFixture::SetUp();
        database = Open(CounterKernels());
    }

    // EXPECT is used because ASSERT cannot return from a function with a result. After a failed
    // query the test therefore goes on with whatever the response holds.
    OperatorDetailInfoResponse DetailOf(OperatorStatisticReqParams params)
    {
        OperatorDetailInfoResponse response;
        EXPECT_TRUE(database->QueryDetail(params, response)) << params.group;
        return response;
    }

    std::shared_ptr<TextSummaryDataBase> database;
};

TEST_F(TextSummaryDetailsTest, TopKLongestComputeKernelsWithTheirTextsAndCounters)
{
    // Device 0 has compute durations 12.5, 4 and 2, so two rows are Conv and MatMul.
    // hesk_allReduce, at 6, would come before MatMul if communication kernels were counted. The
    // total is 2, not 3, because it is taken after the top-K cut.
    const OperatorDetailInfoResponse response = DetailOf(Detail("Operator", 2));
    EXPECT_EQ(response.total, 2);
    ASSERT_EQ(NamesOf(response), (Names{"Conv", "MatMul"}));
    const OperatorDetailInfoRes& conv = response.data[0].compare;
    EXPECT_EQ(conv.deviceId, "0");
    EXPECT_EQ(conv.stepId, "1");
    EXPECT_EQ(conv.type, "Conv2D");
    EXPECT_EQ(conv.accCore, "AI_CORE");
    // The start is given in milliseconds from the minimum timestamp: (2000000 - 1000000) / 1000000
    // = 1.0.
    EXPECT_EQ(conv.startTime, "1.0");
    EXPECT_EQ(conv.duration, "12.500");
    EXPECT_EQ(conv.waitTime, "1.250");
    EXPECT_EQ(conv.blockNum, "8");
    EXPECT_EQ(conv.inputShape, "1,3");
    EXPECT_EQ(conv.inputType, "FLOAT16");
    EXPECT_EQ(conv.inputFormat, "ND");
    EXPECT_EQ(conv.outputShape, "4,4");
    EXPECT_EQ(conv.outputType, "FLOAT");
    EXPECT_EQ(conv.outputFormat, "NCHW");
    // The counter with a blank is selected as itself, not as column "mac" named "ratio".
    EXPECT_EQ(conv.pmuValues, (std::map<std::string, std::string>{{"aicore_time_us_", "10.5"}, {"mac ratio", "0.5"}}));
    // A stored start of 0 means no start time, so it gives "NA" and not an offset of -1 ms.
    EXPECT_EQ(response.data[1].compare.startTime, "NA");
    EXPECT_EQ(response.data[1].compare.duration, "4.000");
    EXPECT_EQ(response.pmuHeaders, COUNTERS);
    // The level comes from the first row: Conv, which has an input shape, gives "l1". MatMul,
    // which has none, gives "l0" when it comes first.
    EXPECT_EQ(response.level, "l1");
    EXPECT_TRUE(response.data[0].diff.name.empty() && response.data[0].baseline.name.empty());
}

TEST_F(TextSummaryDetailsTest, ACommunicationGroupCarriesEveryCachedCounterEmpty)
{
    // The cores TRELL and COMMUNICATION both belong to this group. With no cut, the rows come
    // longest first, 6 before 1.23456.
    const OperatorDetailInfoResponse response = DetailOf(Detail("Communication Operator", -1));
    EXPECT_EQ(response.total, 2);
    ASSERT_EQ(NamesOf(response), (Names{"hesk_allReduce", "hesk_send"}));
    EXPECT_EQ(response.data[1].compare.startTime, "NA");
    // Detail durations are texts with three decimals, so 1.23456 rounds up to 1.235.
    EXPECT_EQ(response.data[1].compare.duration, "1.235");
    EXPECT_EQ(response.pmuHeaders, COUNTERS);
    // The counters are NULL in these rows, yet the map must still hold a key for each header, with
    // an empty text as its value.
    for (const auto& row : response.data) {
        EXPECT_EQ(row.compare.pmuValues, (std::map<std::string, std::string>{{"aicore_time_us_", ""}, {"mac ratio", ""}}));
    }
}

TEST_F(TextSummaryDetailsTest, FiltersTopKOrderAndCompareFlag)
{
    auto shape = Detail("Operator", 10);
    shape.filters = {{"inputShape", "1,3"}};
    OperatorDetailInfoResponse response = DetailOf(shape);
    EXPECT_EQ(response.total, 1);
    EXPECT_EQ(NamesOf(response), (Names{"Conv"}));

    // An empty value binds "%%": every row whose column is not NULL.
    auto empty = Detail("Operator", 10);
    empty.filters = {{"name", ""}};
    EXPECT_EQ(DetailOf(empty).total, 3);

    auto literal = Detail("Operator", 10);
    // The percent sign must be matched as a character, and no kernel name contains one. Taken as a
    // wildcard it would match all 3 compute rows.
    literal.filters = {{"name", "%"}};
    EXPECT_EQ(DetailOf(literal).total, 0);

    // Filters follow the top-K cut: the longest kernel is Conv, so MatMul is not among one.
    auto cut = Detail("Operator", 1);
    cut.filters = {{"name", "MatMul"}};
    response = DetailOf(cut);
    EXPECT_EQ(response.total, 0);
    EXPECT_TRUE(response.data.empty());

    // Zero is a real cut to no rows and must not be read as "no limit", which is what -1 means.
    auto none = Detail("Operator", 0);
    response = DetailOf(none);
    EXPECT_EQ(response.total, 0);
    EXPECT_TRUE(response.data.empty());

    // Ascending durations are 2, 4 and 12.5, so the first page of two holds Add and MatMul. Conv
    // falls on the next page, but the total still counts all 3.
    auto ordered = Detail("Operator", 10);
    ordered.orderBy = "duration";
    ordered.order = "ascend";
    ordered.pageSize = 2;
    ordered.current = 1;
    response = DetailOf(ordered);
    EXPECT_EQ(response.total, 3);
    EXPECT_EQ(NamesOf(response), (Names{"Add", "MatMul"}));

    // The compare flag must not switch off paging in this query; QueryDetailList is the call that
    // returns unpaged rows.
    ordered.isCompare = true;
    const OperatorDetailInfoResponse compared = DetailOf(ordered);
    EXPECT_EQ(compared.total, 3);
    EXPECT_EQ(NamesOf(compared), (Names{"Add", "MatMul"}));

    LogCapture log;
    auto semicolon = Detail("Operator", 10);
    // A refused sort column does not fail the query. The order falls back to longest first and
    // "ascend" is dropped with the column: Conv and MatMul come back, where ascending durations
    // would give Add and MatMul.
    semicolon.orderBy = "duration;";
    semicolon.order = "ascend";
    semicolon.pageSize = 2;
    EXPECT_EQ(NamesOf(DetailOf(semicolon)), (Names{"Conv", "MatMul"}));
    EXPECT_EQ(log.Count("[Operator][QueryDetail][GenerateSql] Invalid orderBy. rankId=r, group=Operator, "
                        "cause=orderBy failed SQL validation, suggestion=Use a supported sort column."),
              1u);
}

TEST_F(TextSummaryDetailsTest, AFilterOnAColumnTheStatementLacksFails)
{
    LogCapture log;
    auto params = Detail("Operator", 10);
    // The rows call this column "type". Unlike a refused sort column, an unknown filter column has
    // no fallback: the statement cannot be prepared and the query returns false.
    params.filters = {{"opType", "Conv"}};
    OperatorDetailInfoResponse response;
    EXPECT_FALSE(database->QueryDetail(params, response));
    EXPECT_TRUE(log.Contains("[Operator][QueryDetail][PrepareSql] Failed to prepare the detail id scan."));
}

TEST_F(TextSummaryDetailsTest, TheLevelFollowsTheFirstRowAndIsRememberedForEmptyResults)
{
    // The calls below depend on their order, because a result without rows repeats the level of
    // the last result that had some.
    const auto levelOf = [&](const std::string& name) {
        auto params = Detail("Operator", 10);
        params.filters = {{"name", name}};
        return DetailOf(params).level;
    };
    // No rows have been seen yet, so this is the starting level. The same filter gives "l1" after
    // Conv and "l0" again after MatMul.
    EXPECT_EQ(levelOf("zzz"), "l0");
    EXPECT_EQ(levelOf("Conv"), "l1");
    EXPECT_EQ(levelOf("zzz"), "l1");
    EXPECT_EQ(levelOf("MatMul"), "l0");
    EXPECT_EQ(levelOf("zzz"), "l0");
}

TEST_F(TextSummaryDetailsTest, DetailListsAreUnpagedInStartOrder)
{
    // Both a topK of 1 and the page size are ignored by the list: three rows are expected.
    auto params = Detail("Operator", 1);
    params.isCompare = true;
    std::vector<OperatorDetailInfoRes> rows;
    std::string level;
    ASSERT_TRUE(database->QueryDetailList(params, rows, level, "base"));
    // Latest start first: 3000000, 2000000, then 0. By duration Conv would lead.
    EXPECT_EQ(NamesOf(rows), (Names{"Add", "Conv", "MatMul"}));
    EXPECT_EQ(level, "l1");
    // The list call has no place for headers in its arguments, so they are read from the database
    // object afterwards.
    EXPECT_EQ(database->GetPmuHeaders(), COUNTERS);

    // An empty device id lifts the device condition, which adds the Add kernel of device 1. It
    // started at 5000000 and so comes first.
    params.deviceId.clear();
    rows.clear();
    ASSERT_TRUE(database->QueryDetailList(params, rows, level, ""));
    EXPECT_EQ(NamesOf(rows), (Names{"Add", "Add", "Conv", "MatMul"}));
}

TEST_F(TextSummaryDetailsTest, CounterDiscovery)
{
    // No "aicore_time_us_": no counters, and the next call asks again.
    KernelTable plain({"note"});
    plain.Add({"Conv", "Conv2D", "AI_CORE", 2000000, 1, "0", "1,3", 0, 0, {"x"}});
    auto table = Open(plain);
    OperatorDetailInfoResponse response;
    auto params = Detail("Operator", 10);
    ASSERT_TRUE(table->QueryDetail(params, response));
    EXPECT_TRUE(response.pmuHeaders.empty());
    EXPECT_TRUE(response.data.at(0).compare.pmuValues.empty());
    // The column is added through a separate connection, so the database object is not told of it.
    // The next call can find it only because an empty discovery was not kept as the answer.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(table->GetDbPath().c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, "ALTER TABLE kernel_detail ADD COLUMN aicore_time_us_ TEXT", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    EXPECT_EQ(table->GetPmuColumns(), (std::set<std::string>{"aicore_time_us_"}));

    // A name with "--": logged, none for that call; the names before it stay cached.
    LogCapture log;
    auto injected = Open(KernelTable({"aicore_time_us_", "x--y"}));
    EXPECT_TRUE(injected->GetPmuColumns().empty());
    EXPECT_EQ(log.Count("There is an SQL injection attack on this parameter. error param: x--y"), 1u);
    EXPECT_EQ(injected->GetPmuColumns(), (std::set<std::string>{"aicore_time_us_"}));
}

TEST_F(TextSummaryDetailsTest, MoreInfoOfATypeOrANameAndShapeWithCounters)
{
    // The core is part of the condition: the Add kernel of device 1 ran on AI_CORE and would miss
    // on that count as well as on its device.
    OperatorMoreInfoParams byType = MoreInfo("Operator Type", "AI_VECTOR_CORE");
    byType.opType = "Add";
    OperatorMoreInfoResponse response;
    ASSERT_TRUE(database->QueryMoreInfo(byType, response));
    EXPECT_EQ(response.total, 1);
    ASSERT_EQ(response.data.size(), 1u);
    // A NULL counter is given as an empty text and keeps its key.
    EXPECT_EQ(response.data[0].pmuValues, (std::map<std::string, std::string>{{"aicore_time_us_", "1"}, {"mac ratio", ""}}));
    EXPECT_EQ(response.pmuHeaders, COUNTERS);
    EXPECT_EQ(response.level, "l1");

    OperatorMoreInfoParams byShape = MoreInfo("Input Shape", "AI_CORE");
    byShape.opName = "Conv";
    byShape.shape = "1,3";
    // The response still holds the row of the query before. A size of 1 afterwards shows that rows
    // are replaced and not appended.
    ASSERT_TRUE(database->QueryMoreInfo(byShape, response));
    EXPECT_EQ(response.total, 1);
    ASSERT_EQ(response.data.size(), 1u);
    EXPECT_EQ(response.data[0].duration, "12.500");
    EXPECT_EQ(response.data[0].pmuValues.at("mac ratio"), "0.5");

    // Communication groups read the counter columns too (NULL here).
    OperatorMoreInfoParams communication = MoreInfo("Communication Operator Type", "TRELL");
    communication.opType = "allReduce";
    ASSERT_TRUE(database->QueryMoreInfo(communication, response));
    EXPECT_EQ(response.total, 1);
    ASSERT_EQ(response.data.size(), 1u);
    EXPECT_EQ(response.data[0].name, "hesk_allReduce");
    EXPECT_EQ(response.data[0].pmuValues.size(), 2u);

    OperatorMoreInfoParams filtered = MoreInfo("Operator Type", "AI_CORE");
    filtered.opType = "Conv2D";
    // No match is a successful answer: the query returns true, sets the total to 0 and clears the
    // earlier row.
    filtered.filters = {{"name", "zzz"}};
    ASSERT_TRUE(database->QueryMoreInfo(filtered, response));
    EXPECT_EQ(response.total, 0);
    EXPECT_TRUE(response.data.empty());
}

TEST_F(TextSummaryDetailsTest, MoreInfoPaging)
{
    KernelTable many({"aicore_time_us_"});
    // Durations run from 1.0 to 2001.0, and each counter holds its row's index, so a counter value
    // tells which row was read.
    for (int i = 0; i < 2001; ++i) {
        many.Add({"Relu", "Relu", "AI_CORE", 1000000 + i, 1.0 + i, "0", "8,16", 0, 0, {std::to_string(i)}});
    }
    auto table = Open(many);
    OperatorMoreInfoParams params = MoreInfo("Operator Type", "AI_CORE");
    params.opType = "Relu";
    params.pageSize = 1000;
    // Two full pages take the 2000 longest kernels. Page 3 is left with the shortest, index 0,
    // whose counter is "0".
    params.current = 3;
    OperatorMoreInfoResponse response;
    ASSERT_TRUE(table->QueryMoreInfo(params, response));
    EXPECT_EQ(response.total, 2001);
    ASSERT_EQ(response.data.size(), 1u);
    EXPECT_EQ(response.data[0].pmuValues.at("aicore_time_us_"), "0");

    LogCapture log;
    params.current = 0;
    // Reset so that the 2001 checked below must come from the refused call: the total is filled in
    // even though the page number is rejected.
    response.total = 0;
    EXPECT_FALSE(table->QueryMoreInfo(params, response));
    EXPECT_EQ(response.total, 2001);
    EXPECT_EQ(log.Count("[Operator][QueryMoreInfo][ValidatePagination] Invalid current page. currentPage=0, "
                        "cause=currentPage must be greater than zero, suggestion=Use a positive page number."),
              1u);
}

// ---------------------------------------------------------------------------------------
// The Summary module's lists

TEST_F(TextSummaryDetailsTest, ComputeListOfOneCoreOfEveryDevice)
{
    // The request has no device, so the lists cover all devices; timeFlag carries the core. Names
    // are joined with start times to tell kernels of the same name apart.
    const auto listOf = [&](const std::string& core, const std::string& orderBy, const std::string& order) {
        Vorn::Protocol::ComputeDetailParams params;
        params.timeFlag = core;
        params.currentPage = 1;
        params.pageSize = 10;
        params.orderBy = orderBy;
        params.order = order;
        // Starts with one blank item, so the expected names match only if the query discards what
        // the list held before.
        std::vector<Vorn::Protocol::ComputeDetailItem> rows{{}};
        EXPECT_TRUE(database->QueryComputeDetail(params, rows));
        Names names;
        for (const auto& row : rows) {
            names.push_back(row.name + "@" + row.startTime);
        }
        return names;
    };
    // The core is matched exactly, so the TRELL kernel is absent. A start of 0 is written "0" in
    // this list, not "NA".
    EXPECT_EQ(listOf("COMMUNICATION", "", ""), (Names{"hesk_send@0"}));
    EXPECT_EQ(listOf("AI_CORE", "duration", "descend"), (Names{"Add@4.0", "Conv@1.0", "MatMul@0"}));
    EXPECT_EQ(listOf("AI_CORE", "duration", "ascend"), (Names{"MatMul@0", "Conv@1.0", "Add@4.0"}));
    // A sort column without a direction sorts ascending.
    EXPECT_EQ(listOf("AI_CORE", "duration", ""), (Names{"MatMul@0", "Conv@1.0", "Add@4.0"}));
    // A direction without a column has no effect, and the rows come in the order they were
    // written.
    EXPECT_EQ(listOf("AI_CORE", "", "descend"), (Names{"Conv@1.0", "MatMul@0", "Add@4.0"}));

    LogCapture log;
    // These are refused in the same way: a column that the detail query can filter by but this
    // list does not sort by, a direction placed inside the column name, and a trailing semicolon.
    // Each logs once and falls back to the written order.
    for (const char* orderBy : {"inputShape", "duration desc", "duration;"}) {
        EXPECT_EQ(listOf("AI_CORE", orderBy, "descend"), (Names{"Conv@1.0", "MatMul@0", "Add@4.0"})) << orderBy;
    }
    EXPECT_EQ(log.Count("There is an SQL injection attack on the parameter of orderBy to generate sort sql."), 3u);
}

TEST_F(TextSummaryDetailsTest, CommunicationListOfBothCoresWhateverTheFlag)
{
    Vorn::Protocol::CommunicationDetailParams params;
    // Names a compute core on purpose: this list ignores the flag and returns the kernels of both
    // communication cores.
    params.timeFlag = "AI_CORE";
    params.currentPage = 1;
    params.pageSize = 10;
    params.orderBy = "duration";
    params.order = "descend";
    std::vector<Vorn::Protocol::CommunicationDetailItem> rows;
    ASSERT_TRUE(database->QueryCommunicationDetail(params, rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "hesk_allReduce");
    EXPECT_EQ(rows[0].startTime, "3.0");
    EXPECT_EQ(rows[1].startTime, "NA");
    // The duration is a number here, rounded to four decimals, where the detail rows give the text
    // "1.235".
    EXPECT_DOUBLE_EQ(rows[1].duration, 1.2346);

    // Ascending, hesk_send (1.23456) fills page 1 of size one and hesk_allReduce (6) comes on page
    // 2.
    params.currentPage = 2;
    params.pageSize = 1;
    params.order = "ascend";
    std::vector<Vorn::Protocol::CommunicationDetailItem> second;
    ASSERT_TRUE(database->QueryCommunicationDetail(params, second));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].name, "hesk_allReduce");
}

}  // namespace
}  // namespace TextSummaryTest
namespace TextSummaryTest {
namespace {

// Communication rows carry every counter column empty: ordered by one, either way, every road
// (kept pages, the page statement, the export walk) gives them in the order they have without.
TEST_F(TextSummaryDetailsTest, CommunicationRowsOrderedByACounterKeepTheirOrder)
{
    for (const char* group : {"Communication Operator", "Communication Operator Type"}) {
        // The reference order, asked without a sort column: longest first.
        const Names plain = NamesOf(DetailOf(Detail(group, -1)));
        ASSERT_EQ(plain, (Names{"hesk_allReduce", "hesk_send"}));
        for (const std::string& counter : COUNTERS) {
            for (const char* order : {"ascend", "descend"}) {
                SCOPED_TRACE(std::string(group) + " " + counter + " " + order);
                auto params = Detail(group, -1);
                // All values of the counter are equal in these rows, so sorting by it alone would
                // leave their order open. The order without it has to decide, in both directions.
                params.orderBy = counter;
                params.order = order;
                EXPECT_EQ(NamesOf(DetailOf(params)), plain);
                OperatorDetailInfoResponse page;
                ASSERT_TRUE(Vorn::Test::TextDetailStatementOracle(database).Page(params, page));
                EXPECT_EQ(NamesOf(page), plain);
                EXPECT_EQ(page.total, 2);
                Names walked;
                Vorn::Module::Summary::VirtualSummaryDataBase::DetailRowSink sink;
                // Headers are not compared on this road, so the callback does nothing.
                sink.headers = [](const std::set<std::string>&) {};
                sink.row = [&walked](const OperatorDetailInfoRes& row) {
                    walked.push_back(row.name);
                    return true;
                };
                ASSERT_TRUE(database->WalkDetailRows(params, sink));
                EXPECT_EQ(walked, plain);
                EXPECT_EQ(params.orderBy, counter);  // the caller's request is left as asked
            }
        }
    }
    // Compute rows still follow the counter, as the table holds it (text: "3" after "10.5").
    auto byCounter = Detail("Operator", -1);
    // Descending as text gives "3", "10.5", "1", hence MatMul, Conv, Add. Sorted as numbers, Conv
    // would come first.
    byCounter.orderBy = "aicore_time_us_";
    byCounter.order = "descend";
    EXPECT_EQ(NamesOf(DetailOf(byCounter)), (Names{"MatMul", "Conv", "Add"}));
}

}  // namespace
}  // namespace TextSummaryTest
