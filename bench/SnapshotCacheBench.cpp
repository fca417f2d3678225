// The allocation cache of a generated 500 000-event slice, against reading the same
// (id, allocated, reserved) rows with a bare prepared statement in the same run; and
// SampleAllocationCurve on 10^6 records against copying them. Median of 5 rounds.
//
//   bench_SnapshotCacheBench [--events=500000]
//
// Goal: the cache build at most 2x the bare read.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "bench/BenchBasics.h"
#include "common/StringFormat.h"
#include "framework/ServerLog.h"
#include "modules/snapshot/AllocationCurves.h"
#include "modules/snapshot/MemSnapshotDatabase.h"
#include "tests/support/SnapshotSliceDbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// The baseline keeps every row as a MemoryRecord in a growing vector, so it pays for storing the
// rows as well as for stepping through them.
size_t BareRead(const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    // The length -1 makes SQLite read the text up to its terminating zero. The table name ends in
    // the device id, "0", which main also gives to the generator and the cache build.
    sqlite3_prepare_v2(db, "SELECT id, allocated, reserved FROM \"trace_entry_0\" WHERE id >= 0 ORDER BY id ASC", -1,
                       &statement, nullptr);
    std::vector<Vorn::Module::MemSnapshot::MemoryRecord> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        rows.emplace_back(sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1),
                          sqlite3_column_int64(statement, 2));
    }
    // The statement goes before its connection: sqlite3_close_v2 keeps a connection alive for as
    // long as a statement on it is not finalized.
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    return rows.size();
}

}  // namespace

int main(int argc, char** argv)
{
    using Vorn::Module::FullDb::MemSnapshotDatabase;
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    const int64_t events = Bench::ArgNumber<int64_t>(argc, argv, "events", 500000);
    Vorn::Test::TempDir dir{"pendrask-bench-snapshot-cache"};
    const std::string path = (dir / "slice.db").string();
    // Device "0", first event id 0, so the "id >= 0" of the bare read covers the whole slice.
    Vorn::Test::SnapshotSliceDbBuilder::Generated("0", 0, events).Write(path);
    const double bare = Bench::MedianMs(5, [&] { BareRead(path); });
    // Each round drops the cache table first, so that all five build it from nothing. The drop and
    // its short connection are inside the timed part and count towards the build. That connection
    // is closed before the build starts, so it holds no lock on the file. A failed build is only
    // reported; the rounds go on and the figure is still printed.
    const double build = Bench::MedianMs(5, [&] {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "DROP TABLE IF EXISTS \"memory_allocation_cache_v1_0\"", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
        if (!MemSnapshotDatabase::BuildAllocationCache(path, "0")) {
            std::cerr << "cache build failed\n";
        }
    });
    std::cout << "allocation cache build of " << events << " events: " << build << " ms, bare read " << bare
              << " ms, ratio " << build / bare << " (goal at most 2)\n";

    // The allocated values jump about: ids 0, 1 and 13 give 0, 7919 and 2947. 7919 shares no
    // factor with 100000, so each run of 100000 ids takes every value below 100000 once. Reserved
    // stays at 200000, above all of them.
    std::vector<Vorn::Module::MemSnapshot::MemoryRecord> records;
    records.reserve(1000000);
    for (int64_t id = 0; id < 1000000; ++id) {
        records.emplace_back(id, (id * 7919) % 100000, 200000);
    }
    size_t points = 0;
    const double sample =
        Bench::MedianMs(5, [&] { points = Vorn::Module::MemSnapshot::SampleAllocationCurve(records).size(); });
    // Using the size keeps the copy from being dropped as unused work. 1000000 is even, so this
    // adds 0 and the printed number of points is still that of the sampled curve.
    const double copy = Bench::MedianMs(5, [&] {
        std::vector<Vorn::Module::MemSnapshot::MemoryRecord> copied(records);
        points += copied.size() % 2;
    });
    std::cout << "SampleAllocationCurve of 10^6 records: " << sample << " ms, copy " << copy << " ms, ratio "
              << sample / copy << " (" << points << " points)\n";
    return 0;
}
