// The view queries of the imported memory database, called directly on a rank imported from
// CSV files: memory type, curves, components, operator pages and tables, static operators,
// the table flags, refused keys, failed reads and hostile values.

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "modules/memory/MemoryCurveBuilder.h"
#include "modules/memory/MemoryParse.h"
#include "modules/memory/TextMemoryDataBase.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCsvFixture.h"
#include "tests/support/MemoryQueryParams.h"
#include "tests/support/MemoryViewSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn::Module;
using namespace Vorn::Module::Memory;
using namespace Vorn::Protocol;
using Vorn::Test::CurveNumbers;
using Vorn::Test::LogCapture;
using Vorn::Test::MemoryComponentPage;
using Vorn::Test::MemoryOperatorPage;
using Vorn::Test::MemoryView;
using Vorn::Test::WriteFile;

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The process-wide first time is the APP sample of device 1 at 1000 us; every other time is
// later, so a time of t us shows as t / 1000 - 1 ms.
const Strings RECORDS = {
    "APP,1000,0,40,0,,NPU:1",        "APP,5000,0,60.5,0,,NPU:1",      "ZEVK+QORM,2000,10,20,5,s1,NPU:2",
    "ZEVK+QORM,3000,12,22,6,s2,NPU:2", "ZEVK+QORM,3500,11,21,4,s1,NPU:2", "Ferrow+QORM,2000,3,4,0,,NPU:3",
    "WORKSPACE,2500,7,8,0,,NPU:3",   "ZEVK,2000,1,2,3,,NPU:4",        "QORM,2500,4,5,6,,NPU:4",
    "APP,3000,0,9,0,,NPU:4",         "QORM,4000,1,1,0,,NPU:5",        "QORM,2000,1,2,0,,NPU:6",
    "APP,2500,0,3,0,,NPU:6",
};
// By the values the tests read back, each row gives name, size, allocation time, release time,
// duration, active release time, active duration, six totals, stream and device, with times and
// durations in us. A release of 0 stands for an operator that was not released (Add), and Zero
// carries 0 everywhere. Conv and Zero have no stream, which the stream view test counts on.
const Strings OPERATORS = {
    "MatMul,64,2000,5000,3000,4500,2500,1.234,2,3,4,5,6,s1,NPU:0",
    "Add,32,3000,0,0,0,0,1,1,1,1,1,1,s1,NPU:0",
    "Conv,128,6000,7000,1000,6500,500,1,1,1,1,1,1,,NPU:0",
    "Ma%t,16,1500,1800,300,1700,200,1,1,1,1,1,1,s2,NPU:0",
    "Zero,1,0,0,0,0,0,0,0,0,0,0,0,,NPU:0",
};
// Device, operator, model, graph, first node, last node and size in KB. The TOTAL rows carry a
// graph's total and are not operators: nine rows give six operators. The graphs differ on purpose:
// g3 has an operator but no TOTAL, g4 a TOTAL but no operator, and the graph test needs both gaps.
const Strings STATIC_OPS = {
    "NPU:0,TOTAL,resnet_main,g1,0,0,1536", "NPU:0,conv1,resnet_main,g1,0,2,512",
    "NPU:0,relu1,resnet_main,g1,1,1,256",  "NPU:0,fc,resnet_main,g1,2,4294967295,1024",
    "NPU:0,zero,resnet_main,g1,3,3,0",     "NPU:0,TOTAL,bert,g2,0,0,100",
    "NPU:1,attn,bert,g2,5,9,2048",         "NPU:0,lonely,other,g3,0,1,10",
    "NPU:0,TOTAL,m,g4,0,0,10",
};
// KB: 102400 is exactly 100 MB, 102389.76 is 99.99 MB.
const Strings MODULES = {
    "FENN,1000,102400,NPU:0",     "FENN,2000,102400,NPU:0",    "FENN,1500,50,NPU:0",
    "STRO,1200,102389.76,NPU:0",  "KLOV,1300,204800,NPU:0",    "RUNTIME,1400,153600,NPU:0",
};

std::string Csv(const std::string& header, const Strings& rows)
{
    std::string text = header + "\n";
    for (const auto& row : rows) {
        text += row + "\n";
    }
    return text;
}

// The imported database with its connection and the shared executors in reach.
class QueryDatabase : public TextMemoryDataBase {
public:
    // Each instance gets a mutex of its own, so a test can hold several databases, even two on the
    // same file, without them sharing a lock or the state they keep between queries.
    QueryDatabase() : TextMemoryDataBase(std::make_shared<std::recursive_mutex>()) {}
    // The handle is only lent: db keeps the ownership, so callers may run statements or set
    // handlers on it but must not close it.
    sqlite3* Connection() { return db.get(); }

    // The view as the statement's own ORDER BY on the time sorts it.
    bool QueryMemoryViewSortedBySql(const MemoryViewParams& params, MemoryViewData& result, uint64_t offset)
    {
        // BY_STATEMENT keeps the rows in the order the statement returns them. This is the
        // reference that the ordering of QueryMemoryView is compared with, so both must be called
        // with the same params and offset.
        return RunMemoryView(params, result, MemoryViewSql(offset), SampleOrder::BY_STATEMENT);
    }
};


// Keeps the order of the rows, so the order tests can compare the result directly. Tests that ask
// for no order sort the names first, since SQL promises none then.
Strings Names(const std::vector<MemoryOperator>& rows)
{
    Strings names;
    for (const auto& row : rows) {
        names.push_back(row.name);
    }
    return names;
}

Strings OpNames(const std::vector<MemoryStaticOperator>& rows)
{
    Strings names;
    for (const auto& row : rows) {
        names.push_back(row.opName);
    }
    return names;
}




// A list request that filters nothing: the size bounds span the whole int64_t range, -1 at both
// node indexes means no node window, and no device or graph is set. The cases start from it and
// narrow one thing, so a changed default here shifts all their totals.
StaticOperatorListParams StaticList()
{
    StaticOperatorListParams params;
    params.currentPage = 1;
    params.pageSize = 10;
    params.minSize = std::numeric_limits<int64_t>::min();
    params.maxSize = std::numeric_limits<int64_t>::max();
    params.startNodeIndex = -1;
    params.endNodeIndex = -1;
    return params;
}

// Every test imports the same four CSV files into a database in its own folder. Members are
// destroyed in reverse order of declaration, so the database goes before the folder object it lies
// in; keep dir declared first.
class MemoryQueriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ParseStatusManager::Instance().SetImportResponded();
        // The first time belongs to the process, not to the database. A smaller one left over from
        // an earlier test would stay the base and move every expected time, so it is reset before
        // the import sets it again.
        TraceTimeManager::Instance().Reset();
        const fs::path folder = dir.Path() / "rank";
        WriteFile(folder / "memory_record.csv", Csv(Vorn::Test::MEMORY_RECORD_HEADER, RECORDS));
        WriteFile(folder / "operator_memory.csv", Csv(Vorn::Test::MEMORY_OPERATOR_HEADER_DURATION_FIRST, OPERATORS));
        WriteFile(folder / "static_op_mem.csv", Csv(Vorn::Test::STATIC_OP_MEM_HEADER, STATIC_OPS));
        WriteFile(folder / "npu_module_mem.csv", Csv(Vorn::Test::NPU_MODULE_MEM_HEADER, MODULES));
        path = Import(folder);
        ASSERT_TRUE(database.OpenDb(path, false));
        ASSERT_TRUE(database.IsParseFinished());
        // Times are stored in ns: the 1000 us of the first APP sample become 1000000. All expected
        // times below rest on this base, so the test stops here if it is wrong.
        ASSERT_EQ(TraceTimeManager::Instance().GetMinTimestamp(), 1000000u);
    }
    // The parser is a shared instance, so whatever it holds from this import is dropped before the
    // next test imports.
    void TearDown() override { MemoryParse::Instance().Reset(); }

    // Imports the rank of `folder` into its own database, which the call returns.
    static std::string Import(const fs::path& folder)
    {
        const std::string db = (folder / "morvenic_data.db").string();
        // The database path serves as the id of the import too, which is why the wait below is
        // given the same string. The check is an EXPECT because the ASSERT macros return without a
        // value and so do not compile in a function that returns one.
        EXPECT_TRUE(MemoryParse::Instance().Parse({}, db, folder.string(), db));
        // The tables may be opened only once the import is through; without the wait a test could
        // query a half-filled database.
        ParseStatusManager::Instance().WaitParseFinished({db});
        return db;
    }

    // Runs one view query on the shared database. A failed query is recorded but does not stop the
    // test, which then goes on with whatever the result holds. The offset is in ns.
    MemoryViewData ViewOf(const std::string& device, const std::string& type, uint64_t offset = 0)
    {
        MemoryViewData result;
        EXPECT_TRUE(database.QueryMemoryView(MemoryView(device, type), result, offset));
        return result;
    }

    // The expected total is the number of rows that match on all pages, not the size of the
    // returned page, so the two differ as soon as the page size is smaller than the total.
    std::vector<MemoryOperator> Page(const MemoryOperatorParams& params, int64_t expectedTotal)
    {
        std::vector<MemoryOperator> rows;
        EXPECT_EQ(database.QueryOperatorDetail(params, rows), expectedTotal);
        return rows;
    }

    Vorn::Test::TempDir dir{"pendrask-memory-queries"};
    std::string path;
    QueryDatabase database;
};

}  // namespace

TEST_F(MemoryQueriesTest, MemoryAndResourceTypes)
{
    std::string type;
    Strings graphs;
    // The rank counts as static because it has static operators, and each graph is named once
    // although g1 alone has five rows.
    ASSERT_TRUE(database.QueryMemoryType(type, graphs));
    EXPECT_EQ(type, "static");
    EXPECT_EQ(graphs, (Strings{"g1", "g2", "g3", "g4"}));
    ASSERT_TRUE(database.QueryMemoryResourceType(type));
    // The records include Ferrow+QORM samples, yet the type is Pytorch. The rank below, whose
    // component is plain Ferrow, gets the other answer.
    EXPECT_EQ(type, "Pytorch");

    // A rank of Ferrow samples without static operators.
    const fs::path other = dir.Path() / "ferrow";
    // The sample lies at 1200 us, after the first time of 1000 us, so this second import does not
    // move the base. There is no static operator file, which is what makes the type dynamic.
    WriteFile(other / "memory_record.csv", Csv(Vorn::Test::MEMORY_RECORD_HEADER, {"Ferrow,1200,1,2,0,,NPU:0"}));
    QueryDatabase ferrow;
    ASSERT_TRUE(ferrow.OpenDb(Import(other), false));
    // The graphs of the first rank are removed, so that the empty list checked below speaks for
    // this call alone.
    graphs.clear();
    ASSERT_TRUE(ferrow.QueryMemoryType(type, graphs));
    EXPECT_EQ(type, "dynamic");
    EXPECT_TRUE(graphs.empty());
    ASSERT_TRUE(ferrow.QueryMemoryResourceType(type));
    EXPECT_EQ(type, "Ferrow");
}

TEST_F(MemoryQueriesTest, OverallView)
{
    // APP samples only: the title joins its first part directly.
    auto view = ViewOf("1", "Overall");
    EXPECT_EQ(view.legends, (Strings{"Time (ms)", "App Reserved"}));
    // The values come row by row, the time first and then one number per remaining legend. 1000 us
    // is the base and shows as 0, 5000 us shows as 4; the second column is the reserved value of
    // the sample.
    EXPECT_EQ(CurveNumbers(view.values), (Strings{"0", "40", "4", "60.5"}));
    EXPECT_EQ(view.title, "Peak Memory Usage:  | APP Reserved: 60.50MB");
    // Times are taken from the first timestamp and the file offset.
    EXPECT_EQ(CurveNumbers(ViewOf("1", "Overall", 500000).values), (Strings{"-0.5", "40", "3.5", "60.5"}));

    // Operator samples with streams.
    view = ViewOf("2", "Overall");
    EXPECT_EQ(view.legends, VirtualMemoryDataBase::operatorsLegends);
    // A record lists allocated, reserved, activated, while the curves run allocated, activated,
    // reserved: "2000,10,20,5" becomes 1, 10, 5, 20. The samples of s1 and s2 share the same three
    // curves in this view.
    EXPECT_EQ(CurveNumbers(view.values), (Strings{"1", "10", "5", "20", "2", "12", "6", "22", "2.5", "11", "4", "21"}));
    EXPECT_EQ(view.title, "Peak Memory Usage: Operator Allocated: 12.00MB | Operator Activated: 6.00MB | "
                          "Operator Reserved: 22.00MB");

    // Without streams there is no activated curve; WORKSPACE has curves of its own.
    view = ViewOf("3", "Overall");
    EXPECT_EQ(view.legends, (Strings{"Time (ms)", "Operators Allocated", "Operators Reserved", "Workspace Allocated",
                                     "Workspace Reserved"}));
    // A row fills only the curves of its own kind and has nan in the others, so a gap is not
    // mistaken for a use of 0 MB. The title names operator peaks but none for WORKSPACE.
    EXPECT_EQ(CurveNumbers(view.values), (Strings{"1", "3", "4", "nan", "nan", "1.5", "nan", "nan", "7", "8"}));
    EXPECT_EQ(view.title, "Peak Memory Usage: Operator Allocated: 3.00MB | Operator Reserved: 4.00MB");
}

TEST_F(MemoryQueriesTest, ComponentAndStreamViews)
{
    auto view = ViewOf("4", "Component");
    EXPECT_EQ(view.legends, (Strings{"Time (ms)", "ZEVK Allocated", "ZEVK Activated", "ZEVK Reserved",
                                     "QORM Allocated", "QORM Activated", "QORM Reserved", "App Reserved"}));
    // Eight numbers make a row: the time, three for ZEVK, three for QORM and one for APP. Each
    // sample fills its own group, so the row at 1.5 ms has numbers for QORM only.
    EXPECT_EQ(CurveNumbers(view.values), (Strings{"1",   "1",   "3",   "2",   "nan", "nan", "nan", "nan",   // ZEVK
                                             "1.5", "nan", "nan", "nan", "4",   "6",   "5",   "nan",   // QORM
                                             "2",   "nan", "nan", "nan", "nan", "nan", "nan", "9"}));  // APP
    EXPECT_EQ(view.title, "Peak Memory Usage: ZEVK Allocated: 1.00MB | ZEVK Activated: 3.00MB | ZEVK Reserved: "
                          "2.00MB | QORM Allocated: 4.00MB | QORM Activated: 6.00MB | QORM Reserved: 5.00MB | APP "
                          "Reserved: 9.00MB");
    // Device 4 has other components beside QORM, so the mark is not set. This must be asked before
    // the query for device 9 below, since a view without samples sets it.
    EXPECT_FALSE(database.HasAllQormRows());

    view = ViewOf("2", "Stream");
    // The streams follow the time of their first sample: s1 starts at 2000 us, s2 at 3000 us. The
    // later s1 sample at 3500 us goes back into the s1 columns instead of opening new ones.
    EXPECT_EQ(view.legends, (Strings{"Time (ms)", "Allocated of s1", "Activated of s1", "Reserved of s1",
                                     "Allocated of s2", "Activated of s2", "Reserved of s2"}));
    EXPECT_EQ(CurveNumbers(view.values), (Strings{"1", "10", "5", "20", "nan", "nan", "nan",     //
                                             "2", "nan", "nan", "nan", "12", "6", "22",     //
                                             "2.5", "11", "4", "21", "nan", "nan", "nan"}));
    EXPECT_TRUE(view.title.empty());

    MemoryViewData none;
    // A view without samples still succeeds and gets the default operator legends, but leaves the
    // title alone. A caller that reuses a result therefore keeps the old title.
    none.title = "kept";
    ASSERT_TRUE(database.QueryMemoryView(MemoryView("9", "Stream"), none, 0));
    EXPECT_EQ(none.legends, VirtualMemoryDataBase::operatorsLegends);
    EXPECT_TRUE(none.values.empty());
    EXPECT_EQ(none.title, "kept");
}

// The mark behind HasAllQormRows lives in the database object and outlasts the query that sets it.
// Later Overall views of the same object then count plain QORM samples as operators, so the result
// for device 6 depends on which views were asked before.
TEST_F(MemoryQueriesTest, OnlyQormSamplesMakeQormOperators)
{
    // The mark is not set yet, so the QORM sample at 2000 us is left out and only the APP sample
    // at 2500 us shows, as 1.5 ms.
    auto view = ViewOf("6", "Overall");
    EXPECT_EQ(view.legends, (Strings{"Time (ms)", "App Reserved"}));
    EXPECT_EQ(CurveNumbers(view.values), (Strings{"1.5", "3"}));

    // A view with no sample at all sets the mark, and so does one of QORM samples only.
    ViewOf("9", "Stream");
    EXPECT_TRUE(database.HasAllQormRows());
    // A second object on the same file is needed here because the first one has its mark set
    // already and could not show that device 5 sets it.
    QueryDatabase other;
    ASSERT_TRUE(other.OpenDb(path, false));
    MemoryViewData qormOnly;
    ASSERT_TRUE(other.QueryMemoryView(MemoryView("5", "Component"), qormOnly, 0));
    EXPECT_TRUE(other.HasAllQormRows());

    view = ViewOf("6", "Overall");
    EXPECT_EQ(view.legends, (Strings{"Time (ms)", "Operators Allocated", "Operators Reserved", "App Reserved"}));
    // The same query as at the start now has the QORM sample too: at 1 ms 1 allocated and 2
    // reserved, with nan for APP. It has no stream, so there is no activated curve.
    EXPECT_EQ(CurveNumbers(view.values), (Strings{"1", "1", "2", "nan", "1.5", "nan", "nan", "3"}));
}

// Records out of time order, times a rounding makes equal (2000.2 and 2000.4 us are both
// 1 ms), NULL and text times: the view sorted here is the statement's sorted view, ties in record
// order, streams in order of their first time.
TEST_F(MemoryQueriesTest, ViewsSortedHereAreTheStatementsSortedViews)
{
    const fs::path folder = dir.Path() / "tied";
    WriteFile(folder / "memory_record.csv",
              Csv(Vorn::Test::MEMORY_RECORD_HEADER,
                  {"ZEVK+QORM,3000,5,6,1,s2,NPU:7", "QORM,2000.4,1,2,3,,NPU:7", "ZEVK+QORM,2000.2,7,8,2,s1,NPU:7",
                   "APP,2000,0,9,0,,NPU:7", "ZEVK,2000.4,3,3,3,,NPU:7", "ZEVK+QORM,2000.2,9,9,9,s2,NPU:7",
                   "WORKSPACE,1500,1,1,0,,NPU:7", "ZEVK+QORM,1000,4,4,4,s3,NPU:7", "ZEVK+QORM,4000,2,2,2,s4,NPU:7",
                   "ZEVK+QORM,5000,3,3,3,s1,NPU:7", "QORM,1200,6,6,6,,NPU:7"}));
    QueryDatabase tied;
    ASSERT_TRUE(tied.OpenDb(Import(folder), false));
    // The UPDATEs put in what the test needs beyond plain times: a NULL time for the s4 sample and
    // a text for the QORM sample of 1200 us, stored as 1200000 ns. SQLite sorts NULL before
    // numbers and text after them, and the order made in memory has to agree.
    ASSERT_EQ(sqlite3_exec(tied.Connection(),
                           "UPDATE record SET timestamp = NULL WHERE stream = 's4';"
                           "UPDATE record SET timestamp = 'late' WHERE timestamp = 1200000",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const std::string type : {"Overall", "Component", "Stream"}) {
        MemoryViewData here;
        MemoryViewData bySql;
        ASSERT_TRUE(tied.QueryMemoryView(MemoryView("7", type), here, 250));
        // With the offset of 250 ns the tied samples lie at 999950 and 1000150 ns, on both sides
        // of 1 ms but equal once rounded. Sorting by the unrounded times would separate them and
        // could differ from the statement.
        ASSERT_TRUE(tied.QueryMemoryViewSortedBySql(MemoryView("7", type), bySql, 250));
        EXPECT_EQ(here.legends, bySql.legends) << type;
        EXPECT_EQ(CurveNumbers(here.values), CurveNumbers(bySql.values)) << type;
        EXPECT_EQ(here.title, bySql.title) << type;
    }
    MemoryViewData streams;
    ASSERT_TRUE(tied.QueryMemoryView(MemoryView("7", "Stream"), streams, 250));
    // s4 comes first because its time is NULL, then s3 at 1000 us. s1 and s2 tie at 2000.2 us, and
    // s1 goes first because its record precedes the tied one of s2, although an s2 record at 3000
    // us stands even earlier in the file.
    EXPECT_EQ(streams.legends, (Strings{"Time (ms)", "Allocated of s4", "Activated of s4", "Reserved of s4",
                                        "Allocated of s3", "Activated of s3", "Reserved of s3", "Allocated of s1",
                                        "Activated of s1", "Reserved of s1", "Allocated of s2", "Activated of s2",
                                        "Reserved of s2"}));
    // The two tied s1 and s2 samples at 1 ms keep their record order.
    EXPECT_EQ(CurveNumbers({streams.values[13 * 2 + 7], streams.values[13 * 3 + 10]}), (Strings{"7", "9"}));
}

TEST(MemoryCurveBuilder, PeaksAreCutNotRounded)
{
    // Digits after the second decimal are dropped: rounding would give 1234.57 and 1.00, a peak
    // above the one measured.
    EXPECT_EQ(MemoryCurveBuilder::PeakText(1234.5678), "1234.56MB");
    EXPECT_EQ(MemoryCurveBuilder::PeakText(0.999), "0.99MB");
    const std::vector<MemoryViewSample> samples = {{"QORM", 1, 1234.5678, 2, 3, ""}};
    MemoryCurveBuilder builder(samples, {}, false);
    MemoryViewData view;
    builder.BuildComponents(view);
    // The separator belongs to the part that follows it. With no ZEVK samples the QORM part comes
    // first and still brings its own, hence the two spaces and the bar after the colon. The
    // activated 3 stands before the reserved 2, as in the curves.
    EXPECT_EQ(view.title, "Peak Memory Usage:  | QORM Allocated: 1234.56MB | QORM Activated: 3.00MB | "
                          "QORM Reserved: 2.00MB");
}

TEST_F(MemoryQueriesTest, Components)
{
    std::vector<MemoryColumnAttr> columns;
    std::vector<MemoryComponent> rows;
    ASSERT_TRUE(database.QueryComponentDetail(MemoryComponentPage(), columns, rows));
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[1].name, "Peak Memory Reserved(MB)");
    // 100 MB is listed (once, at its earliest peak), 99.99 MB is not.
    std::vector<std::string> listed;
    for (const auto& row : rows) {
        listed.push_back(row.component + "@" + row.timestamp + "=" + std::to_string(row.totalReserved));
    }
    std::sort(listed.begin(), listed.end());
    // Sizes are divided by 1024: 204800 KB is 200 MB. FENN reaches 102400 KB at 1000 and at 2000
    // us and is listed with the earlier time, 0.0. No order was asked, so the lines are sorted
    // before the comparison.
    EXPECT_EQ(listed, (Strings{"FENN@0.0=100.000000", "KLOV@0.3=200.000000", "RUNTIME@0.4=150.000000"}));
    int64_t count = 0;
    ASSERT_TRUE(database.QueryComponentsTotalNum(MemoryComponentPage(), count));
    EXPECT_EQ(count, 3);
    rows.clear();
    ASSERT_TRUE(database.QueryEntireComponentTable(MemoryComponentPage(), rows, 0));
    EXPECT_EQ(rows.size(), 3u);

    struct Order {
        std::string orderBy;
        std::string order;
        Strings components;  // empty: no order asked, any order
    };
    // The three components have different names, times and sizes, so each key allows exactly one
    // order. By size, 100, 150 and 200 MB put RUNTIME before KLOV, the reverse of their order by
    // time.
    const std::vector<Order> orders = {
        {"component", "ascend", {"FENN", "KLOV", "RUNTIME"}},
        {"component", "descend", {"RUNTIME", "KLOV", "FENN"}},
        {"timestamp", "ascend", {"FENN", "KLOV", "RUNTIME"}},
        {"timestamp", "descend", {"RUNTIME", "KLOV", "FENN"}},
        {"totalReserved", "ascend", {"FENN", "RUNTIME", "KLOV"}},
        {"totalReserved", "descend", {"KLOV", "RUNTIME", "FENN"}},
    };
    for (const auto& order : orders) {
        auto params = MemoryComponentPage();
        params.orderBy = order.orderBy;
        params.order = order.order;
        rows.clear();
        ASSERT_TRUE(database.QueryComponentDetail(params, columns, rows)) << order.orderBy;
        Strings names;
        for (const auto& row : rows) {
            names.push_back(row.component);
        }
        EXPECT_EQ(names, order.components) << order.orderBy << " " << order.order;
    }
    const LogCapture log;
    auto device = MemoryComponentPage();
    device.orderBy = "device";
    device.order = "ascend";
    EXPECT_FALSE(database.QueryComponentDetail(device, columns, rows));
    EXPECT_TRUE(log.Contains("Query component detail. Failed to prepare sql. Error: no such column: deviceColumn"));

    // Paging limits: 1000 rows pass, 1001 and a page beyond 10^10 do not.
    auto paging = MemoryComponentPage();
    paging.pageSize = 1000;
    EXPECT_TRUE(database.QueryComponentDetail(paging, columns, rows));
    paging.pageSize = 1001;
    EXPECT_FALSE(database.QueryComponentDetail(paging, columns, rows));
    paging.pageSize = 10;
    paging.currentPage = 10000000002LL;
    EXPECT_FALSE(database.QueryComponentDetail(paging, columns, rows));
    // Two messages for three calls: the request for 1000 rows is accepted and logs none.
    EXPECT_EQ(log.Count("Error param: pageSize or currentPage"), 2u);
}

TEST_F(MemoryQueriesTest, OperatorPagesAndFilters)
{
    // The total is the window count; the page holds at most the page size.
    auto params = MemoryOperatorPage();
    params.pageSize = 2;
    EXPECT_EQ(Page(params, 5).size(), 2u);
    // Five rows at two per page fill three pages. The total is carried by the rows themselves, so
    // a page without rows has none to read and reports 0, not 5.
    params.currentPage = 4;
    EXPECT_TRUE(Page(params, 0).empty()) << "a page past the end";

    // Units and the N/A rule, by name.
    const auto all = Page(MemoryOperatorPage(), 5);
    // The name has to be among the rows, since the iterator found is dereferenced without a check
    // for the end.
    const auto find = [&all](const std::string& name) {
        return *std::find_if(all.begin(), all.end(), [&name](const MemoryOperator& row) { return row.name == name; });
    };
    // Traced from the CSV row: 2000 us is 1 ms after the base, 5000 us is 4 ms and 4500 us is 3.5
    // ms. Durations are only converted, 3000 us to 3.0 ms, without taking off the base. The total
    // 1.234 is cut to two decimals.
    const auto matmul = find("MatMul");
    EXPECT_EQ(matmul.size, 64);
    EXPECT_EQ(matmul.allocationTime, "1.0");
    EXPECT_EQ(matmul.releaseTime, "4.0");
    EXPECT_EQ(matmul.activeReleaseTime, "3.5");
    EXPECT_DOUBLE_EQ(matmul.duration, 3.0);
    EXPECT_DOUBLE_EQ(matmul.activeDuration, 2.5);
    EXPECT_DOUBLE_EQ(matmul.allocationTotalAllocated, 1.23);
    EXPECT_DOUBLE_EQ(matmul.releaseTotalActive, 6);
    EXPECT_EQ(matmul.streamPtr, "s1");
    EXPECT_FALSE(matmul.id.empty());
    EXPECT_EQ(find("Add").releaseTime, "N/A") << "never released";
    EXPECT_EQ(find("Zero").allocationTime, "N/A") << "before the time base";

    // Filter values are LIKE patterns: "%" and "_" are wildcards.
    params = MemoryOperatorPage();
    // The pattern may match anywhere in the name: MatMul fits "Ma%t" although it goes on after the
    // t. "M_t" allows one character between M and t, so it finds MatMul but not the name Ma%t,
    // which has two there.
    params.filters = {{"name", "Ma%t"}};
    auto names = Names(Page(params, 2));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Strings{"Ma%t", "MatMul"}));
    params.filters = {{"name", "M_t"}};
    EXPECT_EQ(Names(Page(params, 1)), Strings{"MatMul"});

    // Two range filters; each pair of bounds meets its own column.
    params = MemoryOperatorPage();
    // The sizes 64 and 32 pass the first range, and of these only MatMul lasts between 2 and 5 ms.
    // With the bounds swapped between the columns, no size would lie within 2 to 5 and the page
    // would be empty.
    params.rangeFilters = {{"size", {30, 100}}, {"duration", {2.0, 5.0}}};
    EXPECT_EQ(Names(Page(params, 1)), Strings{"MatMul"});

    params = MemoryOperatorPage();
    params.type = "Stream";
    EXPECT_EQ(Page(params, 3).size(), 3u) << "rows without a stream drop out";
}

TEST_F(MemoryQueriesTest, OperatorTimeWindows)
{
    struct Window {
        double start;
        double end;
        bool changedWithin;
        Strings names;
    };
    // Window bounds are in ms after the base. For 1.5 to 3.0, MatMul lives from 1 to 4 and so
    // counts as alive, but neither of its ends lies inside; Add is allocated at 2. Add and Zero
    // have no release and count as alive from their allocation on. A start of -1 means that end is
    // not set, and then nothing is filtered.
    const std::vector<Window> windows = {
        {1.5, 3.0, false, {"Add", "MatMul", "Zero"}},  // alive at some moment
        {1.5, 3.0, true, {"Add"}},                     // allocated or released inside
        {-1, 3.0, false, {"Add", "Conv", "Ma%t", "MatMul", "Zero"}},  // one end only: no window
        {5.5, 7.0, false, {"Add", "Conv", "Zero"}},
    };
    for (const auto& window : windows) {
        auto params = MemoryOperatorPage();
        params.startTime = window.start;
        params.endTime = window.end;
        params.isOnlyShowAllocatedOrReleasedWithinInterval = window.changedWithin;
        std::vector<MemoryOperator> rows;
        database.QueryOperatorDetail(params, rows);
        auto names = Names(rows);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, window.names) << window.start << ".." << window.end << " " << window.changedWithin;
    }
}

TEST_F(MemoryQueriesTest, OperatorOrders)
{
    struct Order {
        std::string key;
        bool descending;
        Strings first;  // the leading names
        Strings last;   // the trailing names, in any order
    };
    // Rows without a release come last in increasing order and first in decreasing order. Add and
    // Zero tie there, so they are compared as a set. The allocation time sorts by the stored
    // number: Zero leads with its 0 even though the page shows it as N/A.
    const std::vector<Order> orders = {
        {"releaseTime", false, {"Ma%t", "MatMul", "Conv"}, {"Add", "Zero"}},
        {"releaseTime", true, {}, {"Conv", "MatMul", "Ma%t"}},
        {"allocationTime", false, {"Zero", "Ma%t", "MatMul", "Add", "Conv"}, {}},
        {"allocationTime", true, {"Conv", "Add", "MatMul", "Ma%t", "Zero"}, {}},
        {"size", true, {"Conv", "MatMul", "Add", "Ma%t", "Zero"}, {}},
    };
    for (const auto& order : orders) {
        auto params = MemoryOperatorPage();
        params.orderBy = order.key;
        params.order = order.descending;
        const auto names = Names(Page(params, 5));
        // Stops the test here, because the iterator arithmetic below would leave the list if fewer
        // names came back.
        ASSERT_EQ(names.size(), 5u);
        EXPECT_EQ(Strings(names.begin(), names.begin() + order.first.size()), order.first) << order.key;
        Strings tail(names.end() - order.last.size(), names.end());
        // The two rows without a release end the list only in this case; in all others the tail
        // has a fixed order and is compared as it is.
        if (order.key == "releaseTime" && !order.descending) {
            std::sort(tail.begin(), tail.end());
        }
        EXPECT_EQ(tail, order.last) << order.key << " " << order.descending;
    }
    // Decreasing release times put the rows without one first.
    auto params = MemoryOperatorPage();
    params.orderBy = "releaseTime";
    params.order = true;
    auto head = Names(Page(params, 5));
    head.resize(2);
    std::sort(head.begin(), head.end());
    EXPECT_EQ(head, (Strings{"Add", "Zero"}));
}

TEST_F(MemoryQueriesTest, OperatorTablesAndSizes)
{
    std::vector<MemoryOperator> rows;
    ASSERT_TRUE(database.QueryEntireOperatorTable(MemoryOperatorPage(), rows, 0));
    EXPECT_EQ(rows.size(), 5u);

    MemoryOperatorSizeRequest size;
    size.deviceId = "0";
    double minimum = -1;
    double maximum = -1;
    ASSERT_TRUE(database.QueryOperatorSize(size, minimum, maximum));
    EXPECT_EQ(minimum, 1);
    EXPECT_EQ(maximum, 128);
    // Device 7 has no operators. The call still succeeds and sets both bounds to 0, so the 1 and
    // 128 of the previous call do not linger.
    size.deviceId = "7";
    ASSERT_TRUE(database.QueryOperatorSize(size, minimum, maximum));
    EXPECT_EQ(minimum, 0.0);
    EXPECT_EQ(maximum, 0.0);

    // A time base beyond 64 bits: nothing is read.
    const LogCapture log;
    rows.clear();
    constexpr uint64_t LARGEST = std::numeric_limits<uint64_t>::max();
    // The two queries report the overflow differently: the paged one returns 0, not the -1 of a
    // failed read, while the table one returns false.
    EXPECT_EQ(database.QueryOperatorDetailFrom(MemoryOperatorPage(), rows, LARGEST, 1), 0);
    EXPECT_TRUE(rows.empty());
    EXPECT_FALSE(database.QueryEntireOperatorTable(MemoryOperatorPage(), rows, LARGEST));
    EXPECT_EQ(log.Count("Failed to calculate relative to the reference time due to integer overflow."), 2u);
}

TEST_F(MemoryQueriesTest, StaticOperatorLists)
{
    struct Case {
        const char* name;
        void (*change)(StaticOperatorListParams&);
        int64_t total;
        Strings names;  // sorted unless the case orders
    };
    // "re" finds relu1 but not the other operators of resnet_main, so the search looks at the
    // operator name and not at the model. The node window tests the first node, bounds included:
    // attn (5 to 9) is in, fc (from 2 on) is out although it spans the window. A window whose end
    // lies below its start is ignored. Size bounds are in KB and included too: fc has exactly
    // 1024.
    const std::vector<Case> cases = {
        {"AllGraphs", [](StaticOperatorListParams&) {}, 6, {"attn", "conv1", "fc", "lonely", "relu1", "zero"}},
        {"OneGraph", [](StaticOperatorListParams& p) { p.graphId = "g1"; }, 4, {"conv1", "fc", "relu1", "zero"}},
        {"Search", [](StaticOperatorListParams& p) { p.searchName = "re"; }, 1, {"relu1"}},
        {"NodeWindow",
         [](StaticOperatorListParams& p) {
             p.startNodeIndex = 3;
             p.endNodeIndex = 5;
         },
         2,
         {"attn", "zero"}},
        {"EndBelowStart",
         [](StaticOperatorListParams& p) {
             p.startNodeIndex = 5;
             p.endNodeIndex = 3;
         },
         6,
         {"attn", "conv1", "fc", "lonely", "relu1", "zero"}},
        {"SizeBounds",
         [](StaticOperatorListParams& p) {
             p.minSize = 500;
             p.maxSize = 1024;
         },
         2,
         {"conv1", "fc"}},
    };
    for (const auto& c : cases) {
        auto params = StaticList();
        c.change(params);
        std::vector<MemoryStaticOperator> rows;
        EXPECT_EQ(database.QueryStaticOperatorDetail(params, rows), c.total) << c.name;
        auto names = OpNames(rows);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << c.name;
    }

    // Each of the five list keys orders the rows; sizes are listed in MB.
    const std::vector<std::pair<std::string, Strings>> orders = {
        {"size", {"attn", "fc", "conv1", "relu1", "lonely", "zero"}},
        {"opName", {"zero", "relu1", "lonely", "fc", "conv1", "attn"}},
        {"nodeIndexStart", {"attn", "zero", "fc"}},
        {"nodeIndexEnd", {"fc", "attn", "zero"}},
        {"deviceId", {"attn"}},
    };
    for (const auto& [key, leading] : orders) {
        auto params = StaticList();
        params.orderBy = key;
        params.order = true;
        std::vector<MemoryStaticOperator> rows;
        ASSERT_EQ(database.QueryStaticOperatorDetail(params, rows), 6) << key;
        const auto names = OpNames(rows);
        EXPECT_EQ(Strings(names.begin(), names.begin() + leading.size()), leading) << key;
        if (key == "size") {
            // 2048 KB are listed as 2 MB. The last node of fc, 4294967295, does not fit a signed
            // 32-bit number, so the field has to be wider.
            EXPECT_EQ(rows[0].size, 2.0);
            EXPECT_EQ(rows[0].deviceId, "1");
            EXPECT_EQ(rows[1].nodeIndexEnd, 4294967295LL);
        }
    }

    auto whole = StaticList();
    whole.graphId = "g2";
    std::vector<MemoryStaticOperator> rows;
    ASSERT_TRUE(database.QueryEntireStaticOperatorTable(whole, rows));
    EXPECT_EQ(OpNames(rows), Strings{"attn"});

    MemoryStaticOperatorSizeRequest size;
    double minimum = -1;
    double maximum = -1;
    ASSERT_TRUE(database.QueryStaticOperatorSize(size, minimum, maximum));
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 2048) << "sizes as stored, KB; TOTAL rows left out";
    size.graphId = "g1";
    ASSERT_TRUE(database.QueryStaticOperatorSize(size, minimum, maximum));
    // The largest operator of g1 is fc with 1024 KB; the TOTAL row of 1536 KB would win if it were
    // counted.
    EXPECT_EQ(maximum, 1024);
}

TEST_F(MemoryQueriesTest, StaticOperatorGraph)
{
    MemoryStaticOperatorGraphRequest params;
    params.graphId = "g1";
    MemoryStaticOperatorGraphResponse graph;
    ASSERT_TRUE(database.QueryStaticOperatorGraph(params, graph));
    EXPECT_EQ(graph.legends, (Strings{"Node Index", "Size", "Total Size"}));
    // Node 1 holds a start and an end that cancel; fc is never given back.
    const std::vector<Strings> lines = {
        {"0", "0.50", "1.50"}, {"1", "0.50", "1.50"}, {"2", "1.00", "1.50"}, {"4294967296", "0.00", "1.50"}};
    EXPECT_EQ(graph.lines, lines);

    // The model name selects by substring.
    params.modelName = "resnet";
    MemoryStaticOperatorGraphResponse byModel;
    ASSERT_TRUE(database.QueryStaticOperatorGraph(params, byModel));
    EXPECT_EQ(byModel.lines, lines);

    const LogCapture log;
    // Model and graph must match together: bert has a TOTAL row, but in g2, so with g1 none is
    // found. g3 has no TOTAL at all. g4 passes that step and fails on the next, as it has no
    // operators to draw.
    params.modelName = "bert";
    MemoryStaticOperatorGraphResponse none;
    EXPECT_FALSE(database.QueryStaticOperatorGraph(params, none));
    params.modelName.clear();
    params.graphId = "g3";
    EXPECT_FALSE(database.QueryStaticOperatorGraph(params, none));
    EXPECT_EQ(log.Count("Query static operator graph. Failed get TOTAL number. Error: "), 2u);
    params.graphId = "g4";
    EXPECT_FALSE(database.QueryStaticOperatorGraph(params, none));
    EXPECT_TRUE(log.Contains("Query static operator graph. No data."));
    EXPECT_TRUE(none.lines.empty());
}

TEST_F(MemoryQueriesTest, TableFlagsAreComputedOnce)
{
    const MemoryTableFlags imported{true, true, true, false};
    EXPECT_EQ(database.HasMemoryData(), imported);
    // The flags are kept in the object after the first call, so they are still there when the
    // connection is closed. The same object will not notice tables that are filled later.
    database.Close();
    EXPECT_EQ(database.HasMemoryData(), imported) << "the second call does not touch the database";

    QueryDatabase empty;
    ASSERT_TRUE(empty.OpenDb((dir.Path() / "empty.db").string(), false));
    EXPECT_EQ(empty.HasMemoryData(), MemoryTableFlags{});
}

TEST_F(MemoryQueriesTest, KeysOutsideTheColumnTablesAreRefused)
{
    const LogCapture log;
    // Column names cannot be bound as parameters, so a key ends up in the text of the statement
    // and has to be looked up in the column tables first. A refused key gives -1, which differs
    // from the 0 of a search without a match.
    const std::vector<std::pair<const char*, void (*)(MemoryOperatorParams&)>> operatorCases = {
        {"filter on a column that is not searchable", [](MemoryOperatorParams& p) { p.filters = {{"size", "1"}}; }},
        {"range on a text column", [](MemoryOperatorParams& p) { p.rangeFilters = {{"name", {0, 1}}}; }},
        {"order by a column that is not sortable", [](MemoryOperatorParams& p) { p.orderBy = "id"; }},
        {"order by a statement", [](MemoryOperatorParams& p) { p.orderBy = "size; DROP TABLE operator"; }},
    };
    for (const auto& [name, change] : operatorCases) {
        auto params = MemoryOperatorPage();
        change(params);
        std::vector<MemoryOperator> rows;
        EXPECT_EQ(database.QueryOperatorDetail(params, rows), -1) << name;
    }
    auto staticOrder = StaticList();
    staticOrder.orderBy = "graphId";
    std::vector<MemoryStaticOperator> staticRows;
    EXPECT_EQ(database.QueryStaticOperatorDetail(staticOrder, staticRows), -1);
    auto componentOrder = MemoryComponentPage();
    // This is the name of the column in the database; the key a request has to use is
    // totalReserved.
    componentOrder.orderBy = "total_reserved";
    componentOrder.order = "ascend";
    std::vector<MemoryColumnAttr> columns;
    std::vector<MemoryComponent> components;
    EXPECT_FALSE(database.QueryComponentDetail(componentOrder, columns, components));

    // Four operator requests, one static operator list and one component list, with one message
    // each.
    EXPECT_EQ(log.Count("[Memory]Refused "), 6u);
    EXPECT_FALSE(log.Contains("Failed to prepare")) << "no statement is built for a refused key";
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(path, "SELECT COUNT(*) FROM operator"), Strings{"5"});
}

TEST_F(MemoryQueriesTest, AnInterruptedReadFailsTheQuery)
{
    const fs::path folder = dir.Path() / "large";
    ASSERT_TRUE(Vorn::Test::GenerateMemoryCsv(folder, 5, {"--rows", "3000"}));
    QueryDatabase large;
    ASSERT_TRUE(large.OpenDb(Import(folder), false));
    const std::string device = Vorn::Test::ReadSqlColumn(large.GetDbPath(), "SELECT deviceId FROM operator LIMIT 1")[0];
    auto params = MemoryOperatorPage();
    params.deviceId = device;
    std::vector<MemoryOperator> rows;
    // The same read runs through once without a limit, so the failure below can only come from the
    // interruption. More than 100 rows make sure there is something to be cut off.
    ASSERT_TRUE(large.QueryEntireOperatorTable(params, rows, 0));
    ASSERT_GT(rows.size(), 100u);

    // The read stops after its first rows: nothing half-read is handed out.
    int steps = 0;
    // SQLite calls the handler after each step of its virtual machine, and a result other than 0
    // interrupts the statement. The counter lives in steps and runs on across statements, so it
    // has to be set back by hand before another read.
    sqlite3_progress_handler(
        large.Connection(), 1, [](void* counter) { return ++*static_cast<int*>(counter) > 20000 ? 1 : 0; }, &steps);
    const LogCapture log;
    rows.clear();
    EXPECT_FALSE(large.QueryEntireOperatorTable(params, rows, 0));
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(log.Contains("Query entire operator table. Failed to read rows. Error: interrupted"));
    // Leaves 100 steps before the handler stops the statement at the next one.
    steps = 19900;  // the narrow scan of the page's ids takes fewer steps than the whole read
    EXPECT_EQ(large.QueryOperatorDetail(params, rows), -1);
    EXPECT_TRUE(rows.empty());
}

TEST_F(MemoryQueriesTest, HostileValuesAreBound)
{
    for (const std::string value : {"'", "%", "_", ";", "--", "x' OR '1'='1", "a'); DROP TABLE operator; --"}) {
        auto params = MemoryOperatorPage();
        params.filters = {{"name", value}};
        std::vector<MemoryOperator> rows;
        const int64_t total = database.QueryOperatorDetail(params, rows);
        // A 0 means that the statement was prepared and run with the text as a plain pattern that
        // no name fits; a value that broke the statement would give -1. "%" and "_" match all five
        // names, as each has at least one character.
        const int64_t expected = value == "%" || value == "_" ? 5 : 0;  // wildcards match every name
        EXPECT_EQ(total, expected) << value;
    }
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(path, "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                                              "('operator', 'record', 'static_op', 'module')"),
              Strings{"4"});
}

TEST_F(MemoryQueriesTest, TextsInNumberColumnsAndBrokenFiles)
{
    // SQLite keeps a text that is no number as text even in a number column, so such rows can
    // exist. Device 8 is not used by the CSV files, which keeps them apart from the imported rows.
    Vorn::Test::WriteSqlDatabase(path,
                                 "INSERT INTO operator (name, size, allocationTime, releaseTime, duration, "
                                 "allocationTotalAllocated, deviceId) VALUES ('T', 'abc', 'x', 'y', 'z', 'w', '8');"
                                 "INSERT INTO record (component, timestamp, total_allocated, total_reserve, "
                                 "deviceId) VALUES ('APP', 'soon', 'a', 'b', '8');");
    auto params = MemoryOperatorPage();
    params.deviceId = "8";
    const auto rows = Page(params, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].size, 0);
    EXPECT_EQ(rows[0].duration, 0);
    // The text reads as 0, which lies before the base of 1000 us, so the same rule as for the
    // operator Zero applies.
    EXPECT_EQ(rows[0].allocationTime, "N/A");
    const auto view = ViewOf("8", "Overall");
    EXPECT_EQ(view.legends, (Strings{"Time (ms)", "App Reserved"}));
    // The time "soon" reads as 0 too, and 0 less the base of 1 ms gives -1. The sample is kept
    // with a reserved value of 0 instead of failing the view.
    EXPECT_EQ(CurveNumbers(view.values), (Strings{"-1", "0"}));

    const LogCapture log;
    // This object is never opened, so the query has no connection to prepare on and must fail with
    // a message.
    QueryDatabase closed;
    MemoryViewData result;
    EXPECT_FALSE(closed.QueryMemoryView(MemoryView("0", "Overall"), result, 0));
    EXPECT_TRUE(log.Contains("Query memory view. Failed to prepare sql. Error: "));

    const fs::path broken = dir.Path() / "broken.db";
    WriteFile(broken, std::string(8192, '\x5a'));
    QueryDatabase damaged;
    // Whether opening such a file already fails is left open here; what counts is that the query
    // afterwards gives -1 and logs why.
    damaged.OpenDb(broken.string(), false);
    std::vector<MemoryOperator> none;
    EXPECT_EQ(damaged.QueryOperatorDetail(MemoryOperatorPage(), none), -1);
    EXPECT_TRUE(log.Contains("Query operator detail. Failed to prepare sql. Error: "));
}
