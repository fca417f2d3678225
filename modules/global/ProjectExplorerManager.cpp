/*
 * Keeps project entries and their parse-file rows in a SQLite file and answers questions about
 * them from what is stored there. InitDatabase opens the file on demand and brings its tables up
 * to date; apart from SaveParseFileInfo, the operations that run statements call it first. A save
 * writes the entry, reads its row id back and hands that id to the file records. A read goes the
 * other way: entries, then their rows, then BuildParseFileTree, whose trees also feed the cluster
 * checks and the deletion of single files. Multi-step writes use a local Transaction, so an early
 * return undoes them.
 */
#include "modules/global/ProjectExplorerManager.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "common/StringUtil.h"
#include "database/StorageFaults.h"
#include "framework/FileUtil.h"
#include "framework/ParamsParser.h"
#include "framework/ServerLog.h"
#include "modules/global/ProjectTypeCategory.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/ProjectParserJson.h"

namespace Vorn::Module::Global {

using Server::ServerLog;

namespace {

constexpr const char kDatabaseFileName[] = "system_memory.db";
constexpr const char kDragImportType[] = "drag";

// Project type codes, compared with an entry's projectType. kDbProject doubles as a node kind in
// BuildParseFileTree, where 0 marks a top-level file.
constexpr int64_t kDbProject = 0;
constexpr int64_t kJsonClusterProject = 3;
constexpr int64_t kJsonProject = 5;
constexpr int64_t kDbClusterProject = 6;
constexpr int64_t kMonitorProject = 8;
constexpr int64_t kFtraceProject = 13;
// Exclusive bound on the node kind: kind 3 and above enter an entry's dataFiles, while kind 2
// stays out.
constexpr int64_t kDataFileKindAbove = 2;

// A transaction on the system database that rolls back unless committed. A failed BEGIN
// leaves nothing to protect the work, so the caller gives up before writing.
class Transaction {
public:
    explicit Transaction(SystemMemoryDatabase& database) : database(database), begun(database.BeginTransaction()) {}
    // Covers the early returns of the callers. The object is declared after their lock guard and
    // so destroyed before it, which keeps the rollback under the mutex.
    ~Transaction()
    {
        if (begun && !finished) {
            database.Rollback();
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool Begun() const { return begun; }

    // False, after rolling back, when the commit fails.
    bool Commit()
    {
        // Set before the attempt: a failed commit is rolled back right here, and the destructor
        // must not roll back a second time.
        finished = true;
        if (database.Commit()) {
            return true;
        }
        database.Rollback();
        return false;
    }

private:
    SystemMemoryDatabase& database;
    bool begun = false;
    bool finished = false;
};

bool IsDbLikeProject(int64_t code)
{
    return code == kDbProject || code == kDbClusterProject || code == kMonitorProject;
}

bool IsJsonProject(int64_t code)
{
    return code == kJsonClusterProject || code == kJsonProject;
}

// Compares the categories of two type codes. A code without a category is incompatible with
// everything, itself included.
int32_t CategoryRule(int64_t newType, int64_t existingType)
{
    const auto newCategory = ProjectTypeCategory(newType);
    const auto existingCategory = ProjectTypeCategory(existingType);
    if (!newCategory.has_value() || !existingCategory.has_value()) {
        return ProjectExplorerManager::INCOMPATIBLE;
    }
    return *newCategory == *existingCategory ? ProjectExplorerManager::COMPATIBLE
                                             : ProjectExplorerManager::INCOMPATIBLE;
}

// Every file record the entry carries, each once: the subId index first, then data files
// and top-level nodes that the index lacks.
ParseFileList FilesToStore(const ProjectExplorerInfo& project)
{
    ParseFileList files;
    // Identity is the record's address: one record reached through several lists is taken once,
    // while two records with equal paths are both kept.
    std::unordered_set<const ParseFileInfo*> seen;
    auto take = [&files, &seen](const std::shared_ptr<ParseFileInfo>& file) {
        if (file != nullptr && seen.insert(file.get()).second) {
            files.push_back(file);
        }
    };
    for (const auto& [subId, file] : project.subIdIndex) {
        take(file);
    }
    for (const auto& file : project.dataFiles) {
        take(file);
    }
    // Takes top-level nodes without descending. Deeper nodes come in through the subId index,
    // where BuildParseFileTree enters each file it places.
    for (const auto& file : project.children) {
        take(file);
    }
    return files;
}

}  // namespace

// Built on the first call, which C++ makes thread-safe for a local static. Building it opens no
// file; that waits for InitDatabase.
ProjectExplorerManager& ProjectExplorerManager::Instance()
{
    static ProjectExplorerManager instance;
    return instance;
}

ProjectExplorerManager::ProjectExplorerManager() = default;

// pathFixed keeps InitDatabase from replacing this path with the one in the log folder.
ProjectExplorerManager::ProjectExplorerManager(const std::string& databaseFile)
    : databasePath(databaseFile), pathFixed(true)
{
}

ProjectExplorerManager::~ProjectExplorerManager() = default;

// Adds a slash only where one is needed: "/logs" and "/logs/" both give "/logs/system_memory.db".
// A trailing backslash counts as a separator too.
std::string ProjectExplorerManager::BuildDatabasePath(const std::string& logFolder)
{
    if (logFolder.empty() || logFolder.back() == '/' || logFolder.back() == '\\') {
        return logFolder + kDatabaseFileName;
    }
    return logFolder + "/" + kDatabaseFileName;
}

// For the process-wide instance this is empty until InitDatabase has run once.
std::string ProjectExplorerManager::GetDatabasePath()
{
    std::lock_guard<std::recursive_mutex> guard(*lock);
    return databasePath;
}

void ProjectExplorerManager::LogOpenFailure()
{
    ServerLog::Error("Failed to open database. path:", databasePath);
}

bool ProjectExplorerManager::InitDatabase()
{
    std::lock_guard<std::recursive_mutex> guard(*lock);
    if (database == nullptr) {
        // The log folder is read once, when the database object is created, so a later change of
        // the option does not move the database.
        if (!pathFixed) {
            databasePath = BuildDatabasePath(Server::ParamsParser::Instance()->GetOption().logPath);
        }
        // Hands over the manager's own mutex. It has to be recursive, because methods that already
        // hold it call into the database object and into each other.
        database = std::make_unique<SystemMemoryDatabase>(lock);
    }
    if (database->IsOpen()) {
        return true;
    }
    // The object outlives a failed open, so as long as the connection is not open the next call
    // comes back here and retries the same path.
    if (!database->OpenDb(databasePath, false)) {
        return false;
    }
    // Old tables must go before CreateTables runs, or the new schema would meet tables laid out
    // for another version.
    if (database->IsVersionChanged() && !database->DropAllTables()) {
        return false;
    }
    // The chain stops at the first failure, so the version is stamped only after the tables have
    // been created.
    return database->SetConfig() && database->CreateTables() && database->SetUserVersion("");
}

// Tries the most concrete cause first: a refusal to write at the path, then a storage fault
// recorded for it, and last the text kept by SaveProjectExplorerInfo.
std::string ProjectExplorerManager::DescribeSaveFailure()
{
    std::lock_guard<std::recursive_mutex> guard(*lock);
    if (std::string refusal = FileUtil::InPlaceWriteRefusal(databasePath); !refusal.empty()) {
        return refusal;
    }
    if (std::string fault = StorageFaults::Instance().Describe(databasePath); !fault.empty()) {
        return fault;
    }
    return saveFailure.empty() ? std::string("see the log") : saveFailure;
}

bool ProjectExplorerManager::SaveProjectExplorerInfo(ProjectExplorerInfo& project, bool replace)
{
    std::lock_guard<std::recursive_mutex> guard(*lock);
    const bool saved = SaveInTransaction(project, replace);
    if (!saved) {
        saveFailure = database != nullptr ? database->GetErrorMessage() : std::string();
        // This is SQLite's message when its latest call succeeded. It would mislead as a reason,
        // so it is dropped and DescribeSaveFailure falls back to "see the log".
        if (saveFailure == "not an error") {
            saveFailure.clear();
        }
    }
    return saved;
}

bool ProjectExplorerManager::SaveInTransaction(ProjectExplorerInfo& project, bool replace)
{
    // Drops faults recorded for this file earlier, so that DescribeSaveFailure does not blame this
    // save for an old one. Before the first open there is no path to forget.
    if (!databasePath.empty()) {
        StorageFaults::Instance().Forget(databasePath);
    }
    if (!InitDatabase()) {
        LogOpenFailure();
        return false;
    }
    // From here on each return of false rolls back, the replacing delete included, so a failed
    // save leaves the earlier entries in place.
    Transaction transaction(*database);
    if (!transaction.Begun()) {
        return false;
    }
    // Has to precede the save: it deletes by name and would otherwise take the new entry with it.
    if (replace && !database->DeleteProjects({project.projectName}, {})) {
        return false;
    }
    if (!SaveProjectAndFiles(project.projectName, project)) {
        return false;
    }
    return transaction.Commit();
}

bool ProjectExplorerManager::SaveProjectAndFiles(const std::string& projectName, ProjectExplorerInfo& project)
{
    if (!database->SaveProject(project)) {
        return false;
    }
    // The file rows need the entry's row id, which is found by reading the name's entries back and
    // matching type, name and file name. The name alone is not enough, since a project can have
    // several entries.
    const std::vector<ProjectExplorerInfo> rows = database->QueryProjects({projectName}, {});
    const auto stored = std::find_if(rows.begin(), rows.end(), [&project](const ProjectExplorerInfo& row) {
        return row.projectType == project.projectType && row.projectName == project.projectName &&
               row.fileName == project.fileName;
    });
    if (stored == rows.end()) {
        return false;
    }
    ParseFileList files = FilesToStore(project);
    for (const auto& file : files) {
        // Written into the shared records, so copies of the entry see the id as well. The entry's
        // own id field is not set here.
        file->projectExplorerId = stored->id;
    }
    return database->SaveParseFiles(files);
}

// The name is only checked for being empty; what ties a row to its entry is the projectExplorerId
// in the record. An empty list counts as failure.
bool ProjectExplorerManager::SaveParseFileInfo(const std::string& projectName, const ParseFileList& files)
{
    std::lock_guard<std::recursive_mutex> guard(*lock);
    if (projectName.empty() || files.empty() || database == nullptr) {
        return false;
    }
    return database->SaveParseFiles(files);
}

void ProjectExplorerManager::UpdateProjectFileId(const std::string& projectName,
                                                 const std::map<std::string, std::vector<std::string>>& files)
{
    std::lock_guard<std::recursive_mutex> guard(*lock);
    if (projectName.empty()) {
        return;
    }
    if (!InitDatabase()) {
        LogOpenFailure();
        return;
    }
    Transaction transaction(*database);
    for (const auto& [fileName, fileIds] : files) {
        // The ids are stored as one comma-separated text: "a" and "b" become "a,b".
        database->UpdateFileId(projectName, fileName, StringUtil::Join(fileIds, ","));
    }
    if (transaction.Begun()) {
        transaction.Commit();
    }
}

bool ProjectExplorerManager::RenameProject(const std::string& oldProjectName, const std::string& newProjectName)
{
    std::lock_guard<std::recursive_mutex> guard(*lock);
    if (!InitDatabase()) {
        LogOpenFailure();
        return false;
    }
    return database->UpdateProjectName(oldProjectName, newProjectName);
}

std::vector<ProjectExplorerInfo> ProjectExplorerManager::QueryProjectExplorerInfo(
    const std::string& projectName, const std::vector<std::string>& parseFilePaths)
{
    if (!InitDatabase()) {
        std::lock_guard<std::recursive_mutex> guard(*lock);
        LogOpenFailure();
        return {};
    }
    std::vector<std::string> names;
    if (!projectName.empty()) {
        names.push_back(projectName);
    }
    std::vector<ProjectExplorerInfo> rows = database->QueryProjects(names, {});
    std::vector<int64_t> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) {
        ids.push_back(row.id);
    }
    // One query fetches the rows of all the entries, grouped by entry id. When no entry was found,
    // the loop below has nothing to visit and the result is empty.
    std::map<int64_t, ParseFileList> files = database->QueryParseFiles(ids, parseFilePaths);
    std::vector<ProjectExplorerInfo> projects;
    for (auto& row : rows) {
        auto found = files.find(row.id);
        // An entry without matching rows is left out of the result, so a path filter also narrows
        // the list of entries.
        if (found == files.end()) {
            continue;
        }
        BuildParseFileTree(row, std::move(found->second));
        projects.push_back(std::move(row));
    }
    return projects;
}

// Example: kind 1 with subId "/d/c", then kind 3 with "/d/c/r0" and "/d/c/r1". The first finds the
// top level empty and stays there. "/d/c/r0" meets a front node of another kind, finds "/d/c" as
// its holder and lands in that node's empty children. "/d/c/r1" takes the same way down and stops
// because the level now starts with kind 3, which makes the two siblings.
void ProjectExplorerManager::BuildParseFileTree(ProjectExplorerInfo& project, ParseFileList files)
{
    // Lower kinds must already hang in the tree when higher ones look for their holder; unsorted,
    // a child could arrive before its parent and stay at the top level.
    std::stable_sort(files.begin(), files.end(),
                     [](const std::shared_ptr<ParseFileInfo>& a, const std::shared_ptr<ParseFileInfo>& b) {
                         return a->type < b->type;
                     });
    for (const auto& file : files) {
        // Not a stored column, so it is derived again on each load.
        file->fileDir = FileUtil::GetFileName(file->parseFilePath);
        if (file->type == kDbProject) {
            project.children.push_back(file);
        } else {
            // Points into the children of a node in the tree. Nothing is inserted during the
            // descent, so the pointer stays valid until the push_back after the loop.
            ParseFileList* level = &project.children;
            for (;;) {
                if (level->empty() || level->front()->type == file->type) {
                    break;
                }
                auto holder = std::find_if(level->begin(), level->end(), [&file](const auto& node) {
                    // An equal subId counts as holding, so a file of a higher kind can hang below
                    // a node that shares its subId. Where several nodes match, the first one wins.
                    return node->subId == file->subId || FileUtil::IsSubDir(node->subId, file->subId);
                });
                if (holder == level->end()) {
                    break;
                }
                level = &(*holder)->children;
            }
            level->push_back(file);
        }
        // A multimap, so files sharing a subId are all kept.
        project.subIdIndex.emplace(file->subId, file);
        if (file->type > kDataFileKindAbove) {
            project.dataFiles.push_back(file);
        }
    }
}

// Gathers the nodes in entry order. The list shares them with the entries' trees, so a change to
// one shows in both.
ParseFileList ProjectExplorerManager::CollectClusterParseFiles(const std::vector<ProjectExplorerInfo>& projects)
{
    ParseFileList clusters;
    for (const auto& project : projects) {
        if (IsClusterProjectType(project.projectType)) {
            ParseFileList found = project.GetClusterParseFiles();
            clusters.insert(clusters.end(), found.begin(), found.end());
        }
    }
    return clusters;
}

// Judged by the first entry that has parse-file rows. An unknown project and an invalid type code
// both answer false, the latter with a warning.
bool ProjectExplorerManager::IsClusterProject(const std::string& projectName)
{
    const std::vector<ProjectExplorerInfo> projects = QueryProjectExplorerInfo(projectName, {});
    if (projects.empty()) {
        return false;
    }
    const int64_t type = projects.front().projectType;
    if (!IsValidProjectType(type)) {
        ServerLog::Warn("Project type incorrect. project type is: ", type);
        return false;
    }
    return IsClusterProjectType(type);
}

bool ProjectExplorerManager::IsMultiClusterProject(const std::string& projectName)
{
    // An empty name would query the entries of all projects and judge whichever came first.
    if (projectName.empty()) {
        return false;
    }
    const std::vector<ProjectExplorerInfo> projects = QueryProjectExplorerInfo(projectName, {});
    if (projects.empty()) {
        return false;
    }
    const ProjectExplorerInfo& first = projects.front();
    // Type 3 alone qualifies: a type 6 project answers false however many cluster nodes it has.
    return first.projectType == kJsonClusterProject && first.GetClusterParseFiles().size() > 1;
}

int32_t ProjectExplorerManager::GetCommonProjectType(const std::vector<ProjectExplorerInfo>& projects)
{
    std::set<int64_t> types;
    for (const auto& project : projects) {
        if (!IsValidProjectType(project.projectType)) {
            ServerLog::Warn("Ignore project type. project type is: ", project.projectType);
            continue;
        }
        types.insert(project.projectType);
    }
    // 0 is also kDbProject, so an empty or wholly invalid list cannot be told apart from a list of
    // such projects.
    if (types.empty()) {
        return 0;
    }
    if (types.size() == 1) {
        return static_cast<int32_t>(*types.begin());
    }
    // Tested before the JSON pair, so it wins when both are present: 0, 3, 5 and 6 together give
    // 6.
    if (types.count(kDbProject) != 0 && types.count(kDbClusterProject) != 0) {
        return static_cast<int32_t>(kDbClusterProject);
    }
    if (types.count(kJsonClusterProject) != 0 && types.count(kJsonProject) != 0) {
        return static_cast<int32_t>(kJsonClusterProject);
    }
    // The set is ordered, so its first element is the smallest code: 5 and 13 give 5.
    return static_cast<int32_t>(*types.begin());
}

int32_t ProjectExplorerManager::DecideCompatibility(int64_t newType, const ProjectExplorerInfo& first,
                                                    const std::string& path,
                                                    const std::function<bool(const std::string&)>& isFtraceCandidate)
{
    const int64_t existingType = first.projectType;
    if (!IsValidProjectType(existingType)) {
        ServerLog::Error("Failed to cast project type. project type is: ", existingType);
        return CHECK_FAILED;
    }
    // A dragged-in project takes no further path, not even one of its own type. The type check
    // above comes first, so an invalid code is still reported as a failure.
    if (first.importType == kDragImportType) {
        return INCOMPATIBLE;
    }
    // True for the codes 3, 5 and 13.
    const bool newIsTraceLike = newType == kFtraceProject || IsJsonProject(newType);
    // An existing ftrace project accepts 3, 5, 13 and the database-like 0, 6 and 8 outright; for
    // other codes the categories decide.
    if (existingType == kFtraceProject) {
        if (newIsTraceLike || IsDbLikeProject(newType)) {
            return COMPATIBLE;
        }
        return CategoryRule(newType, existingType);
    }
    if (IsJsonProject(existingType)) {
        // Here the JSON file is the one already held, so first.fileName is examined and not the
        // new path. With existing type 5 and new type 0, a candidate gives COMPATIBLE at once;
        // otherwise the categories are compared.
        if (newIsTraceLike || (IsDbLikeProject(newType) && isFtraceCandidate(first.fileName))) {
            return COMPATIBLE;
        }
        return CategoryRule(newType, existingType);
    }
    if (newType == kFtraceProject) {
        return IsDbLikeProject(existingType) ? COMPATIBLE : CategoryRule(newType, existingType);
    }
    if (IsJsonProject(newType)) {
        // The mirror case: the JSON file is the new one, so `path` is examined. The type test
        // stands first, so the callback runs only against a database-like project.
        return IsDbLikeProject(existingType) && isFtraceCandidate(path) ? COMPATIBLE
                                                                         : CategoryRule(newType, existingType);
    }
    // Reached when neither side is ftrace or JSON.
    return CategoryRule(newType, existingType);
}

int32_t ProjectExplorerManager::CheckProjectCompatibility(const std::string& projectName, const std::string& path)
{
    if (projectName.empty() || path.empty()) {
        return CHECK_FAILED;
    }
    // Detection picks the parser, and that parser settles the final type code. This happens before
    // the database is opened.
    const int64_t newType = GetProjectParser(static_cast<ProjectTypeEnum>(DetectProjectType(path).kind))->GetProjectType(path);
    if (!InitDatabase()) {
        std::lock_guard<std::recursive_mutex> guard(*lock);
        LogOpenFailure();
        return CHECK_FAILED;
    }
    const std::vector<ProjectExplorerInfo> entries = database->QueryProjects({projectName}, {});
    const bool held = std::any_of(entries.begin(), entries.end(),
                                  [&path](const ProjectExplorerInfo& entry) { return entry.fileName == path; });
    if (held) {
        return ALREADY_HELD;
    }
    // A project without entries has nothing to conflict with, so the path may start it.
    if (entries.empty()) {
        return COMPATIBLE;
    }
    // The first entry stands for the whole project; the types of later entries are not looked at.
    return DecideCompatibility(newType, entries.front(), path, ProjectParserJson::IsFtraceJsonCandidate);
}

bool ProjectExplorerManager::ClearProjectExplorer(const std::vector<std::string>& projectNames)
{
    std::lock_guard<std::recursive_mutex> guard(*lock);
    // Opened here when nothing opened it yet, so a clear before any other use still
    // empties the file a previous run left.
    if (!InitDatabase()) {
        LogOpenFailure();
        return false;
    }
    // The inner block ends the transaction, with its rollback if need be, before the outcome is
    // logged.
    bool cleared = false;
    {
        Transaction transaction(*database);
        if (transaction.Begun()) {
            std::vector<int64_t> ids;
            // The ids must be read before the entries are deleted, since afterwards nothing links
            // the names to their parse-file rows. For a full clear the list stays empty on
            // purpose.
            if (!projectNames.empty()) {
                for (const auto& entry : database->QueryProjects(projectNames, {})) {
                    ids.push_back(entry.id);
                }
            }
            bool deleted = database->DeleteProjects(projectNames, {});
            // An empty id list stands for all rows, as the full clear uses it. When names were
            // given but none matched, the call is skipped, or it would wipe the rows of other
            // projects.
            if (deleted && (projectNames.empty() || !ids.empty())) {
                deleted = database->DeleteParseFiles(ids, {});
            }
            cleared = deleted && transaction.Commit();
        }
    }
    if (!cleared) {
        ServerLog::Error("Fail to clear project explorer.");
        return false;
    }
    ServerLog::Info("Success to clear project explorer.");
    return true;
}

bool ProjectExplorerManager::DeleteProjectExplorerInfo(const std::string& projectName,
                                                       const std::vector<std::string>& dataPaths)
{
    std::lock_guard<std::recursive_mutex> guard(*lock);
    // Nothing is selected, which counts as success. Without this test the empty name would select
    // all projects.
    if (projectName.empty() && dataPaths.empty()) {
        return true;
    }
    if (!InitDatabase()) {
        LogOpenFailure();
        return false;
    }
    std::vector<ProjectExplorerInfo> projects = QueryProjectExplorerInfo(projectName, {});
    if (projects.empty()) {
        return true;
    }
    const std::set<std::string> selectedPaths(dataPaths.begin(), dataPaths.end());
    std::vector<int64_t> visitedIds;
    std::vector<int64_t> entryIds;
    // A set, because the same id can be collected for more than one data file.
    std::set<int64_t> fileIds;
    // Example: an entry has the data files A and B. With A selected, A's ids are collected and B
    // sets partlyKept, so the entry stays. With both selected, or no paths given, nothing is kept
    // and the entry goes as well.
    for (auto& project : projects) {
        visitedIds.push_back(project.id);
        bool partlyKept = false;
        for (const auto& file : project.dataFiles) {
            if (dataPaths.empty() || selectedPaths.count(file->parseFilePath) != 0) {
                for (const int64_t id : project.CollectParseFileIdsToDelete(*file)) {
                    fileIds.insert(id);
                }
            } else {
                partlyKept = true;
            }
        }
        if (!partlyKept) {
            entryIds.push_back(project.id);
        }
    }
    // Begun only once the selection is complete, so the transaction spans just the deletions.
    Transaction transaction(*database);
    if (!transaction.Begun()) {
        return false;
    }
    // Skipped without ids, because an empty list would mean all entries of the name, as in the
    // replacing save.
    if (!entryIds.empty() && !database->DeleteProjects({projectName}, entryIds)) {
        return false;
    }
    if (!fileIds.empty()) {
        // Restricted to the collected rows, so the files that were not selected keep theirs.
        if (!database->DeleteParseFiles(visitedIds, {fileIds.begin(), fileIds.end()})) {
            return false;
        }
    } else if (!projectName.empty() && !entryIds.empty()) {
        // Reached when entries go but no file id was collected, for instance when they have no
        // data files: their rows are then removed by entry id.
        if (!database->DeleteParseFiles(entryIds, {})) {
            return false;
        }
    }
    return transaction.Commit();
}

}  // namespace Vorn::Module::Global
