// The slice-name search of a profiler database on the generator's file (1 device, 8
// streams, one communication operator per 100 tasks), after the import's column additions:
//   - LoadSliceCache for texts matching about 0.1 %, 10 % and 100 % of the slices: time,
//     rows, the cache's own bytes, peak RSS, and the ratio to a bare full scan of TASK
//     measured in the same run;
//   - QuerySliceDetailsByRowIds for a page of 100 rows of mixed sources;
//   - the whole-database count and page 1 (100 rows by start) for a rare and a common name;
//   - the count over ten locked lanes.
//
//   bench_DbTraceSearchBench [--tasks N (100000)] [--data FOLDER]
//
// The generated file is kept in FOLDER (default: "bench-data" beside the program) and reused
// by later runs; each run works on a copy.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/ProfilerBenchSupport.h"
#include "database/DataBaseManager.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/tracedb/SearchSliceCacheManager.h"
#include "tests/support/TempDir.h"

namespace {

using Bench::Median;
using Bench::PeakRssMiB;
using Bench::Time;
using Vorn::Module::FullDb::DbTraceDataBase;
using Vorn::Module::Timeline::LightSliceCache;
using Vorn::Module::Timeline::SearchTrackFilter;
using Vorn::Module::Timeline::SliceRowRef;

// One rank id goes to the connection pool, the search and count parameters, the lane filters and
// ResolveDeviceId, so they all speak of the one database registered in main.
constexpr const char* RANK = "0";
// A run of minutes; --tasks 1000000 gives the find bar's figures.
constexpr int64_t DEFAULT_TASKS = 100000;

// Every row of TASK with the columns the cache keeps, read and dropped.
double BareTaskScan(sqlite3* connection, int64_t& rows)
{
    // Preparing, stepping and finalizing all lie inside the timed part, so the baseline is the
    // full cost of the statement and not just of its rows.
    return Time([&] {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(connection, "SELECT ROWID, taskType, startNs, endNs FROM TASK", -1, &statement, nullptr);
        int64_t sum = 0;
        // Reset here because main calls the scan twice with the same counter; without it the
        // second call would report twice the rows.
        rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // Every selected column is read, so the baseline pays for fetching the values and not
            // just for moving the cursor.
            sum += sqlite3_column_int64(statement, 0) + sqlite3_column_int64(statement, 1) +
                   sqlite3_column_int64(statement, 3) - sqlite3_column_int64(statement, 2);
            ++rows;
        }
        sqlite3_finalize(statement);
        // Testing the sum keeps it a used value; the number is arbitrary and a match prints no
        // more than a space.
        if (sum == 42) {
            std::cout << " ";
        }
    });
}

// Estimates the memory a cache holds. It counts capacity, not size, because spare room in a vector
// is allocated too. The factors are element widths written by hand and must follow a change of the
// vectors' types. With no spare room a row takes 1 + 4 + 8 + 8 + 8 + 4 = 33 bytes, so 1000 rows
// give 33000 bytes before the names.
size_t CacheBytes(const LightSliceCache& cache)
{
    size_t bytes = cache.sourceKinds.capacity() + cache.nameIndexes.capacity() * 4 + cache.rowIds.capacity() * 8 +
                   cache.startTimes.capacity() * 8 + cache.durations.capacity() * 8 + cache.displayOrder.capacity() * 4;
    // Names are stored once per entry, not once per row, so they are added apart. Each entry also
    // gets a flat 16 bytes, which makes the total an estimate.
    for (const auto& [index, name] : cache.names) {
        bytes += sizeof(index) + sizeof(name) + name.capacity() + 16;
    }
    return bytes;
}

// Page 1 of 100 rows by ascending timestamp, used for loading the cache, for the details and for
// the whole-database page. Only the text and the match mode vary, so those figures differ by
// nothing else.
Vorn::Protocol::SearchAllSlicesParams SearchParams(bool exact, const std::string& text)
{
    Vorn::Protocol::SearchAllSlicesParams params;
    params.isMatchExact = exact;
    params.isMatchCase = true;
    params.searchContent = text;
    params.rankId = RANK;
    params.orderBy = "timestamp";
    params.order = "ascend";
    params.current = 1;
    params.pageSize = 100;
    return params;
}

// Sets the same match fields as SearchParams, so that for one text the count and the page ask
// about the same names; a count needs no order or page.
Vorn::Protocol::SearchCountParams CountParams(bool exact, const std::string& text)
{
    Vorn::Protocol::SearchCountParams params;
    params.isMatchExact = exact;
    params.isMatchCase = true;
    params.searchContent = text;
    params.rankId = RANK;
    return params;
}

// The lock times are absolute: main passes the smallest startNs and the largest endNs of TASK as
// they stand, without subtracting the offset.
SearchTrackFilter Lane(const std::string& metaType, const std::string& pid, const std::string& tid, uint64_t start,
                       uint64_t end)
{
    SearchTrackFilter lane;
    lane.rankId = RANK;
    lane.metaType = metaType;
    lane.processId = pid;
    lane.threadId = tid;
    lane.lockStart = start;
    lane.lockEnd = end;
    return lane;
}

}  // namespace

int main(int argc, char** argv)
{
    const Bench::ProfilerBenchOptions options = Bench::ParseProfilerBenchOptions(argc, argv, DEFAULT_TASKS);
    const std::string pristine = Bench::GeneratedProfilerDb(options.dataFolder, options.tasks);
    Vorn::Test::TempDir folder("pendrask-search-bench");
    const std::filesystem::path runFolder = (folder / "run") / "PROF_1" / "device_0";
    // copy_file does not create missing parent folders, so they must exist first.
    std::filesystem::create_directories(runFolder);
    const std::string path = (runFolder / "profiler.db").string();
    std::filesystem::copy_file(pristine, path);

    // The manager is shared by the whole process and outlives main's locals, which is why main
    // clears it explicitly at the end.
    auto& manager = Vorn::Module::Timeline::DataBaseManager::Instance();
    manager.SetDataType(Vorn::Module::Timeline::DataType::DB, path);
    manager.CreateTraceConnectionPool(RANK, path);
    auto database = DbTraceDataBase::OpenStandalone(path);
    if (!database) {
        std::cerr << "cannot open " << path << std::endl;
        return 1;
    }
    // Both steps come before the first timed call, so no figure includes them.
    database->InitCommunicationOpDeviceId();
    database->InitOverlapAnalysisTable();
    sqlite3* raw = nullptr;
    // A connection of its own for the baselines and lookups: they measure plain SQLite, with
    // nothing of DbTraceDataBase in between.
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const uint64_t offset = static_cast<uint64_t>(Bench::QueryInt64(raw, "SELECT min(startNs) FROM TASK"));
    const uint64_t last = static_cast<uint64_t>(Bench::QueryInt64(raw, "SELECT max(endNs) FROM TASK"));
    // The divisor for the printed share of matches: 10000 cached rows out of 100000 slices print
    // as 10.00 %.
    const int64_t slices = Bench::QueryInt64(raw,
                                             "SELECT (SELECT count(*) FROM TASK) + (SELECT count(*) FROM VRAX_API) + "
                                       "(SELECT count(*) FROM PYTORCH_API) + (SELECT count(*) FROM COMMUNICATION_OP) + "
                                       "(SELECT count(*) FROM KVIX_EVENTS)");

    std::cout << std::fixed << std::setprecision(3);
    std::cout << "tasks " << options.tasks << ", slices of the cached tables " << slices << ", device "
              << database->ResolveDeviceId(RANK) << ", RSS before " << PeakRssMiB() << " MiB" << std::endl;

    int64_t scanned = 0;
    BareTaskScan(raw, scanned);  // warm the page cache
    // Only this second scan counts; it is the divisor of each ratio printed for LoadSliceCache.
    const double scan = BareTaskScan(raw, scanned);
    std::cout << "bare scan of TASK: " << scan << " s, " << scanned << " rows" << std::endl;

    std::cout << "\nLoadSliceCache (cold cache object each time; ratio to the bare TASK scan)" << std::endl;
    struct Text {
        const char* label;
        bool exact;
        const char* text;
    };
    const Text texts[] = {{"~0.1 % (\"kernel_7\" exact)", true, "kernel_7"},
                          {"~10 % (\"aten::op\" contained)", false, "aten::op"},
                          {"100 % (\"\" contained)", false, ""}};
    // Keeps the largest cache loaded below; the sorting and the page of details work on it.
    LightSliceCache full;
    for (const Text& text : texts) {
        LightSliceCache cache;
        const double seconds =
            Time([&] { database->LoadSliceCache(cache, SearchParams(text.exact, text.text), offset); });
        // Whole MiB and bytes per row come from integer division, so a cache of 900 KiB prints as
        // 0 MiB. The test of Size() avoids a division by zero when a text matches nothing.
        std::cout << "  " << std::left << std::setw(30) << text.label << std::right << " rows " << std::setw(9)
                  << cache.Size() << " (" << std::setprecision(2) << 100.0 * cache.Size() / slices << " %)"
                  << std::setprecision(3) << "  " << seconds << " s  x" << seconds / scan << "  cache "
                  << CacheBytes(cache) / (1024 * 1024) << " MiB ("
                  << (cache.Size() ? CacheBytes(cache) / cache.Size() : 0)
                  << " B/row)  peak RSS " << PeakRssMiB() << " MiB" << std::endl;
        // Must stay after the printing, since moving leaves `cache` without dependable contents.
        if (cache.Size() > full.Size()) {
            full = std::move(cache);
        }
    }

    std::cout << "\nSortCache of the 100 % cache by name, then by duration: ";
    std::cout << Time([&] { Vorn::Module::Timeline::SearchSliceCacheManager::SortCache(full, "name", "ascend"); })
              << " s, ";
    std::cout << Time([&] { Vorn::Module::Timeline::SearchSliceCacheManager::SortCache(full, "duration", "descend"); })
              << " s" << std::endl;

    std::vector<SliceRowRef> page;
    std::map<int, int> perSource;
    for (size_t n = 0; n < 100; ++n) {
        // Spreads 100 picks over the cache, and n % 7 shifts them off the exact multiples of the
        // stride. With 1000000 rows the stride is 10000 and n = 8 picks row 80001. The indexes
        // stay in range from 300 rows up: there the stride is 3 and the highest index 3 * 99 + 1 =
        // 298.
        const size_t row = (full.Size() / 100) * n + n % 7;
        // The source kind travels with the row id because a ROWID is unique only within its own
        // table.
        page.push_back({full.sourceKinds[row], full.rowIds[row]});
        ++perSource[full.sourceKinds[row]];
    }
    std::vector<Vorn::Protocol::SliceDetailItem> details;
    const double detailSeconds = Median(21, [&] {
        // The vector outlives the runs, so without this the items of all 21 would pile up and the
        // printed count would be wrong.
        details.clear();
        database->QuerySliceDetailsByRowIds(full, page, SearchParams(false, ""), details, offset);
    });
    std::cout << "\nQuerySliceDetailsByRowIds, page of 100 (sources:";
    for (const auto& [source, count] : perSource) {
        std::cout << " " << source << "x" << count;
    }
    std::cout << "): median " << detailSeconds * 1000 << " ms, " << details.size() << " items" << std::endl;

    std::cout << "\nWhole database, device " << RANK << std::endl;
    for (const Text& text : {texts[0], Text{"common (\"kernel\" contained)", false, "kernel"}}) {
        uint32_t count = 0;
        std::string error;
        // The empty list means no locked lanes; the last section makes the same call with ten of
        // them.
        const double countSeconds =
            Time([&] { database->QuerySliceNameCount(CountParams(text.exact, text.text), {}, count, error); });
        Vorn::Protocol::SearchAllSlicesResponse out;
        const double pageSeconds =
            Time([&] { database->SearchAllSlicesDetails(SearchParams(text.exact, text.text), out, offset, {}); });
        std::cout << "  " << std::left << std::setw(30) << text.label << std::right << " count " << count << " in "
                  << countSeconds << " s; page 1 (" << out.searchAllSlicesDetails.size() << " rows, with its total) in "
                  << pageSeconds << " s" << (error.empty() ? "" : "; count failed: " + error) << std::endl;
    }

    std::vector<SearchTrackFilter> lanes;
    // Seven of the eight streams, which with the three lanes added below makes ten.
    for (int stream = 0; stream < 7; ++stream) {
        lanes.push_back(Lane("Zorbel Hardware", "0", std::to_string(stream), offset, last));
    }
    // The plane's thread id is built from the string id of the group name and a suffix: id 57
    // gives "57_0".
    const std::string group =
        std::to_string(Bench::QueryInt64(raw, "SELECT id FROM STRING_IDS WHERE value = 'group_0'"));
    lanes.push_back(Lane("TRELL", "TRELL", group + "_0", offset, last));
    lanes.push_back(Lane("VRAX_API", "4243", "5000", offset, last));
    lanes.push_back(Lane("PYTORCH_API", "4243", "pytorch", offset, last));
    for (const Text& text : {texts[0], texts[2]}) {
        uint32_t count = 0;
        std::string error;
        const double seconds =
            Time([&] { database->QuerySliceNameCount(CountParams(text.exact, text.text), lanes, count, error); });
        std::cout << "\nTen locked lanes (7 streams, a plane, runtime and framework calls), " << text.label
                  << ": count " << count << " in " << seconds << " s" << (error.empty() ? "" : "; failed: " + error)
                  << std::endl;
    }
    std::cout << "\npeak RSS " << PeakRssMiB() << " MiB" << std::endl;
    // Everything open on the copy is closed here, before `folder` is destroyed at the end of main.
    sqlite3_close(raw);
    database.reset();
    manager.ClearAllDatabases();
    return 0;
}
