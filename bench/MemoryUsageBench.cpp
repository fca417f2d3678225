// "Memory/view/memoryUsage" as the front end meets it, on one imported rank of --records
// memory records (component "ZEVK+QORM", device 0, one microsecond apart): the first request
// of a key (read from the database, thinned, cached) against a zoom into a tenth of the curve
// answered from the cache, in the same run. A "Component" request before each "Overall" one
// moves the one-entry cache away, so that every first "Overall" request misses.
//
//   bench_MemoryUsageBench [--records=1000000] [--runs=5]
//
// The backend is the real one, over the WebSocket; the files live in a temporary folder.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchBasics.h"
#include "tests/support/MemoryViewSession.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int64_t records = 1000000;
    int runs = 5;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"records", "runs"});
    options.records = Bench::ArgNumber(argc, argv, "records", options.records);
    options.runs = Bench::ArgNumber(argc, argv, "runs", options.runs);
    return options;
}

// Seconds of one request; the answer must be a success.
double Timed(Vorn::Test::MemoryViewSession& session, const std::string& params, size_t& lines)
{
    const auto start = Clock::now();
    const auto answer = session.Ask("Memory/view/memoryUsage", params);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!answer.IsObject() || !answer["result"].GetBool()) {
        throw std::runtime_error("memory view failed");
    }
    lines = answer["body"]["lines"].Size();
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    Vorn::Test::TempDir data("pendrask-bench-memory-usage");
    const auto folder = data.Path() / "job";
    Vorn::Test::MemoryRankFiles files;
    Vorn::Test::WriteMemoryRank(folder, files);
    {
        std::ofstream out(folder / "memory_record.csv", std::ios::trunc);
        out << Vorn::Test::MEMORY_RECORD_CSV_HEADER << "\n";
        for (int64_t i = 0; i < options.records; ++i) {
            out << "ZEVK+QORM," << (10 + i) << "," << (i % 997) << "," << (i % 1009) << ",0.5,s1,NPU:0\n";
        }
    }
    Vorn::Test::MemoryViewSession session;
    const auto importStart = Clock::now();
    const auto ranks = session.Import("job", folder, 1);
    if (ranks.empty()) {
        std::cerr << "import failed\n" << session.Server().ReadLog();
        return 1;
    }
    const double importSeconds = std::chrono::duration<double>(Clock::now() - importStart).count();
    const double lastMs = static_cast<double>(options.records - 1) / 1000.0;
    const std::string window = R"("start":")" + std::to_string(lastMs * 0.45) + R"(","end":")" +
                               std::to_string(lastMs * 0.55) + "\"";
    std::vector<double> misses;
    std::vector<double> hits;
    size_t missLines = 0;
    size_t hitLines = 0;
    for (int run = 0; run < options.runs; ++run) {
        // The "Component" request only moves the cache to another key.
        size_t otherLines = 0;
        Timed(session, Vorn::Test::RankParams(ranks.front(), R"("type":"Component")"), otherLines);
        const std::string key = R"("type":"Overall")";
        misses.push_back(Timed(session, Vorn::Test::RankParams(ranks.front(), key), missLines));
        hits.push_back(Timed(session, Vorn::Test::RankParams(ranks.front(), key + "," + window), hitLines));
    }
    const double miss = Bench::Median(misses);
    const double hit = Bench::Median(hits);
    std::printf("records %lld, import %.2f s\n", static_cast<long long>(options.records), importSeconds);
    std::printf("first request (database, thinned to %zu rows): %.3f s (median of %zu)\n", missLines, miss,
                misses.size());
    std::printf("cached window of a tenth (%zu rows): %.4f s (median of %zu)\n", hitLines, hit, hits.size());
    std::printf("first over cached: %.1fx\n", hit > 0 ? miss / hit : 0.0);
    return 0;
}
