// First and later requests of imported lanes and counter lanes over a generated rank, each next
// to a bare statement through the same index in the same run:
//   lanes    "unit/threadTraces" entries (layout, slice rows, grouping) through the render
//            engine: the first request of a lane (window read, lane summary ready), the same
//            without a summary (the whole lane read into the cache), and warm (cached); against
//            the bare window statement (starts in the window, one track, the start index).
//   counter  "unit/counter" of a 10^6-sample lane: first request (the statement, the samples
//            read and kept behind it) and later ones (kept samples); against the counter
//            statement alone (its rows read).
// Also the background preparation of the file (lane summaries, whole lanes within its budget
// and counter samples), and the first whole-trace request of a lane it kept.
//
//   bench_TextLaneWindowBench [--slices N] [--samples N] [--data FOLDER] [--iterations N]
//
// Slice x: group x / 4 on track 1 + group % 8, depth 1 + x % 4 (the deepest a python
// function), 100 ns after its parent and 2 us shorter, groups 10 us apart per track; every
// track also holds one root slice at depth 0 over the whole trace. Counter "load" of pid 1:
// samples evenly over the trace, the value changing every second sample. Import indexes.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/ProfilerBenchSupport.h"
#include "database/Database.h"
#include "database/DataBaseManager.h"
#include "modules/timeline/cache/BackgroundFills.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "modules/timeline/engine/DataEngine.h"
#include "modules/timeline/engine/RepositoryFactory.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/render/RenderEngine.h"
#include "modules/timeline/textdb/TextLaneWindows.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/support/ScopedTraceDatabase.h"

namespace {

using namespace Vorn::Module::Timeline;
using namespace Bench;
using Clock = std::chrono::steady_clock;

constexpr const char* FILE_ID = "bench-text-lanes";
constexpr uint64_t TRACKS = 8;
constexpr uint64_t BASE_TIME = 1000000000;
constexpr uint64_t GROUP_SPAN = 10000;

struct Options : QueryBenchOptions {
    uint64_t slices = 8400000;
    uint64_t samples = 1000000;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    ReadQueryBenchOptions(argc, argv, options);
    options.slices = std::max<uint64_t>(4 * TRACKS * 100, PairNumber(argc, argv, "slices", options.slices) / 32 * 32);
    options.samples = std::max<uint64_t>(10, PairNumber(argc, argv, "samples", options.samples));
    return options;
}

uint64_t TraceSpan(const Options& options)
{
    return options.slices / 4 / TRACKS * GROUP_SPAN;
}

std::string RowsSql(const Options& options)
{
    const std::string span = std::to_string(TraceSpan(options));
    const std::string base = std::to_string(BASE_TIME);
    std::string threads;
    std::string roots;
    for (uint64_t track = 1; track <= TRACKS; ++track) {
        const std::string t = std::to_string(track);
        threads += (track == 1 ? "(" : ", (") + t + ", '" + std::to_string(10 + track) + "', '1', 'thread " + t +
                   "', " + t + ")";
        roots += (track == 1 ? "(" : ", (") + base + ", " + span + ", 'root', 0, " + t + ", 'cpu_op', " + base +
                 " + " + span + ")";
    }
    const std::string start = base + " + x / 4 / " + std::to_string(TRACKS) + " * " + std::to_string(GROUP_SPAN) +
                              " + x % 4 * 100";
    return "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;"
           "INSERT INTO process (pid, process_name, label, process_sort_index) VALUES ('1', 'python3', 'CPU', 0);"
           "INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES " + threads + ";"
           "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < " +
           std::to_string(options.slices) + " - 1) "
           "INSERT INTO slice (timestamp, duration, name, depth, track_id, cat, args, end_time) "
           "SELECT ts, dur, 'op_' || (x % 977), 1 + x % 4, 1 + x / 4 % " + std::to_string(TRACKS) + ", "
           "CASE WHEN x % 4 = 3 THEN 'python_function' ELSE 'cpu_op' END, '{}', ts + dur "
           "FROM (SELECT x, " + start + " AS ts, 8000 - x % 4 * 2000 AS dur FROM n);"
           "INSERT INTO slice (timestamp, duration, name, depth, track_id, cat, end_time) VALUES " + roots + ";"
           "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(options.samples) + " - 1) "
           "INSERT INTO counter (name, pid, timestamp, cat, args) SELECT 'load', '1', " + base + " + i * (" + span +
           " / " + std::to_string(options.samples) + "), 'c', '{\"v\":' || (i / 2) || '}' FROM n;"
           "COMMIT;";
}

// Median and slowest of `rounds` timed calls; `prepare` and `settle` run untimed around each.
Figures Rounds(int rounds, const std::function<void()>& prepare, const std::function<size_t()>& run,
               const std::function<void()>& settle)
{
    std::vector<double> times;
    Figures figures;
    for (int i = 0; i < rounds; ++i) {
        prepare();
        const auto begin = Clock::now();
        figures.rows = run();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        settle();
    }
    std::sort(times.begin(), times.end());
    figures.median = times[times.size() / 2];
    figures.p95 = times.back();
    return figures;
}

class TextLaneBench {
public:
    TextLaneBench(const Options& benchOptions, const std::string& path)
        : options(benchOptions), registered(FILE_ID, path, DataType::TEXT), bare(path)
    {
        TrackInfoManager::TraceTracks tracks;
        for (uint64_t track = 1; track <= TRACKS; ++track) {
            tracks[track] = {std::to_string(10 + track), "1"};
        }
        TrackInfoManager::Instance().RegisterTraceTracks(FILE_ID, tracks);
        auto dataEngine = std::make_shared<DataEngine>();
        dataEngine->SetRepositoryFactory(std::make_shared<RepositoryFactory>());
        engine.SetDataEngine(dataEngine);
    }

    void Run()
    {
        RepoSliceCache& cache = RepoSliceCache::Instance();
        const auto preparation = Clock::now();
        TextLaneWindows::PrepareFile(FILE_ID, registered.Path());
        BackgroundFills::Instance().WaitIdle();
        const double prepareMs = std::chrono::duration<double, std::milli>(Clock::now() - preparation).count();
        const SharedFileLaneSummary summary = cache.GetLaneSummary(FILE_ID);
        if (!summary) {
            std::cerr << "The lane summary was not built" << std::endl;
            std::exit(1);
        }
        std::cout << "Background preparation (lane summaries of " << options.slices << " slices and "
                  << options.samples << " counter samples): " << prepareMs << " ms\n";
        const TrackLaneSummary& first = summary->at(1);
        std::cout << "Track 1: " << first.sliceCount << " slices, height " << first.levelCount << ", "
                  << first.longSlices.size() << " long slices over " << first.shortLimit << " ns, starts "
                  << first.firstStart << "-" << first.lastStart << "\n\n";

        const uint64_t span = TraceSpan(options);
        const uint64_t middle = span / 2;
        struct Window {
            const char* name;
            uint64_t start;
            uint64_t end;
        };
        const std::vector<Window> windows{
            {"0.01 % window at middle", middle, middle + span / 10000},
            {"1 % window at middle", middle, middle + span / 100},
            {"1 % window at end", span - span / 100, span},
            {"whole trace", 0, span},
        };
        PrintHeader();
        uint64_t track = 1;
        for (const Window& window : windows) {
            const Figures bareFigures =
                Measure(options.iterations, [&] { return BareWindow(summary->at(track), track, window.start, window.end); });
            const auto withSummary = [&] {
                Settle();
                cache.Clear();
                cache.PutLaneSummaryIfCurrent(FILE_ID, summary, cache.Generation());
            };
            const auto withoutSummary = [&] {
                Settle();
                cache.Clear();
            };
            const std::string name = std::string("lane, ") + window.name;
            const Figures first = Rounds(options.iterations, withSummary, [&] { return Lane(track, window); },
                                         [] {});
            PrintRow(name + ", first request (window read)", first, bareFigures);
            const Figures whole = Rounds(options.iterations, withoutSummary, [&] { return Lane(track, window); },
                                         [] {});
            PrintRow(name + ", first request without a summary (whole lane)", whole, bareFigures);
            Settle();
            const Figures warm = Measure(options.iterations, [&] { return Lane(track, window); });
            PrintRow(name + ", warm (cached lane)", warm, bareFigures);
            track = track % TRACKS + 1;
        }
        PreparedWholeTrace(span);
        Settle();
        DigestedWholeTrace(span);
        Settle();
        Counters(span);
        std::cout << "\nPeak RSS: " << PeakRssMiB() << " MiB" << std::endl;
    }

private:
    static void Settle() { BackgroundFills::Instance().WaitIdle(); }

    // The first whole-trace request of a lane once the file's preparation (which keeps whole
    // lanes within its budget) is done, against the bare read of the whole lane. A lane the
    // preparation kept is asked for; each round prepares the file afresh.
    void PreparedWholeTrace(uint64_t span)
    {
        RepoSliceCache& cache = RepoSliceCache::Instance();
        const auto prepare = [&] {
            Settle();
            cache.Clear();
            TextLaneWindows::PrepareFile(FILE_ID, registered.Path());
            Settle();
        };
        prepare();
        const SharedFileLaneSummary summary = cache.GetLaneSummary(FILE_ID);
        const auto kept = [&cache](uint64_t track) {
            return cache.GetIndexedSlices(std::to_string(track), FILE_ID, SliceQuery{}) != nullptr;
        };
        uint64_t keptLanes = 0;
        uint64_t track = 0;
        for (uint64_t candidate = 1; candidate <= TRACKS; ++candidate) {
            if (kept(candidate)) {
                ++keptLanes;
                track = track == 0 ? candidate : track;
            }
        }
        std::cout << "\nPreparation kept " << keptLanes << " of " << TRACKS << " lanes whole (at most "
                  << TextLaneWindows::MAX_PREPARED_LANE_SLICES << " slices per file)\n";
        if (track == 0 || !summary) {
            return;
        }
        const WholeTrace whole{0, span};
        const Figures bareFigures = WholeLaneBare(summary->at(track), track, span);
        const Figures first = Rounds(options.iterations, prepare, [&] { return Lane(track, whole); }, [] {});
        PrintRow("lane, whole trace, first request after the file's preparation (lane kept)", first, bareFigures);
    }

    // The first whole-trace request of a lane before the file's preparation ends (no summary,
    // nothing cached) and of a lane the preparation did not keep (summary, no cached lane),
    // both laid out from the lane digests the import keeps. The import's laid-out tracks are
    // stood in for by a read of the table sorted per track as its depth pass sorts them; the
    // digests' build over them is what the import adds.
    void DigestedWholeTrace(uint64_t span)
    {
        RepoSliceCache& cache = RepoSliceCache::Instance();
        const auto connection = GetTraceDatabase(Vorn::Module::FileId(FILE_ID));
        auto* database = dynamic_cast<TextTraceDatabase*>(connection.get());
        const SharedFileLaneSummary summary = cache.GetLaneSummary(FILE_ID);
        if (database == nullptr || !summary) {
            std::cerr << "No imported-trace connection or lane summary" << std::endl;
            std::exit(1);
        }
        std::vector<CollectedTrack> tracks = CollectedTracks();
        const auto building = Clock::now();
        auto digests = std::make_shared<const FileLaneDigests>(TextLaneWindows::DigestCollectedTracks(tracks));
        const double buildMs = std::chrono::duration<double, std::milli>(Clock::now() - building).count();
        tracks.clear();
        tracks.shrink_to_fit();
        size_t bytes = 0;
        for (const auto& [track, digest] : *digests) {
            bytes += digest.ByteSize();
        }
        std::cout << "\nLane digests of " << digests->size() << " lanes: built in " << buildMs << " ms, "
                  << bytes / 1048576.0 << " MiB\n";
        const uint64_t track = TRACKS;
        const WholeTrace whole{0, span};
        const Figures bareFigures = WholeLaneBare(summary->at(track), track, span);
        // A reset (the cache's Clear) drops the digests with everything else: each round keeps
        // them again, as the import would.
        const auto beforePreparation = [&] {
            Settle();
            cache.Clear();
            database->SetLaneDigests(digests);
        };
        const Figures before =
            Rounds(options.iterations, beforePreparation, [&] { return Lane(track, whole); }, [] {});
        PrintRow("lane, whole trace, first request before the preparation ends (digest)", before, bareFigures);
        const auto notKept = [&] {
            Settle();
            cache.Clear();
            cache.PutLaneSummaryIfCurrent(FILE_ID, summary, cache.Generation());
            database->SetLaneDigests(digests);
        };
        const Figures summarised = Rounds(options.iterations, notKept, [&] { return Lane(track, whole); }, [] {});
        PrintRow("lane, whole trace, first request of a lane not kept (summary and digest)", summarised, bareFigures);
        Settle();
        database->SetLaneDigests(nullptr);
    }

    // Every slice by (python or not, track), each track sorted by start then id.
    std::vector<CollectedTrack> CollectedTracks()
    {
        Vorn::Module::Database database(std::make_shared<std::recursive_mutex>());
        std::map<std::pair<bool, int64_t>, CollectedTrack> tracks;
        if (!database.OpenDbReadOnly(registered.Path(), Vorn::Module::Database::ConnectionUse::ONE_THREAD)) {
            std::cerr << "Cannot open " << registered.Path() << std::endl;
            std::exit(1);
        }
        auto statement = database.CreatePreparedStatement(
            "SELECT track_id, id, timestamp, end_time, cat IS 'python_function', depth FROM slice");
        sqlite3_stmt* raw = statement ? statement->GetRawStatement() : nullptr;
        while (raw != nullptr && sqlite3_step(raw) == SQLITE_ROW) {
            const bool python = sqlite3_column_int64(raw, 4) != 0;
            CollectedTrack& track = tracks[{python, sqlite3_column_int64(raw, 0)}];
            track.trackId = sqlite3_column_int64(raw, 0);
            track.pythonFunctions = python;
            track.slices.push_back({sqlite3_column_int64(raw, 2), sqlite3_column_int64(raw, 3),
                                    static_cast<uint64_t>(sqlite3_column_int64(raw, 1)), 0,
                                    static_cast<uint32_t>(sqlite3_column_int64(raw, 5))});
        }
        std::vector<CollectedTrack> sorted;
        for (auto& [key, track] : tracks) {
            std::sort(track.slices.begin(), track.slices.end(), [](const CollectedSlice& a, const CollectedSlice& b) {
                return a.start != b.start ? a.start < b.start : a.id < b.id;
            });
            sorted.push_back(std::move(track));
        }
        return sorted;
    }

    struct WholeTrace {
        uint64_t start;
        uint64_t end;
    };

    // The bare read of the whole lane, the baseline of every whole-trace row.
    Figures WholeLaneBare(const TrackLaneSummary& lane, uint64_t track, uint64_t span)
    {
        return Measure(options.iterations, [&] { return BareWindow(lane, track, 0, span); });
    }

    // The statement the window read runs, alone on a connection of its own: starts in the
    // window widened by the lane's short-slice limit, through the start index for a narrow
    // range and through the track's rows for a wide one.
    size_t BareWindow(const TrackLaneSummary& lane, uint64_t track, uint64_t start, uint64_t end)
    {
        const uint64_t from = RangeReadStart(lane, BASE_TIME + start);
        const uint64_t to = BASE_TIME + end;
        const bool narrow = (to - from) < (lane.lastStart - lane.firstStart) / 4;
        const std::string sql = narrow ? "SELECT id, timestamp, end_time, depth FROM slice WHERE timestamp >= ? AND "
                                         "timestamp <= ? AND +track_id = ?"
                                       : "SELECT id, timestamp, end_time, depth FROM slice WHERE +timestamp >= ? AND "
                                         "+timestamp <= ? AND track_id = ?";
        return bare.Run(sql, {},
                        {static_cast<int64_t>(from), static_cast<int64_t>(to), static_cast<int64_t>(track)},
                        {NUMBER, NUMBER, NUMBER});
    }

    template <typename Window>
    size_t Lane(uint64_t track, const Window& window)
    {
        Vorn::Protocol::UnitThreadTracesParams params;
        params.cardId = FILE_ID;
        params.processId = "1";
        params.threadId = std::to_string(10 + track);
        params.metaType = "TEXT";
        params.startTime = static_cast<int64_t>(window.start);
        params.endTime = static_cast<int64_t>(window.end);
        params.isFilterPythonFunction = true;
        Vorn::Protocol::UnitThreadTracesBody body;
        engine.QueryThreadTraces(params, body, BASE_TIME, track);
        size_t items = 0;
        for (const auto& group : body.data) {
            items += group.size();
        }
        return items;
    }

    size_t Counter(TextTraceDatabase& database, uint64_t start, uint64_t end)
    {
        Vorn::Protocol::UnitCounterParams params;
        params.rankId = FILE_ID;
        params.pid = "1";
        params.threadName = "load";
        params.startTime = static_cast<int64_t>(start);
        params.endTime = static_cast<int64_t>(end);
        std::vector<Vorn::Protocol::UnitCounterPoint> points;
        database.QueryUnitCounter(params, BASE_TIME, points);
        return points.size();
    }

    void Counters(uint64_t span)
    {
        const auto connection = GetTraceDatabase(Vorn::Module::FileId(FILE_ID));
        auto* database = dynamic_cast<TextTraceDatabase*>(connection.get());
        if (database == nullptr) {
            std::cerr << "No imported-trace connection" << std::endl;
            std::exit(1);
        }
        const uint64_t middle = span / 2;
        const std::vector<std::pair<const char*, std::pair<uint64_t, uint64_t>>> windows{
            {"0.01 % window", {middle, middle + span / 10000}},
            {"1 % window", {middle, middle + span / 100}},
            {"whole trace", {0, span}},
        };
        for (const auto& [name, window] : windows) {
            const auto [start, end] = window;
            const Figures bareFigures = Measure(options.iterations, [&] {
                return bare.Run("SELECT timestamp - ? as startTime, args FROM counter WHERE pid = ? AND name = ? AND "
                                "startTime >= ? AND startTime <= ? ORDER BY timestamp ASC",
                                {"1", "load"},
                                {static_cast<int64_t>(BASE_TIME), static_cast<int64_t>(start),
                                 static_cast<int64_t>(end)},
                                {NUMBER, TEXT, TEXT, NUMBER, NUMBER});
            });
            const Figures first = Rounds(
                options.iterations, [] { RepoSliceCache::Instance().Clear(); },
                [&] { return Counter(*database, start, end); }, Settle);
            PrintRow(std::string("counter lane, ") + name + ", first request (statement; samples read behind it)",
                     first, bareFigures);
            const auto loading = Clock::now();
            RepoSliceCache::Instance().Clear();
            Counter(*database, start, end);
            Settle();
            std::cout << "| counter lane, reading and keeping the samples in the background | | "
                      << std::chrono::duration<double, std::milli>(Clock::now() - loading).count()
                      << " | | | | |\n";
            const Figures warm = Measure(options.iterations, [&] { return Counter(*database, start, end); });
            PrintRow(std::string("counter lane, ") + name + ", later requests (kept samples)", warm, bareFigures);
        }
    }

    const Options& options;
    Vorn::Test::ScopedTraceDatabase registered;
    BareConnection bare;
    RenderEngine engine;
};

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    const std::string path = (options.dataFolder / ("text-lane-window-" + std::to_string(options.slices) + "-" +
                                                    std::to_string(options.samples) + ".db"))
                                 .string();
    GeneratedImportedTrace(path, RowsSql(options));
    TextLaneBench bench(options, path);
    bench.Run();
    return 0;
}
