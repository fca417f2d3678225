// "Memory/view/operator" in compare mode as the front end meets it: two imported ranks of
// --rows operator rows each (1000 names, device 0), one made the baseline with
// "global/setBaseline"; the compare page (the pairing built from a narrow read of both tables,
// sorted by size, the page read by id; later requests cut from the kept ids) against the plain first page of the same rank in the same run, with the backend's
// peak RSS before and after the comparisons.
//
//   bench_MemoryOperatorCompareBench [--rows=1000000] [--runs=3]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ProcessMemory.h"
#include "tests/support/MemoryViewSession.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int64_t rows = 1000000;
    int runs = 3;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string value = arg.substr(arg.find('=') + 1);
        if (arg.rfind("--rows=", 0) == 0) {
            options.rows = std::stoll(value);
        } else if (arg.rfind("--runs=", 0) == 0) {
            options.runs = std::stoi(value);
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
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

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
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
    Vorn::Test::MemoryViewSession session;
    Vorn::Test::MemoryRankFiles files;
    files.records = {"ZEVK+QORM,10,1,2,0.5,s1,NPU:0"};
    std::vector<std::string> ranks;
    for (const std::string project : {"base", "cur"}) {
        const auto folder = data.Path() / project;
        Vorn::Test::WriteMemoryRank(folder, files);
        WriteOperators(folder / "operator_memory.csv", options.rows, project == "base" ? 3 : 0);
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
    const double after = Vorn::Bench::ReadProcessMemory(session.Server().Pid()).peakMiB;
    const double plainSeconds = Median(plainTimes);
    const double compareSeconds = Median(compareTimes);
    std::printf("rows per side %lld\n", static_cast<long long>(options.rows));
    std::printf("plain first page: %.3f s; compare page (sorted by size): %.3f s (median of %d); ratio %.1f\n",
                plainSeconds, compareSeconds, options.runs, plainSeconds > 0 ? compareSeconds / plainSeconds : 0.0);
    // The first request of each builds what the later ones are cut from.
    std::printf("first requests: plain page %.3f s; compare page (builds the pairs) %.3f s\n", plainTimes.front(),
                compareTimes.front());
    std::printf("backend peak RSS: %.0f MiB before the comparisons, %.0f MiB after\n", before, after);
    return 0;
}
