#pragma once
// Process-wide owner of the system database "system_memory.db" (in the log folder). It
// opens the file on first use, serialises every access with one recursive mutex (shared
// with the database object, so its transactions exclude every other statement), and turns
// the flat parse-file rows of a project into its file tree. No operation throws; failures
// are logged and reported as false, an empty list or -1.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/ProjectExplorerInfo.h"
#include "modules/global/SystemMemoryDatabase.h"

namespace Vorn::Module::Global {

class ProjectExplorerManager {
public:
    // Answers of CheckProjectCompatibility.
    static constexpr int32_t COMPATIBLE = 0;
    static constexpr int32_t INCOMPATIBLE = 1;
    static constexpr int32_t ALREADY_HELD = 4;
    static constexpr int32_t CHECK_FAILED = -1;

    static ProjectExplorerManager& Instance();

    // Visible for testing: a manager of its own on `databaseFile` instead of the log
    // folder's "system_memory.db".
    explicit ProjectExplorerManager(const std::string& databaseFile);
    ~ProjectExplorerManager();

    ProjectExplorerManager(const ProjectExplorerManager&) = delete;
    ProjectExplorerManager& operator=(const ProjectExplorerManager&) = delete;

    // Creates and opens the database on first use; true when the connection is open. The
    // stored schema version is compared only when the file is opened: any other version
    // drops every table.
    bool InitDatabase();

    // Why the last SaveProjectExplorerInfo failed, in words a user can act on: the log folder
    // cannot be written, its disk is full, or SQLite's own reason.
    std::string DescribeSaveFailure();

    // Stores one project entry and its file records in one transaction; with `replace`,
    // every earlier entry of the project's name goes first (their parse-file rows stay).
    // The file records are those of the entry's subId index, its data-file list and its top
    // level, each once; they get the stored entry's id.
    bool SaveProjectExplorerInfo(ProjectExplorerInfo& project, bool replace);
    // Stores parse-file rows whose projectExplorerId is already set. Never opens the database.
    bool SaveParseFileInfo(const std::string& projectName, const ParseFileList& files);
    // Sets the joined file ids of each named file entry of the project, in one transaction.
    void UpdateProjectFileId(const std::string& projectName,
                             const std::map<std::string, std::vector<std::string>>& files);
    bool RenameProject(const std::string& oldProjectName, const std::string& newProjectName);

    // The entries of the name (every entry for an empty name) that have parse-file rows
    // (restricted to `parseFilePaths` when not empty), each with its file tree built.
    std::vector<ProjectExplorerInfo> QueryProjectExplorerInfo(const std::string& projectName,
                                                              const std::vector<std::string>& parseFilePaths);

    // Deletes the entries of the names (every entry for an empty list) with their parse-file
    // rows, in one transaction.
    bool ClearProjectExplorer(const std::vector<std::string>& projectNames);
    // Deletes a project (no paths) or the data files of it that `dataPaths` names, with the
    // tree nodes left without children; an entry goes when none of its data files is kept.
    // Both deletions run in one transaction.
    bool DeleteProjectExplorerInfo(const std::string& projectName, const std::vector<std::string>& dataPaths);

    // 0 the path may join the project, 1 it may not, 4 the project holds it already,
    // -1 failure.
    int32_t CheckProjectCompatibility(const std::string& projectName, const std::string& path);
    bool IsClusterProject(const std::string& projectName);
    bool IsMultiClusterProject(const std::string& projectName);

    // The one project type a list of entries stands for: [0, 6] -> 6, [3, 5] -> 3, otherwise
    // the smallest valid code; [] -> 0. Invalid codes are left out with a warning.
    static int32_t GetCommonProjectType(const std::vector<ProjectExplorerInfo>& projects);
    // The cluster nodes of the entries whose project type is 3 or 6.
    static ParseFileList CollectClusterParseFiles(const std::vector<ProjectExplorerInfo>& projects);

    // Visible for testing. "system_memory.db" in `logFolder`; "" gives the bare name.
    static std::string BuildDatabasePath(const std::string& logFolder);
    // Visible for testing. Hangs `files` into the entry's tree, subId index and data-file
    // list. Files are taken by increasing kind (rows of one kind keep their order); a kind-0
    // file goes to the top level, any other descends from the top level into the first node
    // that has its subId or holds it as a sub-folder, and stays at the first level that is
    // empty, starts with its own kind, or has no such node.
    static void BuildParseFileTree(ProjectExplorerInfo& project, ParseFileList files);
    // Visible for testing. The compatibility answer for a new path of type code `newType`
    // and a project whose first entry is `first`; `isFtraceCandidate` answers for a path.
    static int32_t DecideCompatibility(int64_t newType, const ProjectExplorerInfo& first, const std::string& path,
                                       const std::function<bool(const std::string&)>& isFtraceCandidate);

    std::string GetDatabasePath();

private:
    ProjectExplorerManager();

    bool SaveInTransaction(ProjectExplorerInfo& project, bool replace);
    bool SaveProjectAndFiles(const std::string& projectName, ProjectExplorerInfo& project);
    void LogOpenFailure();

    // Shared with the database object as its connection lock.
    std::shared_ptr<std::recursive_mutex> lock = std::make_shared<std::recursive_mutex>();
    std::string databasePath;
    bool pathFixed = false;  // set by the testing constructor
    std::unique_ptr<SystemMemoryDatabase> database;
    std::string saveFailure;  // SQLite's words for the last failed save
};

}  // namespace Vorn::Module::Global
