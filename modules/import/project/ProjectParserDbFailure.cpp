// What a profiler-database project keeps of a database whose import failed on damage.

#include <set>
#include <string>
#include <vector>

#include "database/NormalizeFilePath.h"
#include "framework/ServerLog.h"
#include "modules/global/ProjectExplorerManager.h"
#include "modules/import/project/ProjectParserDb.h"

namespace Vorn::Module {

// Drops a database whose import failed from the projects that list it. Records are matched by
// normalized file id, and the parse paths of the matches are handed to the explorer manager for
// deletion; a refused deletion is only logged.
void ProjectParserDb::ForgetFailedFile(const std::string& dbPath)
{
    auto& explorer = Global::ProjectExplorerManager::Instance();
    const std::string failed = NormalizeFilePath(dbPath);
    for (const auto& project : explorer.QueryProjectExplorerInfo("", {})) {
        // A set, so two matching records with the same parse path yield one path to delete.
        std::set<std::string> paths;
        for (const auto& record : project.dataFiles) {
            if (record && NormalizeFilePath(record->fileId) == failed) {
                paths.insert(record->parseFilePath);
            }
        }
        if (paths.empty()) {
            continue;
        }
        if (!explorer.DeleteProjectExplorerInfo(project.projectName, {paths.begin(), paths.end()})) {
            Server::ServerLog::Warn("The project ", project.projectName, " still lists the failed file ", dbPath);
        }
    }
}

}  // namespace Vorn::Module
