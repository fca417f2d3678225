// The timeline of an operator bin file imported by the source file parser (TIMELINE blocks split
// into ranges, parsed in simulation mode on its pool of four threads, flush, depths, indexes),
// against the same events imported as one JSON trace file by the simulation trace parser in the
// same run. Both roads share the splitter, the event parser and the database writer; the ratio
// shows what the bin file's blocks cost.
//
//   bench_SourceBinImportBench [--bytes=1073741824] [--blocks=4] [--seed=7]
//
// The files come from the seeded generator (scripts/gen_operator_bin.py) in a temporary folder
// that is removed at the end.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "bench/BenchBasics.h"
#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "modules/import/trace/TraceFileSimulationParser.h"
#include "modules/source/SourceFileParser.h"
#include "tests/support/ImportOwner.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace Vorn::Module;

struct Options {
    int64_t bytes = 1073741824;
    int blocks = 4;
    int64_t seed = 7;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"bytes", "blocks", "seed"});
    options.bytes = Bench::ArgNumber(argc, argv, "bytes", options.bytes);
    options.blocks = Bench::ArgNumber(argc, argv, "blocks", options.blocks);
    options.seed = Bench::ArgNumber(argc, argv, "seed", options.seed);
    return options;
}

// Runs one parse to its report; the wall time from Parse to the report.
template <typename Start>
double TimeImport(FileParser& parser, Start start)
{
    TraceImportTest::ImportOwner owner(parser);
    const auto began = Clock::now();
    start();
    if (!owner.WaitForReports(1) || !owner.Reports().front().success) {
        throw std::runtime_error("the import failed: " +
                                 (owner.Reports().empty() ? std::string("no report") : owner.Reports().front().message));
    }
    return Bench::Seconds(Clock::now() - began);
}

void Run(const Options& options)
{
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    ParseStatusManager::Instance().SetImportResponded();
    Vorn::Test::TempDir dir("pendrask-bench-source-bin");
    const std::string bin = (dir.Path() / "op.bin").string();
    const std::string json = (dir.Path() / "op.json").string();
    auto began = Clock::now();
    if (Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_operator_bin.py",
                                        {"--timeline-bytes", std::to_string(options.bytes), "--blocks",
                                         std::to_string(options.blocks), "--seed", std::to_string(options.seed),
                                         "--out", bin, "--json-out", json}) != 0) {
        throw std::runtime_error("the generator failed");
    }
    std::printf("generated %lld bytes of bin file and %lld of JSON in %.1f s\n",
                static_cast<long long>(std::filesystem::file_size(bin)),
                static_cast<long long>(std::filesystem::file_size(json)), Bench::Seconds(Clock::now() - began));

    auto& source = Source::SourceFileParser::Instance();
    const std::string binDb = TraceImportTest::ImportOwner::Register("bin-rank", (dir.Path() / "bin.db").string());
    source.SetFilePath(bin);
    const double binSeconds = TimeImport(source, [&] { source.Parse({}, "bin-rank", bin, binDb); });
    source.WaitForTasks();

    auto& simulation = Timeline::TraceFileSimulationParser::Instance();
    const std::string jsonDb = TraceImportTest::ImportOwner::Register("json-rank", (dir.Path() / "json.db").string());
    const double jsonSeconds = TimeImport(simulation, [&] { simulation.Parse({json}, "json-rank", json, jsonDb); });
    simulation.WaitForTasks();

    std::printf("bin file import   %.2f s (%.1f MB/s)\n", binSeconds, static_cast<double>(options.bytes) / 1e6 / binSeconds);
    std::printf("JSON file import  %.2f s (%.1f MB/s)\n", jsonSeconds, static_cast<double>(options.bytes) / 1e6 / jsonSeconds);
    std::printf("ratio bin / JSON  %.2f (goal: at most 1.1)\n", binSeconds / jsonSeconds);
    source.Reset();
    simulation.Reset();
}

}  // namespace

int main(int argc, char** argv)
{
    return Bench::RunMain([&]() { Run(ParseOptions(argc, argv)); });
}
