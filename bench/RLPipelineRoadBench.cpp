// "RL/pipeline" end to end: the release backend on a free port, "import/action" of a job of
// --ranks profiler databases (4 hosts), each with 40 task markers of the built-in "verl" names
// and --operators micro-batch operator markers ("TransformerBlock" / "TransformerLayer") inside
// the tasks that have micro batches, then the view a user opens and its repeats over the
// WebSocket, each to the last byte of the answer read off the socket, and with this client's copy
// and UTF-8 check of the text after it (the client's parse apart). A job of more
// ranks than the backend parses at once holds its cards back until "parse/cards" asks for them,
// as the front end does. Baselines of the same run: a bare read of every rank's markers (the
// rows the view is made of) and a bare copy of the answer's bytes in this process. Goals: the
// first answer under 1 s, a repeat under 100 ms. --backend runs another build of the backend.
//
//   bench_RLPipelineRoadBench [--ranks N] [--operators N] [--repeats N] [--import-only 0|1] [--prepared-client 0|1]
//                             [--backend <program>]
//
// --prepared-client 1 writes the pages of the client's room for the answer before the first
// request, so the first answer is timed without this client's own page faults.
//
// The backend's peak RSS over the import is printed against the job's size; --import-only 1
// stops there.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <rapidjson/document.h>

#include "bench/BenchBasics.h"
#include "bench/LargeAnswerLog.h"
#include "bench/ProcessMemory.h"
#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/LargeJob.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace Vorn::Test;

constexpr auto kLongWait = std::chrono::minutes(10);
constexpr int kTasks = 40;
const char* const TASKS[] = {"generate_sequences", "compute_log_prob", "update_actor", "compute_ref_log_prob"};

struct Options {
    int ranks = 32;
    long long operators = 30000;  // per rank
    int repeats = 3;
    bool importOnly = false;
    bool preparedClient = false;
    std::string backend = PENDRASK_SERVER;
};

// The bytes of every file under `folder`.
uintmax_t BytesUnder(const fs::path& folder)
{
    uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            bytes += entry.file_size();
        }
    }
    return bytes;
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownPairs(argc, argv, {"ranks", "import-only", "operators", "repeats", "backend", "prepared-client"});
    options.ranks = Bench::PairNumber(argc, argv, "ranks", options.ranks);
    options.importOnly = Bench::PairNumber(argc, argv, "import-only", options.importOnly ? 1 : 0) != 0;
    options.operators = Bench::PairNumber(argc, argv, "operators", options.operators);
    options.repeats = Bench::PairNumber(argc, argv, "repeats", options.repeats);
    options.backend = Bench::PairText(argc, argv, "backend", options.backend);
    options.preparedClient = Bench::PairNumber(argc, argv, "prepared-client", 0) != 0;
    return options;
}

// One rank: tasks 1 ms apart; the operators spread evenly over the 30 tasks that have micro
// batches (every task but "generate_sequences"), 0.7 us each.
void WriteRank(const fs::path& folder, int rank, long long operators)
{
    fs::create_directories(folder);
    const long long perTask = std::max(1LL, operators / (kTasks / 4 * 3));
    std::string sql = "UPDATE HOST_INFO SET hostName = 'host-" + std::to_string(rank / 8) + "', hostUid = '" +
                      std::to_string(1000 + rank / 8) + "'; UPDATE NPU_INFO SET id = " + std::to_string(rank % 8) +
                      "; DELETE FROM RANK_DEVICE_MAP;";
    for (int i = 0; i < 4; ++i) {
        sql += "INSERT INTO STRING_IDS (id, value) VALUES (" + std::to_string(1001 + i) + ", '" + TASKS[i] + "');";
    }
    sql += "INSERT INTO STRING_IDS (id, value) VALUES (2001, 'TransformerBlock'), (2002, 'TransformerLayer');";
    sql += "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kTasks - 1) +
           ") INSERT INTO KVIX_EVENTS(startNs, endNs, eventType, rangeId, category, message, globalTid, "
           "endGlobalTid, domainId, connectionId, depth) SELECT 1000000000 * i, 1000000000 * i + 900000000, 2, "
           "1000 + i, 0, 1001 + i % 4, 7, 7, 0, 100000 + i, 0 FROM n;";
    const std::string count = std::to_string(perTask * kTasks);
    const std::string task = "(i / " + std::to_string(perTask) + ")";
    const std::string slot = "(i % " + std::to_string(perTask) + ")";
    sql += "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + count +
           " - 1) INSERT INTO KVIX_EVENTS(startNs, endNs, eventType, rangeId, category, message, globalTid, "
           "endGlobalTid, domainId, connectionId, depth) SELECT 1000000000 * " + task + " + 1000 + " + slot +
           " * 800, 1000000000 * " + task + " + 1700 + " + slot + " * 800, 2, 200000 + i, 0, 2001 + i % 2, 7, 7, 0, "
           "300000 + i, 1 FROM n WHERE " + task + " % 4 != 0;";
    ProfilerDbBuilder::SchemaOptions schema;
    schema.singleDevice = true;
    ProfilerDbBuilder().Schema(schema).SampleRows().Sql(sql).Build(folder / "zorbel_pytorch_profiler_0.db");
}

void Run(const Options& options)
{
    TempDir work("pendrask-rl-road-bench");
    const fs::path job = work.Path() / "job";
    for (int rank = 0; rank < options.ranks; ++rank) {
        WriteRank(job / ("r" + std::to_string(rank)), rank, options.operators);
    }
    // Before the import writes anything beside the job's files.
    const double jobMiB = static_cast<double>(BytesUnder(job)) / (1024.0 * 1024.0);
    BackendSession backend({}, options.backend);
    if (!backend.IsReady()) {
        throw std::runtime_error("the backend did not start");
    }
    ServerProcess& server = backend.Server();
    WsTestClient& client = backend.Client();
    const double restMiB = Vorn::Bench::ReadProcessMemory(server.Pid()).residentMiB;
    auto start = Clock::now();
    const auto cards = StartLargeImport(backend, "rl", job);
    if (cards.size() != static_cast<size_t>(options.ranks)) {
        throw std::runtime_error("the import gave " + std::to_string(cards.size()) + " cards");
    }
    if (AwaitAllPages(backend, kLongWait).empty()) {
        throw std::runtime_error("the import did not end");
    }
    std::printf("RL/pipeline: %d ranks x %lld operators imported in %.1f s\n", options.ranks, options.operators,
                std::chrono::duration<double>(Clock::now() - start).count());
    const double importPeakMiB = Vorn::Bench::ReadProcessMemory(server.Pid()).peakMiB;
    std::printf("  backend peak RSS over the import %.0f MiB (%.2fx the job's %.0f MiB; at rest before it %.0f MiB, "
                "goal at most 2x the job + 64 MiB = %.0f MiB)\n",
                importPeakMiB, importPeakMiB / jobMiB, jobMiB, restMiB, 2 * jobMiB + 64);
    if (options.importOnly) {
        return;
    }
    // The rows the view is made of: every rank's markers, read bare one file after the other.
    const auto bareStart = Clock::now();
    int64_t markers = 0;
    for (int rank = 0; rank < options.ranks; ++rank) {
        const auto file = job / ("r" + std::to_string(rank)) / "zorbel_pytorch_profiler_0.db";
        markers += static_cast<int64_t>(
            ReadSqlColumn(file.string(), "SELECT startNs, endNs, message, globalTid FROM KVIX_EVENTS").size());
    }
    std::printf("  bare read of every rank's markers (baseline): %.0f ms, %lld markers\n",
                std::chrono::duration<double, std::milli>(Clock::now() - bareStart).count(),
                static_cast<long long>(markers));
    if (options.preparedClient) {
        // A slice's text is under 128 bytes.
        const size_t room = static_cast<size_t>(options.ranks) * static_cast<size_t>(options.operators) * 128;
        client.PrepareRoom(room);
        std::printf("  client room made for %zu MB\n", room / 1000000);
    }
    for (int round = 0; round <= options.repeats; ++round) {
        const size_t writesBefore = Vorn::Bench::LargeAnswerWriteTimes(server.ReadLog()).size();
        const double cpuBefore = Vorn::Bench::ReadProcessCpuSeconds(server.Pid());
        start = Clock::now();
        const int id = backend.NextRequestId();
        client.SendText(RequestJson(id, "rl", "RL/pipeline"));
        const std::string mark = "\"requestId\":" + std::to_string(id) + ",";
        std::optional<std::string> text = client.ReceiveText(kLongWait);
        while (text.has_value() &&
               (text->find("\"type\":\"response\"") == std::string::npos || text->find(mark) == std::string::npos)) {
            text = client.ReceiveText(kLongWait);  // events of the import's last steps
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!text.has_value()) {
            throw std::runtime_error("no answer");
        }
        const double cpuMs = (Vorn::Bench::ReadProcessCpuSeconds(server.Pid()) - cpuBefore) * 1000;
        // The last byte read off the socket, before this client's own copy and check of the text.
        const double lastByteMs = std::chrono::duration<double, std::milli>(client.LastMessageRead() - start).count();
        rapidjson::Document answer;
        answer.Parse(text->c_str(), text->size());
        if (answer.HasParseError()) {
            throw std::runtime_error("the answer does not parse");
        }
        const auto writes = Vorn::Bench::LargeAnswerWriteTimes(server.ReadLog());
        const double writeMs = writes.size() > writesBefore ? writes.back() : 0;
        size_t slices = 0;
        for (const auto& lane : answer["body"]["microBatchData"].GetArray()) {
            slices += lane["lists"].Size();
        }
        std::string copy(text->size(), '\0');
        const auto copyStart = Clock::now();
        std::copy(text->begin(), text->end(), copy.begin());
        const double copyMs = copy.back() == '}' ? std::chrono::duration<double, std::milli>(Clock::now() - copyStart).count() : 0;
        const double mb = static_cast<double>(text->size()) / 1e6;
        std::printf("  %s: %.0f ms to the last byte off the socket, %.0f ms with the client's copy and check (%s, "
                    "%.1f MB, %u task lanes, %zu micro-batch slices; goal %s); backend CPU %.0f ms; text written by the "
                    "backend in %.0f ms (%.0f MB/s); bare copy of its bytes %.1f ms\n",
                    round == 0 ? "first" : "repeat", lastByteMs, ms, answer["result"].GetBool() ? "answered" : "FAILED", mb,
                    answer["body"]["taskData"].Size(), slices, round == 0 ? "< 1 s" : "< 100 ms", cpuMs, writeMs,
                    writeMs > 0 ? mb / (writeMs / 1000) : 0.0, copyMs);
    }
    std::printf("  backend peak RSS %.0f MiB\n", Vorn::Bench::ReadProcessMemory(server.Pid()).peakMiB);
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        Run(ParseOptions(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_RLPipelineRoadBench: %s\n", e.what());
        return 1;
    }
    return 0;
}
