#pragma once
// A text cluster project of four ranks as the project import finds it: four training runs
// (<root>/cluster/run0 .. run3, or more) and the cluster analysis's outputs, whose step file is the
// test's own text, so the test knows every value the Summary views read from it.
//
//   WriteFourRankTextCluster(root, StepFile({StepRow{...}, ...}));

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/TestFiles.h"

namespace Vorn::Test {

// One rank's line of the step file; the cells are written as they are ("inf" included).
struct StepRow {
    std::string rank;
    std::string computing;
    std::string notOverlapped;
    std::string overlapped;
    std::string communication;
    std::string free;
    std::string stage;
    std::string bubble;
    std::string excludeReceive;
    std::string preparing;
    std::string step = "1";
};

inline std::string StepFile(const std::vector<StepRow>& rows)
{
    std::string text =
        "Step,Type,Index,Computing,Communication(Not Overlapped),Overlapped,Communication,Free,Stage,Bubble,"
        "Communication(Not Overlapped and Exclude Receive),Preparing\n";
    for (const StepRow& row : rows) {
        text += row.step + ",rank," + row.rank + "," + row.computing + "," + row.notOverlapped + "," +
                row.overlapped + "," + row.communication + "," + row.free + "," + row.stage + "," + row.bubble +
                "," + row.excludeReceive + "," + row.preparing + "\n";
    }
    return text;
}

// Ranks 0-3; one tensor-parallel group per pair of ranks, each with one all-reduce.
inline ClusterOutputModel FourRankModel()
{
    ClusterOutputModel model;
    model.ranks = {"0", "1", "2", "3"};
    model.steps = {1};
    model.groups = {{{"0", "1"}, "g01", "tp", "tp", "0"}, {{"2", "3"}, "g23", "tp", "tp", "1"}};
    model.operators = {{"allreduce_1", 0}, {"allreduce_2", 1}};
    return model;
}

// The project under `root` with `trainingRuns` runs (the step file names ranks 0-3 whatever their
// number; more than 16 are held back as cards); the cluster's path.
inline std::filesystem::path WriteFourRankTextCluster(const std::filesystem::path& root, const std::string& stepFile,
                                                      int trainingRuns = 4)
{
    const std::filesystem::path cluster = root / "cluster";
    for (int rank = 0; rank < trainingRuns; ++rank) {
        MakeTrainingRun(cluster / ("run" + std::to_string(rank)), rank);
    }
    const ClusterOutputBuilder outputs(FourRankModel());
    outputs.WriteAll(cluster / "cluster_analysis_output");
    WriteFile(cluster / "cluster_analysis_output" / ClusterOutputBuilder::STEP_FILE, stepFile);
    return cluster;
}

}  // namespace Vorn::Test
