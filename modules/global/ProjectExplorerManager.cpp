#include "modules/global/ProjectExplorerManager.h"

#include "framework/ParamsParser.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Global {

namespace {

constexpr const char kDatabaseFileName[] = "system_memory.db";

}  // namespace

ProjectExplorerManager& ProjectExplorerManager::Instance()
{
    static ProjectExplorerManager instance;
    return instance;
}

std::string ProjectExplorerManager::BuildDatabasePath() const
{
    const std::string folder = Server::ParamsParser::Instance()->GetOption().logPath;
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\') {
        return folder + kDatabaseFileName;
    }
    return folder + "/" + kDatabaseFileName;
}

bool ProjectExplorerManager::SaveProjectExplorerInfo(ProjectExplorerInfo& /*project*/, bool /*replace*/)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (databasePath.empty()) {
        databasePath = BuildDatabasePath();
    }
    // The system database is not available yet, so nothing can be stored.
    Server::ServerLog::Error("Failed to open database. path:", databasePath);
    return false;
}

}  // namespace Vorn::Module::Global
