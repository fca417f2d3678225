// A client that stops reading: the test backend on a free port, one client that sends
// --requests "test/bulk" requests of --bytes each at once, then reads nothing for --quiet
// seconds, then reads every answer. Figures: the backend's resident set at rest before the
// requests (the baseline of the same run), its peak while the client read nothing, the resident
// set at the end of that time, and the time to read every answer afterwards, with each answer
// counted once. Goal: the peak stays near the send queue's limit (--sendQueueLimit, 200 MiB
// by default) plus the answers being made, far below the answers' sum.
//
//   bench_SendQueueMemoryBench [--requests N] [--bytes N] [--quiet SECONDS] [--server PROGRAM]
// --server runs another build's test backend (an older one, to compare).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/BenchBasics.h"
#include "bench/ProcessMemory.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace Vorn::Test;

struct Options {
    int requests = 400;
    long long bytes = 12800000;
    int quietSeconds = 30;
    std::string server = PENDRASK_TEST_SERVER;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownPairs(argc, argv, {"requests", "bytes", "quiet", "server"});
    options.requests = Bench::PairNumber(argc, argv, "requests", options.requests);
    options.bytes = Bench::PairNumber(argc, argv, "bytes", options.bytes);
    options.quietSeconds = Bench::PairNumber(argc, argv, "quiet", options.quietSeconds);
    options.server = Bench::PairText(argc, argv, "server", options.server);
    return options;
}

int RequestIdOf(const std::string& text)
{
    const size_t key = text.find("\"requestId\":");
    return key == std::string::npos ? -1 : std::atoi(text.c_str() + key + 12);
}

void Run(const Options& options)
{
    ServerProcess server({}, 0, options.server);
    WsTestClient client;
    if (!server.IsListening() || client.Connect(server.Port()) != 101) {
        throw std::runtime_error("the backend did not start: " + server.ReadLog());
    }
    const double restMiB = Vorn::Bench::ReadProcessMemory(server.Pid()).residentMiB;
    const std::string params = R"({"bytes":)" + std::to_string(options.bytes) + "}";
    for (int id = 1; id <= options.requests; ++id) {
        if (!client.SendText(RequestJson(id, "test", "test/bulk", params))) {
            throw std::runtime_error("the connection is gone");
        }
    }
    const auto quietUntil = Clock::now() + std::chrono::seconds(options.quietSeconds);
    double peakMiB = 0;
    double residentMiB = 0;
    while (Clock::now() < quietUntil) {
        const auto memory = Vorn::Bench::ReadProcessMemory(server.Pid());
        peakMiB = std::max(peakMiB, memory.peakMiB);
        residentMiB = memory.residentMiB;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const auto readStart = Clock::now();
    std::map<int, int> answers;
    for (int received = 0; received < options.requests; ++received) {
        const auto text = client.ReceiveText(std::chrono::minutes(5));
        if (!text.has_value()) {
            throw std::runtime_error("answer " + std::to_string(received + 1) + " did not come");
        }
        ++answers[RequestIdOf(*text)];
    }
    const double readSeconds = std::chrono::duration<double>(Clock::now() - readStart).count();
    const bool once = std::all_of(answers.begin(), answers.end(), [](const auto& entry) { return entry.second == 1; });
    const double sumMiB = static_cast<double>(options.requests) * static_cast<double>(options.bytes) / (1 << 20);
    std::printf("%d answers of %lld bytes (%.0f MiB together), client quiet for %d s:\n", options.requests,
                options.bytes, sumMiB, options.quietSeconds);
    std::printf("  at rest %.0f MiB; peak while quiet %.0f MiB; resident at the end of it %.0f MiB\n", restMiB,
                peakMiB, residentMiB);
    std::printf("  then %zu distinct answers, %s, read in %.1f s (%.0f MB/s); peak over the run %.0f MiB\n",
                answers.size(), once ? "each once" : "SOME TWICE", readSeconds,
                sumMiB * (1 << 20) / 1e6 / readSeconds, Vorn::Bench::ReadProcessMemory(server.Pid()).peakMiB);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        Run(ParseOptions(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_SendQueueMemoryBench: %s\n", e.what());
        return 1;
    }
    return 0;
}
