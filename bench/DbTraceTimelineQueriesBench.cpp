// The timeline queries of a profiler database once its lanes are shown, on the generator's
// file (1 device, 8 streams, one communication operator per 100 tasks), after the import's
// column additions:
//   - QueryThreads on one stream with windows of about 10^3, 10^5 and 10^6 slices: time and
//     peak RSS, with the ratio to a bare select of the same rows in the same run;
//   - QueryThreadTracesSummary of the device's tasks over the full window;
//   - QueryUnitCounter on 10^6 distinct samples;
//   - QueryKernelDepthAndThread of one kernel;
//   - page 1 (100 rows) of QueryAllSameOperatorsDuration for "allReduce" (10^5 operators);
//   - one page of QuerySystemViewData;
// first without, then with an index on TASK(deviceId, streamId, startNs) (the operator page is
// left out there: see RunQueries). Medians of 5 runs (3 for the slow ones).
//
//   bench_DbTraceTimelineQueriesBench [--tasks N] [--data FOLDER]
//
// The generated file is kept in FOLDER (default: "bench-data" beside the program) and reused
// by later runs; each run works on a copy.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/ProfilerBenchSupport.h"
#include "database/DataBaseManager.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "tests/support/TempDir.h"

namespace {

using Bench::Median;
using Bench::PeakRssMiB;
using Bench::QueryInt64;
using Bench::Time;
using Vorn::Module::FullDb::DbTraceDataBase;

constexpr const char* RANK = "0";
// Used only for the lane given to QueryThreads. StreamWindow and BareLaneSelect have streamId = 0
// written into their SQL, so another stream means changing all three, or the ratio would compare
// different rows.
constexpr const char* STREAM = "0";

// Takes seconds and prints milliseconds with one decimal: 0.0123 prints as 12.3 ms. The fixed
// widths keep the figures in one column.
void Report(const std::string& what, double seconds, const std::string& extra = "")
{
    std::cout << std::left << std::setw(58) << what << std::right << std::setw(10) << std::fixed
           << std::setprecision(1) << seconds * 1000 << " ms" << (extra.empty() ? "" : "  " + extra) << std::endl;
}

// The tasks of the stream that a window of `slices` tasks from its 1000th task covers: (start,
// end), absolute.
std::pair<int64_t, int64_t> StreamWindow(sqlite3* connection, int64_t slices)
{
    // Both bounds are start times. For 1000 slices the offsets are 1000 and 1999, so the end is
    // the start of the last task and still includes it, as the lane select tests startNs <= end.
    // The stream needs at least 1000 + slices tasks, or the second statement finds no row.
    const std::string base = "SELECT startNs FROM TASK WHERE deviceId = 0 AND streamId = 0 ORDER BY startNs LIMIT 1 "
                          "OFFSET ";
    return {QueryInt64(connection, base + "1000"), QueryInt64(connection, base + std::to_string(1000 + slices - 1))};
}

// The same rows as the lane query reads, with the same columns, read and dropped.
double BareLaneSelect(sqlite3* connection, int64_t start, int64_t end, int64_t& rows)
{
    return Time([&] {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(connection,
                        "select main.ROWID as id, main.startNs, main.endNs - main.startNs, main.endNs, "
                        "coalesce(c.name, main.taskType), main.depth from TASK main left join COMPUTE_TASK_INFO c "
                        "on c.globalTaskId = main.globalTaskId where deviceId = 0 and streamId = 0 and "
                        "main.endNs >= ? and main.startNs <= ?",
                        -1, &statement, nullptr);
        // The two bounds form an inclusive overlap test: for a window of 100 to 200, a task from
        // 90 to 110 counts, since 110 >= 100 and 90 <= 200. Tasks already running at the window's
        // start are therefore read too.
        sqlite3_bind_int64(statement, 1, start);
        sqlite3_bind_int64(statement, 2, end);
        int64_t sum = 0;
        // Median repeats this call with the same counter, so it must restart at zero to end up
        // with the rows of one run.
        rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
         // Reads the duration and the name column, so that the baseline also pays for the join
         // that supplies the name.
         sum += sqlite3_column_int64(statement, 2) + sqlite3_column_int64(statement, 4);
         ++rows;
        }
        sqlite3_finalize(statement);
        if (sum == 42) {
         std::cout << " ";
        }
    });
}

// Worked out once in main, before any timing, and handed unchanged to both rounds, so that the
// figures with and without the index are for the same windows and the same kernel. Times are
// absolute here; RunQueries subtracts the offset where a query wants relative ones.
struct Inputs {
    uint64_t offset = 0;
    int64_t traceEnd = 0;
    std::vector<std::pair<int64_t, int64_t>> windows;  // absolute
    std::string kernelName;
    int64_t kernelStart = 0;
    uint64_t groupTrack = 0;
};

// One full round of the queries. main calls it twice on the same inputs, before and after creating
// the lane index, and switches the operator page off for the second round.
void RunQueries(DbTraceDataBase& database, sqlite3* raw, const Inputs& inputs, bool withSameOperators)
{
    // Runs parallel to inputs.windows, which main fills in the same order. The loop goes by the
    // number of windows, so a fourth window needs a fourth size here.
    const int64_t sizes[] = {1000, 100000, 1000000};
    for (size_t i = 0; i < inputs.windows.size(); ++i) {
        const auto [start, end] = inputs.windows[i];
        Vorn::Protocol::UnitThreadsParams params;
        params.rankId = RANK;
        Vorn::Protocol::UnitThreadsMetadata lane;
        lane.metaType = "Zorbel Hardware";
        lane.pid = "Zorbel Hardware";
        lane.tid = STREAM;
        params.metadataList = {lane};
        // QueryThreads takes times relative to the offset, while the bare select below takes the
        // absolute ones. With an offset of 4000000, a start of 5000000 becomes 1000000. The cast
        // keeps the subtraction signed.
        params.startTime = start - static_cast<int64_t>(inputs.offset);
        params.endTime = end - static_cast<int64_t>(inputs.offset);
        size_t names = 0;
        const int runs = sizes[i] >= 1000000 ? 3 : 5;
        // Read right before and right after the lane query, so that the bare select, which runs
        // later, has no part in the growth.
        const int64_t rssBefore = PeakRssMiB();
        const double query = Median(runs, [&] {
         // A fresh response per run, so no run finds the rows of the one before; building and
         // freeing it is part of the measured time.
         Vorn::Protocol::UnitThreadsResponse out;
         database.QueryThreads(params, out, inputs.offset, {});
         names = out.data.size();
        });
        const int64_t rssAfter = PeakRssMiB();
        int64_t rows = 0;
        // Runs as often as the lane query, so that the ratio sets two medians of equal depth
        // against each other.
        const double bare = Median(runs, [&] { BareLaneSelect(raw, start, end, rows); });
        Report("QueryThreads, stream window of " + std::to_string(sizes[i]) + " slices", query,
            "rows " + std::to_string(rows) + ", names " + std::to_string(names) + ", bare select " +
                std::to_string(static_cast<int64_t>(bare * 1000)) + " ms, ratio " +
                std::to_string(query / bare) + ", peak RSS " + std::to_string(rssBefore) + " -> " +
                std::to_string(rssAfter) + " MiB");
    }

    Vorn::Protocol::UnitThreadTracesSummaryParams summary;
    summary.cardId = RANK;
    summary.metaType = "Zorbel Hardware";
    summary.processId = "Zorbel Hardware";
    summary.startTime = 0;
    // The full window runs from 0 to the trace's end less the offset, as the offset is the first
    // task's start. The counter and operator queries below use the same range.
    summary.endTime = inputs.traceEnd - static_cast<int64_t>(inputs.offset);
    size_t spans = 0;
    const double summaryTime = Median(3, [&] {
        std::vector<Vorn::Protocol::TraceSummaryItem> out;
        database.QueryThreadTracesSummary(summary, out, inputs.offset);
        spans = out.size();
    });
    Report("QueryThreadTracesSummary, device tasks, full window", summaryTime, "spans " + std::to_string(spans));

    Vorn::Protocol::UnitCounterParams counter;
    counter.rankId = RANK;
    counter.metaType = "CPU_USAGE";
    counter.threadId = "CPU 0";
    counter.startTime = 0;
    counter.endTime = inputs.traceEnd - static_cast<int64_t>(inputs.offset);
    size_t samples = 0;
    // The 10^6 samples are the rows main inserts for cpuId 0, which is why the counter asks for
    // "CPU 0".
    const double counterTime = Median(5, [&] {
        std::vector<Vorn::Protocol::UnitCounterPoint> out;
        database.QueryUnitCounter(counter, inputs.offset, out);
        samples = out.size();
    });
    // The counter statement alone, its rows read and dropped.
    const std::string counterSql = "SELECT timestampNs - " + std::to_string(inputs.offset) +
                                   " AS startTime, '{\"Usage(%)\":' || usage || '}' AS args FROM CPU_USAGE WHERE "
                                   "'CPU ' || cpuId || '' = 'CPU 0' AND startTime >= 0 AND startTime <= " +
                                   std::to_string(counter.endTime) + " ORDER BY startTime ASC";
    // The text repeats the query's offset and end time, so the gap between the two figures is what
    // QueryUnitCounter spends beyond SQLite. The WHERE clause can use the alias startTime because
    // SQLite allows result names there.
    const double counterSqlTime = Median(5, [&] { Bench::QueryRowCount(raw, counterSql); });
    Report("QueryUnitCounter, 10^6 distinct samples", counterTime,
           "samples " + std::to_string(samples) + ", its statement alone " +
               std::to_string(static_cast<int64_t>(counterSqlTime * 1000)) + " ms");

    // The name and the start time must belong to one task; main takes both from the same row.
    Vorn::Protocol::KernelParams kernel;
    kernel.rankId = RANK;
    kernel.name = inputs.kernelName;
    kernel.timestamp = inputs.kernelStart - static_cast<int64_t>(inputs.offset);
    std::string found;
    const double kernelTime = Median(3, [&] {
        Vorn::Protocol::OneKernelResponse out;
        database.QueryKernelDepthAndThread(kernel, out, inputs.offset);
        found = out.id;
    });
    Report("QueryKernelDepthAndThread", kernelTime, "found row " + found);

    if (!withSameOperators) {
        // With TASK(deviceId, ...) the planner walks the device's tasks by that index and scans
        // COMMUNICATION_TASK_INFO once per task: hours on this file.
        std::cout << "QueryAllSameOperatorsDuration: left out (quadratic plan with this index)" << std::endl;
    } else {
        Vorn::Protocol::UnitThreadsOperatorsParams same;
        same.rankId = RANK;
        same.metaTypeList = {"TRELL"};
        same.startTime = 0;
        same.endTime = inputs.traceEnd - static_cast<int64_t>(inputs.offset);
        same.name = "allReduce";
        same.orderBy = "duration";
        same.order = "descend";
        same.current = 1;
        same.pageSize = 100;
        size_t page = 0;
        const double sameTime = Median(3, [&] {
            Vorn::Protocol::UnitThreadsOperatorsResponse out;
            // The track id stands for the communication group that main looked up.
            database.QueryAllSameOperatorsDuration(same, out, inputs.offset, {inputs.groupTrack});
            page = out.sameOperatorsDetails.size();
        });
        Report("QueryAllSameOperatorsDuration, page 1 of 10^5 operators", sameTime, "rows " + std::to_string(page));
    }

    Vorn::Protocol::SystemViewParams view;
    view.layer = "Zorbel Hardware";
    view.rankId = RANK;
    view.orderBy = "totalTime";
    view.order = "descend";
    view.current = 1;
    view.pageSize = 10;
    size_t items = 0;
    const double viewTime = Median(3, [&] {
        Vorn::Protocol::SystemViewResponse out;
        database.QuerySystemViewData(view, out, inputs.offset);
        items = out.systemViewDetails.size();
    });
    Report("QuerySystemViewData, one page", viewTime, "items " + std::to_string(items));
}

}  // namespace

int main(int argc, char** argv)
{
    const Bench::ProfilerBenchOptions options = Bench::ParseProfilerBenchOptions(argc, argv);
    const std::string pristine = Bench::GeneratedProfilerDb(options.dataFolder, options.tasks);
    Vorn::Test::TempDir work("pendrask-timeline-bench");
    const std::string path = (work.Path() / "PROF_1" / "device_0" / "rank0.db").string();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(pristine, path);

    // Opened for writing, because this connection inserts the counter samples and later creates
    // the index.
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    // 10^6 distinct CPU 0 usages spread over the trace.
    const int64_t traceStart = QueryInt64(raw, "SELECT MIN(startNs) FROM TASK");
    const int64_t traceEnd = QueryInt64(raw, "SELECT MAX(endNs) FROM TASK");
    // Inserts i = 0 to 999999, so each usage value is new. The step is an integer division: a
    // trace of 5000000999 ns gives 5000 ns, and the last sample lies 4999995000 ns after the
    // start, still inside the trace. A trace shorter than 1000000 ns would give step 0 and put all
    // samples at one time.
    sqlite3_exec(raw,
              ("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999) INSERT INTO "
               "CPU_USAGE(timestampNs, cpuId, usage) SELECT " +
               std::to_string(traceStart) + " + i * " + std::to_string((traceEnd - traceStart) / 1000000) +
               ", 0, i FROM n;")
                  .c_str(),
              nullptr, nullptr, nullptr);

    auto database = DbTraceDataBase::OpenStandalone(path);
    if (!database) {
        std::cerr << "open failed" << std::endl;
        return 1;
    }
    // Done before the first round, so that no timed query includes this work.
    database->InitCommunicationOpDeviceId();
    database->InitOverlapAnalysisTable();
    database->InitStringsCache();

    Inputs inputs;
    inputs.offset = static_cast<uint64_t>(traceStart);
    inputs.traceEnd = traceEnd;
    for (const int64_t slices : {1000, 100000, 1000000}) {
        // Found before the index exists and kept for both rounds.
        inputs.windows.push_back(StreamWindow(raw, slices));
    }
    // With 1000000 tasks this skips 50000 rows of stream 3. The statement has no ORDER BY, so the
    // row depends on how SQLite walks the table; keeping its ROWID makes the lookups below
    // describe the same task.
    const int64_t kernelRow = QueryInt64(
        raw, "SELECT ROWID FROM TASK WHERE streamId = 3 LIMIT 1 OFFSET " + std::to_string(options.tasks / 20));
    inputs.kernelStart = QueryInt64(raw, "SELECT startNs FROM TASK WHERE ROWID = " + std::to_string(kernelRow));
    // The name column holds a string id, not the text, so LookupString has to turn it into the
    // name that the kernel query takes.
    const int64_t nameId = QueryInt64(raw, "SELECT c.name FROM COMPUTE_TASK_INFO c JOIN TASK t ON t.globalTaskId = "
                                        "c.globalTaskId WHERE t.ROWID = " + std::to_string(kernelRow));
    inputs.kernelName = DbTraceDataBase::LookupString(database->GetDbPath(), std::to_string(nameId));
    const int64_t groupId = QueryInt64(raw, "SELECT groupName FROM COMMUNICATION_OP LIMIT 1");
    // The track is identified by rank, type and the group's string id with "group" appended: id 57
    // gives "57group".
    inputs.groupTrack =
        Vorn::Module::Timeline::TrackInfoManager::Instance().GetTrackId(RANK, "TRELL", std::to_string(groupId) + "group");

    std::cout << "tasks " << options.tasks << ", peak RSS at start " << PeakRssMiB() << " MiB" << std::endl;
    std::cout << "== without lane indexes" << std::endl;
    RunQueries(*database, raw, inputs, true);
    // The build is timed as an argument, so the line is printed once it is done. It must follow
    // the first round, because the index stays in the file from here on and the other connection
    // to the same file sees it too.
    Report("CREATE INDEX TASK(deviceId, streamId, startNs)", Time([&] {
            sqlite3_exec(raw, "CREATE INDEX bench_task_lane ON TASK(deviceId, streamId, startNs);", nullptr,
                         nullptr, nullptr);
        }));
    std::cout << "== with TASK(deviceId, streamId, startNs)" << std::endl;
    RunQueries(*database, raw, inputs, false);
    // Closes the raw connection, then the database, then the manager's, so that nothing is open on
    // the copy when `work` is destroyed.
    sqlite3_close(raw);
    database.reset();
    Vorn::Module::Timeline::DataBaseManager::Instance().ClearAllDatabases();
    return 0;
}
