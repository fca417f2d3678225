// Timeline requests through the real backend, client to server and back:
//   lane         one imported lane of N slices (half of them nested one level), "unit/threadTraces"
//                over the whole trace, the lane alone and merged with a second lane;
//   rank offset  a cluster of R ranks with N slices of one name each, "timeline/rankOffset"
//                aligning every rank on the base rank's first slice.
// Each request is repeated; the median and the slowest round trip are printed with the size
// of the answer. Usage: bench_TimelineLaneRoundTripBench [--slices N] [--ranks R] [--rounds K]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "bench/BenchBasics.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

using namespace Vorn;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr auto IMPORT_TIMEOUT = std::chrono::minutes(10);
constexpr int64_t STEP_US = 10;

struct Options {
    int64_t slices = 100000;
    int ranks = 8;
    int rounds = 15;
};

// One process (pid 1) with two threads: tid 2 holds `slices` slices named "op", every second
// one with a nested "child"; tid 3 holds a tenth as many.
void WriteTrace(const fs::path& file, int64_t slices)
{
    std::ofstream out(file);
    out << R"({"traceEvents":[{"ph":"M","name":"process_name","pid":1,"tid":0,"args":{"name":"host"}})";
    for (int64_t i = 0; i < slices; ++i) {
        const int64_t ts = 1 + i * STEP_US;
        out << R"(,{"ph":"X","name":"op","pid":1,"tid":2,"ts":)" << ts << R"(,"dur":5})";
        if (i % 2 == 0) {
            out << R"(,{"ph":"X","name":"child","pid":1,"tid":2,"ts":)" << ts + 1 << R"(,"dur":2})";
        }
        if (i % 10 == 0) {
            out << R"(,{"ph":"X","name":"other","pid":1,"tid":3,"ts":)" << ts << R"(,"dur":8})";
        }
    }
    out << "]}";
}

// A training run folder the project search takes as rank `rank`.
void WriteRun(const fs::path& run, int rank, int64_t slices)
{
    const fs::path output = run / "ZORBEL_PROFILER_OUTPUT";
    fs::create_directories(output);
    std::ofstream(run / ("profiler_info_" + std::to_string(rank) + ".json")) << "{}";
    std::ofstream(output / "profiler_metadata.json") << "{}";
    WriteTrace(output / "trace_view.json", slices);
}

std::string NameOf(const rapidjson::Document& json)
{
    for (const char* key : {"command", "eventName"}) {
        if (json.HasMember(key) && json[key].IsString()) {
            return json[key].GetString();
        }
    }
    return {};
}

// Imports `folder` and waits for `ranks` "parse/success" events; their card ids, empty on failure.
std::vector<std::string> Import(Test::WsTestClient& client, const fs::path& folder, size_t ranks)
{
    const std::string params = R"({"projectName":"bench","path":[")" + folder.string() + R"("],"projectAction":1})";
    if (!client.SendText(Test::RequestJson(1, "timeline", "import/action", params))) {
        return {};
    }
    std::vector<std::string> cards;
    const Clock::time_point deadline = Clock::now() + IMPORT_TIMEOUT;
    while (cards.size() < ranks && Clock::now() < deadline) {
        const auto json = Test::ParseJson(client.ReceiveText(std::chrono::minutes(5)));
        if (!json.IsObject()) {
            return {};
        }
        const std::string name = NameOf(json);
        if (name == "parse/fail") {
            std::fprintf(stderr, "import failed\n");
            return {};
        }
        if (name == "parse/success") {
            cards.push_back(json["body"]["unit"]["metadata"]["cardId"].GetString());
        }
    }
    return cards;
}

struct Timing {
    double medianMs = -1;
    double slowestMs = -1;
    size_t answerBytes = 0;
    std::string firstAnswer;
};

// Sends `request` (its id is replaced per round) `rounds` times, one at a time.
Timing RoundTrips(Test::WsTestClient& client, const std::string& module, const std::string& command,
                  const std::string& params, int rounds)
{
    std::vector<double> times;
    Timing timing;
    for (int round = 0; round < rounds; ++round) {
        const int id = 100 + round;
        const Clock::time_point start = Clock::now();
        if (!client.SendText(Test::RequestJson(id, module, command, params))) {
            return timing;
        }
        std::optional<std::string> text;
        while (true) {
            text = client.ReceiveText(std::chrono::minutes(5));
            if (!text.has_value()) {
                return timing;
            }
            const auto json = Test::ParseJson(text);
            if (json.IsObject() && NameOf(json) == command) {
                break;
            }
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        timing.answerBytes = text->size();
        if (round == 0) {
            timing.firstAnswer = text->substr(0, 400);
        }
    }
    std::sort(times.begin(), times.end());
    timing.medianMs = times[times.size() / 2];
    timing.slowestMs = times.back();
    return timing;
}

void Print(const char* label, const Timing& timing)
{
    std::printf("%-40s median %9.1f ms  slowest %9.1f ms  answer %zu bytes\n", label, timing.medianMs,
                timing.slowestMs, timing.answerBytes);
    if (timing.medianMs < 0 || timing.answerBytes < 1000) {
        std::printf("  first answer: %s\n", timing.firstAnswer.c_str());
    }
}

std::string LaneParams(const std::string& card, const std::string& threadList, int64_t slices)
{
    const int64_t end = slices * STEP_US * 1000;
    return R"({"cardId":")" + card + R"(","processId":"1","threadId":"2","threadIdList":)" + threadList +
           R"(,"metaType":"TEXT","startTime":0,"endTime":)" + std::to_string(end) + R"(,"timePerPx":1})";
}

bool BenchLane(const Options& options)
{
    Test::TempDir data("pendrask-bench-lane");
    WriteRun(data.Path() / "run", 0, options.slices);
    Test::ServerProcess server({}, 0, PENDRASK_SERVER);
    Test::WsTestClient client;
    if (!server.IsListening() || client.Connect(server.Port()) != 101) {
        return false;
    }
    const Clock::time_point start = Clock::now();
    const auto cards = Import(client, data.Path() / "run", 1);
    if (cards.size() != 1) {
        std::fprintf(stderr, "%s\n", server.ReadLog().c_str());
        return false;
    }
    std::printf("import of %lld slices: %.1f s\n", static_cast<long long>(options.slices * 3 / 2),
                std::chrono::duration<double>(Clock::now() - start).count());
    Print("unit/threadTraces, one lane", RoundTrips(client, "timeline", "unit/threadTraces",
                                                    LaneParams(cards[0], "[]", options.slices), options.rounds));
    Print("unit/threadTraces, two lanes merged", RoundTrips(client, "timeline", "unit/threadTraces",
                                                            LaneParams(cards[0], R"(["2","3"])", options.slices), options.rounds));
    return true;
}

bool BenchRankOffset(const Options& options)
{
    Test::TempDir data("pendrask-bench-rank-offset");
    for (int rank = 0; rank < options.ranks; ++rank) {
        WriteRun(data.Path() / "cluster" / ("run" + std::to_string(rank)), rank, options.slices);
    }
    Test::ServerProcess server({}, 0, PENDRASK_SERVER);
    Test::WsTestClient client;
    if (!server.IsListening() || client.Connect(server.Port()) != 101) {
        return false;
    }
    const Clock::time_point start = Clock::now();
    auto cards = Import(client, data.Path(), static_cast<size_t>(options.ranks));
    if (cards.size() != static_cast<size_t>(options.ranks)) {
        std::fprintf(stderr, "%s\n", server.ReadLog().c_str());
        return false;
    }
    std::printf("import of %d ranks: %.1f s\n", options.ranks,
                std::chrono::duration<double>(Clock::now() - start).count());
    std::sort(cards.begin(), cards.end());
    // The base rank's first "op": 1 us in, 5 us long, in nanoseconds as stored.
    const std::string params = R"({"sliceName":"op","rankId":")" + cards[0] + R"(","fileId":")" + cards[0] +
                               R"(","pid":"1","metaType":"TEXT","alignType":"LEFT","id":"0","startTime":"1000",)"
                               R"("duration":5000})";
    Print("timeline/rankOffset", RoundTrips(client, "timeline", "timeline/rankOffset", params, options.rounds));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    options.slices = ::Bench::PairNumber(argc, argv, "slices", options.slices);
    options.ranks = ::Bench::PairNumber(argc, argv, "ranks", options.ranks);
    options.rounds = ::Bench::PairNumber(argc, argv, "rounds", options.rounds);
    const bool lane = BenchLane(options);
    const bool offset = BenchRankOffset(options);
    return lane && offset ? 0 : 1;
}
