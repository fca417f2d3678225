// Detail and more-info pages of the operator database over a profiler database with counter
// values: 10^6 compute tasks (--tasks N) on one device, 8 counter metrics per task. Each page is
// a ratio to the same request on a copy of the file without TASK_PMU_INFO (the same statement
// without the counter pivot), in the same run; and the unpaged list of every row with its time
// and the peak RSS.
//
//   bench_OperatorDetailsBench [--tasks N] [--data FOLDER]

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <sqlite3.h>

#include "bench/ProfilerBenchSupport.h"
#include "modules/operator/DbSummaryDataBase.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"

using Vorn::Module::FullDb::DbSummaryDataBase;
using Vorn::Module::FullDb::DbTraceDataBase;

namespace {

constexpr int ITERATIONS = 5;

struct Opened {
    std::unique_ptr<DbTraceDataBase> trace;
    std::shared_ptr<DbSummaryDataBase> database;
};

Opened OpenCopy(const std::string& pristine, const std::string& path, bool withoutCounters)
{
    std::filesystem::copy_file(pristine, path, std::filesystem::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // What the import adds to the profiler's file before the views are asked.
    Bench::Exec(db, "ALTER TABLE COMPUTE_TASK_INFO ADD COLUMN waitNs INTEGER;"
                          "ALTER TABLE COMMUNICATION_OP ADD COLUMN waitNs INTEGER;");
    if (withoutCounters) {
        Bench::Exec(db, "DROP TABLE TASK_PMU_INFO;");
    }
    sqlite3_close(db);
    Opened opened;
    opened.trace = DbTraceDataBase::OpenStandalone(path);
    opened.trace->InitStringsCache();
    opened.database = std::make_shared<DbSummaryDataBase>(std::make_shared<std::recursive_mutex>());
    opened.database->OpenDb(path, false);
    return opened;
}

Vorn::Protocol::OperatorStatisticReqParams Page(int64_t current)
{
    Vorn::Protocol::OperatorStatisticReqParams params;
    params.rankId = "0";
    params.deviceId = "0";
    params.group = "Operator";
    params.topK = -1;
    params.current = current;
    params.pageSize = 10;
    return params;
}

size_t DetailPage(DbSummaryDataBase& database, int64_t current)
{
    auto params = Page(current);
    Vorn::Protocol::OperatorDetailInfoResponse response;
    database.QueryDetail(params, response);
    return response.data.size();
}

size_t MoreInfoPage(DbSummaryDataBase& database)
{
    Vorn::Protocol::OperatorMoreInfoParams params;
    params.rankId = "0";
    params.deviceId = "0";
    params.group = "Operator Type";
    params.opType = "kernel_7";
    params.accCore = "KERNEL_AIVEC";
    params.current = 1;
    params.pageSize = 10;
    Vorn::Protocol::OperatorMoreInfoResponse response;
    database.QueryMoreInfo(params, response);
    return response.data.size();
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = Bench::ParseProfilerBenchOptions(argc, argv, 1000000);
    const std::string pristine = Bench::GeneratedProfilerDbFile(
        options.dataFolder, "profiler_" + std::to_string(options.tasks) + "_pmu8.db",
        {"--tasks", std::to_string(options.tasks), "--devices", "1", "--pmu-metrics", "8", "--seed", "7"});
    auto counters = OpenCopy(pristine, (options.dataFolder / "operator_details_pmu.db").string(), false);
    auto plain = OpenCopy(pristine, (options.dataFolder / "operator_details_plain.db").string(), true);

    Bench::PrintHeader();
    Bench::PrintRow("detail page 1, topK -1", Bench::Measure(ITERATIONS, [&] { return DetailPage(*counters.database, 1); }),
                    Bench::Measure(ITERATIONS, [&] { return DetailPage(*plain.database, 1); }));
    Bench::PrintRow("detail page 500, topK -1",
                    Bench::Measure(ITERATIONS, [&] { return DetailPage(*counters.database, 500); }),
                    Bench::Measure(ITERATIONS, [&] { return DetailPage(*plain.database, 500); }));
    Bench::PrintRow("more-info page 1 of one type", Bench::Measure(ITERATIONS, [&] { return MoreInfoPage(*counters.database); }),
                    Bench::Measure(ITERATIONS, [&] { return MoreInfoPage(*plain.database); }));

    const int64_t before = Bench::PeakRssMiB();
    size_t rows = 0;
    const double seconds = Bench::Time([&] {
        auto params = Page(1);
        params.isCompare = true;
        std::vector<Vorn::Protocol::OperatorDetailInfoRes> list;
        std::string level;
        counters.database->QueryDetailList(params, list, level, "");
        rows = list.size();
    });
    std::cout << "\ndetail list of every row: " << rows << " rows in " << seconds << " s, peak RSS "
              << Bench::PeakRssMiB() << " MiB (" << before << " MiB before)" << std::endl;
    return 0;
}
