// Window queries of the timeline over a generated profiler database (scripts/gen_profiler_db.py:
// 10^7 tasks over 2 devices x 16 streams, 10^5 communication operations with 10^6 tasks in
// 2 groups x 4 planes, 10^4 markers linked to tasks, 10^4 names, 2 x 10^6 HBM samples), each
// case against a bare prepared statement that reads the same rows from the same file in the same
// run.
//
//   bench_TimelineWindowBench [--scale S] [--data FOLDER] [--iterations N] [--only CASES]
//
// CASES picks case groups by name, comma-separated: lanes, first, plane, marker, build, compete,
// many, counter, same-name (default: all).
//
// The stream and plane lanes answer through the side index of the file (kept in FOLDER/sideindex);
// their baseline is the same window through plain indexes on a copy of the file
// (FOLDER/...-indexed.db, made once), and the full scan of the original is shown beside it.
//
// The file is generated once into FOLDER (default: "bench-data" beside the program), given the
// columns an import adds (depths, the operators' devices), and reused by later runs. Prints one
// Markdown table: median and p95 per case, rows per second, and the bare statement's median.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sqlite3.h>

#include "bench/ProfilerBenchSupport.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "modules/timeline/cache/BackgroundFills.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceSideIndex.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/counter/CounterTrackSql.h"
#include "modules/timeline/engine/DataEngine.h"
#include "modules/timeline/engine/RepositoryFactory.h"
#include "modules/timeline/render/RenderEngine.h"
#include "modules/timeline/sql/TraceSqlCounter.h"
#include "modules/timeline/sql/TraceSqlSameOperator.h"
#include "modules/timeline/sql/TraceSqlSharedOps.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "platform/Process.h"

namespace Timeline = Vorn::Module::Timeline;

namespace {

using namespace Vorn::Module::Timeline;
using namespace Bench;

// Prefix of both lane names: Lane(0) gives "bench0" and Lane(1) gives "bench1", one name for each
// device in the file.
constexpr const char* HOST = "bench";
// Upper limit that Thin hands to the sampler; it also appears in the printed name of the counter
// rows.
constexpr size_t COUNTER_POINT_LIMIT = 10000;

// The settings shared by the query benches (data folder, iterations) with the two that belong to
// this program alone.
struct Options : QueryBenchOptions {
    // Multiplies the generated row counts and becomes part of the file name, so each scale keeps a
    // database of its own.
    double scale = 1.0;
    std::string only;  // comma-separated case groups; empty: all
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    ReadQueryBenchOptions(argc, argv, options);
    options.scale = PairNumber(argc, argv, "scale", options.scale);
    if (const auto only = PairFound(argc, argv, "only")) {
        // The added commas let Run look for whole names: "lanes,first" becomes ",lanes,first,", in
        // which ",first," is found. Spaces around a name would keep it from matching.
        options.only = "," + *only + ",";
    }
    return options;
}

std::string Scaled(double count, double scale)
{
    // The product is cut to a whole number and raised to at least 1, so a tiny scale still yields
    // a row of each kind: 1e4 at scale 0.00001 is 0.1, cut to 0, and "1" is returned.
    return std::to_string(std::max<int64_t>(1, static_cast<int64_t>(count * scale)));
}

// The database file, generated (and given the import's columns) when it does not exist yet.
std::string PrepareDatabase(const Options& options)
{
    std::filesystem::create_directories(options.dataFolder);
    char scale[32];
    // "%g" drops trailing zeros, so scale 1.0 names "timeline-window-1.db" and 0.01 names
    // "timeline-window-0.01.db".
    std::snprintf(scale, sizeof(scale), "%g", options.scale);
    const std::string path = (options.dataFolder / ("timeline-window-" + std::string(scale) + ".db")).string();
    // An existing file is taken by its name alone. After a change to the generator's arguments
    // below, the old file has to be removed before the change shows in the figures.
    if (std::filesystem::exists(path)) {
        return path;
    }
    // All work goes to a ".partial" name and the rename comes last, so a run that is interrupted
    // leaves nothing that the check above would take for a finished database.
    const std::string partial = path + ".partial";
    std::cerr << "Generating " << path << " ..." << std::endl;
    const double s = options.scale;
    // Only the row counts follow the scale: at 0.01 they are 100000 tasks, 1000 communication
    // operations, 100 linked markers, 100 names and 20000 samples. Devices, streams, groups and
    // planes stay fixed because the cases below ask for lanes such as stream 5 or plane 2 by
    // number.
    const int code = Vorn::Platform::RunProcess(
        {"python3", std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_profiler_db.py", "--tasks", Scaled(1e7, s),
         "--devices", "2", "--streams", "16", "--communication-ops", Scaled(1e5, s), "--tasks-per-op", "10",
         "--groups", "2", "--planes", "4", "--linked-markers", Scaled(1e4, s), "--kernel-names", Scaled(1e4, s),
         "--hbm-samples", Scaled(2e6, s), "--seed", "16", "--out", partial});
    if (code != 0) {
        std::cerr << "The generator failed with " << code << std::endl;
        std::exit(1);
    }
    {
        // What the import adds before any lane is shown.
        auto database = Vorn::Module::FullDb::DbTraceDataBase::OpenStandalone(partial);
        if (!database) {
            std::cerr << "Cannot open " << partial << std::endl;
            std::exit(1);
        }
        // The lane statements select depth from TASK and filter COMMUNICATION_OP by deviceId, so
        // both steps have to be done before the file gets its final name. The enclosing block ends
        // the use of the database before the rename.
        database->InitOverlapAnalysisTable();
        database->InitCommunicationOpDeviceId();
    }
    std::filesystem::rename(partial, path);
    return path;
}

// A copy of the file with plain indexes for the lane statements: the baseline of an index.
std::string PrepareIndexedCopy(const std::string& path)
{
    // Cuts the three characters of ".db": "timeline-window-1.db" becomes
    // "timeline-window-1-indexed.db". The path must therefore end in ".db", as PrepareDatabase
    // builds it.
    const std::string copy = path.substr(0, path.size() - 3) + "-indexed.db";
    if (std::filesystem::exists(copy)) {
        return copy;
    }
    std::cerr << "Copying and indexing " << copy << " ..." << std::endl;
    const std::string partial = copy + ".partial";
    // Overwriting replaces a partial copy left behind by an interrupted run, which may already
    // hold some of the indexes and would make CREATE INDEX fail.
    std::filesystem::copy_file(path, partial, std::filesystem::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    // One call runs all five statements in turn and stops at the first that fails. The lane index
    // serves the stream windows, the globalTaskId and plane indexes together serve the plane
    // statement, the group index serves GROUP_SQL, and the connectionId index serves the joins
    // with markers.
    if (sqlite3_open(partial.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db,
                     "CREATE INDEX bench_task_lane ON TASK (deviceId, streamId, startNs);"
                     "CREATE INDEX bench_task_global ON TASK (globalTaskId);"
                     "CREATE INDEX bench_plane ON COMMUNICATION_TASK_INFO (groupName, planeId);"
                     "CREATE INDEX bench_group ON COMMUNICATION_OP (groupName, deviceId, startNs);"
                     "CREATE INDEX bench_marker_connection ON KVIX_EVENTS (connectionId);",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::cerr << "Cannot index " << partial << ": " << sqlite3_errmsg(db) << std::endl;
        std::exit(1);
    }
    // The connection is closed before the rename, so no open handle refers to the file by its
    // partial name.
    sqlite3_close(db);
    std::filesystem::rename(partial, copy);
    return copy;
}

// Selects the tasks that overlap the window: they start no later than its end and end no earlier
// than its start. The end is bound before the start. Tasks linked to a marker are left out here;
// MARKER_SQL reads those.
const char* STREAM_SQL =
    "SELECT rowid as id, startNs AS startNs, endNs AS endNs, depth AS depth FROM TASK WHERE deviceId = ? AND "
    "streamId = ? AND connectionId NOT IN (SELECT connectionId FROM KVIX_EVENTS) AND startNs <= ? AND endNs >= ? "
    "ORDER BY startNs, id;";
// The end test is strict, unlike in STREAM_SQL: for a window from 100 to 200, a task from 50 to
// 100 is left out here but counted there. The window's two placeholders come before the device,
// group and plane, which the callers' type lists have to follow.
const char* PLANE_SQL =
    "SELECT rowid, startNs, endNs FROM TASK WHERE startNs <= ? AND endNs > ? AND deviceId = ? AND globalTaskId IN "
    "(SELECT globalTaskId FROM COMMUNICATION_TASK_INFO WHERE groupName = ? AND planeId = ?)";
// The join returns one row for each matching marker, so a task whose connectionId has two markers
// in the domain is counted twice.
const char* MARKER_SQL =
    "SELECT main.rowid AS id, main.startNs AS startNs, main.endNs AS endNs, main.depth AS depth FROM TASK AS main "
    "INNER JOIN KVIX_EVENTS AS kvix ON main.connectionId = kvix.connectionId WHERE main.deviceId = ? AND "
    "main.streamId = ? AND kvix.domainId = ? AND main.startNs <= ? AND main.endNs >= ? ORDER BY main.startNs, "
    "main.rowid;";
// The name is turned into its id once, then compared as a number. A name that STRING_IDS lacks
// makes the subquery null, which equals nothing, so the result is empty.
const char* SAME_NAME_SQL =
    "SELECT t.rowid FROM TASK t JOIN COMPUTE_TASK_INFO c ON c.globalTaskId = t.globalTaskId WHERE c.name = (SELECT id "
    "FROM STRING_IDS WHERE value = ?) AND t.deviceId = 0";
// The ordered read of TASK an import could make: the build's budget.
const char* ORDERED_TASK_SQL =
    "SELECT rowid, deviceId, streamId, connectionId, startNs, endNs, globalTaskId FROM TASK ORDER BY startNs";
// A group lane shows whole operations from COMMUNICATION_OP and not their tasks. The device is the
// last placeholder, after the window.
const char* GROUP_SQL =
    "SELECT co.startNs AS timestamp, co.endNs AS endTime, co.opId AS opId FROM COMMUNICATION_OP co WHERE "
    "co.groupName = ? AND co.startNs <= ? AND co.endNs > ? AND co.deviceId = ?";

// ---- The benchmark ----

class WindowBench {
public:
    // Members are initialised in the order of their declaration, and this list depends on it: path
    // is filled first, the indexed copy is made from it, and only then are the two connections
    // opened on files that exist by that time.
    WindowBench(const Options& benchOptions, std::string databasePath)
        : options(benchOptions),
          path(std::move(databasePath)),
          indexedPath(PrepareIndexedCopy(path)),
          bare(path),
          indexed(indexedPath)
    {
        // Set before the build below and before any lane query, so the side file lies beside the
        // generated database and is found by the next run.
        sideIndex.SetFolder(options.dataFolder / "sideindex");
        auto& manager = DataBaseManager::Instance();
        manager.SetDataType(DataType::DB, path);
        manager.CreateTraceConnectionPool(Lane(0), path);
        // Both devices live in one file. Device 0's lane name gets the connection pool, and device
        // 1's is registered as an alias of the same path.
        Vorn::Module::RankResolver::Instance().RegisterFileIdAlias(Vorn::Module::FileId(Lane(1)),
                                                                   Vorn::Module::DbPath(path));
        for (int device = 0; device < 2; ++device) {
            TrackInfoManager::Instance().SetLaneHost(Lane(device), HOST);
            const std::string id = std::to_string(device);
            // Each lane name stands for exactly one device, whose number serves as both key and
            // value: "bench1" maps "1" to "1". LaneQuery uses the same number as the process part
            // of a track.
            TrackInfoManager::Instance().SetRankDeviceMap(Lane(device), {{id, id}});
        }
        {
            const auto connection = Timeline::GetTraceDatabase(Vorn::Module::RankId(Lane(0)));
            // A dynamic_cast of a null pointer is null as well, so the one check below covers both
            // a missing connection and a database of another type.
            auto* profiler = dynamic_cast<Vorn::Module::FullDb::DbTraceDataBase*>(connection.get());
            if (profiler == nullptr) {
                std::cerr << "Cannot open " << path << " as a profiler database" << std::endl;
                std::exit(1);
            }
            profiler->InitStringsCache();
        }
        // Two engines are set up: this one answers the bare slice queries of EngineLane, while the
        // one inside the render engine answers ThreadTraces, which goes through the whole request.
        engine.SetRepositoryFactory(std::make_shared<RepositoryFactory>());
        {
            auto shared = std::make_shared<DataEngine>();
            shared->SetRepositoryFactory(std::make_shared<RepositoryFactory>());
            render.SetDataEngine(std::move(shared));
        }
        // Groups are referred to by the id of their name in STRING_IDS. The id is bound to
        // groupName in the bare statements and is also part of the thread ids: with id 17, plane 0
        // is "17_0" and the group lane is "17group".
        groupId = std::to_string(bare.Scalar("SELECT id FROM STRING_IDS WHERE value = 'group_0'"));
        // The earliest start and the latest end bound the trace. Window works relative to the
        // first, and the bare statements add it back to get the absolute times that the file
        // stores.
        first = static_cast<uint64_t>(bare.Scalar("SELECT MIN(startNs) FROM TASK"));
        last = static_cast<uint64_t>(bare.Scalar("SELECT MAX(endNs) FROM TASK"));
        const auto start = Clock::now();
        // Built before any case runs, so the lane figures do not contain the build. A failure does
        // not end the program; the message says what the lane figures then measure.
        if (!sideIndex.Build(path)) {
            std::cerr << "No side index for " << path << ": the lanes are full scans" << std::endl;
        }
        std::cerr << "Side index ready in " << std::chrono::duration<double>(Clock::now() - start).count() << " s"
                  << std::endl;
    }

    void Run()
    {
        PrintHeader();
        // The cases run in this order, whatever order the option names them in. The "build" case
        // replaces the side file, so the cases after it run on the rebuilt one.
        const std::vector<std::pair<std::string, void (WindowBench::*)()>> groups{
            {"lanes", &WindowBench::LaneWindows},     {"first", &WindowBench::FirstRequests},
            {"plane", &WindowBench::PlaneRequests},   {"marker", &WindowBench::MarkerRequests},
            {"build", &WindowBench::BuildSideIndex},  {"compete", &WindowBench::CompeteSlices},
            {"many", &WindowBench::ManyLanesAtOnce},  {"counter", &WindowBench::CounterLanes},
            {"same-name", &WindowBench::SameNameQuery},
        };
        for (const auto& [name, run] : groups) {
            // An empty option selects all the groups. Otherwise the name is searched with its
            // commas, and a name in the option that matches no group has no effect.
            if (options.only.empty() || options.only.find("," + name + ",") != std::string::npos) {
                (this->*run)();
            }
        }
    }

private:
    static std::string Lane(int device) { return std::string(HOST) + std::to_string(device); }

    // A window of `fraction` of the trace placed at `position` (0 start, 0.5 middle, 1 end),
    // relative to the trace's first timestamp (the time offset).
    std::pair<uint64_t, uint64_t> Window(double fraction, double position) const
    {
        const double span = static_cast<double>(last - first);
        const double length = span * fraction;
        // With a span of 1000000, a fraction of 0.01 and position 0.5, the length is 10000 and the
        // start is half of the remaining 990000, giving 495000 to 505000. Position 1 makes the
        // window end at the end of the trace, and fraction 1 starts at 0 whatever the position.
        const uint64_t start = static_cast<uint64_t>((span - length) * position);
        return {start, start + static_cast<uint64_t>(length)};
    }

    // The track is looked up by lane name, device number as process, and thread id, the same three
    // that the bare statements express through device and stream, plane or group.
    SliceQuery LaneQuery(int32_t metaType, int device, const std::string& tid, std::pair<uint64_t, uint64_t> window)
    {
        SliceQuery query;
        query.metaType = metaType;
        query.rankId = Vorn::Module::RankId(Lane(device));
        query.trackId = TrackInfoManager::Instance().GetTrackId(Lane(device), std::to_string(device), tid);
        query.startTime = window.first;
        query.endTime = window.second;
        // The window stays relative and the offset travels beside it. BareLane gets only relative
        // times from the query too and adds the offset itself, so both sides ask for the same
        // rows.
        query.timeOffset = first;
        return query;
    }

    size_t EngineLane(const SliceQuery& query)
    {
        std::vector<SimpleSlice> slices;
        engine.QuerySimpleSlice(query, slices);
        // The count goes into the figures, where PrintRow compares it with the baseline's count as
        // a check that both sides read the same rows.
        return slices.size();
    }

    // In these calls the last list follows the placeholders of the statement in order, and each
    // entry says whether the next value comes from the text list or the number list. For PLANE_SQL
    // that means end, start, device, group, plane. A change to a statement's placeholders needs
    // the same change here.
    size_t BareLane(BareConnection& connection, const std::string& kind, const SliceQuery& query)
    {
        const int64_t start = static_cast<int64_t>(query.startTime + first);
        const int64_t end = static_cast<int64_t>(query.endTime + first);
        // The stream "3" and the plane "0" below are fixed and must agree with the thread ids in
        // LaneWindows; otherwise engine and baseline read different lanes. A kind that is neither
        // "stream" nor "plane" is read as the group lane.
        if (kind == "stream") {
            return connection.Run(STREAM_SQL, {"0", "3"}, {end, start}, {TEXT, TEXT, NUMBER, NUMBER});
        }
        if (kind == "plane") {
            return connection.Run(PLANE_SQL, {"0", groupId, "0"}, {end, start}, {NUMBER, NUMBER, TEXT, TEXT, TEXT});
        }
        return connection.Run(GROUP_SQL, {groupId, "0"}, {end, start}, {TEXT, NUMBER, NUMBER, TEXT});
    }

    // Gives seven rows for each of the three kinds: two small windows at three positions each, and
    // the whole trace once, 21 rows in all.
    void LaneWindows()
    {
        struct LaneKind {
            std::string name;
            int32_t metaType;
            std::string tid;
        };
        // The form of the thread id selects the lane: a plain number for a stream, the group id
        // with "_0" for a plane, and the group id followed by "group" for the group's operations.
        const std::vector<LaneKind> kinds{
            {"stream", 0, "3"}, {"plane", 1, groupId + "_0"}, {"group", 1, groupId + "group"}};
        const std::vector<std::pair<std::string, double>> positions{{"start", 0.0}, {"middle", 0.5}, {"end", 1.0}};
        for (const LaneKind& kind : kinds) {
            for (const double fraction : {0.0001, 0.01, 1.0}) {
                for (const auto& [positionName, position] : positions) {
                    // A window of the whole trace starts at 0 for any position, so the middle and
                    // end would repeat the same measurement.
                    if (fraction == 1.0 && position != 0.0) {
                        continue;
                    }
                    const SliceQuery query = LaneQuery(kind.metaType, 0, kind.tid, Window(fraction, position));
                    const Figures engineFigures = Measure(options.iterations, [&] { return EngineLane(query); });
                    const Figures indexFigures =
                        Measure(options.iterations, [&] { return BareLane(indexed, kind.name, query); });
                    // The scan of the file without indexes is repeated at most three times,
                    // however many iterations are asked for, because each run may read the whole
                    // table.
                    const Figures scanFigures = Measure(std::min(options.iterations, 3),
                                                        [&] { return BareLane(bare, kind.name, query); });
                    char name[128];
                    std::snprintf(name, sizeof(name), "%s lane, %g %% window at %s", kind.name.c_str(),
                                  fraction * 100, fraction == 1.0 ? "whole trace" : positionName.c_str());
                    PrintRow(name, engineFigures, indexFigures, scanFigures);
                }
            }
        }
    }

    // The first request of a lane ("unit/threadTraces": layout, then the shown rows), on lanes no
    // earlier case asked (stream 5, plane 1), each run with the lane cache emptied first and no
    // background fill running; against the read of its widened cache window on the indexed copy.
    void FirstRequests()
    {
        // Each entry carries the lane twice: first the thread id for the engine, then the bare
        // stream or plane number that is bound in the statement.
        const std::vector<std::tuple<std::string, int32_t, std::string, std::string>> kinds{
            {"stream", 0, "5", "5"}, {"plane", 1, groupId + "_1", "1"}};
        for (const auto& [kind, metaType, tid, key] : kinds) {
            // The engine is asked for this window, while the baseline reads the wider range that
            // the cache would load for it. The two row counts can therefore differ, and PrintRow
            // then adds the baseline's count to the line.
            const SliceQuery asked = LaneQuery(metaType, 0, tid, Window(0.01, 0.5));
            const SliceQuery widened = RepoSliceCache::WidenQueryRange(asked);
            const Figures engineFigures = MeasureFirstRequests(asked, tid);
            const int64_t start = static_cast<int64_t>(widened.startTime + first);
            const int64_t end = static_cast<int64_t>(widened.endTime + first);
            // C++17 does not let a lambda capture a structured binding by name, so key and kind
            // are copied into captures of their own.
            const Figures indexFigures = Measure(options.iterations, [&, key = key, kind = kind] {
                return kind == "stream"
                           ? indexed.Run(STREAM_SQL, {"0", key}, {end, start}, {TEXT, TEXT, NUMBER, NUMBER})
                           : indexed.Run(PLANE_SQL, {"0", groupId, key}, {end, start},
                                         {NUMBER, NUMBER, TEXT, TEXT, TEXT});
            });
            const Figures scanFigures = Measure(std::min(options.iterations, 3), [&, key = key, kind = kind] {
                return kind == "stream"
                           ? bare.Run(STREAM_SQL, {"0", key}, {end, start}, {TEXT, TEXT, NUMBER, NUMBER})
                           : bare.Run(PLANE_SQL, {"0", groupId, key}, {end, start}, {NUMBER, NUMBER, TEXT, TEXT, TEXT});
            });
            PrintRow("first request of a " + kind + " lane, 1 % window (rows shown; baseline: its cache window of " +
                         std::to_string((widened.endTime - widened.startTime) / 1000000) + " ms read whole)",
                     engineFigures, indexFigures, scanFigures);
        }
    }

    // The task types of a plane lane's shown rows from the side file, against the lookup in
    // COMMUNICATION_TASK_INFO the side file stands in for (its copy turned off in its meta row):
    // the first request (cache emptied before each run) and later ones (cache filled).
    void PlaneRequests()
    {
        // Plane 2 is asked by no other case; LaneWindows uses plane 0 and FirstRequests plane 1.
        const std::string tid = groupId + "_2";
        const SliceQuery firstWindow = LaneQuery(1, 0, tid, Window(0.01, 0.5));
        // Overlaps the first window by about half: in a span of 1000000 the first is 495000 to
        // 505000 and this one 499950 to 509950. It differs from the first request, yet lies close
        // enough to draw on rows loaded around it.
        const SliceQuery laterWindow = LaneQuery(1, 0, tid, Window(0.01, 0.505));
        // Runs the same steps for both sources of the task types, so the two results differ only
        // in the setting changed between the calls. The fills are waited for before the later
        // requests are timed, as their work would otherwise fall into those times.
        const auto measure = [&] {
            const Figures firstFigures = MeasureFirstRequests(firstWindow, tid);
            BackgroundFills::Instance().WaitIdle();
            ThreadTraces(firstWindow, tid);  // the lane cache now holds the widened window
            BackgroundFills::Instance().WaitIdle();
            const Figures laterFigures = Measure(options.iterations, [&] { return ThreadTraces(laterWindow, tid); });
            return std::make_pair(firstFigures, laterFigures);
        };
        const auto [sideFirst, sideLater] = measure();
        // Without the switch there is nothing to compare with, so the case ends and prints no row.
        if (!SetSideTaskTypes(false)) {
            return;
        }
        const auto [scanFirst, scanLater] = measure();
        // Switched back before the results are printed, because the setting is stored in the side
        // file and would otherwise last into later cases and later runs.
        SetSideTaskTypes(true);
        PrintRow("first request of a plane lane, 1 % window (baseline: task types by COMMUNICATION_TASK_INFO)",
                 sideFirst, scanFirst);
        PrintRow("later request of a plane lane, 1 % window, lane cached (baseline: task types by "
                 "COMMUNICATION_TASK_INFO)",
                 sideLater, scanLater);
    }

    // The marker-domain lane of device 0 with the most tasks ("<stream>_<domain>"): windows and
    // the first request, against the lane's statement on the indexed copy and on the file.
    void MarkerRequests()
    {
        // The two queries below each take one column of the same top group. Ordering by stream and
        // domain after the count settles ties, so both pick the same group even when several have
        // equally many tasks.
        const std::string busiest =
            " FROM TASK t JOIN KVIX_EVENTS k ON t.connectionId = k.connectionId WHERE t.deviceId = 0 GROUP BY "
            "t.streamId, k.domainId ORDER BY count(*) DESC, t.streamId, k.domainId LIMIT 1";
        const std::string stream = std::to_string(bare.Scalar("SELECT t.streamId" + busiest));
        const std::string domain = std::to_string(bare.Scalar("SELECT k.domainId" + busiest));
        // Stream 3 with domain 2 gives the thread id "3_2", the form under which the engine knows
        // a marker lane.
        const std::string lane = stream + "_" + domain;
        const auto statement = [&](BareConnection& connection, const SliceQuery& query) {
            const int64_t start = static_cast<int64_t>(query.startTime + first);
            const int64_t end = static_cast<int64_t>(query.endTime + first);
            return connection.Run(MARKER_SQL, {"0", stream, domain}, {end, start}, {TEXT, TEXT, TEXT, NUMBER, NUMBER});
        };
        for (const auto& [name, fraction] : std::vector<std::pair<std::string, double>>{
                 {"1 % window at middle", 0.01}, {"whole trace", 1.0}}) {
            const SliceQuery query = LaneQuery(0, 0, lane, Window(fraction, fraction == 1.0 ? 0.0 : 0.5));
            PrintRow("marker lane " + lane + ", " + name, Measure(options.iterations, [&] { return EngineLane(query); }),
                     Measure(options.iterations, [&] { return statement(indexed, query); }),
                     Measure(std::min(options.iterations, 3), [&] { return statement(bare, query); }));
        }
        // As in FirstRequests, the engine answers this narrow window from an empty cache, while
        // the baselines read the widened one.
        const SliceQuery asked = LaneQuery(0, 0, lane, Window(0.01, 0.5));
        const SliceQuery widened = RepoSliceCache::WidenQueryRange(asked);
        PrintRow("first request of marker lane " + lane + ", 1 % window (baseline: its cache window read whole)",
                 MeasureFirstRequests(asked, lane), Measure(options.iterations, [&] { return statement(indexed, widened); }),
                 Measure(std::min(options.iterations, 3), [&] { return statement(bare, widened); }));
    }

    // Turns the side file's copy of the task types on or off and has the side index read its
    // meta row again.
    bool SetSideTaskTypes(bool on)
    {
        // Waits for running fills first, so none of them reads the side file while its meta row
        // changes.
        BackgroundFills::Instance().WaitIdle();
        sqlite3* side = nullptr;
        const std::string sql = std::string("UPDATE meta SET typesIndexed = ") + (on ? "1" : "0");
        // The update runs only if the file opens. SQLite hands out a handle even for a failed
        // open, and the calls below also accept the null it leaves when memory runs out, so the
        // message and the close need no further check.
        const bool done = sqlite3_open(sideIndex.SideFilePath(path).c_str(), &side) == SQLITE_OK &&
                          sqlite3_exec(side, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!done) {
            std::cerr << "Cannot change the side file: " << sqlite3_errmsg(side) << std::endl;
        }
        sqlite3_close(side);
        sideIndex.SetFolder(options.dataFolder / "sideindex");
        return done;
    }

    // One "unit/threadTraces" entry of a lane whose cache is empty: the items shown.
    size_t ThreadTraces(const SliceQuery& query, const std::string& tid)
    {
        // The cache is left as it is: MeasureFirstRequests empties it before each call, while
        // PlaneRequests also calls this with the cache filled to time later requests.
        Vorn::Protocol::UnitThreadTracesParams params;
        params.cardId = query.rankId.Text();
        params.processId = "0";
        params.threadId = tid;
        params.metaType = Vorn::Protocol::MetaTypeNames.at(query.metaType);
        params.startTime = query.startTime;
        params.endTime = query.endTime;
        params.isFilterPythonFunction = true;
        Vorn::Protocol::UnitThreadTracesBody body;
        render.QueryThreadTraces(params, body, query.timeOffset, query.trackId);
        // Adds up the sizes of the groups in the answer: groups of 3, 0 and 4 items count as 7.
        size_t items = 0;
        for (const auto& group : body.data) {
            items += group.size();
        }
        return items;
    }

    // Times the requests itself because the waiting and the emptying of the cache have to happen
    // before each run but outside the measured time.
    Figures MeasureFirstRequests(const SliceQuery& query, const std::string& tid)
    {
        std::vector<double> times;
        Figures figures;
        // Runs one round more than asked: with 5 iterations there are 6 rounds and 5 kept times.
        // At least one iteration is needed, since the median below reads an element of the list.
        for (int i = 0; i <= options.iterations; ++i) {
            // The wait comes before the clearing, since a fill still at work could put rows back
            // into the emptied cache. The clock starts after both.
            BackgroundFills::Instance().WaitIdle();
            RepoSliceCache::Instance().Clear();
            const auto start = Clock::now();
            figures.rows = ThreadTraces(query, tid);
            if (i > 0) {  // the first run warms the connections and the side file's pages
                times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        }
        BackgroundFills::Instance().WaitIdle();
        std::sort(times.begin(), times.end());
        // Both figures are picked from the sorted times without averaging: of 5 times, the median
        // is index 2 and the 95th percentile is index 4, the largest.
        figures.median = times[times.size() / 2];
        figures.p95 = times[std::min(times.size() - 1, static_cast<size_t>(times.size() * 0.95))];
        return figures;
    }

    // The side index built from nothing, against one ordered read of TASK.
    void BuildSideIndex()
    {
        const Figures buildFigures = Measure(1, [&] {
            // Removing the file is part of the measured function, so the build starts without an
            // earlier result. The returned 1 or 0 fills the rows column and shows whether the
            // build succeeded.
            std::filesystem::remove(sideIndex.SideFilePath(path));
            return sideIndex.Build(path) ? size_t{1} : size_t{0};
        });
        const Figures readFigures = Measure(1, [&] { return bare.Run(ORDERED_TASK_SQL); });
        std::error_code error;
        const auto bytes = std::filesystem::file_size(sideIndex.SideFilePath(path), error);
        // The shift by 20 bits gives whole MiB rounded down: 209715199 bytes print as 199. The
        // empty third figures leave the scan column blank.
        PrintRow("side index build (side file " + std::to_string(bytes >> 20) +
                     " MiB) against one ordered read of TASK",
                 buildFigures, readFigures, Figures{});
    }

    void CompeteSlices()
    {
        std::vector<SimpleSlice> lane;
        // The whole lane is read once, untimed, only to obtain real ids for the queries below.
        engine.QuerySimpleSlice(LaneQuery(0, 0, "3", Window(1.0, 0.0)), lane);
        for (const size_t count : {size_t{1000}, size_t{10000}}) {
            std::vector<uint64_t> ids;
            // Spreads the ids over the lane: 2500 slices and a count of 1000 give a stride of 2,
            // and the loop stops at 1000 ids. A lane of 700 slices has stride 1 and yields just
            // 700 ids, which is why the printed name uses the list's size.
            const size_t stride = std::max<size_t>(1, lane.size() / count);
            for (size_t i = 0; i < lane.size() && ids.size() < count; i += stride) {
                ids.push_back(lane[i].id);
            }
            const SliceQuery query = LaneQuery(0, 0, "3", Window(1.0, 0.0));
            const Figures engineFigures = Measure(options.iterations, [&] {
                std::vector<CompeteSlice> slices;
                engine.QueryCompeteSlice(query, ids, slices);
                return slices.size();
            });
            std::string list;
            for (const uint64_t id : ids) {
                list += (list.empty() ? "" : ", ") + std::to_string(id);
            }
            // The ids are written into the text, so the call binds nothing and passes empty lists.
            // The left joins keep tasks without a match, and coalesce takes the first name that is
            // not null, ending with the task type.
            const std::string sql =
                "SELECT main.ROWID as id, main.startNs, main.endNs, main.depth as depth, coalesce(c.name, m.message, "
                "s.name, main.taskType) as name FROM TASK main  left join COMPUTE_TASK_INFO c on c.globalTaskId = "
                "main.globalTaskId  left join KVIX_EVENTS m on  (m.connectionId = main.connectionId and  "
                "m.connectionId != 4294967295 ) left join COMMUNICATION_SCHEDULE_TASK_INFO s on main.globalTaskId = "
                "s.globalTaskId where 1 = 1 and id in (" + list + ");";
            const Figures bareFigures = Measure(options.iterations, [&] { return bare.Run(sql, {}, {}, {}); });
            PrintRow("compete slices of " + std::to_string(ids.size()) + " ids", engineFigures, bareFigures);
        }
    }

    // 32 stream lanes (2 devices x 16 streams), a 1 % window each, on 8 threads at once.
    void ManyLanesAtOnce()
    {
        constexpr int threads = 8;
        // The queries are built before the measurement, so looking up the tracks is not part of
        // the engine's time.
        std::vector<SliceQuery> queries;
        for (int device = 0; device < 2; ++device) {
            for (int stream = 0; stream < 16; ++stream) {
                queries.push_back(LaneQuery(0, device, std::to_string(stream), Window(0.01, 0.5)));
            }
        }
        // Hands the lanes to 8 threads and returns the rows of all of them together. Threads are
        // started anew on each call, so both the engine's and the baseline's times include that
        // cost.
        const auto fanOut = [&](const std::function<size_t(size_t, size_t)>& runLane) {
            std::atomic<size_t> next{0};
            std::atomic<size_t> rows{0};
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; ++t) {
                workers.emplace_back([&, t] {
                    // The atomic increment gives each lane to exactly one thread, and a thread
                    // that finishes early takes the next one. Each thread stops at its first index
                    // past the end.
                    for (size_t lane = next++; lane < queries.size(); lane = next++) {
                        rows += runLane(static_cast<size_t>(t), lane);
                    }
                });
            }
            // The total is complete only after all the threads have ended, and the references they
            // hold to local variables also require the join before returning.
            for (std::thread& worker : workers) {
                worker.join();
            }
            return rows.load();
        };
        const Figures engineFigures = Measure(
            options.iterations, [&] { return fanOut([&](size_t, size_t lane) { return EngineLane(queries[lane]); }); });
        // One connection for each thread, picked by the thread's number, so no two threads share
        // one. They are opened outside the measurement, on the original file and not on the
        // indexed copy.
        std::vector<std::unique_ptr<BareConnection>> connections;
        for (int t = 0; t < threads; ++t) {
            connections.push_back(std::make_unique<BareConnection>(path));
        }
        const Figures bareFigures = Measure(options.iterations, [&] {
            return fanOut([&](size_t thread, size_t lane) {
                const SliceQuery& query = queries[lane];
                const int64_t start = static_cast<int64_t>(query.startTime + first);
                const int64_t end = static_cast<int64_t>(query.endTime + first);
                // Turns the track id back into the device and stream that LaneQuery made it from,
                // so the statement binds the same lane: for device 1 and stream 5, "1" and "5".
                TrackInfo track;
                TrackInfoManager::Instance().QueryTrackInfo(query.trackId, track, query.rankId.Text());
                return connections[thread]->Run(STREAM_SQL, {track.deviceId, track.tid}, {end, start},
                                                {TEXT, TEXT, NUMBER, NUMBER});
            });
        });
        PrintRow("32 stream lanes, 1 % window, on 8 threads (all lanes)", engineFigures, bareFigures);
    }

    // One HBM lane through the counter statement, thinned to at most 10000 points.
    void CounterLanes()
    {
        CounterTrackRegistry registry;
        RegisterCounterTrackDefinitions(registry);
        const std::string lane = "HBM 0 read/Bandwidth";
        // The baseline's statement comes from the backend's own builder instead of a copy kept
        // here, so it follows changes made there.
        const std::string sql = BuildCounterFreqValuesSql(registry, 6, lane);
        for (const double fraction : {0.0001, 1.0}) {
            const auto [start, end] = Window(fraction, 0.5);
            // Through the lane's query as the counter handler meets it (the side index's rows).
            Vorn::Protocol::UnitCounterParams params;
            params.threadId = lane;
            params.metaType = "HBM";
            params.startTime = static_cast<int64_t>(start);
            params.endTime = static_cast<int64_t>(end);
            // The connection and the statement are obtained anew in each run, so their cost is
            // part of the engine's time; the baseline keeps its connection.
            const Figures engineFigures = Measure(options.iterations, [&] {
                const auto connection = GetTraceDatabase(Vorn::Module::RankId(Lane(0)));
                const auto statement = connection->CreateStatement();
                const auto rows = TraceSql::QueryDeviceCounterRows(statement.get(), params, first, "0", path);
                Points points;
                while (rows->Next()) {
                    points.push_back({rows->GetUint64("startTime"), rows->GetStringByName("args")});
                }
                // The engine's row count is taken after thinning, while the baseline counts the
                // rows it reads, so on a long window the line also shows the baseline's larger
                // number.
                return Thin(points).size();
            });
            const Figures bareFigures = Measure(options.iterations, [&] {
                // Here the offset is bound as a value of its own, before the lane, and the window
                // stays relative; the other bare statements get absolute times instead.
                return bare.Run(sql, {lane, "0"},
                                {static_cast<int64_t>(first), static_cast<int64_t>(start), static_cast<int64_t>(end)},
                                {NUMBER, TEXT, NUMBER, NUMBER, TEXT});
            });
            char name[128];
            std::snprintf(name, sizeof(name), "counter lane, %g %% window, thinned to %zu points", fraction * 100,
                          COUNTER_POINT_LIMIT);
            PrintRow(name, engineFigures, bareFigures);
        }
    }

    // Every device task named like one kernel on the 16 streams of device 0, through the
    // same-name statement; against a bare statement that finds the same tasks through their
    // compute task's name alone (the statement also tries schedule tasks and task types).
    void SameNameQuery()
    {
        const std::string name = "kernel_7";
        Vorn::Protocol::UnitThreadsOperatorsParams params;
        params.rankId = Lane(0);
        params.metaTypeList = {"Zorbel Hardware"};
        params.name = name;
        params.orderBy = "timestamp";
        // The end is relative to the first timestamp, which goes separately into the scope below,
        // so the query covers the whole trace.
        params.endTime = last - first;
        TraceSql::SameOperatorScope scope;
        scope.rankKey = "0";
        scope.minTimestamp = first;
        // Names the 16 generated streams, "0" to "15", as the lanes to search. The baseline has no
        // stream condition and looks at the whole of device 0.
        for (int stream = 0; stream < 16; ++stream) {
            scope.threadKeys.push_back(std::to_string(stream));
        }
        const Figures engineFigures = Measure(options.iterations, [&] {
            const auto connection = GetTraceDatabase(Vorn::Module::RankId(Lane(0)));
            const auto statement = connection->CreateStatement();
            const auto rows = TraceSql::QuerySameOperatorRows(statement.get(), params, scope);
            size_t count = 0;
            // A null result counts as no rows; the difference from the baseline's count then shows
            // in the printed line.
            while (rows && rows->Next()) {
                ++count;
            }
            return count;
        });
        const Figures bareFigures = Measure(options.iterations, [&] {
            return bare.Run(SAME_NAME_SQL, {name}, {}, {TEXT});
        });
        PrintRow("same-name query, one kernel name on 16 stream lanes, whole trace", engineFigures, bareFigures);
    }

    // The counter queries' own thinning.
    using Points = std::vector<CounterSample>;

    static Points Thin(const Points& points) { return TraceSql::SampleCounterPoints(points, COUNTER_POINT_LIMIT); }

    // | case | rows | median | p95 | rows/s | baseline median | ratio | full scan median |
    static void PrintRow(const std::string& name, const Figures& engine, const Figures& baseline,
                         const Figures& scan)
    {
        // 2000 rows in a median of 4 ms give 500000 rows per second, printed as 5e+05. The ratio
        // divides the engine's median by the baseline's, so 4 ms against 8 ms prints 0.50 and
        // values below 1 mean the engine was faster. A median of zero gives 0 instead of a
        // division by zero.
        const double rowsPerSecond = engine.median > 0 ? engine.rows / (engine.median / 1000.0) : 0;
        const double ratio = baseline.median > 0 ? engine.median / baseline.median : 0;
        char line[640];
        // The scan time is cut to whole milliseconds, and the column stays blank when no scan was
        // measured. The temporary string behind c_str lives until the end of this statement, so
        // the pointer is valid during the call. A line longer than the buffer is cut short.
        std::snprintf(line, sizeof(line), "| %s | %zu | %.2f | %.2f | %.3g | %.2f | %.2f | %s |", name.c_str(),
                      engine.rows, engine.median, engine.p95, rowsPerSecond, baseline.median, ratio,
                      scan.median > 0 ? std::to_string(static_cast<int64_t>(scan.median)).c_str() : "");
        // Different row counts are noted after the last bar, outside the table's columns. In some
        // cases this is expected, as with thinned counters or a widened cache window.
        std::cout << line << (engine.rows != baseline.rows ? " (baseline read " + std::to_string(baseline.rows) + ")" : "")
                  << std::endl;
    }

    static void PrintRow(const std::string& name, const Figures& engine, const Figures& baseline)
    {
        // For cases without a scan: the default figures leave the last column blank.
        PrintRow(name, engine, baseline, Figures{});
    }

    static void PrintHeader()
    {
        // The eight columns must keep the order in which PrintRow writes its values.
        std::cout << "| case | rows | median ms | p95 ms | rows/s | baseline median ms | ratio | full scan median ms |\n"
                  << "|---|---|---|---|---|---|---|---|\n";
    }

    // The order of these first five members matters: the constructor derives each from those
    // before it.
    Options options;
    std::string path;
    std::string indexedPath;
    BareConnection bare;
    BareConnection indexed;
    // One instance shared by the whole process, so the folder set here also holds for the queries
    // that the engines make.
    Vorn::Module::FullDb::DbTraceSideIndex& sideIndex = Vorn::Module::FullDb::DbTraceSideIndex::Instance();
    DataEngine engine;
    RenderEngine render;
    std::string groupId;
    // Both are absolute times from the file, while the windows passed around are relative to the
    // first.
    uint64_t first = 0;
    uint64_t last = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    const std::string path = PrepareDatabase(options);
    // The database has to exist before this point, since the constructor copies it, opens
    // connections to it and reads its time range.
    WindowBench bench(options, path);
    bench.Run();
    return 0;
}
