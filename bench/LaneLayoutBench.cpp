// Thread-lane requests of the render engine (layout, thinning, the compete-slice read and the
// grouping) over a generated imported-trace database with one track of 10^6 slices, cold (the
// slice cache emptied before each request) and warm, against a bare prepared statement that
// scans the same track the way the repository's simple-slice read does. Ends with the peak
// resident memory after 50 warm lanes of different windows.
//
//   bench_LaneLayoutBench [--slices N] [--data FOLDER] [--iterations N]
//
// The file is generated once into FOLDER (default: "bench-data" beside the program) with the
// import's schema, version stamp and indexes, and reused by later runs. Prints a Markdown table.

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/ProfilerBenchSupport.h"
#include "database/DataBaseManager.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "modules/timeline/engine/DataEngine.h"
#include "modules/timeline/engine/RepositoryFactory.h"
#include "modules/timeline/render/RenderEngine.h"
#include "modules/timeline/render/SliceRepoHelper.h"
#include "tests/support/ScopedTraceDatabase.h"

namespace {

using namespace Vorn::Module::Timeline;
using namespace Bench;

constexpr const char* FILE_ID = "bench-lane";
constexpr uint64_t TRACK = 1;
constexpr uint64_t BASE_TIME = 1000000000;  // the trace's first timestamp
constexpr uint64_t GROUP_SPAN = 10000;      // four nested slices per group, one group per 10 us

struct Options : QueryBenchOptions {
    uint64_t slices = 1000000;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    ReadQueryBenchOptions(argc, argv, options);
    options.slices = std::max<uint64_t>(400, PairNumber(argc, argv, "slices", options.slices) / 4 * 4);
    return options;
}

uint64_t TrackSpan(const Options& options)
{
    return options.slices / 4 * GROUP_SPAN;
}

// Slice x: group x / 4, depth x % 4 (the deepest a python function), 100 ns after its parent
// and 2 us shorter. A second thread holds a few slices so the track is not the whole table.
std::string RowsSql(const Options& options)
{
    const std::string n = std::to_string(options.slices);
    const std::string start =
        std::to_string(BASE_TIME) + " + x / 4 * " + std::to_string(GROUP_SPAN) + " + x % 4 * 100";
    return "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;"
           "INSERT INTO process (pid, process_name, label, process_sort_index) VALUES ('1', 'python3', 'CPU', 0);"
           "INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES "
           "(1, '11', '1', 'MainThread', 0), (2, '12', '1', 'Other', 1);"
           "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < " + n + " - 1) "
           "INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, args, end_time) "
           "SELECT x + 1, ts, dur, 'op_' || (x % 977), x % 4, 1, "
           "CASE WHEN x % 4 = 3 THEN 'python_function' ELSE 'cpu_op' END, '{}', ts + dur "
           "FROM (SELECT x, " + start + " AS ts, 8000 - x % 4 * 2000 AS dur FROM n);"
           "INSERT INTO slice (timestamp, duration, name, depth, track_id, cat, end_time) "
           "VALUES (" + std::to_string(BASE_TIME) + ", 10, 'other', 0, 2, 'cpu_op', " +
           std::to_string(BASE_TIME + 10) + ");"
           "COMMIT;";
}

std::string PrepareDatabase(const Options& options)
{
    const std::string path =
        (options.dataFolder / ("lane-layout-" + std::to_string(options.slices) + ".db")).string();
    GeneratedImportedTrace(path, RowsSql(options));
    return path;
}

class LaneBench {
public:
    LaneBench(const Options& benchOptions, const std::string& databasePath)
        : options(benchOptions), registered(FILE_ID, databasePath, DataType::TEXT), bare(databasePath)
    {
        TrackInfoManager::Instance().RegisterTraceTracks(FILE_ID, {{1, {"11", "1"}}, {2, {"12", "1"}}});
        auto dataEngine = std::make_shared<DataEngine>();
        dataEngine->SetRepositoryFactory(std::make_shared<RepositoryFactory>());
        engine.SetDataEngine(dataEngine);
        layoutHelper.SetRepository(dataEngine);
    }

    void Run()
    {
        const uint64_t span = TrackSpan(options);
        const uint64_t middle = span / 2;
        PrintHeader();
        const Figures scan = Measure(options.iterations, [this] { return ScanTrack(); });
        PrintRow("bare scan of the track's simple slices", scan, scan);
        struct Case {
            const char* name;
            uint64_t start, end;
            bool pythonStack;
        };
        const Case cases[] = {
            {"plain lane, whole track", 0, span, false},
            {"plain lane, 1 % window", middle, middle + span / 100, false},
            {"plain lane, 10 us window", middle, middle + 10000, false},
            {"python-stack lane, whole track", 0, span, true},
            {"python-stack lane, 1 % window", middle, middle + span / 100, true},
        };
        for (const Case& c : cases) {
            const Figures cold = Measure(options.iterations, [&] {
                RepoSliceCache::Instance().Clear();
                return Lane(c.start, c.end, c.pythonStack);
            });
            PrintRow(std::string(c.name) + ", cold", cold, scan);
            const Figures warm = Measure(options.iterations, [&] { return Lane(c.start, c.end, c.pythonStack); });
            PrintRow(std::string(c.name) + ", warm", warm, scan);
        }
        const Figures layout = Measure(options.iterations, [&] { return Layout(middle, middle + span / 100); });
        PrintRow("layout only (warm, 1 % window)", layout, scan);

        for (uint64_t lane = 0; lane < 50; ++lane) {
            const uint64_t start = span / 50 * lane;
            Lane(start, start + span / (lane % 5 + 2), lane % 2 == 1);
        }
        std::cout << "\nPeak RSS after 50 lanes: " << PeakRssMiB() << " MiB; cache holds "
                  << RepoSliceCache::Instance().GetSliceCount() << " slices" << std::endl;
    }

private:
    size_t ScanTrack()
    {
        return bare.Run(
            "SELECT id, timestamp, end_time, group_id, depth FROM slice WHERE track_id = ? AND "
            "(cat IS NULL OR cat != 'python_function') ORDER BY timestamp, id",
            {}, {static_cast<int64_t>(TRACK)}, {NUMBER});
    }

    // One "unit/threadTraces" entry: the slices emitted.
    size_t Lane(uint64_t start, uint64_t end, bool pythonStack)
    {
        Vorn::Protocol::UnitThreadTracesParams params;
        params.cardId = FILE_ID;
        params.processId = "1";
        params.threadId = "11";
        params.metaType = "TEXT";
        params.startTime = static_cast<int64_t>(start);
        params.endTime = static_cast<int64_t>(end);
        params.isPythonStack = pythonStack;
        params.isFilterPythonFunction = !pythonStack;
        Vorn::Protocol::UnitThreadTracesBody body;
        engine.QueryThreadTraces(params, body, BASE_TIME, TRACK);
        size_t items = 0;
        for (const auto& group : body.data) {
            items += group.size();
        }
        return items;
    }

    // The plain layout alone: the ids chosen.
    size_t Layout(uint64_t start, uint64_t end)
    {
        SliceQuery query;
        query.trackId = TRACK;
        query.startTime = start;
        query.endTime = end;
        query.timeOffset = BASE_TIME;
        query.metaType = Vorn::Protocol::MetaTypeValue(Vorn::Protocol::MetaType::Text);
        query.cat = PYTHON_FUNCTION_CATEGORY;
        query.rankId = Vorn::Module::RankId(FILE_ID);
        SliceIdSet ids;
        uint64_t depthCount = 0;
        SliceDepthMap depths;
        layoutHelper.BuildThreadStack(query, ids, depthCount, depths);
        return ids.size();
    }

    const Options& options;
    Vorn::Test::ScopedTraceDatabase registered;
    BareConnection bare;
    RenderEngine engine;
    SliceRepoHelper layoutHelper;
};

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    const std::string path = PrepareDatabase(options);
    std::cout << "Imported trace: one track of " << options.slices << " slices (a quarter python functions); "
              << std::filesystem::file_size(path) / (1024 * 1024) << " MiB\n\n";
    LaneBench bench(options, path);
    bench.Run();
    return 0;
}
