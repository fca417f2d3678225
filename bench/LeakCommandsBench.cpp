// Leak views on a generated and imported dump, in parts:
//   handlers   "Memory/leaks/blocks" (a table page with the three flags and its total),
//              "Memory/leaks/details" (the owner tree at the middle of the recording) and
//              "Memory/leaks/events" (a page with its total), each run through its handler as the
//              server runs it, against a bare SELECT COUNT(*) over the table it reads, in the same
//              run; median of 5 rounds each.
//   websocket  the release backend on a free port and "import/action" of the dump, then, as a
//              user asks them, the allocation curve of the event type with the most points
//              (first and three repeats) and the owner tree at the middle of the recording (first
//              and three repeats), then one thread's Python-trace slices ("Memory/leaks/traces",
//              trimmed as the front end asks; first and three repeats): each to the last byte of the answer read (the client's parse
//              apart), with the backend's own time to write the answer's text from its log;
//              baselines of the same run: a bare read of the curve's points through its index, a
//              bare COUNT(*) of the blocks, and a bare copy of the answer's bytes in this process.
//
//   import     the websocket part's import alone: the backend's peak RSS over it against the dump's size.
//
//   bench_LeakCommandsBench [--events=1300000] [--slices=1000] [--seed=7] [--part=handlers|websocket|import|all]
//                           [--backend=<program>]
//
// The dump comes from scripts/gen_leak_dump.py (about 5*10^5 blocks at the default size) in a
// temporary folder removed at the end.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "bench/BenchBasics.h"
#include "bench/LargeAnswerLog.h"
#include "bench/ProcessMemory.h"
#include "common/ParseStatusManager.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "modules/leaks/LodrinDatabases.h"
#include "modules/leaks/LodrinDumpParser.h"
#include "modules/leaks/QueryLodrinBlockHandler.h"
#include "modules/leaks/QueryLodrinEventHandler.h"
#include "modules/leaks/QueryLodrinMemoryDetailHandler.h"
#include "protocol/LodrinMessages.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace Vorn;

void CountRows(const std::string& path, const std::string& table)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(db, &sqlite3_close);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    sqlite3_step(statement);
    sqlite3_finalize(statement);
}

// Runs the handler on the request and checks that it answered with success.
void Answer(Module::ModuleRequestHandler& handler, const std::function<std::unique_ptr<Protocol::Request>()>& make,
            Test::RecordingSession& session)
{
    auto request = make();
    handler.HandleRequest(request);
    if (session.responses.empty() || !session.responses.back()->result) {
        throw std::runtime_error("the view failed");
    }
    session.responses.clear();
}

// The first row's first column of `sql` on the file, as text.
std::string FirstValue(const std::string& path, const std::string& sql)
{
    const auto values = Test::ReadSqlColumn(path, sql);
    if (values.empty()) {
        throw std::runtime_error("no value of " + sql);
    }
    return values.front();
}

// Steps every row of `sql` on a read-only connection of its own; milliseconds.
double BareRead(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(db, &sqlite3_close);
    sqlite3_stmt* statement = nullptr;
    const auto start = Clock::now();
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    int64_t sum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            sum += sqlite3_column_int64(statement, column);
        }
    }
    sqlite3_finalize(statement);
    return sum == -1 ? 0 : ::Bench::Milliseconds(Clock::now() - start);
}

// One backend and client over the WebSocket, as the front end talks to it.
class Road {
public:
    explicit Road(const std::string& backend) : server({}, 0, backend)
    {
        if (!server.IsListening() || client.Connect(server.Port()) != 101) {
            throw std::runtime_error("the backend did not start: " + server.ReadLog());
        }
    }

    // The raw text of the answer to one request, other messages skipped.
    std::string Ask(const std::string& module, const std::string& command, const std::string& params)
    {
        const int id = ++lastId;
        if (!client.SendText(Test::RequestJson(id, module, command, params))) {
            throw std::runtime_error("the connection is gone");
        }
        const std::string mark = "\"requestId\":" + std::to_string(id) + ",";
        while (true) {
            auto text = client.ReceiveText(std::chrono::minutes(10));
            if (!text) {
                throw std::runtime_error("no answer to " + command);
            }
            if (text->find("\"type\":\"response\"") != std::string::npos && text->find(mark) != std::string::npos) {
                return std::move(*text);
            }
        }
    }

    void Import(const std::string& dump)
    {
        const auto start = Clock::now();
        if (!client.SendText(Test::RequestJson(++lastId, "timeline", "import/action", Test::ImportParams("job", dump, "1")))) {
            throw std::runtime_error("the connection is gone");
        }
        const auto messages =
            Test::ReceiveMessagesUntil(client, "parse/leaksMemoryCompleted", 1, std::chrono::minutes(10), 100000);
        if (messages.empty()) {
            throw std::runtime_error("the leak import did not end");
        }
        std::printf("  import over the WebSocket: %.1f s\n", ::Bench::Milliseconds(Clock::now() - start) / 1000);
    }

    Test::ServerProcess server;
    Test::WsTestClient client;
    int lastId = 0;
};

// A view asked `rounds` times: each round to the last byte read, checked parsed and answered
// after the clock stopped, with the backend's time to write the text when it logged one.
void TimedRounds(Road& road, const std::string& label, const std::string& command, const std::string& params,
                 int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        const auto before = Vorn::Bench::LargeAnswerWriteTimes(road.server.ReadLog()).size();
        const auto start = Clock::now();
        const std::string text = road.Ask("leaks", command, params);
        const double spent = ::Bench::Milliseconds(Clock::now() - start);
        rapidjson::Document answer;
        answer.Parse(text.c_str(), text.size());
        if (answer.HasParseError() || !answer["result"].GetBool()) {
            throw std::runtime_error(command + " failed: " + text.substr(0, 300));
        }
        const auto writes = Vorn::Bench::LargeAnswerWriteTimes(road.server.ReadLog());
        const double mb = static_cast<double>(text.size()) / 1e6;
        std::printf("  %s %s: %.1f ms to the last byte, %.1f MB", label.c_str(), round == 0 ? "first" : "repeat",
                    spent, mb);
        if (writes.size() > before) {
            std::printf(", written by the backend in %.1f ms (%.0f MB/s)", writes.back(),
                        mb / (writes.back() / 1000));
        }
        std::string copy(text.size(), '\0');
        const auto copyStart = Clock::now();
        std::copy(text.begin(), text.end(), copy.begin());
        std::printf("; bare copy of its bytes %.1f ms\n",
                    copy.back() == '}' ? ::Bench::Milliseconds(Clock::now() - copyStart) : 0.0);
    }
}

// A generated dump of `events` events in `dir`; its path.
std::string GenerateDump(const Test::TempDir& dir, int64_t events, int64_t slices, int64_t seed)
{
    const std::string path = (dir / "leaks_dump_1.db").string();
    if (PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_leak_dump.py",
                                  {"--out", path, "--events", std::to_string(events), "--slices", std::to_string(slices),
                                   "--stack-fraction", "0", "--seed", std::to_string(seed)}) != 0) {
        throw std::runtime_error("the generator failed");
    }
    return path;
}

void WebSocketPart(const std::string& backend, int64_t events, int64_t slices, int64_t seed, bool importOnly)
{
    Test::TempDir dir("pendrask-bench-leakroad");
    const std::string path = GenerateDump(dir, events, slices, seed);
    const double dumpMiB = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
    std::printf("over the WebSocket, dump of %lld events (%.0f MiB):\n", static_cast<long long>(events), dumpMiB);
    Road road(backend);
    const double restMiB = Vorn::Bench::ReadProcessMemory(road.server.Pid()).residentMiB;
    road.Import(path);
    const double importPeakMiB = Vorn::Bench::ReadProcessMemory(road.server.Pid()).peakMiB;
    std::printf("  backend peak RSS over the import %.0f MiB (%.2fx the dump; at rest before it %.0f MiB, goal at most "
                "2x the dump + 64 MiB = %.0f MiB)\n",
                importPeakMiB, importPeakMiB / dumpMiB, restMiB, 2 * dumpMiB + 64);
    if (importOnly) {
        return;
    }
    const std::string type = FirstValue(path, "SELECT eventType FROM memory_allocation WHERE deviceId = '0' AND "
                                              "optimized = 0 GROUP BY eventType ORDER BY COUNT(*) DESC LIMIT 1");
    const std::string points = FirstValue(path, "SELECT COUNT(*) FROM memory_allocation WHERE deviceId = '0' AND "
                                                "optimized = 0 AND eventType = '" + type + "'");
    const std::string first = FirstValue(path, "SELECT MIN(timestamp) FROM memory_allocation");
    const std::string last = FirstValue(path, "SELECT MAX(timestamp) FROM memory_allocation");
    const uint64_t middle = (std::stoull(first) + std::stoull(last)) / 2;
    std::printf("  curve of %s on device 0: %s points\n", type.c_str(), points.c_str());
    std::printf("  bare read of its points through the curve index (baseline): %.1f ms\n",
                BareRead(path, "SELECT id, timestamp, totalSize, reservedSize, processUsed, deviceUsed FROM "
                               "memory_allocation WHERE optimized = 0 AND deviceId = '0' AND eventType = '" + type +
                               "' ORDER BY timestamp, id"));
    TimedRounds(road, "allocations curve", "Memory/leaks/allocations",
                R"({"deviceId":"0","eventType":")" + type + R"("})", 4);
    std::printf("  bare COUNT(*) of the blocks (baseline): %.1f ms\n",
                BareRead(path, "SELECT COUNT(*) FROM memory_block"));
    TimedRounds(road, "details tree", "Memory/leaks/details",
                R"({"deviceId":"0","eventType":"ZEVK","timestamp":)" + std::to_string(middle) + "}", 4);
    // The generator's first thread of its first process: a sixth of the slices.
    TimedRounds(road, "python traces", "Memory/leaks/traces", R"({"deviceId":"0","threadId":41011,"allowTrim":true})",
                4);
    std::printf("  backend peak RSS %.0f MiB\n", Vorn::Bench::ReadProcessMemory(road.server.Pid()).peakMiB);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        ::Bench::RefuseUnknownArgs(argc, argv, {"events", "slices", "seed", "part", "backend"});
        const int64_t events = ::Bench::ArgNumber<int64_t>(argc, argv, "events", 1300000);
        const int64_t slices = ::Bench::ArgNumber<int64_t>(argc, argv, "slices", 1000);
        const int64_t seed = ::Bench::ArgNumber<int64_t>(argc, argv, "seed", 7);
        const std::string part = ::Bench::ArgText(argc, argv, "part", "all");
        const std::string backend = ::Bench::ArgText(argc, argv, "backend", PENDRASK_SERVER);
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        Server::ServerLog::Instance()->SetConsoleOutput(false);
        if (part == "websocket" || part == "all" || part == "import") {
            WebSocketPart(backend, events, slices, seed, part == "import");
        }
        if (part != "handlers" && part != "all") {
            return 0;
        }
        Test::TempDir dir("pendrask-bench-leakviews");
        const std::string path = GenerateDump(dir, events, slices, seed);
        auto& statuses = Module::ParseStatusManager::Instance();
        statuses.SetImportResponded();
        Test::SessionScope scope;
        Module::Lodrin::LodrinDumpParser::ParseTask(statuses.GetImportGeneration(), path);
        const auto database = Module::Timeline::CreateLodrinDatabase(path);
        const uint64_t middle = (database->GetMinTimestamp() + database->GetMaxTimestamp()) / 2;
        const std::string blocks = Test::ReadSqlColumn(path, "SELECT count(*) FROM memory_block").at(0);

        Module::Lodrin::QueryLodrinBlockHandler blockHandler;
        Module::Lodrin::QueryLodrinMemoryDetailHandler detailHandler;
        Module::Lodrin::QueryLodrinEventHandler eventHandler;
        auto& session = *scope.session;
        const double blockMs = ::Bench::MedianMs(5, [&] {
            Answer(blockHandler, [] {
                auto request = std::make_unique<Protocol::LodrinMemoryBlockRequest>();
                auto& params = request->params;
                params.deviceId = "0";
                params.eventType = "ZEVK";
                params.isTable = true;
                params.tableViewParams.pageSize = 100;
                params.tableViewParams.currentPage = 2;
                params.tableViewParams.orderBy = "size";
                params.lazyUsedThreshold = {50, 0};
                params.delayedFreeThreshold = {0, 1000};
                params.longIdleThreshold = {0, 1000};
                return request;
            }, session);
        });
        const double detailMs = ::Bench::MedianMs(5, [&] {
            Answer(detailHandler, [middle] {
                auto request = std::make_unique<Protocol::LodrinMemoryDetailRequest>();
                request->deviceId = "0";
                request->eventType = "ZEVK";
                request->timestamp = middle;
                return request;
            }, session);
        });
        const double eventMs = ::Bench::MedianMs(5, [&] {
            Answer(eventHandler, [] {
                auto request = std::make_unique<Protocol::LodrinEventRequest>();
                request->params.deviceId = "0";
                request->params.tableViewParams.pageSize = 100;
                request->params.tableViewParams.currentPage = 3;
                request->params.tableViewParams.orderBy = "_timestamp";
                return request;
            }, session);
        });
        const double blockCountMs = ::Bench::MedianMs(5, [&] { CountRows(path, "memory_block"); });
        const double eventCountMs = ::Bench::MedianMs(5, [&] { CountRows(path, "leaks_dump"); });
        std::cout << "dump: " << events << " events, " << blocks << " blocks\n"
                  << "blocks page: " << blockMs << " ms, COUNT(*) of memory_block " << blockCountMs
                  << " ms, ratio " << blockMs / blockCountMs << "\n"
                  << "details tree: " << detailMs << " ms, ratio " << detailMs / blockCountMs << "\n"
                  << "events page: " << eventMs << " ms, COUNT(*) of the dump " << eventCountMs << " ms, ratio "
                  << eventMs / eventCountMs << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_LeakCommandsBench: " << error.what() << "\n";
        return 1;
    }
}
