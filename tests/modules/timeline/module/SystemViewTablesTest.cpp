// The system-view tables in process over registered profiler and imported-trace databases:
// layer statistics on both kinds, the events view's order column, ftrace task statistics, the
// AI Core frequency check and the imported data tables.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/HostKeyRegistry.h"
#include "modules/timeline/handler/QueryEventsViewHandler.h"
#include "modules/timeline/handler/QueryExpAnaAICoreFreqHandler.h"
#include "modules/timeline/handler/QuerySystemViewFtraceStatHandler.h"
#include "modules/timeline/handler/SystemViewHandlers.h"
#include "modules/timeline/handler/TableDataHandlers.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"
#include "tests/support/ImportOwner.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace Timeline = Vorn::Module::Timeline;

namespace {

using Vorn::Module::TraceTimeManager;
using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::DataType;
using namespace Vorn::Module::Timeline;
using namespace Vorn::Protocol;

// Runs the handlers over real database files that the builders write into a temporary folder, so
// the SQL behind the answers is tested too. RegisterProfiler and RegisterText build a file,
// register its connection and tie a rank to device 0; a test then sends a request through Handle,
// or calls the handler directly when it loops over both twins. Handle stores the response in
// `last` and returns a reference into it, so a result must be read or copied before the next
// Handle call. Tests shape the data by passing extra SQL to the builders, and error codes tell a
// refused request, a missing device, a missing database and a failed query apart.
constexpr uint64_t MIN_TIMESTAMP = 1000;
constexpr const char* PROFILER_RANK = "0";
constexpr const char* TEXT_RANK = "text-rank";
// Shares the profiler file with rank "0" but is given no device, so a request for it finds a
// database and is then refused with 2001.
constexpr const char* NO_DEVICE_RANK = "rank-without-device";

// Tasks of an ftrace capture: CPU ids 1, 10, 11 and 21 hold "1" in their text, 2 and -1 do not.
const char* FTRACE_ROWS = R"SQL(
CREATE TABLE trace_task_summary (comm TEXT NOT NULL, pid INTEGER NOT NULL, cpu_id INTEGER NOT NULL,
    running_ns INTEGER DEFAULT 0, sleeping_ns INTEGER DEFAULT 0, runnable_ns INTEGER DEFAULT 0,
    cs_count INTEGER DEFAULT 0, cs_involuntary_count INTEGER DEFAULT 0, soft_irq_count INTEGER DEFAULT 0,
    soft_irq_duration INTEGER DEFAULT 0, hard_irq_count INTEGER DEFAULT 0, hard_irq_duration INTEGER DEFAULT 0,
    PRIMARY KEY (comm, pid, cpu_id));
INSERT INTO trace_task_summary VALUES
    ('kworker/1:0', 11, 1, 500, 70, 30, 9, 1, 4, 40, 2, 20),
    ('kworker/10:1', 12, 10, 400, 60, 40, 8, 2, 3, 30, 1, 10),
    ('kworker/u8:2', 13, 11, 300, 50, 50, 7, 3, 2, 20, 4, 40),
    ('kworker/21:0', 14, 21, 200, 40, 60, 6, 4, 1, 10, 3, 30),
    ('kworker/2:0', 15, 2, 100, 30, 70, 5, 5, 5, 50, 5, 50),
    ('bash', 16, 1, 600, 20, 80, 4, 6, 6, 60, 6, 60),
    ('swapper', 0, -1, 700, 10, 90, 3, 7, 7, 70, 7, 70);
)SQL";

// The frequency lane of device 0 (process 416 & 0x1f is 0); samples come with each test.
const char* FREQUENCY_LANE = R"SQL(
INSERT INTO process(pid, process_name, label, process_sort_index) VALUES ('416', 'AI Core Freq', 'NPU', 3);
INSERT INTO thread(track_id, tid, pid, thread_name, thread_sort_index) VALUES (9, '417', '416', 'freq', 0);
)SQL";

// A catalogue of two tables (listed out of id order), a link from "op_name" to op_detail.op
// and the display texts of one of them.
const char* DATA_TABLES = R"SQL(
CREATE TABLE data_table (id INTEGER, name TEXT, view_name TEXT);
INSERT INTO data_table VALUES (2, 'op_detail', 'detail_view'), (1, 'op_stats', 'stats_view');
CREATE TABLE data_link (source_name TEXT, target_table TEXT, target_name TEXT);
INSERT INTO data_link VALUES ('op_name', 'op_detail', 'op');
CREATE TABLE translate (key TEXT, value_en TEXT, value_zh TEXT);
INSERT INTO translate VALUES ('stats_view', 'Operator statistics', 'suanzi tongji');
CREATE TABLE op_stats (name TEXT, calls INTEGER, device TEXT);
INSERT INTO op_stats VALUES ('MatMul', 3, 'npu0'), ('Add', 5, 'npu0'), ('matmul_v2', 1, ''), ('Cast', 2, 'npu1');
CREATE TABLE op_detail (op TEXT, step INTEGER);
INSERT INTO op_detail VALUES ('MatMul', 1), ('MatMul', 2), ('Add', 1);
)SQL";

class SystemViewTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The strings cache is static and would carry texts over from the database of an earlier
        // test. RegisterProfiler fills it again for the new file.
        Vorn::Module::FullDb::DbTraceDataBase::ClearStringsCache();
        HostKeyRegistry::Instance().Clear();
        Manager().ClearAllDatabases();
        TraceTimeManager::Instance().Reset();
        TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, 20000);
    }

    void TearDown() override
    {
        // The connections are dropped here, while the temporary folder still exists; the folder is
        // a member and goes after TearDown.
        Manager().ClearAllDatabases();
        TraceTimeManager::Instance().Reset();
    }

    static DataBaseManager& Manager() { return DataBaseManager::Instance(); }

    // A profiler database under PROFILER_RANK (device 0) and NO_DEVICE_RANK; its path.
    std::string RegisterProfiler(const std::string& extraSql = "", const std::string& run = "run")
    {
        // The run name is part of the path, so one test can build a second profiler database
        // beside the first without writing over it.
        const auto path = folder.Path() / run / "PROF_1" / "device_0" / "rank.db";
        std::filesystem::create_directories(path.parent_path());
        // The extra SQL comes last in the chain because tests use it to delete sample rows or drop
        // a table that the schema has created.
        Vorn::Test::ProfilerDbBuilder().Schema().SampleRows().Sql(extraSql).Build(path);
        TraceImportTest::ImportOwner::RegisterProfiler({PROFILER_RANK, NO_DEVICE_RANK}, path.string());
        // Rank "0" alone is mapped to a device, although the line above registers two ranks for
        // the file.
        Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath(path.string()),
                                                               Vorn::Module::RankId(PROFILER_RANK), "0");
        // The cast gives null if the rank resolves to another kind of database, and the cache is
        // then left unfilled.
        if (auto database =
                std::dynamic_pointer_cast<Vorn::Module::FullDb::DbTraceDataBase>(Timeline::GetTraceDatabase(Vorn::Module::RankId(PROFILER_RANK)))) {
            database->InitStringsCache();
        }
        return path.string();
    }

    // The imported-trace sample under TEXT_RANK (device 0) with `extraSql`; its path.
    std::string RegisterText(const std::string& extraSql = "", const std::string& rank = TEXT_RANK)
    {
        const auto path = folder.Path() / rank / "trace.db";
        std::filesystem::create_directories(path.parent_path());
        Vorn::Test::TraceDbBuilder().Schema().SampleRows().Sql(extraSql).Build(path);
        Manager().SetDataType(DataType::TEXT, path.string());
        // The function returns a value, so an ASSERT cannot be used. A failed pool is reported
        // here and the test goes on, which makes this the first message to read when later checks
        // fail as well.
        EXPECT_TRUE(Manager().CreateTraceConnectionPool(rank, path.string()));
        Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath(path.string()),
                                                               Vorn::Module::RankId(rank), "0");
        return path.string();
    }

    // Runs `handler` on `typed` and returns the one response it sent, as a T.
    template <typename T, typename Handler, typename RequestT>
    const T& Handle(std::unique_ptr<RequestT> typed, bool expected)
    {
        Handler handler;
        // The typed request moves into a base-class pointer because that is what HandleRequest
        // takes by reference.
        std::unique_ptr<Request> request = std::move(typed);
        EXPECT_EQ(handler.HandleRequest(request), expected);
        EXPECT_EQ(scope.session->responses.size(), 1u);
        // The fixture keeps the response alive, and the reference returned below points into it.
        // The next Handle call replaces `last` and leaves earlier references dangling. The cast
        // throws std::bad_cast if the handler sent another type, so a refusal too must arrive as
        // the handler's own response type.
        last = std::move(scope.session->responses.back());
        scope.session->responses.clear();
        return dynamic_cast<const T&>(*last);
    }

    int32_t LastCode() const { return last && last->error ? last->error->code : 0; }

    // Declared first and therefore destroyed last, after the session and the kept response.
    Vorn::Test::TempDir folder{"pendrask-system-view-tables"};
    Vorn::Test::SessionScope scope;
    std::unique_ptr<Response> last;
};

// ---- layer statistics on both kinds ----

std::unique_ptr<SystemViewRequest> LayerRequest(const std::string& rank, const std::string& layer,
                                                const std::string& orderBy = "name")
{
    auto request = std::make_unique<SystemViewRequest>();
    request->params.rankId = rank;
    request->params.layer = layer;
    request->params.current = 1;
    // A page of 100 leaves room for all the sample rows, so a test can compare the count with the
    // number of rows received.
    request->params.pageSize = 100;
    request->params.orderBy = orderBy;
    request->params.order = "descend";
    return request;
}

TEST_F(SystemViewTables, EveryLayerAnswersOnBothKinds)
{
    RegisterProfiler();
    RegisterText();
    const std::vector<std::string> layers = {"Python",        "VRAX", "Zorbel Hardware", "TRELL", "CCU",
                                             "COMMUNICATION", "Overlap Analysis"};
    // Which layers a kind holds is the database's business; the handler answers each once,
    // as a success or as the query's failure.
    for (const std::string rank : {PROFILER_RANK, TEXT_RANK}) {
        for (const auto& layer : layers) {
            // Two ranks, seven layers and two handlers make 28 requests. They go to the handlers
            // directly because Handle would need the expected return value, which depends on the
            // database here.
            for (const bool trace : {false, true}) {
                std::unique_ptr<Request> request = LayerRequest(rank, layer);
                const bool returned = trace ? QuerySystemViewTraceHandler().HandleRequest(request)
                                            : QuerySystemViewHandler().HandleRequest(request);
                ASSERT_EQ(scope.session->responses.size(), 1u) << rank << " " << layer;
                const auto& response = *scope.session->responses.back();
                // Whatever the outcome, the return value and the flag sent to the client must
                // agree.
                EXPECT_EQ(returned, response.result) << rank << " " << layer;
                if (!response.result) {
                    // Stops the test before the error is dereferenced on the next line.
                    ASSERT_TRUE(response.error) << rank << " " << layer;
                    EXPECT_EQ(response.error->code, 9111) << rank << " " << layer;
                }
                // Emptying the list also destroys the response that the reference above points to,
                // so it must stay the last step of the loop.
                scope.session->responses.clear();
            }
        }
    }
    const auto& vrax = Handle<SystemViewResponse, QuerySystemViewHandler>(LayerRequest(PROFILER_RANK, "VRAX"), true);
    EXPECT_EQ(vrax.count, vrax.systemViewDetails.size());
}

TEST_F(SystemViewTables, HostileOrderColumnChangesNoStatement)
{
    RegisterProfiler();
    RegisterText();
    const auto& before = Handle<SystemViewResponse, QuerySystemViewHandler>(LayerRequest(PROFILER_RANK, "VRAX"), true);
    // The count is copied, since the Handle call at the end of the test replaces the response that
    // `before` refers to.
    const uint64_t rows = before.count;
    for (const std::string rank : {PROFILER_RANK, TEXT_RANK}) {
        // The three values try different things: a second statement after a semicolon, a quote
        // that closes a string early, and a well-formed name that is not a column of the layer.
        for (const std::string orderBy : {"name; DROP TABLE VRAX_API", "x' OR '1", "sqlite_master"}) {
            for (const bool trace : {false, true}) {
                std::unique_ptr<Request> request = LayerRequest(rank, "VRAX", orderBy);
                trace ? QuerySystemViewTraceHandler().HandleRequest(request)
                      : QuerySystemViewHandler().HandleRequest(request);
                ASSERT_EQ(scope.session->responses.size(), 1u);
                const auto& response = *scope.session->responses.back();
                const int32_t code = response.error ? response.error->code : 0;
                // The way a value is turned down is left open: it may be ignored, refused as a
                // request or fail as a query. What is fixed is that no other code appears and that
                // the row count afterwards is the same.
                EXPECT_TRUE(response.result || code == 1101 || code == 9111) << rank << " " << orderBy;
                scope.session->responses.clear();
            }
        }
    }
    const auto& after = Handle<SystemViewResponse, QuerySystemViewHandler>(LayerRequest(PROFILER_RANK, "VRAX"), true);
    EXPECT_EQ(after.count, rows) << "the database is untouched";
}

// ---- events view over an imported trace ----

TEST_F(SystemViewTables, EventsViewOfAnImportedProcessAndAHostileOrderColumn)
{
    RegisterText();
    auto request = [](const std::string& orderBy) {
        auto made = std::make_unique<EventsViewRequest>();
        made->params.rankId = TEXT_RANK;
        made->params.pid = "100";
        made->params.processName = "python3";
        made->params.tid = "100";
        made->params.metaType = "TEXT";
        made->params.currentPage = 1;
        made->params.pageSize = 10;
        made->params.orderBy = orderBy;
        return made;
    };
    // An empty order column is valid and leaves the choice of order to the handler, so it serves
    // as the normal case before and after the bad one.
    const auto& events = Handle<EventsViewResponse, QueryEventsViewHandler>(request(""), true);
    EXPECT_EQ(events.count, 2u) << "forward and aten::add";
    Handle<EventsViewResponse, QueryEventsViewHandler>(request("name; DROP TABLE slice"), false);
    // The code is that of a failed query, 9102, not the 1101 of a refused request, so the events
    // view turns the column down at a later stage than the ftrace statistics do.
    EXPECT_EQ(LastCode(), 9102);
    // Asking again shows that the slice table still exists and holds the same two events.
    const auto& again = Handle<EventsViewResponse, QueryEventsViewHandler>(request(""), true);
    EXPECT_EQ(again.count, 2u);
}

// ---- ftrace task statistics ----

std::unique_ptr<SystemViewFtraceStatRequest> FtraceRequest(const std::string& fileId, int64_t current = 1,
                                                           int64_t pageSize = 20)
{
    auto request = std::make_unique<SystemViewFtraceStatRequest>();
    // Ftrace requests find their database by the file path given as file id, not by a rank. The
    // default page of 20 holds all seven tasks of FTRACE_ROWS.
    request->fileId = fileId;
    request->params.current = current;
    request->params.pageSize = pageSize;
    request->params.order = "ascend";
    request->params.orderBy = "cpu";
    return request;
}

std::vector<std::string> Column(const SystemViewFtraceStatResponse& response, const std::string& key)
{
    std::vector<std::string> values;
    for (const auto& row : response.data) {
        // at() throws when a row lacks the column, so a renamed key fails the test instead of
        // yielding empty cells.
        values.push_back(row.at(key));
    }
    return values;
}

TEST_F(SystemViewTables, FtraceFiltersKeepMatchingTasksAndIgnoreOtherColumns)
{
    const std::string textPath = RegisterText(FTRACE_ROWS);
    auto request = FtraceRequest(textPath);
    // Both filters must match, and they match part of the text: "1" finds the CPUs 1, 10, 11 and
    // 21. The bash task on CPU 1 drops out by its name and the kworker on CPU 2 by its CPU. The
    // irq_name filter names no column of this table and is ignored; had it been applied, no task
    // would be left.
    request->params.filterCondition = {{"comm", "kworker"}, {"cpu", "1"}, {"irq_name", "timer"}};
    const auto& response = Handle<SystemViewFtraceStatResponse, QuerySystemViewFtraceStatHandler>(std::move(request), true);
    EXPECT_EQ(Column(response, "cpu"), (std::vector<std::string>{"1", "10", "11", "21"}));
    // The count is taken after filtering, four of the seven tasks, so a client can work out its
    // pages from it.
    EXPECT_EQ(response.count, 4u);
    EXPECT_EQ(response.current, 1u);
    EXPECT_EQ(response.pageSize, 20u);

    // The column names of the answer differ from those of the table, for example
    // context_switch_count for cs_count, and the involuntary switch count is not sent. Comparing
    // whole sets catches a missing key as well as an extra one.
    const std::set<std::string> keys = {"cpu",         "comm", "pid", "runnable", "running", "sleeping",
                                        "context_switch_count", "soft_irq_count", "soft_irq_duration",
                                        "hard_irq_count", "hard_irq_duration"};
    const auto& all = Handle<SystemViewFtraceStatResponse, QuerySystemViewFtraceStatHandler>(FtraceRequest(textPath), true);
    ASSERT_EQ(all.data.size(), 7u);
    for (const auto& row : all.data) {
        std::set<std::string> rowKeys;
        for (const auto& [key, value] : row) {
            rowKeys.insert(key);
        }
        EXPECT_EQ(rowKeys, keys);
    }
    // The order is ascending by CPU, so the task with CPU id -1 comes first. Its values 3 and 70
    // are its cs_count and hard_irq_duration in FTRACE_ROWS, which shows that the columns are not
    // mixed up.
    EXPECT_EQ(all.data.front().at("cpu"), "-1");
    EXPECT_EQ(all.data.front().at("comm"), "swapper");
    EXPECT_EQ(all.data.front().at("context_switch_count"), "3");
    EXPECT_EQ(all.data.front().at("hard_irq_duration"), "70");
}

TEST_F(SystemViewTables, FtraceOrdersByEveryKeyAscendingOnlyForAscend)
{
    const std::string textPath = RegisterText(FTRACE_ROWS);
    const std::vector<std::string> keys = {"cpu",      "comm",           "pid",
                                           "runnable", "running",        "sleeping",
                                           "context_switch_count", "soft_irq_count", "soft_irq_duration",
                                           "hard_irq_count", "hard_irq_duration"};
    // Checks neighbouring pairs, and equal neighbours pass in both directions; the CPU column
    // needs that, as id 1 occurs twice. Numbers are converted before comparing, because as text
    // "10" would sort before "2". The task name is the one column compared as text.
    const auto sorted = [](std::vector<std::string> values, const std::string& key, bool ascending) {
        const auto less = [&key](const std::string& a, const std::string& b) {
            return key == "comm" ? a < b : std::stoll(a) < std::stoll(b);
        };
        for (size_t i = 1; i < values.size(); ++i) {
            if (ascending ? less(values[i], values[i - 1]) : less(values[i - 1], values[i])) {
                return false;
            }
        }
        return true;
    };
    for (const auto& key : keys) {
        // The word "ascend" has to match exactly. "Ascend", "asc" and an empty order all give
        // descending rows.
        for (const std::string order : {"ascend", "Ascend", "asc", "descend", ""}) {
            auto request = FtraceRequest(textPath);
            request->params.orderBy = key;
            request->params.order = order;
            const auto& response =
                Handle<SystemViewFtraceStatResponse, QuerySystemViewFtraceStatHandler>(std::move(request), true);
            EXPECT_TRUE(sorted(Column(response, key), key, order == "ascend")) << key << " " << order;
        }
    }
    // A well-formed name that is no sort key is not refused but replaced by the running time, here
    // 700 down to 100. A name with a semicolon is refused, as the paging test shows.
    auto unknown = FtraceRequest(textPath);
    unknown->params.orderBy = "duration";
    unknown->params.order = "descend";
    const auto& byRunning = Handle<SystemViewFtraceStatResponse, QuerySystemViewFtraceStatHandler>(std::move(unknown), true);
    EXPECT_EQ(Column(byRunning, "running"), (std::vector<std::string>{"700", "600", "500", "400", "300", "200", "100"}));
}

TEST_F(SystemViewTables, FtracePagesAndRefusals)
{
    const std::string profilerPath = RegisterProfiler();
    const std::string textPath = RegisterText(FTRACE_ROWS);
    // Sorted by CPU the tasks are -1, 1, 1, 2, 10, 11, 21. Page 2 of size 3 skips three of them
    // and gives 2, 10, 11, while the count still covers all seven.
    const auto& second = Handle<SystemViewFtraceStatResponse, QuerySystemViewFtraceStatHandler>(FtraceRequest(textPath, 2, 3), true);
    EXPECT_EQ(Column(second, "cpu"), (std::vector<std::string>{"2", "10", "11"}));
    EXPECT_EQ(second.count, 7u);

    const int64_t largest = std::numeric_limits<int64_t>::max();
    // Pages beyond the end are answered with no rows and the full count, not refused. Page 4 of
    // size 3 would skip 9 of 7 rows. The pairs with the largest integer give offsets at or beyond
    // what 64 bits can hold, and the negative pair is treated the same way, unlike the zeros
    // further down.
    for (const auto& [current, pageSize] : std::vector<std::pair<int64_t, int64_t>>{{4, 3}, {largest, 2}, {2, largest}, {-1, -1}}) {
        const auto& past = Handle<SystemViewFtraceStatResponse, QuerySystemViewFtraceStatHandler>(
            FtraceRequest(textPath, current, pageSize), true);
        EXPECT_TRUE(past.data.empty()) << current << " " << pageSize;
        EXPECT_EQ(past.count, 7u) << current << " " << pageSize;
    }

    // A space or either kind of quote in a filter value is enough for a refusal, before a query is
    // run.
    for (const std::string value : {"kw orker", "kw'orker", "kw\"orker"}) {
        auto request = FtraceRequest(textPath);
        request->params.filterCondition = {{"comm", value}};
        Handle<SystemViewFtraceStatResponse, QuerySystemViewFtraceStatHandler>(std::move(request), false);
        EXPECT_EQ(LastCode(), 1101) << value;
    }
    // Zero as page number or page size is a bad request, in contrast to the negative pair above.
    for (const auto& [current, pageSize] : std::vector<std::pair<int64_t, int64_t>>{{0, 10}, {1, 0}}) {
        Handle<SystemViewFtraceStatResponse, QuerySystemViewFtraceStatHandler>(FtraceRequest(textPath, current, pageSize),
                                                                               false);
        EXPECT_EQ(LastCode(), 1101);
    }
    auto hostileOrder = FtraceRequest(textPath);
    hostileOrder->params.orderBy = "cpu_id; DROP TABLE trace_task_summary";
    Handle<SystemViewFtraceStatResponse, QuerySystemViewFtraceStatHandler>(std::move(hostileOrder), false);
    EXPECT_EQ(LastCode(), 1101);

    // A profiler file is registered and still gets the same 3001 as an unknown name, since these
    // statistics are kept for imported traces.
    for (const std::string& fileId : {profilerPath, std::string("no-such-file")}) {
        Handle<SystemViewFtraceStatResponse, QuerySystemViewFtraceStatHandler>(FtraceRequest(fileId), false);
        EXPECT_EQ(LastCode(), 3001) << fileId;
    }
}

TEST(FtracePageOffset, OffsetsThatSqliteCannotAddressAreRefused)
{
    const uint64_t largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // The offset is the page size times the page number less one, so page 1 gives 0 and page 3 of
    // size 10 gives 20.
    EXPECT_EQ(FtracePageOffset(10, 1), 0u);
    EXPECT_EQ(FtracePageOffset(10, 3), 20u);
    // The largest signed 64-bit value is still a valid offset. Doubling it, as page 3 does on the
    // next line, fits an unsigned integer but not the signed one SQLite uses, so it is refused.
    EXPECT_EQ(FtracePageOffset(largest, 2), largest);
    EXPECT_EQ(FtracePageOffset(largest, 3), std::nullopt);
    // On the first page the size is multiplied by zero, so even the largest size gives offset 0.
    EXPECT_EQ(FtracePageOffset(std::numeric_limits<uint64_t>::max(), 1), 0u);
    // This product would wrap around in unsigned arithmetic, so the range must be checked without
    // trusting the multiplied value.
    EXPECT_EQ(FtracePageOffset(2, std::numeric_limits<uint64_t>::max()), std::nullopt);
    // Page 0 has no offset. Subtracting one from an unsigned zero would wrap to a huge page
    // number.
    EXPECT_EQ(FtracePageOffset(10, 0), std::nullopt);
}

// ---- AI Core frequency ----

std::unique_ptr<ExpAnaAICoreFreqRequest> FrequencyRequest(const std::string& rank, const std::string& fileId = "")
{
    auto request = std::make_unique<ExpAnaAICoreFreqRequest>();
    request->params.rankId = rank;
    // The file id is empty by default, so the database is then found by the rank.
    request->fileId = fileId;
    return request;
}

std::string FrequencySamples(const std::vector<int>& samples)
{
    std::string sql;
    int timestamp = 1000;
    for (const int mhz : samples) {
        // The samples are 100 apart and start at the trace minimum set in SetUp. The frequency is
        // stored as a text inside the JSON arguments, for instance {"MHz": "1800"}, under the
        // process id of FREQUENCY_LANE.
        sql += "INSERT INTO counter(name, pid, timestamp, cat, args) VALUES ('AI Core Freq', '416', " +
               std::to_string(timestamp) + ", '', '{\"MHz\": \"" + std::to_string(mhz) + "\"}');\n";
        timestamp += 100;
    }
    return sql;
}

TEST_F(SystemViewTables, FrequencyDropOfAnImportedTrace)
{
    struct Case {
        std::vector<int> samples;
        uint64_t percent;
        bool hasProblem;
    };
    // The drop runs from the highest to the lowest sample, not from the first to the last: 1800,
    // 1700, 1800 gives 100 / 1800 = 5.5, cut to 5. From 1800 to 1600 it is 11.1, cut to 11, which
    // counts as a problem while 5 does not. Samples of zero must not lead to a division by zero,
    // and a single sample has no drop.
    const std::vector<Case> cases = {
        {{1800, 1700, 1800}, 5, false}, {{1800, 1600}, 11, true}, {{1700, 1700}, 0, false},
        {{0, 0}, 0, false},             {{1800}, 0, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Each case gets its own rank and with it its own folder, so the databases of earlier
        // cases can stay open.
        const std::string rank = "text-" + std::to_string(index++);
        RegisterText(std::string(FREQUENCY_LANE) + FrequencySamples(c.samples), rank);
        const auto& response =
            Handle<ExpAnaAICoreFreqResponse, QueryExpAnaAICoreFreqHandler>(FrequencyRequest(rank), true);
        EXPECT_TRUE(response.result) << rank;
        EXPECT_EQ(response.percent, c.percent) << rank;
        EXPECT_EQ(response.hasProblem, c.hasProblem) << rank;
        EXPECT_EQ(response.rankId, rank);
        // The two ids are those of FREQUENCY_LANE and let the client find the lane that the result
        // is about.
        EXPECT_EQ(response.pid, "416");
        EXPECT_EQ(response.tid, "417");
    }
    // A lane without samples is a failure with 9103, so it cannot be mistaken for a steady
    // frequency with a drop of 0.
    RegisterText(FREQUENCY_LANE, "text-without-samples");
    Handle<ExpAnaAICoreFreqResponse, QueryExpAnaAICoreFreqHandler>(FrequencyRequest("text-without-samples"), false);
    EXPECT_EQ(LastCode(), 9103);
}

TEST_F(SystemViewTables, FrequencyOfAProfilerDatabaseAndItsRefusals)
{
    // The sample rows are deleted so that the three values decide the result. The row of device 1
    // is a decoy: with its 100 counted, the drop would be 1700 / 1800, or 94 percent, so the 11
    // below shows that the query keeps to device 0.
    const std::string path = RegisterProfiler(
        "DELETE FROM AICORE_FREQ; INSERT INTO AICORE_FREQ(timestampNs, deviceId, freq, dieId) VALUES "
        "(1000, 0, 1800, 0), (1100, 0, 1600, 0), (1000, 1, 100, 0);");
    const auto& response =
        Handle<ExpAnaAICoreFreqResponse, QueryExpAnaAICoreFreqHandler>(FrequencyRequest(PROFILER_RANK, path), true);
    EXPECT_EQ(response.percent, 11u);
    EXPECT_TRUE(response.hasProblem);
    EXPECT_EQ(response.rankId, path) << "a profiler file answers with its path";

    // The file is the same as before and just the rank has changed, so the missing device is the
    // cause of the refusal.
    Handle<ExpAnaAICoreFreqResponse, QueryExpAnaAICoreFreqHandler>(FrequencyRequest(NO_DEVICE_RANK, path), false);
    EXPECT_EQ(LastCode(), 2001);
    Handle<ExpAnaAICoreFreqResponse, QueryExpAnaAICoreFreqHandler>(FrequencyRequest("nobody"), false);
    EXPECT_EQ(LastCode(), 3001);

    // The old registrations go first, because the new database is registered under the same ranks,
    // in another run folder.
    Manager().ClearAllDatabases();
    RegisterProfiler("DROP TABLE AICORE_FREQ;", "without-frequency");
    Handle<ExpAnaAICoreFreqResponse, QueryExpAnaAICoreFreqHandler>(FrequencyRequest(PROFILER_RANK), false);
    EXPECT_EQ(LastCode(), 9103);
}

TEST(FrequencyDropPercent, SinglePrecisionTruncatedTowardZero)
{
    // The arguments are the highest and the lowest frequency, and the percentage is cut, not
    // rounded: 5.55 gives 5.
    EXPECT_EQ(FrequencyDropPercent(1800, 1700), 5u);
    EXPECT_EQ(FrequencyDropPercent(1800, 1600), 11u);
    EXPECT_EQ(FrequencyDropPercent(100, 0), 100u);
    EXPECT_EQ(FrequencyDropPercent(0, 0), 0u);
    // The largest integer must still give 100, which rules out multiplying by 100 in 64-bit
    // integers before dividing.
    EXPECT_EQ(FrequencyDropPercent(std::numeric_limits<uint64_t>::max(), 0), 100u);
}

// ---- imported data tables ----

std::unique_ptr<TableDataNameListRequest> NameListRequest(const std::string& rank, bool isZh)
{
    auto request = std::make_unique<TableDataNameListRequest>();
    request->params.rankId = rank;
    // Chooses between the two text columns of the translate table for the descriptions.
    request->params.isZh = isZh;
    return request;
}

std::unique_ptr<TableDataDetailRequest> DetailRequest(const std::string& rank, int64_t selectKey)
{
    auto request = std::make_unique<TableDataDetailRequest>();
    request->params.rankId = rank;
    // The key is a zero-based position in the catalogue sorted by id, not the id itself: key 0
    // means the table with id 1. The default order column "calls" exists in op_stats and not in
    // op_detail.
    request->params.selectKey = selectKey;
    request->params.pageSize = 10;
    request->params.currentPage = 1;
    request->params.orderBy = "calls";
    request->params.order = "descend";
    return request;
}

std::vector<std::string> Cells(const TableDataDetailResponse& response, const std::string& column)
{
    std::vector<std::string> cells;
    for (const auto& row : response.tableData) {
        // at() throws for an unknown column, so a test cannot pass by comparing cells that are not
        // there.
        cells.push_back(row.at(column));
    }
    return cells;
}

TEST_F(SystemViewTables, NameListShowsTheCatalogueInIdOrderWithItsTexts)
{
    RegisterText(DATA_TABLES);
    for (const bool isZh : {false, true}) {
        const auto& response =
            Handle<TableDataNameListResponse, QueryTableDataNameListHandler>(NameListRequest(TEXT_RANK, isZh), true);
        ASSERT_EQ(response.layers.size(), 2u);
        // The catalogue lists id 2 before id 1, so finding stats_view first shows that the list is
        // sorted by id. The name sent is the view name, not the name of the table.
        EXPECT_EQ(response.layers[0].name, "stats_view");
        EXPECT_EQ(response.layers[0].description, isZh ? "suanzi tongji" : "Operator statistics");
        EXPECT_EQ(response.layers[1].name, "detail_view");
        // detail_view has no entry in the translate table and is listed with an empty description
        // instead of being left out.
        EXPECT_EQ(response.layers[1].description, "");
    }
    // The translate table may be missing altogether. Both tables are still listed, without
    // descriptions.
    RegisterText(std::string(DATA_TABLES) + "DROP TABLE translate;", "untranslated");
    const auto& bare =
        Handle<TableDataNameListResponse, QueryTableDataNameListHandler>(NameListRequest("untranslated", false), true);
    ASSERT_EQ(bare.layers.size(), 2u);
    EXPECT_EQ(bare.layers[0].description, "");
}

TEST_F(SystemViewTables, DetailByPositionFiltersOrdersAndCounts)
{
    RegisterText(DATA_TABLES);
    const auto& stats = Handle<TableDataDetailResponse, QueryTableDataDetailHandler>(DetailRequest(TEXT_RANK, 0), true);
    ASSERT_EQ(stats.columnAttr.size(), 3u);
    EXPECT_EQ(stats.columnAttr[0].name, "name");
    // Descending by calls: Add 5, MatMul 3, Cast 2, matmul_v2 1. That puts the row with the empty
    // device last, which the next check relies on.
    EXPECT_EQ(Cells(stats, "name"), (std::vector<std::string>{"Add", "MatMul", "Cast", "matmul_v2"}));
    EXPECT_EQ(Cells(stats, "device").back(), "0") << "an empty cell reads as 0";
    EXPECT_EQ(stats.totalNum, 4u);

    auto filtered = DetailRequest(TEXT_RANK, 0);
    // Filters look for a part of the text and ignore case, so "MATMUL" finds MatMul and matmul_v2.
    // A filter on a column the table lacks is skipped and does not empty the result.
    filtered->params.filterconditions = {{"name", "MATMUL"}, {"no_such_column", "x"}};
    const auto& matmul = Handle<TableDataDetailResponse, QueryTableDataDetailHandler>(std::move(filtered), true);
    EXPECT_EQ(Cells(matmul, "name"), (std::vector<std::string>{"MatMul", "matmul_v2"}));
    EXPECT_EQ(matmul.totalNum, 2u);

    auto unknownOrder = DetailRequest(TEXT_RANK, 0);
    unknownOrder->params.orderBy = "calls; DROP TABLE op_stats";
    unknownOrder->params.filterconditions = {{"device", "npu0"}};
    const auto& unordered = Handle<TableDataDetailResponse, QueryTableDataDetailHandler>(std::move(unknownOrder), true);
    // An order column that the table lacks gives a success without rows, while the total still
    // counts the two npu0 rows. A client must therefore not take an empty page to mean that
    // nothing matches.
    EXPECT_TRUE(unordered.tableData.empty());
    EXPECT_EQ(unordered.totalNum, 2u);

    auto firstPage = DetailRequest(TEXT_RANK, 0);
    // Page 0 is read as the first page here, whereas the ftrace and layer statistics refuse it.
    // One row of that page is Add, the entry with the most calls.
    firstPage->params.currentPage = 0;
    firstPage->params.pageSize = 1;
    EXPECT_EQ(Cells(Handle<TableDataDetailResponse, QueryTableDataDetailHandler>(std::move(firstPage), true), "name"),
              std::vector<std::string>{"Add"});

    // With two tables the valid positions are 0 and 1, so 2 is the first one past the end.
    // Negative keys, down to the smallest integer, must not be used as an index either. All three
    // are answered as a success without columns.
    for (const int64_t key : {int64_t{2}, int64_t{-1}, std::numeric_limits<int64_t>::min()}) {
        const auto& outside = Handle<TableDataDetailResponse, QueryTableDataDetailHandler>(DetailRequest(TEXT_RANK, key), true);
        EXPECT_TRUE(outside.result) << key;
        EXPECT_TRUE(outside.columnAttr.empty()) << key;
        EXPECT_EQ(outside.totalNum, 0u) << key;
    }
    // Asking for the plain table again shows that the order text with the second statement has not
    // removed op_stats.
    const auto& still = Handle<TableDataDetailResponse, QueryTableDataDetailHandler>(DetailRequest(TEXT_RANK, 0), true);
    EXPECT_EQ(still.totalNum, 4u) << "the table is untouched";
}

TEST_F(SystemViewTables, LinkedTableComparesTheLinkColumn)
{
    RegisterText(DATA_TABLES);
    // Position 0 is op_stats, but with type "1" the link decides: "op_name" leads to op_detail,
    // and its column op is compared with the given value. Ordering by "step" works because it is a
    // column of the linked table.
    auto linked = [](std::vector<TableDataCondition> conditions, const std::string& type = "1") {
        auto request = DetailRequest(TEXT_RANK, 0);
        request->params.type = type;
        request->params.orderBy = "step";
        request->params.order = "ascend";
        request->params.equalConditions = std::move(conditions);
        return request;
    };
    const auto& detail = Handle<TableDataDetailResponse, QueryTableDataDetailHandler>(linked({{"op_name", "MatMul"}}), true);
    EXPECT_EQ(Cells(detail, "step"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(Cells(detail, "op"), (std::vector<std::string>{"MatMul", "MatMul"}));
    EXPECT_EQ(detail.totalNum, 2u);

    // A second condition narrows the result and does not widen it. MatMul and Add each have rows
    // in op_detail, but together they leave none, and the total is 0 as well.
    const auto& both =
        Handle<TableDataDetailResponse, QueryTableDataDetailHandler>(linked({{"op_name", "MatMul"}, {"other", "Add"}}), true);
    EXPECT_TRUE(both.tableData.empty());
    EXPECT_EQ(both.totalNum, 0u);

    // Three ways to miss the link: a name that is not in data_link, no condition at all, and a
    // type other than "1". The requests are pushed one by one because unique_ptr cannot be copied
    // out of an initializer list.
    std::vector<std::unique_ptr<TableDataDetailRequest>> answeredEmpty;
    answeredEmpty.push_back(linked({{"no_link", "MatMul"}}));
    answeredEmpty.push_back(linked({}));
    answeredEmpty.push_back(linked({{"op_name", "MatMul"}}, "2"));
    for (auto& request : answeredEmpty) {
        const auto& empty = Handle<TableDataDetailResponse, QueryTableDataDetailHandler>(std::move(request), true);
        EXPECT_TRUE(empty.result);
        // With no linked table there are not even columns. The empty result of two conditions
        // above differs in that its table was found.
        EXPECT_TRUE(empty.columnAttr.empty());
        EXPECT_TRUE(empty.tableData.empty());
    }
}

TEST_F(SystemViewTables, DataTablesOfAProfilerDatabaseOrOfNoDatabase)
{
    RegisterProfiler();
    // The two handlers treat a profiler database differently: the name list is refused with 3001,
    // while the detail request succeeds with no columns. For a rank without any database both are
    // refused.
    Handle<TableDataNameListResponse, QueryTableDataNameListHandler>(NameListRequest(PROFILER_RANK, true), false);
    EXPECT_EQ(LastCode(), 3001);
    const auto& detail = Handle<TableDataDetailResponse, QueryTableDataDetailHandler>(DetailRequest(PROFILER_RANK, 0), true);
    EXPECT_TRUE(detail.result);
    EXPECT_TRUE(detail.columnAttr.empty());

    Handle<TableDataNameListResponse, QueryTableDataNameListHandler>(NameListRequest("nobody", true), false);
    EXPECT_EQ(LastCode(), 3001);
    Handle<TableDataDetailResponse, QueryTableDataDetailHandler>(DetailRequest("nobody", 0), false);
    EXPECT_EQ(LastCode(), 3001);
}

}  // namespace
