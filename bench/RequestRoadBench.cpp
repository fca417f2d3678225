// The request road end to end: the release backend on a free port, one client over the
// WebSocket, as the front end meets it.
//   round trip     "heartCheck" one after another: median and slowest of --rounds
//                  (goal: median under 1 ms)
//   at once        --burst "heartCheck" sent before any answer is read: time to the last answer,
//                  per request (goal: under 100 us each)
//   behind a view  "heartCheck" sent every 10 ms while a long view works: their median and
//                  slowest round trip (goal: under 50 ms) beside the view's own time, and the one
//                  that came after the view's answer (it waited for that answer to be read):
//                    "operator/exportDetails" of --exportTasks kernels,
//                    "advisor/affinity_api" over --advisorTasks tasks,
//                    "parallelism/arrangement/all" of 65,536, 262,144 and 500,000 ranks
//   bounds         a request that asks for too much: an arrangement of 999,999 ranks, an
//                  operator bin file whose 2,000 instructions each keep a new register alive;
//                  the answer, its time and the backend's peak RSS (a backend of its own each)
//
//   advice         "advisor/affinity_api" over --advisorTasks framework calls as a user pages it: page 1,
//                  later pages, the last page, a repeat, a new order and its second page, then
//                  the export (goals: first page under 1 s, the rest under 100 ms)
//
//   leaks          "Memory/leaks/events" of a generated dump of --leakEvents events, ordered by
//                  time descending, as a user pages it (same goals)
//
//   leakblocks     "Memory/leaks/blocks" of the same dump as a user pages it (first page, later
//                  pages, the last page, a repeat, a new order), and "Memory/leaks/allocations" of
//                  its largest curve, first and again (goals: first answers under 1 s, the rest
//                  under 100 ms)
//
//   qlv            "QLV/usage/view" and "QLV/table/view" of a generated service database of
//                  --qlvRows rows: the curve first and again; table pages by time, by a value
//                  column (first, last page, a repeat) (same goals)
//
//   opadvice       operator-fusion, operator-library, dispatch and AI CPU advice over
//                  --advisorTasks tasks (about 60 % of the kernels of a fusion rule's types):
//                  page 1, later pages, the last page, a repeat (same goals); beside them a bare
//                  read of the tasks the fusion pass reads
//
//   commadvisor    "communication/advisor" of a text cluster of --commRanks ranks of 576
//                  operators each: first and again (goal: under 1 s)
//
//   bench_RequestRoadBench [--part road|views|arrangements|bounds|advice|leaks|leakblocks|qlv|opadvice|commadvisor]
//                          [--leakEvents N] [--qlvRows N] [--commRanks N] [--rounds N] [--burst N]
//                          [--exportTasks N] [--advisorTasks N] [--data FOLDER]
// Generated profiler databases are kept in FOLDER ("bench-data" beside the program).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>

#include "bench/AffinityCsvBareLoop.h"
#include "bench/BenchBasics.h"
#include "bench/ClusterBackendBench.h"
#include "bench/FrameworkCallsDb.h"
#include "bench/LargeAnswerLog.h"
#include "bench/ProfilerBenchSupport.h"
#include "framework/PythonUtil.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/OperatorBinBuilder.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace Vorn::Test;

constexpr auto kLongWait = std::chrono::minutes(10);

struct Options {
    std::string part = "all";  // road, views, arrangements, bounds or all
    int rounds = 2000;
    int burst = 2000;
    int64_t exportTasks = 100000;
    int64_t advisorTasks = 1000000;
    int64_t leakEvents = 1000000;
    int64_t qlvRows = 1000000;
    int64_t commRanks = 1024;
    fs::path data;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    options.data = ::Bench::DefaultDataFolder(argv[0]);
    ::Bench::RefuseUnknownPairs(argc, argv, {"part", "rounds", "burst", "exportTasks", "advisorTasks", "leakEvents",
                                             "qlvRows", "commRanks", "data"});
    options.part = ::Bench::PairText(argc, argv, "part", options.part);
    options.rounds = ::Bench::PairNumber(argc, argv, "rounds", options.rounds);
    options.burst = ::Bench::PairNumber(argc, argv, "burst", options.burst);
    options.exportTasks = ::Bench::PairNumber(argc, argv, "exportTasks", options.exportTasks);
    options.advisorTasks = ::Bench::PairNumber(argc, argv, "advisorTasks", options.advisorTasks);
    options.leakEvents = ::Bench::PairNumber(argc, argv, "leakEvents", options.leakEvents);
    options.qlvRows = ::Bench::PairNumber(argc, argv, "qlvRows", options.qlvRows);
    options.commRanks = ::Bench::PairNumber(argc, argv, "commRanks", options.commRanks);
    options.data = ::Bench::PairText(argc, argv, "data", options.data.string());
    return options;
}

double Slowest(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Peak resident set of a process in MiB; -1 when it cannot be read.
long PeakRssMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6)) / 1024;
        }
    }
    return -1;
}

// One backend and its client; answers kept by request id until asked for.
class Road {
public:
    Road() : server({}, 0, PENDRASK_SERVER)
    {
        if (!server.IsListening() || client.Connect(server.Port()) != 101) {
            throw std::runtime_error("the backend did not start: " + server.ReadLog());
        }
    }

    int Send(const std::string& module, const std::string& command, const std::string& params,
             const std::string& project = "")
    {
        const int id = ++lastId;
        if (!client.SendText(RequestJson(id, module, command, params, project))) {
            throw std::runtime_error("the connection is gone");
        }
        return id;
    }

    // The answer to `id`; other messages are kept (answers) or passed to `onEvent`.
    rapidjson::Document Await(int id, std::chrono::milliseconds wait = kLongWait)
    {
        if (auto kept = answers.find(id); kept != answers.end()) {
            rapidjson::Document answer = std::move(kept->second);
            answers.erase(kept);
            return answer;
        }
        const auto deadline = Clock::now() + wait;
        while (Clock::now() < deadline) {
            auto message = ReceiveNamedMessage(client, std::chrono::duration_cast<std::chrono::milliseconds>(wait));
            if (!message.has_value()) {
                break;
            }
            if (message->isEvent) {
                events.push_back(std::move(*message));
                continue;
            }
            const int requestId = message->json["requestId"].GetInt();
            answerBytes[requestId] = message->text.size();
            if (requestId == id) {
                return std::move(message->json);
            }
            answers[requestId] = std::move(message->json);
        }
        throw std::runtime_error("no answer to request " + std::to_string(id));
    }

    // Milliseconds from sending a "heartCheck" to its answer.
    double HeartCheck()
    {
        const auto start = Clock::now();
        Await(Send("global", "heartCheck", "{}"));
        return Bench::Milliseconds(Clock::now() - start);
    }

    bool Answered(int id) const { return answers.count(id) != 0; }
    std::string Log() const { return server.ReadLog(); }

    // "import/action" of `path`; every message up to "allPagesSuccess".
    std::vector<NamedMessage> Import(const fs::path& path)
    {
        Send("timeline", "import/action", ImportParams("job", path.string(), "1"));
        auto messages = ReceiveMessagesUntil(client, "allPagesSuccess", 1, kLongWait, 100000);
        if (messages.empty()) {
            throw std::runtime_error("the import of " + path.string() + " did not end");
        }
        return messages;
    }

    // Waits for `count` events named `name` (those that came already count).
    void AwaitEvents(const std::string& name, size_t count, std::vector<NamedMessage>& seen)
    {
        const auto counted = [&]() {
            return static_cast<size_t>(std::count_if(seen.begin(), seen.end(),
                                                     [&](const NamedMessage& m) { return m.name == name; }));
        };
        while (counted() < count) {
            auto message = ReceiveNamedMessage(client, kLongWait);
            if (!message.has_value()) {
                throw std::runtime_error("no event " + name);
            }
            seen.push_back(std::move(*message));
        }
    }

    ServerProcess server;
    WsTestClient client;
    std::map<int, rapidjson::Document> answers;
    std::map<int, size_t> answerBytes;
    std::vector<NamedMessage> events;
    int lastId = 0;
};

// Sends the view, then a "heartCheck" every 10 ms (each once the one before has answered) until
// the view has answered.
struct BehindView {
    double viewMs = 0;
    size_t answerBytes = 0;
    long peakRssMiB = 0;
    std::vector<double> heartChecks;  // answered while the view worked
    double behindAnswer = 0;          // the one whose answer came after the view's on the wire
    bool viewResult = false;
};

BehindView HeartChecksBehind(Road& road, const std::string& module, const std::string& command,
                             const std::string& params, const std::string& project = "")
{
    BehindView figures;
    const auto start = Clock::now();
    const int view = road.Send(module, command, params, project);
    while (!road.Answered(view)) {
        const double trip = road.HeartCheck();
        // Answers leave in order: a heartCheck answered after the view was, waited for the view's
        // answer to cross the wire and be read, not for its work.
        (road.Answered(view) ? figures.behindAnswer : figures.heartChecks.emplace_back()) = trip;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a front end's pace, not a flood
    }
    const rapidjson::Document answer = road.Await(view);
    figures.viewMs = Bench::Milliseconds(Clock::now() - start);
    figures.viewResult = answer["result"].GetBool();
    figures.answerBytes = road.answerBytes[view];
    figures.peakRssMiB = PeakRssMiB(road.server.Pid());
    return figures;
}

void PrintBehind(const char* name, const BehindView& figures)
{
    std::printf("  behind %s: view %.0f ms (%s, %.1f MB, backend peak RSS %ld MiB); %zu heartChecks while it worked: "
                "median %.3f ms, slowest %.3f ms; the one behind its answer on the wire %.1f ms\n",
                name, figures.viewMs, figures.viewResult ? "answered" : "FAILED", figures.answerBytes / 1e6,
                figures.peakRssMiB, figures.heartChecks.size(), Bench::Median(figures.heartChecks),
                Slowest(figures.heartChecks), figures.behindAnswer);
}

void RoundTripAndBurst(const Options& options)
{
    Road road;
    for (int i = 0; i < 100; ++i) {
        road.HeartCheck();  // warm-up: modules built, connection settled
    }
    std::vector<double> trips;
    for (int i = 0; i < options.rounds; ++i) {
        trips.push_back(road.HeartCheck());
    }
    std::printf("round trip, %d one after another: median %.3f ms, slowest %.3f ms\n", options.rounds,
                Bench::Median(trips), Slowest(trips));

    const auto start = Clock::now();
    int first = 0;
    for (int i = 0; i < options.burst; ++i) {
        const int id = road.Send("global", "heartCheck", "{}");
        first = first == 0 ? id : first;
    }
    for (int id = first; id < first + options.burst; ++id) {
        road.Await(id);
    }
    const double total = Bench::Milliseconds(Clock::now() - start);
    std::printf("%d sent at once: %.1f ms to the last answer, %.1f us per request\n", options.burst, total,
                total * 1000.0 / options.burst);
}

// A backend that imported one generated profiler database as project "job"; the import's
// messages up to its last operator event.
std::vector<NamedMessage> ImportProfiler(Road& road, const fs::path& work, const std::string& generated)
{
    const fs::path job = work / "job";
    fs::create_directories(job / "node");
    fs::copy_file(generated, job / "node" / "dravik_1.db");
    const auto start = Clock::now();
    std::vector<NamedMessage> messages = road.Import(job);
    road.AwaitEvents("parse/operatorCompleted", 1, messages);
    std::printf("  import of %s: %.1f s\n", fs::path(generated).filename().c_str(),
                Bench::Milliseconds(Clock::now() - start) / 1000.0);
    return messages;
}

std::string FirstOf(const std::vector<NamedMessage>& messages, const std::string& name,
                    const std::function<std::string(const rapidjson::Value&)>& read)
{
    for (const NamedMessage& message : messages) {
        if (message.name == name) {
            return read(message.json["body"]);
        }
    }
    throw std::runtime_error("the import sent no " + name);
}

void BehindProfilerViews(const Options& options)
{
    {
        TempDir work("pendrask-road-bench-export");
        Road road;
        const auto messages = ImportProfiler(
            road, work.Path(),
            ::Bench::GeneratedProfilerDbFile(options.data,
                                                 "profiler_" + std::to_string(options.exportTasks) + "_pmu8.db",
                                                 {"--tasks", std::to_string(options.exportTasks), "--devices", "1",
                                                  "--pmu-metrics", "8", "--seed", "7"}));
        const std::string rank = FirstOf(messages, "parse/operatorCompleted",
                                         [](const rapidjson::Value& body) { return body["rankId"].GetString(); });
        PrintBehind("operator/exportDetails",
                    HeartChecksBehind(road, "operator", "operator/exportDetails",
                                      R"({"rankId":")" + rank + R"(","group":"Operator","topK":-1})", "job"));
    }
    {
        TempDir work("pendrask-road-bench-advisor");
        Road road;
        const auto messages =
            ImportProfiler(road, work.Path(), ::Bench::GeneratedProfilerDb(options.data, options.advisorTasks));
        const std::string card = FirstOf(messages, "parse/success", [](const rapidjson::Value& body) {
            return body["unit"]["metadata"]["cardId"].GetString();
        });
        PrintBehind("advisor/affinity_api",
                    HeartChecksBehind(road, "advisor", "advisor/affinity_api",
                                      R"({"rankId":")" + card +
                                          R"(","current":1,"pageSize":10,"orderBy":"duration","order":"descend",)"
                                          R"("startTime":0,"endTime":0})"));
    }
}

// Milliseconds from sending the view to its answer; throws when it failed.
double TimedView(Road& road, const std::string& module, const std::string& command, const std::string& params,
                 const std::string& project = "")
{
    const auto start = Clock::now();
    const rapidjson::Document answer = road.Await(road.Send(module, command, params, project));
    const double spent = Bench::Milliseconds(Clock::now() - start);
    if (!answer["result"].GetBool()) {
        throw std::runtime_error(command + " failed");
    }
    return spent;
}

// Steps through every row of `sql` on a read-only connection of its own, reading the second
// column; milliseconds.
double TimedRead(const std::string& path, const char* sql)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    const auto start = Clock::now();
    int64_t sum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        sum += sqlite3_column_int64(statement, 1);
    }
    const double spent = Bench::Milliseconds(Clock::now() - start);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return sum == -1 ? 0.0 : spent;
}

// The affinity advice's calls: a bare read of them (the baseline), and the ordered statement
// the advice ran before its pass, on the imported file; milliseconds.
void PrintAffinityReads(const std::string& path)
{
    const char* const calls = "SELECT py.ROWID, str.value, py.startNs, py.endNs, py.globalTid, py.depth FROM "
                              "PYTORCH_API py JOIN STRING_IDS str ON py.name = str.id WHERE (str.value LIKE "
                              "'aten::%' OR str.value LIKE 'npu::%')";
    const std::string ordered = std::string(calls) + " ORDER BY py.globalTid ASC, py.startNs ASC";
    std::printf("  baseline: a bare read of the calls: %.1f ms; the ordered statement alone: %.1f ms\n",
                TimedRead(path, calls), TimedRead(path, ordered.c_str()));
}

// One export over the WebSocket against a bare loop writing the same CSV (read back from the
// export's file) into the same folder in the same run, once into a plain new file and once
// created exclusively as the export creates its file; the backend's own time from its log.
void ExportAgainstBareLoop(Road& road, const std::string& params, const char* name)
{
    const auto start = Clock::now();
    const rapidjson::Document answer = road.Await(road.Send("advisor", "advisor/exportAffinityAPI", params, "job"));
    const double spent = Bench::Milliseconds(Clock::now() - start);
    if (!answer["result"].GetBool()) {
        throw std::runtime_error("advisor/exportAffinityAPI failed");
    }
    static const std::regex logged("Affinity API export written: [0-9]+ rows, [0-9]+ bytes in ([0-9.e+-]+) ms");
    const std::vector<double> backend = Vorn::Bench::LoggedMilliseconds(road.Log(), logged);
    const fs::path file(answer["body"]["filePath"].GetString());
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::vector<::Bench::AffinityCsvLine> lines = ::Bench::ReadAffinityCsv(text);
    double bare[2] = {0, 0};
    bool same = true;
    for (const bool exclusive : {false, true}) {
        const fs::path path = file.parent_path() / "bare_loop.csv";
        const auto bareStart = Clock::now();
        const std::string bareText = ::Bench::BareAffinityCsv(lines);
        const bool written = ::Bench::WriteBareFile(path.string(), bareText, exclusive);
        bare[exclusive ? 1 : 0] = Bench::Milliseconds(Clock::now() - bareStart);
        same = same && written && bareText == text;
        fs::remove(path);
    }
    std::printf("  exportAffinityAPI %s: %.1f ms (backend %.1f ms), %zu rows, %.1f MiB; bare loop into the same "
                "folder %.1f ms, created exclusively %.1f ms: %.2fx, %s\n",
                name, spent, backend.empty() ? 0.0 : backend.back(), lines.size(),
                static_cast<double>(text.size()) / 1048576.0, bare[0], bare[1], spent / bare[1],
                same ? "the same text" : "a DIFFERENT text");
}

void AdvicePages(const Options& options)
{
    TempDir work("pendrask-road-bench-advice");
    const fs::path generated = options.data / ("framework_calls_" + std::to_string(options.advisorTasks) + ".db");
    if (!fs::exists(generated)) {
        fs::create_directories(options.data);
        ::Bench::GenerateFrameworkCalls((options.data / "framework_calls.partial").string(),
                                        static_cast<size_t>(options.advisorTasks));
        fs::rename(options.data / "framework_calls.partial", generated);
    }
    Road road;
    const auto messages = ImportProfiler(road, work.Path(), generated.string());
    PrintAffinityReads((work.Path() / "job" / "node" / "dravik_1.db").string());
    const std::string card = FirstOf(messages, "parse/success", [](const rapidjson::Value& body) {
        return body["unit"]["metadata"]["cardId"].GetString();
    });
    const auto page = [&card](const char* orderBy, const char* order, uint64_t current) {
        return R"({"rankId":")" + card + R"(","current":)" + std::to_string(current) + R"(,"pageSize":10,"orderBy":")" +
               orderBy + R"(","order":")" + order + R"(","startTime":0,"endTime":0})";
    };
    const auto first = road.Await(road.Send("advisor", "advisor/affinity_api", page("duration", "descend", 1)));
    const uint64_t rows = first["body"]["count"].GetUint64();
    const uint64_t lastPage = (rows + 9) / 10;
    std::printf("advice of %lld tasks (%llu rows):\n", static_cast<long long>(options.advisorTasks),
                static_cast<unsigned long long>(rows));
    const std::pair<std::string, std::string> steps[] = {
        {"page 1 by duration (first)", page("duration", "descend", 1)},
        {"page 2", page("duration", "descend", 2)},
        {"page 2000", page("duration", "descend", 2000)},
        {"last page", page("duration", "descend", lastPage)},
        {"page 1 again", page("duration", "descend", 1)},
        {"page 1 by start time (new order)", page("startTime", "ascend", 1)},
        {"page 2 by start time", page("startTime", "ascend", 2)},
    };
    // A fresh import so the first step is a first page; the request above only told the count.
    auto again = road.Import(work.Path() / "job");
    road.AwaitEvents("parse/operatorCompleted", 1, again);
    for (const auto& [name, params] : steps) {
        const double spent = TimedView(road, "advisor", "advisor/affinity_api", params);
        std::printf("  affinity_api %s: %.1f ms\n", name.c_str(), spent);
    }
    // The second export reads the same kept rows: what is left is the export's own work.
    const std::string exportParams = R"({"rankId":")" + card + R"(","orderBy":"duration","order":"descend"})";
    ExportAgainstBareLoop(road, exportParams, "after the pages");
    ExportAgainstBareLoop(road, exportParams, "again");
    // Seconds after the import, when the file's preparation has had time to end.
    std::printf("  affinity_api page 1 by pid (a third order, after the export): %.1f ms\n",
                TimedView(road, "advisor", "advisor/affinity_api", page("pid", "ascend", 1)));
}

// A generated leak dump of --leakEvents events imported into the road; the import's last message.
std::vector<NamedMessage> ImportLeakDump(Road& road, const fs::path& work, const Options& options)
{
    const std::string dump = (work / "leaks_dump_1.db").string();
    if (Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_leak_dump.py",
                                        {"--out", dump, "--events", std::to_string(options.leakEvents), "--slices",
                                         "1000", "--stack-fraction", "0", "--seed", "7"}) != 0) {
        throw std::runtime_error("the leak dump generator failed");
    }
    const auto start = Clock::now();
    road.Send("timeline", "import/action", ImportParams("job", dump, "1"));
    auto messages = ReceiveMessagesUntil(road.client, "parse/leaksMemoryCompleted", 1, kLongWait, 100000);
    if (messages.empty()) {
        throw std::runtime_error("the leak import did not end");
    }
    std::printf("leak dump of %lld events (import %.1f s):\n", static_cast<long long>(options.leakEvents),
                Bench::Milliseconds(Clock::now() - start) / 1000.0);
    return messages;
}

// Prints each step's time; throws when one failed.
void TimedSteps(Road& road, const std::string& module, const std::string& command,
                const std::vector<std::pair<std::string, std::string>>& steps)
{
    for (const auto& [name, params] : steps) {
        const double spent = TimedView(road, module, command, params);
        std::printf("  %s %s: %.1f ms\n", command.c_str(), name.c_str(), spent);
    }
}

void LeakEventPages(const Options& options)
{
    TempDir work("pendrask-road-bench-leaks");
    Road road;
    ImportLeakDump(road, work.Path(), options);
    const auto page = [](const char* orderBy, bool desc, int64_t current) {
        return R"({"deviceId":"0","orderBy":")" + std::string(orderBy) + R"(","desc":)" + (desc ? "true" : "false") +
               R"(,"pageSize":100,"currentPage":)" + std::to_string(current) + "}";
    };
    const double first = TimedView(road, "leaks", "Memory/leaks/events", page("_timestamp", true, 1));
    std::printf("  events page 1 by time descending (first): %.1f ms\n", first);
    const auto answer = road.Await(road.Send("leaks", "Memory/leaks/events", page("_timestamp", true, 2)));
    const int64_t lastPage = (answer["body"]["total"].GetInt64() + 99) / 100;
    const std::pair<std::string, std::string> steps[] = {
        {"page 2000", page("_timestamp", true, 2000)},
        {"last page", page("_timestamp", true, lastPage)},
        {"page 1 again", page("_timestamp", true, 1)},
        {"page 1 by name (new order)", page("name", false, 1)},
        {"page 2 of that order", page("name", false, 2)},
    };
    for (const auto& [name, params] : steps) {
        const double spent = TimedView(road, "leaks", "Memory/leaks/events", params);
        std::printf("  events %s: %.1f ms\n", name.c_str(), spent);
    }
}

// Every row of `sql` read on a connection of its own (each column touched): milliseconds.
double TimedFileRead(const std::string& path, const std::string& sql, int64_t& rows)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    sqlite3_stmt* statement = nullptr;
    const auto start = Clock::now();
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        const std::string error = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("cannot read " + path + ": " + error);
    }
    rows = 0;
    int64_t sum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            // Each value as the backend reads it: a number as a number, a text as its bytes.
            sum += sqlite3_column_type(statement, column) == SQLITE_TEXT ? sqlite3_column_bytes(statement, column)
                                                                         : sqlite3_column_int64(statement, column);
        }
        ++rows;
    }
    const double spent = Bench::Milliseconds(Clock::now() - start);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return sum == -1 ? 0.0 : spent;
}

void ExecOnFile(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    if (!ok) {
        throw std::runtime_error("cannot run on " + path + ": " + sql);
    }
}

// The curve of `type` on device 0 apart from the road: its query through the curve index, the
// same query by a scan and sort (the read before the index), bare reads of its points and of
// every point of the file, and the client's bare parse of the answer's text.
void LeakCurveParts(Road& road, const std::string& dump, const std::string& type, const rapidjson::Document& answer,
                    const std::string& curve)
{
    const std::string select = "SELECT id, (timestamp - 0) AS timestamp, totalSize, optimized, deviceId, eventType, "
                               "reservedSize, processUsed, deviceUsed FROM memory_allocation";
    const std::string where = " WHERE optimized = 0 AND deviceId = '0' AND eventType = '" + type + "'";
    int64_t rows = 0;
    const double indexed =
        TimedFileRead(dump, select + where + " ORDER BY memory_allocation.timestamp ASC, id ASC", rows);
    std::printf("  curve query through the index: %.1f ms, %lld rows\n", indexed, static_cast<long long>(rows));
    const double scanned = TimedFileRead(dump, select + " NOT INDEXED" + where + " ORDER BY timestamp ASC", rows);
    std::printf("  curve query by a scan and sort: %.1f ms, %lld rows\n", scanned, static_cast<long long>(rows));
    const double bare = TimedFileRead(dump, select + " NOT INDEXED" + where, rows);
    std::printf("  bare read of the curve's points (a scan, no order): %.1f ms, %lld rows\n", bare,
                static_cast<long long>(rows));
    const double all = TimedFileRead(dump, select, rows);
    std::printf("  bare read of every point of the file: %.1f ms, %lld rows\n", all, static_cast<long long>(rows));

    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    answer.Accept(writer);
    std::vector<double> parses;
    for (int round = 0; round < 3; ++round) {
        rapidjson::Document parsed;
        const auto start = Clock::now();
        parsed.Parse(text.GetString(), text.GetSize());
        parses.push_back(Bench::Milliseconds(Clock::now() - start));
        if (parsed.HasParseError()) {
            throw std::runtime_error("the curve's text does not parse");
        }
    }
    std::sort(parses.begin(), parses.end());
    std::printf("  client's bare parse of the answer (%zu bytes): %.1f ms median of 3\n", text.GetSize(), parses[1]);

    // The road as it was before the index: the index dropped behind the backend's back.
    ExecOnFile(dump, "DROP INDEX memory_allocation_curve");
    TimedSteps(road, "leaks", "Memory/leaks/allocations", {{"curve by a scan and sort (index dropped)", curve}});
}

void LeakBlockPages(const Options& options)
{
    TempDir work("pendrask-road-bench-leakblocks");
    Road road;
    ImportLeakDump(road, work.Path(), options);
    const auto blocks = [](const std::string& type, const char* orderBy, bool desc, int64_t current) {
        return R"({"deviceId":"0","isTable":true,"eventType":")" + type + R"(","orderBy":")" + orderBy +
               R"(","desc":)" + (desc ? "true" : "false") + R"(,"pageSize":100,"currentPage":)" +
               std::to_string(current) + "}";
    };
    // The event type with the most blocks, asked on an order no step below asks.
    std::string type;
    int64_t most = -1;
    for (const char* candidate : {"ZEVK", "HAL", "FERROW", "MURV", "ZEVK_WORKSPACE"}) {
        const auto answer = road.Await(road.Send("leaks", "Memory/leaks/blocks", blocks(candidate, "addr", false, 1)));
        const int64_t total = answer["result"].GetBool() ? answer["body"]["total"].GetInt64() : -1;
        if (total > most) {
            most = total;
            type = candidate;
        }
    }
    const int64_t lastPage = (most + 99) / 100;
    std::printf("  blocks of %s: %lld\n", type.c_str(), static_cast<long long>(most));
    TimedSteps(road, "leaks", "Memory/leaks/blocks",
               {{"page 1 by size descending (first)", blocks(type, "size", true, 1)},
                {"page 2", blocks(type, "size", true, 2)},
                {"page 500", blocks(type, "size", true, 500)},
                {"last page", blocks(type, "size", true, lastPage)},
                {"page 1 again", blocks(type, "size", true, 1)},
                {"page 1 by start (new order)", blocks(type, "_startTimestamp", false, 1)},
                {"page 2 of that order", blocks(type, "_startTimestamp", false, 2)}});
    const std::string curve = R"({"deviceId":"0","eventType":")" + type + R"("})";
    const auto asked = Clock::now();
    const auto answer = road.Await(road.Send("leaks", "Memory/leaks/allocations", curve));
    std::printf("  allocations curve (first): %.1f ms, %zu points, %zu bytes\n",
                Bench::Milliseconds(Clock::now() - asked), static_cast<size_t>(answer["body"]["allocations"].Size()), road.answerBytes[road.lastId]);
    TimedSteps(road, "leaks", "Memory/leaks/allocations", {{"curve again", curve}, {"curve a third time", curve}});
    LeakCurveParts(road, (work.Path() / "leaks_dump_1.db").string(), type, answer, curve);
}

// "<data>/service_<rows>/svc/grevlo_service_parsed.db", generated when missing; the folder to import.
fs::path GeneratedServiceFolder(const Options& options)
{
    const fs::path root = options.data / ("service_" + std::to_string(options.qlvRows));
    const fs::path db = root / "svc" / "grevlo_service_parsed.db";
    if (!fs::exists(db)) {
        fs::create_directories(db.parent_path());
        if (Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_service_db.py",
                                            {"--rows", std::to_string(options.qlvRows), "--series", "3", "--seed",
                                             "7", "--out", db.string() + ".partial"}) != 0) {
            throw std::runtime_error("the service database generator failed");
        }
        fs::rename(db.string() + ".partial", db);
    }
    return root;
}

void ServiceCurves(const Options& options)
{
    const fs::path root = GeneratedServiceFolder(options);
    Road road;
    auto messages = road.Import(root);
    road.AwaitEvents("parse/statisticCompleted", 1, messages);
    std::printf("service curves of %lld rows:\n", static_cast<long long>(options.qlvRows));
    const std::string usage = R"({"rankId":"svc_0","type":"usage_curve"})";
    TimedSteps(road, "QLV", "QLV/usage/view",
               {{"first", usage}, {"again", usage}, {"a third time", usage}});
    const auto table = [](const char* orderBy, const char* order, uint64_t current) {
        return R"({"rankId":"svc_0","type":"usage_curve","pageSize":50,"currentPage":)" + std::to_string(current) +
               R"(,"orderBy":")" + orderBy + R"(","order":")" + order + R"("})";
    };
    const auto answer = road.Await(road.Send("QLV", "QLV/table/view", table("ts", "ascend", 1)));
    const uint64_t lastPage = (answer["body"]["totalNum"].GetUint64() + 49) / 50;
    TimedSteps(road, "QLV", "QLV/table/view",
               {{"page 2 by time", table("ts", "ascend", 2)},
                {"last page by time", table("ts", "ascend", lastPage)},
                {"page 1 by a value column (new order)", table("s2", "descend", 1)},
                {"last page by the value column", table("s2", "descend", lastPage)},
                {"page 2 by the value column", table("s2", "descend", 2)},
                {"last page again", table("s2", "descend", lastPage)}});
}

// The baseline of the fusion advice: a bare read of the rows its pass reads (every compute task
// of the device joined with its strings), on a connection of its own, in milliseconds.
double BareFusionRead(const std::string& path)
{
    return TimedRead(path, "SELECT task.ROWID, s2.id, task.globalPid, task.startNs FROM COMPUTE_TASK_INFO info JOIN "
                           "TASK task ON info.globalTaskId = task.globalTaskId JOIN STRING_IDS s1 ON info.name = s1.id "
                           "JOIN STRING_IDS s2 ON info.opType = s2.id WHERE task.deviceId = 0");
}

void OperatorAdvicePages(const Options& options)
{
    TempDir work("pendrask-road-bench-opadvice");
    Road road;
    // About 60 % of the kernels carry a fusion rule's type, so the fusion advice has matches.
    const std::string generated = ::Bench::GeneratedProfilerDbFile(
        options.data, "profiler_" + std::to_string(options.advisorTasks) + "_fusion_seed7.db",
        {"--tasks", std::to_string(options.advisorTasks), "--devices", "1", "--streams", "8", "--communication-ops",
         std::to_string(std::max<int64_t>(1, options.advisorTasks / 100)), "--fusion-share", "60", "--seed", "7"});
    const auto messages = ImportProfiler(road, work.Path(), generated);
    std::printf("  baseline: a bare read of the tasks the fusion pass reads: %.1f ms\n",
                BareFusionRead((work.Path() / "job" / "node" / "dravik_1.db").string()));
    const std::string card = FirstOf(messages, "parse/success", [](const rapidjson::Value& body) {
        return body["unit"]["metadata"]["cardId"].GetString();
    });
    std::printf("operator advice of %lld tasks:\n", static_cast<long long>(options.advisorTasks));
    const auto page = [&card](uint64_t current) {
        return R"({"rankId":")" + card + R"(","current":)" + std::to_string(current) +
               R"(,"pageSize":10,"orderBy":"duration","order":"descend","startTime":0,"endTime":0})";
    };
    const char* const commands[] = {"advisor/operator_fusion", "advisor/aicpu_operator", "advisor/brqnn_operator",
                                    "advisor/operatorDispatch"};
    // The database's preparation goes on after the import's last event and slows whatever comes
    // first: one round before a fresh import, so the figures are first pages of a ready file.
    for (const char* command : commands) {
        std::printf("  %s page 1 while the file is prepared: %.1f ms\n", command,
                    TimedView(road, "advisor", command, page(1)));
    }
    auto again = road.Import(work.Path() / "job");
    road.AwaitEvents("parse/operatorCompleted", 1, again);
    for (const char* command : commands) {
        const auto start = Clock::now();
        const auto first = road.Await(road.Send("advisor", command, page(1)));
        const double firstMs = Bench::Milliseconds(Clock::now() - start);
        const uint64_t rows = first["result"].GetBool() ? first["body"]["count"].GetUint64() : 0;
        std::printf("  %s page 1 (first): %.1f ms, %llu rows\n", command, firstMs,
                    static_cast<unsigned long long>(rows));
        const uint64_t lastPage = std::max<uint64_t>(1, (rows + 9) / 10);
        TimedSteps(road, "advisor", command,
                   {{"page 2", page(2)}, {"page 2000", page(2000)}, {"last page", page(lastPage)},
                    {"page 1 again", page(1)}});
    }
}

void CommunicationAdvice(const Options& options)
{
    namespace Cluster = Vorn::Bench::ClusterQueries;
    TempDir work("pendrask-road-bench-commadvisor");
    const fs::path cluster = Cluster::MakeGeneratedClusterJob(
        work.Path(), {"--ranks", std::to_string(options.commRanks), "--steps", "1", "--ops", "575", "--files",
                      "group,communication,steps"});
    Road road;
    road.Import(work.Path() / "job");
    const std::string params = R"({"clusterPath":")" + cluster.string() + "\"}";
    std::printf("communication advisor of %lld ranks x 576 operators:\n", static_cast<long long>(options.commRanks));
    // The cluster is parsed after the import's reply: the first answer with its four tables is
    // the first one computed over every rank.
    const auto deadline = Clock::now() + kLongWait;
    std::vector<double> answered;
    while (answered.size() < 4 && Clock::now() < deadline) {
        const auto start = Clock::now();
        const auto answer = road.Await(road.Send("communication", "communication/advisor", params));
        const double spent = Bench::Milliseconds(Clock::now() - start);
        if (answer["result"].GetBool() && answer["body"]["items"].Size() == 4) {
            answered.push_back(spent);
        }
    }
    for (size_t i = 0; i < answered.size(); ++i) {
        std::printf("  communication/advisor answer %zu with four tables%s: %.1f ms\n", i + 1,
                    i == 0 ? " (first)" : "", answered[i]);
    }
    const fs::path database = cluster / "cluster.db";
    const int64_t rows = Cluster::RequireInDatabase(database, "time rows", "SELECT COUNT(*) FROM communication_time_info",
                                                    options.commRanks * 576);
    Cluster::RequireInDatabase(database, "ranks", "SELECT COUNT(DISTINCT rank_id) FROM communication_time_info",
                               options.commRanks);
    std::printf("  imported cluster: %lld ranks, %lld time rows\n", static_cast<long long>(options.commRanks),
                static_cast<long long>(rows));
}

// A text cluster of two ranks generated and imported; its cluster path.
fs::path ImportCluster(Road& road, const fs::path& work)
{
    const fs::path cluster = Vorn::Bench::ClusterQueries::MakeGeneratedClusterJob(
        work, {"--ranks", "2", "--steps", "1", "--ops", "3", "--files", "group,communication,steps"});
    road.Import(work / "job");
    return cluster;
}

std::string Arrangement(const fs::path& cluster, uint32_t tp, uint32_t dp, uint32_t pp)
{
    return R"J({"algorithm":"megatron-lm(tp-cp-ep-dp-pp)","tpSize":)J" + std::to_string(tp) + R"(,"dpSize":)" +
           std::to_string(dp) + R"(,"ppSize":)" + std::to_string(pp) +
           R"(,"cpSize":1,"epSize":1,"moeTpSize":1,"dimension":"ep-dp-pp-cp-tp","clusterPath":")" + cluster.string() +
           "\"}";
}

void BehindArrangements()
{
    TempDir work("pendrask-road-bench-cluster");
    Road road;
    const fs::path cluster = ImportCluster(road, work.Path());
    struct Size {
        const char* name;
        uint32_t tp, dp, pp;
    };
    for (const Size& size : {Size{"arrangement of 65,536 ranks", 8, 64, 128},
                             Size{"arrangement of 262,144 ranks", 8, 256, 128},
                             Size{"arrangement of 500,000 ranks", 8, 625, 100}}) {
        PrintBehind(size.name, HeartChecksBehind(road, "summary", "parallelism/arrangement/all",
                                                 Arrangement(cluster, size.tp, size.dp, size.pp)));
    }
}

// What the answer says, how long it took and how much the backend held at its peak.
void PrintBound(const char* name, Road& road, const rapidjson::Document& answer, double ms)
{
    std::string said = answer["result"].GetBool() ? "answered" : "refused";
    if (answer.HasMember("error") && answer["error"].HasMember("message")) {
        said += std::string(": ") + answer["error"]["message"].GetString();
    }
    std::printf("  %s: %s, %.0f ms, backend peak RSS %ld MiB\n", name, said.c_str(), ms, PeakRssMiB(road.server.Pid()));
}

// A heat map of a cluster without expert data: `experts` columns by `layers` layers.
std::string HeatMap(const fs::path& cluster, int layers, int experts)
{
    return R"({"modelStage":"decode","version":"v1","layerNum":)" + std::to_string(layers) + R"(,"expertNum":)" +
           std::to_string(experts) + R"(,"denseLayerList":[],"clusterPath":")" + cluster.string() + "\"}";
}

void Bounds()
{
    struct Ask {
        const char* name;
        const char* module;
        const char* command;
        std::function<std::string(const fs::path&)> params;
    };
    const Ask asks[] = {
        {"arrangement of 999,999 ranks", "summary", "parallelism/arrangement/all",
         [](const fs::path& cluster) { return Arrangement(cluster, 999, 1001, 1); }},
        {"heat map of 349,000 layers x 12 experts", "summary", "summary/queryExpertHotspot",
         [](const fs::path& cluster) { return HeatMap(cluster, 349000, 12); }},
        {"heat map of 256 layers x 4,096 experts (1,048,576 cells, the most)", "summary", "summary/queryExpertHotspot",
         [](const fs::path& cluster) { return HeatMap(cluster, 256, 4096); }},
        {"heat map of 512 layers x 4,096 experts", "summary", "summary/queryExpertHotspot",
         [](const fs::path& cluster) { return HeatMap(cluster, 512, 4096); }},
    };
    for (const Ask& ask : asks) {
        TempDir work("pendrask-road-bench-bound");
        Road road;
        const fs::path cluster = ImportCluster(road, work.Path());
        const auto start = Clock::now();
        const auto answer = road.Await(road.Send(ask.module, ask.command, ask.params(cluster)));
        PrintBound(ask.name, road, answer, Bench::Milliseconds(Clock::now() - start));
    }
    {
        TempDir work("pendrask-road-bench-bin");
        OperatorBinBuilder bin;
        bin.AddSource(MAIN_SOURCE_NAME, MAIN_SOURCE_TEXT).AddJson(3, TypedLinesText());
        bin.AddJson(4, UnreleasedRegistersText(2000), 73).AddJson(2, TimelineText(1, 2));
        const std::string path = bin.Write(work.Path() / "registers.bin");
        Road road;
        const auto start = Clock::now();
        road.Send("timeline", "import/action", ImportParams("registers.bin", path, "1"));
        ReceiveMessagesUntil(road.client, "parse/unitCompleted", 1, kLongWait, 100000);
        const auto answer =
            road.Await(road.Send("source", "source/api/instructions/dynamic", R"({"coreName":"core0"})"));
        PrintBound("bin file of 2,000 registers never released (import and instruction view)", road, answer,
                   Bench::Milliseconds(Clock::now() - start));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure shows as it is measured
    try {
        const Options options = ParseOptions(argc, argv);
        const auto runs = [&options](const char* part) { return options.part == "all" || options.part == part; };
        if (runs("road")) {
            RoundTripAndBurst(options);
        }
        if (runs("views")) {
            BehindProfilerViews(options);
        }
        if (runs("advice")) {
            AdvicePages(options);
        }
        if (runs("leaks")) {
            LeakEventPages(options);
        }
        if (runs("leakblocks")) {
            LeakBlockPages(options);
        }
        if (runs("qlv")) {
            ServiceCurves(options);
        }
        if (runs("opadvice")) {
            OperatorAdvicePages(options);
        }
        if (runs("commadvisor")) {
            CommunicationAdvice(options);
        }
        if (runs("arrangements")) {
            BehindArrangements();
        }
        if (runs("bounds")) {
            std::printf("bounds:\n");
            Bounds();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_RequestRoadBench: %s\n", e.what());
        return 1;
    }
    return 0;
}
