// The text cluster import end to end, in process: step 1 (groups, matrix, step statistics,
// base information, index) and step 2 (times and bandwidths, indexes, "FINISH") of
// ClusterFileParser on generated outputs, each against two baselines run in the same process:
// a RapidJSON SAX pass with an empty handler over the step's JSON files, and bare 1000-row
// prepared inserts of the rows the step stored.
//
//   bench_ClusterTextImportBench [--ranks=64] [--steps=5] [--ops=500] [--seed=42]
//
// Inputs come from scripts/gen_cluster_outputs.py (over 100 MB of JSON at the defaults).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchBasics.h"
#include "bench/BenchChildProcess.h"
#include "bench/ClusterBenchSupport.h"
#include "database/DataBaseManager.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "modules/communication/ClusterFileParser.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vorn::Bench::Cluster;

struct Options {
    int64_t ranks = 64;
    int64_t steps = 5;
    int64_t ops = 500;
    int64_t seed = 42;
};

// Each option name stands twice here, in the accepted list and in the call that reads it, so a new
// option needs both. The member initializers of Options go in as the fallback values, which keeps
// the defaults in one place.
Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"ranks", "steps", "ops", "seed"});
    options.ranks = Bench::ArgNumber(argc, argv, "ranks", options.ranks);
    options.steps = Bench::ArgNumber(argc, argv, "steps", options.steps);
    options.ops = Bench::ArgNumber(argc, argv, "ops", options.ops);
    options.seed = Bench::ArgNumber(argc, argv, "seed", options.seed);
    return options;
}

// Both steps in one child; "step1 step2" seconds.
std::string ImportSteps(const fs::path& folder)
{
    Vorn::Module::Timeline::ClusterFileParser parser(folder.string(), nullptr, "bench-text-cluster");
    // The clock starts after the parser is built, so construction counts towards neither step.
    const auto start = Clock::now();
    if (!parser.InitClusterDatabase()) {
        throw std::runtime_error("step 1 failed");
    }
    const double first = Seconds(Clock::now() - start);
    // Step 2 runs on the same parser object and only after step 1 succeeded; its clock is
    // separate, so the two figures don't overlap.
    const auto second = Clock::now();
    if (!parser.ParseTextClusterFiles()) {
        throw std::runtime_error("step 2 failed");
    }
    // The child hands its result back as text, which main cuts at the first space. std::to_string
    // writes six decimals, so 1.5 s and 2.25 s travel as "1.500000 2.250000".
    return std::to_string(first) + " " + std::to_string(Seconds(Clock::now() - second));
}

// Sums the seconds reported by one child per file. The flag should match how the import step being
// compared treats numbers, or the ratio also measures number conversion.
double NullSeconds(const std::vector<fs::path>& files, bool numbersAsText)
{
    double seconds = 0;
    for (const fs::path& file : files) {
        const auto child = Vorn::Bench::RunInChild([&file, numbersAsText] {
            // RapidJSON takes parse flags as template arguments, so the runtime bool has to choose
            // between two instantiations. With kParseNumbersAsStringsFlag the handler gets the
            // digits as text and no conversion to a number is paid for.
            return numbersAsText ? NullPass<rapidjson::kParseNumbersAsStringsFlag>(file)
                                 : NullPass<rapidjson::kParseDefaultFlags>(file);
        });
        // std::stod throws when the output doesn't start with a number, which ends the run through
        // the catch in main instead of adding a false zero.
        seconds += std::stod(child.output);
    }
    return seconds;
}

// Returns total seconds and total rows over the given tables, with one child per table. It needs
// the finished cluster database as its source, so the import has to come first.
std::pair<double, int64_t> BareSeconds(const fs::path& database, const fs::path& work,
                                       const std::vector<std::pair<std::string, std::vector<std::string>>>& tables)
{
    double seconds = 0;
    int64_t rows = 0;
    for (const auto& [table, columns] : tables) {
        // The init-captures give the lambda ordinary references to the table name and columns,
        // because C++17 doesn't let a lambda capture structured bindings directly.
        const auto child = Vorn::Bench::RunInChild([&database, &work, &table = table, &columns = columns] {
            return BareInserts(database, work / "bare.db", table, columns);
        });
        // The child's text is "seconds rows": "0.50 1000" adds 0.50 to the seconds and 1000 to the
        // rows.
        const size_t space = child.output.find(' ');
        seconds += std::stod(child.output.substr(0, space));
        rows += std::stoll(child.output.substr(space + 1));
    }
    // main calls this function twice with the same work directory, so the scratch file is removed
    // before the next call uses that name again.
    fs::remove(work / "bare.db");
    return {seconds, rows};
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = ParseOptions(argc, argv);
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        Vorn::Test::TempDir work("bench-cluster-text-import");
        const fs::path folder = work / "cluster";
        const fs::path outputs = folder / "cluster_analysis_output";
        const auto generated = Clock::now();
        // The script path is built from PENDRASK_SOURCE_DIR, fixed at compile time, so the source
        // tree must still be there when the benchmark runs. Any exit code other than 0 stops the
        // run before anything is measured.
        if (Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_cluster_outputs.py",
                                            {"--out", outputs.string(), "--ranks", std::to_string(options.ranks),
                                             "--steps", std::to_string(options.steps), "--ops",
                                             std::to_string(options.ops), "--seed", std::to_string(options.seed)}) !=
            0) {
            throw std::runtime_error("the generator failed");
        }
        const fs::path matrix = outputs / "cluster_communication_matrix.json";
        const fs::path communication = outputs / "cluster_communication.json";
        // Generation time is printed for information and enters no ratio. MB here means 10^6
        // bytes, unlike the MiB of the memory line at the end.
        std::printf("generated in %.1f s: matrix %.0f MB, communication %.0f MB\n", Seconds(Clock::now() - generated),
                    static_cast<double>(fs::file_size(matrix)) / 1e6,
                    static_cast<double>(fs::file_size(communication)) / 1e6);

        // Both steps share one child, so its peakKiB is a single peak over the two and can't be
        // split between them.
        const auto steps = Vorn::Bench::RunInChild([&folder] { return ImportSteps(folder); });
        const size_t space = steps.output.find(' ');
        const double first = std::stod(steps.output.substr(0, space));
        const double second = std::stod(steps.output.substr(space + 1));
        const fs::path database = folder / "cluster.db";

        // Step 1 is compared with a pass that converts numbers, step 2 below with one that leaves
        // them as text.
        const double firstNull = NullSeconds({outputs / "communication_group.json", matrix}, false);
        const auto [firstBare, firstRows] = BareSeconds(database, work.Path(), {{"communication_matrix", MATRIX_COLUMNS}});
        const double secondNull = NullSeconds({communication}, true);
        // Step 2 fills two tables, so its seconds and rows are sums over both.
        const auto [secondBare, secondRows] =
            BareSeconds(database, work.Path(),
                        {{"communication_time_info", TIME_COLUMNS}, {"communication_bandwidth_info", BANDWIDTH_COLUMNS}});
        // A ratio is import time over baseline time: 3.0 s against 1.5 s prints 2.00x, so lower is
        // better for the import.
        std::printf("step 1: %.2f s for %lld matrix rows; empty SAX pass %.2f s (%.2fx), bare inserts %.2f s (%.2fx)\n",
                    first, static_cast<long long>(firstRows), firstNull, first / firstNull, firstBare, first / firstBare);
        std::printf("step 2: %.2f s for %lld rows; empty SAX pass %.2f s (%.2fx), bare inserts %.2f s (%.2fx)\n", second,
                    static_cast<long long>(secondRows), secondNull, second / secondNull, secondBare,
                    second / secondBare);
        std::printf("peak RSS of both steps: %ld MiB\n", steps.peakKiB / 1024);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_ClusterTextImportBench: " << error.what() << "\n";
        return 1;
    }
}
