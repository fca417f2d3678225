// The kernel-table handlers run in process on registered trace databases: the kernel page,
// the kernel summary, and the two kernel lookups.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "modules/global/ProjectExplorerManager.h"
#include "modules/import/trace/MetadataCache.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/HostKeyRegistry.h"
#include "modules/timeline/handler/QueryCommunicationKernelHandler.h"
#include "modules/timeline/handler/QueryKernelDetailHandler.h"
#include "modules/timeline/handler/QueryKernelOverallHandler.h"
#include "modules/timeline/handler/QueryOneKernelHandler.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"
#include "tests/support/HandlerCall.h"
#include "tests/support/ImportOwner.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerKernelFixture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace Timeline = Vorn::Module::Timeline;

namespace {

namespace Fixture = Vorn::Test::ProfilerKernelFixture;
using Fixture::ComputingKernel;
using Vorn::Module::TraceTimeManager;
using Vorn::Module::Global::ProjectExplorerInfo;
using Vorn::Module::Global::ProjectExplorerManager;
using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::DataType;
using Vorn::Module::Timeline::QueryCommunicationKernelHandler;
using Vorn::Module::Timeline::QueryKernelDetailHandler;
using Vorn::Module::Timeline::QueryKernelOverallHandler;
using Vorn::Module::Timeline::QueryOneKernelHandler;
using namespace Vorn::Protocol;

// Responses and the one-kernel request use times relative to this minimum, so the tests write a
// raw database time such as 2600 as 2600 - MIN_TIMESTAMP.
constexpr uint64_t MIN_TIMESTAMP = Fixture::TIME_OFFSET;
constexpr const char* RANK = "0";
constexpr const char* RANK_WITHOUT_DEVICE = "rank-without-device";
constexpr const char* TEXT_RANK = "text-rank";

// A test registers a database, builds a request, sends it through Handle and checks the response.
// Registrations live in process-wide singletons, so the fixture clears them around each test.
class KernelHandlers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These caches are cleared here and not in TearDown, so a test starts clean even after
        // tests of other fixtures in the same process.
        Vorn::Module::FullDb::DbTraceDataBase::ClearStringsCache();
        Vorn::Module::Timeline::HostKeyRegistry::Instance().Clear();
        Vorn::Module::Timeline::MetadataCache::Instance().Clear();
        Manager().ClearAllDatabases();
        TraceTimeManager::Instance().Reset();
        // Has to follow Reset, which would drop the range again.
        TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, 20000);
    }

    void TearDown() override
    {
        // Runs while the temporary folder still exists, since members are destroyed after
        // TearDown.
        Manager().ClearAllDatabases();
        TraceTimeManager::Instance().Reset();
    }

    static DataBaseManager& Manager() { return DataBaseManager::Instance(); }

    // A profiler database of `builder` under the file id of its path, known as RANK (device
    // 0) and as RANK_WITHOUT_DEVICE (no device entry).
    std::string RegisterProfiler(const Vorn::Test::ProfilerDbBuilder& builder, const std::string& name = "rank0")
    {
        const auto path = folder.Path() / "run" / name / "PROF_1" / "device_0" / "rank.db";
        std::filesystem::create_directories(path.parent_path());
        builder.Build(path);
        // Both rank names lead to the same file. They differ in the device entry alone, which the
        // next call adds for RANK.
        TraceImportTest::ImportOwner::RegisterProfiler({RANK, RANK_WITHOUT_DEVICE}, path.string());
        // RANK_WITHOUT_DEVICE gets no such entry on purpose. It passes the database lookup and
        // then fails at the device step, which the refusal tests rely on.
        Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath(path.string()),
                                                               Vorn::Module::RankId(RANK), "0");
        // The import loads the database's strings; the page reads its texts from them.
        auto database = std::dynamic_pointer_cast<Vorn::Module::FullDb::DbTraceDataBase>(Timeline::GetTraceDatabase(Vorn::Module::RankId(RANK)));
        EXPECT_NE(database, nullptr);
        // The expectation above does not stop the function, so a failed cast must be skipped here
        // to avoid a null dereference.
        if (database) {
            database->InitStringsCache();
        }
        // The path doubles as the file id: tests hand it to OverallRequest, or register further
        // aliases for it.
        return path.string();
    }

    // The imported-trace sample under TEXT_RANK, device 0.
    std::string RegisterText(const std::string& extraSql = "")
    {
        const auto path = folder.Path() / "text" / "trace.db";
        std::filesystem::create_directories(path.parent_path());
        // extraSql comes after the sample rows, so it can add to them or change them; by default
        // it is empty.
        Vorn::Test::TraceDbBuilder().Schema().SampleRows().Sql(extraSql).Build(path);
        Manager().SetDataType(DataType::TEXT, path.string());
        EXPECT_TRUE(Manager().CreateTraceConnectionPool(TEXT_RANK, path.string()));
        Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath(path.string()),
                                                               Vorn::Module::RankId(TEXT_RANK), "0");
        return path.string();
    }

    // Runs the handler and returns the one response it sent.
    template <typename T, typename Handler, typename RequestT>
    const T& Handle(Handler& handler, std::unique_ptr<RequestT> typed, bool expected)
    {
        return Vorn::Test::HandleOnce<T>(handler, std::move(typed), expected, scope, last);
    }

    // Returns 0 when the response holds no error, so comparing with a nonzero code also proves
    // that an error was set.
    static int32_t ErrorCode(const Response& response) { return response.error ? response.error->code : 0; }

    // Declared first and therefore destroyed last among these members, after the session scope and
    // the kept response.
    Vorn::Test::TempDir folder{"pendrask-kernel-handlers"};
    Vorn::Test::SessionScope scope;
    // Passed to each Handle call to keep the response alive. Tests finish with one response before
    // they send the next request.
    std::unique_ptr<Response> last;
};

// ---- "unit/kernelDetails" ----

std::unique_ptr<KernelDetailsRequest> DetailsRequest(const std::string& rank, int64_t current = 1,
                                                     int64_t pageSize = 10)
{
    auto request = std::make_unique<KernelDetailsRequest>();
    request->params.rankId = rank;
    request->params.current = current;
    request->params.pageSize = pageSize;
    request->params.orderBy = "startTime";
    request->params.order = "ascend";
    request->params.computingOnly = true;
    // Relative to the trace minimum, so 0 means the start of the trace. In the profiler fixture
    // this leaves out MatMul_0, which ends before that point.
    request->params.startTime = 0;
    request->params.endTime = 100000;
    return request;
}

// Keeps the response order, so one comparison checks both which kernels came back and how they
// were sorted.
std::vector<std::string> Names(const KernelDetailsResponse& response)
{
    std::vector<std::string> names;
    for (const auto& item : response.kernelDetails) {
        names.push_back(item.name);
    }
    return names;
}

// A refused request does not echo the page it asked for: page size and current page are 0 like the
// count.
void ExpectEmptyBody(const KernelDetailsResponse& response)
{
    EXPECT_TRUE(response.kernelDetails.empty());
    EXPECT_TRUE(response.acceleratorCoreList.empty());
    EXPECT_EQ(response.count, 0u);
    EXPECT_EQ(response.pageSize, 0u);
    EXPECT_EQ(response.currentPage, 0u);
}

TEST_F(KernelHandlers, KernelPagesOfAProfilerRankComeInOrderWithTheFullCount)
{
    RegisterProfiler(Fixture::KernelDatabase());
    QueryKernelDetailHandler handler;
    // Three kernels at two per page give a full page, a page of one, and an empty third page that
    // is still a successful answer.
    const std::vector<std::vector<std::string>> pages = {{"MatMul_1", "Cast_1"}, {"Add_1"}, {}};
    for (size_t page = 0; page < pages.size(); ++page) {
        const auto& response =
            Handle<KernelDetailsResponse>(handler, DetailsRequest(RANK, static_cast<int64_t>(page) + 1, 2), true);
        ASSERT_TRUE(response.result) << page;
        EXPECT_EQ(Names(response), pages[page]) << page;
        EXPECT_EQ(response.count, 3u) << "MatMul_0 ends before the window";
        // The core list describes the whole result. It holds the same three cores on the page with
        // one kernel and on the empty page.
        EXPECT_EQ(response.acceleratorCoreList, (std::vector<std::string>{"AI_CORE", "AI_CPU", "MIX_AIV"}));
        EXPECT_EQ(response.currentPage, page + 1);
        EXPECT_EQ(response.pageSize, 2u);
    }
    // The default page size of 10 fits the three kernels on one page, so the reversed order can be
    // seen whole.
    auto descending = DetailsRequest(RANK);
    descending->params.order = "descend";
    const auto& response = Handle<KernelDetailsResponse>(handler, std::move(descending), true);
    EXPECT_EQ(Names(response), (std::vector<std::string>{"Add_1", "Cast_1", "MatMul_1"}));
    ASSERT_FALSE(response.kernelDetails.empty());
    // In descending order the last entry is the earliest kernel. It starts at 2000 in the database
    // and is reported relative to the minimum.
    EXPECT_EQ(response.kernelDetails.back().startTime, 2000 - MIN_TIMESTAMP);
}

TEST_F(KernelHandlers, KernelPageOfAnImportedTraceIsRelativeToTheMinimum)
{
    RegisterText();
    QueryKernelDetailHandler handler;
    const auto& response = Handle<KernelDetailsResponse>(handler, DetailsRequest(TEXT_RANK), true);
    ASSERT_EQ(response.kernelDetails.size(), 1u);
    EXPECT_EQ(response.kernelDetails[0].name, "Add");
    EXPECT_EQ(response.kernelDetails[0].startTime, 2600 - MIN_TIMESTAMP);
    EXPECT_EQ(response.count, 1u);
    EXPECT_EQ(response.acceleratorCoreList, (std::vector<std::string>{"AI_VECTOR_CORE"}));

    // Page 5 of a one-row result is empty but not an error, and the count still says 1.
    const auto& past = Handle<KernelDetailsResponse>(handler, DetailsRequest(TEXT_RANK, 5), true);
    EXPECT_TRUE(past.kernelDetails.empty());
    EXPECT_EQ(past.count, 1u);
}

TEST_F(KernelHandlers, KernelPageRefusalsCarryTheirCodesAndAnEmptyBody)
{
    RegisterProfiler(Fixture::KernelDatabase());
    QueryKernelDetailHandler handler;
    // One refused request: its rank, page and time window, then the expected error code and log
    // text.
    struct Case {
        std::string rank;
        int64_t current;
        int64_t pageSize;
        int64_t startTime;
        int64_t endTime;
        int32_t code;
        std::string logged;  // the only check text written, when the check refuses
    };
    // Adding the trace minimum to this value goes past the 64-bit range, which is the case the end
    // time check refuses.
    const int64_t allOnes = -1;  // 2^64 - 1 as the request records keep it
    // The rows also pin the order of checks. The unknown rank has a bad page too but gives 3001,
    // so the database lookup comes first. With current and pageSize both 0, current is reported.
    // The last row passes the parameter checks and fails at the device with 2001.
    const std::vector<Case> cases = {
        {"unknown-rank", 0, 0, 0, 0, 3001, ""},
        {RANK, 0, 10, 0, 10, 1101, "current is invalid"},
        {RANK, 0, 0, 0, 10, 1101, "current is invalid"},
        {RANK, 1, 0, 0, 10, 1101, "pageSize is invalid"},
        {RANK, 1, 10, 5, 4, 1101, "kernel detail start time is bigger than end time"},
        {RANK, 1, 10, 0, allOnes, 1101, "kernel detail end time is invalid"},
        {RANK_WITHOUT_DEVICE, 1, 10, 0, 10, 2001, ""},
    };
    for (const Case& c : cases) {
        // Created anew for each case, so the count of 1 below cannot include messages from earlier
        // rows.
        Vorn::Test::LogCapture log;
        auto request = DetailsRequest(c.rank, c.current, c.pageSize);
        request->params.startTime = c.startTime;
        request->params.endTime = c.endTime;
        const auto& response = Handle<KernelDetailsResponse>(handler, std::move(request), false);
        EXPECT_FALSE(response.result) << c.logged;
        EXPECT_EQ(ErrorCode(response), c.code) << c.logged;
        ExpectEmptyBody(response);
        if (!c.logged.empty()) {
            // Five rows share code 1101, so the log text is what tells the failed checks apart.
            EXPECT_EQ(log.Count(c.logged), 1u) << c.logged;
            // For the row where both values are 0, the second message must be absent: checking
            // stops at the first failure.
            EXPECT_FALSE(c.logged == "current is invalid" && log.Contains("pageSize is invalid"));
        }
        if (c.code == 2001) {
            EXPECT_TRUE(log.Contains("Query kernel detail failed to get deviceId. "));
        }
    }
}

TEST_F(KernelHandlers, HostileOrderAndFilterColumnsFailTheQuery)
{
    RegisterProfiler(Fixture::KernelDatabase());
    RegisterText();
    QueryKernelDetailHandler handler;
    // Runs against both database kinds, because a profiler database and an imported text trace
    // have different tables to query.
    for (const std::string rank : {RANK, TEXT_RANK}) {
        auto request = DetailsRequest(rank);
        // Neither this text nor the filter name below is a column. The expected result is a failed
        // query, 9108, not a page in some default order with the filter dropped.
        request->params.orderBy = "startTime; DROP TABLE TASK";
        request->params.filterCondition = {{"name) OR 1=1 --", "x"}};
        const auto& response = Handle<KernelDetailsResponse>(handler, std::move(request), false);
        EXPECT_EQ(ErrorCode(response), 9108) << rank;
    }
    auto text = DetailsRequest(TEXT_RANK);
    // Here orderBy alone is bad, with no filter set. It begins with something that looks like a
    // column and a direction, so accepting a matching prefix would not be enough.
    text->params.orderBy = "start_time desc, (select 1)";
    EXPECT_EQ(ErrorCode(Handle<KernelDetailsResponse>(handler, std::move(text), false)), 9108);
    // The tables are all still there.
    const auto& after = Handle<KernelDetailsResponse>(handler, DetailsRequest(RANK), true);
    // The same count as in the paging test, which shows that the rows are intact and that the
    // handler still works after the failures.
    EXPECT_EQ(after.count, 3u);
}

// ---- "kernel/total/list" ----

std::unique_ptr<KernelOverallRequest> OverallRequest(const std::string& fileId, const std::string& orderBy = "",
                                                     const std::string& order = "", uint32_t current = 1,
                                                     uint32_t pageSize = 100)
{
    // The file id selects the database and the rank supplies the device. An unknown or empty file
    // id therefore fails even though the rank set here is a registered one.
    auto request = std::make_unique<KernelOverallRequest>();
    request->fileId = fileId;
    request->params.rankId = RANK;
    request->params.orderBy = orderBy;
    request->params.order = order;
    request->params.current = current;
    request->params.pageSize = pageSize;
    return request;
}

// Returns the group keys in response order. A key combines type and core, so it identifies a group
// where the type alone may repeat.
std::vector<std::string> Keys(const KernelOverallResponse& response)
{
    std::vector<std::string> keys;
    for (const auto& item : response.data) {
        keys.push_back(item.key);
    }
    return keys;
}

// Fixture rows take durations in units 1000 times smaller than the response reports: a row of 3 *
// US comes back as 3.0.
constexpr int64_t US = 1000;

TEST_F(KernelHandlers, KernelSummaryGroupsByTypeAndCoreInFirstSeenOrder)
{
    const std::string file = RegisterProfiler(
        Vorn::Test::ProfilerDbBuilder().Schema().Sql(Fixture::Devices({0})).Sql(Fixture::ComputingKernelRows({
            {"Cast", "AI_CORE", 2000, 1 * US},
            {"Transpose", "AI_CORE", 4000, 2 * US},
            {"Cast", "AI_CORE", 7000, 3 * US},
        })));
    QueryKernelOverallHandler handler;
    const auto& response = Handle<KernelOverallResponse>(handler, OverallRequest(file), true);
    ASSERT_TRUE(response.result);
    // Each part of a key carries its length in front: "Cast" has 4 characters and "AI_CORE" has 7,
    // giving "4:Cast|7:AI_CORE". Cast leads because its first kernel starts at 2000, before
    // Transpose at 4000.
    ASSERT_EQ(Keys(response), (std::vector<std::string>{"4:Cast|7:AI_CORE", "9:Transpose|7:AI_CORE"}));
    const KernelOverallItem& cast = response.data[0];
    EXPECT_EQ(cast.type, "Cast");
    EXPECT_EQ(cast.acceleratorCore, "AI_CORE");
    EXPECT_EQ(cast.number, 2);
    // The two Cast kernels last 1 and 3, so the total is 4, the average 2, the minimum 1 and the
    // maximum 3.
    EXPECT_DOUBLE_EQ(cast.totalTime, 4.0);
    EXPECT_DOUBLE_EQ(cast.avgTime, 2.0);
    EXPECT_DOUBLE_EQ(cast.minTime, 1.0);
    EXPECT_DOUBLE_EQ(cast.maxTime, 3.0);
    // A percentage of the time of all groups, rounded to two decimals: 4 of 6 is 66.67, and
    // Transpose with 2 of 6 gets 33.33.
    EXPECT_DOUBLE_EQ(cast.ratio, 66.67);
    EXPECT_EQ(response.data[1].number, 1);
    EXPECT_DOUBLE_EQ(response.data[1].totalTime, 2.0);
    EXPECT_DOUBLE_EQ(response.data[1].ratio, 33.33);
    EXPECT_EQ(response.count, 2u);
    EXPECT_EQ(response.current, 1u);
    EXPECT_EQ(response.pageSize, 100u);
    EXPECT_FALSE(response.isLoading);
}

TEST_F(KernelHandlers, KernelSummarySortsEveryKeyBothWaysWithTiesByType)
{
    // Per type on AI_CORE: number, total, min, max (us). B and C tie on every number.
    const std::string file = RegisterProfiler(
        Vorn::Test::ProfilerDbBuilder().Schema().Sql(Fixture::Devices({0})).Sql(Fixture::ComputingKernelRows({
            {"C", "AI_CORE", 2000, 2 * US},
            {"A", "AI_CPU", 2100, 1 * US},
            {"B", "AI_CORE", 2200, 2 * US},
            {"A", "AI_CPU", 2300, 6 * US},
            {"D", "MIX_AIV", 2400, 9 * US},
        })));
    QueryKernelOverallHandler handler;
    struct Case {
        std::string orderBy;
        std::vector<std::string> ascend;
        std::vector<std::string> descend;
    };
    // Descending is not simply ascending reversed. B and C tie on each numeric key and on the
    // core, and B stays before C in both directions; just sorting by type itself puts C first when
    // descending. For number, D ties with them as well, giving B, C, D, A and then A, B, C, D.
    const std::vector<Case> cases = {
        {"type", {"A", "B", "C", "D"}, {"D", "C", "B", "A"}},
        {"acceleratorCore", {"B", "C", "A", "D"}, {"D", "A", "B", "C"}},
        {"number", {"B", "C", "D", "A"}, {"A", "B", "C", "D"}},
        {"totalTime", {"B", "C", "A", "D"}, {"D", "A", "B", "C"}},
        {"ratio", {"B", "C", "A", "D"}, {"D", "A", "B", "C"}},
        {"avgTime", {"B", "C", "A", "D"}, {"D", "A", "B", "C"}},
        {"minTime", {"A", "B", "C", "D"}, {"D", "B", "C", "A"}},
        {"maxTime", {"B", "C", "A", "D"}, {"D", "A", "B", "C"}},
    };
    for (const Case& c : cases) {
        // Both directions run on the same registered file, so the rows compared differ in sorting
        // alone.
        for (const bool ascend : {true, false}) {
            const auto& response = Handle<KernelOverallResponse>(
                handler, OverallRequest(file, c.orderBy, ascend ? "ascend" : "descend"), true);
            std::vector<std::string> types;
            for (const auto& item : response.data) {
                types.push_back(item.type);
            }
            EXPECT_EQ(types, ascend ? c.ascend : c.descend) << c.orderBy << (ascend ? " ascend" : " descend");
        }
    }
    // Without a direction the order stays first-seen, whatever orderBy holds.
    const auto& unsorted = Handle<KernelOverallResponse>(handler, OverallRequest(file, "name", ""), true);
    std::vector<std::string> types;
    for (const auto& item : unsorted.data) {
        types.push_back(item.type);
    }
    // This is the order of the fixture rows by start time, which shows that an orderBy without a
    // direction is accepted and has no effect.
    EXPECT_EQ(types, (std::vector<std::string>{"C", "A", "B", "D"}));
}

TEST_F(KernelHandlers, KernelSummaryFiltersTypeAndCoreIgnoringCase)
{
    // The last two rows are picked for the key format. Joined with a plain colon, "a:1|b" with
    // "AI_CORE" and "a" with "1|b:AI_CORE" both read "a:1|b:AI_CORE" and would merge into one
    // group. The length prefixes 5 and 7 against 1 and 11 keep them apart.
    const std::string file = RegisterProfiler(
        Vorn::Test::ProfilerDbBuilder().Schema().Sql(Fixture::Devices({0})).Sql(Fixture::ComputingKernelRows({
            {"Cast", "AI_CORE", 2000, 1 * US},
            {"cast", "AI_CORE", 2100, 1 * US},
            {"Transpose", "AI_CORE", 2200, 1 * US},
            {"Cast", "AI_CPU", 2300, 1 * US},
            {"a:1|b", "AI_CORE", 2400, 1 * US},
            {"a", "1|b:AI_CORE", 2500, 1 * US},
        })));
    QueryKernelOverallHandler handler;
    struct Case {
        std::vector<ColumnFilter> filters;
        std::vector<std::string> keys;
    };
    // Filters match part of a value and ignore case, and several must hold together: "a" and "t"
    // on type keep Cast and Transpose but drop "a:1|b", which has no t. Grouping does respect
    // case, so "CAST" finds Cast and cast as separate groups. A filter on the unknown column
    // "name" or with an empty value removes nothing.
    const std::vector<Case> cases = {
        {{}, {"4:Cast|7:AI_CORE", "4:cast|7:AI_CORE", "9:Transpose|7:AI_CORE", "4:Cast|6:AI_CPU",
              "5:a:1|b|7:AI_CORE", "1:a|11:1|b:AI_CORE"}},
        {{{"type", "CAST"}}, {"4:Cast|7:AI_CORE", "4:cast|7:AI_CORE", "4:Cast|6:AI_CPU"}},
        {{{"type", "pose"}}, {"9:Transpose|7:AI_CORE"}},
        {{{"type", "cast"}, {"acceleratorCore", "cpu"}}, {"4:Cast|6:AI_CPU"}},
        {{{"type", "a"}, {"type", "t"}}, {"4:Cast|7:AI_CORE", "4:cast|7:AI_CORE", "9:Transpose|7:AI_CORE",
                                           "4:Cast|6:AI_CPU"}},
        {{{"name", "nothing"}, {"type", ""}}, {"4:Cast|7:AI_CORE", "4:cast|7:AI_CORE", "9:Transpose|7:AI_CORE",
                                               "4:Cast|6:AI_CPU", "5:a:1|b|7:AI_CORE", "1:a|11:1|b:AI_CORE"}},
    };
    for (const Case& c : cases) {
        auto request = OverallRequest(file);
        request->params.filterCondition = c.filters;
        const auto& response = Handle<KernelOverallResponse>(handler, std::move(request), true);
        EXPECT_EQ(Keys(response), c.keys) << c.filters.size();
    }
}

TEST_F(KernelHandlers, KernelSummaryPagesAfterGrouping)
{
    std::vector<ComputingKernel> kernels;
    for (int group = 1; group <= 25; ++group) {
        // Adding 100 gives names of equal width, T101 to T125. The start times rise by 10 per
        // group, so first-seen order equals number order and the expected pages are easy to read
        // off.
        kernels.push_back({"T" + std::to_string(100 + group), "AI_CORE", 2000 + group * 10, 0});
    }
    const std::string file =
        RegisterProfiler(Vorn::Test::ProfilerDbBuilder().Schema().Sql(Fixture::Devices({0})).Sql(
            Fixture::ComputingKernelRows(kernels)));
    QueryKernelOverallHandler handler;
    struct Case {
        uint32_t current;
        uint32_t pageSize;
        std::vector<std::string> types;
    };
    // With 25 groups at 10 per page, page 3 holds groups 21 to 25 and page 4 is empty.
    const std::vector<Case> cases = {
        {3, 10, {"T121", "T122", "T123", "T124", "T125"}},
        {4, 10, {}},
        {4294967295U, 2, {}},  // far past the end, not back at the first page
        {1, 2, {"T101", "T102"}},
    };
    for (const Case& c : cases) {
        const auto& response = Handle<KernelOverallResponse>(handler, OverallRequest(file, "", "", c.current, c.pageSize),
                                                             true);
        std::vector<std::string> types;
        for (const auto& item : response.data) {
            types.push_back(item.type);
            // The total of all groups is 0 here, so a plain division would give NaN. The ratio
            // must come out as 0 instead.
            EXPECT_DOUBLE_EQ(item.ratio, 0.0) << "all durations are 0";
        }
        EXPECT_EQ(types, c.types) << c.current;
        // Counts groups before paging, so it stays 25 on the pages without rows too.
        EXPECT_EQ(response.count, 25u);
        // A successful answer echoes the requested page, even one far past the end.
        EXPECT_EQ(response.current, c.current);
        EXPECT_EQ(response.pageSize, c.pageSize);
    }
}

TEST_F(KernelHandlers, KernelSummaryRefusalsAndTheRankWithoutDevice)
{
    const std::string file = RegisterProfiler(Fixture::KernelDatabase());
    QueryKernelOverallHandler handler;
    struct Case {
        std::unique_ptr<KernelOverallRequest> request;
        int32_t code;
    };
    // Its page values are bad as well, yet 3001 is expected: the file lookup comes before the
    // parameter checks.
    auto unknownFile = OverallRequest("no-such-file", "", "", 0, 0);
    auto zeroPages = OverallRequest(file, "", "", 0, 0);
    // Directions are matched exactly as "ascend" or "descend", so the SQL spelling is refused and
    // not read as ascending.
    auto upperCase = OverallRequest(file, "totalTime", "ASC");
    // A direction needs a column. The reverse, a column without a direction, is accepted and
    // leaves the order unsorted.
    auto noColumn = OverallRequest(file, "", "descend");
    auto backwards = OverallRequest(file);
    backwards->params.startTime = 5;
    backwards->params.endTime = 4;
    // The rank in this request is a registered one, but an empty file id does not fall back to it.
    auto noFile = OverallRequest("");
    // The requests are held by unique_ptr and cannot be copied, so the list is filled with
    // emplace_back; a braced initializer list would need copies.
    std::vector<std::pair<std::unique_ptr<KernelOverallRequest>, int32_t>> cases;
    cases.emplace_back(std::move(unknownFile), 3001);
    cases.emplace_back(std::move(zeroPages), 1101);
    cases.emplace_back(std::move(upperCase), 1101);
    cases.emplace_back(std::move(noColumn), 1101);
    cases.emplace_back(std::move(backwards), 1101);
    cases.emplace_back(std::move(noFile), 3001);
    // Bound by non-const reference so that the request can be moved out of the list into the
    // handler.
    for (auto& [request, code] : cases) {
        const auto& response = Handle<KernelOverallResponse>(handler, std::move(request), false);
        EXPECT_EQ(ErrorCode(response), code);
        EXPECT_TRUE(response.data.empty());
        EXPECT_EQ(response.count, 0u);
    }

    // Starts after the refusals, so the message looked for below belongs to the request without a
    // device.
    Vorn::Test::LogCapture log;
    auto withoutDevice = OverallRequest(file);
    withoutDevice->params.rankId = RANK_WITHOUT_DEVICE;
    // A missing device counts as success here, with an empty list and a log entry. The kernel page
    // handler refuses the same rank with 2001.
    const auto& response = Handle<KernelOverallResponse>(handler, std::move(withoutDevice), true);
    EXPECT_TRUE(response.result);
    EXPECT_TRUE(response.data.empty());
    EXPECT_EQ(response.count, 0u);
    // Page values are 0 and not the requested 1 and 100, because this answer is given without
    // filling a page.
    EXPECT_EQ(response.current, 0u);
    EXPECT_EQ(response.pageSize, 0u);
    EXPECT_TRUE(log.Contains("DeviceId is empty for kernel overall statistics."));
}

TEST(KernelOverallPage, RatiosRoundHalfAwayFromZeroAndPagesStayInRange)
{
    using Vorn::Module::Timeline::KernelOverallStat;
    // The ratio comes from the fourth value of each entry: 1.0 and 2.0 add up to 3.0, so 33.333
    // becomes 33.33 and 66.667 becomes 66.67.
    std::vector<KernelOverallStat> statistics = {{"A", "C", 1, 1.0, 1.005, 1.0, 1.0},
                                                 {"B", "C", 2, 2.0, 1.0, 1.0, 1.0}};
    KernelOverallResponse response;
    QueryKernelOverallHandler::FillKernelOverallPage(statistics, response, 1, 10);
    ASSERT_EQ(response.data.size(), 2u);
    EXPECT_DOUBLE_EQ(response.data[0].ratio, 33.33);
    EXPECT_DOUBLE_EQ(response.data[1].ratio, 66.67);
    EXPECT_EQ(response.count, 2u);

    KernelOverallResponse none;
    // Called directly, page 0 gives no rows but still reports the count. Through the handler, a
    // request with page and size 0 is refused before this point.
    QueryKernelOverallHandler::FillKernelOverallPage(statistics, none, 0, 10);
    EXPECT_TRUE(none.data.empty());
    EXPECT_EQ(none.count, 2u);
    KernelOverallResponse huge;
    // Page 2 starts at 2^32 - 1 and would end at twice that, which does not fit in 32 bits. The
    // two entries belong to page 1, so nothing may be returned.
    QueryKernelOverallHandler::FillKernelOverallPage(statistics, huge, 2, std::numeric_limits<uint32_t>::max());
    EXPECT_TRUE(huge.data.empty());
}

// ---- "unit/one/kernelDetail" ----

std::unique_ptr<KernelRequest> OneKernelRequest(const std::string& rank, const std::string& dbPath,
                                                const std::string& name, int64_t timestamp)
{
    // An empty dbPath means the database is looked up by rank. The timestamp is relative to the
    // trace minimum and the handler adds the minimum to it, hence the overflow check tested below.
    auto request = std::make_unique<KernelRequest>();
    request->params.rankId = rank;
    request->params.dbPath = dbPath;
    request->params.name = name;
    request->params.timestamp = timestamp;
    return request;
}

TEST_F(KernelHandlers, OneKernelIsFoundByFileRankOrRankPattern)
{
    RegisterText();
    QueryOneKernelHandler handler;
    // The sample "Add" starts at 2600 in the database, and the request must name both the kernel
    // and that start.
    const auto& byRank = Handle<OneKernelResponse>(handler, OneKernelRequest(TEXT_RANK, "", "Add", 2600 - MIN_TIMESTAMP),
                                                   true);
    EXPECT_EQ(byRank.id, "3");
    EXPECT_EQ(byRank.threadId, "21");
    EXPECT_EQ(byRank.pid, "200");

    const auto& unknown =
        Handle<OneKernelResponse>(handler, OneKernelRequest(TEXT_RANK, "", "NoSuchKernel", 2600 - MIN_TIMESTAMP), true);
    // No matching kernel is a successful answer with default fields, so callers tell it apart by
    // the empty id and not by an error.
    EXPECT_EQ(unknown.id, "");
    EXPECT_EQ(unknown.depth, 0u);

    // A dbPath that names no database is final, even with a rank that would resolve.
    const auto& byMissingFile =
        Handle<OneKernelResponse>(handler, OneKernelRequest(TEXT_RANK, "/no/such.db", "Add", 0), false);
    EXPECT_EQ(ErrorCode(byMissingFile), 3001);
    // Without a dbPath, a rank that leads to no database gives the same 3001.
    EXPECT_EQ(ErrorCode(Handle<OneKernelResponse>(handler, OneKernelRequest("nobody", "", "Add", 0), false)), 3001);
}

TEST_F(KernelHandlers, OneKernelTimeIsCheckedFirst)
{
    // No database is registered in this test, so a request that passes the time check always ends
    // in 3001. That makes the two error codes show exactly where each request stopped.
    QueryOneKernelHandler handler;
    // The largest relative time that still fits: added to the minimum it gives 2^64 - 1, and one
    // more would wrap around to 0.
    const uint64_t largest = std::numeric_limits<uint64_t>::max() - MIN_TIMESTAMP;
    const auto& tooLate = Handle<OneKernelResponse>(
        handler, OneKernelRequest("nobody", "", "Add", static_cast<int64_t>(largest + 1)), false);
    // The rank is unknown too, so 1101 here proves that the time is checked before the database is
    // looked up.
    EXPECT_EQ(ErrorCode(tooLate), 1101);
    const auto& largestPasses =
        Handle<OneKernelResponse>(handler, OneKernelRequest("nobody", "", "Add", static_cast<int64_t>(largest)), false);
    // Exactly at the limit the time is accepted, and the request goes on to fail at the rank
    // lookup.
    EXPECT_EQ(ErrorCode(largestPasses), 3001);
}

TEST_F(KernelHandlers, OneKernelOfAHostRankIsFoundThroughTheRankPattern)
{
    // The host "nodeA" lists its lanes under "nodeAHost"; its rank 0 is known as "nodeA0" only.
    const std::string path = (folder.Path() / "host" / "trace.db").string();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    Vorn::Test::TraceDbBuilder().Schema().SampleRows().Build(path);
    Manager().SetDataType(DataType::TEXT, path);
    // The pool exists under "nodeA0" alone, while the request below asks for rank "0". An exact
    // lookup by name would miss it.
    ASSERT_TRUE(Manager().CreateTraceConnectionPool("nodeA0", path));
    // Links the database to the host's lane name. The rank registered here, "nodeA0-lanes", also
    // differs from the requested "0", so it cannot answer by an exact match either.
    Vorn::Module::RankResolver::Instance().RegisterRankLaneSource(Vorn::Module::RankId("nodeA0-lanes"),
                                                                  Vorn::Module::DbPath(path), "nodeAHost");
    QueryOneKernelHandler handler;
    const auto& response =
        Handle<OneKernelResponse>(handler, OneKernelRequest("0", "", "Mul", 3500 - MIN_TIMESTAMP), true);
    // This is the id of the sample "Mul" that starts at 3500, so the right database was reached
    // through the host.
    EXPECT_EQ(response.id, "4");
}

// ---- "unit/kernelDetail" ----

// A cluster analysis database (profiler kind) whose "allReduce__12_1" ran in step 12 on rank 3.
std::string ClusterAnalysisSql(bool withRow)
{
    std::string sql =
        "CREATE TABLE ClusterCommunicationTime (step TEXT, rank_id INTEGER, trell_op_name TEXT, group_name TEXT, "
        "elapsed_time REAL, start_timestamp REAL);"
        "CREATE TABLE CommunicationGroupMapping (group_name TEXT, rank_set TEXT, pg_name TEXT);"
        "INSERT INTO CommunicationGroupMapping VALUES ('g1', '(0,3)', 'pg');";
    // Without the row the tables still exist, so the query runs and finds nothing. That differs
    // from a database whose tables are missing, where the query itself fails.
    if (withRow) {
        sql += "INSERT INTO ClusterCommunicationTime VALUES ('step12', 3, 'allReduce__12_1', 'g1', 1.0, 0);";
    }
    return sql;
}

// Adds what this lookup needs besides the trace: stored projects and cluster databases. The
// kernel's id and start come from the trace, while its step and group come from a cluster
// database.
class CommunicationKernel : public KernelHandlers {
protected:
    void SetUp() override
    {
        // Has to come first, because it clears all registered databases and would otherwise remove
        // the trace registered below.
        KernelHandlers::SetUp();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // project store that did not open.
        ASSERT_TRUE(projects.InitDatabase());
        tracePath = RegisterProfiler(Fixture::KernelDatabase());
        // The three projects take different paths: "cluster" goes on to the cluster databases,
        // "single" is refused with 2103, and "json" with its two folders has ranks renamed after
        // the cluster folder.
        StoreProject("cluster", 6, {});
        StoreProject("single", 0, {});
        StoreProject("json", 3, {"rank_a", "rank_b"});
    }

    // Stores a project as one root entry for its path plus one child entry per cluster folder. An
    // empty list gives a project with the root alone.
    void StoreProject(const std::string& name, int64_t type, const std::vector<std::string>& clusterFolders)
    {
        ProjectExplorerInfo project;
        project.projectName = name;
        project.fileName = "/runs/" + name;
        project.projectType = type;
        project.importType = "import";
        auto root = std::make_shared<Vorn::Module::Global::ParseFileInfo>();
        root->parseFilePath = project.fileName;
        root->subId = project.fileName;
        root->projectType = type;
        // Entries are indexed by subId, which is the path here, so folder names within one project
        // must differ or the later one would not be inserted.
        project.subIdIndex.emplace(root->subId, root);
        for (const auto& folderName : clusterFolders) {
            auto cluster = std::make_shared<Vorn::Module::Global::ParseFileInfo>();
            cluster->parseFilePath = project.fileName + "/" + folderName;
            cluster->subId = cluster->parseFilePath;
            cluster->type = 1;
            cluster->projectType = type;
            project.subIdIndex.emplace(cluster->subId, cluster);
        }
        // A fatal failure here leaves just this helper; SetUp itself carries on with its next
        // line.
        ASSERT_TRUE(projects.SaveProjectExplorerInfo(project, false));
    }

    // The name serves as both the file name and the pool key, so names must differ within a test.
    // Tables are written through plain SQLite, which lets a test supply any schema, even an
    // unusable one.
    std::string AddCluster(const std::string& name, const std::string& sql, DataType type = DataType::DB)
    {
        const std::string path = (folder.Path() / (name + ".db")).string();
        sqlite3* raw = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        // Closed before the pool is created, so the pool opens a finished file that no other
        // connection holds.
        sqlite3_close(raw);
        Manager().CreateClusterConnectionPool(name, path, type);
        return path;
    }

    // The cluster path stays "/runs/cluster" whichever project is named. The JSON cluster test
    // depends on it, because its rank key is built from the last folder of this path.
    std::unique_ptr<CommunicationKernelRequest> Request(const std::string& project, const std::string& rank,
                                                        const std::string& fileId = "")
    {
        auto request = std::make_unique<CommunicationKernelRequest>();
        request->projectName = project;
        request->fileId = fileId;
        request->params.rankId = rank;
        request->params.name = "allReduce__12_1";
        request->params.clusterPath = "/runs/cluster";
        return request;
    }

    // The folder belongs to the base class, so it is built before this initializer uses it and is
    // removed after the project store is destroyed.
    ProjectExplorerManager projects{(folder.Path() / "system_memory.db").string()};
    std::string tracePath;
};

TEST_F(CommunicationKernel, StepAndGroupComeFromTheFirstClusterWhoseQueryRuns)
{
    // This database comes first both by name and by order of registration. It has the tables but
    // no row for the kernel.
    AddCluster("a_first", ClusterAnalysisSql(false));
    AddCluster("b_second", ClusterAnalysisSql(true));
    QueryCommunicationKernelHandler handler(projects);
    // The second database does hold the row for rank 3, but a query that ran without a row ends
    // the search, so it is not asked.
    const auto& first = Handle<CommunicationKernelResponse>(handler, Request("cluster", RANK), true);
    EXPECT_EQ(first.id, "1");
    // The trace part of the answer is filled although the cluster gave nothing: the kernel starts
    // at 4000 in the database.
    EXPECT_EQ(first.startTime, 4000 - MIN_TIMESTAMP);
    EXPECT_EQ(first.step, "") << "the first cluster database answers without a row";
    EXPECT_EQ(first.group, "");
    EXPECT_EQ(first.depth, 0u);
}

TEST_F(CommunicationKernel, AHostRankReachesTheClusterAsItsNumber)
{
    AddCluster("broken", "CREATE TABLE unrelated (x INTEGER);");  // its query cannot be prepared
    // Asked after the broken database. A failed query moves the search on, unlike an empty result,
    // which ends it.
    AddCluster("c_analysis", ClusterAnalysisSql(true));
    // Makes "host 3" lead to the trace file. The cluster row stores the rank as 3, so the handler
    // has to reduce the name to its number before that second query.
    Vorn::Module::RankResolver::Instance().RegisterFileIdAlias(Vorn::Module::FileId("host 3"),
                                                               Vorn::Module::DbPath(tracePath));
    QueryCommunicationKernelHandler handler(projects);
    const auto& response = Handle<CommunicationKernelResponse>(handler, Request("cluster", "host 3"), true);
    // The row holds "step12", and the response gives the number without the prefix.
    EXPECT_EQ(response.step, "12");
    // The row names group "g1", and the mapping table turns that into its rank set.
    EXPECT_EQ(response.group, "(0,3)");

    // By file id: the rank is not needed to find the database.
    const auto& byFile = Handle<CommunicationKernelResponse>(handler, Request("cluster", "x 3", tracePath), true);
    // "x 3" is not a registered rank, so the trace was found by file id. Its number still selects
    // the cluster row, which is why the rank must be sent anyway.
    EXPECT_EQ(byFile.step, "12");
}

TEST_F(CommunicationKernel, RefusalsFollowTheLookups)
{
    QueryCommunicationKernelHandler handler(projects);
    // The rank leads to no trace database, so the request ends there.
    EXPECT_EQ(ErrorCode(Handle<CommunicationKernelResponse>(handler, Request("cluster", "nobody"), false)), 3001);
    EXPECT_EQ(ErrorCode(Handle<CommunicationKernelResponse>(handler, Request("single", RANK), false)), 2103);
    const auto& noCluster = Handle<CommunicationKernelResponse>(handler, Request("cluster", RANK), false);
    // The project type is accepted, but this test registers no cluster database, so there is
    // nothing to ask for step and group.
    EXPECT_EQ(ErrorCode(noCluster), 3101);
    EXPECT_EQ(noCluster.id, "1") << "what the trace lookup found stays in the failed response";
}

TEST_F(CommunicationKernel, TextClusterDatabasesAnswerToo)
{
    // A text cluster uses other tables: the rank is text, and stage_id 7 points to the group_id
    // row with the set "(0,1)". Two rows match the same kernel and rank, to show which one is
    // used.
    AddCluster("text_cluster",
               "CREATE TABLE communication_time_info (iteration_id TEXT, rank_id TEXT, op_name TEXT, stage_id INTEGER);"
               "CREATE TABLE group_id (id INTEGER, rank_set TEXT);"
               "INSERT INTO group_id VALUES (7, '(0,1)');"
               "INSERT INTO communication_time_info VALUES ('4', '0', 'allReduce__12_1', 7);"
               "INSERT INTO communication_time_info VALUES ('5', '0', 'allReduce__12_1', 7);",
               DataType::TEXT);
    QueryCommunicationKernelHandler handler(projects);
    const auto& response = Handle<CommunicationKernelResponse>(handler, Request("cluster", RANK), true);
    EXPECT_EQ(response.step, "5") << "the last row wins";
    EXPECT_EQ(response.group, "(0,1)");
}

TEST_F(CommunicationKernel, AMultiRankJsonClusterNamesRanksAfterTheClusterFolder)
{
    AddCluster("analysis", ClusterAnalysisSql(true));
    // The trace is registered under the cluster folder name joined to the rank, which is the key
    // ClusterRankKey("/runs/cluster", "3") builds.
    Vorn::Module::RankResolver::Instance().RegisterFileIdAlias(Vorn::Module::FileId("cluster_3"),
                                                               Vorn::Module::DbPath(tracePath));
    QueryCommunicationKernelHandler handler(projects);
    // The request says "3", which no rank is called here, so success means it was turned into
    // "cluster_3".
    EXPECT_TRUE(Handle<CommunicationKernelResponse>(handler, Request("json", "3"), true).result);
    // Elsewhere the rank is looked up as it is.
    EXPECT_EQ(ErrorCode(Handle<CommunicationKernelResponse>(handler, Request("cluster", "3"), false)), 3001);
}

// Checks the two static helpers directly. ClusterRankKey joins the last folder of a path to the
// rank with an underscore, and ClusterRankId reduces a host rank to its number.
TEST(ClusterRankKey, TakesTheFolderAfterTheLastSeparator)
{
    EXPECT_EQ(QueryCommunicationKernelHandler::ClusterRankKey("/data/clusterA", "3"), "clusterA_3");
    // Both separators count, and the later one wins: the backslash here, and the forward slash in
    // the next line.
    EXPECT_EQ(QueryCommunicationKernelHandler::ClusterRankKey("/data/x\\clusterA", "3"), "clusterA_3");
    EXPECT_EQ(QueryCommunicationKernelHandler::ClusterRankKey("C:\\x/clusterB", "3"), "clusterB_3");
    // Without a separator the whole path is taken as the folder name.
    EXPECT_EQ(QueryCommunicationKernelHandler::ClusterRankKey("clusterC", "3"), "clusterC_3");
    // An empty path is not an error: the folder part is empty and the underscore stays.
    EXPECT_EQ(QueryCommunicationKernelHandler::ClusterRankKey("", "3"), "_3");
    // The host name and the space are dropped, and a rank without a space comes back unchanged.
    EXPECT_EQ(QueryCommunicationKernelHandler::ClusterRankId("host 3"), "3");
    EXPECT_EQ(QueryCommunicationKernelHandler::ClusterRankId("3"), "3");
}

}  // namespace
