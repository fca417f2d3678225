#pragma once
// Cluster project folders as the project import finds them: a text cluster (two training runs
// and the analysis output files) or a profiler cluster (two rank databases and, optionally,
// the analysis database).

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ClusterOutputBuilder.h"

namespace Vorn::Test {

// <root>/cluster/run0, run1 and the model's files in cluster_analysis_output.
void WriteTextClusterProject(const std::filesystem::path& root,
                             const ClusterOutputModel& model = ClusterOutputModel::Fixture());

// <root>/cluster as scripts/gen_cluster_outputs.py writes it for `generatorArgs` (its "--out"
// and "--rank-runs" added): the analysis outputs and, with `rankRuns`, every rank's own run
// folder; without them the two runs above. False when the generator failed.
bool WriteGeneratedClusterProject(const std::filesystem::path& root, std::vector<std::string> generatorArgs,
                                  bool rankRuns = true);

// <root>/cluster/a/dravik_1.db and b/dravik_2.db with sample rows, and an empty
// cluster_analysis_output folder.
void WriteProfilerClusterRanks(const std::filesystem::path& root);

// The ranks above and cluster_analysis.db of the analysis schema holding `analysisSql`.
void WriteProfilerClusterProject(const std::filesystem::path& root, const std::vector<std::string>& analysisSql);

}  // namespace Vorn::Test
