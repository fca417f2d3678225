// The kernel-details page and the advice queries of a profiler database on the generator's
// file (1 device, 8 streams, tasks / 100 communication operators): page 1 and a middle page
// sorted by duration, the whole device as one page (as the kernel analysis reads it: time and
// peak RSS), and each advice query once. Every time is also given as a ratio to a bare scan of
// the device's kernels (COMPUTE_TASK_INFO joined to TASK) measured in the same run.
//
//   bench_DbTraceKernelAdvisorBench [--tasks N] [--data FOLDER]
//
// The generated file is kept in FOLDER (default: "bench-data" beside the program) and reused;
// each run works on a copy, to which the import's columns are added first.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/ProfilerBenchSupport.h"
#include "common/StringUtil.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "tests/support/TempDir.h"

namespace {

using Bench::PeakRssMiB;
using Bench::Time;
using Vorn::Module::FullDb::DbTraceDataBase;

constexpr uint64_t WHOLE_DEVICE_PAGE = 4294967295;  // the kernel analysis' page size

// The baseline: every kernel of device 0 with its task, the columns the page reads.
double BareKernelScan(const std::string& path, int64_t& rows)
{
    sqlite3* connection = nullptr;
    sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr);
    const double seconds = Time([&] {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(connection,
                           "SELECT TASK.ROWID, info.name, info.opType, info.taskType, TASK.startNs, TASK.endNs, "
                           "info.blockNum, info.waitNs, TASK.taskId FROM COMPUTE_TASK_INFO info JOIN TASK ON "
                           "info.globalTaskId = TASK.globalTaskId WHERE TASK.deviceId = 0",
                           -1, &statement, nullptr);
        int64_t sum = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            sum += sqlite3_column_int64(statement, 5) - sqlite3_column_int64(statement, 4);
            ++rows;
        }
        sqlite3_finalize(statement);
        if (sum < 0) {
            std::cout << "negative durations" << std::endl;
        }
    });
    sqlite3_close(connection);
    return seconds;
}

// Texts are assigned from std::string temporaries: g++ 12 at -O2 warns falsely (-Wrestrict)
// when they are assigned from literals here.
Vorn::Protocol::KernelDetailsParams PageParams(int64_t current, uint64_t pageSize, bool computingOnly)
{
    Vorn::Protocol::KernelDetailsParams params;
    params.orderBy = std::string("duration");
    params.order = std::string("descend");
    params.current = current;
    params.pageSize = static_cast<int64_t>(pageSize);
    params.deviceId = std::string("0");
    params.computingOnly = computingOnly;
    return params;
}

Vorn::Module::Advisor::AdvisorQueryParams AdviceParams()
{
    Vorn::Module::Advisor::AdvisorQueryParams params;
    params.orderBy = std::string("duration");
    params.order = std::string("DESC");
    params.currentPage = 1;
    params.pageSize = 10;
    params.rankId = std::string("0");
    params.deviceId = std::string("0");
    return params;
}

// The advisor's seven fusion rules.
std::vector<Vorn::Module::Advisor::FusionRule> FusionRules()
{
    return {{{"Cast", "LayerNorm", "Cast"}, "LayerNorm"},
            {{"Transpose", "Transpose", "GatherElement", "Transpose"}, "GatherElements"},
            {{"Mul", "Slice", "Neg", "Slice", "ConcatD", "Mul", "Add"}, "RotaryMul"},
            {{"Mul", "AsStrided", "Neg", "AsStrided", "ConcatD", "Mul", "Add"}, "RotaryMul"},
            {{"Mul", "Slice", "Neg", "Slice", "ConcatD", "Cast", "Mul", "Add"}, "RotaryMul"},
            {{"Cast", "Square", "MemSet", "ReduceMean", "Add", "Rsqrt", "Mul", "Cast", "Mul"}, "RMSNorm"},
            {{"Cast", "Square", "ReduceMeanD", "Add", "Rsqrt", "Cast", "Cast", "Mul", "Cast", "Cast", "Mul", "Cast"},
             "RMSNORM"}};
}

struct Figure {
    std::string name;
    double seconds = 0;
    size_t rows = 0;
    int64_t peakRssMiB = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    const Bench::ProfilerBenchOptions options = Bench::ParseProfilerBenchOptions(argc, argv);
    const std::string pristine = Bench::GeneratedProfilerDb(options.dataFolder, options.tasks);
    Vorn::Test::TempDir folder("pendrask-bench-kernels");
    const std::string path = (folder / "rank.db").string();
    std::filesystem::copy_file(pristine, path);

    auto database = DbTraceDataBase::OpenStandalone(path);
    if (!database) {
        std::cerr << "cannot open " << path << std::endl;
        return 1;
    }
    database->InitOverlapAnalysisTable();  // the import's columns (waitNs and the others)
    database->InitStringsCache();

    int64_t kernels = 0;
    const double scan = BareKernelScan(path, kernels);
    std::vector<Figure> figures;
    const auto measure = [&figures](const std::string& name, const std::function<size_t()>& work) {
        Figure figure{name};
        figure.seconds = Time([&] { figure.rows = work(); });
        figure.peakRssMiB = PeakRssMiB();
        figures.push_back(figure);
    };
    const auto page = [&database](int64_t current, uint64_t pageSize, bool computingOnly) {
        Vorn::Protocol::KernelDetailsResponse body;
        database->QueryKernelDetailData(PageParams(current, pageSize, computingOnly), body, 0);
        return body.kernelDetails.size();
    };
    measure("kernel page 1 (100 rows, by duration, with communication)", [&] { return page(1, 100, false); });
    const int64_t middle = kernels / 200;
    measure("kernel page " + std::to_string(middle) + " (100 rows, by duration)",
            [&] { return page(middle, 100, false); });

    const Vorn::Module::Advisor::AdvisorQueryParams advice = AdviceParams();
    measure("advice: affinity optimizer", [&] {
        std::vector<Vorn::Protocol::TraceSliceItem> slices;
        database->QueryAffinityOptimizer(advice, Vorn::StringUtil::JoinQuoted({"Optimizer.step#SGD.step",
                                                                               "Optimizer.step#Adam.step"}),
                                         slices, 0);
        return slices.size();
    });
    measure("advice: AI CPU operators", [&] {
        std::vector<Vorn::Protocol::AdvisorOpItem> ops;
        database->QueryAICpuOpCanBeOptimized(advice, {"unique"}, {{"cast", {{"float16"}, {"float16"}}},
                                                                  {"other", {{"float"}, {"float"}}}},
                                             ops, 0);
        return ops.size();
    });
    measure("advice: operator library launches", [&] {
        std::vector<Vorn::Protocol::AdvisorOpItem> ops;
        database->QueryBrqnnOpExceedThreshold(advice, 20, ops, 0);
        return ops.size();
    });
    measure("advice: affinity API", [&] {
        std::map<uint64_t, std::vector<Vorn::Protocol::FlowDetailItem>> calls;
        std::map<uint64_t, std::vector<uint32_t>> hits;
        database->QueryAffinityApi(advice, {"aten::op_1"}, 0, calls, hits);
        size_t rows = 0;
        for (const auto& entry : calls) {
            rows += entry.second.size();
        }
        return rows;
    });
    measure("advice: fusible operators (seven rules)", [&] {
        Vorn::Protocol::FusibleOperatorResult result;
        database->QueryFusibleOperators(advice, FusionRules(), result, 0);
        return result.data.size();
    });
    measure("advice: operator dispatch", [&] {
        std::vector<Vorn::Protocol::AdvisorOpItem> ops;
        database->QueryOperatorDispatchData(advice, ops, 0, 20);
        return ops.size();
    });
    const int64_t rssBeforeWholeDevice = PeakRssMiB();
    measure("whole device as one page (computing only)", [&] { return page(1, WHOLE_DEVICE_PAGE, true); });

    std::printf("file: %lld tasks, %lld kernels on device 0; peak RSS before the whole-device page %lld MiB\n",
                static_cast<long long>(options.tasks), static_cast<long long>(kernels),
                static_cast<long long>(rssBeforeWholeDevice));
    std::printf("| step | wall | rows | / bare scan | peak RSS after |\n|---|---|---|---|---|\n");
    std::printf("| bare scan: COMPUTE_TASK_INFO JOIN TASK of device 0 | %.3f s | %lld | 1.00 | |\n", scan,
                static_cast<long long>(kernels));
    for (const Figure& figure : figures) {
        std::printf("| %s | %.3f s | %zu | %.2f | %lld MiB |\n", figure.name.c_str(), figure.seconds, figure.rows,
                    figure.seconds / scan, static_cast<long long>(figure.peakRssMiB));
    }
    return 0;
}
