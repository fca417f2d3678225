// The rank plan of a profiler-database cluster: every database opened once on the request
// thread (pool, host, lanes, NUMA test, device map), its lanes registered, then the reply's
// cards built. Argument: the number of databases (two lanes each).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "database/DataBaseManager.h"
#include "database/ParseFileRegistry.h"
#include "modules/import/project/ProjectParserDb.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "platform/Process.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Module::ProjectParserDb;

// Measures how long the import takes to plan the ranks of a cluster folder and to fill its reply,
// for 16, 128 and 512 databases. BM_RankPlanOfCluster writes one small database, copies it into a
// folder per rank, and in each iteration finds the files untimed before it times the plan and the
// reply. The registries emptied here are process-wide singletons, so they must be cleared before
// each iteration, or a plan would start from the previous one's registrations.
void ClearRegistries()
{
    Vorn::Module::Timeline::DataBaseManager::Instance().ClearAllDatabases();
    Vorn::Module::ParseFileRegistry::Instance().Clear();
    Vorn::Module::Timeline::TrackInfoManager::Instance().Clear();
}

void BM_RankPlanOfCluster(benchmark::State& state)
{
    Vorn::Platform::RaiseOpenFileLimit();
    const auto databases = static_cast<int>(state.range(0));
    Vorn::Test::TempDir dir("pendrask-rank-plan-bench");
    const auto root = dir.Path() / "cluster";
    const auto builder = Vorn::Test::ProfilerDbBuilder().Schema().SampleRows();
    const auto first = root / "n0" / "dravik_0.db";
    fs::create_directories(first.parent_path());
    builder.Build(first);
    for (int i = 1; i < databases; ++i) {
        // Copying is cheaper than building each file anew. Database 3, for example, becomes
        // n3/dravik_3.db, so both folder and file name differ per rank.
        const auto path = root / ("n" + std::to_string(i)) / ("dravik_" + std::to_string(i) + ".db");
        fs::create_directories(path.parent_path());
        fs::copy_file(first, path);
    }
    for (auto _ : state) {
        // Clearing, project type detection and the file search stay outside the timing.
        state.PauseTiming();
        ClearRegistries();
        ProjectParserDb parser;
        Vorn::Module::Global::ProjectExplorerInfo project;
        project.fileName = root.string();
        project.projectType = parser.GetProjectType(project.fileName);
        std::string error;
        ProjectParserDb::BuildDbParseFileInfos(project, parser.GetParseFiles(project.fileName, error));
        state.ResumeTiming();
        auto plan = ProjectParserDb::BuildRankPlan({project}, std::nullopt);
        Vorn::Protocol::ImportActionResponse response;
        ProjectParserDb::FillImportResponse(plan, response, project.projectType);
        // The plan and the response are destroyed at the end of the loop body with the timer
        // running, so their release counts too.
        benchmark::DoNotOptimize(response.result.size());
    }
    // Must run before the function returns, since the temporary folder holding the registered
    // files is removed then.
    ClearRegistries();
    state.counters["databases"] = databases;
}

BENCHMARK(BM_RankPlanOfCluster)->Arg(16)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
