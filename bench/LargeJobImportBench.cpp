// Jobs of many small profiler-database ranks as a user meets them: the release backend, one
// WebSocket client sending "import/action", then "parse/cards" for every held-back card (more
// than 16 ranks wait for it), the clock stopped at "allPagesSuccess". Every rank is the
// profiler builder's sample rank on a host of its own.
//
//   bench_LargeJobImportBench [--ranks=64,256]
//
// PENDRASK_LARGE_JOB_RANKS works as --ranks (an argument wins). Each count is imported by a
// fresh backend in a fresh temporary folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/ServerLog.h"
#include "tests/support/BackendSession.h"
#include "tests/support/LargeJob.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<size_t> ParseRanks(int argc, char** argv)
{
    std::string list = "64,256";
    if (const char* fromEnvironment = std::getenv("PENDRASK_LARGE_JOB_RANKS")) {
        list = fromEnvironment;
    }
    const std::string option = "--ranks=";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(option, 0) != 0) {
            throw std::invalid_argument("unknown option " + argument);
        }
        list = argument.substr(option.size());
    }
    std::vector<size_t> ranks;
    std::stringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
        ranks.push_back(std::stoul(item));
    }
    return ranks;
}

// Seconds from "import/action" to "allPagesSuccess", and the "parse/success" events seen.
std::pair<double, size_t> ImportJob(size_t ranks)
{
    Vorn::Test::TempDir work("bench-large-job");
    const fs::path job = work.Path() / "job";
    for (size_t rank = 0; rank < ranks; ++rank) {
        Vorn::Test::WriteProfilerDbRank(job, rank);
    }
    Vorn::Test::BackendSession backend({}, PENDRASK_SERVER);
    if (!backend.IsReady()) {
        throw std::runtime_error("the backend did not start");
    }
    const auto started = Clock::now();
    const auto cards = Vorn::Test::StartLargeImport(backend, "job", job);
    if (cards.size() != ranks) {
        throw std::runtime_error("the reply named " + std::to_string(cards.size()) + " cards");
    }
    const auto messages = Vorn::Test::AwaitAllPages(backend, std::chrono::minutes(10));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (messages.empty()) {
        throw std::runtime_error("no allPagesSuccess");
    }
    return {seconds, Vorn::Test::BackendSession::Cards(messages).size()};
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        for (const size_t ranks : ParseRanks(argc, argv)) {
            const auto [seconds, parsed] = ImportJob(ranks);
            std::printf("%zu ranks: %.2f s to allPagesSuccess (%.1f ms a rank), %zu parse/success\n", ranks, seconds,
                        1000.0 * seconds / static_cast<double>(ranks), parsed);
            if (parsed != ranks) {
                return 1;
            }
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_LargeJobImportBench: %s\n", error.what());
        return 1;
    }
}
