#pragma once
// Owner of the system database of opened projects.

#include <mutex>
#include <string>

#include "modules/global/ProjectExplorerInfo.h"

namespace Vorn::Module::Global {

class ProjectExplorerManager {
public:
    static ProjectExplorerManager& Instance();

    ProjectExplorerManager(const ProjectExplorerManager&) = delete;
    ProjectExplorerManager& operator=(const ProjectExplorerManager&) = delete;

    // Stores one project entry with its files; with `replace`, earlier entries of the same
    // project name go first. False when nothing could be stored.
    bool SaveProjectExplorerInfo(ProjectExplorerInfo& project, bool replace);

private:
    ProjectExplorerManager() = default;
    // "system_memory.db" in the log folder of the command line.
    std::string BuildDatabasePath() const;

    std::recursive_mutex lock;
    std::string databasePath;
};

}  // namespace Vorn::Module::Global
