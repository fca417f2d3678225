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

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "common/StringUtil.h"
#include "framework/PythonUtil.h"
#include "modules/timeline/DbTraceDataBase.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Vorn::Module::FullDb::DbTraceDataBase;

constexpr uint64_t WHOLE_DEVICE_PAGE = 4294967295;  // the kernel analysis' page size

struct Options {
    int64_t tasks = 10000000;
    std::filesystem::path dataFolder;
};

double Time(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int64_t PeakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The pristine generated file, made once per size.
std::string GeneratedFile(const Options& options)
{
    std::filesystem::create_directories(options.dataFolder);
    const std::string path = (options.dataFolder / ("profiler_" + std::to_string(options.tasks) + "_kernels.db")).string();
    if (std::filesystem::exists(path)) {
        return path;
    }
    const std::string partial = path + ".partial";
    std::cout << "generating " << path << " ..." << std::endl;
    const double seconds = Time([&] {
        const int code = Vorn::PythonUtil::ExecuteScript(
            std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_profiler_db.py",
            {"--tasks", std::to_string(options.tasks), "--devices", "1", "--streams", "8", "--seed", "7", "--out",
             partial});
        if (code != 0) {
            throw std::runtime_error("the generator failed");
        }
    });
    std::filesystem::rename(partial, path);
    std::cout << "generated in " << seconds << " s" << std::endl;
    return path;
}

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

Options ParseOptions(int argc, char** argv)
{
    Options options;
    options.dataFolder =
        std::filesystem::weakly_canonical(std::filesystem::absolute(argv[0])).parent_path() / "bench-data";
    for (int index = 1; index + 1 < argc; index += 2) {
        const std::string name = argv[index];
        if (name == "--tasks") {
            options.tasks = std::stoll(argv[index + 1]);
        } else if (name == "--data") {
            options.dataFolder = argv[index + 1];
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    const std::string pristine = GeneratedFile(options);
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
        DbTraceDataBase::FusibleOperatorResult result;
        database->QueryFusibleOperators(advice, FusionRules(), result, 0);
        return result.rows.size();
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
