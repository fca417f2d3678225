// The profiler trace database's fixed costs: opening a file (which must not grow with the
// file), loading the strings cache, name lookups against a plain hash map, and resolving a
// requested rank id into a device id.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceStringsCache.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::FullDb::DbTraceDataBase;
using Vorn::Module::FullDb::StringsCache;

// Measures the fixed costs of a profiler trace database: opening it, filling its strings cache,
// looking names up and resolving a rank id. The benchmarks share one set of three generated files,
// built on the first call of Fixture and kept until the program ends. The two opening benchmarks
// run the same loop on a file without tasks and on one with a million, so their difference shows
// what file size costs. The two lookup benchmarks ask for the same ids, so their times can be
// compared directly.
constexpr int64_t TASKS = 1000000;
constexpr int64_t NAMES = 100000;

// Rows generated inside SQLite: row i of a table counting 1..count.
std::string Counted(int64_t count, const std::string& insert)
{
    // The recursion stops once i reaches count: for count 3 it yields 1, 2 and 3. The insert must
    // select FROM n to see these rows.
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) + ") " +
           insert + ";";
}

// The folder is declared first because the three paths are initialised from it. In the names file
// the sample strings are deleted before the insert, so ids 1 to 100,000 are free and the table
// holds exactly NAMES rows.
struct Files {
    Vorn::Test::TempDir folder{"pendrask-bench-dbtrace"};
    std::string empty = (folder / "empty.db").string();
    std::string large = (folder / "large.db").string();
    std::string names = (folder / "names.db").string();

    Files()
    {
        Vorn::Test::ProfilerDbBuilder().Schema().Sql("INSERT INTO META_DATA VALUES ('SCHEMA_VERSION', '1.0.2');").Build(empty);
        // Task i runs from i * 10 to i * 10 + 5 on stream i % 8, so tasks do not overlap: task 9
        // covers 90 to 95 on stream 1.
        Vorn::Test::ProfilerDbBuilder()
            .Schema()
            .SampleRows()
            .Sql(Counted(TASKS, "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, streamId) "
                                "SELECT i * 10, i * 10 + 5, 0, i, i, i % 8 FROM n"))
            .Build(large);
        // One name in ten is not ASCII and takes the code-page conversion.
        Vorn::Test::ProfilerDbBuilder()
            .Schema()
            .SampleRows()
            .Sql("DELETE FROM STRING_IDS;")
            .Sql(Counted(NAMES, "INSERT INTO STRING_IDS(id, value) SELECT i, CASE WHEN i % 10 = 0 THEN "
                                "'算子_' || i ELSE 'aten::operator_' || i END FROM n"))
            .Build(names);
    }
};

Files& Fixture()
{
    // Built on first use, which happens while a benchmark sets up and before its timed loop
    // starts.
    static Files files;
    return files;
}

void OpenAndConfigure(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        // The database is destroyed at the end of each pass, so the figure covers closing as well
        // as opening.
        auto database = DbTraceDataBase::OpenStandalone(path);
        benchmark::DoNotOptimize(database);
        if (!database) {
            state.SkipWithError("open failed");
        }
    }
}

void BM_OpenEmptyFile(benchmark::State& state)
{
    OpenAndConfigure(state, Fixture().empty);
}
BENCHMARK(BM_OpenEmptyFile)->Unit(benchmark::kMicrosecond);

void BM_OpenFileOfMillionTasks(benchmark::State& state)
{
    OpenAndConfigure(state, Fixture().large);
}
BENCHMARK(BM_OpenFileOfMillionTasks)->Unit(benchmark::kMicrosecond);

void BM_InitStringsCache(benchmark::State& state)
{
    auto database = DbTraceDataBase::OpenStandalone(Fixture().names);
    for (auto _ : state) {
        // Without this the second pass would find the names of the first one already loaded; the
        // time of clearing is part of the result.
        DbTraceDataBase::ClearStringsCache();
        database->InitStringsCache();
    }
    state.SetItemsProcessed(state.iterations() * NAMES);
    const StringsCache& cache = StringsCache::Instance();
    // Reads the cache as the last pass left it. At 100 bytes per name, for example, the estimate
    // below is 100 * 64 * 100,000 / 1,048,576, about 610 MiB.
    const double bytesPerName = static_cast<double>(cache.ApproximateBytes()) / static_cast<double>(cache.Size());
    state.counters["entries"] = static_cast<double>(cache.Size());
    state.counters["bytes_per_name"] = bytesPerName;
    // What a cluster of 64 such ranks would hold.
    state.counters["MiB_for_64_ranks"] = bytesPerName * 64.0 * static_cast<double>(NAMES) / (1024.0 * 1024.0);
}
BENCHMARK(BM_InitStringsCache)->Unit(benchmark::kMillisecond);

std::vector<std::string> LookupIds()
{
    std::vector<std::string> ids;
    // The step of 7 gives 14,286 ids: 1, 8, 15 and so on up to 99,996. As 7 and 10 share no
    // factor, about one id in ten is a multiple of ten, such as 50, and so hits a non-ASCII name
    // in the file.
    for (int64_t i = 1; i <= NAMES; i += 7) {
        ids.push_back(std::to_string(i));
    }
    return ids;
}

void BM_LookupString(benchmark::State& state)
{
    auto database = DbTraceDataBase::OpenStandalone(Fixture().names);
    database->InitStringsCache();
    const std::string path = database->GetDbPath();
    const std::vector<std::string> ids = LookupIds();
    for (auto _ : state) {
        for (const std::string& id : ids) {
            benchmark::DoNotOptimize(DbTraceDataBase::LookupString(path, id));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}
BENCHMARK(BM_LookupString);

// The baseline: the same names in one plain hash map, no lock, the result copied likewise.
void BM_LookupPlainHashMap(benchmark::State& state)
{
    std::unordered_map<std::string, std::string> names;
    for (int64_t i = 1; i <= NAMES; ++i) {
        names.emplace(std::to_string(i), "aten::operator_" + std::to_string(i));
    }
    const std::vector<std::string> ids = LookupIds();
    for (auto _ : state) {
        for (const std::string& id : ids) {
            // All ids lie within 1..NAMES, so the fallback to the id itself is not taken here.
            const auto found = names.find(id);
            benchmark::DoNotOptimize(found == names.end() ? id : found->second);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}
BENCHMARK(BM_LookupPlainHashMap);

void BM_ResolveDeviceId(benchmark::State& state)
{
    auto database = DbTraceDataBase::OpenStandalone(Fixture().names);
    // Host name and "0" form the rank id, here behind a "Baseline_" prefix. The string is built
    // once, so the loop times the resolution alone.
    const std::string requested = "Baseline_" + database->GetHostName() + "0";
    for (auto _ : state) {
        benchmark::DoNotOptimize(database->ResolveDeviceId(requested));
    }
}
BENCHMARK(BM_ResolveDeviceId)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
