// The backend's resident memory once an import has settled (its tail and its reads ahead done,
// the process quiet), against twice the input it read plus 64 MiB. Each case in a backend of its
// own, as a user meets it:
//   - service: a service folder whose --rows samples a service wrote into two source databases
//     (scripts/gen_service_db.py --sources 2), merged by the import, up to its
//     "parse/statisticCompleted";
//   - qlv: a curve folder of --rows rows (the same generator, no sources);
//   - memory: two memory ranks of --rows operators each, the second imported once the first is
//     in, up to its "parse/memoryCompleted";
//   - fusion: a profiler database of --rows tasks (scripts/gen_profiler_db.py, 60 % of kernels of
//     a fusion rule's types) up to "parse/operatorCompleted", then the first fusion advice page.
// The input is every file the backend was given, before the import wrote anything.
//
//   bench_SettledMemoryBench [--case=all|service|qlv|memory|fusion] [--rows=1000000]
//                            [--data=FOLDER] [--backend=PATH] [--hold=SECONDS]
//
// "--backend" names the backend to start (an old build, to run old and new in turn).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/ProcessMemory.h"
#include "bench/ProfilerBenchSupport.h"
#include "bench/ViewsOverWire.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "tests/support/MemoryViewSession.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr double GOAL_SLACK_MIB = 64;
size_t holdSeconds = 0;

double FolderMiB(const fs::path& folder)
{
    uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            bytes += entry.file_size();
        }
    }
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void Report(const char* name, double inputMiB, pid_t pid, double settledMiB)
{
    const double goal = 2 * inputMiB + GOAL_SLACK_MIB;
    const Vorn::Bench::ProcessMemory memory = Vorn::Bench::ReadProcessMemory(pid);
    std::fflush(stdout);
    std::printf("%s: input %.0f MiB, peak %.0f MiB, settled %.0f MiB (anonymous %.0f, files %.0f), goal %.0f MiB: %s; "
                "load %s\n",
                name, inputMiB, memory.peakMiB, settledMiB, memory.anonymousMiB, memory.fileMiB, goal,
                settledMiB <= goal ? "met" : "NOT met", Bench::LoadAverage().c_str());
    std::fflush(stdout);
    // "--hold=SECONDS" keeps the backend up after its figure, to look at it from outside.
    std::this_thread::sleep_for(std::chrono::seconds(holdSeconds));
}

void GenerateService(const fs::path& folder, size_t rows, size_t sources)
{
    fs::create_directories(folder);
    Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_service_db.py",
                                    {"--rows", std::to_string(rows), "--series", "3", "--seed", "7", "--sources",
                                     std::to_string(sources), "--out",
                                     (folder / "grevlo_service_parsed.db").string()});
}

void ServiceCase(int argc, char** argv, const char* name, size_t rows, size_t sources)
{
    Vorn::Test::TempDir work("pendrask-bench-settled-service");
    GenerateService(work / "svc", rows, sources);
    const double input = FolderMiB(work.Path());
    Bench::WireBackend backend(argc, argv);
    backend.Import(work.Path(), "parse/statisticCompleted");
    const double settled = backend.SettledRssMiB();
    Report(name, input, backend.Session().Server().Pid(), settled);
}

void WriteOperators(const fs::path& file, size_t rows, int seed)
{
    std::ofstream out(file, std::ios::trunc);
    out << Vorn::Test::MEMORY_OPERATOR_HEADER << "\n";
    for (size_t i = 0; i < rows; ++i) {
        const size_t allocation = 10 + i;
        out << "op" << ((i * 7 + seed) % 1000) << "," << ((i * 13 + seed) % 4096) << "," << allocation << ","
            << (allocation + 5) << ",," << "5,5,1,2,0.5,1,2,0.5,s1,NPU:0\n";
    }
}

void MemoryCase(int argc, char** argv, size_t rows)
{
    Vorn::Test::TempDir work("pendrask-bench-settled-memory");
    Vorn::Test::MemoryViewSession session(Bench::ArgText(argc, argv, "backend", PENDRASK_SERVER));
    if (!session.IsReady()) {
        throw std::runtime_error("the backend did not start");
    }
    Vorn::Test::MemoryRankFiles files;
    files.records = {"ZEVK+QORM,10,1,2,0.5,s1,NPU:0"};
    for (const std::string project : {"first", "second"}) {
        const fs::path folder = work / project;
        Vorn::Test::WriteMemoryRank(folder, files);
        WriteOperators(folder / "operator_memory.csv", rows, project == "first" ? 3 : 0);
    }
    const double input = FolderMiB(work.Path());
    for (const std::string project : {"first", "second"}) {
        if (session.Import(project, work / project, 1).empty()) {
            throw std::runtime_error("the memory import of " + project + " did not end: " + session.Server().ReadLog());
        }
    }
    const pid_t pid = session.Server().Pid();
    const double settled = Vorn::Bench::SettledResidentMiB(pid);
    Report("memory", input, pid, settled);
}

void FusionCase(int argc, char** argv, size_t rows)
{
    const fs::path data = Bench::ArgText(argc, argv, "data", Bench::DefaultDataFolder(argv[0]).string());
    const std::string generated = Bench::GeneratedProfilerDbFile(
        data, "profiler_" + std::to_string(rows) + "_fusion_seed7.db",
        {"--tasks", std::to_string(rows), "--devices", "1", "--streams", "8", "--communication-ops",
         std::to_string(std::max<size_t>(1, rows / 100)), "--fusion-share", "60", "--seed", "7"});
    Vorn::Test::TempDir work("pendrask-bench-settled-fusion");
    const double input = static_cast<double>(fs::file_size(generated)) / (1024.0 * 1024.0);
    Bench::WireBackend backend(argc, argv);
    std::string card;
    Bench::ImportProfilerCopy(backend, work.Path(), generated, card);
    backend.Step("fusion page 1", "advisor", "advisor/operator_fusion", Bench::AdvicePage(card, "duration", "descend", 1));
    const double settled = backend.SettledRssMiB();
    Report("fusion", input, backend.Session().Server().Pid(), settled);
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t rows = Bench::ArgValue(argc, argv, "rows", 1000000);
    const std::string which = Bench::ArgText(argc, argv, "case", "all");
    holdSeconds = Bench::ArgValue(argc, argv, "hold", 0);
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    const auto runs = [&which](const char* name) { return which == "all" || which == name; };
    try {
        if (runs("service")) {
            ServiceCase(argc, argv, "service", rows, 2);
        }
        if (runs("qlv")) {
            ServiceCase(argc, argv, "qlv", rows, 0);
        }
        if (runs("memory")) {
            MemoryCase(argc, argv, rows);
        }
        if (runs("fusion")) {
            FusionCase(argc, argv, rows);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
