// The merge of an inference-service folder: `--sources` per-process databases of `--rows`
// slices (and as many counter rows) each, merged into the folder's parsed database, against
// the bare copy of the same rows (one connection, the same attach and INSERT ... SELECT
// statements, no registry and no checks).
//
//   bench_ServiceMergeBench [--sources=8] [--rows=250000] [--runs=3]
//
// The folder is written to a temporary folder removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/ProfilerBenchSupport.h"
#include "common/ParseStatusManager.h"
#include "database/Database.h"
#include "framework/ServerLog.h"
#include "modules/inference/ServitizationOpenApi.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

using namespace Vorn::Module;

namespace {

// The recursive query counts i from 1 to rows, and each i gives one slice and one counter row. For
// i = 9 the slice is 'op9' on track 1 from 90 to 95. Starts are 10 apart and last 5, so slices
// never overlap. The first row of the recursion does not depend on the bound, so rows = 0 still
// writes one of each.
void WriteSource(const std::string& path, size_t rows)
{
    Vorn::Test::TraceDbBuilder()
        .Schema()
        .Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
             ") INSERT INTO slice (timestamp, duration, name, depth, track_id, end_time) "
             "SELECT i * 10, 5, 'op' || (i % 50), 0, i % 8, i * 10 + 5 FROM n;"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
             ") INSERT INTO counter (name, pid, timestamp, args) SELECT 'HBM', '1', i * 10, '{\"v\":1}' FROM n;")
        .Build(path);
}

// The same statements on one plain connection.
double BareCopy(const std::filesystem::path& folder, size_t sources)
{
    // The clock starts before the database is opened, so opening and attaching count in the
    // figure. The return value is computed before the locals are destroyed, so their teardown does
    // not.
    const auto start = std::chrono::steady_clock::now();
    Database database(std::make_shared<std::recursive_mutex>());
    database.OpenDb((folder / "grevlo_service_parsed.db").string(), false);
    // The merge of the same round has just written to this file. Dropping the three tables first
    // makes the copy start from nothing; otherwise its inserts would add to the rows already
    // there. SQLite does not change the journal mode or the synchronous setting inside a
    // transaction, so both stand ahead of the BEGIN.
    std::string sql = "PRAGMA journal_mode = WAL;PRAGMA synchronous = OFF;DROP TABLE IF EXISTS slice;"
                      "DROP TABLE IF EXISTS counter;DROP TABLE IF EXISTS thread;";
    // Source i becomes the schema "s<i>", the alias that the copy loop below uses to qualify its
    // tables.
    for (size_t i = 1; i <= sources; ++i) {
        sql += "ATTACH DATABASE '" + (folder / ("grevlo_service_" + std::to_string(i) + ".db")).string() +
               "' AS s" + std::to_string(i) + ";";
    }
    // One transaction covers all sources, so the rows are committed once and not once per
    // statement. IMMEDIATE takes the write lock at the start.
    sql += "BEGIN IMMEDIATE;";
    for (size_t i = 1; i <= sources; ++i) {
        // "WHERE 0" copies the columns but no row, and a table made from a SELECT has no keys or
        // indexes, so equal ids in two sources cannot collide. With two sources, s1 creates
        // main.slice and fills it; for s2 the CREATE does nothing and the INSERT appends.
        for (const char* table : {"slice", "counter", "thread"}) {
            const std::string alias = "s" + std::to_string(i);
            sql += std::string("CREATE TABLE IF NOT EXISTS main.") + table + " AS SELECT * FROM " + alias + "." +
                   table + " WHERE 0;INSERT INTO main." + table + " SELECT * FROM " + alias + "." + table + ";";
        }
    }
    sql += "COMMIT;";
    database.ExecSql(sql);
    return Bench::Seconds(std::chrono::steady_clock::now() - start);
}

}  // namespace

int main(int argc, char** argv)
{
    // A larger request is cut to 9 (12 becomes 9), and the report prints the cut number.
    const size_t sources = std::min<size_t>(Bench::ArgValue(argc, argv, "sources", 8), 9);  // SQLite attaches 10 at most
    const size_t rows = Bench::ArgValue(argc, argv, "rows", 250000);
    const size_t runs = Bench::ArgValue(argc, argv, "runs", 3);
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    ParseStatusManager::Instance().SetImportResponded();
    Vorn::Test::TempDir temp("pendrask-bench-service-merge");
    const auto folder = temp.Path() / "run";
    std::filesystem::create_directories(folder);
    // The merge target exists with its schema before the first run, so creating it is in neither
    // figure.
    Vorn::Test::TraceDbBuilder().Schema().Build(folder / "grevlo_service_parsed.db");
    // Numbering starts at 1 and the names must match those BareCopy attaches.
    for (size_t i = 1; i <= sources; ++i) {
        WriteSource((folder / ("grevlo_service_" + std::to_string(i) + ".db")).string(), rows);
    }
    std::vector<double> merge;
    std::vector<double> bare;
    // Merge and bare copy take turns in each run, so a slow spell of the machine tends to touch
    // both medians. Creating and resetting the api stays outside the timed part.
    for (size_t run = 0; run < runs; ++run) {
        auto api = QLV::ServitizationOpenApi::Create();
        api->Reset();
        const auto start = std::chrono::steady_clock::now();
        api->MergeFolder(folder.string(), "run_0");
        merge.push_back(Bench::Seconds(std::chrono::steady_clock::now() - start));
        bare.push_back(BareCopy(folder, sources));
    }
    std::sort(merge.begin(), merge.end());
    std::sort(bare.begin(), bare.end());
    // The element at size / 2 is the middle one for an odd count (index 1 of 3) and the upper of
    // the two middle ones for an even count (index 2 of 4).
    const double mergeMedian = merge[merge.size() / 2];
    const double bareMedian = bare[bare.size() / 2];
    std::printf("sources %zu, rows per source %zu (+ as many counter rows), runs %zu\n", sources, rows, runs);
    std::printf("merge median %.3f s, bare copy median %.3f s, ratio %.2f\n", mergeMedian, bareMedian,
                mergeMedian / bareMedian);
    return 0;
}
