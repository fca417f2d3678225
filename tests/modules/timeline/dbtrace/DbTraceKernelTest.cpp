// The kernel-details page, the core-type list, the kernel count and the communication kernel
// lookup over a profiler database.

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/dbtrace/DbTraceKernel.h"
#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"
#include "tests/modules/timeline/dbtrace/TracedDb.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerKernelFixture.h"

namespace DbTraceTest {
namespace {

namespace Fixture = Vorn::Test::ProfilerKernelFixture;
using Vorn::Module::FullDb::BuildKernelDetailSql;
using Vorn::Protocol::ColumnFilter;
using Vorn::Protocol::CommunicationKernelResponse;
using Vorn::Protocol::KernelDetailItem;
using Vorn::Protocol::KernelDetailsParams;
using Vorn::Protocol::KernelDetailsResponse;
using Row = std::vector<std::string>;

// Checks the kernel page, the core types, the counts and the communication lookup of a profiler
// database against answers worked out by hand. Returned items become Rows of texts, and
// Device0Rows() is the reference table that HandFiltered() and Shown() narrow to what a request
// should give. Page tests run on a TracedDb whose statement log is cleared after opening, so they
// can also compare the SQL that ran with BuildKernelDetailSql(). The lookup tests open plain
// databases and set the minimum timestamp of the shared TraceTimeManager before they ask.
constexpr uint64_t OFFSET = Fixture::TIME_OFFSET;

// Page columns in field order; a Row holds them as texts.
const std::vector<std::string> COLUMNS = {
    "id",        "taskId",      "name",     "type",     "acceleratorCore", "startTime",      "duration",     "waitTime",
    "blockNum", "inputShapes", "inputDataTypes", "inputFormats", "outputShapes", "outputDataTypes", "outputFormats"};

// Either operator row of the name shown on both devices: which one the grouping keeps is
// SQLite's choice.
constexpr const char* SHARED_OPERATOR = "allReduce__12_1";
// Not an id but a mark for either row, so comparisons do not depend on which one was kept. An id
// filter worked by hand is matched against this text too: "2" does not hit "1|3".
constexpr const char* SHARED_OPERATOR_IDS = "1|3";

// Default stream formatting drops trailing zeros, so 0.8 gives "0.8" and 3 gives "3", as the
// expected tables write them; std::to_string would give "0.800000".
std::string Number(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// The brace order must stay that of COLUMNS: HandFiltered() finds a column's index there, and
// IsCommunication() and Shown() read positions 4 and 5 directly.
Row Describe(const KernelDetailItem& item)
{
    Row row{item.id,
            item.taskId,
            item.name,
            item.type,
            item.acceleratorCore,
            std::to_string(item.startTime),
            Number(item.duration),
            Number(item.waitTime),
            std::to_string(item.blockNum),
            item.inputShapes,
            item.inputDataTypes,
            item.inputFormats,
            item.outputShapes,
            item.outputDataTypes,
            item.outputFormats};
    // The id is checked before it is overwritten, since after the swap a wrong id would look like
    // a right one.
    if (item.name == SHARED_OPERATOR) {
        EXPECT_TRUE(item.id == "1" || item.id == "3") << item.id;
        row[0] = SHARED_OPERATOR_IDS;
    }
    return row;
}

std::vector<Row> Describe(const std::vector<KernelDetailItem>& items)
{
    std::vector<Row> rows;
    for (const KernelDetailItem& item : items) {
        rows.push_back(Describe(item));
    }
    return rows;
}

Row Communication(const std::string& id, const std::string& taskId, const std::string& name,
                  const std::string& type, const std::string& start, const std::string& duration,
                  const std::string& wait)
{
    return {id, taskId, name, type, "TRELL", start, duration, wait, "0", "N/A", "N/A", "N/A", "N/A", "N/A", "N/A"};
}

// Every row device 0 can show, by start. "MatMul_0" starts before the offset: counted, never shown.
const std::vector<Row>& Device0Rows()
{
    // Starts are relative to the offset, and durations are in a unit a thousand times larger:
    // MatMul_1 starts at 1000, lasts 3 and ends at 4000. Tests pick rows by index, such as 1 for
    // MatMul_1 and 2, 5 and 6 for the communication operators, so inserting a row means adjusting
    // them.
    static const std::vector<Row> rows{
        {"4", "104", "MatMul_0", "MatMul", "AI_CORE", "-500", "0.4", "0", "8", "8,16", "FLOAT16", "ND", "8,16",
         "FLOAT16", "ND"},
        {"1", "101", "MatMul_1", "MatMul", "AI_CORE", "1000", "3", "0", "32", "8,16", "FLOAT16", "ND", "8,16",
         "FLOAT16", "ND"},
        Communication(SHARED_OPERATOR_IDS, "201", SHARED_OPERATOR, "allReduce_", "3000", "0.8", "0.2"),
        {"2", "102", "Cast_1", "Cast", "AI_CPU", "5000", "0.02", "1", "1", "1,8", "INT64", "NCHW", "1,8", "FLOAT",
         "NCHW"},
        {"3", "103", "Add_1", "Add", "MIX_AIV", "6000", "0.5", "0.5", "16", "8,16", "FLOAT", "ND", "8,16", "FLOAT",
         "ND"},
        Communication("2", "202", "broadcast__7_2", "broadcast_", "7000", "0.3", "0"),
        Communication("4", "204", "send_9", "", "8000", "0.1", "0"),
    };
    return rows;
}

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for most negative values,
    // which a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool IsCommunication(const Row& row)
{
    return row[4] == "TRELL";
}

// The rows of Device0Rows() a request selects, computed by hand: every filter a
// case-insensitive substring of its column, and the window on start and end.
std::vector<Row> HandFiltered(const KernelDetailsParams& params)
{
    std::vector<Row> selected;
    for (const Row& row : Device0Rows()) {
        if (params.computingOnly && IsCommunication(row)) {
            continue;
        }
        // std::all_of is true for an empty range, so a request without filters is narrowed by the
        // window and computingOnly alone.
        const bool matches = std::all_of(params.filterCondition.begin(), params.filterCondition.end(),
                                         [&row](const ColumnFilter& filter) {
                                             const size_t column = static_cast<size_t>(
                                                 std::find(COLUMNS.begin(), COLUMNS.end(), filter.columnName) -
                                                 COLUMNS.begin());
                                             // The underscore of "_1" is a literal character here
                                             // but matches any one character in SQL LIKE. The
                                             // names in the table give the same rows under both
                                             // readings.
                                             return Lower(row[column]).find(Lower(filter.value)) != std::string::npos;
                                         });
        const double start = std::stod(row[5]);
        const double end = start + std::stod(row[6]) * 1000;
        // Overlap is enough and both bounds are inclusive. With 4500 to 6500, Cast_1 (5000 to
        // 5020) and Add_1 (6000 to 6500) are in, while the shared operator ends at 3800 and is
        // out.
        const bool inWindow = params.startTime == params.endTime ||
                              (end >= static_cast<double>(params.startTime) && start <= static_cast<double>(params.endTime));
        if (matches && inWindow) {
            selected.push_back(row);
        }
    }
    return selected;
}

// Drops the rows whose start text has a minus sign, those before the offset. This is kept apart
// from HandFiltered() because the expected count still includes them.
std::vector<Row> Shown(std::vector<Row> rows)
{
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const Row& row) { return row[5].front() == '-'; }),
               rows.end());
    return rows;
}

KernelDetailsParams PageParams(const std::string& deviceId = "0")
{
    KernelDetailsParams params;
    params.orderBy = "startTime";
    params.order = "ascend";
    params.current = 1;
    params.pageSize = 10;
    params.deviceId = deviceId;
    return params;
}

class DbTraceKernelTest : public DbTraceFixture {
protected:
    void SetUp() override
    {
        DbTraceFixture::SetUp();
        database = OpenTraced(Fixture::KernelDatabase());
    }

    // The running number gives a second database in the same test its own file name: SetUp() takes
    // "kernel1", a variant opened later "kernel2". Clearing the statements after the cache is
    // loaded lets the log start with the test's own queries.
    std::unique_ptr<TracedDb> OpenTraced(const ProfilerDbBuilder& builder)
    {
        auto opened = std::make_unique<TracedDb>(Build(builder, "kernel" + std::to_string(++files)));
        opened->InitStringsCache();
        opened->ClearStatements();
        return opened;
    }

    // Expects the query to succeed, so tests of a refused or failing page call
    // QueryKernelDetailData() themselves. Without a second argument it asks the fixture's
    // database.
    KernelDetailsResponse Page(const KernelDetailsParams& params, TracedDb* on = nullptr)
    {
        KernelDetailsResponse body;
        EXPECT_TRUE((on != nullptr ? on : database.get())->QueryKernelDetailData(params, body, OFFSET));
        return body;
    }

    std::unique_ptr<TracedDb> database;
    int files = 0;
};

TEST_F(DbTraceKernelTest, PageHoldsComputeKernelsAndCommunicationOperatorsWithTheirTexts)
{
    const KernelDetailsResponse body = Page(PageParams());
    EXPECT_EQ(Describe(body.kernelDetails), Shown(Device0Rows()));
    EXPECT_EQ(body.count, 7U);
    EXPECT_EQ(body.pageSize, 10U);
    EXPECT_EQ(body.currentPage, 1U);
    // The core types are those of compute kernels: "TRELL" is missing although three communication
    // rows are on the page.
    EXPECT_EQ(body.acceleratorCoreList, (std::vector<std::string>{"AI_CORE", "AI_CPU", "MIX_AIV"}));

    // Page 1 of 2 rows holds "MatMul_0" and "MatMul_1": the first starts before the offset.
    KernelDetailsParams small = PageParams();
    small.pageSize = 2;
    const KernelDetailsResponse first = Page(small);
    // The limit of two is applied before the early row is dropped, so the page comes back one row
    // short and is not refilled.
    EXPECT_EQ(Describe(first.kernelDetails), (std::vector<Row>{Device0Rows()[1]}));
    EXPECT_EQ(first.count, 7U);
}

TEST_F(DbTraceKernelTest, FiltersAndWindowSelectWhatAHandFilterSelects)
{
    struct Case {
        std::vector<ColumnFilter> filters;
        int64_t startTime = 0;
        int64_t endTime = 0;
        bool computingOnly = false;
    };
    // The first case selects MatMul_1, the shared operator, Cast_1 and Add_1; the window of the
    // second leaves Cast_1 and Add_1. Task text "20" selects 201, 202 and 204, the communication
    // rows, and "ai_c" selects both AI_CORE and AI_CPU.
    const std::vector<Case> cases{
        {{{"type", "A"}, {"name", "_1"}}},
        {{{"type", "A"}, {"name", "_1"}}, 4500, 6500},
        {{{"type", "reduce"}}},             // only the communication type text holds it
        {{{"type", "mat"}}},                // compute types through STRING_IDS
        {{{"acceleratorCore", "ai_c"}}},
        {{{"name", "_1"}}, 0, 0, true},
        {{{"taskId", "20"}}},
        {{{"inputShapes", "n/a"}}},         // no string id holds "N/A"
        {{{"blockNum", "0"}, {"id", "2"}}}, // compute ids and counts are no string ids: nothing
        {{}, 1500, 1600},
    };
    for (const Case& test : cases) {
        KernelDetailsParams params = PageParams();
        params.filterCondition = test.filters;
        params.startTime = test.startTime;
        params.endTime = test.endTime;
        params.computingOnly = test.computingOnly;
        const std::vector<Row> expected = HandFiltered(params);
        const KernelDetailsResponse body = Page(params);
        const std::string label = test.filters.empty() ? "window" : test.filters.front().columnName;
        EXPECT_EQ(Describe(body.kernelDetails), Shown(expected)) << label;
        // The count is taken before Shown() drops rows: type "mat" selects MatMul_0 and MatMul_1,
        // shows one of them and counts 2.
        EXPECT_EQ(body.count, Shown(expected).empty() ? 0U : expected.size()) << label;
    }
}

// Pins the order of the bound values, which must match that of the placeholders: the communication
// part's filters, the device, the compute part's filters, the window, the page size and the row
// offset. The window is bound as raw timestamps, so 4500 and 6500 become 5500 and 7500 with the
// offset of 1000 added.
TEST_F(DbTraceKernelTest, FilterValuesAreBoundForBothPartsThenTheDeviceThenTheWindow)
{
    KernelDetailsParams params = PageParams();
    params.filterCondition = {{"type", "A"}, {"name", "_1"}};
    params.startTime = 4500;
    params.endTime = 6500;
    Page(params);
    const std::string statement = database->OnlyStatementWith("main_trell_tmp");
    EXPECT_EQ(statement, WithBoundValues(BuildKernelDetailSql(params, "blockNum"),
                                         {"'%A%'", "'%_1%'", "0", "'%A%'", "'%_1%'", "5500", "7500", "10", "0"}));
    // The communication part compares its type and name as texts. Compute kernels hold a string id
    // there, so the next check expects the filter to go through STRING_IDS.
    EXPECT_NE(statement.find(R"(lower("type") LIKE lower('%A%')  AND lower("name") LIKE lower('%_1%') )"),
              std::string::npos);
    EXPECT_NE(statement.find(R"( AND "type" IN ( SELECT id FROM STRING_IDS WHERE lower(value) LIKE lower('%A%') ))"),
              std::string::npos);
    EXPECT_NE(statement.find(R"( ORDER by "startTime" ASC LIMIT 10 OFFSET 0)"), std::string::npos);

    // Computing kernels only: no communication part, the values bound once.
    params.computingOnly = true;
    // The first page's statement names main_trell_tmp and would break the last check of this test
    // if it stayed in the log.
    database->ClearStatements();
    Page(params);
    EXPECT_EQ(database->OnlyStatementWith("main_other_tmp"),
              WithBoundValues(BuildKernelDetailSql(params, "blockNum"),
                              {"0", "'%A%'", "'%_1%'", "5500", "7500", "10", "0"}));
    EXPECT_TRUE(database->StatementsWith("main_trell").empty());
}

// A window of 5 to 5 taken literally would select nothing, as no row of device 0 covers that time;
// the full page shows that it is ignored.
TEST_F(DbTraceKernelTest, EqualWindowEndsMeanNoWindow)
{
    for (const int64_t end : {0, 5}) {
        KernelDetailsParams params = PageParams();
        params.startTime = end;
        params.endTime = end;
        database->ClearStatements();
        const KernelDetailsResponse body = Page(params);
        EXPECT_EQ(Describe(body.kernelDetails), Shown(Device0Rows())) << end;
        EXPECT_EQ(body.count, 7U);
        EXPECT_EQ(database->OnlyStatementWith("main_trell_tmp"),
                  WithBoundValues(BuildKernelDetailSql(params, "blockNum"), {"0", "10", "0"}));
        EXPECT_EQ(BuildKernelDetailSql(params, "blockNum").find("duration*1000"), std::string::npos);
    }
}

TEST_F(DbTraceKernelTest, OrderingByAPageColumnAndTheBlockColumnOfEitherName)
{
    const auto names = [this](TracedDb& on, const std::string& orderBy, const std::string& order) {
        KernelDetailsParams params = PageParams();
        params.orderBy = orderBy;
        params.order = order;
        params.computingOnly = true;
        std::vector<std::string> shown;
        for (const KernelDetailItem& item : Page(params, &on).kernelDetails) {
            shown.push_back(item.name + ":" + std::to_string(item.blockNum));
        }
        return shown;
    };
    EXPECT_EQ(names(*database, "blockNum", "ascend"),
              (std::vector<std::string>{"Cast_1:1", "Add_1:16", "MatMul_1:32"}));
    EXPECT_EQ(names(*database, "name", "descend"),
              (std::vector<std::string>{"MatMul_1:32", "Cast_1:1", "Add_1:16"}));
    EXPECT_EQ(names(*database, "duration", "anything but ascend"),
              (std::vector<std::string>{"MatMul_1:32", "Add_1:16", "Cast_1:1"}));

    // This variant keeps the block count in a column named "blockDim". The request still says
    // "blockNum", and the statement must order by the column the file has. The counts 2, 16 and 64
    // also prove numeric order, since as texts "16" would come before "2".
    ProfilerDbBuilder::SchemaOptions blockDim;
    blockDim.blockDimOnly = true;
    const std::unique_ptr<TracedDb> variant = OpenTraced(Fixture::KernelDatabase(blockDim));
    EXPECT_EQ(names(*variant, "blockNum", "ascend"),
              (std::vector<std::string>{"MatMul_1:2", "Add_1:16", "Cast_1:64"}));
    EXPECT_NE(variant->OnlyStatementWith("main_other_tmp").find(R"(ORDER by "blockDim" ASC)"), std::string::npos);

    // Without a direction there is no ordering at all.
    KernelDetailsParams params = PageParams();
    // The order column stays set to "startTime", so it is the empty direction alone that removes
    // the clause.
    params.order.clear();
    EXPECT_EQ(BuildKernelDetailSql(params, "blockNum").find("ORDER by"), std::string::npos);
}

TEST_F(DbTraceKernelTest, APagePastTheEndIsEmptyWithTheFullCount)
{
    const uint64_t total = Page(PageParams()).count;
    ASSERT_GT(total, 0U);
    for (const int64_t current : {int64_t{2}, int64_t{INT64_MAX}}) {
        KernelDetailsParams params = PageParams();
        params.current = current;
        // For INT64_MAX the row offset, (2^63 - 2) * 4, does not fit 64 bits. Wrapped it would be
        // -8, and SQLite reads a negative OFFSET as 0, so the first page would come back instead
        // of an empty one. Page 2 of 10 rows simply starts behind the seven rows.
        params.pageSize = current == 2 ? 10 : 4;
        const KernelDetailsResponse body = Page(params);
        EXPECT_TRUE(body.kernelDetails.empty()) << current;
        EXPECT_EQ(body.count, total) << current;
        EXPECT_EQ(body.currentPage, static_cast<uint64_t>(current));
    }
}

// Communication operators are not tied to the requested device: device 1 lists its one compute
// kernel and the same three operators as device 0. The shared name has a row on both devices but
// counts once, which makes 4.
TEST_F(DbTraceKernelTest, OperatorsOfOneNameAppearOnceWhicheverDeviceRanThem)
{
    const KernelDetailsResponse device1 = Page(PageParams("1"));
    EXPECT_EQ(Describe(device1.kernelDetails),
              (std::vector<Row>{{"5", "105", "MatMul_dev1", "MatMul", "AI_CORE", "2000", "1", "0", "32", "8,16",
                                 "FLOAT16", "ND", "8,16", "FLOAT16", "ND"},
                                Device0Rows()[2], Device0Rows()[5], Device0Rows()[6]}));
    EXPECT_EQ(device1.count, 4U);
    // A device text that is no number selects device 0.
    EXPECT_EQ(Describe(Page(PageParams("x")).kernelDetails), Shown(Device0Rows()));
}

// One filter column outside the page refuses the whole request, even next to an allowed one: the
// builder returns an empty statement, the query reports that it cannot prepare it, and the body
// stays empty.
TEST_F(DbTraceKernelTest, ColumnsOutsideThePageAreRefused)
{
    for (const std::string column : {"realName", ":x", "@x", "nameIds.realName", "ROWID", "deviceId"}) {
        Vorn::Test::LogCapture log;
        KernelDetailsParams params = PageParams();
        params.filterCondition = {{"name", "a"}, {column, "a"}};
        KernelDetailsResponse body;
        EXPECT_FALSE(database->QueryKernelDetailData(params, body, OFFSET)) << column;
        EXPECT_EQ(log.Count("There is an SQL injection attack on this parameter. param: filter"), 1U) << column;
        EXPECT_TRUE(log.Contains("Fail to prepare sql to query kernel detail data.")) << column;
        EXPECT_TRUE(body.kernelDetails.empty() && body.acceleratorCoreList.empty() && body.count == 0);
        EXPECT_EQ(BuildKernelDetailSql(params, "blockNum"), "");
    }
    EXPECT_TRUE(database->StatementsWith("nameIds").empty());

    // An order column is treated more mildly than a filter column: the name is logged and the page
    // is made without ordering. "blockDim" is refused as well, because requests call that column
    // "blockNum" whatever its name in the file.
    for (const std::string column : {"realName", ":x", "blockDim"}) {
        Vorn::Test::LogCapture log;
        KernelDetailsParams params = PageParams();
        params.orderBy = column;
        KernelDetailsResponse body;
        EXPECT_TRUE(database->QueryKernelDetailData(params, body, OFFSET)) << column;
        EXPECT_TRUE(log.Contains("There is an SQL injection attack on this parameter. error param: " + column));
        std::vector<Row> shown = Describe(body.kernelDetails);
        // Without ORDER BY, SQLite promises no row order, so both sides are sorted before they are
        // compared.
        std::sort(shown.begin(), shown.end());
        std::vector<Row> expected = Shown(Device0Rows());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shown, expected) << column;
        EXPECT_EQ(BuildKernelDetailSql(params, "blockNum").find("ORDER"), std::string::npos);
    }
}

// The statement cannot be prepared on a raw file, so the query returns false. Page() would not do
// here because it expects success.
TEST_F(DbTraceKernelTest, WithoutTheImportedWaitColumnsThePageCannotBeMade)
{
    ProfilerDbBuilder::SchemaOptions raw;
    raw.raw = true;
    const std::unique_ptr<TracedDb> rawFile = OpenTraced(Fixture::KernelDatabase(raw));
    Vorn::Test::LogCapture log;
    KernelDetailsResponse body;
    EXPECT_FALSE(rawFile->QueryKernelDetailData(PageParams(), body, OFFSET));
    EXPECT_TRUE(log.Contains("Fail to prepare sql to query kernel detail data."));
}

// The counts cover both devices: the three AI_CORE kernels are MatMul_0, MatMul_1 and MatMul_dev1,
// and an empty core type gives 3 + 1 + 1 = 5. The core type is compared exactly, unlike the page's
// filters, so "ai_core" finds nothing.
TEST_F(DbTraceKernelTest, CoreTypesAndKernelCounts)
{
    EXPECT_EQ(database->QueryCoreType(), (std::vector<std::string>{"AI_CORE", "AI_CPU", "MIX_AIV"}));
    const std::vector<std::pair<std::string, uint64_t>> counts{
        {"", 5}, {"AI_CORE", 3}, {"AI_CPU", 1}, {"MIX_AIV", 1}, {"ai_core", 0}, {"TRELL", 0}};
    for (const auto& [coreType, count] : counts) {
        KernelDetailsParams params;
        params.coreType = coreType;
        EXPECT_EQ(database->QueryTotalKernel(params, 0), count) << coreType;
    }
}

// ---- Communication kernel lookup ----

class DbTraceCommunicationKernelTest : public DbTraceFixture {
protected:
    // A body whose fields show whether the lookup wrote them.
    static CommunicationKernelResponse Untouched()
    {
        CommunicationKernelResponse body;
        body.id = "untouched";
        body.threadId = "untouched";
        body.rankId = "untouched";
        body.startTime = 77;
        return body;
    }

    // The lookup returns true for an unknown name too, so unchanged fields are the sign of a miss.
    // Untouched() leaves pid at its default, hence the empty text here.
    static void ExpectUntouched(const CommunicationKernelResponse& body)
    {
        EXPECT_EQ(body.id, "untouched");
        EXPECT_EQ(body.threadId, "untouched");
        EXPECT_EQ(body.pid, "");
        EXPECT_EQ(body.rankId, "untouched");
        EXPECT_EQ(body.startTime, 77U);
    }

    static std::string HostKey() { return std::string(Fixture::HOST) + "_0 "; }
};

// In a file with both devices "send_9" is found for rank 1 and not for rank 0. Here the file holds
// device 0 alone and the same operator is returned for rank 0.
TEST_F(DbTraceCommunicationKernelTest, OnOneDeviceTheDevicePlaysNoPart)
{
    auto database = Open(Build(Fixture::KernelDatabase({}, {0})));
    ASSERT_TRUE(database);
    Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(OFFSET, 9500);
    CommunicationKernelResponse body = Untouched();
    ASSERT_TRUE(database->QueryCommunicationKernelInfo("send_9", "0", body));
    EXPECT_EQ(body.id, "4");
    EXPECT_EQ(body.threadId, "152group");
    EXPECT_EQ(body.pid, "TRELL");
    EXPECT_EQ(body.rankId, HostKey() + "0");
    EXPECT_EQ(body.startTime, 8000U);
    EXPECT_EQ(body.depth, 0U);
}

// The shared name shows how the rank decides: rank 0 gets operator 1 in group 151, rank 1 operator
// 3 in group 152. A rank given with its host prefix leads to the same device as the bare number.
TEST_F(DbTraceCommunicationKernelTest, OnSeveralDevicesOnlyTheRanksDeviceCounts)
{
    auto database = Open(Build(Fixture::KernelDatabase()));
    ASSERT_TRUE(database);
    Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(OFFSET, 9500);
    struct Case {
        std::string name;
        std::string rankId;
        std::string id;  // empty: not found
        std::string threadId;
        uint64_t startTime = 0;
    };
    const std::vector<Case> cases{
        {"send_9", "0", "", ""},
        {"send_9", "1", "4", "152group", 8000},
        {SHARED_OPERATOR, "0", "1", "151group", 3000},
        {SHARED_OPERATOR, "1", "3", "152group", 3000},
        {SHARED_OPERATOR, HostKey() + "1", "3", "152group", 3000},
        {"no such operator", "0", "", ""},
        {"MatMul_1", "0", "", ""},  // a compute kernel is no communication operator
    };
    for (const Case& test : cases) {
        CommunicationKernelResponse body = Untouched();
        ASSERT_TRUE(database->QueryCommunicationKernelInfo(test.name, test.rankId, body)) << test.name;
        if (test.id.empty()) {
            ExpectUntouched(body);
            continue;
        }
        EXPECT_EQ(body.id, test.id) << test.name << " " << test.rankId;
        EXPECT_EQ(body.threadId, test.threadId);
        EXPECT_EQ(body.pid, "TRELL");
        // The prefix goes before the rank text as it was given, so for the rank that already has
        // one this expects it twice.
        EXPECT_EQ(body.rankId, HostKey() + test.rankId);
        EXPECT_EQ(body.startTime, test.startTime);
    }
}

// The operator's raw start is 3000 plus the offset of 1000, so 4000. A minimum of 4000 gives 0 and
// 3999 gives 1. A minimum of 4001 lies after the start, and the raw 4000 is returned, where an
// unsigned difference would wrap to a huge number.
TEST_F(DbTraceCommunicationKernelTest, StartIsCountedFromTheMinimumTimestampWhenNotBeforeIt)
{
    auto database = Open(Build(Fixture::KernelDatabase()));
    ASSERT_TRUE(database);
    const std::vector<std::pair<uint64_t, uint64_t>> cases{{4000, 0}, {3999, 1}, {4001, 4000}};
    for (const auto& [minimum, start] : cases) {
        // The manager is shared through Instance(), so the last round's minimum has to go before
        // the next one is set.
        Vorn::Module::TraceTimeManager::Instance().Reset();
        Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(minimum, 9500);
        CommunicationKernelResponse body;
        ASSERT_TRUE(database->QueryCommunicationKernelInfo(SHARED_OPERATOR, "0", body));
        EXPECT_EQ(body.startTime, start) << minimum;
    }
}

}  // namespace
}  // namespace DbTraceTest
