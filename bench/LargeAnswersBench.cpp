// Answers of tens of MB end to end: the release backend on a free port, one client over the
// WebSocket, "import/action" of a generated input, then the view a user opens, --rounds times.
// Each round gives the time from the request to the whole answer read by the client and, apart
// from the client, the time the backend took to write the answer's text (its log line "Large
// answer written"), as MB/s against the goal of 200 MB/s.
//   source   "source/api/instructions/dynamic" (typed columns) of one core of a bin file of
//            --instructions instructions x --cores cores
//   triton   "Triton/memory/blocks" of the largest scope, whole time range, of a
//            "memory_info.json" of --tritonBytes bytes
//   snapshot "Memory/snapshot/blocks" as a chart of all blocks (no paging) of a memory snapshot
//            slice of --snapshotEvents events, each block allocated by one and freed by the next
//
//   bench_LargeAnswersBench [--part source|triton|snapshot] [--instructions N] [--cores N]
//                           [--tritonBytes N] [--snapshotEvents N] [--rounds N] [--server PROGRAM]
// --server runs another build's backend (an older one, to compare with the same client).

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "bench/BenchBasics.h"
#include "bench/LargeAnswerLog.h"
#include "framework/PythonUtil.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/OperatorBinBuilder.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SnapshotSliceDbBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace Vorn::Test;

constexpr auto kLongWait = std::chrono::minutes(10);

struct Options {
    std::string part = "all";
    size_t instructions = 100000;
    size_t cores = 40;
    long long tritonBytes = 60000000;
    int64_t snapshotEvents = 500000;
    int rounds = 3;
    std::string server = PENDRASK_SERVER;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownPairs(argc, argv,
                              {"part", "instructions", "cores", "tritonBytes", "snapshotEvents", "rounds", "server"});
    options.part = Bench::PairText(argc, argv, "part", options.part);
    options.instructions = Bench::PairNumber(argc, argv, "instructions", options.instructions);
    options.cores = Bench::PairNumber(argc, argv, "cores", options.cores);
    options.tritonBytes = Bench::PairNumber(argc, argv, "tritonBytes", options.tritonBytes);
    options.snapshotEvents = Bench::PairNumber(argc, argv, "snapshotEvents", options.snapshotEvents);
    options.rounds = Bench::PairNumber(argc, argv, "rounds", options.rounds);
    options.server = Bench::PairText(argc, argv, "server", options.server);
    return options;
}

class Backend {
public:
    explicit Backend(const std::string& program) : server({}, 0, program)
    {
        if (!server.IsListening() || client.Connect(server.Port()) != 101) {
            throw std::runtime_error("the backend did not start: " + server.ReadLog());
        }
    }

    void Import(const fs::path& path, const std::string& lastEvent)
    {
        Send("timeline", "import/action", ImportParams("large", path.string(), "1"));
        if (ReceiveMessagesUntil(client, lastEvent, 1, kLongWait, 100000).empty()) {
            throw std::runtime_error("the import of " + path.string() + " did not end");
        }
    }

    int Send(const std::string& module, const std::string& command, const std::string& params,
             const std::string& projectName = "")
    {
        if (!client.SendText(RequestJson(++lastId, module, command, params, projectName))) {
            throw std::runtime_error("the connection is gone");
        }
        return lastId;
    }

    NamedMessage Await(int id)
    {
        while (auto message = ReceiveNamedMessage(client, kLongWait)) {
            if (!message->isEvent && message->json["requestId"].GetInt() == id) {
                return std::move(*message);
            }
        }
        throw std::runtime_error("no answer to request " + std::to_string(id));
    }

    // Milliseconds of every "Large answer written" the log holds so far, in order.
    std::vector<double> WriteTimes() const { return Vorn::Bench::LargeAnswerWriteTimes(server.ReadLog()); }

    ServerProcess server;
    WsTestClient client;
    int lastId = 0;
};

// Sends the view --rounds times and prints each round's figures.
void MeasureView(Backend& backend, const char* name, const std::string& module, const std::string& command,
                 const std::string& params, int rounds, const std::string& projectName = "")
{
    for (int round = 0; round < rounds; ++round) {
        const size_t logged = backend.WriteTimes().size();
        const auto start = Clock::now();
        const NamedMessage answer = backend.Await(backend.Send(module, command, params, projectName));
        const double totalMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const double mb = static_cast<double>(answer.text.size()) / 1e6;
        // The log line is written before the answer is handed to the socket.
        const std::vector<double> writes = backend.WriteTimes();
        const double writeMs = writes.size() > logged ? writes.back() : -1;
        std::printf("  %s round %d: %s, %.1f MB; request to last byte read %.0f ms (%.0f MB/s); "
                    "text written by the backend in %.0f ms (%.0f MB/s, goal >= 200)\n",
                    name, round + 1, answer.json["result"].GetBool() ? "answered" : "FAILED", mb, totalMs,
                    mb / (totalMs / 1000), writeMs, writeMs > 0 ? mb / (writeMs / 1000) : 0.0);
    }
}

void RunSource(const Options& options)
{
    TempDir work("pendrask-large-answers-source");
    OperatorBinBuilder bin;
    bin.AddSource(MAIN_SOURCE_NAME, MAIN_SOURCE_TEXT).AddJson(3, TypedLinesText());
    bin.AddJson(4, MakeInstructionText(options.instructions, options.cores, 7), 73).AddJson(2, TimelineText(1, 2));
    const fs::path path = bin.Write(work.Path() / "large.bin");
    Backend backend(options.server);
    const auto start = Clock::now();
    backend.Import(path, "parse/unitCompleted");
    std::printf("source: %zu instructions x %zu cores imported in %.1f s\n", options.instructions, options.cores,
                std::chrono::duration<double>(Clock::now() - start).count());
    const std::string params = R"({"coreName":"core)" + std::to_string(options.cores / 2) + R"("})";
    MeasureView(backend, "instruction view (typed)", "source", "source/api/instructions/dynamic", params,
                options.rounds);
}

void RunTriton(const Options& options)
{
    TempDir work("pendrask-large-answers-triton");
    const fs::path file = work.Path() / "kernel" / "memory_info.json";
    if (Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_triton_memory_info.py",
                                        {"--size", std::to_string(options.tritonBytes), "--seed", "7", "--out",
                                         file.string()}) != 0) {
        throw std::runtime_error("the generator failed");
    }
    Backend backend(options.server);
    backend.Import(file, "parse/tritonCompleted");
    const NamedMessage info = backend.Await(backend.Send("triton", "Triton/memory/basicInfo", "{}"));
    const auto& scopes = info.json["body"]["scopeTypes"];
    std::string largest;
    size_t largestBytes = 0;
    for (const auto& scope : scopes.GetArray()) {
        const std::string name = scope.GetString();
        const NamedMessage answer =
            backend.Await(backend.Send("triton", "Triton/memory/blocks", R"({"scope":")" + name + R"("})"));
        if (answer.text.size() > largestBytes) {
            largestBytes = answer.text.size();
            largest = name;
        }
    }
    const NamedMessage answer =
        backend.Await(backend.Send("triton", "Triton/memory/blocks", R"({"scope":")" + largest + R"("})"));
    std::printf("triton: %lld-byte file, largest scope \"%s\" with %u blocks\n", options.tritonBytes,
                largest.c_str(), answer.json["body"]["blocks"].Size());
    MeasureView(backend, "blocks of the whole scope", "triton", "Triton/memory/blocks",
                R"({"scope":")" + largest + R"("})", options.rounds);
}

// One slice of --snapshotEvents events on device 0: block i is allocated by event 2i and freed
// by event 2i + 1, a tenth never freed.
void RunSnapshot(const Options& options)
{
    using Builder = SnapshotSliceDbBuilder;
    TempDir work("pendrask-large-answers-snapshot");
    const fs::path snapshot = work.Path() / "large.pickle";
    std::ofstream(snapshot) << "pickle";
    Builder slice;
    slice.AddDevice("0");
    constexpr int64_t kBlockBytes = 4096;
    for (int64_t event = 0; event + 1 < options.snapshotEvents; event += 2) {
        const int64_t block = event / 2;
        const int64_t address = 0x10000000 + block * kBlockBytes;
        slice.AddEntry("0", {.id = event, .action = Builder::ALLOC, .address = address, .size = kBlockBytes});
        slice.AddEntry("0", {.id = event + 1, .action = Builder::FREE_COMPLETED, .address = address,
                             .size = kBlockBytes});
        slice.AddBlock("0", {.id = block, .address = address, .size = kBlockBytes, .requestedSize = kBlockBytes,
                             .allocEventId = event, .freeEventId = block % 10 == 0 ? -1 : event + 1});
    }
    slice.Write(snapshot.string() + ".quorlet/s0.db");
    ManifestDevice device;
    device.eventCount = options.snapshotEvents;
    device.slices = {{0, 0, options.snapshotEvents - 1, "s0.db", true}};
    WriteSliceManifest(snapshot, SliceManifestJson({{"0", device}}, "complete", "", options.snapshotEvents));
    Backend backend(options.server);
    const std::string params = R"({"deviceId":"0","eventType":"x","sliceIndex":0})";
    const NamedMessage answer =
        backend.Await(backend.Send("leaks", "Memory/snapshot/blocks", params, snapshot.string()));
    if (!answer.json["result"].GetBool()) {
        throw std::runtime_error("the snapshot's blocks were not answered: " + answer.text.substr(0, 400));
    }
    std::printf("snapshot: %lld events, %u blocks\n", static_cast<long long>(options.snapshotEvents),
                answer.json["body"]["blocks"].Size());
    MeasureView(backend, "chart of all blocks", "leaks", "Memory/snapshot/blocks", params, options.rounds,
                snapshot.string());
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        const Options options = ParseOptions(argc, argv);
        if (options.part == "all" || options.part == "source") {
            RunSource(options);
        }
        if (options.part == "all" || options.part == "triton") {
            RunTriton(options);
        }
        if (options.part == "all" || options.part == "snapshot") {
            RunSnapshot(options);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_LargeAnswersBench: %s\n", e.what());
        return 1;
    }
    return 0;
}
