#pragma once
// Helpers shared by the benchmarks beside BenchBasics.h: the generator's profiler database and
// generated imported-trace databases, made once per size and kept for later runs, and the
// query timing of the query benchmarks
// (repeated runs, median and p95, one Markdown row per case against a bare statement):
//
//   const std::string pristine = Bench::GeneratedProfilerDb(folder, 10000000);
//   std::filesystem::copy_file(pristine, workCopy);
//
//   Bench::BareConnection bare(path);
//   Bench::PrintRow("case", Bench::Measure(7, engineRun), Bench::Measure(7, [&] { return bare.Run(sql); }));

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/BenchBasics.h"
#include "bench/BenchSql.h"
#include "framework/PythonUtil.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "tests/support/TraceDbBuilder.h"

namespace Bench {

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

// Where generated inputs are kept between runs unless "--data" says otherwise: "bench-data"
// beside the program.
inline std::filesystem::path DefaultDataFolder(const char* program)
{
    return std::filesystem::weakly_canonical(std::filesystem::absolute(program)).parent_path() / "bench-data";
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
    options.tasks = PairNumber(argc, argv, "tasks", options.tasks);
    options.dataFolder = PairText(argc, argv, "data", DefaultDataFolder(argv[0]).string());
    return options;
}

// The same with `defaultTasks` when the command line gives no "--tasks".
inline ProfilerBenchOptions ParseProfilerBenchOptions(int argc, char** argv, int64_t defaultTasks)
{
    ProfilerBenchOptions options = ParseProfilerBenchOptions(argc, argv);
    options.tasks = PairNumber(argc, argv, "tasks", defaultTasks);
    return options;
}

// "<folder>/<fileName>", written by the generator scripts/<script> with `arguments` (and
// "--out") when missing; a half-written file of an interrupted run is never taken.
inline std::string GeneratedInputFile(const std::string& script, const std::filesystem::path& folder,
                                      const std::string& fileName, const std::vector<std::string>& arguments)
{
    std::filesystem::create_directories(folder);
    const std::string path = (folder / fileName).string();
    if (std::filesystem::exists(path)) {
        return path;
    }
    const std::string partial = path + ".partial";
    std::cout << "generating " << path << " ..." << std::endl;
    std::vector<std::string> withOut = arguments;
    withOut.insert(withOut.end(), {"--out", partial});
    const double seconds = Time([&] {
        const int code =
            Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/" + script, withOut);
        if (code != 0) {
            throw std::runtime_error("the generator failed");
        }
    });
    std::filesystem::rename(partial, path);
    std::cout << "generated in " << seconds << " s" << std::endl;
    return path;
}

// "<folder>/<fileName>", written by scripts/gen_profiler_db.py with `arguments` when missing.
inline std::string GeneratedProfilerDbFile(const std::filesystem::path& folder, const std::string& fileName,
                                           const std::vector<std::string>& arguments)
{
    return GeneratedInputFile("gen_profiler_db.py", folder, fileName, arguments);
}

// "<folder>/profiler_<tasks>_seed7.db": `tasks` device tasks on one device of 8 streams, one
// communication operator per 100 tasks (at least one). Generated when missing.
inline std::string GeneratedProfilerDb(const std::filesystem::path& folder, int64_t tasks)
{
    return GeneratedProfilerDbFile(folder, "profiler_" + std::to_string(tasks) + "_seed7.db",
                                   {"--tasks", std::to_string(tasks), "--devices", "1", "--streams", "8",
                                    "--communication-ops", std::to_string(std::max<int64_t>(1, tasks / 100)),
                                    "--seed", "7"});
}

// The imported-trace database at `path`, generated when it does not exist yet: the import's
// schema and version stamp, then `rowsSql`, then the import's indexes. A half-made file from
// an interrupted run is never taken for a finished one.
inline void GeneratedImportedTrace(const std::string& path, const std::string& rowsSql)
{
    if (std::filesystem::exists(path)) {
        return;
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string partial = path + ".partial";
    std::filesystem::remove(partial);
    std::cerr << "Generating " << path << " ..." << std::endl;
    const double rowSeconds = Time([&] {
        Vorn::Test::TraceDbBuilder().Schema().Build(partial);
        sqlite3* db = nullptr;
        if (sqlite3_open(partial.c_str(), &db) != SQLITE_OK) {
            std::cerr << "Cannot open " << partial << std::endl;
            std::exit(1);
        }
        Exec(db, rowsSql);
        sqlite3_close(db);
    });
    const double indexSeconds = Time([&] {
        Vorn::Module::Timeline::TextTraceDatabase database(std::make_shared<std::recursive_mutex>());
        if (!database.OpenDb(partial, false) || !database.CreateIndexes()) {
            std::cerr << "Cannot index " << partial << std::endl;
            std::exit(1);
        }
    });
    std::cerr << "Rows " << rowSeconds << " s, import indexes " << indexSeconds << " s" << std::endl;
    std::filesystem::rename(partial, path);
}

// ---- Query timing ----

// The options every query benchmark takes besides its own: where its generated file lives
// ("--data", default DefaultDataFolder) and how often each case runs ("--iterations").
struct QueryBenchOptions {
    std::filesystem::path dataFolder;
    int iterations = 7;
};

// Reads "--data" and "--iterations" of the "--name value" pairs, at least one iteration.
inline void ReadQueryBenchOptions(int argc, char** argv, QueryBenchOptions& options)
{
    options.dataFolder = PairText(argc, argv, "data", DefaultDataFolder(argv[0]).string());
    options.iterations = std::max(1, PairNumber(argc, argv, "iterations", options.iterations));
}

struct Figures {
    double median = 0;  // ms
    double p95 = 0;     // ms
    size_t rows = 0;    // per run
};

// Runs `run` (which returns the rows it read) `iterations` times, or fewer when one run is
// slow, after one warm-up run.
inline Figures Measure(int iterations, const std::function<size_t()>& run)
{
    std::vector<double> times;
    Figures figures;
    figures.rows = run();
    const auto budgetEnd = Clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < iterations && (i < 3 || Clock::now() < budgetEnd); ++i) {
        const auto start = Clock::now();
        figures.rows = run();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    figures.median = times[times.size() / 2];
    figures.p95 = times[std::min(times.size() - 1, static_cast<size_t>(times.size() * 0.95))];
    return figures;
}

inline void PrintHeader()
{
    std::cout << "| case | rows | median ms | p95 ms | rows/s | bare statement median ms | ratio |\n"
              << "|---|---|---|---|---|---|---|\n";
}

inline void PrintRow(const std::string& name, const Figures& engine, const Figures& bare)
{
    const double rowsPerSecond = engine.median > 0 ? engine.rows / (engine.median / 1000.0) : 0;
    char line[512];
    const double ratio = bare.median > 0 ? engine.median / bare.median : 0;
    std::snprintf(line, sizeof(line), "| %s | %zu | %.2f | %.2f | %.3g | %.2f | %.2f |", name.c_str(), engine.rows,
                  engine.median, engine.p95, rowsPerSecond, bare.median, ratio);
    std::cout << line << (engine.rows != bare.rows ? " (bare read " + std::to_string(bare.rows) + " rows)" : "")
              << std::endl;
}

// The kind of each value a bare statement binds, in parameter order.
enum BindKind { TEXT, NUMBER };

// The baseline of the query benchmarks: a read-only connection of its own whose statements
// read every column of every row, so SQLite does the same work the product's readers make it do.
class BareConnection {
public:
    explicit BareConnection(const std::string& path)
    {
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            std::cerr << "Cannot open " << path << std::endl;
            std::exit(1);
        }
    }
    BareConnection(const BareConnection&) = delete;
    BareConnection& operator=(const BareConnection&) = delete;
    ~BareConnection() { sqlite3_close(db); }

    // Prepares once per call, binds the texts and integers in the order `order` gives and
    // reads every column of every row; the number of rows.
    size_t Run(const std::string& sql, const std::vector<std::string>& texts = {},
               const std::vector<int64_t>& numbers = {}, const std::vector<BindKind>& order = {})
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            std::cerr << "Bare statement failed: " << sqlite3_errmsg(db) << "\n" << sql << std::endl;
            std::exit(1);
        }
        size_t text = 0;
        size_t number = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            const int index = static_cast<int>(i + 1);
            if (order[i] == TEXT) {
                sqlite3_bind_text(statement, index, texts.at(text++).c_str(), -1, SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int64(statement, index, numbers.at(number++));
            }
        }
        size_t rows = 0;
        int64_t sink = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                sink += sqlite3_column_type(statement, column) == SQLITE_TEXT
                            ? static_cast<int64_t>(sqlite3_column_bytes(statement, column))
                            : sqlite3_column_int64(statement, column);
            }
            ++rows;
        }
        sqlite3_finalize(statement);
        checksum += sink;
        return rows;
    }

    int64_t Scalar(const std::string& sql) { return QueryInt64(db, sql); }

private:
    sqlite3* db = nullptr;
    int64_t checksum = 0;  // keeps the column reads from being optimised away
};

}  // namespace Bench
