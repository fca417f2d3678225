// The lane statement of the overlap analysis ("unit/threadTraces" on an "Overlap Analysis"
// lane reads OVERLAP_ANALYSIS of one device and type in a window) with and without the index
// that the import adds to that table of the user's profiler database, on 10^6 and 10^7 overlap
// rows (4 devices, 4 types). The windows are those a user meets: the 300 s the slice cache
// reads on a lane's first request, and 1 s and 10 ms views of a later one. Median of 7 runs
// each, and the cost of building the index once.
//
//   bench_OverlapLaneIndexBench [--rows=1000000,10000000] [--seed=3]

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/BenchSql.h"
#include "bench/ProfilerBenchSupport.h"
#include "tests/support/TempDir.h"

namespace {

// The statement of OverlapAnsRepo, bound as a lane binds it.
constexpr const char* LANE_SQL =
    "SELECT ROWID as id, startNs, endNs from OVERLAP_ANALYSIS where deviceId = ? and type = ? AND startNs <= ? AND "
    "endNs >= ? order by startNs , id";
constexpr const char* INDEX_SQL =
    "create index if not exists pendrask_overlap_device_type_start ON OVERLAP_ANALYSIS(deviceId, type, startNs);";
constexpr int64_t DEVICES = 4;
constexpr int64_t TYPES = 4;

using ::Bench::Exec;

// Intervals as the analysis writes them: per device, in start order, each type in turn.
int64_t Fill(sqlite3* db, int64_t rows, uint32_t seed)
{
    Exec(db, "create table OVERLAP_ANALYSIS (id INTEGER PRIMARY KEY AUTOINCREMENT, deviceId integer, startNs integer, "
             "endNs integer, type integer); BEGIN;");
    std::mt19937_64 random(seed);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "insert into OVERLAP_ANALYSIS (deviceId, startNs, endNs, type) values (?, ?, ?, ?)", -1,
                       &insert, nullptr);
    std::vector<int64_t> clock(DEVICES, 1700000000000000000);
    for (int64_t i = 0; i < rows; ++i) {
        const int64_t device = i % DEVICES;
        int64_t& now = clock[static_cast<size_t>(device)];
        const int64_t duration = 2000 + static_cast<int64_t>(random() % 60000);
        sqlite3_bind_int64(insert, 1, device);
        sqlite3_bind_int64(insert, 2, now);
        sqlite3_bind_int64(insert, 3, now + duration);
        sqlite3_bind_int64(insert, 4, (i / DEVICES) % TYPES);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        now += duration + static_cast<int64_t>(random() % 5000);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT;");
    return clock[0];
}

// Median milliseconds of the lane statement over [from, from + width], and its rows.
std::pair<double, int64_t> LaneQuery(sqlite3* db, int64_t from, int64_t width)
{
    int64_t rows = 0;
    const double ms = Bench::MedianMs(7, [&] {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, LANE_SQL, -1, &statement, nullptr);
        sqlite3_bind_int64(statement, 1, 1);
        sqlite3_bind_int64(statement, 2, 2);
        sqlite3_bind_int64(statement, 3, from + width);
        sqlite3_bind_int64(statement, 4, from);
        rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            ++rows;
        }
        sqlite3_finalize(statement);
    });
    return {ms, rows};
}


}  // namespace

int main(int argc, char** argv)
{
    const auto seed = static_cast<uint32_t>(Bench::ArgValue(argc, argv, "seed", 3));
    Vorn::Test::TempDir folder{"pendrask-overlap-index-bench"};
    std::printf("| overlap rows | window | without index | with index | rows | index build |\n"
                "|---|---|---|---|---|---|\n");
    for (const int64_t size : Bench::ArgList(argc, argv, "rows", "1000000,10000000")) {
        const std::string path = (folder.Path() / ("overlap-" + std::to_string(size) + ".db")).string();
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        const int64_t end = Fill(db, size, seed);
        const int64_t start = 1700000000000000000;
        const int64_t middle = start + (end - start) / 2;
        struct Window {
            const char* name;
            int64_t width;
        };
        const std::vector<Window> windows = {{"300 s (first request)", 300000000000}, {"1 s", 1000000000},
                                             {"10 ms", 10000000}};
        std::vector<std::pair<double, int64_t>> without;
        for (const Window& window : windows) {
            without.push_back(LaneQuery(db, middle - window.width / 2, window.width));
        }
        const double build = Bench::Time([db] { Exec(db, INDEX_SQL); });
        for (size_t i = 0; i < windows.size(); ++i) {
            const auto with = LaneQuery(db, middle - windows[i].width / 2, windows[i].width);
            std::printf("| %lld | %s | %.1f ms | %.2f ms | %lld | %s |\n", static_cast<long long>(size),
                        windows[i].name, without[i].first, with.first, static_cast<long long>(with.second),
                        i == 0 ? (std::to_string(build).substr(0, 4) + " s").c_str() : "");
        }
        std::fflush(stdout);
        sqlite3_close(db);
        std::filesystem::remove(path);
    }
    return 0;
}
