// The project type, the parse paths and the parse-file records of a profiler-database
// project, and its import.

#include "modules/import/project/ProjectParserDb.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <utility>

#include "common/ParseStatusManager.h"
#include "common/StringUtil.h"
#include "database/DataBaseManager.h"
#include "framework/BaseModule.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/global/ProjectExplorerManager.h"
#include "modules/import/fulldb/FullDbParser.h"
#include "modules/import/project/ProjectFileHelpers.h"
#include "modules/numa/DbPlatformDataBase.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/engine/TimeRangeRebuild.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

namespace {

using Timeline::DataBaseManager;

constexpr int32_t FLAG_VENDOR = 0;
constexpr int32_t FLAG_FRAMEWORK = 1;
constexpr int64_t CLUSTER_RECORD_TYPE = 1;
constexpr int64_t FOLDER_RECORD_TYPE = 3;
constexpr const char* PLATFORM_DB_NAME = "platform.db";

// Runs during static initialization, so database projects find their record maker through the
// registry without naming this class.
[[maybe_unused]] const bool MAKER_REGISTERED =
    ParseFileInfoMakerRegistry::Instance().Register(PROJECT_TYPE_DB, &ProjectParserDb::BuildDbParseFileInfos);

// Records both facts about a file, that it holds a database and which kind of profiler wrote it.
void MarkProfilerDb(const std::string& path, int32_t flag)
{
    auto& manager = DataBaseManager::Instance();
    manager.SetDataType(Timeline::DataType::DB, path);
    manager.SetFileFlag(flag, path);
}

// The framework databases: PyTorch ones, or else those of the vendor's AI framework.
std::vector<std::string> FindFrameworkDbFiles(const std::string& path)
{
    auto found = ProjectParserDb::FindDbFiles(path, ProjectParserDb::PYTORCH_DB_PATTERN);
    return found.empty() ? ProjectParserDb::FindDbFiles(path, ProjectParserDb::FRAMEWORK_DB_PATTERN) : found;
}

}  // namespace

// ---- Files ----

std::vector<std::string> ProjectParserDb::FindDbFiles(const std::string& path, const char* pattern)
{
    // The name patterns are searched in a file name, so anything may come before them.
    return FileUtil::FindFilesByNamePattern(path, pattern);
}

// More than one profiler database makes a cluster, whichever kinds they are: one framework and one
// vendor database already count as two. With one or none, a cluster database decides. An empty
// path is a single project.
int64_t ProjectParserDb::GetProjectType(const std::string& path)
{
    if (path.empty()) {
        return CODE_SINGLE;
    }
    const auto framework = FindFrameworkDbFiles(path);
    const auto vendor = FindDbFiles(path, VENDOR_DB_PATTERN);
    if (framework.size() + vendor.size() > 1) {
        return CODE_CLUSTER;
    }
    return FindDbFiles(path, CLUSTER_DB_PATTERN).empty() ? CODE_SINGLE : CODE_CLUSTER;
}

// Returns the paths to parse and marks `path` as a database source. Framework databases take
// precedence, and vendor ones are used when there are none. With neither, `error` is set but the
// path itself is still returned, so the list is not empty.
std::vector<std::string> ProjectParserDb::GetParseFiles(const std::string& path, std::string& error)
{
    DataBaseManager::Instance().SetDataType(Timeline::DataType::DB, path);
    const auto framework = FindFrameworkDbFiles(path);
    const auto vendor = FindDbFiles(path, VENDOR_DB_PATTERN);
    if (framework.empty() && vendor.empty()) {
        error = NO_DB_FILES_TEXT;
        Server::ServerLog::Info(NO_DB_FILES_TEXT);
        return {path};
    }
    DataBaseManager::Instance().SetFileFlag(framework.empty() ? FLAG_VENDOR : FLAG_FRAMEWORK, path);
    const auto& taken = framework.empty() ? vendor : framework;
    // A file stands for itself, whereas databases found in a folder are replaced by their parent
    // folders. Two databases in /p/a and one in /p/b give /p/a and /p/b, in the order of finding;
    // the set just filters repeats.
    const bool isFile = FileUtil::IsRegularFile(path);
    // Each folder once: a folder of two databases is one parse target.
    std::vector<std::string> files;
    std::set<std::string> seen;
    for (const auto& database : taken) {
        std::string entry = isFile ? database : FileUtil::GetParentPath(database);
        if (seen.insert(entry).second) {
            files.push_back(std::move(entry));
        }
    }
    return files;
}

// Lists the profiler databases behind a parse path and marks them for the database manager, so
// calling it has an effect beyond the result. For a folder, the first kind with a match is taken
// alone.
std::vector<std::string> ProjectParserDb::FindProfilerDbFiles(const std::string& path)
{
    if (FileUtil::IsDirectory(path)) {
        // The order is the precedence: vendor databases come first here, while GetParseFiles
        // prefers framework ones. A folder with both kinds is thus listed by GetParseFiles for its
        // framework database but yields its vendor databases here.
        const std::vector<std::pair<const char*, int32_t>> kinds = {
            {VENDOR_DB_PATTERN, FLAG_VENDOR}, {FRAMEWORK_DB_PATTERN, FLAG_FRAMEWORK}, {PYTORCH_DB_PATTERN, FLAG_FRAMEWORK}};
        for (const auto& [pattern, flag] : kinds) {
            const auto found = FindDbFiles(path, pattern);
            if (found.empty()) {
                continue;
            }
            for (const auto& file : found) {
                MarkProfilerDb(file, flag);
            }
            return found;
        }
        return {};
    }
    const std::string name = FileUtil::GetFileName(path);
    // The platform database is not a profiler database, so importing it directly gives an empty
    // list and leaves it unmarked.
    if (name == PLATFORM_DB_NAME) {
        return {};
    }
    static const std::regex monitorPattern(MONITOR_DB_PATTERN, std::regex::ECMAScript);
    // The whole name has to match, unlike the folder search, which accepts the pattern anywhere in
    // a name. Other files get their data type but no flag here.
    if (std::regex_match(name, monitorPattern)) {
        DataBaseManager::Instance().SetFileFlag(FLAG_FRAMEWORK, path);
    }
    DataBaseManager::Instance().SetDataType(Timeline::DataType::DB, path);
    return {path};
}

// Falls back to the path itself, so a folder without profiler databases is its own representative.
// For a folder, the lookup also marks the databases it finds.
std::string ProjectParserDb::GetRepresentativeDbFile(const std::string& path)
{
    if (!FileUtil::IsDirectory(path)) {
        return path;
    }
    const auto found = FindProfilerDbFiles(path);
    return found.empty() ? path : found.front();
}

// ---- Records ----

void ProjectParserDb::BuildDbParseFileInfos(Global::ProjectExplorerInfo& project,
                                            const std::vector<std::string>& parsePaths)
{
    MakeParseFileInfo(project, parsePaths);
    // Shared by the whole loop, so that sibling parse paths do not list their common parent folder
    // again.
    DeviceFolderIdsByFolder deviceFolders;
    for (const auto& path : parsePaths) {
        AddDbParseFileInfo(project, path, deviceFolders);
    }
}

// Files one parse path in the project's tree. A file imported by itself goes directly below the
// root, and a folder inside a cluster gets a cluster record first. Everything but the single file
// is then handed on with the device ids of its parent folder.
void ProjectParserDb::AddDbParseFileInfo(Global::ProjectExplorerInfo& project, const std::string& parsePath,
                                         DeviceFolderIdsByFolder& deviceFolders)
{
    const auto chain = ListAncestorFolders(project.fileName, parsePath);
    auto record = std::make_shared<Global::ParseFileInfo>();
    record->parseFilePath = parsePath;
    record->type = FOLDER_RECORD_TYPE;
    record->subId = parsePath;
    record->fileDir = FileUtil::GetFileName(parsePath);
    record->fileId = GetRepresentativeDbFile(parsePath);
    record->projectType = project.projectType;
    // The subId would equal the key of the project's root, so the record takes the plain file name
    // and hangs directly below that root.
    if (FileUtil::IsRegularFile(parsePath) && record->subId == project.fileName) {
        record->subId = FileUtil::GetFileName(parsePath);
        project.AddChildParseFileInfo(project.fileName, 0, record);
        return;
    }
    // ListAncestorFolders leaves the parse path out; the chain here starts with it.
    std::vector<std::string> folders;
    // When the project folder is itself the parse path, the list stays empty and the record takes
    // the project's own name as its cluster.
    if (parsePath != project.fileName) {
        folders.push_back(parsePath);
        folders.insert(folders.end(), chain.begin(), chain.end());
    }
    if (folders.size() >= 2 && !IsRankFolder(folders)) {
        const std::string cluster = folders.back();
        // Other records may be indexed under the same path, so just one of the cluster type counts
        // as known. The first rank of a cluster creates the record, and the ranks after it find it
        // and add no second one.
        const auto [first, last] = project.subIdIndex.equal_range(cluster);
        const bool known = std::any_of(first, last, [](const auto& entry) { return entry.second->type == CLUSTER_RECORD_TYPE; });
        if (!known) {
            auto clusterRecord = std::make_shared<Global::ParseFileInfo>();
            clusterRecord->subId = cluster;
            clusterRecord->parseFilePath = cluster;
            clusterRecord->type = CLUSTER_RECORD_TYPE;
            clusterRecord->clusterPath = FileUtil::GetFileName(cluster);
            clusterRecord->fileDir = clusterRecord->clusterPath;
            clusterRecord->projectType = project.projectType;
            project.AddChildParseFileInfo(project.fileName, 0, clusterRecord);
        }
        record->clusterPath = FileUtil::GetFileName(cluster);
    } else {
        record->clusterPath = FileUtil::GetFileName(project.fileName);
    }
    AddRankParseFileOfDevices(project, record, deviceFolders.Of(FileUtil::GetParentPath(record->parseFilePath)));
}

// ---- Import ----

// Files read before in this view (imported again, or replaced in place) start from no time of
// their earlier reading: their bounds are what their new parse registers. A rank id may have
// been another file's, so every planned rank's bounds go; a file unchanged since gives its
// ranks the very bounds its parse will register, so they are registered again here: the views
// asked between the reply and the parse keep their time origin and answer as they did before
// the import.
void ProjectParserDb::ForgetEarlierTimes(const RankPlan& plan, const std::set<std::string>& unchanged)
{
    // Times are kept under database paths and under rank ids, so both kinds of id are collected.
    // Everything is forgotten before anything is registered again; in a single pass, a later
    // database could wipe bounds just restored for an id they share.
    std::set<std::string> ids;
    for (const auto& [host, databases] : plan) {
        for (const auto& [dbPath, rankIds] : databases) {
            ids.insert(dbPath);
            ids.insert(rankIds.begin(), rankIds.end());
        }
    }
    Timeline::ForgetTimesOf(ids);
    for (const auto& [host, databases] : plan) {
        for (const auto& [dbPath, rankIds] : databases) {
            if (unchanged.count(dbPath) == 0) {
                continue;
            }
            const auto database =
                std::dynamic_pointer_cast<FullDb::DbTraceDataBase>(Timeline::GetTraceDatabaseByResolvedId(dbPath));
            for (const std::string& rankId : rankIds) {
                // A database that cannot be had as a trace database is passed over; its ranks get
                // their bounds when the parse runs.
                if (database) {
                    database->UpdateSessionTime(rankId);
                }
            }
        }
    }
}

// Plans the ranks, fills the reply, then starts the parses or leaves them pending. Refused files
// become failure events and do not stop the others. With no projects, the reply falls back to the
// single type.
void ProjectParserDb::Parser(std::vector<Global::ProjectExplorerInfo>& projects, Protocol::ImportActionRequest& request,
                             Protocol::ImportActionResponse& response)
{
    ModuleRequestHandler::SetBaseResponse(request, response);
    RefusedFiles refused;
    std::set<std::string> unchanged;
    RankPlan plan = BuildRankPlan(projects, std::nullopt, &refused, nullptr, &unchanged);
    // One message per file that cannot be read, after the reply that lists the cards.
    for (const auto& [file, reason] : refused) {
        SendParseFailEventAfterResponse(file, file, "Cannot import " + file + ": " + reason + ".");
    }
    FillImportResponse(plan, response, projects.empty() ? CODE_SINGLE : projects.front().projectType);
    // Has to come before any StartParse below, since clearing later could erase the bounds a
    // running parse has just registered.
    ForgetEarlierTimes(plan, unchanged);
    // Attached before the first parse starts, so that the end of a quick one is not missed.
    AttachParseEndHandler();
    response.command = "import/action";
    response.moduleName = MODULE_TIMELINE;
    const int64_t code = Global::ProjectExplorerManager::GetCommonProjectType(projects);
    const std::string firstName = projects.empty() ? std::string() : projects.front().projectName;
    response.isCluster = IsClusterProject(request.params.projectAction, code, firstName);
    if (!projects.empty()) {
        MergeProjectTree(response.children, projects.front().children);
    }
    for (const auto& project : projects) {
        if (!Global::ProjectExplorerManager::Instance().SaveParseFileInfo(project.projectName, project.dataFiles)) {
            Server::ServerLog::Error("Failed to update project in parsing");
        }
    }
    for (const auto& [host, databases] : plan) {
        for (const auto& [dbPath, rankIds] : databases) {
            // A pending import stores a card under the first rank id, so a plan entry needs at
            // least one. Otherwise, one parse covers all ranks of the database.
            if (response.isPending) {
                ParseStatusManager::Instance().SetParseCard(rankIds.front(), ParseCardInfo{0, {dbPath}});
            } else {
                FullDb::FullDbParser::Instance().StartParse(rankIds, dbPath);
            }
        }
    }
    StartClusterTasks(projects, response.isCluster, code);
    // Collects the rank and database pairs to ask for NUMA data, from the reply and from the
    // stored project. The set drops repeats: (r0, /d/a.db) from both sources is kept once, while a
    // stored file id adds the separate pair ("", /d/a.db).
    std::set<std::pair<std::string, std::string>> pairs;
    for (const auto& entry : response.result) {
        if (!entry.rankId.empty() || !entry.dbPath.empty()) {
            pairs.emplace(entry.rankId, entry.dbPath);
        }
    }
    for (const auto& stored : Global::ProjectExplorerManager::Instance().QueryProjectExplorerInfo(
             request.params.projectName, {})) {
        for (const auto& record : stored.dataFiles) {
            if (!record->rankId.empty() || !record->fileId.empty()) {
                pairs.emplace(record->rankId, record->fileId);
            }
        }
        for (const auto& fileId : stored.fileId) {
            pairs.emplace("", fileId);
        }
    }
    // A refused file was never opened: there is no database to ask.
    std::erase_if(pairs, [&refused](const auto& pair) {
        return std::any_of(refused.begin(), refused.end(), [&pair](const auto& file) { return file.first == pair.second; });
    });
    // The search stops at the first pair that has a NUMA database, so the remaining ones are not
    // looked up.
    response.hasNumaData = std::any_of(pairs.begin(), pairs.end(), [](const auto& pair) {
        return Numa::GetNumaDatabase(RankId(pair.first), DbPath(pair.second)) != nullptr;
    });
}

}  // namespace Vorn::Module
