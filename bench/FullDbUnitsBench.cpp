// The three heavy steps of a profiler-database import, each alone, on the generator's file of
// 5 x 10^6 device tasks (1 device, 8 streams, one communication operator per 100 tasks): the
// depth pass (the profiling task of the parser), the overlap analysis and the wait times (the
// units OVERLAP_ANALYSIS and WAIT_TIME), as wall time, rows per second and a ratio to a bare
// ordered scan of TASK measured in the same run on the same file. Also the whole import through
// FullDbParser::StartParse, units included, on a fresh copy.
//
//   bench_FullDbUnitsBench [--tasks N] [--data FOLDER]
//
// The generated file is kept in FOLDER (default: "bench-data" beside the program) and reused by
// later runs; each step works on a copy prepared as the import prepares it.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/ProfilerBenchSupport.h"
#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "modules/import/fulldb/DbParseUnits.h"
#include "modules/import/fulldb/FullDbParser.h"
#include "modules/import/fulldb/ParseUnitRegistry.h"
#include "modules/import/trace/OperatorDepthPersistenceService.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "tests/support/TempDir.h"

namespace {

using Bench::Time;
using Vorn::Module::FullDb::DbTraceDataBase;

struct Step {
    std::string name;
    double seconds = 0;
    int64_t rows = 0;
    bool ok = true;
};

// A copy of the generated file with the columns and tables the import adds before the units.
std::unique_ptr<DbTraceDataBase> PreparedCopy(const std::string& source, const std::filesystem::path& copy)
{
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    auto database = DbTraceDataBase::OpenStandalone(copy.string());
    if (!database || !database->InitCommunicationOpDeviceId()) {
        throw std::runtime_error("cannot prepare " + copy.string());
    }
    database->InitOverlapAnalysisTable();
    return database;
}

Step ScanBaseline(const std::string& path)
{
    Step step{"baseline: SELECT startNs, endNs FROM TASK ORDER BY startNs"};
    sqlite3* connection = nullptr;
    sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr);
    step.seconds = Time([&] {
        step.rows = Bench::QueryRowCount(connection, "SELECT startNs, endNs FROM TASK ORDER BY startNs");
    });
    sqlite3_close(connection);
    return step;
}

// Runs the whole import of `path` and waits for the report and the three unit events.
Step WholeImport(const std::string& path, int64_t tasks)
{
    using namespace Vorn::Module;
    Step step{"whole import: StartParse to the last unit (rows: tasks)"};
    step.rows = tasks;
    auto& manager = Timeline::DataBaseManager::Instance();
    manager.SetDataType(Timeline::DataType::DB, path);
    manager.CreateTraceConnectionPool("bench-rank", path);
    std::mutex mutex;
    std::condition_variable reported;
    bool done = false;
    FullDb::FullDbParser& parser = FullDb::FullDbParser::Instance();
    parser.SetProgressCallback([](const std::string&, uint64_t, uint64_t, int32_t) {});
    parser.SetParseEndCallback([&](const std::string&, const std::string&, bool success, const std::string&) {
        std::lock_guard lock(mutex);
        step.ok = success;
        done = true;
        reported.notify_all();
    });
    step.seconds = Time([&] {
        parser.StartParse({"bench-rank"}, path);
        std::unique_lock lock(mutex);
        reported.wait(lock, [&] { return done; });
        lock.unlock();
        // The units run after the report, on the parser's pool: its reset waits for them.
        parser.Reset();
    });
    return step;
}

void Print(const Step& step, double baseline)
{
    std::cout << "| " << step.name << " | " << step.seconds << " s | " << (step.rows / step.seconds / 1e6) << " M | "
              << step.seconds / baseline << " |" << (step.ok ? "" : " FAILED") << std::endl;
}

}  // namespace

int main(int argc, char** argv)
{
    Bench::ProfilerBenchOptions options = Bench::ParseProfilerBenchOptions(argc, argv);
    if (std::find(argv + 1, argv + argc, std::string("--tasks")) == argv + argc) {
        options.tasks = 5000000;
    }
    Vorn::Test::TempDir work("pendrask-fulldb-bench");
    const std::string source = Bench::GeneratedProfilerDb(options.dataFolder, options.tasks);
    const std::filesystem::path copy = work.Path() / "profiler.db";

    std::vector<Step> steps;
    steps.push_back(ScanBaseline(source));
    {
        auto database = PreparedCopy(source, copy);
        Step step{"depth pass: CalculateAndPersistDbDepth (rows: tasks)"};
        step.rows = options.tasks;
        step.seconds = Time([&] {
            step.ok = Vorn::Module::Timeline::OperatorDepthPersistenceService::CalculateAndPersistDbDepth(*database,
                                                                                                          "bench");
        });
        steps.push_back(step);
    }
    {
        auto database = PreparedCopy(source, copy);
        Step step{"overlap analysis: PrepareOverlapStatements + ComputeOverlapAnalysis (rows: tasks)"};
        step.rows = options.tasks;
        step.seconds = Time([&] { step.ok = database->PrepareOverlapStatements() && database->ComputeOverlapAnalysis(); });
        steps.push_back(step);
    }
    {
        auto database = PreparedCopy(source, copy);
        Step step{"wait times: UpdateWaitTime (rows: tasks)"};
        step.rows = options.tasks;
        step.seconds = Time([&] { step.ok = database->UpdateWaitTime(); });
        steps.push_back(step);
    }
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    steps.push_back(WholeImport(copy.string(), options.tasks));

    std::cout << "| step | wall | rows/s | / ordered scan |" << std::endl << "|---|---|---|---|" << std::endl;
    for (const Step& step : steps) {
        Print(step, steps.front().seconds);
    }
    std::cout << "peak RSS " << Bench::PeakRssMiB() << " MiB" << std::endl;
    return 0;
}
