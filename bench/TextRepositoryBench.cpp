// Every operation of the imported-trace repository over a generated imported-trace database
// (10^7 slices on 100 thread tracks, 10^6 flow points in three categories, 10^6 kernel rows),
// each against a bare prepared statement that reads the same rows from the same file in the
// same run. A second pass adds candidate indexes and measures every case again.
//
//   bench_TextRepositoryBench [--slices N] [--flows N] [--data FOLDER] [--iterations N]
//
// The file is generated once into FOLDER (default: "bench-data" beside the program) with the
// import's schema, version stamp and indexes, and reused by later runs (the candidate indexes
// are dropped again at the end). Prints Markdown tables.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/ProfilerBenchSupport.h"
#include "database/DataBaseManager.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/repository/TextRepository.h"
#include "tests/support/ScopedTraceDatabase.h"

namespace {

using namespace Vorn::Module::Timeline;
using namespace Bench;

// Builds a synthetic trace from arithmetic on a row number x, so the rows a query should find can
// be worked out by hand, and times repository calls against hand-written statements. ParseOptions
// settles the sizes first, because the file name, the rows, the window and the middle slice derive
// from them. RepositoryBench then registers the file under FILE_ID and opens the bare connection
// beside it. Its cases go through Case, which measures both sides and prints one row. Window times
// in the queries count from the trace's start, while the bare statements bind absolute ones, so
// BASE_TIME is added there.
constexpr const char* FILE_ID = "bench-rank";
constexpr uint64_t TRACKS = 100;
// Slice x is named "op_" followed by x % 5000, so 10^7 slices give each name 2000 rows. As 5000 is
// a multiple of TRACKS, the rows of one name share a track: every op_37 lies on track 38.
constexpr uint64_t NAMES = 5000;
constexpr uint64_t BASE_TIME = 1000000000;  // the trace's first timestamp
// Has to stay above 8000, the duration of a depth 0 slice, or a group would run into the next one
// on its track.
constexpr uint64_t GROUP_SPAN = 10000;      // four nested slices per group

// Adds the two table sizes to the shared options; the data folder and the iteration count used
// below come from the base.
struct Options : QueryBenchOptions {
    uint64_t slices = 10000000;
    uint64_t flows = 1000000;
};

// Brings the sizes to values the generator can fill evenly. Slices are raised to at least 8000 and
// then rounded down to a multiple of 8000, so 12345 becomes 8000 and the result cannot be zero.
Options ParseOptions(int argc, char** argv)
{
    Options options;
    ReadQueryBenchOptions(argc, argv, options);
    options.slices = std::max<uint64_t>(TRACKS * 4 * 20, PairNumber(argc, argv, "slices", options.slices));
    // RowsSql halves this number into start and finish points, so two is the least that still
    // gives one flow.
    options.flows = std::max<uint64_t>(2, PairNumber(argc, argv, "flows", options.flows));
    // Whole groups of four on every track, and a middle slice that has a kernel row.
    options.slices -= options.slices % (TRACKS * 4 * 20);
    return options;
}

// The time one track covers.
uint64_t TrackSpan(const Options& options)
{
    // Groups per track times the length of a group: 10^7 / 100 / 4 gives 25000 groups, so
    // 250000000 ns. The divisions leave no remainder because ParseOptions has rounded the count.
    return options.slices / TRACKS / 4 * GROUP_SPAN;
}

// ---- Generation ----

// Slice x lies on track x % 100 + 1; on each track the slices come in nested groups of four
// (depths 0 to 3, the deepest a python function), one group every 10 us. Every 97th
// slice carries a flag id; every tenth has a kernel row, a tenth of those on a communication
// core. Flow x starts on track x % 100 + 1 and finishes 3 us later on track 7x % 100 + 1.
std::string RowsSql(const Options& options)
{
    const std::string n = std::to_string(options.slices);
    const std::string t = std::to_string(TRACKS);
    const std::string span = std::to_string(TrackSpan(options));
    const std::string base = std::to_string(BASE_TIME);
    const std::string names = std::to_string(NAMES);
    // Index of slice x on its own track, by SQLite's integer division. The parentheses let the
    // later / 4 and % 4 work on the quotient.
    const std::string slicePosition = "(x / " + t + ")";
    // Group number times GROUP_SPAN, plus 100 ns per depth. For x = 703 the position is 7, so the
    // slice is in group 1 at depth 3 on track 4, starts at base + 10300 and lasts 2000 ns, inside
    // its three parents.
    const std::string startOf = base + " + " + slicePosition + " / 4 * " + std::to_string(GROUP_SPAN) + " + " +
                                slicePosition + " % 4 * 100";
    std::string sql = "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;";
    sql += "INSERT INTO process (pid, process_name, label, process_sort_index) VALUES "
           "('1', 'python3', 'CPU', 0), ('2', 'worker', 'CPU', 1), ('3', 'Zorbel Hardware', 'NPU', 2), "
           "('4', 'Communication', 'NPU', 3);";
    // Track x gets tid "tid<x>" and pid x % 4 + 1, one of the four processes above. The
    // RepositoryBench constructor repeats this mapping in C++, so the two have to change together.
    sql += "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + t +
           ") INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) "
           "SELECT x, 'tid' || x, CAST(x % 4 + 1 AS TEXT), 'Thread ' || x, x FROM n;";
    // The inner SELECT works out ts and dur once, and the outer one derives end_time from them, so
    // the three columns agree. x runs from 0 to n - 1 and the id is x + 1; code that picks a slice
    // by x has to add that one.
    sql += "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < " + n +
           " - 1) INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, args, end_time, flag_id) "
           "SELECT x + 1, ts, dur, 'op_' || (x % " + names + "), " + slicePosition + " % 4, x % " + t +
           " + 1, CASE WHEN " + slicePosition + " % 4 = 3 THEN 'python_function' ELSE 'cpu_op' END, '{}', ts + dur, "
           "CASE WHEN x % 97 = 0 THEN 'f' || x END FROM (SELECT x, " + startOf + " AS ts, 8000 - " + slicePosition +
           " % 4 * 2000 AS dur FROM n);";
    // A kernel row repeats the start time and the name of slice x, the pair by which the bare
    // detail lookup searches. Stepping by 10 up to n - 10 yields exactly n / 10 rows, the number
    // main prints.
    sql += "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 10 FROM n WHERE x < " + n +
           " - 10) INSERT INTO kernel_detail (deviceId, name, accelerator_core, start_time, duration, input_shapes, "
           "input_data_types, input_formats, output_shapes, output_data_types, output_formats) "
           "SELECT '0', 'op_' || (x % " + names + "), CASE WHEN x % 100 = 0 THEN 'COMMUNICATION' ELSE 'AI_CORE' END, " +
           startOf + ", 100, '8,16', 'FLOAT16', 'ND', '8,16', 'FLOAT16', 'ND' FROM n;";
    // Number of flows, not of points: each one is written twice below, as an 's' row and an 'f'
    // row with the same flow_id.
    const std::string flows = std::to_string(options.flows / 2);
    // Multiplying by 977 scatters the starts, and the modulo keeps them within the track's span.
    // With the default sizes flow 300000 wraps round from 293100000 to 43100000.
    const std::string flowStart = base + " + (x * 977) % " + span;
    const std::string flowCat = "CASE x % 3 WHEN 0 THEN 'async_npu' WHEN 1 THEN 'fwdbwd' ELSE 'HostToDevice' END";
    sql += "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < " + flows +
           " - 1) INSERT INTO flow (flow_id, name, cat, track_id, timestamp, type) "
           "SELECT CAST(x AS TEXT), 'flow', " + flowCat + ", x % " + t + " + 1, " + flowStart + ", 's' FROM n "
           "UNION ALL SELECT CAST(x AS TEXT), 'flow', " + flowCat + ", x * 7 % " + t + " + 1, " + flowStart +
           " + 3000, 'f' FROM n;";
    sql += "COMMIT;";
    return sql;
}

// The database file, generated when it does not exist yet.
std::string PrepareDatabase(const Options& options)
{
    // The path depends on the two sizes alone. 10000001 slices are rounded to 10000000 and share
    // that file, but a change to the rows in RowsSql leaves the path as it was, so the old file
    // has to be deleted for the change to show.
    const std::string path = (options.dataFolder / ("text-repository-" + std::to_string(options.slices) + "-" +
                                                    std::to_string(options.flows) + ".db"))
                                 .string();
    GeneratedImportedTrace(path, RowsSql(options));
    return path;
}

// ---- Bare statements ----

std::vector<int64_t> Numbers(std::initializer_list<uint64_t> values)
{
    // SQLite integers are signed 64-bit, hence the conversion; the ids and timestamps of this
    // trace are far below the limit.
    std::vector<int64_t> numbers;
    for (const uint64_t value : values) {
        numbers.push_back(static_cast<int64_t>(value));
    }
    return numbers;
}

// Text for an IN list: {1, 101} becomes "1, 101", and an empty vector an empty string. The values
// are plain digits, so they need no quoting.
std::string JoinDecimal(const std::vector<uint64_t>& values)
{
    std::string text;
    for (const uint64_t value : values) {
        text += (text.empty() ? "" : ", ") + std::to_string(value);
    }
    return text;
}

// The candidate indexes: for the statements that scan a whole table, and for those that read
// and sort a whole track or category to answer a window.
struct CandidateIndex {
    const char* name;
    // Used both as SQL after ON and as the label in the printed table, so it has to remain valid
    // index syntax.
    const char* columns;  // "table (column, ...)"
};
// The one list that creating, measuring and dropping go through, so an index added here is also
// removed at the end. One renamed or taken out is no longer dropped from a file that still has it;
// drop it there by hand, or it will speed up the first pass.
const std::vector<CandidateIndex>& CandidateIndexes()
{
    static const std::vector<CandidateIndex> indexes{
        {"bench_flow_track_time", "flow (track_id, timestamp)"},
        {"bench_flow_flow_id", "flow (flow_id)"},
        {"bench_flow_cat_track_time", "flow (cat, track_id, timestamp)"},
        {"bench_kernel_start_name", "kernel_detail (start_time, name)"},
        {"bench_slice_name", "slice (name)"},
        {"bench_slice_track_time", "slice (track_id, timestamp, end_time)"},
    };
    return indexes;
}

// Opens a connection of its own and drops each candidate by name. IF EXISTS makes it do nothing on
// a freshly generated file, so it can run before as well as after the benchmark.
void DropCandidateIndexes(const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    for (const CandidateIndex& index : CandidateIndexes()) {
        Exec(db, std::string("DROP INDEX IF EXISTS ") + index.name + ";");
    }
    sqlite3_close(db);
}

// ---- The benchmark ----

class RepositoryBench {
public:
    RepositoryBench(const Options& benchOptions, const std::string& databasePath)
        : options(benchOptions),
          path(databasePath),
          registered(FILE_ID, path, DataType::TEXT),
          bare(path),
          span(TrackSpan(options))
    {
        // Mirrors the thread table: track 1 becomes {"tid1", "2"}, since 1 % 4 + 1 is 2. It is
        // registered under the same FILE_ID as the database, before any case runs.
        TrackInfoManager::TraceTracks tracks;
        for (uint64_t track = 1; track <= TRACKS; ++track) {
            tracks[track] = {"tid" + std::to_string(track), std::to_string(track % 4 + 1)};
        }
        TrackInfoManager::Instance().RegisterTraceTracks(FILE_ID, tracks);
        middleSlice = options.slices / 2 + 1;  // slice x = slices / 2, which has a kernel row
        // Half of a multiple of 8000 is a multiple of 400, so this slice is at depth 0 on track 1.
        // With the default sizes x is 5000000 and the id 5000001.
        middleTrack = (options.slices / 2) % TRACKS + 1;
    }

    // Prints a complete table, header included, so it can be called again once the indexes are
    // there. It changes no rows, which keeps the two tables comparable.
    void Run()
    {
        PrintHeader();
        RunSliceCases();
        RunScanCases();
    }

    // Builds each candidate and prints its build time and size.
    void AddCandidateIndexes()
    {
        // A separate connection for writing; the sizes are read through the bare one.
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        const int64_t pageSize = bare.Scalar("PRAGMA page_size");
        std::cout << "\n| candidate index | build s | MiB |\n|---|---|---|\n";
        for (const CandidateIndex& index : CandidateIndexes()) {
            const double seconds = Time([&] {
                Exec(db, std::string("CREATE INDEX IF NOT EXISTS ") + index.name + " ON " + index.columns + ";");
            });
            // dbstat has one row per page of a table or index, so the count times the page size is
            // the index's size: 2560 pages of 4096 bytes are 10 MiB. SQLite offers this table only
            // when built with SQLITE_ENABLE_DBSTAT_VTAB.
            const int64_t pages =
                bare.Scalar(std::string("SELECT COUNT(*) FROM dbstat WHERE name = '") + index.name + "'");
            // printf and std::cout keep their order here as long as the streams stay synchronized
            // with stdio, which is the default.
            std::printf("| %s | %.1f | %.0f |\n", index.columns, seconds,
                        static_cast<double>(pages * pageSize) / (1024 * 1024));
        }
        sqlite3_close(db);
        std::cout << "\nWith the candidate indexes:\n\n";
    }

private:
    // A window that starts in the middle of the track and covers the given fraction of it. With
    // the default sizes and 0.01 it runs from 125000000 to 127500000 after the trace's start. The
    // whole-track cases take the same query, but their bare statements leave the window out.
    SliceQuery TrackQuery(uint64_t track, double windowFraction) const
    {
        SliceQuery query;
        query.trackId = track;
        query.rankId = Vorn::Module::RankId(FILE_ID);
        query.timeOffset = BASE_TIME;
        query.cat = "python_function";
        query.startTime = span / 2;
        query.endTime = span / 2 + static_cast<uint64_t>(static_cast<double>(span) * windowFraction);
        return query;
    }

    // Runs all iterations of the repository call, then all of the bare statement, and prints the
    // pair. The work is done before it returns, which is why the callers' lambdas may capture
    // locals by reference.
    void Case(const std::string& name, const std::function<size_t()>& engine, const std::function<size_t()>& baseline)
    {
        const Figures engineFigures = Measure(options.iterations, engine);
        const Figures bareFigures = Measure(options.iterations, baseline);
        PrintRow(name, engineFigures, bareFigures);
    }

    void RunSliceCases()
    {
        const SliceQuery window = TrackQuery(1, 0.01);
        // The bare statements compare with the stored timestamps, so the offset that the query
        // carries in timeOffset is added here.
        const uint64_t windowStart = window.startTime + BASE_TIME;
        const uint64_t windowEnd = window.endTime + BASE_TIME;

        // No window: the whole category is read. Every third flow is async_npu, so the default
        // 500000 flows give 166667 of them and 333334 points.
        FlowQuery category;
        category.fileId = FILE_ID;
        category.cat = "async_npu";
        category.timeOffset = BASE_TIME;
        Case(
            "QueryFlowPoint, whole category",
            [&] {
                std::vector<FlowPoint> out;
                repository.QueryFlowPoint(category, out);
                return out.size();
            },
            [&] {
                return bare.Run("SELECT id, track_id, flow_id, type, timestamp FROM flow WHERE cat = ? ORDER BY "
                                "track_id ASC, timestamp ASC",
                                {"async_npu"}, {}, {TEXT});
            });

        std::vector<uint64_t> ids;
        for (uint64_t i = 0; i < 1000; ++i) {
            // Steps evenly through the slices of track 1: with 10^7 slices there are 100000 per
            // track, the step is 100, and the ids are 1, 10001, 20001 and so on up to 9990001.
            // They are distinct from 100000 slices upwards.
            ids.push_back(1 + TRACKS * (i * (options.slices / TRACKS / 1000)));  // spread over track 1
        }
        Case(
            "QueryCompeteSlice, 1000 ids",
            [&] {
                std::vector<CompeteSlice> out;
                repository.QueryCompeteSlice(window, ids, out);
                return out.size();
            },
            [&] {
                return bare.Run("SELECT id, timestamp, end_time, name, cname, depth FROM slice WHERE id IN (" +
                                    JoinDecimal(ids) + ")",
                                {}, {}, {});
            });

        Case(
            "QuerySimpleSlice, whole track",
            [&] {
                std::vector<SimpleSlice> out;
                repository.QuerySimpleSlice(window, out);
                return out.size();
            },
            [&] {
                // Texts and numbers go in separate lists, and the last list gives the kind of each
                // ? in order, so it has to follow the placeholders: track_id first, then cat. The
                // IS NULL test is needed because NULL != ? is not true in SQL and would drop
                // slices without a category.
                return bare.Run("SELECT id, timestamp, end_time, group_id, depth FROM slice WHERE track_id = ? AND "
                                "(cat IS NULL OR cat != ?) ORDER BY timestamp ASC, id ASC",
                                {"python_function"}, Numbers({1}), {NUMBER, TEXT});
            });

        Case(
            "QuerySliceIds, python functions of a track",
            [&] {
                std::vector<uint64_t> out;
                repository.QuerySliceIds(window, out);
                return out.size();
            },
            [&] {
                return bare.Run("SELECT id FROM slice WHERE track_id = ? AND cat = ? ORDER BY id ASC",
                                {"python_function"}, Numbers({1}), {NUMBER, TEXT});
            });

        Case(
            "QueryPythonFunction (count)",
            [&] { return static_cast<size_t>(repository.QueryPythonFunction(window) > 0); },
            [&] {
                // COUNT(*) yields a single row, however many slices it counts. The repository side
                // is reduced to zero or one by "> 0" to match.
                return bare.Run("SELECT COUNT(*) AS count FROM slice WHERE track_id = ? AND cat = ?",
                                {"python_function"}, Numbers({1}), {NUMBER, TEXT});
            });

        Case(
            "QuerySliceByCatAndRange, 1 % window",
            [&] {
                std::vector<SimpleSlice> out;
                repository.QuerySliceByCatAndRange(window, out);
                return out.size();
            },
            [&] {
                // Both bounds are inclusive and the end of the window is bound first. Each group
                // has one python function, 300 to 2300 ns into it, so the default window gives 250
                // rows.
                return bare.Run("SELECT id, timestamp, end_time, group_id, depth FROM slice WHERE track_id = ? AND "
                                "cat = ? AND timestamp <= ? AND end_time >= ? ORDER BY timestamp ASC, id ASC",
                                {"python_function"}, Numbers({1, windowEnd, windowStart}),
                                {NUMBER, TEXT, NUMBER, NUMBER});
            });

        Case(
            "QueryCompeteSliceByRange, 1 % window",
            [&] {
                std::vector<CompeteSlice> out;
                repository.QueryCompeteSliceByRange(window, out);
                return out.size();
            },
            [&] {
                // Here the lower bound is strict, unlike in the previous case. The default window
                // matches 1001 slices: 250 groups of four, and the depth 0 slice that starts
                // exactly at the window's end.
                return bare.Run("SELECT id, timestamp, duration, end_time, name, depth FROM slice WHERE track_id = ? "
                                "AND timestamp <= ? AND end_time > ?",
                                {}, Numbers({1, windowEnd, windowStart}), {NUMBER, NUMBER, NUMBER});
            });

        Case(
            "QuerySliceFlag, one track",
            [&] {
                std::vector<CompeteSlice> out;
                repository.QuerySliceFlag(window, out);
                return out.size();
            },
            [&] {
                // Slices without a flag hold NULL, which no != comparison accepts, so they drop
                // out by themselves. On track 1 the flagged ones are x = 0, 9700, 19400 and so on,
                // the common multiples of 97 and 100.
                return bare.Run("SELECT id, flag_id, depth FROM slice WHERE flag_id != ? AND track_id = ?", {""},
                                Numbers({1}), {TEXT, NUMBER});
            });

        Case(
            "QueryThreadInfo",
            [&] {
                ThreadInfoMap out;
                repository.QueryThreadInfo(ThreadInfoQuery{FILE_ID, 27}, out);
                return out.size();
            },
            [&] { return bare.Run("SELECT track_id, pid, tid FROM thread", {}, {}, {}); });
    }

    // The cases whose statements scan a table without an index of the import.
    void RunScanCases()
    {
        FlowQuery range;
        range.trackId = 1;
        range.fileId = FILE_ID;
        range.timeOffset = BASE_TIME;
        range.startTime = span / 2;
        // The same one percent window as in the slice cases, worked out in integers.
        range.endTime = span / 2 + span / 100;
        Case(
            "QueryFlowPointByRange, 1 % window",
            [&] {
                std::vector<FlowPoint> out;
                repository.QueryFlowPointByRange(range, out);
                return out.size();
            },
            [&] {
                return bare.Run(
                    "SELECT type, timestamp, flow_id FROM flow WHERE timestamp >= ? AND timestamp <= ? "
                    "AND track_id = ?",
                    {}, Numbers({range.startTime + BASE_TIME, range.endTime + BASE_TIME, 1}), {NUMBER, NUMBER, NUMBER});
            });

        FlowQuery byId = range;
        // Flow ids are x written as text, so these two exist once there are more than 67890 flows,
        // that is from 135782 points. Each has a start and a finish, which makes four rows.
        byId.flowIds = {"12345", "67890"};
        Case(
            "QueryFlowPointByFlowId, 2 flows",
            [&] {
                std::vector<FlowPoint> out;
                repository.QueryFlowPointByFlowId(byId, out);
                return out.size();
            },
            [&] {
                return bare.Run("SELECT name, cat, flow_id, timestamp, type, track_id FROM flow "
                                "WHERE flow_id IN (?, ?) "
                                "ORDER BY timestamp ASC, track_id ASC, id ASC",
                                byId.flowIds, {}, {TEXT, TEXT});
            });

        SliceQuery detailQuery;
        detailQuery.trackId = middleTrack;
        detailQuery.rankId = Vorn::Module::RankId(FILE_ID);
        detailQuery.sliceId = std::to_string(middleSlice);
        CompeteSlice middle;
        // Fetched once outside the timing, because the bare statements below and the time point
        // case need the slice's name and start. No timeOffset is set in this query, and the start
        // is later bound without adding BASE_TIME, as an absolute timestamp.
        repository.QuerySliceDetail(detailQuery, middle);
        Case(
            "QuerySliceDetail (slice, kernel shapes, thread)",
            [&] {
                CompeteSlice out;
                return static_cast<size_t>(repository.QuerySliceDetail(detailQuery, out));
            },
            [&] {
                // Three statements stand against the one repository call: the slice, its kernel
                // shapes and its thread name. The closure then returns a fixed 1 in place of a row
                // count.
                bare.Run("SELECT id, timestamp, end_time, name, args, depth FROM slice WHERE id = ?",
                         {detailQuery.sliceId}, {}, {TEXT});
                bare.Run("SELECT output_formats, input_shapes, input_data_types, input_formats, output_shapes, "
                         "output_data_types FROM kernel_detail WHERE start_time = ? AND name = ? AND "
                         "accelerator_core != ? AND accelerator_core != ?",
                         {middle.name, "TRELL", "COMMUNICATION"}, Numbers({middle.startTime}),
                         {NUMBER, TEXT, TEXT, TEXT});
                bare.Run("SELECT thread_name FROM thread WHERE track_id = ?", {}, Numbers({middleTrack}), {NUMBER});
                return size_t{1};
            });

        SliceQuery point;
        point.rankId = Vorn::Module::RankId(FILE_ID);
        point.name = middle.name;
        // Ten nanoseconds into a depth 0 slice, before its first child starts at 100. The tracks
        // run in parallel, so 100 depth 0 slices cover this moment; the names within one group
        // period are all different, so just one slice matches.
        point.timePoint = middle.startTime + 10;
        Case(
            "FindSliceByTimepointAndName, middle of the trace",
            [&] {
                CompeteSlice out;
                return static_cast<size_t>(repository.FindSliceByTimepointAndName(point, out));
            },
            [&] {
                return bare.Run("SELECT id, timestamp, end_time, track_id, duration, depth FROM slice WHERE "
                                "timestamp <= ? AND end_time >= ? AND name = ?",
                                {point.name}, Numbers({point.timePoint, point.timePoint}), {NUMBER, NUMBER, TEXT}) > 0;
            });

        NameListQuery names;
        names.fileId = FILE_ID;
        for (int i = 0; i < 10; ++i) {
            // op_0, op_37 and so on up to op_333, all below NAMES and so present. They lie on ten
            // different tracks, and with the default sizes match 20000 slices.
            names.names.push_back("op_" + std::to_string(i * 37));
        }
        // Every track, since the four processes own all of them. The bare side takes this list
        // instead of the result of its own thread query, so the list, the pids written out below
        // and RowsSql have to agree.
        std::vector<uint64_t> tracks;
        for (uint64_t track = 1; track <= TRACKS; ++track) {
            tracks.push_back(track);
        }
        Case(
            "FindSliceByNameList, 10 names, every process",
            [&] {
                std::vector<CompeteSlice> out;
                repository.FindSliceByNameList(names, out);
                return out.size();
            },
            [&] {
                bare.Run("SELECT pid FROM process", {}, {}, {});
                bare.Run("SELECT track_id FROM thread WHERE pid IN ('1', '2', '3', '4')", {}, {}, {});
                // Built inside the closure, so putting the statement together counts towards the
                // bare time. The names hold no quotes, so plain quoting is enough.
                std::string nameList;
                for (const std::string& name : names.names) {
                    nameList += (nameList.empty() ? "'" : ", '") + name + "'";
                }
                return bare.Run("SELECT timestamp, duration, name, end_time, track_id, args, depth FROM slice WHERE "
                                "track_id IN (" + JoinDecimal(tracks) + ") AND name IN (" + nameList +
                                    ") ORDER BY timestamp ASC",
                                {}, {}, {});
            });
    }

    // Members are constructed in this order: the registration and the bare connection read path,
    // and span reads options, so those two have to stay first. Destruction runs the other way,
    // closing the bare connection before the registration ends.
    Options options;
    std::string path;
    Vorn::Test::ScopedTraceDatabase registered;
    BareConnection bare;
    TextRepository repository;
    uint64_t span = 0;
    uint64_t middleSlice = 0;
    uint64_t middleTrack = 0;
};

}  // namespace

// Prepares the file, measures, adds the indexes and measures again. The inner block ends the
// bench, and with it its connections, before the last drop alters the schema.
int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    const std::string path = PrepareDatabase(options);
    std::cout << "Imported trace: " << options.slices << " slices on " << TRACKS << " tracks, " << options.flows
              << " flow points, " << options.slices / 10 << " kernel rows; "
              << std::filesystem::file_size(path) / (1024 * 1024) << " MiB\n\n";
    {
        DropCandidateIndexes(path);  // left by an interrupted run
        RepositoryBench bench(options, path);
        // Has to come before the indexes are added, as this pass supplies the figures for the
        // import's own indexes.
        bench.Run();
        bench.AddCandidateIndexes();
        bench.Run();
    }
    DropCandidateIndexes(path);  // the pool is gone: the next run starts from the import's file
    return 0;
}
