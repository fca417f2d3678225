#pragma once
// The system database "system_memory.db": every project the front end opened
// (`project_explorer`) and every file an import recorded for it (`parse_file_info`).
// Only ProjectExplorerManager creates, opens and calls it; the manager's recursive mutex is
// the connection's lock, so the manager's transactions and these statements exclude each
// other. No operation throws: each refusal or SQL failure is logged at error level and
// reported as false or an empty result. None opens a transaction of its own, except that a
// parse-file list too long for one statement is written in chunks inside a savepoint.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/Database.h"
#include "protocol/ProjectExplorerInfo.h"

namespace Vorn::Module::Global {

class SystemMemoryDatabase : public Database {
public:
    explicit SystemMemoryDatabase(std::shared_ptr<std::recursive_mutex> ownerLock);
    ~SystemMemoryDatabase() override = default;

    // Creates both tables unless `project_explorer` exists already (only that one is
    // looked for).
    bool CreateTables();
    bool DropProjectTable();

    // Upsert on (projectName, fileName, projectType): an existing row keeps its id and gets
    // the new import type, file ids (joined with ",") and access time.
    bool SaveProject(const ProjectExplorerInfo& project);
    // Insert-or-replace on (projectExplorerId, parseFilePath, subId, type); a replaced row
    // gets a new id. A record with projectExplorerId 0 refuses the whole list. An empty
    // list is a success.
    bool SaveParseFiles(const ParseFileList& files);

    // Deletes the project rows matching both lists (an empty list matches everything).
    bool DeleteProjects(const std::vector<std::string>& projectNames, const std::vector<int64_t>& ids);
    // Deletes the parse-file rows matching both lists (an empty list matches everything).
    bool DeleteParseFiles(const std::vector<int64_t>& projectExplorerIds, const std::vector<int64_t>& ids);

    bool UpdateProjectName(const std::string& oldProjectName, const std::string& newProjectName);
    bool UpdateFileId(const std::string& projectName, const std::string& fileName, const std::string& fileId);

    // Project rows matching both lists (empty: everything), without files, ordered by
    // (projectName, fileName, projectType).
    std::vector<ProjectExplorerInfo> QueryProjects(const std::vector<std::string>& projectNames,
                                                   const std::vector<std::string>& fileNames);
    // Parse-file rows of the given entries (none for an empty id list), restricted to the
    // non-empty paths of `parseFilePaths` when it has any, grouped by owner in increasing
    // owner id; within a group ordered by (parseFilePath, subId, type).
    std::map<int64_t, ParseFileList> QueryParseFiles(const std::vector<int64_t>& projectExplorerIds,
                                                     const std::vector<std::string>& parseFilePaths);

    // Visible for testing: records per INSERT statement of SaveParseFiles, below SQLite's
    // limit on bound parameters of this connection.
    size_t ParseFilesPerStatement();

    const std::string projectExplorerTable = "project_explorer";
    const std::string parseFileInfoTable = "parse_file_info";

private:
    bool InsertParseFiles(ParseFileList::const_iterator first, ParseFileList::const_iterator last);
};

}  // namespace Vorn::Module::Global
