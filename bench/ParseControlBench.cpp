// How long the synchronous parse-control commands hold the message thread:
//   - "remote/delete" with 16 completed ranks left (one extremum query per database);
//   - "remote/reset" in the middle of a large JSON trace import (the resets wait for the
//     running parse tasks).
//
//   bench_ParseControlBench [--ranks=16] [--rank-bytes=67108864] [--big-bytes=1073741824]
//                           [--seed=7] [--repeats=5]
//
// Traces come from the seeded generator (scripts/gen_json_trace.py, framework-profiler shape)
// in a temporary folder removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchBasics.h"
#include "common/ParseStatusManager.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/import/trace/SharedTraceParsers.h"
#include "modules/timeline/handler/RemoteDeleteHandler.h"
#include "modules/timeline/handler/ResetWindowHandler.h"
#include "protocol/TimelineRequests.h"
#include "tests/support/ImportOwner.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace Vorn::Module;
using namespace Vorn::Module::Timeline;
using TraceImportTest::ImportOwner;

// Sizes are in bytes: 67108864 is 64 MiB for each rank of the delete case, and 1073741824 is 1 GiB
// for the single trace of the reset case. `ranks`, `rankBytes` and `repeats` affect the delete
// case only, `bigBytes` the reset case only, and `seed` both.
struct Options {
    int ranks = 16;
    int64_t rankBytes = 67108864;
    int64_t bigBytes = 1073741824;
    int64_t seed = 7;
    int repeats = 5;
};

// Hands each field's initial value to the lookup as its fallback, so the defaults are kept in one
// place, the struct.
Options ParseOptions(int argc, char** argv)
{
    Options options;
    options.ranks = Bench::ArgNumber(argc, argv, "ranks", options.ranks);
    options.rankBytes = Bench::ArgNumber(argc, argv, "rank-bytes", options.rankBytes);
    options.bigBytes = Bench::ArgNumber(argc, argv, "big-bytes", options.bigBytes);
    options.seed = Bench::ArgNumber(argc, argv, "seed", options.seed);
    options.repeats = Bench::ArgNumber(argc, argv, "repeats", options.repeats);
    return options;
}

// Blocks until the script has exited, so its run time stays out of the measurements as long as
// callers start their clocks afterwards. A nonzero exit code becomes an exception, which ends the
// whole run in `main`.
std::string Generate(const std::filesystem::path& path, int64_t bytes, int64_t seed)
{
    if (Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_json_trace.py",
                                        {"--shape", "real", "--size", std::to_string(bytes), "--seed",
                                         std::to_string(seed), "--out", path.string()}) != 0) {
        throw std::runtime_error("the generator failed");
    }
    return path.string();
}

// Times `HandleRequest` alone: the handler is built before the clock starts, and the request,
// owned by this function, is destroyed after the duration has been taken. The call runs on the
// calling thread, so the result is the time that thread was held.
template <typename Handler>
Clock::duration TimeHandler(std::unique_ptr<Vorn::Protocol::Request> request)
{
    Handler handler;
    const auto start = Clock::now();
    handler.HandleRequest(request);
    return Clock::now() - start;
}

// Imports one generated trace under `ranks` different ids, each with its own database: 16 ranks of
// 64 MiB need a single 64 MiB input. The deletes are timed only after every rank has reported, so
// no parse of this case runs beside them.
void MeasureDelete(const Options& options, const std::filesystem::path& folder)
{
    const std::string trace = Generate(folder / "rank.json", options.rankBytes, options.seed);
    auto& parser = GetTraceFileParser(ParseTaskPool::Instance());
    ImportOwner owner(parser);
    const auto importStart = Clock::now();
    for (int rank = 0; rank < options.ranks; ++rank) {
        const std::string rankId = "rank-" + std::to_string(rank);
        const std::string dbPath = (folder / (rankId + ".db")).string();
        parser.Parse({trace}, rankId, trace, ImportOwner::Register(rankId, dbPath));
    }
    if (!owner.WaitForReports(static_cast<size_t>(options.ranks))) {
        throw std::runtime_error("the ranks did not finish");
    }
    // The size printed is the one asked of the generator, not one read back from the file.
    std::printf("imported %d ranks of %lld bytes in %.1f s\n", options.ranks,
                static_cast<long long>(options.rankBytes), Bench::Milliseconds(Clock::now() - importStart) / 1000);
    std::vector<double> times;
    for (int i = 0; i < options.repeats; ++i) {
        // Each repeat needs a new request, because the previous one was moved into `TimeHandler`.
        auto request = std::make_unique<Vorn::Protocol::RemoteDeleteRequest>();
        times.push_back(Bench::Milliseconds(TimeHandler<RemoteDeleteHandler>(std::move(request))));
    }
    std::sort(times.begin(), times.end());
    // With the times sorted, 5 repeats give index 2, the third smallest; an even count such as 4
    // also gives index 2, the upper of the middle pair.
    std::printf("remote/delete, %d ranks left: median %.2f ms, min %.2f ms, max %.2f ms\n", options.ranks,
                times[times.size() / 2], times.front(), times.back());
    // The parsers are reset before their database files are removed, and all of it happens before
    // the next case starts its own import.
    ResetWindowHandler::ResetParsers();
    for (int rank = 0; rank < options.ranks; ++rank) {
        std::filesystem::remove(folder / ("rank-" + std::to_string(rank) + ".db"));
    }
    std::filesystem::remove(trace);
}

// Takes a single sample, whatever `repeats` says, since the reset is meant to hit an import that
// is still running and another sample would need a new import.
void MeasureResetDuringImport(const Options& options, const std::filesystem::path& folder)
{
    // Another seed than the delete case uses: 8 with the default of 7.
    const std::string trace = Generate(folder / "big.json", options.bigBytes, options.seed + 1);
    auto& parser = GetTraceFileParser(ParseTaskPool::Instance());
    ImportOwner owner(parser);
    const auto importStart = Clock::now();
    parser.Parse({trace}, "big", trace, ImportOwner::Register("big", (folder / "big.db").string()));
    // Reset once the chunks are well under way.
    while (true) {
        const auto progress = owner.Progress();
        if (!progress.empty() && progress.back().percent >= 30) {
            break;
        }
        // A report before 30 percent was seen means the import is already over, so there is
        // nothing left to interrupt; failing here also keeps the loop from waiting forever.
        if (!owner.Reports().empty()) {
            throw std::runtime_error("the import ended before the reset");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Read before the reset starts, so the two printed figures do not overlap: how far the import
    // had come, then how long the reset took.
    const double into = Bench::Milliseconds(Clock::now() - importStart);
    const auto held = TimeHandler<ResetWindowHandler>(std::make_unique<Vorn::Protocol::ResetWindowRequest>());
    std::printf("remote/reset %.0f ms into the import of %lld bytes: held the thread %.1f ms\n", into,
                static_cast<long long>(options.bigBytes), Bench::Milliseconds(held));
    std::filesystem::remove(folder / "big.db");
    std::filesystem::remove(trace);
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    // The session and the folder are declared outside the `try`, so they outlive both cases and
    // are still cleaned up when one throws.
    Vorn::Test::SessionScope session;
    Vorn::Test::TempDir folder("pendrask-parse-control-bench");
    try {
        // Runs first and removes its trace at the end, so the two generated inputs are not on disk
        // together. If it throws, the reset case is skipped.
        MeasureDelete(options, folder.Path());
        MeasureResetDuringImport(options, folder.Path());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
