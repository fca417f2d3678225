#pragma once
// A private copy of the test stand-in of the cluster analysis script
// (tests/support/scripts/dravik_cluster_entry.py) in a folder of its own, for a backend
// started with ScriptDirOption(). What each mode produces is set up beforehand:
//
//   ClusterScriptStandIn script;
//   script.TextOutputs("communication_matrix", outputs, {GROUP_FILE, MATRIX_FILE, STEP_FILE});
//   script.Sql("all", ClusterDbBuilder().AnalysisSchema().Sql(outputs.AnalysisSql()).Text());
//   script.ExitCode("operator_mfu", 3);
//   ServerProcess server({script.ScriptDirOption()});
//   ... script.Calls() == {"communication_matrix\t/runs/job"}

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/TempDir.h"

namespace Vorn::Test {

class ClusterScriptStandIn {
public:
    ClusterScriptStandIn();

    const std::filesystem::path& Folder() const { return folder.Path(); }
    std::string ScriptDirOption() const { return "--scriptDir=" + folder.Path().string(); }

    // A file the run of `mode` copies into "<folder>/cluster_analysis_output/".
    void Output(const std::string& mode, const std::string& name, const std::string& text) const;
    // The named files of `outputs` (ClusterOutputBuilder::GROUP_FILE, ...).
    void TextOutputs(const std::string& mode, const ClusterOutputBuilder& outputs,
                     const std::vector<std::string>& names) const;
    // SQL the run of `mode` applies to "<folder>/cluster_analysis_output/cluster_analysis.db".
    void Sql(const std::string& mode, const std::string& sql) const;
    void ExitCode(const std::string& mode, int code) const;
    // "<mode>\t<folder>" per run so far.
    std::vector<std::string> Calls() const;

private:
    TempDir folder{"pendrask-cluster-script"};
};

}  // namespace Vorn::Test
