#include "tests/support/ClusterScriptStandIn.h"

#include <fstream>
#include <sstream>

namespace Vorn::Test {

ClusterScriptStandIn::ClusterScriptStandIn()
{
    // The folder member exists before this body runs. The copy throws when the source script is
    // missing.
    std::filesystem::copy_file(std::filesystem::path(PENDRASK_SOURCE_DIR) / "tests/support/scripts/dravik_cluster_entry.py",
                               folder / "dravik_cluster_entry.py");
}

void ClusterScriptStandIn::Output(const std::string& mode, const std::string& name, const std::string& text) const
{
    std::filesystem::create_directories(folder / "outputs" / mode);
    ClusterOutputBuilder::WriteText(folder / "outputs" / mode / name, text);
}

void ClusterScriptStandIn::TextOutputs(const std::string& mode, const ClusterOutputBuilder& outputs,
                                       const std::vector<std::string>& names) const
{
    // Names are compared by content, and one that matches none of the four files is skipped
    // without an error.
    for (const std::string& name : names) {
        if (name == ClusterOutputBuilder::GROUP_FILE) {
            Output(mode, name, outputs.GroupJson());
        } else if (name == ClusterOutputBuilder::MATRIX_FILE) {
            Output(mode, name, outputs.MatrixJson());
        } else if (name == ClusterOutputBuilder::COMMUNICATION_FILE) {
            Output(mode, name, outputs.CommunicationJson());
        } else if (name == ClusterOutputBuilder::STEP_FILE) {
            Output(mode, name, outputs.StepTraceCsv());
        }
    }
}

// Shares the mode's folder with its output files under one fixed name, so a second call for the
// same mode replaces the first SQL.
void ClusterScriptStandIn::Sql(const std::string& mode, const std::string& sql) const
{
    Output(mode, "schema.sql", sql);
}

void ClusterScriptStandIn::ExitCode(const std::string& mode, int code) const
{
    ClusterOutputBuilder::WriteText(folder / ("exit-" + mode), std::to_string(code));
}

std::vector<std::string> ClusterScriptStandIn::Calls() const
{
    std::vector<std::string> calls;
    // Before the first run there may be no file; the stream then yields no lines and the result is
    // empty.
    std::ifstream in(folder / "calls.txt");
    std::string line;
    while (std::getline(in, line)) {
        calls.push_back(line);
    }
    return calls;
}

}  // namespace Vorn::Test
