// "Memory/view/operator" as the front end meets it, at --rows operator rows per side: two
// imported text ranks (1000 names, device 0), one made the baseline with "global/setBaseline".
// Plain: page 1, page 2, a later page and the first page of each sortable order (each the first
// request of its order, then a later page of it), then page 1 of the first order again; compare:
// page 1, page 2, sorted by size page 1 and 2, the first page of each new order (allocation and
// release times, name, duration), a later page of one and repeats. Each figure is one request
// over the WebSocket, with the backend's peak RSS after the plain and after the compare
// requests; the baseline of the same run is a bare read of one side's rows (every stored column
// stepped once) in this process. --backend runs another build of the backend (old against new).
//
//   bench_MemoryOperatorTableBench [--rows=1000000] [--backend=<program>]

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchBasics.h"
#include "bench/OperatorRowsBareRead.h"
#include "bench/ProcessMemory.h"
#include "tests/support/MemoryViewSession.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int64_t rows = 1000000;
    std::string backend = PENDRASK_TEST_SERVER;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"rows", "backend"});
    options.rows = Bench::ArgNumber(argc, argv, "rows", options.rows);
    options.backend = Bench::ArgText(argc, argv, "backend", options.backend);
    return options;
}

// Sizes, times and releases with ties; one row in ten never released.
void WriteOperators(const std::filesystem::path& file, int64_t rows, int seed)
{
    std::ofstream out(file, std::ios::trunc);
    out << Vorn::Test::MEMORY_OPERATOR_HEADER << "\n";
    for (int64_t i = 0; i < rows; ++i) {
        const int64_t allocation = 10 + i;
        const std::string release = i % 10 == 0 ? "" : std::to_string(allocation + 5 + i % 97);
        out << "op" << ((i * 7 + seed) % 1000) << "," << ((i * 13 + seed) % 4096) << "," << allocation << ","
            << release << ",," << (i % 211) << ",5,1,2,0.5,1,2,0.5,s" << (i % 3) << ",NPU:0\n";
    }
}

void Measure(Vorn::Test::MemoryViewSession& session, const std::string& rank, const std::string& label,
             const std::string& more)
{
    const auto start = Clock::now();
    const auto answer = session.Ask("Memory/view/operator", Vorn::Test::RankParams(rank, more));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!answer.IsObject() || !answer["result"].GetBool()) {
        const std::string why = answer.IsObject() ? Vorn::Test::JsonText(answer) : "no answer";
        throw std::runtime_error(label + " failed: " + why);
    }
    std::printf("%-44s %8.3f s  (total %lld)\n", label.c_str(), seconds,
                static_cast<long long>(answer["body"]["totalNum"].GetInt64()));
}

std::string Page(int64_t page, const std::string& order = "", bool compare = false)
{
    std::string text = R"("type":"Overall","pageSize":10,"currentPage":)" + std::to_string(page);
    if (!order.empty()) {
        text += R"(,"orderBy":")" + order + R"(","order":"descend")";
    }
    return compare ? text + R"(,"isCompare":true)" : text;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    const int64_t rows = options.rows;
    Vorn::Test::TempDir data("pendrask-bench-memory-table");
    Vorn::Test::MemoryViewSession session(options.backend);
    if (!session.IsReady()) {
        std::cerr << "the backend did not start\n" << session.Server().ReadLog();
        return 1;
    }
    Vorn::Test::MemoryRankFiles files;
    files.records = {"ZEVK+QORM,10,1,2,0.5,s1,NPU:0"};
    std::vector<std::string> ranks;
    for (const std::string project : {"base", "cur"}) {
        const auto folder = data.Path() / project;
        Vorn::Test::WriteMemoryRank(folder, files);
        WriteOperators(folder / "operator_memory.csv", rows, project == "base" ? 3 : 0);
        std::vector<Vorn::Test::NamedMessage> messages;
        ranks = session.Import(project, folder, 1, &messages);
        if (ranks.empty()) {
            std::cerr << "import failed after " << messages.size() << " messages\n" << session.Server().ReadLog();
            return 1;
        }
    }
    const std::string rank = ranks.front();
    std::printf("rows per side %lld\n", static_cast<long long>(rows));
    std::printf("%-44s %8.3f s\n", "bare read of one side's rows (baseline)",
                Vorn::Bench::BareOperatorRead(Vorn::Bench::ImportedMemoryDatabase(data.Path() / "cur")));
    const int64_t later = rows / 20;
    Measure(session, rank, "plain page 1", Page(1));
    Measure(session, rank, "plain page 2", Page(2));
    Measure(session, rank, "plain page " + std::to_string(later), Page(later));
    for (const std::string order : {"name", "size", "allocationTime", "releaseTime", "activeReleaseTime",
                                    "duration", "activeDuration", "allocationTotalAllocated", "streamPtr"}) {
        Measure(session, rank, "plain " + order + " page 1", Page(1, order));
        Measure(session, rank, "plain " + order + " page " + std::to_string(later), Page(later, order));
    }
    Measure(session, rank, "plain name page 1 again", Page(1, "name"));
    std::printf("backend peak RSS after the plain pages: %.0f MiB\n",
                Vorn::Bench::ReadProcessMemory(session.Server().Pid()).peakMiB);

    const auto setStart = std::chrono::steady_clock::now();
    if (!session.SetBaseline("base", data.Path() / "base", "cur")) {
        std::cerr << "baseline failed\n" << session.Server().ReadLog();
        return 1;
    }
    std::printf("%-44s %8.3f s\n", "global/setBaseline, to its memory view's answer",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - setStart).count());
    Measure(session, rank, "compare page 1", Page(1, "", true));
    Measure(session, rank, "compare page 2", Page(2, "", true));
    Measure(session, rank, "compare by size page 1", Page(1, "size", true));
    Measure(session, rank, "compare by size page 2", Page(2, "size", true));
    for (const std::string order : {"allocationTime", "releaseTime", "name", "duration", "activeReleaseTime"}) {
        Measure(session, rank, "compare by " + order + " page 1", Page(1, order, true));
    }
    Measure(session, rank, "compare by allocationTime page " + std::to_string(later),
            Page(later, "allocationTime", true));
    Measure(session, rank, "compare page 1 again", Page(1, "", true));
    Measure(session, rank, "compare by allocationTime page 1 again", Page(1, "allocationTime", true));
    std::printf("backend peak RSS after the compare pages: %.0f MiB\n",
                Vorn::Bench::ReadProcessMemory(session.Server().Pid()).peakMiB);
    return 0;
}
