#include "modules/communication/ClusterFileParser.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "framework/FileUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

namespace {

namespace fs = std::filesystem;

// True when the folder itself or a folder below it (not following links, hidden folders
// skipped, depth limited like the framework's searches) has the cluster output name.
bool HoldsClusterFolder(const fs::path& folder, int depth)
{
    if (folder.filename() == ClusterFileParser::CLUSTER_OUTPUT_FOLDER) {
        return true;
    }
    if (depth >= FileUtil::MAX_SEARCH_DEPTH) {
        return false;
    }
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (name.empty() || name.front() == '.' || it->is_symlink(typeError) || !it->is_directory(typeError)) {
            continue;
        }
        if (HoldsClusterFolder(it->path(), depth + 1)) {
            return true;
        }
    }
    return false;
}

std::mutex& StepsMutex()
{
    static std::mutex mutex;
    return mutex;
}

ClusterFileParser::Steps& StepsSlot()
{
    static ClusterFileParser::Steps steps;
    return steps;
}

}  // namespace

bool ClusterFileParser::CheckCluster(const std::string& path)
{
    if (FileUtil::IsDirectory(path) && HoldsClusterFolder(FileUtil::ConvertToLongPathW(path), 0)) {
        Server::ServerLog::Info("this folder is cluster_analysis_output, Check Cluster is true");
        return true;
    }
    Server::ServerLog::Info("FindFolders is empty, Check Cluster is false");
    return false;
}

ClusterFileParser::ClusterFileParser(std::string clusterPath, std::shared_ptr<ClusterParseContext> context,
                                     std::string clusterId)
    : clusterPath(std::move(clusterPath)), context(std::move(context)), clusterId(std::move(clusterId))
{
}

bool ClusterFileParser::InitClusterDatabase()
{
    clusterDbPath = FileUtil::JoinPath(clusterPath, CLUSTER_DB_NAME);
    const auto fill = CurrentSteps().fillClusterDatabase;
    if (fill) {
        return fill(*this);
    }
    Server::ServerLog::Error("Cluster database building is not available. path:", clusterPath);
    return false;
}

bool ClusterFileParser::ParseTextClusterFiles() const
{
    const auto parse = CurrentSteps().parseTextClusterFiles;
    if (parse) {
        return parse(*this);
    }
    Server::ServerLog::Error("Cluster file parsing is not available. path:", clusterPath);
    return false;
}

bool ClusterFileParser::ParseClusterFiles() const
{
    Server::ServerLog::Error("Cluster file parsing is not available. path:", clusterPath);
    return false;
}

void ClusterFileParser::SetStepsForTesting(Steps steps)
{
    std::lock_guard<std::mutex> guard(StepsMutex());
    StepsSlot() = std::move(steps);
}

ClusterFileParser::Steps ClusterFileParser::CurrentSteps()
{
    std::lock_guard<std::mutex> guard(StepsMutex());
    return StepsSlot();
}

}  // namespace Vorn::Module::Timeline
