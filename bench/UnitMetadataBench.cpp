// The lane tree of one rank (QueryUnitMetadata) on generated files: a profiler database of N
// device tasks (1 device, 8 streams, N/100 communication operators in 4 groups on 2 planes,
// N/100 markers sharing a task's connection) with M HBM samples, and a threading-analysis
// database of R host-core metric rows. Each figure is the median of some rounds and a ratio to
// a bare statement run in the same process on the same file:
//   profiler file:  SELECT streamId, MAX(depth) FROM TASK GROUP BY streamId
//   threading file: SELECT tid_id, MAX(ts) FROM HOST_CORE_METRIC GROUP BY tid_id
// (the threading file has no TASK). The builders are also timed one by one.
//
//   bench_UnitMetadataBench [--tasks N] [--samples M] [--threading-rows R] [--rounds K] [--data FOLDER]
//
// Generated files are kept in FOLDER (default: "bench-data" beside the program) and reused.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ProfilerBenchSupport.h"
#include "framework/PythonUtil.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"

namespace {

using Vorn::Module::FullDb::DbTraceDataBase;
using UnitTrackList = DbTraceDataBase::UnitTrackList;

struct Options {
    int64_t tasks = 1000000;
    int64_t samples = 1000000;
    int64_t threadingRows = 1000000;
    int rounds = 5;
    std::filesystem::path dataFolder;
};

// Runs a script of scripts/ into `path` unless the file is there.
void Generate(const std::string& path, const std::string& script, std::vector<std::string> arguments)
{
    if (std::filesystem::exists(path)) {
        return;
    }
    const std::string partial = path + ".partial";
    arguments.insert(arguments.end(), {"--seed", "7", "--out", partial});
    std::cout << "generating " << path << " ..." << std::endl;
    if (Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/" + script, arguments) != 0) {
        throw std::runtime_error("the generator failed: " + script);
    }
    std::filesystem::rename(partial, path);
}

std::string ProfilerFile(const Options& options)
{
    const std::string path = (options.dataFolder / ("lanes_" + std::to_string(options.tasks) + "_" +
                                                    std::to_string(options.samples) + "_seed7.db"))
                                 .string();
    const std::string hundredth = std::to_string(std::max<int64_t>(1, options.tasks / 100));
    Generate(path, "gen_profiler_db.py",
             {"--tasks", std::to_string(options.tasks), "--devices", "1", "--streams", "8", "--communication-ops",
              hundredth, "--linked-markers", hundredth, "--groups", "4", "--planes", "2", "--hbm-samples",
              std::to_string(options.samples)});
    // What the import adds before it asks for lanes (the generator writes the raw form): the
    // operators' device and the depth columns. Both are done once per file.
    auto database = DbTraceDataBase::OpenStandalone(path);
    if (!database || !database->InitCommunicationOpDeviceId()) {
        throw std::runtime_error("cannot prepare " + path);
    }
    database->InitOverlapAnalysisTable();
    return path;
}

std::string ThreadingFile(const Options& options)
{
    const std::string path =
        (options.dataFolder / ("threading_" + std::to_string(options.threadingRows) + "_seed7.db")).string();
    Generate(path, "gen_threading_db.py", {"--metric-rows", std::to_string(options.threadingRows)});
    return path;
}

double Baseline(DbTraceDataBase& database, const std::string& sql, int rounds)
{
    return Bench::MedianMs(rounds, [&] {
        auto statement = database.CreatePreparedStatement(sql);
        auto rows = statement ? statement->ExecuteQuery() : nullptr;
        while (rows && rows->Next()) {
        }
    });
}

size_t CountNodes(const UnitTrackList& nodes)
{
    size_t count = nodes.size();
    for (const auto& node : nodes) {
        count += CountNodes(node->children);
    }
    return count;
}

void Row(const std::string& name, double ms, double baselineMs)
{
    std::printf("| %s | %.1f ms | %.2f |\n", name.c_str(), ms, ms / baselineMs);
}

void MeasureProfiler(const Options& options)
{
    const std::string path = ProfilerFile(options);
    auto database = DbTraceDataBase::OpenStandalone(path);
    if (!database) {
        throw std::runtime_error("cannot open " + path);
    }
    database->InitStringsCache();
    const int rounds = options.rounds;
    const double baseline = Baseline(*database, "SELECT streamId, MAX(depth) FROM TASK GROUP BY streamId", rounds);
    UnitTrackList lanes;
    database->QueryUnitMetadata("0", lanes);
    std::printf("\nprofiler file: %lld tasks, %lld HBM samples; %zu lane nodes\n",
                static_cast<long long>(options.tasks), static_cast<long long>(options.samples), CountNodes(lanes));
    std::printf("| step (median of %d) | time | / baseline |\n|---|---|---|\n", rounds);
    Row("baseline: SELECT streamId, MAX(depth) FROM TASK GROUP BY streamId", baseline, baseline);
    const auto builder = [&](const std::string& name, const std::function<void(UnitTrackList&)>& work) {
        Row(name, Bench::MedianMs(rounds, [&] {
                UnitTrackList out;
                work(out);
            }),
            baseline);
    };
    builder("QueryUnitMetadata", [&](UnitTrackList& out) { database->QueryUnitMetadata("0", out); });
    builder("QueryHostThreadTracks", [&](UnitTrackList& out) { database->QueryHostThreadTracks("0", out); });
    builder("QueryHardwareStreamTracks", [&](UnitTrackList& out) { database->QueryHardwareStreamTracks("0", out); });
    builder("QueryCommunicationTracks", [&](UnitTrackList& out) { database->QueryCommunicationTracks("0", out); });
    builder("QueryDpuTracks + QueryCcuTracks", [&](UnitTrackList& out) {
        database->QueryDpuTracks("0", out);
        database->QueryCcuTracks("0", out);
    });
    builder("QueryHostCounterMetadata", [&](UnitTrackList& out) { database->QueryHostCounterMetadata("0", out); });
    builder("QueryDeviceCounterMetadata", [&](UnitTrackList& out) { database->QueryDeviceCounterMetadata("0", out); });
    Row("QueryHardwareThreadModelIds", Bench::MedianMs(rounds, [&] { database->QueryHardwareThreadModelIds(); }),
        baseline);
}

void MeasureThreading(const Options& options)
{
    const std::string path = ThreadingFile(options);
    auto database = DbTraceDataBase::OpenStandalone(path);
    if (!database) {
        throw std::runtime_error("cannot open " + path);
    }
    const int rounds = options.rounds;
    const double baseline = Baseline(*database, "SELECT tid_id, MAX(ts) FROM HOST_CORE_METRIC GROUP BY tid_id", rounds);
    UnitTrackList lanes;
    database->QueryUnitMetadata("0", lanes);
    std::printf("\nthreading-analysis file: %lld metric rows; %zu lane nodes\n",
                static_cast<long long>(options.threadingRows), CountNodes(lanes));
    std::printf("| step (median of %d) | time | / baseline |\n|---|---|---|\n", rounds);
    Row("baseline: SELECT tid_id, MAX(ts) FROM HOST_CORE_METRIC GROUP BY tid_id", baseline, baseline);
    Row("QueryUnitMetadata", Bench::MedianMs(rounds, [&] {
            UnitTrackList out;
            database->QueryUnitMetadata("0", out);
        }),
        baseline);
    Row("QueryThreadStateBucketWidths (all threads)",
        Bench::MedianMs(rounds, [&] { database->QueryThreadStateBucketWidths(0, "", ""); }), baseline);
    Row("QueryLlcBucketWidth", Bench::MedianMs(rounds, [&] { database->QueryLlcBucketWidth(); }), baseline);
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownPairs(argc, argv, {"tasks", "samples", "threading-rows", "rounds", "data"});
    options.tasks = Bench::PairNumber(argc, argv, "tasks", options.tasks);
    options.samples = Bench::PairNumber(argc, argv, "samples", options.samples);
    options.threadingRows = Bench::PairNumber(argc, argv, "threading-rows", options.threadingRows);
    options.rounds = std::max(1, Bench::PairNumber(argc, argv, "rounds", options.rounds));
    options.dataFolder = Bench::PairText(argc, argv, "data", Bench::DefaultDataFolder(argv[0]).string());
    std::filesystem::create_directories(options.dataFolder);
    return options;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = ParseOptions(argc, argv);
        MeasureProfiler(options);
        MeasureThreading(options);
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return 0;
}
