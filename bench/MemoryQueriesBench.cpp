// The memory view queries on large ranks, each against a bare SELECT of the same rows by
// device measured in the same run:
//   imported rank (TextMemoryDataBase): --records record rows, --operators operator rows and a
//   tenth as many module rows, all of device "0": the "Overall" memory view, the first and the
//   last operator page of 10 sorted by allocation time, and the first component page;
//   profiler database (DbMemoryDataBase): as many "MEMORY_RECORD" and "OP_MEMORY" rows, a tenth
//   as many "NPU_MEM" and "NPU_MODULE_MEM" rows, the same four queries.
//
//   bench_MemoryQueriesBench [--records=2000000] [--operators=1000000]
//
// The rows are generated in SQL into a temporary folder removed at the end. Every step runs in
// a child process of its own: its time is the median of 5 runs, its memory the child's peak RSS.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchBasics.h"
#include "bench/BenchChildProcess.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "modules/memory/DbMemoryDataBase.h"
#include "modules/memory/TextMemoryDataBase.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace Vorn::Module;
using namespace Vorn::Module::Memory;
namespace Protocol = Vorn::Protocol;

// Both generators count their timestamps up from this value, and RunQueries registers it as the
// file's minimum. Because it is above zero, the release time 0 given to one operator row in fifty
// cannot coincide with a generated release time.
constexpr uint64_t FIRST_TIME = 1000000000;  // ns
// Odd, so the sorted times have a single middle element: 5 / 2 is index 2, the third of five.
constexpr int RUNS = 5;

// The operator count also sets the size of the module tables: 1000000 operator rows give 100000
// module rows.
struct Options {
    int64_t records = 2000000;
    int64_t operators = 1000000;
};

// Unknown arguments are refused before any value is read. Each field is passed as its own
// fallback, so an argument left out keeps the default from the struct.
Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"records", "operators"});
    options.records = Bench::ArgNumber(argc, argv, "records", options.records);
    options.operators = Bench::ArgNumber(argc, argv, "operators", options.operators);
    return options;
}

// The time covers one run of the work, while the peak covers the whole child: its preparation and
// all of its runs together.
struct Figure {
    double seconds = 0;
    long peakMiB = 0;
};

// Median seconds of `RUNS` runs of `work` in a child process, with that child's peak RSS.
Figure Measure(const std::function<void()>& prepare, const std::function<void()>& work)
{
    // The lambda runs in the child, so objects it creates or assigns there do not appear in this
    // process. Only the returned text comes back, which is why the median travels as a string.
    const auto result = Vorn::Bench::RunInChild([&] {
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        // Preparation runs once and before the clock starts. A database opened here is reused by
        // all the runs, so the later ones may profit from what the first one left in its caches.
        prepare();
        std::vector<double> times;
        for (int run = 0; run < RUNS; ++run) {
            const auto start = Clock::now();
            work();
            times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        // The times are in run order until here; the median needs them sorted.
        std::sort(times.begin(), times.end());
        return std::to_string(times[RUNS / 2]);
    });
    // The division is on whole numbers and rounds down, so 2047 KiB is reported as 1 MiB. The
    // seconds went through std::to_string, which keeps six decimals, so they resolve to a
    // microsecond.
    return {std::stod(result.output), result.peakKiB / 1024};
}

// Steps every row of `sql` on its own connection, reading every column: the cost of the rows
// themselves.
void BareSelect(const std::string& path, const std::string& sql)
{
    sqlite3* connection = nullptr;
    // Read-only, so the bare read cannot change the file that the measured queries use.
    sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(connection));
    }
    // The statement must hold exactly one placeholder, the device. The literal outlives the
    // statement, so SQLITE_STATIC lets SQLite use it without a copy.
    sqlite3_bind_text(statement, 1, "0", 1, SQLITE_STATIC);
    // Volatile obliges the compiler to perform each addition; without it the sum, which nobody
    // reads, could be dropped.
    volatile double sink = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            // Text columns are read as numbers too: SQLite converts them, and a name such as
            // "op12" or a NULL counts as 0. The sum itself has no meaning.
            sink = sink + sqlite3_column_double(statement, column);
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(connection);
}

// The ratio is query time over bare time: 0.6 s against 0.2 s prints 3.00, meaning the query costs
// three times the plain read of its table.
void Print(const char* name, const Figure& query, const Figure& bare)
{
    std::printf("  %-34s %8.3f s  %5ld MiB   bare %8.3f s  %5ld MiB   ratio %6.2f\n", name, query.seconds,
                query.peakMiB, bare.seconds, bare.peakMiB, query.seconds / bare.seconds);
}

// ---- The imported rank ----

std::string MakeImportedRank(const fs::path& folder, const Options& options)
{
    const std::string path = (folder / "imported.db").string();
    TextMemoryDataBase database(std::make_shared<std::recursive_mutex>());
    // Left open on purpose: each use appends the last index and the closing bracket. The recursion
    // starts at 0, so N rows need the bound N - 1; a bound of 4999 yields 0 to 4999, which is 5000
    // rows.
    const std::string series = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ";
    const std::string first = std::to_string(FIRST_TIME);
    // The chain stops at the first step that fails, and the FINISH status comes last, so it is set
    // only after all three tables are filled. Operator row 7, for example, is "op7" with size 8,
    // allocated 3500 ns after FIRST_TIME and released 7000 ns later, with 7.0 as its duration:
    // times are in nanoseconds, durations in microseconds.
    const bool built =
        database.OpenDb(path, false) && database.DropMemoryTables() && database.CreateMemoryTables() &&
        database.ExecSql(series + std::to_string(options.records - 1) +
                         ") INSERT INTO record (component, total_allocated, total_reserve, total_active, deviceId, "
                         "stream, timestamp) SELECT CASE i % 4 WHEN 0 THEN 'ZEVK+QORM' WHEN 1 THEN 'APP' WHEN 2 "
                         "THEN 'WORKSPACE' ELSE 'ZEVK' END, (i % 1000) * 0.5, (i % 1000) * 0.75, (i % 1000) * 0.25, "
                         "'0', CASE i % 4 WHEN 0 THEN 's' || (i % 3) ELSE '' END, " +
                         first + " + i * 1000 FROM n;") &&
        database.ExecSql(series + std::to_string(options.operators - 1) +
                         ") INSERT INTO operator SELECT 'op' || (i % 5000), (i % 4096) + 1, " + first +
                         " + i * 500, CASE WHEN i % 50 = 0 THEN 0 ELSE " + first +
                         " + i * 500 + (i % 1000) * 1000 END, 0, (i % 1000) * 1.0, 0, i % 100, i % 200, 0, i % 100, "
                         "i % 200, 0, 's' || (i % 3), '0' FROM n;") &&
        database.ExecSql(series + std::to_string(options.operators / 10 - 1) +
                         ") INSERT INTO module (component, timestamp, total_reserved, deviceId) SELECT 'C' || "
                         "(i % 50), " +
                         first + " + i * 1000, (i % 300) * 1.0, '0' FROM n;") &&
        database.SetParseStatus(TextMemoryDataBase::FINISH);
    if (!built) {
        throw std::runtime_error("cannot build " + path);
    }
    return path;
}

// The four queries on the database `open` makes, each beside a bare SELECT of its table.
struct Tables {
    // These names are pasted into the bare SELECT texts, since SQLite cannot bind a table name.
    // The measured queries do not use them.
    std::string records;
    std::string operators;
    std::string modules;
};

// The path doubles as the rank id in all the requests. Both callbacks run through `open`, inside
// each measuring child, so whatever a database type needs registered has to be done in `register_`
// and not before this call.
void RunQueries(const std::string& path, const Options& options, const std::function<void()>& register_,
                const std::function<std::unique_ptr<Memory::VirtualMemoryDataBase>()>& make, const Tables& tables)
{
    // Declared out here so that `open` and the measured lambdas share it. It is filled only in the
    // children; in this process it stays null.
    std::unique_ptr<Memory::VirtualMemoryDataBase> database;
    const auto open = [&] {
        register_();
        // The minimum lives in a process-wide singleton, so every child that opens the database
        // sets it again, before the database is made.
        TraceTimeManager::Instance().UpdateFileMin(path, FIRST_TIME);
        database = make();
        if (!database->OpenDb(path, false)) {
            throw std::runtime_error("cannot open " + path);
        }
    };
    // The bare reads need no preparation: BareSelect opens and closes its own connection within
    // each timed run.
    const auto nothing = [] {};

    Protocol::MemoryViewParams view;
    view.rankId = path;
    view.deviceId = "0";
    view.type = "Overall";
    Print("memory view \"Overall\"", Measure(open, [&] {
              Protocol::MemoryViewData result;
              // An empty answer counts as a failure, so that a query which finds nothing is not
              // reported as a fast one.
              if (!database->QueryMemoryView(view, result, 0) || result.values.empty()) {
                  throw std::runtime_error("memory view failed");
              }
          }),
          Measure(nothing, [&] { BareSelect(path, "SELECT * FROM " + tables.records + " WHERE deviceId = ?"); }));

    // One request object serves both operator figures; `operatorPage` changes nothing in it but
    // the page number.
    Protocol::MemoryOperatorParams page;
    page.rankId = path;
    page.deviceId = "0";
    page.type = "Overall";
    page.startTime = -1;
    page.endTime = -1;
    page.orderBy = "allocationTime";
    page.pageSize = 10;
    const auto operatorPage = [&](int64_t current) {
        page.currentPage = current;
        std::vector<Protocol::MemoryOperator> rows;
        // A negative return value means failure here, so it is compared with zero and not tested
        // as a boolean.
        if (database->QueryOperatorDetail(page, rows) < 0 || rows.empty()) {
            throw std::runtime_error("operator page failed");
        }
    };
    // Measured once and printed beside both operator pages, since both are drawn from the same
    // table.
    const Figure operatorBare =
        Measure(nothing, [&] { BareSelect(path, "SELECT * FROM " + tables.operators + " WHERE deviceId = ?"); });
    Print("operator page 1 by allocation time", Measure(open, [&] { operatorPage(1); }), operatorBare);
    // With ten rows to a page, the row count over ten is the last page: 1000000 rows end at page
    // 100000.
    Print("operator last page", Measure(open, [&] { operatorPage(options.operators / 10); }), operatorBare);

    Protocol::MemoryComponentParams components;
    components.rankId = path;
    components.deviceId = "0";
    components.currentPage = 1;
    components.pageSize = 10;
    Print("component detail page 1", Measure(open, [&] {
              std::vector<Protocol::MemoryColumnAttr> columns;
              std::vector<Protocol::MemoryComponent> rows;
              if (!database->QueryComponentDetail(components, columns, rows)) {
                  throw std::runtime_error("component detail failed");
              }
          }),
          Measure(nothing, [&] { BareSelect(path, "SELECT * FROM " + tables.modules + " WHERE deviceId = ?"); }));
}

void RunImported(const fs::path& folder, const Options& options)
{
    // Covers the building of the database only; the query figures are timed separately in their
    // children.
    const auto start = Clock::now();
    const std::string path = MakeImportedRank(folder, options);
    std::printf("imported rank: %lld record rows, %lld operator rows, %lld module rows (built in %.1f s)\n",
                static_cast<long long>(options.records), static_cast<long long>(options.operators),
                static_cast<long long>(options.operators / 10),
                std::chrono::duration<double>(Clock::now() - start).count());
    // The order of the names must follow the fields of Tables: records, operators, modules. This
    // kind of database needs no registration, hence the empty callback.
    RunQueries(
        path, options, [] {},
        [] { return std::make_unique<TextMemoryDataBase>(std::make_shared<std::recursive_mutex>()); },
        {"record", "operator", "module"});
}

// ---- The profiler database ----

std::string MakeProfilerDatabase(const fs::path& folder, const Options& options)
{
    const std::string path = (folder / "profiler.db").string();
    const std::string series = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ";
    const std::string first = std::to_string(FIRST_TIME);
    const std::string tenth = std::to_string(options.operators / 10 - 1);
    // Mirrors the imported rank in other units: amounts are multiplied by 1048576 and durations by
    // 1000. Record row 10 has 5.0 allocated there and 5242880 here. Names become ids into
    // STRING_IDS: 1 + i % 4 picks the components in the same cycle, and operator names start at
    // 100, clear of the five fixed strings, so row 7 refers to id 107, "op7".
    Vorn::Test::ProfilerDbBuilder().Schema().Sql(
        "INSERT INTO STRING_IDS(id, value) VALUES (1, 'ZEVK+QORM'), (2, 'APP'), (3, 'WORKSPACE'), (4, 'ZEVK'), "
        "(5, 'app');" +
        series + "4999) INSERT INTO STRING_IDS(id, value) SELECT 100 + i, 'op' || i FROM n;" +
        series + "49) INSERT INTO ENUM_MODULE(id, name) SELECT i, 'C' || i FROM n;" + series +
        std::to_string(options.records - 1) +
        ") INSERT INTO MEMORY_RECORD(component, timestamp, totalAllocated, totalReserved, totalActive, streamPtr, "
        "deviceId) SELECT 1 + i % 4, " + first + " + i * 1000, (i % 1000) * 524288, (i % 1000) * 786432, "
        "(i % 1000) * 262144, CASE i % 4 WHEN 0 THEN i % 3 ELSE NULL END, 0 FROM n;" +
        series + tenth + ") INSERT INTO NPU_MEM(timestampNs, deviceId, type, ddr, hbm) SELECT " + first +
        " + i * 10000, 0, 5, 1048576, (i % 100) * 1048576 FROM n;" + series + tenth +
        ") INSERT INTO NPU_MODULE_MEM(moduleId, totalReserved, timestampNs, deviceId) SELECT i % 50, (i % 300) * "
        "1048576, " + first + " + i * 1000, 0 FROM n;" + series + std::to_string(options.operators - 1) +
        ") INSERT INTO OP_MEMORY(name, size, allocationTime, releaseTime, activeReleaseTime, duration, "
        "activeDuration, allocationTotalAllocated, allocationTotalReserved, allocationTotalActive, "
        "releaseTotalAllocated, releaseTotalReserved, releaseTotalActive, streamPtr, deviceId) SELECT 100 + i % "
        "5000, ((i % 4096) + 1) * 1024, " + first + " + i * 500, CASE WHEN i % 50 = 0 THEN 0 ELSE " + first +
        " + i * 500 + (i % 1000) * 1000 END, 0, (i % 1000) * 1000, 0, (i % 100) * 1048576, (i % 200) * 1048576, 0, "
        "(i % 100) * 1048576, (i % 200) * 1048576, 0, i % 3, 0 FROM n;")
        .Build(path);
    return path;
}

void RunProfiler(const fs::path& folder, const Options& options)
{
    const auto start = Clock::now();
    const std::string path = MakeProfilerDatabase(folder, options);
    std::printf("profiler database: %lld MEMORY_RECORD rows, %lld OP_MEMORY rows, %lld NPU_MEM and NPU_MODULE_MEM "
                "rows (built in %.1f s)\n",
                static_cast<long long>(options.records), static_cast<long long>(options.operators),
                static_cast<long long>(options.operators / 10),
                std::chrono::duration<double>(Clock::now() - start).count());
    // The data type is registered per path inside each child, before the database is made.
    // Capturing the path by reference is fine because RunQueries uses the callback only while it
    // runs. NPU_MEM has no bare read of its own.
    RunQueries(
        path, options, [&path] { Timeline::DataBaseManager::Instance().SetDataType(Timeline::DataType::DB, path); },
        [] { return std::make_unique<FullDb::DbMemoryDataBase>(std::make_shared<std::recursive_mutex>()); },
        {"MEMORY_RECORD", "OP_MEMORY", "NPU_MODULE_MEM"});
}

}  // namespace

int main(int argc, char** argv)
{
    // The temporary folder is created inside the try block, so an exception caught below destroys
    // it first, just as a normal end does.
    try {
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        const Options options = ParseOptions(argc, argv);
        const Vorn::Test::TempDir work("pendrask-memory-queries-bench");
        // The two parts run one after the other and use different file names in the same folder. A
        // failure in the first one skips the second.
        RunImported(work.Path(), options);
        RunProfiler(work.Path(), options);
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
