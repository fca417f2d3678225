// The events view reads every matching row of a lane in the requested order and cuts the
// page while stepping (only the page's rows become details), so a page costs about what the
// lane statement costs, whatever the page. Measured on one process of 10^6 slices of each
// database kind: page 1 and the last page, the statement alone, and a bare count(*) of the
// same rows, in the same run.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include "database/SqliteHandle.h"
#include "database/SqliteStatement.h"
#include "modules/timeline/sql/TraceSqlEventsView.h"
#include "modules/timeline/sql/TraceSqlEventsViewText.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace {

using Vorn::Module::SqliteStatement;
using Vorn::Protocol::EventsViewParams;
using Vorn::Protocol::EventsViewResponse;
namespace TraceSql = Vorn::Module::Timeline::TraceSql;

// The row texts spell this number out as i < 999999 counted from 0, so a change here must be made
// in both of them too, or the count checks below fail.
constexpr int64_t SLICES = 1000000;
constexpr int64_t PAGE_SIZE = 100;
// 1000000 / 100 = 10000, and pages count from 1. The division leaves no remainder, so the last
// page is as full as the first and both can be held to PAGE_SIZE rows.
constexpr int64_t LAST_PAGE = SLICES / PAGE_SIZE;
// Equal to the start of row 0 in both databases (1000 + 0 * 10), so no slice begins before it.
constexpr uint64_t MIN_TIMESTAMP = 1000;

// 10^6 VRAX_API calls of thread 7 of process 1 (globalTid 4294967303), 100 names.
const char* PROFILER_ROWS = R"SQL(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)
INSERT INTO STRING_IDS (id, value) SELECT i, 'operator_' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999)
INSERT INTO VRAX_API (startNs, endNs, type, globalTid, connectionId, name, depth)
SELECT 1000 + i * 10, 1005 + i * 10, 5000, 4294967303, i, i % 100 + 1, 0 FROM n;
)SQL";

// 10^6 slices on two threads of process "10".
const char* TRACE_ROWS = R"SQL(
INSERT INTO process (pid, process_name) VALUES ('10', 'python3');
INSERT INTO thread (track_id, tid, pid, thread_name) VALUES (1, '11', '10', 'main'), (2, '12', '10', 'worker');
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999)
INSERT INTO slice (timestamp, duration, name, depth, track_id, end_time)
SELECT 1000 + i * 10, 5, 'operator_' || (i % 100), 0, 1 + i % 2, 1005 + i * 10 FROM n;
)SQL";

// Owns both database files and one read-only connection to each. Members are initialised in
// declaration order, so the folder has to stay ahead of the two paths made from it. Destruction
// runs the other way: the connections go first and the folder last.
class Fixture {
public:
    Fixture()
    {
        Vorn::Test::ProfilerDbBuilder().Schema().Sql(PROFILER_ROWS).Build(profilerPath);
        Vorn::Test::TraceDbBuilder().Schema().Sql(TRACE_ROWS).Build(tracePath);
        // A read-only open does not create a missing file, so each database has to be built before
        // it is opened.
        profiler = Open(profilerPath, false);
        trace = Open(tracePath, true);
    }

    sqlite3* Profiler() const { return profiler.get(); }
    sqlite3* Trace() const { return trace.get(); }

private:
    static Vorn::Module::SqliteConnectionHandle Open(const std::string& path, bool caseSensitiveLike)
    {
        sqlite3* raw = nullptr;
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        if (caseSensitiveLike) {
            sqlite3_exec(raw, "PRAGMA case_sensitive_like=1;", nullptr, nullptr, nullptr);
        }
        return Vorn::Module::SqliteConnectionHandle(raw);
    }

    Vorn::Test::TempDir folder{"pendrask-events-bench"};
    std::string profilerPath = (folder / "profiler.db").string();
    std::string tracePath = (folder / "trace.db").string();
    Vorn::Module::SqliteConnectionHandle profiler;
    Vorn::Module::SqliteConnectionHandle trace;
};

const Fixture& Files()
{
    // A function-local static is built once, on the first call, and lives until the program exits.
    // The benchmarks therefore share the same two databases and connections, and must leave them
    // as they found them.
    static const Fixture fixture;
    return fixture;
}

// The process is named by the imported-trace view, the kind by the profiler-database view.
EventsViewParams Request(const std::string& kind, const std::string& pid, int64_t page)
{
    EventsViewParams params;
    params.metaType = kind;
    // Both fields get the same text, so one helper serves both views: "PROCESS" matters as the
    // kind, "python3" as the process name.
    params.processName = kind;
    params.pid = pid;
    params.pageSize = PAGE_SIZE;
    params.currentPage = page;
    return params;
}

int64_t Count(sqlite3* connection, const char* sql, const char* key)
{
    SqliteStatement statement(connection);
    statement.Prepare(sql);
    statement.BindText(1, key);
    auto rows = statement.ExecuteQuery();
    // count(*) without GROUP BY yields one row even when nothing matches, so 0 is a real count and
    // -1 means that no row came back.
    return rows && rows->Next() ? rows->GetInt64("rows") : -1;
}

void BM_ProfilerProcessPage(benchmark::State& state)
{
    // The pid is the process number shifted up by 32 bits: 1 * 4294967296. Thread 7 of that
    // process is 4294967296 + 7 = 4294967303, the globalTid of the inserted rows.
    const EventsViewParams params = Request("PROCESS", "4294967296", state.range(0));
    for (auto _ : state) {
        // Response and statement are new in each iteration, so no rows or prepared text carry over
        // from the one before, and creating them is part of the time.
        EventsViewResponse body;
        SqliteStatement statement(Files().Profiler());
        TraceSql::QueryEventsViewDb(&statement, params, body, MIN_TIMESTAMP, "0");
        // The total must cover the whole lane while the details hold one page only. A mismatch
        // marks the run as an error, so a fast but wrong answer is not reported as a time.
        if (body.count != SLICES || body.eventDetails.size() != PAGE_SIZE) {
            state.SkipWithError("wrong page");
        }
    }
}
// Each Arg is a run of its own, page 1 and page 10000. The iteration count is fixed because the
// library would otherwise choose it from the elapsed time.
BENCHMARK(BM_ProfilerProcessPage)->Arg(1)->Arg(LAST_PAGE)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ProfilerCountBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(Count(Files().Profiler(),
                                       "SELECT count(*) AS rows FROM VRAX_API WHERE (globalTid / 4294967296) = ?",
                                       "1"));
    }
}
BENCHMARK(BM_ProfilerCountBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TextProcessPage(benchmark::State& state)
{
    const EventsViewParams params = Request("python3", "10", state.range(0));
    for (auto _ : state) {
        EventsViewResponse body;
        SqliteStatement statement(Files().Trace());
        TraceSql::QueryEventsViewText(&statement, params, body, MIN_TIMESTAMP);
        // Rows alternate between tracks 1 and 2, 500,000 each. Both threads belong to pid '10', so
        // the process total is still 1,000,000.
        if (body.count != SLICES || body.eventDetails.size() != PAGE_SIZE) {
            state.SkipWithError("wrong page");
        }
    }
}
BENCHMARK(BM_TextProcessPage)->Arg(1)->Arg(LAST_PAGE)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TextCountBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        // The condition on t.pid drops slices that have no thread, so the LEFT JOIN counts what an
        // inner join would.
        benchmark::DoNotOptimize(Count(Files().Trace(),
                                       "SELECT count(*) AS rows FROM slice AS s LEFT JOIN thread AS t ON "
                                       "s.track_id = t.track_id WHERE t.pid = ?",
                                       "10"));
    }
}
BENCHMARK(BM_TextCountBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

// The lane statement alone, stepped to its end without reading: what a page costs at least.
void BM_ProfilerStatementOnly(benchmark::State& state)
{
    const EventsViewParams params = Request("PROCESS", "4294967296", 1);
    for (auto _ : state) {
        SqliteStatement statement(Files().Profiler());
        // An order is requested here as well, so that putting the rows in order counts towards the
        // floor a page is compared with.
        auto rows = TraceSql::QueryEventsViewByMetaType(&statement, params, " ORDER BY \"start\" ASC", "0",
                                                        MIN_TIMESTAMP);
        int64_t stepped = 0;
        while (rows && rows->Next()) {
            ++stepped;
        }
        benchmark::DoNotOptimize(stepped);
    }
}
BENCHMARK(BM_ProfilerStatementOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TextStatementOnly(benchmark::State& state)
{
    const EventsViewParams params = Request("python3", "10", 1);
    for (auto _ : state) {
        SqliteStatement statement(Files().Trace());
        statement.Prepare(TraceSql::BuildTextEventsSql(params, "start"));
        statement.BindText(1, params.pid);
        // rows is declared after statement and so is destroyed before it, which keeps the
        // statement alive for as long as it is being stepped.
        auto rows = statement.ExecuteQuery();
        int64_t stepped = 0;
        while (rows && rows->Next()) {
            ++stepped;
        }
        // The counter has no other use; passing it on keeps the compiler from discarding it.
        benchmark::DoNotOptimize(stepped);
    }
}
BENCHMARK(BM_TextStatementOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
