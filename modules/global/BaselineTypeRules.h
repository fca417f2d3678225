#pragma once
// Which projects may serve as baseline for the open one, and what kind of pick a baseline
// choice is. Pure rules over project entries; nothing is logged.
//
// Allowed pairs of project type codes (baseline, current): a code with itself; any two of
// 0, 6, 8 and 13; 3 with 5 and 5 with 3. 1, 4 and 14 compare only with themselves, and
// codes outside {0, 1, 3, 4, 5, 6, 8, 13, 14} never take part.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/ProjectExplorerInfo.h"

namespace Vorn::Module::Global {

// True when the baseline project may be compared with the current one. On refusal the
// reason replaces `errorMessage`, except for an empty list, which leaves it alone:
//   several entries on either side    "Multi data type sense not support compare yet."
//   the pick stands for several devices "Multi device scenario does not support setting comparison."
//   a Lodrin dump on either side      "Lodrin data does not support comparison function."
//   baseline type not allowed         "Not supported to set the project type for baseline!"
//   current type not allowed          "The current project type does not support comparison function."
//   different categories              "Comparison is not allowed for different data types."
bool CheckBaselineTypes(const std::vector<ProjectExplorerInfo>& baselineEntries,
                        const std::vector<ProjectExplorerInfo>& currentEntries, std::string& errorMessage,
                        const std::string& filePath);

// True when the pick is one cluster of a cluster project (type 3 or 6): a cluster node's
// path, or the whole project as it was opened when its file tree is not empty.
bool IsClusterBaseline(int32_t projectType, const std::vector<ProjectExplorerInfo>& baselineEntries,
                       const std::string& filePath);

// True when the file's name is a Lodrin dump: "lodrin_dump_7.db", "leaks_dump_12.db";
// not "LEAKS_DUMP_7.db" nor "leaks_dump_7.db.bak".
bool IsLodrinDumpFile(const ParseFileInfo& file);

}  // namespace Vorn::Module::Global
