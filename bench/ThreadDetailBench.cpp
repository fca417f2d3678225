// The detail click of the timeline ("unit/threadDetail" through the render engine): the slice
// read, the self time over the track's slices, and for a communication slice its figures from
// the rank's communication-detail cache. Over a generated imported-trace database of 10^7
// slices on ten tracks (the last a communication group), cold (the track slice cache emptied
// before each click) and warm, against a bare prepared statement reading the slice by id.
//
//   bench_ThreadDetailBench [--slices N] [--data FOLDER] [--iterations N]
//
// The file is generated once into FOLDER (default: "bench-data" beside the program) with the
// import's schema, version stamp and indexes; a "communication.json" is written beside it and
// its cache is rebuilt by every run. A third case clicks a lane not kept whole while the file's
// lane summary is in the cache (a lane drawn through windows), its window read alone. Prints a
// Markdown table.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/ProfilerBenchSupport.h"
#include "database/DataBaseManager.h"
#include "database/TableQuery.h"
#include "modules/communication/CommunicationDetailCache.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "modules/timeline/engine/DataEngine.h"
#include "modules/timeline/engine/RepositoryFactory.h"
#include "modules/timeline/render/RenderEngine.h"
#include "modules/timeline/textdb/TextLaneWindows.h"
#include "tests/support/ScopedTraceDatabase.h"

namespace {

using namespace Vorn::Module::Timeline;
using namespace Bench;

constexpr const char* FILE_ID = "bench-detail";
constexpr uint64_t TRACKS = 10;
constexpr uint64_t BASE_TIME = 1000000000;  // the trace's first timestamp
constexpr uint64_t GROUP_SPAN = 10000;      // four nested slices per group, one group per 10 us
constexpr uint64_t NAME_COUNT = 977;

struct Options : QueryBenchOptions {
    uint64_t slices = 10000000;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    ReadQueryBenchOptions(argc, argv, options);
    const uint64_t slices = PairNumber(argc, argv, "slices", options.slices);
    options.slices = std::max<uint64_t>(TRACKS * 4, slices / (TRACKS * 4) * (TRACKS * 4));
    return options;
}

uint64_t PerTrack(const Options& options)
{
    return options.slices / TRACKS;
}

// Slice x sits on track 1 + x / perTrack; within its track, group (x % perTrack) / 4 at depth
// x % 4, 100 ns after its parent and 2 us shorter. The last track is a communication group whose
// slices are named after operators.
std::string RowsSql(const Options& options)
{
    const std::string n = std::to_string(options.slices);
    const std::string perTrack = std::to_string(PerTrack(options));
    const std::string local = "(x % " + perTrack + ")";
    const std::string start =
        std::to_string(BASE_TIME) + " + " + local + " / 4 * " + std::to_string(GROUP_SPAN) + " + x % 4 * 100";
    std::string threads;
    for (uint64_t track = 1; track <= TRACKS; ++track) {
        const std::string name = track == TRACKS ? "Group 0 Communication" : "Thread " + std::to_string(track);
        threads += std::string(track == 1 ? "" : ", ") + "(" + std::to_string(track) + ", '" + std::to_string(track) +
                   "', '1', '" + name + "', " + std::to_string(track) + ")";
    }
    return "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;"
           "INSERT INTO process (pid, process_name, label, process_sort_index) VALUES ('1', 'python3', 'CPU', 0);"
           "INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES " +
           threads +
           ";"
           "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < " +
           n +
           " - 1) "
           "INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, args, end_time) "
           "SELECT x + 1, ts, dur, CASE WHEN x / " +
           perTrack + " = " + std::to_string(TRACKS - 1) + " THEN 'trellop_allReduce_' ELSE 'op_' END || (x % " +
           std::to_string(NAME_COUNT) + "), x % 4, 1 + x / " + perTrack +
           ", 'cpu_op', '{}', ts + dur "
           "FROM (SELECT x, " +
           start + " AS ts, 8000 - x % 4 * 2000 AS dur FROM n);COMMIT;";
}

// The id (1-based) of the depth-0 slice in the middle of a track, and its operator number.
uint64_t MiddleSliceIndex(const Options& options, uint64_t track)
{
    return (track - 1) * PerTrack(options) + PerTrack(options) / 2 / 4 * 4;
}

void WriteCommunicationJson(const std::filesystem::path& folder, uint64_t operatorNumber)
{
    std::ofstream out(folder / "communication.json", std::ios::binary | std::ios::trunc);
    out << "{\"step1\": {\"collective\": {";
    // A realistic file lists every operator of the step; the clicked one among them.
    for (uint64_t k = 0; k < NAME_COUNT; ++k) {
        out << (k == 0 ? "" : ", ") << "\"trellop_allReduce_" << k << "@g\": {\"Communication Time Info\": "
            << "{\"Transit Time(ms)\": " << (k == operatorNumber ? 1.5 : 0.5) << ", \"Wait Time(ms)\": 0.25}, "
            << "\"Communication Bandwidth Info\": {\"RDMA\": {\"Transit Size(MB)\": 4, \"Transit Time(ms)\": 1, "
            << "\"Bandwidth(GB/s)\": 4}, \"SDMA\": {\"Transit Size(MB)\": 2, \"Transit Time(ms)\": 1, "
            << "\"Bandwidth(GB/s)\": 2}}}";
    }
    out << "}}}";
}

class DetailBench {
public:
    DetailBench(const Options& benchOptions, const std::string& databasePath)
        : options(benchOptions), registered(FILE_ID, databasePath, DataType::TEXT), bare(databasePath)
    {
        TrackInfoManager::TraceTracks tracks;
        for (uint64_t track = 1; track <= TRACKS; ++track) {
            tracks[track] = {std::to_string(track), "1"};
        }
        TrackInfoManager::Instance().RegisterTraceTracks(FILE_ID, tracks);
        auto dataEngine = std::make_shared<DataEngine>();
        dataEngine->SetRepositoryFactory(std::make_shared<RepositoryFactory>());
        engine.SetDataEngine(dataEngine);
    }

    void Run()
    {
        const uint64_t plainId = MiddleSliceIndex(options, 1) + 1;
        const uint64_t communicationId = MiddleSliceIndex(options, TRACKS) + 1;
        PrintHeader();
        const Figures byId = Measure(options.iterations, [&] { return SliceById(plainId); });
        PrintRow("bare slice read by id", byId, byId);

        // The rank's first communication click converts the JSON and registers the pool.
        const auto started = Clock::now();
        const bool hasFigures = Click(communicationId, TRACKS) == 2;
        const double firstMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        std::cout << "| first communication click (conversion and pool) | " << (hasFigures ? "figures" : "NONE")
                  << " | " << firstMs << " | | | | |" << std::endl;

        struct Case {
            const char* name;
            uint64_t id;
            uint64_t track;
        };
        const Case cases[] = {{"plain slice", plainId, 1}, {"communication slice", communicationId, TRACKS}};
        for (const Case& c : cases) {
            const Figures cold = Measure(options.iterations, [&] {
                RepoSliceCache::Instance().Clear();
                return Click(c.id, c.track);
            });
            PrintRow(std::string(c.name) + ", cold", cold, byId);
            const Figures warm = Measure(options.iterations, [&] { return Click(c.id, c.track); });
            PrintRow(std::string(c.name) + ", warm", warm, byId);
        }

        // The lane summary a drawn file has, built once; put back after each emptying.
        const auto database = TableQuery::GetTraceDatabase(FILE_ID);
        FileLaneSummary built;
        if (!database || !TextLaneWindows::BuildLaneSummary(*database, built, nullptr)) {
            std::cerr << "The lane summary could not be built." << std::endl;
            std::exit(1);
        }
        const auto summary = std::make_shared<const FileLaneSummary>(std::move(built));
        SliceQuery fileQuery;
        fileQuery.rankId = Vorn::Module::RankId(FILE_ID);
        const std::string prefix = RepoSliceCache::CachePrefix(fileQuery);
        const Figures windowed = Measure(options.iterations, [&] {
            RepoSliceCache& cache = RepoSliceCache::Instance();
            cache.Clear();
            cache.PutLaneSummaryIfCurrent(prefix, summary, cache.Generation());
            return Click(plainId, 1, false);
        });
        PrintRow("plain slice, lane not kept, summary read", windowed, byId);
    }

private:
    size_t SliceById(uint64_t id)
    {
        return bare.Run("SELECT id, timestamp, end_time, name, args, depth FROM slice WHERE id = ?", {},
                        {static_cast<int64_t>(id)}, {NUMBER});
    }

    // One detail click; 1 for a filled detail, 2 when it carries communication figures.
    size_t Click(uint64_t id, uint64_t track, bool withPath = true)
    {
        Vorn::Protocol::ThreadDetailParams params;
        params.rankId = FILE_ID;
        params.dbPath = withPath ? registered.Path() : "";
        params.id = std::to_string(id);
        params.metaType = "TEXT";
        Vorn::Protocol::UnitThreadDetailResponse detail;
        engine.QueryThreadDetail(params, detail, track);
        if (detail.duration == 0 || detail.selfTime == 0) {
            std::cerr << "The click on slice " << id << " found no detail." << std::endl;
            std::exit(1);
        }
        return detail.transitTime ? 2 : 1;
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
    const std::filesystem::path folder = options.dataFolder / ("thread-detail-" + std::to_string(options.slices));
    const std::string path = (folder / "trace.db").string();
    GeneratedImportedTrace(path, RowsSql(options));
    WriteCommunicationJson(folder, (MiddleSliceIndex(options, TRACKS)) % NAME_COUNT);
    Vorn::Module::Communication::RemoveSqliteDatabaseFile(path + Vorn::Module::Communication::COMMUNICATION_DETAIL_CACHE_SUFFIX);
    DetailBench(options, path).Run();
    return 0;
}
