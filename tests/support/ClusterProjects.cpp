/*
 * Lays out cluster project folders on disk for import tests, in a text and a profiler-database
 * form. Both put their inputs under "cluster" and the analysis results in
 * "cluster_analysis_output" beneath it. The text form gets its results from a model or from the
 * generator script, the database form from SQL that the caller supplies.
 */
#include "tests/support/ClusterProjects.h"

#include "framework/PythonUtil.h"
#include "tests/support/ClusterDbBuilder.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/ProfilerDbBuilder.h"

namespace fs = std::filesystem;

namespace Vorn::Test {

void WriteTextClusterProject(const fs::path& root, const ClusterOutputModel& model)
{
    MakeTrainingRun(root / "cluster" / "run0", 0);
    MakeTrainingRun(root / "cluster" / "run1", 1);
    ClusterOutputBuilder(model).WriteAll(root / "cluster" / "cluster_analysis_output");
}

bool WriteGeneratedClusterProject(const fs::path& root, std::vector<std::string> generatorArgs, bool rankRuns)
{
    const fs::path cluster = root / "cluster";
    if (rankRuns) {
        // Both insertions go to the front, so the final order is "--out", then "--rank-runs", then
        // the caller's arguments.
        generatorArgs.insert(generatorArgs.begin(), {"--rank-runs", cluster.string()});
    } else {
        MakeTrainingRun(cluster / "run0", 0);
        MakeTrainingRun(cluster / "run1", 1);
    }
    generatorArgs.insert(generatorArgs.begin(), {"--out", (cluster / "cluster_analysis_output").string()});
    // The generator's exit code becomes the result: 0 gives true, anything else false.
    return PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_cluster_outputs.py",
                                     generatorArgs) == 0;
}

void WriteProfilerClusterRanks(const fs::path& root)
{
    for (const char* database : {"cluster/a/dravik_1.db", "cluster/b/dravik_2.db"}) {
        fs::create_directories((root / database).parent_path());
        ProfilerDbBuilder().Schema().SampleRows().Build(root / database);
    }
    fs::create_directories(root / "cluster" / "cluster_analysis_output");
}

void WriteProfilerClusterProject(const fs::path& root, const std::vector<std::string>& analysisSql)
{
    // Runs first because it creates the output folder into which the database is built below.
    WriteProfilerClusterRanks(root);
    ClusterDbBuilder builder;
    builder.AnalysisSchema();
    // The schema is added before the statements that fill its tables; an empty list leaves the
    // schema alone.
    for (const std::string& sql : analysisSql) {
        builder.Sql(sql);
    }
    builder.Build(root / "cluster" / "cluster_analysis_output" / "cluster_analysis.db");
}

}  // namespace Vorn::Test
