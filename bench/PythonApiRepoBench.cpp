// One track-cache miss of a framework-API lane against a bare scan of the same thread's rows,
// on a generated PYTORCH_API of N rows (default 10^7) spread over ten host threads, with the
// profiler's TEXT time columns and no index (profiler files are read in place):
//   - QuerySimpleSlice over a 300 s window (the widened miss window; the whole thread) and a
//     10 s one;
//   - QuerySliceByCatAndRange over 300 s (the thread's python-function rows);
//   - QueryCompeteSlice of 1000 ids (what one lane request reads per depth, at most);
// against "SELECT ROWID, startNs, endNs, depth FROM PYTORCH_API WHERE globalTid = ?" stepped to
// the end on a plain connection. Medians of 5 runs.
//
//   bench_PythonApiRepoBench [--rows N]
//
// The generated file lives in a temporary folder and is deleted at the end.

#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/ProfilerBenchSupport.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/repository/PythonApiRepo.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vorn::Module::Timeline;

constexpr const char* RANK = "bench";
constexpr uint64_t BASE = 1000000000000000000ULL;  // 19-digit times, as TEXT columns compare them
constexpr uint64_t STEP_NS = 20000;                // one call every 20 us, across the threads
constexpr int THREADS = 10;
constexpr const char* THREAD = "1003";

int64_t ParseRows(int argc, char** argv)
{
    for (int index = 1; index + 1 < argc; index += 2) {
        if (std::string(argv[index]) == "--rows") {
            return std::stoll(argv[index + 1]);
        }
    }
    return 10000000;
}

// Row i: thread 1000 + i % 10, start BASE + i * 20 us, 15 us long; every 49th row a python
// function (type 50003), depth i % 3.
void Generate(const std::string& path, int64_t rows)
{
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    Vorn::Test::ProfilerDbBuilder builder;
    builder.Schema(options).SampleRows().Sql("DELETE FROM PYTORCH_API;");
    builder.Build(path);
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    const std::string sql =
        "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows - 1) +
        ") INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name, depth) SELECT " +
        std::to_string(BASE) + " + i * " + std::to_string(STEP_NS) + ", " + std::to_string(BASE) + " + i * " +
        std::to_string(STEP_NS) + " + 15000, 1000 + i % " + std::to_string(THREADS) +
        ", CASE WHEN i % 49 = 0 THEN 50003 ELSE 50001 END, i, 12 + i % 7, i % 3 FROM n; COMMIT;";
    char* error = nullptr;
    if (sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::cerr << "generation failed: " << (error ? error : "") << std::endl;
        sqlite3_free(error);
    }
    sqlite3_close(raw);
}

// Steps every row of the thread; returns the row count.
int64_t BareThreadScan(sqlite3* connection)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(connection, "SELECT ROWID, startNs, endNs, depth FROM PYTORCH_API WHERE globalTid = ?", -1,
                       &statement, nullptr);
    sqlite3_bind_text(statement, 1, THREAD, -1, SQLITE_STATIC);
    int64_t count = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        count += sqlite3_column_int64(statement, 0) >= 0 ? 1 : 0;
        sqlite3_column_int64(statement, 1);
        sqlite3_column_int64(statement, 2);
        sqlite3_column_int64(statement, 3);
    }
    sqlite3_finalize(statement);
    return count;
}

void Row(const std::string& what, double ms, double bareMs, size_t results)
{
    std::cout << std::left << std::setw(44) << what << std::right << std::fixed << std::setprecision(0)
              << std::setw(8) << ms << " ms  bare " << std::setw(6) << bareMs << " ms  ratio " << std::setprecision(2)
              << ms / bareMs << "  (" << results << " results)" << std::endl;
}

}  // namespace

int main(int argc, char** argv)
{
    const int64_t rows = ParseRows(argc, argv);
    Vorn::Test::TempDir work("pendrask-python-api-bench");
    const std::string path = (work.Path() / "rank0.db").string();
    const double generation = Bench::Time([&] { Generate(path, rows); });
    std::cout << "rows " << rows << ", generated in " << std::setprecision(1) << std::fixed << generation << " s, "
              << std::filesystem::file_size(path) / (1024 * 1024) << " MiB" << std::endl;

    Vorn::Test::ScopedTraceDatabase trace(RANK, path, DataType::DB);
    PythonApiRepo repository(std::make_unique<PytorchApiTable>(), std::make_unique<StringIdsTable>(),
                             std::make_unique<PytorchCallchainsTable>(), "pytorch");
    SliceQuery query;
    query.rankId = Vorn::Module::RankId(RANK);
    query.trackId = TrackInfoManager::Instance().GetTrackId(RANK, THREAD, "pytorch");
    query.timeOffset = BASE;

    sqlite3* bare = nullptr;
    sqlite3_open_v2(path.c_str(), &bare, SQLITE_OPEN_READONLY, nullptr);
    int64_t threadRows = 0;
    const double bareMs = Bench::MedianMs(5, [&] { threadRows = BareThreadScan(bare); });
    std::cout << "bare scan of thread " << THREAD << ": " << threadRows << " rows" << std::endl;

    for (const uint64_t seconds : {300ULL, 10ULL}) {
        query.startTime = 0;
        query.endTime = seconds * 1000000000ULL;
        size_t results = 0;
        const double ms = Bench::MedianMs(5, [&] {
            std::vector<SimpleSlice> slices;
            repository.QuerySimpleSlice(query, slices);
            results = slices.size();
        });
        Row("QuerySimpleSlice, " + std::to_string(seconds) + " s window", ms, bareMs, results);
    }
    query.endTime = 300ULL * 1000000000ULL;
    size_t functions = 0;
    const double functionMs = Bench::MedianMs(5, [&] {
        std::vector<SimpleSlice> slices;
        repository.QuerySliceByCatAndRange(query, slices);
        functions = slices.size();
    });
    Row("QuerySliceByCatAndRange, 300 s window", functionMs, bareMs, functions);

    std::vector<uint64_t> ids;
    for (uint64_t id = 4; ids.size() < 1000; id += static_cast<uint64_t>(rows) / 1000) {
        ids.push_back(id);
    }
    size_t found = 0;
    const double idsMs = Bench::MedianMs(5, [&] {
        std::vector<CompeteSlice> slices;
        repository.QueryCompeteSlice(query, ids, slices);
        found = slices.size();
    });
    Row("QueryCompeteSlice, 1000 ids", idsMs, bareMs, found);
    sqlite3_close(bare);
    return 0;
}
