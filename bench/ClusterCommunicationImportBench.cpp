// Streaming imports of the cluster analysis's communication files into a text cluster
// database, each against two baselines measured in the same run:
//   - MB/s of CommunicationInfoSaxHandler (CommunicationMatrixSaxHandler) over the file, against
//     a RapidJSON SAX pass with an empty handler over the same file (same reader and flags);
//   - rows/s against bare 1000-row prepared inserts of the same rows (read back from the
//     import's database; only the inserts are timed);
//   - peak RSS of each step in a child process of its own, at full size and at a quarter of
//     the steps (flat in file size when the two agree).
//
//   bench_ClusterCommunicationImportBench [--ranks=512] [--steps=70] [--ops=40] [--seed=42]
//                                         [--matrix-steps=50] [--keep=<folder>]
//
// Inputs come from scripts/gen_cluster_outputs.py (about 1 GB each at the defaults).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/BenchBasics.h"
#include "bench/BenchChildProcess.h"
#include "bench/ClusterBenchSupport.h"
#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "modules/communication/CommunicationInfoSaxHandler.h"
#include "modules/communication/CommunicationMatrixSaxHandler.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vorn::Bench::Cluster;
using Vorn::Module::TextClusterDatabase;

// Only the two step counts shrink for the smaller round; ranks, operators and seed stay the same,
// so the rounds differ in length alone.
struct Options {
    int64_t ranks = 512;
    int64_t steps = 70;
    int64_t ops = 40;
    int64_t matrixSteps = 50;
    int64_t seed = 42;
};

// The struct's initial values serve as fallbacks, so the defaults stand in one place. A new option
// needs its name in the refusal list as well as a read here.
Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"ranks", "steps", "ops", "matrix-steps", "seed"});
    options.ranks = Bench::ArgNumber(argc, argv, "ranks", options.ranks);
    options.steps = Bench::ArgNumber(argc, argv, "steps", options.steps);
    options.ops = Bench::ArgNumber(argc, argv, "ops", options.ops);
    options.matrixSteps = Bench::ArgNumber(argc, argv, "matrix-steps", options.matrixSteps);
    options.seed = Bench::ArgNumber(argc, argv, "seed", options.seed);
    return options;
}

// Takes the step counts apart from `options`, because main passes reduced ones; options.steps and
// options.matrixSteps are not read here.
void Generate(const fs::path& folder, const Options& options, int64_t steps, int64_t matrixSteps)
{
    const auto start = Clock::now();
    if (Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_cluster_outputs.py",
                                        {"--out", folder.string(), "--ranks", std::to_string(options.ranks),
                                         "--steps", std::to_string(steps), "--matrix-steps",
                                         std::to_string(matrixSteps), "--ops", std::to_string(options.ops),
                                         "--seed", std::to_string(options.seed), "--files",
                                         "communication,matrix"}) != 0) {
        throw std::runtime_error("the generator failed");
    }
    // file_size throws when a file is absent, so a generator that ended well without writing both
    // outputs still stops the bench here.
    std::printf("generated %s: communication %.0f MB, matrix %.0f MB in %.1f s\n", folder.c_str(),
                static_cast<double>(fs::file_size(folder / "cluster_communication.json")) / 1e6,
                static_cast<double>(fs::file_size(folder / "cluster_communication_matrix.json")) / 1e6,
                Seconds(Clock::now() - start));
}

// Runs inside a child of Measure and leaves the filled database on disk for BareInserts. Returns
// the seconds as text; preparing the database is left out of them.
template <typename Handler, unsigned Flags>
std::string Import(const fs::path& path, const fs::path& database)
{
    fs::remove(database);
    auto text = std::make_shared<TextClusterDatabase>(
        Vorn::Module::Timeline::DataBaseManager::Instance().GetOrCreateDbMutex(database.string()));
    bool reused = false;
    // The file was removed above, so the import begins without earlier rows and `reused` is not
    // looked at.
    if (!text->OpenDb(database.string(), false) || !text->PrepareForImport(reused)) {
        throw std::runtime_error("cannot prepare " + database.string());
    }
    const std::string key = "bench-cluster";
    auto& registry = Vorn::Module::ParseStatusManager::Instance();
    registry.UpdateClusterStatus(key, Vorn::Module::ParseState::QUEUED);
    registry.UpdateClusterStatus(key, Vorn::Module::ParseState::RUNNING);
    const auto start = Clock::now();
    {
        // The inner scope ends the handler before the flush, so whatever its destructor does is
        // timed and comes ahead of FlushPendingRows.
        Handler handler(text, key);
        StreamFile<Flags>(path, handler);
    }
    // Rows still waiting in the database object count as import time; without this the figure
    // would leave their writing out.
    text->FlushPendingRows();
    const double seconds = Seconds(Clock::now() - start);
    // A partly stored import would give a flattering time and too few rows for the insert
    // baseline.
    if (text->HasWriteFailure()) {
        throw std::runtime_error("the import lost rows");
    }
    return std::to_string(seconds);
}

// bareSeconds and rows are sums over the tables of one import, the other fields single
// measurements.
struct Figures {
    double nullSeconds = 0;
    long nullPeakMiB = 0;
    double importSeconds = 0;
    long importPeakMiB = 0;
    double bareSeconds = 0;
    int64_t rows = 0;
};

// The order matters: the import child creates cluster.db, the bare inserts read each table from
// it, and only then is it deleted. Each step has its own child, so one step's memory does not show
// in another's peak.
template <typename Handler, unsigned Flags>
Figures Measure(const fs::path& json, const fs::path& work, const std::vector<std::pair<std::string, std::vector<std::string>>>& tables)
{
    Figures figures;
    const Vorn::Bench::ChildResult baseline = Vorn::Bench::RunInChild([&json] { return NullPass<Flags>(json); });
    figures.nullSeconds = std::stod(baseline.output);
    figures.nullPeakMiB = baseline.peakKiB / 1024;
    const fs::path database = work / "cluster.db";
    const Vorn::Bench::ChildResult import =
        Vorn::Bench::RunInChild([&json, &database] { return Import<Handler, Flags>(json, database); });
    figures.importSeconds = std::stod(import.output);
    figures.importPeakMiB = import.peakKiB / 1024;
    for (const auto& [table, columns] : tables) {
        // The init-captures give the lambda real references, since C++17 does not let it capture a
        // structured binding by name.
        const Vorn::Bench::ChildResult bare = Vorn::Bench::RunInChild(
            [&database, &work, &table = table, &columns = columns] {
                return BareInserts(database, work / "bare.db", table, columns);
            });
        // BareInserts answers "seconds rows": "1.250000 3000" splits into 1.25 and 3000.
        const size_t space = bare.output.find(' ');
        figures.bareSeconds += std::stod(bare.output.substr(0, space));
        figures.rows += std::stoll(bare.output.substr(space + 1));
    }
    // The same two names serve the next Measure.
    fs::remove(database);
    fs::remove(work / "bare.db");
    return figures;
}

// Sizes are decimal megabytes, peaks binary MiB. With 1000 MB, an import of 20 s, an empty pass of
// 8 s and inserts of 12.5 s, the rates are 50 and 125 MB/s and the ratios 2.50x and 1.60x.
void Report(const char* name, const fs::path& json, const Figures& figures)
{
    const double megabytes = static_cast<double>(fs::file_size(json)) / 1e6;
    const double importMBs = megabytes / figures.importSeconds;
    const double nullMBs = megabytes / figures.nullSeconds;
    const double rowsPerSecond = static_cast<double>(figures.rows) / figures.importSeconds;
    const double bareRowsPerSecond = static_cast<double>(figures.rows) / figures.bareSeconds;
    std::printf("%s, %.0f MB, %lld rows:\n", name, megabytes, static_cast<long long>(figures.rows));
    std::printf("  import %.1f s: %.1f MB/s, %.0f rows/s, peak RSS %ld MiB\n", figures.importSeconds, importMBs,
                rowsPerSecond, figures.importPeakMiB);
    std::printf("  empty SAX pass %.1f s: %.1f MB/s (ratio %.2fx), peak RSS %ld MiB\n", figures.nullSeconds, nullMBs,
                figures.importSeconds / figures.nullSeconds, figures.nullPeakMiB);
    std::printf("  bare inserts %.1f s: %.0f rows/s (ratio %.2fx)\n", figures.bareSeconds, bareRowsPerSecond,
                figures.importSeconds / figures.bareSeconds);
    // The larger baseline gives the smaller ratio, 20 / 12.5 = 1.60x in that example. The goal is
    // printed, not enforced.
    std::printf("  against the larger baseline: %.2fx (goal: at most 2x)\n",
                figures.importSeconds / std::max(figures.nullSeconds, figures.bareSeconds));
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = ParseOptions(argc, argv);
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        Vorn::Test::TempDir work("bench-cluster-import");
        using Vorn::Module::Timeline::CommunicationInfoSaxHandler;
        using Vorn::Module::Timeline::CommunicationMatrixSaxHandler;
        // The quarter-size round comes first: the defaults give 70 / 4 = 17 and 50 / 4 = 12 steps,
        // then 70 and 50. The floor of 1 keeps --steps=3, where 3 / 4 is 0, from asking for no
        // steps.
        for (const int64_t divisor : {int64_t{4}, int64_t{1}}) {
            const fs::path folder = work / ("outputs-" + std::to_string(divisor));
            Generate(folder, options, std::max<int64_t>(1, options.steps / divisor),
                     std::max<int64_t>(1, options.matrixSteps / divisor));
            // With this flag RapidJSON hands numbers over as text without converting them; Measure
            // applies it to the empty pass too, so both sides do the same parsing.
            const Figures communication =
                Measure<CommunicationInfoSaxHandler, rapidjson::kParseNumbersAsStringsFlag>(
                    folder / "cluster_communication.json", work.Path(),
                    {{"communication_time_info", TIME_COLUMNS}, {"communication_bandwidth_info", BANDWIDTH_COLUMNS}});
            Report("cluster_communication.json", folder / "cluster_communication.json", communication);
            const Figures matrix = Measure<CommunicationMatrixSaxHandler, rapidjson::kParseDefaultFlags>(
                folder / "cluster_communication_matrix.json", work.Path(), {{"communication_matrix", MATRIX_COLUMNS}});
            Report("cluster_communication_matrix.json", folder / "cluster_communication_matrix.json", matrix);
            // Only one round's outputs are on disk at a time.
            fs::remove_all(folder);
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_ClusterCommunicationImportBench: " << error.what() << "\n";
        return 1;
    }
}
