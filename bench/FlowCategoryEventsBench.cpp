// Flow arrows of one category through the render engine, for a pan or zoom on a large trace:
//
//   bench_FlowCategoryEventsBench [--flows N] [--tasks N] [--data FOLDER] [--iterations K]
//
// 1. A generated imported trace of N flows (default 10^6; 2N flow points on 16 thread tracks,
//    N slices), category "bench": the whole trace and a 1% window, first call and repeated.
// 2. A copy of the generator's profiler database of N tasks (default 10^6), given the depth
//    columns an import adds: "HostToDevice" and "async_npu" over the whole trace and a 1% window.
// Each case is set against a bare read of the category's rows (imported traces: the flow rows
// of the category in (track, time) order; profiler databases: VRAX_API, TASK twice and
// COMMUNICATION_OP) in the same run. Prints Markdown tables and the peak RSS. The profiler
// copy is removed at the end; the generated inputs stay in FOLDER for later runs.

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/ProfilerBenchSupport.h"
#include "database/DataBaseManager.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/engine/DataEngine.h"
#include "modules/timeline/engine/RepositoryFactory.h"
#include "modules/timeline/render/RenderEngine.h"
#include "modules/timeline/render/TextFlowPoints.h"
#include "tests/support/ScopedTraceDatabase.h"

namespace {

using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::DataType;
using Vorn::Module::Timeline::FlowEventList;
using Vorn::Module::Timeline::RenderEngine;
using Vorn::Module::Timeline::TrackInfoManager;

// The SQL in ImportedTraceRows repeats this number as the literals 16, 8 and 9, so a change here
// alone alters the thread rows and the registered tracks but not where slices and flow points lie.
constexpr int64_t TRACKS = 16;
// Equals the factor 100 in the SQL of ImportedTraceRows; ImportedTrace derives its span from it,
// so the two must change together.
constexpr int64_t STEP_NS = 100;

struct Options {
    int64_t flows = 1000000;
    int64_t tasks = 1000000;
    std::filesystem::path data;
    int iterations = 5;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    options.flows = Bench::PairNumber(argc, argv, "flows", options.flows);
    options.tasks = Bench::PairNumber(argc, argv, "tasks", options.tasks);
    options.data = Bench::PairText(argc, argv, "data", Bench::DefaultDataFolder(argv[0]).string());
    // Zero or a negative count becomes 1, so the repeated measurement has at least one call.
    options.iterations = std::max(1, Bench::PairNumber(argc, argv, "iterations", options.iterations));
    return options;
}

// Flow i starts on track 1 + i % 8 and finishes on track 9 + i % 8; slice i lies on track
// 1 + i % 16 around both.
std::string ImportedTraceRows(int64_t flows)
{
    // The recursion starts at 0 and adds a row while i is below this bound, so the last i is flows
    // - 1: 1000000 flows give 0 to 999999.
    const std::string count = std::to_string(flows - 1);
    std::string sql = "INSERT INTO process (pid, process_name, label, process_sort_index) VALUES ('1', 'p', '', 0);";
    for (int64_t track = 1; track <= TRACKS; ++track) {
        const std::string id = std::to_string(track);
        sql += "INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES (" + id + ", '" + id +
               "', '1', 't" + id + "', " + id + ");";
    }
    // Slice i spans 1000 + 100i to 1080 + 100i. As 16 is even, i % 2 is constant on a track: odd
    // tracks hold depth 0, even ones depth 1.
    sql += "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + count +
           ") INSERT INTO slice (timestamp, duration, name, depth, track_id, cat, end_time) SELECT 1000 + i * 100, 80, "
           "'s', i % 2, 1 + i % 16, 'op', 1080 + i * 100 FROM n;";
    // Start points lie 10 ns into slice i. For i = 3 that is 1310 on track 4, where slice 3 (1300
    // to 1380) lies too.
    sql += "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + count +
           ") INSERT INTO flow (flow_id, name, cat, track_id, timestamp, type) SELECT i, 'f', 'bench', 1 + i % 8, "
           "1010 + i * 100, 's' FROM n;";
    // Finish points share the start's flow_id and come 50 ns later. For i = 11 the start is at
    // 2110 on track 4 and the finish at 2160 on track 12, and slice 11 is on track 12: a slice
    // shares its track with just one end of its flow.
    sql += "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + count +
           ") INSERT INTO flow (flow_id, name, cat, track_id, timestamp, type) SELECT i, 'f', 'bench', 9 + i % 8, "
           "1060 + i * 100, 'f' FROM n;";
    return sql;
}

// The caller owns the connection and closes it. sqlite3_open creates a missing file and reads the
// content lazily, so success here does not prove that the path held a database.
sqlite3* OpenOrExit(const std::string& path)
{
    sqlite3* connection = nullptr;
    if (sqlite3_open(path.c_str(), &connection) != SQLITE_OK) {
        std::cerr << "Cannot open " << path << std::endl;
        std::exit(1);
    }
    return connection;
}

// Keeps one render engine for the cases of one input, so later calls meet whatever state earlier
// ones left in it. The constructor prints the table header, so a caller writes its caption before
// constructing this and calls Case afterwards.
class CategoryBench {
public:
    explicit CategoryBench(int benchIterations) : iterations(benchIterations)
    {
        auto dataEngine = std::make_shared<Vorn::Module::Timeline::DataEngine>();
        dataEngine->SetRepositoryFactory(std::make_shared<Vorn::Module::Timeline::RepositoryFactory>());
        engine.SetDataEngine(dataEngine);
        Bench::PrintHeader();
    }

    // One first call, then the repeated ones, each against the bare read.
    void Case(const std::string& name, const Vorn::Protocol::FlowCategoryEventsParams& params, uint64_t minTimestamp,
              const std::function<size_t()>& bare)
    {
        // Each call fills a fresh list, so the row count is that of one query and the cost of
        // building the list is part of the time.
        const auto run = [&] {
            FlowEventList events;
            engine.QueryFlowCategoryEvents(params, minTimestamp, events);
            return events.size();
        };
        // A single sample serves as both median and p95; Time gives seconds, the table
        // milliseconds. "First" means first with these parameters: a later case finds the engine
        // and the file already used by the one before.
        Bench::Figures first;
        first.median = Bench::Time([&] { first.rows = run(); }) * 1000.0;
        first.p95 = first.median;
        Bench::Figures bareFirst;
        bareFirst.median = Bench::Time([&] { bareFirst.rows = bare(); }) * 1000.0;
        bareFirst.p95 = bareFirst.median;
        Bench::PrintRow(name + ", first", first, bareFirst);
        // C++ leaves open which of the two Measure calls runs first, but they do not interleave.
        Bench::PrintRow(name + ", repeated", Bench::Measure(iterations, run), Bench::Measure(iterations, bare));
    }

private:
    int iterations;
    RenderEngine engine;
};

// Start and end are offsets from the trace's first timestamp, which Case passes separately as
// minTimestamp.
Vorn::Protocol::FlowCategoryEventsParams Window(const std::string& rankId, const std::string& category,
                                                int64_t start, int64_t end)
{
    Vorn::Protocol::FlowCategoryEventsParams params;
    params.rankId = rankId;
    params.category = category;
    params.startTime = start;
    params.endTime = end;
    return params;
}

void ImportedTrace(const Options& options)
{
    const std::string path =
        (options.data / ("flow_categories_" + std::to_string(options.flows) + ".db")).string();
    Bench::GeneratedImportedTrace(path, ImportedTraceRows(options.flows));
    // The same id must reach the registration, the track table and the windows' rankId, as it is
    // what ties a query to this file.
    const std::string fileId = "bench-trace";
    DataBaseManager::Instance().SetDataType(DataType::TEXT, path);
    Vorn::Test::ScopedTraceDatabase registration(fileId, path, DataType::TEXT);
    TrackInfoManager::TraceTracks tracks;
    for (int64_t track = 1; track <= TRACKS; ++track) {
        // Thread id and process id of the track, as text; they must match the thread rows that
        // ImportedTraceRows inserts.
        tracks[static_cast<uint64_t>(track)] = {std::to_string(track), "1"};
    }
    TrackInfoManager::Instance().RegisterTraceTracks(fileId, tracks);

    sqlite3* bareConnection = OpenOrExit(path);
    // Reads all rows of the category whatever the window, so the 1% case is also set against the
    // full read: 2000000 rows for 1000000 flows.
    const auto bare = [bareConnection] {
        return static_cast<size_t>(Bench::QueryRowCount(
            bareConnection, "SELECT id, track_id, flow_id, type, timestamp FROM flow WHERE cat = 'bench' "
                            "ORDER BY track_id, timestamp"));
    };
    std::cout << "\nImported trace, " << options.flows << " flows (rows: events)\n\n";
    CategoryBench bench(options.iterations);
    const int64_t span = options.flows * STEP_NS;
    bench.Case("whole trace", Window(fileId, "bench", 0, span), 1000, bare);
    // With 1000000 flows the span is 100000000 ns, and the window runs from 50000000 to 51000000,
    // about 10000 flows. The 1000 is the timestamp of slice 0.
    bench.Case("1% window", Window(fileId, "bench", span / 2, span / 2 + span / 100), 1000, bare);
    sqlite3_close(bareConnection);
}

void ProfilerDatabase(const Options& options)
{
    const std::string pristine = Bench::GeneratedProfilerDb(options.data, options.tasks);
    const std::string path = (options.data / "flow_categories_work.db").string();
    // The columns are added to a copy, so the kept input stays as generated; a copy left by an
    // interrupted run is overwritten.
    std::filesystem::copy_file(pristine, path, std::filesystem::copy_options::overwrite_existing);
    sqlite3* bareConnection = OpenOrExit(path);
    for (const char* table : {"TASK", "VRAX_API", "PYTORCH_API"}) {
        // Existing rows read depth 0 through the default. The result is not examined, so a table
        // that already has the column simply stays as it is.
        sqlite3_exec(bareConnection, (std::string("ALTER TABLE ") + table + " ADD COLUMN depth INTEGER DEFAULT 0").c_str(),
                     nullptr, nullptr, nullptr);
    }
    sqlite3_exec(bareConnection, "ALTER TABLE PYTORCH_API ADD COLUMN type INTEGER", nullptr, nullptr, nullptr);
    const auto minTimestamp =
        static_cast<uint64_t>(Bench::QueryInt64(bareConnection, "SELECT MIN(startNs) FROM TASK"));
    // The latest start, not the latest end, so the whole-trace window stops where the last task
    // begins.
    const auto maxTimestamp =
        static_cast<uint64_t>(Bench::QueryInt64(bareConnection, "SELECT MAX(startNs) FROM TASK"));
    {
        const std::string rankId = "bench-rank";
        DataBaseManager::Instance().SetDataType(DataType::DB, path);
        // The registration and the bench's engine end with this block, before the connection is
        // closed and the file removed.
        Vorn::Test::ScopedTraceDatabase registration(rankId, path, DataType::DB);
        const auto bare = [bareConnection] {
            int64_t rows = 0;
            // The sum counts TASK twice, so it is table rows read, not arrows. Both categories are
            // measured against these same four scans.
            for (const char* sql : {"SELECT connectionId, startNs, globalTid, type, depth FROM VRAX_API",
                                    "SELECT globalTaskId, deviceId FROM TASK",
                                    "SELECT opId, startNs, connectionId, groupName FROM COMMUNICATION_OP",
                                    "SELECT rowid, startNs, connectionId, streamId, deviceId, depth FROM TASK"}) {
                rows += Bench::QueryRowCount(bareConnection, sql);
            }
            return static_cast<size_t>(rows);
        };
        std::cout << "\nProfiler database, " << options.tasks << " tasks (rows: events)\n\n";
        CategoryBench bench(options.iterations);
        const auto span = static_cast<int64_t>(maxTimestamp - minTimestamp);
        for (const char* category : {"HostToDevice", "async_npu"}) {
            bench.Case(std::string(category) + ", whole trace", Window(rankId, category, 0, span), minTimestamp, bare);
            bench.Case(std::string(category) + ", 1% window",
                       Window(rankId, category, span / 2, span / 2 + span / 100), minTimestamp, bare);
        }
    }
    sqlite3_close(bareConnection);
    std::filesystem::remove(path);
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    ImportedTrace(options);
    std::cout << "\npeak RSS after the imported trace: " << Bench::PeakRssMiB() << " MiB" << std::endl;
    ProfilerDatabase(options);
    // A peak never falls, so this figure exceeds the earlier one only if the profiler part needed
    // more memory than the imported trace did.
    std::cout << "\npeak RSS: " << Bench::PeakRssMiB() << " MiB" << std::endl;
    return 0;
}
