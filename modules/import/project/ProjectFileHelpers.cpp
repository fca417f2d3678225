/*
 * Checks and stamps database files of the user, and makes and files the records that stand for
 * such files in a project. NewFileRecord builds a record that AttachToProjectRoot can link into
 * the root's children, the project's index and its list of data files. These places share one
 * object through the pointer, so a change made through one is seen through the others.
 */
#include "modules/import/project/ProjectFileHelpers.h"

#include "database/DataBaseManager.h"
#include "database/Database.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module {

namespace {

constexpr int64_t FILE_RECORD_TYPE = 3;

}  // namespace

bool StampUserDatabase(const std::string& path, std::string* reason)
{
    const auto fail = [reason](const std::string& why) {
        if (reason != nullptr) {
            *reason = why;
        }
        return false;
    };
    if (!FileUtil::IsRegularFile(path)) {
        Server::ServerLog::Error("Failed to open user db, it is not a file. path:", path);
        return fail("it is not a file");
    }
    Database database(Timeline::DataBaseManager::Instance().GetOrCreateDbMutex(path));
    if (!database.OpenDb(path, false)) {
        Server::ServerLog::Error("Failed to open user db. path:", path);
        return fail("it cannot be opened (see the log)");
    }
    if (!database.SetUserVersion("")) {
        Server::ServerLog::Error("Failed to set the version of user db. path:", path);
        return fail(database.GetErrorMessage());
    }
    return true;
}

std::shared_ptr<Global::ParseFileInfo> NewFileRecord(const std::string& path, int64_t projectType)
{
    auto record = std::make_shared<Global::ParseFileInfo>();
    record->parseFilePath = path;
    record->subId = FileUtil::GetFileName(path);
    record->fileDir = record->subId;
    record->type = FILE_RECORD_TYPE;
    record->projectType = projectType;
    return record;
}

bool AttachToProjectRoot(Global::ProjectExplorerInfo& project, const std::shared_ptr<Global::ParseFileInfo>& record)
{
    // Several records can be indexed under one key, so the root is picked by its type and not by
    // being the first match.
    const auto [first, last] = project.subIdIndex.equal_range(project.fileName);
    for (auto it = first; it != last; ++it) {
        if (it->second && it->second->type == 0) {
            it->second->children.push_back(record);
            // The insertion may disturb the iterators of the index; the function returns before
            // `it` is used again.
            project.subIdIndex.emplace(record->subId, record);
            if (record->type > 2) {
                project.dataFiles.push_back(record);
            }
            return true;
        }
    }
    return false;
}

}  // namespace Vorn::Module
