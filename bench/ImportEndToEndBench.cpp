// JSON trace imports as a user meets them: the release backend started on a free port, one
// WebSocket client sending "import/action", the clock stopped at the last "parse/success", the
// backend's peak and current RSS read from /proc/<pid>/status. Set against:
//   - the machine's limit for the same file, measured in the same run: the larger of RapidJSON's
//     plain parse of every chunk on all hardware threads and bare 1000-row inserts of the
//     imported slice rows on one connection;
//   - re-opening the imported rank in a fresh backend (its database reused);
//   - with --ranks=R: R ranks of --rank-bytes in the cluster layout that project import takes
//     (<root>/cluster/run<i>/profiler_info_<i>.json beside the run's output folder), imported
//     together in one request, against the same R imported one after another (one request per
//     rank, one backend, databases removed first), with the RSS left after the last of those,
//     and the backend's cores over time while the ranks imported together;
//
//   - with --profiler-tasks=N: a generated profiler database of N device tasks, imported over the
//     WebSocket until its lanes answer fast (every "parse/unitCompleted" in and the side index
//     built from the file as it is then), against one ordered rewrite of TASK with a depth column
//     on a copy of the same file; a stream lane asked for right after "parse/success", and again
//     once the lanes are ready.
//
//   bench_ImportEndToEndBench [--bytes=20000000] [--ranks=0] [--rank-bytes=20000000] [--seed=7]
//                             [--reopen=1] [--together=1] [--metadata=0] [--profiler-tasks=0]
//                             [--profiler-db=<file>] [--rewrite=1] [--work=<folder>] [--backend=<program>]
//
// Each option can also come from the environment: PENDRASK_IMPORT_BENCH_BYTES, _RANKS,
// _RANK_BYTES, _SEED, _REOPEN, _TOGETHER, _METADATA, _PROFILER_TASKS, _PROFILER_DB, _REWRITE, _WORK,
// _BACKEND (an argument wins). --metadata=K writes K metadata events of the slice's process and thread
// before every slice of the one-rank trace, as accelerator profilers repeat them. --together=0 skips
// the ranks imported in one request (for a quick look at the memory left after one-by-one
// imports). --backend runs another build of the backend (default: the one built beside this
// program), to compare two builds. --bytes=0 skips the one-rank part. --profiler-db imports a
// copy of a file scripts/gen_profiler_db.py wrote before (a 10^7-task one takes minutes to
// write) in place of a generated one; --rewrite=0 skips the rewrite it is set against. The
// defaults are small, for a quick smoke run; the figures of bench/README.md come from
// --bytes=209715200 and 1073741824, --ranks=8 --rank-bytes=209715200.
//
// Traces come from scripts/gen_json_trace.py (framework-profiler shape) in a temporary folder
// under --work (default: the system's temporary folder), removed at the end with every database.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bench/BenchBasics.h"
#include "bench/BenchChildProcess.h"
#include "bench/ProcessCpuProfile.h"
#include "bench/ProcessMemory.h"
#include "bench/ImportLimitBaselines.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using Vorn::Bench::Figures;

// Between two messages of one import; a loaded machine may be slow, a hung import is not.
constexpr auto MESSAGE_WAIT = std::chrono::minutes(10);
constexpr double MIB = 1024.0 * 1024.0;
constexpr int IDLE_SECONDS = 5;
constexpr auto CPU_SAMPLE_PERIOD = std::chrono::milliseconds(20);
constexpr auto CPU_BIN_WIDTH = std::chrono::milliseconds(200);

struct Options {
    int64_t bytes = 20000000;
    int ranks = 0;
    int64_t rankBytes = 20000000;
    int64_t seed = 7;
    bool reopen = true;
    bool together = true;
    int metadata = 0;
    int64_t profilerTasks = 0;
    std::string profilerDb;  // a generated profiler database to import instead of generating one
    bool rewrite = true;
    std::string work;
    std::string backend = PENDRASK_SERVER;
};

// The option's value from "--name=value" arguments, else from PENDRASK_IMPORT_BENCH_<NAME>
// (upper case, '-' as '_').
std::optional<std::string> OptionText(int argc, char** argv, const std::string& name)
{
    if (auto text = Bench::ArgFound(argc, argv, name)) {
        return text;
    }
    std::string variable = "PENDRASK_IMPORT_BENCH_";
    for (const char c : name) {
        variable += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const char* value = std::getenv(variable.c_str());
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// Sets `value` from the option when it is given; a flag is on unless it is "0".
template <typename Value>
void ReadOption(int argc, char** argv, const std::string& name, Value& value)
{
    if (const auto text = OptionText(argc, argv, name)) {
        if constexpr (std::is_same_v<Value, bool>) {
            value = *text != "0";
        } else if constexpr (std::is_same_v<Value, std::string>) {
            value = *text;
        } else {
            value = Bench::ParseNumber<Value>(*text);
        }
    }
}

Options ParseOptions(int argc, char** argv)
{
    Bench::RefuseUnknownArgs(argc, argv, {"bytes", "ranks", "rank-bytes", "seed", "reopen", "together", "metadata",
                                          "profiler-tasks", "profiler-db", "rewrite", "work", "backend"});
    Options options;
    ReadOption(argc, argv, "bytes", options.bytes);
    ReadOption(argc, argv, "ranks", options.ranks);
    ReadOption(argc, argv, "rank-bytes", options.rankBytes);
    ReadOption(argc, argv, "seed", options.seed);
    ReadOption(argc, argv, "reopen", options.reopen);
    ReadOption(argc, argv, "together", options.together);
    ReadOption(argc, argv, "metadata", options.metadata);
    ReadOption(argc, argv, "profiler-tasks", options.profilerTasks);
    ReadOption(argc, argv, "profiler-db", options.profilerDb);
    ReadOption(argc, argv, "rewrite", options.rewrite);
    ReadOption(argc, argv, "work", options.work);
    ReadOption(argc, argv, "backend", options.backend);
    return options;
}

using Memory = Vorn::Bench::ProcessMemory;

Memory ReadMemory(pid_t pid)
{
    return Vorn::Bench::ReadProcessMemory(pid);
}

// The release backend with one connected client.
class Backend {
public:
    explicit Backend(const std::string& program) : server({}, 0, program)
    {
        if (!server.IsListening() || client.Connect(server.Port()) != 101) {
            throw std::runtime_error("the backend did not start");
        }
    }

    // Seconds from sending "import/action" of `path` to its `ranks`-th "parse/success"; waits
    // for "allPagesSuccess" after it (not timed), so that the backend is idle when read.
    double Import(const std::string& project, const fs::path& path, size_t ranks)
    {
        const auto start = Clock::now();
        const std::string params = Vorn::Test::ImportParams(project, path.string(), "1");
        if (!client.SendText(Vorn::Test::RequestJson(++requestId, "timeline", "import/action", params))) {
            throw std::runtime_error("the request was not sent");
        }
        size_t successes = 0;
        bool allPages = false;
        Clock::duration elapsed{};
        while (successes < ranks || !allPages) {
            const auto message = Vorn::Test::ReceiveNamedMessage(client, MESSAGE_WAIT);
            if (!message.has_value()) {
                throw std::runtime_error("the import did not end; log:\n" + Tail(server.ReadLog()));
            }
            const auto& json = message->json;
            const bool refused = message->name == "import/action" &&
                                 !(json.HasMember("result") && json["result"].IsBool() && json["result"].GetBool());
            if (message->name == "parse/fail" || refused) {
                throw std::runtime_error("the import failed: " + message->text.substr(0, 400));
            }
            if (message->name == "parse/success" && ++successes == ranks) {
                elapsed = Clock::now() - start;
            }
            allPages = allPages || message->name == "allPagesSuccess";
        }
        return Bench::Seconds(elapsed);
    }

    Memory ReadMemory() const { return ::ReadMemory(server.Pid()); }
    pid_t Pid() const { return server.Pid(); }
    double CpuSeconds() const { return Vorn::Bench::ReadProcessCpuSeconds(server.Pid()); }

    // What a user of a profiler database meets, in seconds from "import/action": its
    // "parse/success", each "parse/unitCompleted", and the moment the lanes answer fast (every
    // unit in and the side file built from the file as it is then); and the answer times of a
    // stream lane asked for right after "parse/success" and of others once the lanes are ready.
    struct ProfilerRoad {
        double success = 0;
        std::vector<std::pair<std::string, double>> units;
        double ready = 0;
        double firstLaneMs = 0;
        double readyLaneMs = 0;
        double readyWholeLaneMs = 0;
        // The highest resident set seen while polling, when it was seen and the last message
        // before it: where in the import the peak falls.
        double highestResidentMiB = 0;
        double highestAt = 0;
        std::string highestAfter;
    };

    ProfilerRoad ImportProfiler(const std::string& project, const fs::path& folder, const fs::path& db,
                                uint64_t span, size_t unitCount)
    {
        ProfilerRoad road;
        const auto start = Clock::now();
        const auto since = [&start] { return Bench::Seconds(Clock::now() - start); };
        Send("timeline", "import/action", Vorn::Test::ImportParams(project, folder.string(), "1"));
        std::string card;
        std::optional<Clock::time_point> laneSent;
        bool laneAnswered = false;
        bool allPages = false;
        std::string lastMessage = "import/action";
        const auto deadline = Clock::now() + MESSAGE_WAIT;
        while (!(allPages && laneAnswered && road.ready > 0)) {
            if (const double resident = ReadMemory().residentMiB; resident > road.highestResidentMiB) {
                road.highestResidentMiB = resident;
                road.highestAt = since();
                road.highestAfter = lastMessage;
            }
            if (Clock::now() > deadline) {
                throw std::runtime_error("the profiler import did not end; log:\n" + Tail(server.ReadLog()));
            }
            const auto message = Vorn::Test::ReceiveNamedMessage(client, std::chrono::milliseconds(20));
            if (message.has_value()) {
                const auto& json = message->json;
                const bool ok = json.HasMember("result") && json["result"].IsBool() && json["result"].GetBool();
                lastMessage = message->name;
                if (message->name == "parse/fail" || (message->name == "import/action" && !ok)) {
                    throw std::runtime_error("the import failed: " + message->text.substr(0, 400));
                }
                if (message->name == "parse/success" && card.empty()) {
                    road.success = since();
                    card = json["body"]["unit"]["metadata"]["cardId"].GetString();
                    laneSent = Clock::now();
                    Send("timeline", "unit/threadTraces", LaneParams(card, "0", 0, span / 100));
                } else if (message->name == "unit/threadTraces" && laneSent && !laneAnswered) {
                    road.firstLaneMs = Bench::Seconds(Clock::now() - *laneSent) * 1000.0;
                    laneAnswered = true;
                    if (!ok) {
                        throw std::runtime_error("the lane was not answered: " + message->text.substr(0, 400));
                    }
                } else if (message->name == "parse/unitCompleted") {
                    road.units.emplace_back(json["body"]["unitName"].GetString(), since());
                }
                allPages = allPages || message->name == "allPagesSuccess";
            }
            if (road.ready == 0 && road.units.size() >= unitCount && SideIndexFresh(db)) {
                road.ready = since();
            }
        }
        road.readyLaneMs = AskLaneMs(LaneParams(card, "1", span / 2, span / 2 + span / 100));
        road.readyWholeLaneMs = AskLaneMs(LaneParams(card, "2", 0, span));
        return road;
    }

    // Whether the side file of the profiler database `db` was built from the file as it is now.
    bool SideIndexFresh(const fs::path& db) const
    {
        struct stat info {};
        if (::stat(db.c_str(), &info) != 0) {
            return false;
        }
        const std::string now = std::to_string(info.st_size) + "|" +
                                std::to_string(static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                               info.st_mtim.tv_nsec);
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(server.LogFolder() / "sideindex", error)) {
            try {
                if (entry.path().extension() == ".sidx" &&
                    Vorn::Test::ReadSqlRows(entry.path(), "SELECT size, modifiedNs FROM meta") ==
                        std::vector<std::string>{now}) {
                    return true;
                }
            } catch (const std::exception&) {
                // Being written: looked at again on the next poll.
            }
        }
        return false;
    }

    // With PENDRASK_IMPORT_BENCH_KEEP_LOG=<file>, the backend's log goes there (for a look at
    // the steps of an import).
    void KeepLog() const
    {
        if (const char* keep = std::getenv("PENDRASK_IMPORT_BENCH_KEEP_LOG")) {
            std::ofstream(keep) << server.ReadLog();
        }
    }

    // The backend's log lines that contain `text`.
    std::vector<std::string> LogLines(const std::string& text) const
    {
        std::vector<std::string> found;
        std::istringstream log(server.ReadLog());
        std::string line;
        while (std::getline(log, line)) {
            if (line.find(text) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

private:
    static std::string LaneParams(const std::string& card, const std::string& stream, uint64_t from, uint64_t to)
    {
        return R"({"cardId":")" + card + R"(","processId":"0","threadId":")" + stream +
               R"(","metaType":"Zorbel Hardware","startTime":)" + std::to_string(from) + R"(,"endTime":)" +
               std::to_string(to) + R"(,"timePerPx":1})";
    }

    void Send(const std::string& moduleName, const std::string& command, const std::string& params)
    {
        if (!client.SendText(Vorn::Test::RequestJson(++requestId, moduleName, command, params))) {
            throw std::runtime_error("the request was not sent");
        }
    }

    // Milliseconds until the lane's answer (other messages are skipped).
    double AskLaneMs(const std::string& params)
    {
        const auto sent = Clock::now();
        Send("timeline", "unit/threadTraces", params);
        while (true) {
            const auto message = Vorn::Test::ReceiveNamedMessage(client, MESSAGE_WAIT);
            if (!message.has_value()) {
                throw std::runtime_error("the lane was not answered");
            }
            if (message->name == "unit/threadTraces") {
                return Bench::Seconds(Clock::now() - sent) * 1000.0;
            }
        }
    }

    static std::string Tail(const std::string& log)
    {
        constexpr size_t SHOWN = 4000;
        return log.size() > SHOWN ? log.substr(log.size() - SHOWN) : log;
    }

    Vorn::Test::ServerProcess server;
    Vorn::Test::WsTestClient client;
    int requestId = 0;
};

void Generate(int64_t bytes, int64_t seed, const fs::path& out, int metadataPerSlice = 0)
{
    const auto start = Clock::now();
    if (Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_json_trace.py",
                                        {"--shape", "real", "--size", std::to_string(bytes), "--seed",
                                         std::to_string(seed), "--metadata-per-slice",
                                         std::to_string(metadataPerSlice), "--out", out.string()}) != 0) {
        throw std::runtime_error("the generator failed");
    }
    std::printf("generated %.0f MB in %.1f s\n", static_cast<double>(fs::file_size(out)) / 1e6,
                Bench::Seconds(Clock::now() - start));
}

// A training run of rank `rank` whose trace is `trace` (moved there); its output folder.
fs::path MakeRun(const fs::path& run, int rank, const fs::path& trace)
{
    const fs::path output = Vorn::Test::MakeTrainingRun(run, rank, "[]");
    fs::rename(trace, output / "trace_view.json");
    return output;
}

// The imported databases below `folder` (write-ahead files left out).
std::vector<fs::path> Databases(const fs::path& folder)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".db") {
            found.push_back(entry.path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

void RemoveDatabases(const fs::path& folder)
{
    for (const fs::path& database : Databases(folder)) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            fs::remove(database.string() + suffix);
        }
    }
}

double SliceCount(const fs::path& database)
{
    sqlite3* raw = nullptr;
    double count = 0;
    if (sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(raw, "SELECT count(*) FROM slice", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            count = static_cast<double>(sqlite3_column_int64(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(raw);
    return count;
}

// Runs a baseline in a child process, so that its rows leave this process's memory with it.
Figures InChild(const std::function<Figures()>& work)
{
    const auto result = Vorn::Bench::RunInChild([&work] {
        std::string text;
        for (const auto& [name, value] : work()) {
            text += name + " " + std::to_string(value) + "\n";
        }
        return text;
    });
    Figures figures;
    std::istringstream in(result.output);
    std::string name;
    double value = 0;
    while (in >> name >> value) {
        figures[name] = value;
    }
    return figures;
}

void OneRank(const Options& options, const fs::path& root)
{
    const fs::path folder = root / "one";
    Generate(options.bytes, options.seed, root / "one.json", options.metadata);
    const fs::path output = MakeRun(folder / "run0", 0, root / "one.json");
    const double megabytes = static_cast<double>(fs::file_size(output / "trace_view.json")) / 1e6;

    double importSeconds = 0;
    double importCpu = 0;
    Memory memory;
    {
        Backend backend(options.backend);
        const double cpuBefore = backend.CpuSeconds();
        importSeconds = backend.Import("one", folder / "run0", 1);
        importCpu = backend.CpuSeconds() - cpuBefore;
        memory = backend.ReadMemory();
        backend.KeepLog();
    }
    const auto databases = Databases(folder);
    if (databases.size() != 1) {
        throw std::runtime_error("expected one imported database, found " + std::to_string(databases.size()));
    }
    // With PENDRASK_IMPORT_BENCH_KEEP_DB=<file>, a copy of the rank's database stays there (for
    // statements tried on the rows of a real import).
    if (const char* keep = std::getenv("PENDRASK_IMPORT_BENCH_KEEP_DB")) {
        fs::copy_file(databases.front(), keep, fs::copy_options::overwrite_existing);
    }
    const double slices = SliceCount(databases.front());
    std::printf("one rank, %.0f MB, %.0f slices: import %.2f s, backend peak RSS %.0f MiB (%.2f GiB), RSS after "
                "%.0f MiB\n",
                megabytes, slices, importSeconds, memory.peakMiB, memory.peakMiB / 1024.0, memory.residentMiB);
    // Eight such ranks on the machine's cores cannot take less than eight times this CPU spread
    // over all of them, which bounds the together-against-one-after-another figure.
    const double cores = importSeconds > 0 ? importCpu / importSeconds : 0;
    const double hardware = std::thread::hardware_concurrency();
    std::printf("  CPU (user+sys, all threads, to \"allPagesSuccess\") %.2f s: %.2f cores on average; eight "
                "together at least %.2f s, so at most %.2fx against one after another\n",
                importCpu, cores, 8 * importCpu / hardware, cores > 0 ? hardware / cores : 0);

    const Figures bare = InChild([&] {
        return Vorn::Bench::BareInsertBaseline(databases.front().string(), (root / "bare.db").string());
    });
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::remove((root / "bare.db").string() + suffix);
    }
    const Figures parse = InChild([&] { return Vorn::Bench::PlainParseBaseline((output / "trace_view.json").string()); });
    const double limit = std::max(bare.at("seconds"), parse.at("seconds"));
    std::printf("  limit: bare 1000-row inserts of %.0f rows %.2f s, plain parse of all chunks on %u threads %.2f s\n",
                bare.at("rows"), bare.at("seconds"), std::thread::hardware_concurrency(), parse.at("seconds"));
    std::printf("  import / limit = %.2f (goal at most 2); import / bare inserts = %.2f\n", importSeconds / limit,
                importSeconds / bare.at("seconds"));

    if (options.reopen) {
        Backend backend(options.backend);
        const double reopenSeconds = backend.Import("one", folder / "run0", 1);
        const Memory reopened = backend.ReadMemory();
        std::printf("  re-open (database reused) in a fresh backend: %.2f s (goal under 2 s at 1 GiB), peak RSS "
                    "%.0f MiB\n",
                    reopenSeconds, reopened.peakMiB);
    }
    fs::remove_all(folder);
}

// Where the cores went while the ranks imported together: each bin's cores running, cores'
// worth of threads ready but waiting for one (the machine's other work, or more threads than
// cores), and the most threads busy at once; then how long before the last "parse/success" at
// most two threads were busy (a stretch no other rank's work filled).
void PrintCoresOverTime(const std::vector<Vorn::Bench::CpuBin>& bins, double importSeconds)
{
    std::printf("  backend's cores from \"import/action\", per %.1f s (running / ready, waiting for a core / "
                "threads busy; '|' at the last \"parse/success\"):\n   ",
                std::chrono::duration<double>(CPU_BIN_WIDTH).count());
    bool marked = false;
    for (const Vorn::Bench::CpuBin& bin : bins) {
        if (!marked && bin.startSeconds >= importSeconds) {
            std::printf(" |");
            marked = true;
        }
        std::printf(" %.1f/%.1f/%zu", bin.runCores, bin.waitCores, bin.busyThreads);
    }
    double tail = 0;
    for (auto bin = bins.rbegin(); bin != bins.rend(); ++bin) {
        if (bin->startSeconds >= importSeconds) {
            continue;
        }
        if (bin->busyThreads > 2) {
            break;
        }
        tail = importSeconds - bin->startSeconds;
    }
    std::printf("\n  at most two threads busy in the last %.1f s before the last \"parse/success\"\n", tail);
}

void ManyRanks(const Options& options, const fs::path& root)
{
    const fs::path folder = root / "cluster-job";
    Generate(options.rankBytes, options.seed + 1, root / "rank.json");
    std::vector<fs::path> runs;
    for (int rank = 0; rank < options.ranks; ++rank) {
        const fs::path run = folder / "cluster" / ("run" + std::to_string(rank));
        const fs::path copy = root / ("rank" + std::to_string(rank) + ".json");
        fs::copy_file(root / "rank.json", copy);
        MakeRun(run, rank, copy);
        runs.push_back(run);
    }
    fs::remove(root / "rank.json");
    const double megabytes =
        static_cast<double>(fs::file_size(runs.front() / "ZORBEL_PROFILER_OUTPUT" / "trace_view.json")) / 1e6;
    const size_t ranks = runs.size();

    double together = 0;
    double togetherCpu = 0;
    Memory togetherMemory;
    std::vector<Vorn::Bench::CpuBin> togetherCores;
    if (options.together) {
        Backend backend(options.backend);
        const double cpuBefore = backend.CpuSeconds();
        Vorn::Bench::CpuProfileSampler sampler(backend.Pid(), CPU_SAMPLE_PERIOD);
        together = backend.Import("cluster", folder, ranks);
        togetherCores = sampler.Stop(CPU_BIN_WIDTH);
        togetherCpu = backend.CpuSeconds() - cpuBefore;
        togetherMemory = backend.ReadMemory();
        backend.KeepLog();
    }
    const auto databases = Databases(folder);
    for (const fs::path& database : databases) {
        std::printf("  database %s\n", fs::relative(database, folder).c_str());
    }
    RemoveDatabases(folder);

    double oneByOne = 0;
    double oneByOneCpu = 0;
    double firstPeak = 0;
    Memory last;
    double settled = 0;
    {
        Backend backend(options.backend);
        for (size_t rank = 0; rank < ranks; ++rank) {
            const double cpuBefore = backend.CpuSeconds();
            const double seconds = backend.Import("rank" + std::to_string(rank), runs[rank], 1);
            const double cpu = backend.CpuSeconds() - cpuBefore;
            oneByOne += seconds;
            oneByOneCpu += cpu;
            last = backend.ReadMemory();
            firstPeak = rank == 0 ? last.peakMiB : firstPeak;
            std::printf("  rank %zu alone: %.2f s, CPU %.2f s (%.2f cores), RSS after %.0f MiB, peak so far %.0f "
                        "MiB\n",
                        rank, seconds, cpu, seconds > 0 ? cpu / seconds : 0, last.residentMiB, last.peakMiB);
        }
        // Background work queued by the last "parse/success" (lane summaries) may still hold
        // memory; a short idle shows what stays.
        std::this_thread::sleep_for(std::chrono::seconds(IDLE_SECONDS));
        settled = backend.ReadMemory().residentMiB;
        std::printf("  RSS %d s after the last rank %.0f MiB\n", IDLE_SECONDS, settled);
        for (const std::string& line : backend.LogLines("Freed memory handed back")) {
            std::printf("  backend: %s\n", line.c_str());
        }
    }
    if (options.together) {
        std::printf("%zu ranks of %.0f MB: together %.2f s (peak RSS %.0f MiB), one after another %.2f s: %.2fx "
                    "(goal at least 6x)\n",
                    ranks, megabytes, together, togetherMemory.peakMiB, oneByOne, oneByOne / together);
        const double hardware = std::thread::hardware_concurrency();
        std::printf("  CPU (user+sys, all threads): together %.2f s (%.2f cores on average), one after another "
                    "%.2f s; the cores bound the ratio at %.2fx\n",
                    togetherCpu, together > 0 ? togetherCpu / together : 0, oneByOneCpu,
                    togetherCpu > 0 ? oneByOne * hardware / togetherCpu : 0);
        PrintCoresOverTime(togetherCores, together);
    } else {
        std::printf("%zu ranks of %.0f MB one after another: %.2f s\n", ranks, megabytes, oneByOne);
    }
    std::printf("  RSS %d s after %zu ranks one after another %.0f MiB against the first rank's peak %.0f MiB + 256 = "
                "%.0f MiB (%s)\n",
                IDLE_SECONDS, ranks, settled, firstPeak, firstPeak + 256, settled <= firstPeak + 256 ? "met" : "not met");
    fs::remove_all(folder);
}

// One ordered rewrite of TASK with a depth column on a copy of `db`, as the import's own
// connection would write it (WAL, no syncs): the table read in lane order, every row written
// once with its depth, the old table dropped. Seconds, in a child process.
double TaskRewriteSeconds(const fs::path& db, const fs::path& copy)
{
    fs::copy_file(db, copy, fs::copy_options::overwrite_existing);
    const Figures figures = InChild([&copy] {
        sqlite3* raw = nullptr;
        if (sqlite3_open(copy.c_str(), &raw) != SQLITE_OK) {
            throw std::runtime_error("cannot open the copy");
        }
        const auto exec = [raw](const char* sql) {
            if (sqlite3_exec(raw, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
                throw std::runtime_error(std::string("the rewrite failed: ") + sqlite3_errmsg(raw));
            }
        };
        exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF;");
        const auto start = Clock::now();
        exec("BEGIN; CREATE TABLE TASK_REWRITTEN AS SELECT *, 0 AS depth FROM TASK ORDER BY deviceId, streamId, "
             "startNs, ROWID; DROP TABLE TASK; ALTER TABLE TASK_REWRITTEN RENAME TO TASK; COMMIT;");
        const double seconds = Bench::Seconds(Clock::now() - start);
        sqlite3_close(raw);
        return Figures{{"seconds", seconds}};
    });
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::remove(copy.string() + suffix);
    }
    return figures.at("seconds");
}

void ProfilerDatabase(const Options& options, const fs::path& root)
{
    const fs::path job = root / "profiler-job";
    const fs::path db = job / "node" / "dravik_1.db";
    fs::create_directories(db.parent_path());
    const auto generated = Clock::now();
    if (options.profilerDb.empty()) {
        const int64_t tasks = options.profilerTasks;
        if (Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_profiler_db.py",
                                            {"--tasks", std::to_string(tasks), "--devices", "1", "--streams", "8",
                                             "--communication-ops", std::to_string(std::max<int64_t>(1, tasks / 100)),
                                             "--linked-markers", "100", "--hbm-samples", std::to_string(tasks / 10),
                                             "--seed", std::to_string(options.seed), "--out", db.string()}) != 0) {
            throw std::runtime_error("the profiler database generator failed");
        }
    } else {
        fs::copy_file(options.profilerDb, db);
    }
    const int64_t tasks = std::stoll(Vorn::Test::ReadSqlColumn(db, "SELECT COUNT(*) FROM TASK").at(0));
    const uint64_t span = std::stoull(Vorn::Test::ReadSqlColumn(
        db, "SELECT max(endNs) - (SELECT min(startTimeNs) FROM SESSION_TIME_INFO) FROM TASK").at(0));
    const auto fileBytes = static_cast<double>(fs::file_size(db));
    std::printf("profiler database of %lld tasks, %.0f MB, generated in %.1f s\n", static_cast<long long>(tasks),
                fileBytes / 1e6, Bench::Seconds(Clock::now() - generated));
    const double rewrite = options.rewrite ? TaskRewriteSeconds(db, root / "rewrite.db") : 0;
    Backend::ProfilerRoad road;
    Memory memory;
    std::vector<std::string> lines;
    {
        Backend backend(options.backend);
        road = backend.ImportProfiler("profiler", job, db, span, 3);
        memory = backend.ReadMemory();
        backend.KeepLog();
        for (const char* text : {"Parse completed.", "End execute parse unit", "Side index built", "Checkpointed"}) {
            for (const std::string& line : backend.LogLines(text)) {
                lines.push_back(line);
            }
        }
    }
    std::printf("  one ordered rewrite of TASK with a depth column on a copy: %.2f s\n", rewrite);
    std::printf("  \"parse/success\" after %.2f s; units:", road.success);
    for (const auto& [unit, seconds] : road.units) {
        std::printf(" %s %.2f s", unit.c_str(), seconds);
    }
    std::printf("\n  lanes ready (units in, side index built) after %.2f s: %.2fx the rewrite (goal at most 3x)\n",
                road.ready, road.ready / rewrite);
    std::printf("  stream lane asked right after \"parse/success\" (1%% window): %.1f ms (goal under 100 ms); once "
                "ready: another lane's 1%% window %.1f ms, a whole-trace window %.1f ms\n",
                road.firstLaneMs, road.readyLaneMs, road.readyWholeLaneMs);
    std::printf("  backend peak RSS %.0f MiB (%.2fx the file); highest RSS seen %.0f MiB, %.1f s in, after \"%s\"\n",
                memory.peakMiB, memory.peakMiB * MIB / fileBytes, road.highestResidentMiB,
                road.highestAt, road.highestAfter.c_str());
    for (const std::string& line : lines) {
        std::printf("  backend: %s\n", line.c_str());
    }
    fs::remove_all(job);
}

void Run(const Options& options)
{
    const fs::path base = options.work.empty() ? fs::temp_directory_path() : fs::path(options.work);
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    const Vorn::Test::TempDir root(base / "pendrask-import-e2e");
    std::printf("backend %s, %u hardware threads\n", options.backend.c_str(), std::thread::hardware_concurrency());
    if (options.bytes > 0) {
        OneRank(options, root.Path());
    }
    if (options.ranks > 0) {
        ManyRanks(options, root.Path());
    }
    if (options.profilerTasks > 0 || !options.profilerDb.empty()) {
        ProfilerDatabase(options, root.Path());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    return Bench::RunMain([&]() { Run(ParseOptions(argc, argv)); });
}
