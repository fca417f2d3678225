// Wall time per phase and peak RSS of whole JSON trace imports through TraceFileParser (split,
// chunks, final flush, indexes, empty-row deletion, post-parse, depths, units), against:
//   - the same import on a pool of one thread;
//   - the machine's limit for the same file: the larger of RapidJSON's plain parse of every
//     chunk spread over the hardware threads, and bare 1000-row prepared inserts of the same
//     slice rows on one connection in one transaction;
//   - eight ranks of a smaller trace imported together against the same eight one after another.
//
//   bench_JsonTraceImportBench [--bytes=1073741824] [--rank-bytes=268435456] [--ranks=8]
//                              [--seed=7] [--trace=<file>] [--rank-trace=<file>]
//
// --ranks=0 skips the many-rank comparison.
//
// Traces come from the seeded generator (scripts/gen_json_trace.py, framework-profiler shape)
// in a temporary folder that is removed at the end; every import runs in a child process of its
// own so that its peak RSS is its own, and its database is deleted right after.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "bench/BenchBasics.h"
#include "bench/BenchChildProcess.h"
#include "bench/ImportLimitBaselines.h"
#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "database/SqliteProcessSettings.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "modules/import/trace/FileReader.h"
#include "modules/import/trace/JsonTraceSplitter.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/import/trace/TraceFileParser.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace Vorn::Module;
using namespace Vorn::Module::Timeline;

// An empty `trace` or `rankTrace` means the file is generated, and only then do `bytes`,
// `rankBytes` and `seed` matter for that file.
struct Options {
    int64_t bytes = 1073741824;
    int64_t rankBytes = 268435456;
    int ranks = 8;
    int64_t seed = 7;
    std::string trace;
    std::string rankTrace;
};

// Hands each field's present value over as the fallback, so the defaults are written once, in the
// struct. The list of names given to RefuseUnknownArgs has to grow together with the reads below
// it.
Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"bytes", "rank-bytes", "ranks", "seed", "trace", "rank-trace"});
    options.bytes = Bench::ArgNumber(argc, argv, "bytes", options.bytes);
    options.rankBytes = Bench::ArgNumber(argc, argv, "rank-bytes", options.rankBytes);
    options.ranks = Bench::ArgNumber(argc, argv, "ranks", options.ranks);
    options.seed = Bench::ArgNumber(argc, argv, "seed", options.seed);
    options.trace = Bench::ArgText(argc, argv, "trace", options.trace);
    options.rankTrace = Bench::ArgText(argc, argv, "rank-trace", options.rankTrace);
    return options;
}

// "name value" lines written by a child process.
using Figures = std::map<std::string, double>;

// Runs `work` in a child process; its figures come back with "peakMiB".
Figures RunInChild(const std::function<Figures()>& work)
{
    // The figures cross the process boundary as text. What `work` changes in memory stays in the
    // child, so a later step can use only these figures and the files left on disk.
    const Vorn::Bench::ChildResult result = Vorn::Bench::RunInChild([&work] {
        std::ostringstream out;
        for (const auto& [name, value] : work()) {
            out << name << " " << value << "\n";
        }
        return out.str();
    });
    Figures figures;
    std::istringstream in(result.output);
    std::string name;
    double value = 0;
    // Extraction splits at whitespace, so a figure's name must be a single word. Empty output
    // leaves only "peakMiB" in the map, and a later at("total") then throws.
    while (in >> name >> value) {
        figures[name] = value;
    }
    figures["peakMiB"] = static_cast<double>(result.peakKiB) / 1024.0;
    return figures;
}

// Times the end task's post-steps; the log gives the rest.
class TimedParser : public TraceFileParser {
public:
    using TraceFileParser::TraceFileParser;
    // One time point per name, where a later mark overwrites an earlier one. With several ranks on
    // one parser, the marks therefore mix ranks, and Import uses them for a single file only.
    std::map<std::string, Clock::time_point> marks;
    std::mutex marksMutex;

    void Mark(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(marksMutex);
        marks[name] = Clock::now();
    }
    // The base class does the work and its result is passed on unchanged; the two marks bracket
    // it. "postStart" also closes the empty-row deletion phase, which has no hook of its own here.
    bool PostParse(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& rankId) override
    {
        Mark("postStart");
        const bool done = TraceFileParser::PostParse(database, rankId);
        Mark("postEnd");
        return done;
    }
    // Sets no start mark: Import counts the depth phase from "postEnd", so whatever runs between
    // the two steps is counted as depths.
    bool PersistOperatorDepth(const std::shared_ptr<VirtualTraceDatabase>& database,
                              const std::string& rankId) override
    {
        const bool done = TraceFileParser::PersistOperatorDepth(database, rankId);
        Mark("depthEnd");
        return done;
    }
    // Has a start mark of its own, so a gap after the depth step is not charged to the units.
    void RunParseUnits(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& rankId,
                       const std::string& fileId) override
    {
        Mark("unitsStart");
        TraceFileParser::RunParseUnits(database, rankId, fileId);
        Mark("unitsEnd");
    }
};

// Imports `files` as ranks "rank-<i>" on a pool of `threads` threads, all at once; waits for
// every report. Only the last rank's phases are marked.
Figures Import(const std::vector<std::string>& files, size_t threads, const std::filesystem::path& folder)
{
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    std::mutex mutex;
    std::condition_variable reported;
    size_t reports = 0;
    bool allSucceeded = true;
    Clock::time_point chunksEnd;
    double indexMs = 0;
    Clock::time_point indexEnd;
    // The phases before the post-steps are read from the importer's log records, matched by their
    // exact first part. If that wording changes in the importer, the time points here stay at
    // their default and the phase figures become meaningless. The hook holds references to this
    // function's locals, so it has to be taken out before they go.
    Vorn::Server::ServerLog::SetRecordHook([&](Vorn::LogLevel, const std::vector<std::string>& parts, const std::string&) {
        if (parts.empty()) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (parts[0] == "Parse completed. ID:") {
            chunksEnd = Clock::now();
        } else if (parts[0] == "Creating index end. time:" && parts.size() > 1) {
            indexEnd = Clock::now();
            indexMs = std::stod(parts[1]);
        }
    });
    auto pool = std::make_shared<Vorn::ThreadPool>(threads);
    TimedParser parser(pool);
    parser.SetProgressCallback([](const std::string&, uint64_t, uint64_t, int32_t) {});
    // Failed imports are counted too; otherwise the wait below would never end after a failure.
    // The throw is left until all ranks have reported.
    parser.SetParseEndCallback([&](const std::string&, const std::string&, bool success, const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex);
        ++reports;
        if (!success) {
            allSucceeded = false;
            std::cerr << "import failed: " << message << "\n";
        }
        reported.notify_all();
    });
    // The clock starts before the connection pools are set up, so that cost is part of the total.
    const auto start = Clock::now();
    Clock::duration splitTime{};
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string rank = "rank-" + std::to_string(i);
        // The rank's index names its database, for example "rank-0" and rank-0.db, so the same
        // file can be imported several times side by side. Run and the slice count below open
        // rank-0.db by this name.
        const std::string db = (folder / (rank + ".db")).string();
        DataBaseManager::Instance().SetDataType(DataType::TEXT, db);
        DataBaseManager::Instance().CreateTraceConnectionPool(rank, db);
        // The loop does not wait for a report between files, which is what lets the ranks compete
        // for the same pool.
        parser.Parse({files[i]}, rank, files[i], db);
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate also covers reports that came in before this wait began, whose
        // notification would otherwise be lost.
        reported.wait(lock, [&] { return reports == files.size(); });
    }
    // Taken at the last report, before the pool is drained, so leftover work in the tasks does not
    // lengthen the total.
    const auto end = Clock::now();
    // After this no pool task is left to set a mark, which is why `marks` can be read below
    // without its mutex.
    pool->WaitForAllTasks();
    {
        // The split is timed by running it once more after the import, outside the total. `files`
        // must not be empty here, because of back().
        const auto splitStart = Clock::now();
        SplitJsonTraceFile(files.back());
        splitTime = Clock::now() - splitStart;
    }
    // Comes before the throw below, so the hook's references to locals do not outlive this call on
    // either path.
    Vorn::Server::ServerLog::SetRecordHook(nullptr);
    if (!allSucceeded) {
        throw std::runtime_error("an import failed");
    }
    Figures figures;
    figures["total"] = Bench::Seconds(end - start);
    // Phases are worked out for a single file only, so PrintPhases, which looks each of them up
    // with at(), must not be given the figures of a many-rank import.
    if (files.size() == 1) {
        // The log gives the end and the length of index creation, and the start is derived from
        // them. With an end at 12.0 s and 1500 ms, the start is 10.5 s; if the chunks ended at 9.0
        // s, the flush took 1.5 s.
        const auto indexStart = indexEnd - std::chrono::microseconds(static_cast<int64_t>(indexMs * 1000.0));
        figures["split"] = Bench::Seconds(splitTime);
        // Counted from the start of the import, so it includes the import's own split. "split" and
        // "chunks" overlap and must not be added up.
        figures["chunks"] = Bench::Seconds(chunksEnd - start);
        figures["flush"] = Bench::Seconds(indexStart - chunksEnd);
        figures["indexes"] = indexMs / 1000.0;
        // The time between the end of the indexes and the start of the post-parse.
        figures["emptyRows"] = Bench::Seconds(parser.marks["postStart"] - indexEnd);
        figures["postParse"] = Bench::Seconds(parser.marks["postEnd"] - parser.marks["postStart"]);
        figures["depths"] = Bench::Seconds(parser.marks["depthEnd"] - parser.marks["postEnd"]);
        figures["units"] = Bench::Seconds(parser.marks["unitsEnd"] - parser.marks["unitsStart"]);
        const std::string db = (folder / "rank-0.db").string();
        sqlite3* raw = nullptr;
        sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(raw, "SELECT count(*) FROM slice", -1, &statement, nullptr);
        figures["slices"] = sqlite3_step(statement) == SQLITE_ROW ? static_cast<double>(sqlite3_column_int64(statement, 0)) : 0;
        sqlite3_finalize(statement);
        sqlite3_close(raw);
    }
    parser.Reset();
    return figures;
}

// A given path is returned as it is, with size and seed ignored. Otherwise the generator writes to
// `path`, and a nonzero exit code throws.
std::string MakeTrace(const std::string& given, int64_t bytes, int64_t seed, const std::filesystem::path& path)
{
    if (!given.empty()) {
        return given;
    }
    const auto start = Clock::now();
    if (Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_json_trace.py",
                                        {"--shape", "real", "--size", std::to_string(bytes), "--seed",
                                         std::to_string(seed), "--out", path.string()}) != 0) {
        throw std::runtime_error("the generator failed");
    }
    std::printf("generated %lld bytes in %.1f s\n", static_cast<long long>(std::filesystem::file_size(path)),
                Bench::Seconds(Clock::now() - start));
    return path.string();
}

// Goes by "not .json" instead of ".db", so SQLite's companion files such as rank-0.db-wal are
// removed as well.
void RemoveDatabases(const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".json") {
            std::filesystem::remove(entry.path());
        }
    }
}

void PrintPhases(const char* title, const Figures& figures)
{
    std::printf("%s: total %.2f s, peak RSS %.0f MiB\n", title, figures.at("total"), figures.at("peakMiB"));
    for (const char* phase : {"split", "chunks", "flush", "indexes", "emptyRows", "postParse", "depths", "units"}) {
        std::printf("  %-10s %8.3f s\n", phase, figures.at(phase));
    }
}

void Run(const Options& options)
{
    const Vorn::Test::TempDir folder("pendrask-import-bench");
    const std::filesystem::path work = folder.Path() / "db";
    std::filesystem::create_directories(work);
    const std::string big = MakeTrace(options.trace, options.bytes, options.seed, folder.Path() / "big.json");
    const double megabytes = static_cast<double>(std::filesystem::file_size(big)) / 1e6;
    // The pool size comes from ParseTaskPool's rule, while the plain parse uses the hardware
    // thread count directly, so the two numbers printed below can differ.
    const size_t hardware = ParseTaskPool::ThreadCountFor(std::thread::hardware_concurrency());

    const Figures shared = RunInChild([&] { return Import({big}, hardware, work); });
    PrintPhases(("one rank, pool of " + std::to_string(hardware)).c_str(), shared);
    // Has to run before RemoveDatabases, since it reads the slice rows from the rank-0.db the
    // import has just written. Its own bare.db lies outside `work` and is removed separately.
    const Figures bare = RunInChild([&] {
        return Vorn::Bench::BareInsertBaseline((work / "rank-0.db").string(), (folder.Path() / "bare.db").string());
    });
    RemoveDatabases(work);
    std::filesystem::remove(folder.Path() / "bare.db");
    const Figures single = RunInChild([&] { return Import({big}, 1, work); });
    PrintPhases("one rank, pool of 1", single);
    RemoveDatabases(work);
    const Figures parse = RunInChild([&] { return Vorn::Bench::PlainParseBaseline(big); });
    // The slower of the two baselines is the limit. With a 6 s parse and 10 s of inserts the limit
    // is 10 s, and an 18 s import gives a ratio of 1.80, within the goal.
    const double limit = std::max(parse.at("seconds"), bare.at("seconds"));
    std::printf("%.0f MB, %.0f slices; plain parse of all chunks on %u threads %.2f s; bare inserts of %.0f rows "
                "%.2f s\n",
                megabytes, shared.at("slices"), std::thread::hardware_concurrency(), parse.at("seconds"),
                bare.at("rows"), bare.at("seconds"));
    std::printf("import / limit = %.2f (goal at most 2); pool of 1 / pool of %zu = %.2f\n",
                shared.at("total") / limit, hardware, single.at("total") / shared.at("total"));
    // Only a generated trace is deleted; a file named by --trace belongs to the user and stays.
    if (options.trace.empty()) {
        std::filesystem::remove(big);
    }
    if (options.ranks <= 0) {
        return;
    }

    // The seed is one higher than for the big trace, 8 by default, so the two generated traces do
    // not share a seed.
    const std::string small =
        MakeTrace(options.rankTrace, options.rankBytes, options.seed + 1, folder.Path() / "rank.json");
    // Every rank imports the same file; only the databases differ.
    const std::vector<std::string> files(static_cast<size_t>(options.ranks), small);
    const Figures together = RunInChild([&] { return Import(files, hardware, work); });
    RemoveDatabases(work);
    double oneByOne = 0;
    double oneByOnePeak = 0;
    // Each round writes rank-0.db again, so the folder is cleared every time. The totals are added
    // up from Import's own clock, which leaves out child start-up and clean-up. The peaks are not
    // added, because these imports never overlap; the largest one counts.
    for (int rank = 0; rank < options.ranks; ++rank) {
        const Figures alone = RunInChild([&] { return Import({small}, hardware, work); });
        oneByOne += alone.at("total");
        oneByOnePeak = std::max(oneByOnePeak, alone.at("peakMiB"));
        RemoveDatabases(work);
    }
    // The factor is summed time over joint time: eight imports of 5 s make 40 s, and 6.25 s
    // together gives 6.40x.
    std::printf("%d ranks of %.0f MB: together %.2f s (peak %.0f MiB), one after another %.2f s (peak %.0f MiB): "
                "%.2fx (goal at least 6x)\n",
                options.ranks, static_cast<double>(std::filesystem::file_size(small)) / 1e6, together.at("total"),
                together.at("peakMiB"), oneByOne, oneByOnePeak, oneByOne / together.at("total"));
}

}  // namespace

// The memory setting comes first because SQLite accepts such global configuration only before it
// is initialised, which opening a connection does. If it is refused, the bench warns and still
// runs, with that mutex in its timings.
int main(int argc, char** argv)
{
    // As the backend starts: without SQLite's memory statistics, whose one mutex every
    // allocation of every connection takes.
    if (!Vorn::Module::DisableSqliteMemoryStatistics()) {
        std::cerr << "SQLite kept its memory statistics on\n";
    }
    // The options are parsed inside the callable, so an exception from a bad argument reaches
    // RunMain the same way as one from Run.
    return Bench::RunMain([&]() { Run(ParseOptions(argc, argv)); });
}
