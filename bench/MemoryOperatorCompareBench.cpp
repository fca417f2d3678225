// "Memory/view/operator" in compare mode as the front end meets it: two imported ranks of
// --rows operator rows each (1000 names, device 0), one made the baseline with
// "global/setBaseline"; the compare page sorted by size (its first request reads both sides'
// rows and pairs them; later ones are cut from what is kept), then the first page of each new
// order (allocation and release times, name, duration, each both ways) and its repeat, against
// the plain first page of the same rank and a bare read of both sides' rows (every stored column
// stepped once, in this process) in the same run, with the backend's peak RSS before and after
// the comparisons. --backend runs another build of the backend (old against new). --records and
// --modules give each rank that many memory records and module samples beside its operators, as
// a profiler writes them: their reads share the cores with the comparison's. The log lines of a
// number that did not convert are counted at the end. --shape=basic|full takes each rank's files
// from scripts/gen_memory_csv.py instead (--rows operators and records, a tenth as many module
// samples; seeds 3 and 0), whose names and times are the profiler's kind.
//
//   bench_MemoryOperatorCompareBench [--rows=1000000] [--runs=3] [--pause=SECONDS] [--records=1]
//                                    [--modules=0] [--shape=basic|full] [--backend=<program>]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/BenchBasics.h"
#include "bench/OperatorRowsBareRead.h"
#include "bench/ProcessMemory.h"
#include "tests/support/MemoryCsvFixture.h"
#include "tests/support/MemoryViewSession.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int64_t rows = 1000000;
    int64_t records = 1;
    int64_t modules = 0;
    int runs = 3;
    std::string shape;  // of the generated files; none: the rows written here
    std::string backend = PENDRASK_TEST_SERVER;
    // Seconds between the baseline's answer and the first request, as a user takes to look.
    double pause = 0;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"rows", "runs", "pause", "records", "modules", "shape", "backend"});
    options.rows = Bench::ArgNumber(argc, argv, "rows", options.rows);
    options.runs = Bench::ArgNumber(argc, argv, "runs", options.runs);
    options.records = std::max<int64_t>(1, Bench::ArgNumber(argc, argv, "records", options.records));
    options.modules = std::max<int64_t>(0, Bench::ArgNumber(argc, argv, "modules", options.modules));
    options.pause = Bench::ArgNumber(argc, argv, "pause", options.pause);
    options.backend = Bench::ArgText(argc, argv, "backend", options.backend);
    options.shape = Bench::ArgText(argc, argv, "shape", options.shape);
    if (!options.shape.empty() && options.shape != "basic" && options.shape != "full") {
        throw std::invalid_argument("--shape is basic or full");
    }
    return options;
}

void WriteOperators(const std::filesystem::path& file, int64_t rows, int seed)
{
    std::ofstream out(file, std::ios::trunc);
    out << Vorn::Test::MEMORY_OPERATOR_HEADER << "\n";
    for (int64_t i = 0; i < rows; ++i) {
        const int64_t allocation = 10 + i;
        out << "op" << ((i * 7 + seed) % 1000) << "," << ((i * 13 + seed) % 4096) << "," << allocation << ","
            << (allocation + 5) << ",," << "5,5,1,2,0.5,1,2,0.5,s1,NPU:0\n";
    }
}

// Memory records of the five components, one every 10 us, and module samples of six modules.
void AddRecordsAndModules(Vorn::Test::MemoryRankFiles& files, int64_t records, int64_t modules)
{
    static const char* const COMPONENTS[] = {"ZEVK+QORM", "APP", "ZEVK", "QORM", "WORKSPACE"};
    static const char* const MODULES[] = {"LOGGER", "MEDIA", "RUNTIME", "TRELL", "FUSION", "GRAPH"};
    files.records.clear();
    for (int64_t i = 0; i < records; ++i) {
        const double allocated = 256.0 + static_cast<double>(i % 4099) / 8;
        files.records.push_back(std::string(COMPONENTS[i % 5]) + "," + std::to_string(10 + i * 10) + "," +
                                std::to_string(allocated) + "," + std::to_string(allocated + 128) + "," +
                                std::to_string(allocated * 0.9) + ",s1,NPU:0");
    }
    if (modules > 0) {
        files.modules.emplace();
        for (int64_t i = 0; i < modules; ++i) {
            files.modules->push_back(std::string(MODULES[i % 6]) + "," + std::to_string(10 + i * 1000) + "," +
                                     std::to_string(1 + (i * 37) % 4096) + ",NPU:0");
        }
    }
}

double Timed(Vorn::Test::MemoryViewSession& session, const std::string& params)
{
    const auto start = Clock::now();
    const auto answer = session.Ask("Memory/view/operator", params);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!answer.IsObject()) {
        throw std::runtime_error("no answer to the operator view in time");
    }
    if (!answer["result"].GetBool()) {
        throw std::runtime_error("operator view failed: " + Vorn::Test::JsonText(answer["error"]));
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    Vorn::Test::TempDir data("pendrask-bench-memory-compare");
    Vorn::Test::MemoryViewSession session(options.backend);
    Vorn::Test::MemoryRankFiles files;
    AddRecordsAndModules(files, options.records, options.modules);
    std::vector<std::string> ranks;
    for (const std::string project : {"base", "cur"}) {
        const auto folder = data.Path() / project;
        Vorn::Test::WriteMemoryRank(folder, files);
        const int seed = project == "base" ? 3 : 0;
        if (options.shape.empty()) {
            WriteOperators(folder / "operator_memory.csv", options.rows, seed);
        } else if (!Vorn::Test::GenerateMemoryCsv(folder, seed,
                                                  {"--rows", std::to_string(options.rows), "--shape", options.shape})) {
            std::cerr << "the generator failed\n";
            return 1;
        }
        ranks = session.Import(project, folder, 1);
        if (ranks.empty()) {
            std::cerr << "import failed\n" << session.Server().ReadLog();
            return 1;
        }
    }
    if (!session.SetBaseline("base", data.Path() / "base", "cur")) {
        std::cerr << "baseline failed\n" << session.Server().ReadLog();
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(options.pause));
    const double before = Vorn::Bench::ReadProcessMemory(session.Server().Pid()).peakMiB;
    const std::string plain =
        Vorn::Test::RankParams(ranks.front(), R"("type":"Overall","currentPage":1,"pageSize":10)");
    const std::string compare = Vorn::Test::RankParams(
        ranks.front(), R"("type":"Overall","isCompare":true,"orderBy":"size","order":"descend","currentPage":1,)"
                       R"("pageSize":10)");
    std::vector<double> plainTimes;
    std::vector<double> compareTimes;
    for (int run = 0; run < options.runs; ++run) {
        plainTimes.push_back(Timed(session, plain));
        compareTimes.push_back(Timed(session, compare));
    }
    // New orders of the same comparison: each first request, then its repeat.
    std::vector<std::pair<std::string, std::pair<double, double>>> orders;
    for (const std::string order : {"allocationTime", "releaseTime", "name", "duration"}) {
        for (const char* direction : {"descend", "ascend"}) {
            const std::string params = Vorn::Test::RankParams(
                ranks.front(), R"("type":"Overall","isCompare":true,"orderBy":")" + order + R"(","order":")" +
                                   direction + R"(","currentPage":1,"pageSize":10)");
            const double first = Timed(session, params);
            orders.push_back({order + " " + direction, {first, Timed(session, params)}});
        }
    }
    const double after = Vorn::Bench::ReadProcessMemory(session.Server().Pid()).peakMiB;
    double bare = 0;
    for (const std::string project : {"cur", "base"}) {
        bare += Vorn::Bench::BareOperatorRead(Vorn::Bench::ImportedMemoryDatabase(data.Path() / project));
    }
    const double plainSeconds = Bench::Median(plainTimes);
    const double compareSeconds = Bench::Median(compareTimes);
    std::printf("rows per side %lld, memory records %lld, module samples %lld\n", static_cast<long long>(options.rows),
                static_cast<long long>(options.records), static_cast<long long>(options.modules));
    std::printf("plain first page: %.3f s; compare page (sorted by size): %.3f s (median of %d); ratio %.1f\n",
                plainSeconds, compareSeconds, options.runs, plainSeconds > 0 ? compareSeconds / plainSeconds : 0.0);
    // The first request of each builds what the later ones are cut from.
    std::printf("first requests: plain page %.3f s; compare page (builds the pairs) %.3f s\n", plainTimes.front(),
                compareTimes.front());
    for (const auto& [order, times] : orders) {
        std::printf("compare by %-24s first %.3f s, repeat %.3f s\n", order.c_str(), times.first, times.second);
    }
    std::printf("bare read of both sides' rows, one after the other (baseline): %.3f s\n", bare);
    std::printf("backend peak RSS: %.0f MiB before the comparisons, %.0f MiB after\n", before, after);
    // Where the first compare page's wait went: the reads ahead that took long, as the backend logged them.
    for (const std::string& line : session.LogLines("A read ahead ended")) {
        std::printf("  %s\n", line.c_str());
    }
    std::vector<std::string> unconverted = session.LogLines("ut of range");
    for (const std::string& line : session.LogLines("Invalid argument")) {
        unconverted.push_back(line);
    }
    std::printf("log lines of numbers that did not convert: %zu\n", unconverted.size());
    for (size_t i = 0; i < std::min<size_t>(3, unconverted.size()); ++i) {
        std::printf("  %s\n", unconverted[i].c_str());
    }
    return 0;
}
