// The operator views over a profiler database as the handlers ask them: "Operator Type" and
// "Input Shape" categories and statistic page 1 (count and rows) of device 0, on a generated
// file of 10^6 (default) or --tasks compute tasks over 2 devices and 10^3 kernel names. Each
// case is a ratio to a bare "SELECT count(*)" over the same join of the same device, measured
// in the same run.
//
//   bench_OperatorStatisticsBench [--tasks N] [--data FOLDER]

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "bench/ProfilerBenchSupport.h"
#include "modules/operator/DbSummaryDataBase.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"

using Vorn::Module::FullDb::DbSummaryDataBase;
using Vorn::Module::FullDb::DbTraceDataBase;

namespace {

constexpr int ITERATIONS = 5;

Vorn::Protocol::OperatorStatisticReqParams PageOne(const std::string& group)
{
    Vorn::Protocol::OperatorStatisticReqParams params;
    params.rankId = "0";
    params.deviceId = "0";
    params.group = group;
    params.topK = -1;
    params.current = 1;
    params.pageSize = 10;
    return params;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = Bench::ParseProfilerBenchOptions(argc, argv, 1000000);
    const std::string pristine = Bench::GeneratedProfilerDbFile(
        options.dataFolder, "profiler_" + std::to_string(options.tasks) + "_2dev_1000names.db",
        {"--tasks", std::to_string(options.tasks), "--devices", "2", "--kernel-names", "1000", "--seed", "7"});
    // Opening derives a column in the file: measure on a copy.
    const std::string path = (options.dataFolder / "operator_statistics_work.db").string();
    std::filesystem::copy_file(pristine, path, std::filesystem::copy_options::overwrite_existing);

    auto trace = DbTraceDataBase::OpenStandalone(path);
    if (trace == nullptr) {
        std::cerr << "Cannot open " << path << std::endl;
        return 1;
    }
    const double cacheSeconds = Bench::Time([&] { trace->InitStringsCache(); });
    auto database = std::make_shared<DbSummaryDataBase>(std::make_shared<std::recursive_mutex>());
    const double openSeconds = Bench::Time([&] { database->OpenDb(path, false); });
    std::cout << "tasks " << options.tasks << ", strings cache " << cacheSeconds << " s, operator database open "
              << openSeconds << " s\n\n";

    Bench::BareConnection bare(path);
    const auto bareCount = Bench::Measure(ITERATIONS, [&] {
        return bare.Run(
            "SELECT count(*) FROM COMPUTE_TASK_INFO JOIN TASK ON COMPUTE_TASK_INFO.globalTaskId = TASK.globalTaskId "
            "WHERE TASK.deviceId = ?",
            {}, {0}, {Bench::NUMBER});
    });
    Bench::PrintHeader();
    for (const std::string group : {"Operator Type", "Input Shape"}) {
        const auto category = Bench::Measure(ITERATIONS, [&] {
            std::vector<Vorn::Protocol::OperatorDurationInfoRes> entries;
            database->QueryCategory({"0", "0", group, 10}, false, entries);
            return entries.size();
        });
        Bench::PrintRow("category " + group + ", top 10", category, bareCount);
        const auto statistic = Bench::Measure(ITERATIONS, [&] {
            auto params = PageOne(group);
            Vorn::Protocol::OperatorStatisticInfoResponse response;
            database->QueryStatistic(params, response);
            return response.data.size();
        });
        Bench::PrintRow("statistic page 1 (count and rows) " + group + ", all groups", statistic, bareCount);
    }
    return 0;
}
