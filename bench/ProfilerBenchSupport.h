#pragma once
// Helpers of the benchmarks over generated profiler databases: wall time, peak RSS and the
// generator's file, made once per size and kept for later runs:
//
//   const std::string pristine = Bench::GeneratedProfilerDb(folder, 10000000);
//   std::filesystem::copy_file(pristine, workCopy);

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "framework/PythonUtil.h"

namespace Bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

inline double Time(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return Seconds(Clock::now() - start);
}

// The median of `runs` timings.
inline double Median(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        times.push_back(Time(work));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

inline int64_t PeakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The first column of the first row of `sql` as an integer; 0 without a row.
inline int64_t QueryInt64(sqlite3* connection, const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr);
    int64_t value = 0;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return value;
}

// Steps through every row of `sql` (reading the first two columns) and counts them.
inline int64_t QueryRowCount(sqlite3* connection, const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr);
    int64_t rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        sqlite3_column_int64(statement, 0);
        sqlite3_column_text(statement, 1);
        ++rows;
    }
    sqlite3_finalize(statement);
    return rows;
}

// The command line of these benchmarks: [--tasks N] [--data FOLDER]; the generated files are
// kept in FOLDER, by default "bench-data" beside the program.
struct ProfilerBenchOptions {
    int64_t tasks = 10000000;
    std::filesystem::path dataFolder;
};

inline ProfilerBenchOptions ParseProfilerBenchOptions(int argc, char** argv)
{
    ProfilerBenchOptions options;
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

// "<folder>/profiler_<tasks>_seed7.db": `tasks` device tasks on one device of 8 streams, one
// communication operator per 100 tasks (at least one). Generated when missing.
inline std::string GeneratedProfilerDb(const std::filesystem::path& folder, int64_t tasks)
{
    std::filesystem::create_directories(folder);
    const std::string path = (folder / ("profiler_" + std::to_string(tasks) + "_seed7.db")).string();
    if (std::filesystem::exists(path)) {
        return path;
    }
    const std::string partial = path + ".partial";
    std::cout << "generating " << path << " ..." << std::endl;
    const double seconds = Time([&] {
        const int code = Vorn::PythonUtil::ExecuteScript(
            std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_profiler_db.py",
            {"--tasks", std::to_string(tasks), "--devices", "1", "--streams", "8", "--communication-ops",
             std::to_string(std::max<int64_t>(1, tasks / 100)), "--seed", "7", "--out", partial});
        if (code != 0) {
            throw std::runtime_error("the generator failed");
        }
    });
    std::filesystem::rename(partial, path);
    std::cout << "generated in " << seconds << " s" << std::endl;
    return path;
}

}  // namespace Bench
