// Triton re-imports as a user meets them: the release backend started on a free port, one
// WebSocket client sending "import/action" of the same "memory_info.json" again and again, each
// import ended by its "parse/tritonCompleted". The backend's RSS (VmRSS of /proc/<pid>/status)
// is read before the first import and after each one, its peak (VmHWM) at the end. Set against
// the memory goal: after re-importing, RSS stays within one import's peak + 256 MiB (each import
// replaces the store, so memory must come back to about one store's size).
//
//   bench_TritonReimportBench [--bytes=10000000] [--imports=30] [--seed=7] [--work=<folder>]
//                             [--backend=<program>]
//
// The file comes from scripts/gen_triton_memory_info.py in a temporary folder under --work
// (default: the system's temporary folder), removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchBasics.h"
#include "bench/ProcessMemory.h"
#include "framework/PythonUtil.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double ALLOWANCE_MIB = 256;
constexpr auto MESSAGE_WAIT = std::chrono::minutes(5);

struct Options {
    int64_t bytes = 10000000;
    int imports = 30;
    int64_t seed = 7;
    std::string work;
    std::string backend = PENDRASK_SERVER;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"bytes", "imports", "seed", "work", "backend"});
    options.bytes = Bench::ArgNumber(argc, argv, "bytes", options.bytes);
    options.imports = Bench::ArgNumber(argc, argv, "imports", options.imports);
    options.seed = Bench::ArgNumber(argc, argv, "seed", options.seed);
    options.work = Bench::ArgText(argc, argv, "work", options.work);
    options.backend = Bench::ArgText(argc, argv, "backend", options.backend);
    if (options.imports < 1) {
        throw std::invalid_argument("--imports must be at least 1");
    }
    return options;
}

using Memory = Vorn::Bench::ProcessMemory;
using Vorn::Bench::ReadProcessMemory;

// Seconds from sending the import to its outcome event; throws when it fails or never ends.
double ImportOnce(Vorn::Test::WsTestClient& client, int& requestId, const fs::path& file)
{
    const auto start = Clock::now();
    const std::string params =
        Vorn::Test::ImportParams("triton" + std::to_string(requestId + 1), file.string(), "1");
    if (!client.SendText(Vorn::Test::RequestJson(++requestId, "timeline", "import/action", params))) {
        throw std::runtime_error("the request was not sent");
    }
    while (true) {
        const auto message = Vorn::Test::ReceiveNamedMessage(client, MESSAGE_WAIT);
        if (!message.has_value()) {
            throw std::runtime_error("the import did not end");
        }
        if (message->name == "parse/fail") {
            throw std::runtime_error("the import failed: " + message->text.substr(0, 400));
        }
        if (message->name == "parse/tritonCompleted") {
            return std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
}

void Run(const Options& options)
{
    Vorn::Test::TempDir work(options.work.empty() ? "pendrask-triton-bench"
                                                  : (fs::path(options.work) / "pendrask-triton-bench").string());
    const fs::path file = work.Path() / "kernel" / "memory_info.json";
    if (Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_triton_memory_info.py",
                                        {"--size", std::to_string(options.bytes), "--seed",
                                         std::to_string(options.seed), "--out", file.string()}) != 0) {
        throw std::runtime_error("the generator failed");
    }
    Vorn::Test::ServerProcess server({}, 0, options.backend);
    Vorn::Test::WsTestClient client;
    if (!server.IsListening() || client.Connect(server.Port()) != 101) {
        throw std::runtime_error("the backend did not start");
    }
    int requestId = 0;
    const Memory before = ReadProcessMemory(server.Pid());
    std::vector<double> resident;
    std::vector<double> seconds;
    double firstPeak = 0;  // the first import's peak: one import's peak
    for (int i = 0; i < options.imports; ++i) {
        seconds.push_back(ImportOnce(client, requestId, file));
        const Memory now = ReadProcessMemory(server.Pid());
        resident.push_back(now.residentMiB);
        if (i == 0) {
            firstPeak = now.peakMiB;
        }
    }
    const Memory after = ReadProcessMemory(server.Pid());
    std::printf("file %.1f MB, %d imports: RSS before %.0f MiB, after the first %.0f MiB, after the last %.0f MiB "
                "(largest after any import %.0f MiB); peak of the first import %.0f MiB, of all %.0f MiB\n",
                static_cast<double>(fs::file_size(file)) / 1e6, options.imports, before.residentMiB, resident.front(),
                after.residentMiB, *std::max_element(resident.begin(), resident.end()), firstPeak, after.peakMiB);
    std::printf("  one import %.2f s (first), %.2f s (last)\n", seconds.front(), seconds.back());
    std::printf("  RSS after each import (MiB):");
    for (const double value : resident) {
        std::printf(" %.0f", value);
    }
    std::printf("\n  goal: RSS after the last import %.0f MiB <= one import's peak %.0f MiB + %.0f MiB: %s\n",
                after.residentMiB, firstPeak, ALLOWANCE_MIB,
                after.residentMiB <= firstPeak + ALLOWANCE_MIB ? "met" : "NOT met");
    std::printf("  growth from the first import to the last: %.0f MiB\n", after.residentMiB - resident.front());
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        Run(ParseOptions(argc, argv));
    } catch (const std::exception& error) {
        std::cerr << "TritonReimportBench: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
