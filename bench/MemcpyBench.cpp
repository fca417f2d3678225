// The memcpy commands on an imported trace: 10^6 MEMCPY_ASYNC slices (8 threads, 2 operations,
// args with both fields) beside 10^6 other slices. The statistics and the detail list read and
// parse every copy slice of the window; each is timed against the bare statement that reads
// the same rows without parsing, measured in the same run, with the peak RSS after each.
//
//   bench_MemcpyBench [--slices N]      (default 10^6 copy slices)

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/ProfilerBenchSupport.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "modules/timeline/handler/QueryMemcpyOverallHandler.h"
#include "modules/timeline/kernel/MemcpyService.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace Timeline = Vorn::Module::Timeline;

namespace {

using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::DataType;
using Vorn::Module::Timeline::MemcpyDetailRecord;
using Vorn::Module::Timeline::MemcpyDetailSelection;
using Vorn::Module::Timeline::MemcpyRecord;
using Vorn::Module::Timeline::MemcpyService;
using Vorn::Module::Timeline::QueryMemcpyOverallHandler;

// An odd number, so the median is one of the measured times and not a mean of two.
constexpr int RUNS = 5;

// Builds three inserts: 8 threads, the copy slices, and as many others. For i = 1 the copy starts
// at 1010, lasts 6, ends at 1016 and lies on track 2 as DtoH with size 1; its neighbour runs from
// 1013 to 1015 on the same track. End times are computed apart from durations, so a change to one
// formula needs the same change in the other. The recursion emits its first row before testing the
// limit, so `slices` should be at least 1.
std::string GenerationSql(int64_t slices)
{
    const std::string count = std::to_string(slices);
    return "INSERT INTO thread(track_id, tid, pid, thread_name, thread_sort_index) "
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8) "
           "SELECT i, CAST(i AS TEXT), '300', 'Stream ' || i, i FROM n;\n"
           "INSERT INTO slice(timestamp, duration, name, depth, track_id, cat, args, end_time) "
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           count +
           ") SELECT 1000 + i * 10, 5 + i % 7, 'MEMCPY_ASYNC', 0, 1 + i % 8, 'memcpy', "
           "'{\"operation\":\"' || CASE i % 2 WHEN 0 THEN 'HtoD' ELSE 'DtoH' END || '\",\"size(B)\":' || "
           "(i % 4096) || '}', 1005 + i * 10 + i % 7 FROM n;\n"
           "INSERT INTO slice(timestamp, duration, name, depth, track_id, cat, args, end_time) "
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           count + ") SELECT 1003 + i * 10, 2, 'aten::add', 0, 1 + i % 8, 'cpu_op', '{}', 1005 + i * 10 FROM n;\n";
}

}  // namespace

int main(int argc, char** argv)
{
    int64_t slices = 1000000;
    // Stops one short of the end so that a value always follows the name; a trailing --slices
    // keeps the default. If the option is repeated, the last one wins.
    for (int index = 1; index + 1 < argc; ++index) {
        if (std::string(argv[index]) == "--slices") {
            slices = std::atoll(argv[index + 1]);
        }
    }
    Vorn::Test::TempDir folder("pendrask-bench-memcpy");
    const std::string path = (folder / "trace.db").string();
    Vorn::Test::TraceDbBuilder().Schema().Sql(GenerationSql(slices)).Build(path);
    auto& manager = DataBaseManager::Instance();
    // The type is set for this path before the pool is created. The path serves as both arguments
    // of the pool and again as the id in the lookup below, so the three must stay the same string.
    manager.SetDataType(DataType::TEXT, path);
    if (!manager.CreateTraceConnectionPool(path, path)) {
        std::cerr << "cannot register " << path << std::endl;
        return 1;
    }
    const auto database = Timeline::GetTraceDatabaseByResolvedId(path);
    if (!database) {
        std::cerr << "cannot open " << path << std::endl;
        return 1;
    }
    // The window has to cover the generated slices. The first starts at 1010 and the last copy
    // ends at 1005 + 10 * slices plus at most 6, below the upper bound of 1020 + 10 * slices.
    Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(1000, 1000 + 10 * slices + 20);

    size_t bareRows = 0;
    // Preparing the statement is inside the timed part, so each of the runs pays for it again.
    const double bare = Bench::Median(RUNS, [&] {
        const auto statement = database->CreatePreparedStatement(
            "SELECT t.tid, t.thread_name, s.args, s.timestamp, s.end_time FROM slice s LEFT JOIN thread t ON "
            "s.track_id = t.track_id WHERE s.name = 'MEMCPY_ASYNC'");
        const auto rows = statement->ExecuteQuery();
        // Cleared in each run; otherwise the printed count would be the sum over all five runs.
        bareRows = 0;
        while (rows->Next()) {
            // Reads the args text without parsing it, which is the work the other steps are
            // compared with. Every generated copy slice has args, so the count should equal the
            // number of copy slices.
            bareRows += rows->GetStringByName("args").size() > 0 ? 1 : 0;
        }
    });
    // A peak never falls, so each later reading also includes the steps before it. The cheapest
    // step therefore goes first, and an unchanged figure means only that the step needed no more
    // than an earlier one.
    const int64_t rssAfterBare = Bench::PeakRssMiB();

    uint64_t streams = 0;
    const double overall = Bench::Median(RUNS, [&] {
        // A new service and a new record list for each run, so no run starts with the results of
        // the one before.
        MemcpyService service(database, path);
        std::vector<MemcpyRecord> records;
        service.QueryMemcpyRecords(0, 0, records);
        Vorn::Protocol::MemcpyOverallResponse response;
        QueryMemcpyOverallHandler::BuildMemcpyOverallItems(records, response, 1, 10);
        streams = response.count;
    });
    const int64_t rssAfterOverall = Bench::PeakRssMiB();

    // Runs one detail request for the first page of 100, longest first. `total` is an out
    // parameter that outlives the timed run, so it can be printed at the end.
    auto detailRun = [&](const std::string& category, std::optional<std::string> operation, uint64_t& total) {
        MemcpyDetailSelection selection;
        selection.category = category;
        selection.subcategory = std::move(operation);
        selection.current = 1;
        selection.pageSize = 100;
        selection.orderBy = "duration";
        selection.order = "descend";
        MemcpyService service(database, path);
        std::vector<MemcpyDetailRecord> records;
        service.QueryMemcpyDetail(selection, records, total);
    };
    uint64_t everyTask = 0;
    const double detailAll = Bench::Median(RUNS, [&] { detailRun("", std::nullopt, everyTask); });
    uint64_t oneStream = 0;
    // The pair fits the generated data: thread 3 gets the slices with i % 8 = 2, which are all
    // even and therefore HtoD. With DtoH the same thread would have no match. With the default
    // size that is 125000 slices.
    const double detailOne = Bench::Median(RUNS, [&] { detailRun("3", std::string("HtoD"), oneStream); });
    // Taken once after both detail steps, which is why the first detail row of the table leaves
    // its memory cell empty.
    const int64_t rssAfterDetail = Bench::PeakRssMiB();

    // The casts are needed because int64_t and uint64_t are plain long types on some platforms,
    // while the format expects long long.
    std::printf("file: %lld copy slices + %lld others; %zu rows read bare; %llu streams; detail totals %llu and %llu;"
                " median of %d runs\n",
                static_cast<long long>(slices), static_cast<long long>(slices), bareRows,
                static_cast<unsigned long long>(streams), static_cast<unsigned long long>(everyTask),
                static_cast<unsigned long long>(oneStream), RUNS);
    // The third column is a step's median over the bare read's: 2 s against 0.5 s prints 4.00.
    std::printf("| step | wall | / bare read | peak RSS after |\n|---|---|---|---|\n");
    std::printf("| bare read of the copy slices | %.3f s | 1.00 | %lld MiB |\n", bare,
                static_cast<long long>(rssAfterBare));
    std::printf("| memcpy/total/list (read, parse args, two-level statistics) | %.3f s | %.2f | %lld MiB |\n",
                overall, overall / bare, static_cast<long long>(rssAfterOverall));
    std::printf("| memcpy/detail/list, every stream, by duration, page 1 of 100 | %.3f s | %.2f | |\n", detailAll,
                detailAll / bare);
    std::printf("| memcpy/detail/list, one stream and operation | %.3f s | %.2f | %lld MiB |\n", detailOne,
                detailOne / bare, static_cast<long long>(rssAfterDetail));
    return 0;
}
