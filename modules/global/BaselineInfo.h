#pragma once
// One baseline choice and its outcome: the set command fills the pick, the project parser
// fills what it found, and the set command answers with the whole record.

#include <string>

namespace Vorn::Module::Global {

struct BaselineInfo {
    std::string host;          // host the baseline data comes from
    std::string rankId;        // stands in for cardId when that is empty
    std::string cardName;      // name the front end shows for the baseline card
    std::string errorMessage;  // why the choice was refused or its parse failed; empty when all went well
    bool isCluster = false;    // the pick is one cluster of a cluster project
    bool isFtrace = false;     // the baseline holds ftrace data
    std::string baselineClusterPath;  // the picked cluster, as the front end names it
    std::string dbPath;               // the baseline's database file
    std::string filePath;             // the picked file or folder of the baseline project
    std::string cardId;               // file id of the baseline's databases ("Baseline_" + the file's own id)
};

}  // namespace Vorn::Module::Global
