// The kernel summary of "kernel/total/list" on the generator's profiler database: every
// computing kernel of device 0 read as one page, grouped by type and core, sorted and paged.
// Its time is given against the whole-device page alone (the read the summary cannot avoid)
// measured in the same run, with the peak RSS after each.
//
//   bench_KernelOverallBench [--tasks N] [--data FOLDER]      (default 10^6 tasks)
//
// The generated file is kept in FOLDER (default: "bench-data" beside the program) and reused;
// each run works on a copy, to which the import's columns are added first.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/ProfilerBenchSupport.h"
#include "common/TraceTimeManager.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/handler/QueryKernelOverallHandler.h"
#include "modules/timeline/kernel/KernelOverallService.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::FullDb::DbTraceDataBase;
using Vorn::Module::Timeline::KernelOverallService;
using Vorn::Module::Timeline::KernelOverallStat;
using Vorn::Module::Timeline::QueryKernelOverallHandler;

constexpr int RUNS = 5;

}  // namespace

int main(int argc, char** argv)
{
    const Bench::ProfilerBenchOptions options = Bench::ParseProfilerBenchOptions(argc, argv, 1000000);
    const std::string pristine = Bench::GeneratedProfilerDb(options.dataFolder, options.tasks);
    Vorn::Test::TempDir folder("pendrask-bench-kernel-overall");
    const std::string path = (folder / "rank.db").string();
    std::filesystem::copy_file(pristine, path);
    std::shared_ptr<DbTraceDataBase> database = DbTraceDataBase::OpenStandalone(path);
    if (!database) {
        std::cerr << "cannot open " << path << std::endl;
        return 1;
    }
    database->InitOverlapAnalysisTable();  // the import's columns (waitNs and the others)
    database->InitStringsCache();
    // Every generated task starts after 1 ns: all of them count as after the minimum.
    Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(1, 1);

    size_t kernels = 0;
    const double pageOnly = Bench::Median(RUNS, [&] {
        KernelOverallService service(database, path);
        Vorn::Protocol::KernelDetailsResponse rows;
        service.QueryComputingKernels(0, 0, "0", "", rows);
        kernels = rows.kernelDetails.size();
    });
    const int64_t rssAfterPage = Bench::PeakRssMiB();

    Vorn::Protocol::KernelOverallParams params;
    params.orderBy = std::string("totalTime");
    params.order = std::string("descend");
    params.current = 1;
    params.pageSize = 10;
    size_t groups = 0;
    const double summary = Bench::Median(RUNS, [&] {
        KernelOverallService service(database, path);
        std::vector<KernelOverallStat> statistics;
        service.ComputeKernelOverall(0, 0, "0", params, statistics);
        Vorn::Protocol::KernelOverallResponse response;
        QueryKernelOverallHandler::FillKernelOverallPage(statistics, response, params.current, params.pageSize);
        groups = response.count;
    });
    const int64_t rssAfterSummary = Bench::PeakRssMiB();

    std::printf("file: %lld tasks; %zu computing kernels of device 0 in %zu groups; median of %d runs\n",
                static_cast<long long>(options.tasks), kernels, groups, RUNS);
    std::printf("| step | wall | / page alone | peak RSS after |\n|---|---|---|---|\n");
    std::printf("| whole-device page alone (QueryComputingKernels) | %.3f s | 1.00 | %lld MiB |\n", pageOnly,
                static_cast<long long>(rssAfterPage));
    std::printf("| kernel summary (read, group, sort by total time, page) | %.3f s | %.2f | %lld MiB |\n", summary,
                summary / pageOnly, static_cast<long long>(rssAfterSummary));
    return 0;
}
