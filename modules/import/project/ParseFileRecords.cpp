// Parse-file records of a project: the root record, the registry of record makers, the path
// helpers, and the records of ranks with their device ids.

#include <algorithm>
#include <exception>
#include <regex>

#include "common/CsvUtil.h"
#include "common/SafeFile.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/global/ProjectExplorerManager.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/ProjectParserJson.h"
#include "modules/import/project/ProjectFileHelpers.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"

namespace Vorn::Module {

namespace {

constexpr int32_t NEW_IMPORT_ACTION = 1;
constexpr int64_t DEVICE_SPLIT_TYPE = 6;
const char* const STEP_TRACE_CSV_PATTERN = "^step_trace_time.csv$";
const char* const ANALYSIS_DB_NAME = "analysis.db";

const std::regex& CollectionFolderPattern()
{
    static const std::regex pattern("^PROF_", std::regex::ECMAScript);
    return pattern;
}

const std::regex& DeviceFolderPattern()
{
    static const std::regex pattern("^device_([0-9]+)$", std::regex::ECMAScript);
    return pattern;
}

std::vector<std::string> SubFolderNames(const std::string& folder)
{
    std::vector<std::string> folders;
    std::vector<std::string> files;
    FileUtil::ListFiles(folder, folders, files, false);
    return folders;
}

std::vector<std::string> ToList(const std::set<std::string>& ids)
{
    return {ids.begin(), ids.end()};
}

}  // namespace

// ---- Root record and makers ----

void ProjectParserBase::MakeParseFileInfo(Global::ProjectExplorerInfo& project,
                                          const std::vector<std::string>& /*parsePaths*/, bool /*ignored*/)
{
    auto root = std::make_shared<Global::ParseFileInfo>();
    root->parseFilePath = project.fileName;
    root->subId = project.fileName;
    root->fileDir = FileUtil::GetFileName(project.fileName);
    root->projectType = project.projectType;
    root->type = 0;
    project.children.push_back(root);
    project.subIdIndex.emplace(root->subId, root);
}

ParseFileInfoMakerRegistry::ParseFileInfoMakerRegistry()
{
    makers.emplace(PROJECT_TYPE_NOT_RECOGNISED, [](Global::ProjectExplorerInfo& project,
                                                   const std::vector<std::string>& paths) {
        ProjectParserBase::MakeParseFileInfo(project, paths);
    });
    makers.emplace(PROJECT_TYPE_JSON, &ProjectParserJson::BuildTextParseFileInfos);
    makers.emplace(PROJECT_TYPE_GRAPH_DEBUG_JSON, &ProjectParserJson::BuildTextParseFileInfos);
}

ParseFileInfoMakerRegistry& ParseFileInfoMakerRegistry::Instance()
{
    static ParseFileInfoMakerRegistry instance;
    return instance;
}

bool ParseFileInfoMakerRegistry::Register(int32_t kind, Maker maker)
{
    std::lock_guard<std::mutex> guard(mutex);
    return makers.emplace(kind, std::move(maker)).second;
}

ParseFileInfoMakerRegistry::Maker ParseFileInfoMakerRegistry::Find(int32_t kind) const
{
    std::lock_guard<std::mutex> guard(mutex);
    const auto found = makers.find(kind);
    return found != makers.end() ? found->second : Maker();
}

// ---- Path helpers ----

bool ProjectParserBase::IsClusterProject(int32_t projectAction, int64_t code, const std::string& projectName)
{
    if (IsClusterProjectCode(code)) {
        return true;
    }
    if (projectAction != NEW_IMPORT_ACTION) {
        return false;
    }
    const auto stored = Global::ProjectExplorerManager::Instance().QueryProjectExplorerInfo(projectName, {});
    return IsClusterProjectCode(Global::ProjectExplorerManager::GetCommonProjectType(stored));
}

std::vector<std::string> ProjectParserBase::ListAncestorFolders(const std::string& root, const std::string& path)
{
    std::vector<std::string> folders;
    if (path == root) {
        return folders;
    }
    for (std::string folder = FileUtil::GetParentPath(path); !folder.empty() && folder != root;
         folder = FileUtil::GetParentPath(folder)) {
        folders.push_back(folder);
    }
    return folders;
}

std::pair<std::string, std::string> ProjectParserBase::LastEntryPair(const std::vector<std::string>& list)
{
    if (list.empty()) {
        return {};
    }
    return {list.back(), list.back()};
}

// ---- Rank records and device ids ----

void ProjectParserBase::AddRankParseFile(Global::ProjectExplorerInfo& project, const ParseFilePtr& record)
{
    AddRankParseFileOfDevices(project, record, FindDeviceFolderIds(FileUtil::GetParentPath(record->parseFilePath)));
}

const std::vector<std::string>& DeviceFolderIdsByFolder::Of(const std::string& folder)
{
    auto found = idsOf.find(folder);
    if (found == idsOf.end()) {
        found = idsOf.emplace(folder, ProjectParserBase::FindDeviceFolderIds(folder)).first;
    }
    return found->second;
}

void AddRankParseFileOfDevices(Global::ProjectExplorerInfo& project, const ProjectParserBase::ParseFilePtr& record,
                               const std::vector<std::string>& devices)
{
    const auto ids = ProjectParserBase::FindStepTraceDeviceIds(project, record->parseFilePath);
    if (devices.size() > 1 && ids.size() > 1) {
        for (const auto& id : ids) {
            auto device = std::make_shared<Global::ParseFileInfo>();
            device->clusterPath = record->clusterPath;
            device->parseFilePath = record->parseFilePath;
            device->fileId = record->fileId;
            device->rankId = id;
            device->deviceId = id;
            device->subId = FileUtil::JoinPath(record->subId, id);
            device->type = DEVICE_SPLIT_TYPE;
            device->projectType = project.projectType;
            project.AddParseFileInfo(device);
        }
        return;
    }
    if (!ids.empty()) {
        record->deviceId = ids.front();
    } else if (devices.empty()) {
        record->deviceId = record->rankId;
    } else {
        record->deviceId = devices.back();
    }
    project.AddParseFileInfo(record);
}

std::vector<std::string> ProjectParserBase::FindDeviceFolderIds(const std::string& folder)
{
    const auto names = SubFolderNames(folder);
    const auto collection = std::find_if(names.begin(), names.end(), [](const std::string& name) {
        return std::regex_search(FileUtil::GetFileName(name), CollectionFolderPattern());
    });
    const auto listed = collection != names.end() ? SubFolderNames(FileUtil::JoinPath(folder, *collection)) : names;
    std::vector<std::string> ids;
    for (const auto& name : listed) {
        std::smatch match;
        if (std::regex_match(name, match, DeviceFolderPattern())) {
            ids.push_back(match[1].str());
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::string> ProjectParserBase::FindStepTraceDeviceIds(const Global::ProjectExplorerInfo& project,
                                                                   const std::string& path)
{
    if (project.projectType == ProjectCode::DB || project.projectType == ProjectCode::DB_CLUSTER) {
        const auto databases = FileUtil::FindFilesWithFilter(path, ANALYSIS_DB_NAME);
        return databases.empty() ? std::vector<std::string>() : ToList(QueryStepTraceTableDeviceIds(databases.front()));
    }
    // Compiled once: every rank of a project asks.
    static const std::regex pattern(STEP_TRACE_CSV_PATTERN, std::regex::ECMAScript);
    const auto candidates = FileUtil::FindFilesByRegex(path, pattern);
    return candidates.empty() ? std::vector<std::string>() : ToList(ReadStepTraceCsvDeviceIds(candidates.front()));
}

std::set<std::string> ProjectParserBase::ReadStepTraceCsvDeviceIds(const std::string& csvPath)
{
    std::set<std::string> ids;
    auto file = OpenCsvFileSafely(csvPath);
    if (!file.is_open()) {
        Server::ServerLog::Error("Failed to open step_trace_time.csv. filePath:", csvPath);
        return ids;
    }
    std::string line;
    std::getline(file, line);
    const auto header = StringUtil::SplitCsvLine(line);
    const auto column = std::find(header.begin(), header.end(), "Device_id");
    if (column == header.end()) {
        Server::ServerLog::Info("No DeviceId col in step_trace_time.csv.");
        return ids;
    }
    const auto index = static_cast<size_t>(column - header.begin());
    while (std::getline(file, line)) {
        const auto fields = StringUtil::SplitCsvLine(line);
        if (index < fields.size() && !fields[index].empty()) {
            ids.insert(fields[index]);
        }
    }
    return ids;
}

std::set<std::string> ProjectParserBase::QueryStepTraceTableDeviceIds(const std::string& dbPath)
{
    std::set<std::string> ids;
    try {
        // A private connection, not one of the manager's pools; it never creates the file.
        FullDb::DbTraceDataBase database(std::make_shared<std::recursive_mutex>());
        if (database.OpenDb(dbPath, false)) {
            database.QueryStepTraceDeviceIds(ids);
        }
    } catch (const std::exception& error) {
        Server::ServerLog::Error("Failed to query deviceId from StepTraceTimeTable. dbPath:", dbPath, ", error:",
                                 error.what());
    }
    return ids;
}

bool ProjectParserBase::IsRankFolder(const std::vector<std::string>& folders)
{
    if (folders.empty()) {
        return false;
    }
    try {
        static const std::regex pattern("^rank_[0-9]+$", std::regex::ECMAScript);
        return std::regex_search(FileUtil::GetFileName(folders.back()), pattern);
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<ProjectParserBase::ParseFilePtr> ProjectParserBase::ClusterRecordsOf(
    const std::vector<Global::ProjectExplorerInfo>& projects)
{
    constexpr int64_t textClusterCode = 3;
    constexpr int64_t dbClusterCode = 6;
    constexpr int64_t clusterRecordType = 1;
    std::vector<ParseFilePtr> clusters;
    for (const auto& project : projects) {
        if (project.projectType == textClusterCode || project.projectType == dbClusterCode) {
            const auto found = project.GetClusterParseFiles();
            clusters.insert(clusters.end(), found.begin(), found.end());
        }
    }
    if (!clusters.empty()) {
        return clusters;
    }
    for (const auto& project : projects) {
        auto record = std::make_shared<Global::ParseFileInfo>();
        record->parseFilePath = project.fileName;
        record->clusterPath = project.fileName;
        record->type = clusterRecordType;
        record->children = project.dataFiles;
        clusters.push_back(std::move(record));
    }
    return clusters;
}

}  // namespace Vorn::Module
