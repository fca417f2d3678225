// The import-time derivations of a profiler database on the generator's file of 10^7 device
// tasks (1 device, 8 streams, 10^5 communication operators): the full reset, the operators'
// devices, the wait times and the overlap analysis, each as wall time, rows per second and a
// ratio to two baselines measured in the same run on the same file (a bare ordered scan of
// TASK and a bare UPDATE-by-ROWID loop in 5000-row transactions). Also the peak RSS, the WAL
// size after each step and the latency of opening a fresh connection and querying while the
// wait times are written.
//
//   bench_DbTraceDerivationsBench [--tasks N] [--data FOLDER]
//
// The generated file is kept in FOLDER (default: "bench-data" beside the program) and reused
// by later runs; each run works on a copy.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "database/DataBaseManager.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "bench/ProfilerBenchSupport.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "tests/support/TempDir.h"

namespace {

using Bench::Time;
using Vorn::Module::FullDb::DbTraceDataBase;

int64_t WalMiB(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path + "-wal", error);
    return error ? 0 : static_cast<int64_t>(size / (1024 * 1024));
}

struct Step {
    std::string name;
    double seconds = 0;
    int64_t rows = 0;
    int64_t walMiB = 0;
    int64_t rssMiB = 0;
};

// Opens a fresh connection to the file and runs one small query, over and over, recording
// how long each took, until stopped.
class LatencyProbe {
public:
    explicit LatencyProbe(std::string path) : path(std::move(path)) {}

    void Start()
    {
        worker = std::thread([this] { Run(); });
    }

    std::vector<double> Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        worker.join();
        return latencies;
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            lock.unlock();
            latencies.push_back(Time([this] {
                auto database = DbTraceDataBase::OpenStandalone(path);
                if (database) {
                    auto statement = database->CreatePreparedStatement("SELECT count(*) FROM NPU_INFO");
                    auto rows = statement ? statement->ExecuteQuery() : nullptr;
                    while (rows && rows->Next()) {
                    }
                }
            }));
            lock.lock();
            wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping; });
        }
    }

    std::string path;
    std::thread worker;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<double> latencies;
};

Step ScanBaseline(sqlite3* connection)
{
    Step step{"baseline: SELECT startNs, endNs FROM TASK ORDER BY startNs"};
    step.seconds = Time([&] {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(connection, "SELECT startNs, endNs FROM TASK ORDER BY startNs", -1, &statement, nullptr);
        int64_t sum = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            sum += sqlite3_column_int64(statement, 1) - sqlite3_column_int64(statement, 0);
            ++step.rows;
        }
        sqlite3_finalize(statement);
        if (sum < 0) {
            std::cout << "negative durations" << std::endl;
        }
    });
    return step;
}

// The same number of single-row updates as the wait-time pass writes, by ROWID, in
// transactions of 5000.
Step UpdateBaseline(sqlite3* connection, const std::string& path, int64_t rows)
{
    Step step{"baseline: UPDATE ... WHERE ROWID = ? in 5000-row transactions"};
    step.rows = rows;
    step.seconds = Time([&] {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(connection, "UPDATE COMPUTE_TASK_INFO SET attrInfo = ? WHERE ROWID = ?", -1, &statement,
                           nullptr);
        for (int64_t row = 1; row <= rows; ++row) {
            if (row % 5000 == 1) {
                sqlite3_exec(connection, "BEGIN;", nullptr, nullptr, nullptr);
            }
            sqlite3_reset(statement);
            sqlite3_bind_int64(statement, 1, row % 7);
            sqlite3_bind_int64(statement, 2, row);
            sqlite3_step(statement);
            if (row % 5000 == 0 || row == rows) {
                sqlite3_exec(connection, "COMMIT;", nullptr, nullptr, nullptr);
            }
        }
        sqlite3_finalize(statement);
    });
    step.walMiB = WalMiB(path);
    sqlite3_exec(connection, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
    return step;
}

void Print(const Step& step, const Step& scan, const Step& update)
{
    std::printf("| %s | %.2f s | %.0f rows/s | %.2f | %.2f | %lld MiB | %lld MiB |\n", step.name.c_str(), step.seconds,
                step.seconds > 0 ? static_cast<double>(step.rows) / step.seconds : 0.0, step.seconds / scan.seconds,
                step.seconds / update.seconds, static_cast<long long>(step.walMiB),
                static_cast<long long>(step.rssMiB));
}

}  // namespace

int main(int argc, char** argv)
{
    const Bench::ProfilerBenchOptions options = Bench::ParseProfilerBenchOptions(argc, argv);
    const std::string pristine = Bench::GeneratedProfilerDb(options.dataFolder, options.tasks);
    Vorn::Test::TempDir folder("pendrask-bench-derivations");
    const std::string path = (folder / "rank.db").string();
    std::filesystem::copy_file(pristine, path);

    sqlite3* connection = nullptr;
    sqlite3_open(path.c_str(), &connection);
    sqlite3_exec(connection, "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
    const int64_t tasks = Bench::QueryInt64(connection, "SELECT count(*) FROM TASK");
    const int64_t operators = Bench::QueryInt64(connection, "SELECT count(*) FROM COMMUNICATION_OP");
    const int64_t kernels = Bench::QueryInt64(connection, "SELECT count(*) FROM COMPUTE_TASK_INFO");
    const Step scan = ScanBaseline(connection);
    const Step update = UpdateBaseline(connection, path, kernels + operators);

    std::vector<Step> steps;
    auto database = DbTraceDataBase::OpenStandalone(path);
    if (!database) {
        std::cerr << "cannot open " << path << std::endl;
        return 1;
    }
    const auto measure = [&](const std::string& name, int64_t rows, const std::function<void()>& work) {
        Step step{name};
        step.rows = rows;
        step.seconds = Time(work);
        step.walMiB = WalMiB(path);
        step.rssMiB = Bench::PeakRssMiB();
        steps.push_back(step);
        sqlite3_exec(connection, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
    };
    measure("InitCommunicationOpDeviceId (rows: operators)", operators, [&] { database->InitCommunicationOpDeviceId(); });
    measure("InitOverlapAnalysisTable, full reset (rows: tasks)", tasks, [&] { database->InitOverlapAnalysisTable(); });
    LatencyProbe probe(path);
    probe.Start();
    measure("UpdateWaitTime (rows: kernels + operators)", kernels + operators, [&] { database->UpdateWaitTime(); });
    std::vector<double> latencies = probe.Stop();
    measure("PrepareOverlapStatements + ComputeOverlapAnalysis (rows: tasks)", tasks, [&] {
        database->PrepareOverlapStatements();
        database->ComputeOverlapAnalysis();
    });
    const int64_t overlapRows = Bench::QueryInt64(connection, "SELECT count(*) FROM OVERLAP_ANALYSIS");
    database.reset();
    sqlite3_close(connection);

    std::printf("file: %lld tasks, %lld kernels, %lld communication operators, %lld overlap rows written\n",
                static_cast<long long>(tasks), static_cast<long long>(kernels), static_cast<long long>(operators),
                static_cast<long long>(overlapRows));
    std::printf("| step | wall | rows/s | / scan | / update loop | WAL after | peak RSS |\n|---|---|---|---|---|---|---|\n");
    Print(scan, scan, update);
    Print(update, scan, update);
    for (const Step& step : steps) {
        Print(step, scan, update);
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        std::printf("fresh connection + query during UpdateWaitTime: %zu probes, median %.3f s, max %.3f s\n",
                    latencies.size(), latencies[latencies.size() / 2], latencies.back());
    }
    return 0;
}
