// Detail and more-info rows of the operator database over profiler databases, with their
// counter (PMU) columns and the data level.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "modules/operator/OperatorTables.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OperatorDbFixture.h"
#include "tests/support/OperatorRowText.h"
#include "tests/support/SqlFixture.h"
#include "tests/modules/operator/database/DetailStatementOracle.h"

namespace OperatorDbTest {
namespace {

using Vorn::Protocol::OperatorDetailInfoRes;
using Vorn::Protocol::OperatorDetailInfoResponse;
using Vorn::Protocol::OperatorMoreInfoParams;
using Vorn::Protocol::OperatorMoreInfoResponse;
using Vorn::Protocol::OperatorStatisticReqParams;
using Vorn::Module::KeptMemory;
using Vorn::Module::ReadAhead::Scheduler;
using Vorn::Module::Summary::KernelOrdersScan;
using Vorn::Module::Summary::OpeningReads;
using Vorn::Test::LogCapture;

// A scheduler of `readsAtOnce` reads and `partThreads` part threads of the test's own, and a
// budget of `keptBytes` for what they keep.
OpeningReads Reads(size_t readsAtOnce, size_t partThreads, uint64_t keptBytes)
{
    return {std::make_shared<Scheduler>(readsAtOnce, partThreads), std::make_shared<KeptMemory>(keptBytes)};
}

const std::map<std::string, std::string> COUNTERS = {{"aicore_time", "1500"}, {"mac ratio", "0.5"}};

// Device 0: five kernels, the longest "Conv" (start 0, no wait), one without an input shape
// string; device 1: one kernel. Two communication operators of device 0, one of device 1.
std::string DetailRows(bool counters = true)
{
    const auto pmu = [counters](const std::string& time) {
        return counters ? std::map<std::string, std::string>{{"aicore_time", time}, {"mac ratio", "0.5"}}
                        : std::map<std::string, std::string>{};
    };
    OperatorRows rows;
    rows.Add(Kernel{"Conv", "Conv2D", "AI_CORE", "1,64;32", 0, 0, 9000, "NULL", pmu("1500")})
        .Add(Kernel{"MatMul V2[1,2]", "MatMul", "AI_CORE", "2,2", 0, 2000000, 7000, "2500", pmu("'abc'")})
        .Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 3000000, 5000, "0", pmu("''")})
        .Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 4000000, 3000, "0", pmu("700")})
        .Add(Kernel{"Add", "Add", "AI_VECTOR_CORE", "8,16", 0, 5000000, 1000, "0", pmu("900")})
        .Add(Kernel{"Mul", "Mul", "AI_CORE", "4", 1, 6000000, 20000, "0", pmu("100")})
        .Add(CommunicationOp{"allReduce__1", 0, 1000000, 4000})
        .Add(CommunicationOp{"allReduce__2", 0, 7000000, 2000})
        .Add(CommunicationOp{"allReduce__9", 1, 7000000, 8000});
    return rows.Sql();
}

OperatorStatisticReqParams Detail(const std::string& group, int64_t topK, int64_t pageSize = 10, int64_t current = 1)
{
    OperatorStatisticReqParams params;
    params.rankId = "r";
    params.deviceId = "0";
    params.group = group;
    params.topK = topK;
    params.pageSize = pageSize;
    params.current = current;
    return params;
}

std::vector<std::string> Names(const OperatorDetailInfoResponse& response)
{
    std::vector<std::string> names;
    for (const auto& row : response.data) {
        names.push_back(row.compare.name);
    }
    return names;
}

// Page 1 of the more-info rows of the AI core's "Add" kernels of rank "r".
OperatorMoreInfoParams MoreInfoOfAdd(int64_t pageSize)
{
    OperatorMoreInfoParams params;
    params.rankId = "r";
    params.deviceId = "0";
    params.group = "Operator Type";
    params.opType = "Add";
    params.accCore = "AI_CORE";
    params.current = 1;
    params.pageSize = pageSize;
    return params;
}

class DbSummaryDetailsTest : public DbSummaryFixture {
protected:
    void SetUp() override
    {
        DbSummaryFixture::SetUp();
        database = Open(Build(DetailRows()));
        ASSERT_NE(database, nullptr);
        Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(1000000, 0);
    }

    OperatorDetailInfoResponse Page(OperatorStatisticReqParams params)
    {
        OperatorDetailInfoResponse response;
        EXPECT_TRUE(database->QueryDetail(params, response));
        return response;
    }

    std::shared_ptr<DbSummaryDataBase> database;
};

TEST_F(DbSummaryDetailsTest, ComputeRowsTheirTextsAndCounters)
{
    const auto page = Page(Detail("Operator", 10));
    EXPECT_EQ(page.total, 5);
    EXPECT_EQ(Names(page), (std::vector<std::string>{"Conv", "MatMul V2[1,2]", "Add", "Add", "Add"}));
    EXPECT_EQ(page.level, "l1");
    EXPECT_EQ(page.pmuHeaders, (std::set<std::string>{"aicore_time(us)", "mac ratio"}));
    const OperatorDetailInfoRes& conv = page.data[0].compare;
    EXPECT_EQ(conv.startTime, "NA");
    EXPECT_EQ(conv.duration, "9.000");
    EXPECT_EQ(conv.waitTime, "Loading");
    EXPECT_EQ(conv.type, "Conv2D");
    EXPECT_EQ(conv.accCore, "AI_CORE");
    EXPECT_EQ(conv.inputShape, "1,64;32");
    EXPECT_EQ(conv.inputType, "FLOAT16");
    EXPECT_EQ(conv.blockNum, "2");
    EXPECT_EQ(conv.pmuValues, (std::map<std::string, std::string>{{"aicore_time(us)", "1.5"}, {"mac ratio", "0.5"}}));
    const OperatorDetailInfoRes& matmul = page.data[1].compare;
    EXPECT_EQ(matmul.startTime, "1.0");
    EXPECT_EQ(matmul.waitTime, "2.500");
    EXPECT_EQ(matmul.pmuValues.at("aicore_time(us)"), "abc");  // text stays text
    EXPECT_EQ(page.data[2].compare.pmuValues.at("aicore_time(us)"), "");
    EXPECT_TRUE(page.data[0].diff.name.empty() && page.data[0].baseline.duration.empty());
}

TEST_F(DbSummaryDetailsTest, TopKFiltersOrderAndPages)
{
    EXPECT_EQ(Names(Page(Detail("Operator", 2))), (std::vector<std::string>{"Conv", "MatMul V2[1,2]"}));
    const auto none = Page(Detail("Operator", 0));
    EXPECT_EQ(none.total, 0);
    EXPECT_TRUE(none.data.empty());
    const auto past = Page(Detail("Operator", -1, 2, 9));
    EXPECT_EQ(past.total, 5);
    EXPECT_TRUE(past.data.empty());
    EXPECT_EQ(Names(Page(Detail("Operator", -1, 2, 2))), (std::vector<std::string>{"Add", "Add"}));

    auto filtered = Detail("Operator", -1);
    filtered.filters = {{"name", "add"}, {"accCore", "VECTOR"}};
    const auto add = Page(filtered);
    EXPECT_EQ(add.total, 1);
    EXPECT_EQ(Names(add), (std::vector<std::string>{"Add"}));
    filtered.filters = {{"inputShape", "1,64"}};
    EXPECT_EQ(Page(filtered).total, 1);
    for (const std::string value : {"'", "%", "_", ";"}) {
        filtered.filters = {{"name", value}};
        const auto literal = Page(filtered);
        EXPECT_EQ(literal.total, 0) << value;
        EXPECT_TRUE(literal.data.empty()) << value;
    }
    filtered.filters = {{"name", "V2[1"}};
    EXPECT_EQ(Names(Page(filtered)), (std::vector<std::string>{"MatMul V2[1,2]"}));

    auto byBlock = Detail("Operator", -1);
    byBlock.orderBy = "blockNum";
    byBlock.order = "ascend";
    EXPECT_EQ(Names(Page(byBlock)), (std::vector<std::string>{"Conv", "MatMul V2[1,2]", "Add", "Add", "Add"}));
    byBlock.order = "descend";
    EXPECT_EQ(Page(byBlock).data.front().compare.blockNum, "6");
    LogCapture log;
    byBlock.orderBy = "duration desc";
    EXPECT_EQ(Page(byBlock).data.size(), 5u);
    byBlock.orderBy = "name'";
    EXPECT_EQ(Page(byBlock).data.size(), 5u);
    EXPECT_EQ(log.Count("[Operator][QueryDetail][GenerateSql] Invalid orderBy. rankId=r, group=Operator"), 2u);

    auto compared = Detail("Operator", 3, 2, 2);
    const auto plain = Page(compared);
    compared.isCompare = true;
    const auto flagged = Page(compared);
    EXPECT_EQ(flagged.total, plain.total);
    EXPECT_EQ(Names(flagged), Names(plain));
}

TEST_F(DbSummaryDetailsTest, CommunicationRowsOfTheDevice)
{
    Page(Detail("Operator", 1));  // the counters are known from now on
    const auto page = Page(Detail("Communication Operator", -1));
    EXPECT_EQ(page.total, 2);
    ASSERT_EQ(page.data.size(), 2u);
    const auto& op = page.data[0].compare;
    EXPECT_EQ(op.name, "allReduce__1");
    EXPECT_EQ(op.type, "allReduce_");
    EXPECT_TRUE(op.accCore.empty() && op.inputShape.empty() && op.outputFormat.empty());
    EXPECT_EQ(op.blockNum, "0");
    EXPECT_EQ(op.pmuValues, (std::map<std::string, std::string>{{"aicore_time(us)", ""}, {"mac ratio", ""}}));
    EXPECT_EQ(page.level, "l0");
}

TEST_F(DbSummaryDetailsTest, ListsAndLevels)
{
    auto params = Detail("Operator", 2, 1, 3);
    std::vector<OperatorDetailInfoRes> rows;
    std::string level;
    ASSERT_TRUE(database->QueryDetailList(params, rows, level, "base"));
    EXPECT_EQ(rows.size(), 2u);  // the top K, whatever the page says
    EXPECT_EQ(level, "l1");
    EXPECT_EQ(database->GetPmuHeaders(), (std::set<std::string>{"aicore_time(us)", "mac ratio"}));
    params.isCompare = true;
    params.filters = {{"name", "Add"}};
    rows.clear();
    ASSERT_TRUE(database->QueryDetailList(params, rows, level, ""));
    EXPECT_EQ(rows.size(), 3u);  // every filtered row of the device

    auto nothing = Detail("Operator", -1);
    nothing.filters = {{"name", "nothing"}};
    EXPECT_EQ(Page(nothing).level, "l1");  // no rows: the level of the last rows
    EXPECT_EQ(Page(Detail("Communication Operator Type", -1)).level, "l0");
    EXPECT_EQ(Page(nothing).level, "l0");
    auto fresh = Open(Build(DetailRows(), {}, "fresh"));
    OperatorDetailInfoResponse empty;
    ASSERT_TRUE(fresh->QueryDetail(nothing, empty));
    EXPECT_EQ(empty.level, "l0");
}

TEST_F(DbSummaryDetailsTest, MoreInfoRowsOfOneKey)
{
    OperatorMoreInfoParams params = MoreInfoOfAdd(1);
    OperatorMoreInfoResponse response;
    ASSERT_TRUE(database->QueryMoreInfo(params, response));
    EXPECT_EQ(response.total, 2);
    ASSERT_EQ(response.data.size(), 1u);
    EXPECT_EQ(response.data[0].pmuValues.at("aicore_time(us)"), "");
    EXPECT_EQ(response.pmuHeaders, (std::set<std::string>{"aicore_time(us)", "mac ratio"}));

    params.group = "Input Shape";
    params.opName = "MatMul V2[1,2]";
    params.shape = "2,2";
    params.pageSize = 10;
    params.filters = {{"name", "V2[1"}, {"type", "Mat"}};
    ASSERT_TRUE(database->QueryMoreInfo(params, response));
    EXPECT_EQ(response.total, 1);
    ASSERT_EQ(response.data.size(), 1u);
    EXPECT_EQ(response.data[0].name, "MatMul V2[1,2]");
    EXPECT_EQ(response.level, "l1");

    params.group = "Communication Operator Type";
    params.opType = "allReduce_";
    params.filters.clear();
    ASSERT_TRUE(database->QueryMoreInfo(params, response));
    EXPECT_EQ(response.total, 2);  // the request's device only, and the rows agree
    EXPECT_EQ(response.data.size(), 2u);
    EXPECT_EQ(response.data[0].pmuValues.at("mac ratio"), "");

    LogCapture log;
    params.filters = {{"inputShape", "2"}};
    EXPECT_FALSE(database->QueryMoreInfo(params, response));
    EXPECT_TRUE(log.Contains("[Operator][QueryMoreInfo][GenerateSql] Invalid filter."));
}

TEST_F(DbSummaryDetailsTest, CounterNamesFromTheFile)
{
    const std::string barePath = Build(DetailRows(false), {}, "bare");
    Vorn::Test::WriteSqlDatabase(barePath, "DROP TABLE TASK_PMU_INFO;");
    auto bare = Open(barePath);
    OperatorDetailInfoResponse response;
    auto params = Detail("Operator", -1);
    ASSERT_TRUE(bare->QueryDetail(params, response));
    EXPECT_TRUE(response.pmuHeaders.empty());
    EXPECT_TRUE(response.data.front().compare.pmuValues.empty());

    // A task without counter rows among tasks with them (the names come from the first task).
    OperatorRows mixed;
    mixed.Add(Kernel{"A", "A", "AI_CORE", "1", 0, 10, 3000, "0", {{"x_time", "2000"}}})
        .Add(Kernel{"B", "B", "AI_CORE", "1", 0, 20, 2000, "0"});
    auto partly = Open(Build(mixed.Sql(), {}, "partly"));
    ASSERT_TRUE(partly->QueryDetail(params, response));
    ASSERT_EQ(response.data.size(), 2u);
    EXPECT_EQ(response.data[0].compare.pmuValues, (std::map<std::string, std::string>{{"x_time(us)", "2"}}));
    EXPECT_EQ(response.data[1].compare.pmuValues, (std::map<std::string, std::string>{{"x_time(us)", ""}}));

    OperatorRows hostile;
    hostile.Add(Kernel{"A", "A", "AI_CORE", "1", 0, 10, 3000, "0", {{"x\"; DROP TABLE TASK; --", "1"}}});
    auto refused = Open(Build(hostile.Sql(), {}, "hostile"));
    LogCapture log;
    ASSERT_TRUE(refused->QueryDetail(params, response));
    EXPECT_TRUE(response.pmuHeaders.empty());
    EXPECT_EQ(log.Count("There is an SQL injection attack on colName. error colName: x\"; DROP TABLE TASK; --"), 1u);
}

TEST_F(DbSummaryDetailsTest, CallsOnOneObjectFromSeveralThreadsSeeTheirOwnHeaders)
{
    std::atomic<bool> consistent{true};
    const auto details = [&] {
        for (int i = 0; i < 40; ++i) {
            auto params = Detail(i % 2 == 0 ? "Operator" : "Communication Operator", -1);
            OperatorDetailInfoResponse response;
            consistent = consistent && database->QueryDetail(params, response) &&
                         response.level == (i % 2 == 0 ? "l1" : "l0") && response.pmuHeaders.size() == 2;
        }
    };
    const auto moreInfo = [&] {
        for (int i = 0; i < 40; ++i) {
            const OperatorMoreInfoParams params = MoreInfoOfAdd(10);
            OperatorMoreInfoResponse response;
            consistent = consistent && database->QueryMoreInfo(params, response) && response.total == 2;
        }
    };
    const auto lists = [&] {
        for (int i = 0; i < 40; ++i) {
            auto params = Detail("Operator", -1);
            std::vector<OperatorDetailInfoRes> rows;
            std::string level;
            consistent = consistent && database->QueryDetailList(params, rows, level, "") && level == "l1" &&
                         database->GetPmuHeaders().size() == 2;
        }
    };
    std::thread first(details);
    std::thread second(moreInfo);
    std::thread third(lists);
    first.join();
    second.join();
    third.join();
    EXPECT_TRUE(consistent);
}

// Tied durations and starts, starts of 0 ("NA"), kernels without counters or with a text one,
// another device and communication operators of both.
std::string TiedRows()
{
    const auto pmu = [](const std::string& time) {
        return std::map<std::string, std::string>{{"aicore_time", time}, {"mac ratio", "0.5"}};
    };
    OperatorRows rows;
    rows.Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 2000000, 5000, "0", pmu("1500")})
        .Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 2000000, 5000, "NULL", pmu("700")})
        .Add(Kernel{"MatMul", "MatMul", "AI_CORE", "2,2", 0, 0, 5000, "0", {}})
        .Add(Kernel{"Conv", "Conv2D", "AI_VECTOR_CORE", "1,3", 0, 3000000, 12500, "2500", pmu("'abc'")})
        .Add(Kernel{"Conv", "Conv2D", "AI_CORE", "1,3", 0, 0, 12500, "0", pmu("10")})
        .Add(Kernel{"add_relu", "AddRelu", "AI_CORE", "8,16", 0, 2000000, 500, "0", pmu("2")})
        .Add(Kernel{"Cast", "Cast", "AI_CPU", "", 0, 9000000, 5000, "0", pmu("3")})
        .Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 1, 5000000, 50000, "0", pmu("9")})
        .Add(CommunicationOp{"allReduce__1", 0, 1000000, 4000})
        .Add(CommunicationOp{"allReduce__2", 0, 7000000, 4000})
        .Add(CommunicationOp{"allReduce__9", 1, 7000000, 8000});
    return rows.Sql();
}

std::string RenderedRow(const OperatorDetailInfoRes& row)
{
    return Vorn::Test::DetailRowText(row) + "\n";
}

std::string RenderedHeaders(const std::set<std::string>& headers)
{
    std::string text = "headers=";
    for (const auto& header : headers) {
        text += header + ";";
    }
    return text + "\n";
}

// Pages of two rows as `page` answers them, with the total of each page, all as one text.
template <typename PageFunction>
std::string PagedText(OperatorStatisticReqParams params, const PageFunction& page)
{
    std::string text;
    for (int64_t current = 1;; ++current) {
        params.current = current;
        OperatorDetailInfoResponse response;
        if (!page(params, response)) {
            return text + "failed";
        }
        text += "page " + std::to_string(current) + " total=" + std::to_string(response.total) +
                " level=" + response.level + " " + RenderedHeaders(response.pmuHeaders);
        for (const auto& row : response.data) {
            text += RenderedRow(row.compare);
        }
        if (current * params.pageSize >= response.total) {
            return text;
        }
    }
}

// The kept pages and the export's walk (which runs the detail statement once) against the count
// and page statements they replace: the same totals, headers and rows in the same order, for
// every group, top K, order, filter and page.
void KeptPagesAndExportWalkEqualThePageStatementsOf(const std::shared_ptr<DbSummaryDataBase>& tied,
                                                    bool ordersKept);
// Every group, top K, order and filter kind of the detail rows.
std::vector<QueryCase> DetailCases();

// True for the queries the kernel orders kept per opening answer: compute rows, filters on the
// name, type or core, longest first or by start, duration or block count.
bool KernelOrdersAnswer(const QueryCase& c)
{
    const std::set<std::string> filtered = {"name", "type", "accCore"};
    return c.group.find("Communication") == std::string::npos &&
           (c.orderBy.empty() || c.order.empty() || c.orderBy == "startTime" || c.orderBy == "duration" ||
            c.orderBy == "blockNum") &&
           std::all_of(c.filters.begin(), c.filters.end(),
                       [&filtered](const auto& filter) { return filtered.count(filter.first) != 0; });
}

// TiedRows with a second counter row of every other counter row written after all others (a
// task's counters then lie in two row ranges, the later value larger) and a counter row of no
// task.
std::string ScatteredCounterRows()
{
    return TiedRows() +
           "INSERT INTO TASK_PMU_INFO(globalTaskId, name, value) SELECT globalTaskId, name, value + 5 FROM "
           "TASK_PMU_INFO WHERE rowid % 2 = 0 ORDER BY rowid DESC;"
           "INSERT INTO TASK_PMU_INFO(globalTaskId, name, value) SELECT NULL, name, 99999 FROM TASK_PMU_INFO LIMIT 1;";
}

// COMPUTE_TASK_INFO without its key, the kernels of two tasks written twice (one copy with
// another block count, so that an order by it parts the copies).
std::string KernelsWrittenTwice()
{
    return "CREATE TABLE KEYLESS AS SELECT * FROM COMPUTE_TASK_INFO; DROP TABLE COMPUTE_TASK_INFO; ALTER TABLE "
           "KEYLESS RENAME TO COMPUTE_TASK_INFO; INSERT INTO COMPUTE_TASK_INFO SELECT * FROM COMPUTE_TASK_INFO WHERE "
           "globalTaskId IN (1, 4); UPDATE COMPUTE_TASK_INFO SET blockNum = 77, blockDim = 77 WHERE rowid = (SELECT MAX(rowid) FROM "
           "COMPUTE_TASK_INFO);";
}

// STRING_IDS without its key, a name and a shape id of two texts each.
std::string StringsWrittenTwice()
{
    return "CREATE TABLE KEYLESS AS SELECT * FROM STRING_IDS; DROP TABLE STRING_IDS; ALTER TABLE KEYLESS RENAME TO "
           "STRING_IDS; INSERT INTO STRING_IDS(id, value) SELECT id, value || ' again' FROM STRING_IDS WHERE value IN "
           "('Conv', '8,16');";
}

TEST_F(DbSummaryDetailsTest, KeptPagesAndExportWalkEqualThePageStatements)
{
    for (const auto& [fileName, sql] : std::vector<std::pair<std::string, std::string>>{
             {"tied", TiedRows()},
             {"scattered", ScatteredCounterRows()},
             // Shape, data type and format ids without their strings, or none at all.
             {"unnamed", TiedRows() + "UPDATE COMPUTE_TASK_INFO SET outputFormats = 99999, inputDataTypes = NULL "
                                      "WHERE globalTaskId % 3 = 0; UPDATE COMPUTE_TASK_INFO SET inputShapes = "
                                      "88888 WHERE globalTaskId % 4 = 1;"},
             // A name and a core id without their strings (no row of the statements), a type of none.
             {"nameless", TiedRows() + "UPDATE COMPUTE_TASK_INFO SET name = 77777 WHERE globalTaskId = 2; UPDATE "
                                       "COMPUTE_TASK_INFO SET taskType = 66666 WHERE globalTaskId = 5; UPDATE "
                                       "COMPUTE_TASK_INFO SET opType = NULL WHERE globalTaskId = 6;"},
             // Tables without a key of their own, where one task row is two rows or more.
             {"twice", TiedRows() + KernelsWrittenTwice()},
             {"restrung", TiedRows() + StringsWrittenTwice()}}) {
        SCOPED_TRACE(fileName);
        KeptPagesAndExportWalkEqualThePageStatementsOf(Open(Build(sql, {}, fileName)),
                                                       fileName != "twice" && fileName != "restrung");
    }
}

// COMPUTE_TASK_INFO without its key where each task row still meets one kernel: task 2's task row
// written twice (both rows meet its one kernel), task 6 without an end (a NULL duration), a copy of
// task 3's kernel moved to a task id no task has, and a kernel of no task id.
std::string KeylessOneKernelATask()
{
    return TiedRows() +
           "CREATE TABLE KEYLESS AS SELECT * FROM COMPUTE_TASK_INFO ORDER BY rowid; DROP TABLE COMPUTE_TASK_INFO; "
           "ALTER TABLE KEYLESS RENAME TO COMPUTE_TASK_INFO;"
           "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, streamId, taskId) SELECT startNs, "
           "endNs, deviceId, connectionId, globalTaskId, streamId, taskId FROM TASK WHERE globalTaskId = 2;"
           "UPDATE TASK SET endNs = NULL WHERE globalTaskId = 6;"
           "INSERT INTO COMPUTE_TASK_INFO SELECT * FROM COMPUTE_TASK_INFO WHERE globalTaskId = 3;"
           "UPDATE COMPUTE_TASK_INFO SET globalTaskId = 999 WHERE rowid = (SELECT MAX(rowid) FROM COMPUTE_TASK_INFO);"
           "INSERT INTO COMPUTE_TASK_INFO SELECT * FROM COMPUTE_TASK_INFO WHERE globalTaskId = 4;"
           "UPDATE COMPUTE_TASK_INFO SET globalTaskId = NULL WHERE rowid = (SELECT MAX(rowid) FROM COMPUTE_TASK_INFO);";
}

// A file whose kernels have no key of their own but whose task rows each meet one kernel answers
// from the kernel orders of its opening: the same (task row, kernel row) pairs in the same order
// as the narrow read of the kernels, and pages, repeats and export as the page statements give
// them. Where a task row meets two kernels the orders are not kept and the narrow read answers.
TEST_F(DbSummaryDetailsTest, KeylessPagesFromTheKernelOrdersEqualTheNarrowRead)
{
    const auto keyless = Open(Build(KeylessOneKernelATask(), {}, "keyless"));
    ASSERT_NE(keyless, nullptr);
    size_t fromOrders = 0;
    for (const QueryCase& c : DetailCases()) {
        SCOPED_TRACE(c.Name());
        const auto params = c.Apply(Detail(c.group, c.topK, 2, 1));
        const auto ordered = keyless->KeylessStatementRows(params, true);
        if (!ordered) {
            continue;
        }
        ++fromOrders;
        EXPECT_TRUE(KernelOrdersAnswer(c));
        const auto narrow = keyless->KeylessStatementRows(params, false);
        ASSERT_TRUE(narrow.has_value());
        ASSERT_EQ(ordered->size(), narrow->size());
        for (size_t at = 0; at < narrow->size(); ++at) {
            EXPECT_EQ((*ordered)[at].taskRow, (*narrow)[at].taskRow) << at;
            EXPECT_EQ((*ordered)[at].kernelRow, (*narrow)[at].kernelRow) << at;
        }
    }
    // Longest first, by start, duration and block count both ways, with and without filters.
    EXPECT_GE(fromOrders, 7U);
    KeptPagesAndExportWalkEqualThePageStatementsOf(keyless, true);

    const auto twice = Open(Build(TiedRows() + KernelsWrittenTwice(), {}, "twice"));
    ASSERT_NE(twice, nullptr);
    EXPECT_FALSE(twice->KeylessStatementRows(Detail("Operator", -1), true).has_value());
    EXPECT_TRUE(twice->KeylessStatementRows(Detail("Operator", -1), false).has_value());
}

// Every page of one more-info query as QueryMoreInfo (or its statements alone) answers it, with
// each page's total, level and headers, all as one text.
std::string MoreInfoText(const std::shared_ptr<DbSummaryDataBase>& database, OperatorMoreInfoParams params,
                         bool byStatement)
{
    std::string text;
    for (int64_t current = params.current;; ++current) {
        params.current = current;
        OperatorMoreInfoResponse response;
        if (!(byStatement ? database->QueryMoreInfoByStatement(params, response)
                          : database->QueryMoreInfo(params, response))) {
            return text + "failed";
        }
        text += "page " + std::to_string(current) + " total=" + std::to_string(response.total) +
                " level=" + response.level + " " + RenderedHeaders(response.pmuHeaders);
        for (const auto& row : response.data) {
            text += RenderedRow(row);
        }
        if (params.pageSize <= 0 || current * params.pageSize >= response.total) {
            return text;
        }
    }
}

// The kernels behind one statistic row read by their task rows against the count and page
// statements: the same totals, headers and rows in the same order, for every key, order, filter
// and page size, ties and counter rows in two ranges included; a file where one task is two
// kernels is answered by the statements.
TEST_F(DbSummaryDetailsTest, MoreInfoByTaskRowsEqualsItsStatements)
{
    struct Key {
        std::string group;
        std::string opType;
        std::string opName;
        std::string shape;
        std::string accCore;
    };
    const std::vector<Key> keys = {{"Operator Type", "Add", "", "", "AI_CORE"},
                                   {"Operator Type", "Conv2D", "", "", "AI_VECTOR_CORE"},
                                   {"Operator Type", "Cast", "", "", "AI_CPU"},
                                   {"Input Shape", "", "Add", "8,16", "AI_CORE"},
                                   {"Operator", "", "Conv", "1,3", "AI_CORE"},
                                   {"Operator Type", "NoSuchType", "", "", "AI_CORE"}};
    const std::vector<std::pair<std::string, std::string>> orders = {
        {"", ""},          {"duration", "ascend"}, {"startTime", "descend"}, {"name", "ascend"},
        {"waitTime", "ascend"}, {"blockNum", "descend"}, {"inputShape", "ascend"}, {"aicore_time", "descend"}};
    const std::vector<std::vector<std::pair<std::string, std::string>>> filterSets = {
        {}, {{"name", "d"}}, {{"accCore", "CORE"}, {"type", "a"}}};
    for (const auto& [fileName, sql] : std::vector<std::pair<std::string, std::string>>{
             {"tied", TiedRows()},
             {"scattered", ScatteredCounterRows()},
             {"unnamed", TiedRows() + "UPDATE COMPUTE_TASK_INFO SET outputFormats = 99999, inputDataTypes = NULL "
                                      "WHERE globalTaskId % 3 = 0; UPDATE COMPUTE_TASK_INFO SET inputShapes = "
                                      "88888 WHERE globalTaskId % 4 = 1;"},
             // COMPUTE_TASK_INFO without its key, one task's kernel written twice.
             {"twice", TiedRows() + "CREATE TABLE KEYLESS AS SELECT * FROM COMPUTE_TASK_INFO; DROP TABLE "
                                    "COMPUTE_TASK_INFO; ALTER TABLE KEYLESS RENAME TO COMPUTE_TASK_INFO; INSERT INTO "
                                    "COMPUTE_TASK_INFO SELECT * FROM COMPUTE_TASK_INFO WHERE globalTaskId = 1;"}}) {
        SCOPED_TRACE(fileName);
        const auto file = Open(Build(sql, {}, fileName));
        ASSERT_NE(file, nullptr);
        for (const Key& key : keys) {
            for (const auto& [orderBy, order] : orders) {
                for (const auto& filters : filterSets) {
                    for (const int64_t pageSize : {int64_t{1}, int64_t{3}, int64_t{0}, int64_t{-1}}) {
                        OperatorMoreInfoParams params;
                        params.rankId = "r";
                        params.deviceId = "0";
                        params.group = key.group;
                        params.opType = key.opType;
                        params.opName = key.opName;
                        params.shape = key.shape;
                        params.accCore = key.accCore;
                        params.orderBy = orderBy;
                        params.order = order;
                        params.current = 1;
                        params.pageSize = pageSize;
                        for (const auto& [column, value] : filters) {
                            params.filters.push_back({column, value});
                        }
                        SCOPED_TRACE(key.group + " " + key.opType + key.opName + " by " + orderBy + " " + order +
                                     " filters " + std::to_string(filters.size()) + " page size " +
                                     std::to_string(pageSize));
                        const std::string expected = MoreInfoText(file, params, true);
                        EXPECT_EQ(MoreInfoText(file, params, false), expected);
                        // Asked again: every page from the rows kept by the first.
                        EXPECT_EQ(MoreInfoText(file, params, false), expected);
                    }
                }
            }
        }
    }
}

// The more-info rows kept for a statistic row belong to one opening: a re-import of a rewritten
// file answers its new kernels, with and without a key of their own.
TEST_F(DbSummaryDetailsTest, KeptMoreInfoRowsFollowTheFileReopened)
{
    const std::string keyless = "CREATE TABLE KEYLESS AS SELECT * FROM COMPUTE_TASK_INFO; DROP TABLE "
                                "COMPUTE_TASK_INFO; ALTER TABLE KEYLESS RENAME TO COMPUTE_TASK_INFO;";
    for (const auto& [fileName, sql] : std::vector<std::pair<std::string, std::string>>{
             {"keyed", TiedRows()}, {"keyless", TiedRows() + keyless}}) {
        SCOPED_TRACE(fileName);
        const std::string path = Build(sql, {}, "more-info-" + fileName);
        auto reopened = Open(path);
        ASSERT_NE(reopened, nullptr);
        OperatorMoreInfoParams params = MoreInfoOfAdd(2);
        const std::string before = MoreInfoText(reopened, params, false);
        ASSERT_EQ(before, MoreInfoText(reopened, params, true));
        // Every Add kernel's duration grown and one of them gone.
        Vorn::Test::WriteSqlDatabase(path, "UPDATE TASK SET endNs = endNs + 7000 WHERE globalTaskId IN (SELECT "
                                           "globalTaskId FROM COMPUTE_TASK_INFO); DELETE FROM COMPUTE_TASK_INFO "
                                           "WHERE rowid = (SELECT MIN(rowid) FROM COMPUTE_TASK_INFO);");
        ASSERT_TRUE(reopened->OpenDb(path, false));
        const std::string after = MoreInfoText(reopened, params, true);
        EXPECT_NE(after, before);
        EXPECT_EQ(MoreInfoText(reopened, params, false), after);
    }
}

// A re-import of a rewritten file reads the counters where the new file holds them, never
// through the counter rows mapped for the old one.
TEST_F(DbSummaryDetailsTest, ReimportNeverReadsTheOldCounterRowMap)
{
    const std::string path = Build(TiedRows(), {}, "rewritten");
    auto reopened = Open(path);
    ASSERT_NE(reopened, nullptr);
    auto params = Detail("Operator", -1, 3, 1);
    OperatorDetailInfoResponse before;
    ASSERT_TRUE(reopened->QueryDetail(params, before));
    // The same tasks with their counters moved to other rows and other values.
    Vorn::Test::WriteSqlDatabase(path,
                                 "CREATE TABLE MOVED AS SELECT globalTaskId, name, value * 3 AS value FROM TASK_PMU_INFO;"
                                 "DELETE FROM TASK_PMU_INFO;"
                                 "INSERT INTO TASK_PMU_INFO(globalTaskId, name, value) SELECT globalTaskId, name, value "
                                 "FROM MOVED ORDER BY globalTaskId DESC; DROP TABLE MOVED;");
    ASSERT_TRUE(reopened->OpenDb(path, false));
    Vorn::Test::DbDetailStatementOracle statements(reopened);
    for (int64_t current = 1; current <= 3; ++current) {
        params.current = current;
        OperatorDetailInfoResponse kept;
        OperatorDetailInfoResponse plain;
        ASSERT_TRUE(reopened->QueryDetail(params, kept));
        ASSERT_TRUE(statements.Page(params, plain));
        std::string keptText;
        std::string plainText;
        for (size_t i = 0; i < kept.data.size(); ++i) {
            keptText += RenderedRow(kept.data[i].compare);
        }
        for (size_t i = 0; i < plain.data.size(); ++i) {
            plainText += RenderedRow(plain.data[i].compare);
        }
        EXPECT_EQ(keptText, plainText) << "page " << current;
    }
    params.current = 1;
    OperatorDetailInfoResponse after;
    ASSERT_TRUE(reopened->QueryDetail(params, after));
    ASSERT_FALSE(after.data.empty());
    EXPECT_NE(RenderedRow(after.data.front().compare), RenderedRow(before.data.front().compare));
}

// Rows of the kernel orders and of the page statements, page after page, as one text each.
std::pair<std::string, std::string> KeptAndPlainText(const std::shared_ptr<DbSummaryDataBase>& database,
                                                     const OperatorStatisticReqParams& params)
{
    Vorn::Test::DbDetailStatementOracle statements(database);
    return {PagedText(params, [&database](auto& asked, auto& response) { return database->QueryDetail(asked, response); }),
            PagedText(params,
                      [&statements](auto& asked, auto& response) { return statements.Page(asked, response); })};
}

// The kernel orders belong to one opening of the file, under one time base: a re-import of a
// rewritten file reads them anew, and a time base moved by a later import leaves the order by
// start to the scan until they are read anew.
TEST_F(DbSummaryDetailsTest, KernelOrdersBelongToOneOpeningAndTimeBase)
{
    const std::string path = Build(TiedRows(), {}, "rewritten");
    auto reopened = Open(path);
    ASSERT_NE(reopened, nullptr);
    auto byStart = Detail("Operator", -1, 3, 1);
    byStart.orderBy = "startTime";
    byStart.order = "ascend";
    auto longest = Detail("Operator", -1, 3, 1);
    const std::optional<std::vector<int64_t>> before = reopened->KernelOrderIds(longest);
    ASSERT_TRUE(before.has_value());
    // Other durations and starts, longest first in another order.
    const std::string rewrite = "UPDATE TASK SET startNs = 50000000 - rowid * 1000000, endNs = 50000000 - rowid * "
                                "1000000 + rowid * 1000;";
    Vorn::Test::WriteSqlDatabase(path, rewrite);
    ASSERT_TRUE(reopened->OpenDb(path, false));
    const std::optional<std::vector<int64_t>> after = reopened->KernelOrderIds(longest);
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(*after, *before);
    for (const auto& params : {longest, byStart}) {
        const auto [kept, plain] = KeptAndPlainText(reopened, params);
        EXPECT_EQ(kept, plain);
    }

    // A time base moved by a later import: starts shift and round otherwise.
    Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(333, 0);
    auto descendingStart = byStart;
    auto descending = longest;
    descending.orderBy = "duration";
    descending.order = "descend";
    descendingStart.order = "descend";
    EXPECT_FALSE(reopened->KernelOrderIds(descendingStart).has_value());
    {
        const auto [kept, plain] = KeptAndPlainText(reopened, descendingStart);
        EXPECT_EQ(kept, plain);
    }
    EXPECT_TRUE(reopened->KernelOrderIds(descendingStart).has_value());
    // Longest first needs no start: the base does not matter to it.
    EXPECT_TRUE(reopened->KernelOrderIds(descending).has_value());
    Vorn::Module::TraceTimeManager::Instance().Reset();
    Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(1000000, 0);
}

// The kept orders of every file share one budget: a file whose orders were dropped for those of
// a file used more recently answers its pages by the scan, with the same pages.
TEST_F(DbSummaryDetailsTest, KernelOrdersDroppedForTheBudgetFallBackToTheScan)
{
    const auto longest = Detail("Operator", -1);
    const OpeningReads measuring = Reads(2, 2, KernelOrdersScan::MOST_KEPT_BYTES);
    const auto measured = Open(Build(TiedRows(), {}, "measured"), true, measuring);
    ASSERT_NE(measured, nullptr);
    ASSERT_TRUE(measured->KernelOrderIds(longest).has_value());
    const uint64_t oneFile = measuring.kept->Bytes();
    ASSERT_GT(oneFile, 0U);
    // Room for one file's orders, not for two. The second file is opened only once the first
    // file's orders are kept and used: its orders, kept when its read ends, then drop them.
    const OpeningReads reads = Reads(2, 2, oneFile + oneFile / 2);
    const auto dropped = Open(Build(TiedRows(), {}, "dropped"), true, reads);
    ASSERT_NE(dropped, nullptr);
    ASSERT_TRUE(dropped->KernelOrderIds(longest).has_value());
    const auto kept = Open(Build(TiedRows(), {}, "kept"), true, reads);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->KernelOrderIds(longest).has_value());
    EXPECT_EQ(reads.kept->Bytes(), oneFile);
    KeptPagesAndExportWalkEqualThePageStatementsOf(dropped, false);
    KeptPagesAndExportWalkEqualThePageStatementsOf(kept, true);
}

// A file opened again or released while its reads still queue behind other files' reads: they
// never start, and the release does not wait for the reads queued before them.
TEST_F(DbSummaryDetailsTest, ReadsOfAFileReopenedOrReleasedWhileQueuedNeverStart)
{
    const OpeningReads reads = Reads(1, 2, KernelOrdersScan::MOST_KEPT_BYTES);
    std::atomic<bool> open{false};
    const auto holding = std::make_shared<Vorn::Module::ReadAhead::Read>(
        [&open](const std::atomic<bool>& stopped) {
            while (!open.load() && !stopped.load()) {
                std::this_thread::yield();
            }
        });
    reads.scheduler->Queue(holding);
    const std::string path = Build(TiedRows(), {}, "queued");
    auto queued = Open(path, true, reads);
    ASSERT_NE(queued, nullptr);
    ASSERT_TRUE(queued->OpenDb(path, false));  // a re-import: the first opening's reads are stopped
    queued.reset();                            // a reset: the second opening's go with the database
    open.store(true);
    holding->RunOrWait();
    // A last read passes the queue: none of the file's ran before it.
    std::atomic<bool> last{false};
    const auto after = std::make_shared<Vorn::Module::ReadAhead::Read>(
        [&last](const std::atomic<bool>&) { last.store(true); });
    reads.scheduler->Queue(after);
    after->RunOrWait();
    EXPECT_TRUE(last.load());
    EXPECT_EQ(reads.scheduler->Counts().started.load(), 2U);  // the holding read and the last
}

// The import's own reads ahead hold every slot of the shared scheduler until "parse/success":
// an opening's counter map and kernel orders are read beside them all the same, so that the
// first page finds them kept, with the pages of the statement.
TEST_F(DbSummaryDetailsTest, OpeningReadsDoNotQueueBehindTheSharedReadsAhead)
{
    const auto shared = Scheduler::Shared();
    std::atomic<bool> released{false};
    std::atomic<size_t> holding{0};
    std::vector<std::shared_ptr<Vorn::Module::ReadAhead::Read>> holders;
    for (size_t slot = 0; slot < Scheduler::READS_AT_ONCE; ++slot) {
        holders.push_back(std::make_shared<Vorn::Module::ReadAhead::Read>(
            [&released, &holding](const std::atomic<bool>& stopped) {
                holding.fetch_add(1);
                while (!released.load() && !stopped.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }));
        shared->Queue(holders.back(), true);
    }
    struct Release {
        std::atomic<bool>& released;
        std::vector<std::shared_ptr<Vorn::Module::ReadAhead::Read>>& holders;
        ~Release()
        {
            released.store(true);
            for (const auto& holder : holders) {
                holder->StopAndWait();
            }
        }
    } release{released, holders};
    ASSERT_TRUE(Vorn::Test::Eventually([&holding] { return holding.load() == Scheduler::READS_AT_ONCE; }));

    const auto& counts = Vorn::Module::Summary::OpeningScheduler()->Counts();
    const size_t startedBefore = counts.started.load();
    const auto opened = Open(Build(TiedRows(), {}, "beside"), true);
    ASSERT_NE(opened, nullptr);
    // Both reads of the opening end while the shared slots are still held.
    EXPECT_TRUE(Vorn::Test::Eventually(
        [&counts, startedBefore] { return counts.started.load() >= startedBefore + 2 && counts.reads.load() == 0; }));
    EXPECT_EQ(holding.load(), Scheduler::READS_AT_ONCE);
    EXPECT_FALSE(released.load());
    for (const auto& params : {Detail("Operator", -1, 3, 1), Detail("Operator", 4, 3, 2)}) {
        EXPECT_TRUE(opened->KernelOrderIds(params).has_value());
        const auto [keptText, plainText] = KeptAndPlainText(opened, params);
        EXPECT_EQ(keptText, plainText);
    }
}

// Communication rows carry every counter empty: ordered by a counter of the file, either way,
// every road gives them in the order they have without one.
TEST_F(DbSummaryDetailsTest, CommunicationRowsOrderedByACounterKeepTheirOrder)
{
    for (const char* group : {"Communication Operator", "Communication Operator Type"}) {
        const auto plain = Page(Detail(group, -1));
        ASSERT_EQ(plain.total, 2);
        for (const char* order : {"ascend", "descend"}) {
            SCOPED_TRACE(std::string(group) + " " + order);
            auto params = Detail(group, -1);
            params.orderBy = "aicore_time";
            params.order = order;
            EXPECT_EQ(Names(Page(params)), Names(plain));
            OperatorDetailInfoResponse page;
            ASSERT_TRUE(Vorn::Test::DbDetailStatementOracle(database).Page(params, page));
            EXPECT_EQ(Names(page), Names(plain));
            std::vector<std::string> walked;
            Vorn::Module::Summary::VirtualSummaryDataBase::DetailRowSink sink;
            sink.headers = [](const std::set<std::string>&) {};
            sink.row = [&walked](const OperatorDetailInfoRes& row) {
                walked.push_back(row.name);
                return true;
            };
            ASSERT_TRUE(database->WalkDetailRows(params, sink));
            EXPECT_EQ(walked, Names(plain));
        }
    }
}

size_t ProcessThreads()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::stoul(line.substr(8));
        }
    }
    return 0;
}

// A cluster opens every rank: the reads of forty files share the scheduler's threads, two at
// a time (a page may run one more at once), and each file still answers from its own orders.
TEST_F(DbSummaryDetailsTest, ManyFilesOpenedShareTheReadAheadThreads)
{
    const OpeningReads reads = Reads(2, 4, KernelOrdersScan::MOST_KEPT_BYTES);
    std::vector<std::shared_ptr<DbSummaryDataBase>> files;
    size_t threads = 0;  // after the first opening, which may start what any opening needs once
    for (int file = 0; file < 40; ++file) {
        files.push_back(Open(Build(TiedRows(), {}, "cluster" + std::to_string(file)), true, reads));
        ASSERT_NE(files.back(), nullptr);
        threads = file == 0 ? ProcessThreads() : threads;
        EXPECT_LE(ProcessThreads(), threads) << "file " << file;
    }
    const auto longest = Detail("Operator", -1, 3, 1);
    for (const auto& file : files) {
        EXPECT_TRUE(file->KernelOrderIds(longest).has_value());
        const auto [keptText, plainText] = KeptAndPlainText(file, longest);
        EXPECT_EQ(keptText, plainText);
    }
    EXPECT_LE(reads.scheduler->Counts().mostReads.load(), 3U);
    EXPECT_LE(reads.scheduler->Counts().mostParts.load(), 7U);
    files.clear();  // every read stopped and ended: nothing holds a file
    EXPECT_EQ(reads.scheduler->Counts().reads.load(), 0U);
    EXPECT_EQ(reads.kept->Bytes(), 0U);
}

// The counter rows are mapped in the background from the opening on: a file removed meanwhile
// still answers its pages, with the counters of the page statement.
TEST_F(DbSummaryDetailsTest, FileRemovedWhileItsCounterRowsAreMappedStillAnswers)
{
    const std::string path = Build(ScatteredCounterRows(), {}, "removed");
    auto opened = Open(path);
    ASSERT_NE(opened, nullptr);
    Vorn::Test::DbDetailStatementOracle statements(opened);
    std::filesystem::remove(path);
    auto params = Detail("Operator", -1, 3, 1);
    const std::string paged = PagedText(params, [&statements](auto& asked, auto& response) {
        return statements.Page(asked, response);
    });
    EXPECT_EQ(PagedText(params, [&opened](auto& asked, auto& response) { return opened->QueryDetail(asked, response); }),
              paged);
    EXPECT_NE(paged.find("aicore_time(us)"), std::string::npos);
}

// Every group, top K, order (each order column both ways) and filter kind of the detail rows.
std::vector<QueryCase> DetailCases()
{
    std::vector<QueryCase> cases = {
        {"Operator", -1, "", "", {}},
        {"Operator", 3, "", "", {}},
        {"Operator", 0, "", "", {}},
        {"Operator Type", -1, "startTime", "ascend", {}},
        {"Operator Type", -1, "startTime", "descend", {}},
        {"Input Shape", 5, "name", "ascend", {}},
        {"Operator", -1, "waitTime", "descend", {}},
        {"Operator", -1, "inputShape", "ascend", {{"name", "add"}}},
        {"Operator", -1, "duration", "ascend", {{"accCore", "AI_CORE"}, {"type", "Add"}}},
        {"Operator", -1, "", "", {{"name", "none such"}}},
        {"Communication Operator", -1, "", "", {}},
        {"Communication Operator Type", -1, "startTime", "descend", {{"name", "allReduce"}}},
        {"Operator", 4, "outputFormat", "descend", {{"inputShape", "8"}}},
        {"Operator", -1, "", "", {{"inputFormat", "N"}, {"outputType", "F"}}},
    };
    // Every order column both ways: the id scan reads only the strings its order and filters need.
    for (const char* column : {"name", "type", "accCore", "duration", "blockNum", "inputShape", "inputType",
                               "inputFormat", "outputShape", "outputType", "outputFormat"}) {
        cases.push_back({"Operator", -1, column, "ascend", {}});
        cases.push_back({"Operator", -1, column, "descend", {}});
    }
    return cases;
}

void KeptPagesAndExportWalkEqualThePageStatementsOf(const std::shared_ptr<DbSummaryDataBase>& tied, bool ordersKept)
{
    ASSERT_NE(tied, nullptr);
    Vorn::Test::DbDetailStatementOracle statements(tied);
    for (const QueryCase& c : DetailCases()) {
        SCOPED_TRACE(c.Name());
        auto params = c.Apply(Detail(c.group, c.topK, 2, 1));
        // The kept pages below come from the kernel orders where they answer the query.
        EXPECT_EQ(tied->KernelOrderIds(params).has_value(), ordersKept && KernelOrdersAnswer(c));
        const std::string paged = PagedText(params, [&statements](auto& asked, auto& response) {
            return statements.Page(asked, response);
        });
        EXPECT_EQ(PagedText(params, [&tied](auto& asked, auto& response) { return tied->QueryDetail(asked, response); }),
                  paged);
        // A repeat is cut from the kept rows.
        EXPECT_EQ(PagedText(params, [&tied](auto& asked, auto& response) { return tied->QueryDetail(asked, response); }),
                  paged);
        std::string expected;
        for (int64_t current = 1;; ++current) {
            params.current = current;
            OperatorDetailInfoResponse page;
            ASSERT_TRUE(statements.Page(params, page));
            if (current == 1) {
                expected += RenderedHeaders(page.pmuHeaders);
            }
            for (const auto& row : page.data) {
                expected += RenderedRow(row.compare);
            }
            if (current * params.pageSize >= page.total) {
                break;
            }
        }
        std::string walked;
        Vorn::Module::Summary::VirtualSummaryDataBase::DetailRowSink sink;
        sink.headers = [&walked](const std::set<std::string>& headers) { walked += RenderedHeaders(headers); };
        sink.row = [&walked](const OperatorDetailInfoRes& row) {
            walked += RenderedRow(row);
            return true;
        };
        ASSERT_TRUE(tied->WalkDetailRows(params, sink));
        EXPECT_EQ(walked, expected);
    }
}

TEST_F(DbSummaryDetailsTest, ExportWalkStopsWhenTheSinkIsFull)
{
    auto params = Detail("Operator", -1);
    int taken = 0;
    Vorn::Module::Summary::VirtualSummaryDataBase::DetailRowSink sink;
    sink.headers = [](const std::set<std::string>&) {};
    sink.row = [&taken](const OperatorDetailInfoRes&) { return ++taken < 2; };
    EXPECT_TRUE(database->WalkDetailRows(params, sink));
    EXPECT_EQ(taken, 2);
}

// The counters of TiedRows as a profiler may also write them, in a column of no type: an
// integer and a real of one value for one task (the first kept), texts, a blob, repeated
// counters, a second string id of one counter name, texts the CSV must quote or guard, a
// NULL, and rows of no task or of a task without a kernel.
std::string MixedCounterRows()
{
    const std::string time = "(SELECT MIN(id) FROM STRING_IDS WHERE value = 'aicore_time')";
    const std::string ratio = "(SELECT MIN(id) FROM STRING_IDS WHERE value = 'mac ratio')";
    return TiedRows() +
           "CREATE TABLE KEPT AS SELECT globalTaskId, name, value FROM TASK_PMU_INFO ORDER BY rowid;"
           "DROP TABLE TASK_PMU_INFO;"
           "CREATE TABLE TASK_PMU_INFO(globalTaskId INTEGER, name INTEGER, value, timestampNs INTEGER);"
           "INSERT INTO TASK_PMU_INFO(globalTaskId, name, value) SELECT globalTaskId, name, value FROM KEPT;"
           "DROP TABLE KEPT; INSERT INTO STRING_IDS(id, value) VALUES (5000, 'mac ratio');"
           "INSERT INTO TASK_PMU_INFO(globalTaskId, name, value) VALUES (1, " + time + ", 1500.0), (2, " + time +
           ", 700.0), (2, " + ratio + ", 'a,b\"c'), (2, 5000, x'3d31'), (4, " + ratio + ", 'line\nbreak'), (4, " +
           time + ", 2.5), (5, 5000, 0.75), (5, " + ratio + ", 7), (6, " + time + ", '=cmd'), (6, " + time +
           ", NULL), (6, 5000, 3), (6, " + ratio + ", 3.0), (7, " + time + ", 1e20), (7, 5000, -0.0), (8, " + time + ", 0.1), (8, " + time + ", 123), (9999, " +
           time + ", 5), (NULL, " + time + ", 6);";
}

// The export's lines as the handler writes them.
std::string ExportCsv(const std::shared_ptr<DbSummaryDataBase>& database, OperatorStatisticReqParams params,
                      bool folded)
{
    const auto& layout = Vorn::Module::Operator::DetailCsvHandles().at("Operator");
    std::string csv;
    Vorn::Module::Summary::VirtualSummaryDataBase::DetailRowSink sink;
    sink.headers = [&](const std::set<std::string>& headers) {
        csv += Vorn::Module::Operator::BuildCsvHeader(layout.columns, headers);
    };
    sink.row = [&](const OperatorDetailInfoRes& row) {
        csv += layout.writer(row);
        return true;
    };
    const bool walked = folded ? database->WalkDetailRows(params, sink)
                               : Vorn::Test::DbDetailStatementOracle(database).Walk(params, sink);
    return walked ? csv : "failed";
}

// The export's counters folded in row order give every byte the grouping statement gave, for
// every order and filter; where a file's counters cannot be folded exactly, it groups them.
TEST_F(DbSummaryDetailsTest, ExportFoldsCountersAsTheGroupingStatementDoes)
{
    for (const auto& [fileName, sql, folds] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"tied", TiedRows(), true},
             {"scattered", ScatteredCounterRows(), true},
             {"mixed", MixedCounterRows(), true},
             {"text name id", MixedCounterRows() + "INSERT INTO TASK_PMU_INFO(globalTaskId, name, value) VALUES "
                                                   "(3, 'x1', 4);", false}}) {
        SCOPED_TRACE(fileName);
        const auto opened = Open(Build(sql, {}, fileName));
        ASSERT_NE(opened, nullptr);
        LogCapture log;
        for (const QueryCase& c : DetailCases()) {
            SCOPED_TRACE(c.Name());
            const auto params = c.Apply(Detail(c.group, c.topK));
            EXPECT_EQ(ExportCsv(opened, params, true), ExportCsv(opened, params, false));
        }
        EXPECT_EQ(log.Contains("cannot be folded"), !folds);
    }
}

TEST_F(DbSummaryDetailsTest, ExportOfMixedCountersReadsAsSqlitePrintsThem)
{
    const auto opened = Open(Build(MixedCounterRows(), {}, "mixed"));
    ASSERT_NE(opened, nullptr);
    const std::string csv = ExportCsv(opened, Detail("Operator", -1), true);
    // A text above a number, a blob above a text, 1e20 in microseconds, the integer 3 before
    // the real 3.0 of the same counter, a kernel without counters.
    for (const char* line : {",abc,\"line\nbreak\"\n", ",0.01,7\n", ",1.5,0.5\n", ",0.7,\\=1\n", ",ND,,\n",
                             ",1e+17,0.5\n", ",\\=cmd,3\n"}) {
        EXPECT_NE(csv.find(line), std::string::npos) << line << " in\n" << csv;
    }
}

// The "_time" counters' conversion without the streams gives what the streams give.
TEST(DbSummaryPmuTimeTest, ConversionEqualsTheStreams)
{
    const std::vector<std::string> values = {
        "1500", "0", "-0", "-1500", "1.5", "0.1", "700.0", "2.5e3", "1E-5", "1.0e+20", "123456789012345678901234567890",
        "9007199254740993", "0.000001", "1e-400", "1e400", "-1e308", "1.7976931348623157e308", "00012", "12.", ".5",
        "+5", " 5", "5 ", "0x10", "inf", "nan", "abc", "", "1,5", "1e", "1e+", "--1", "3.14159265358979323846"};
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        EXPECT_EQ(DbSummaryDataBase::ConvertPmuTimeValue("aicore_time", value),
                  DbSummaryDataBase::ConvertPmuTimeValueByStreams("aicore_time", value));
        EXPECT_EQ(DbSummaryDataBase::ConvertPmuTimeValue("mac ratio", value), value);
    }
    EXPECT_EQ(DbSummaryDataBase::ConvertPmuTimeValue("aicore_time", "1500"), "1.5");
}

}  // namespace
}  // namespace OperatorDbTest
