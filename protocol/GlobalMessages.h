#pragma once
// Messages of the "global" module: heart-beat, module configuration, folder browsing, the
// project explorer, the baseline, and the event sent when a file of an import cannot be
// read. Fields are named after the JSON keys that carry them.
//
// Some requests carry their own `projectName`, which hides the base's project name (the
// project the front end has open): reach that one as Request::projectName. Likewise a
// response's own `result` hides Response::result.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/ProjectExplorerInfo.h"
#include "protocol/ProtocolMessage.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

// ---------------------------------------------------------------------------------------
// Requests

// "heartCheck"; the same reader serves "moduleConfig/get", so such a request is a
// HeartCheckRequest whose `command` comes from the message.
class HeartCheckRequest : public Request {
public:
    HeartCheckRequest() : Request(CMD_HEART_CHECK) {}
};

// "files/get"
class FilesGetRequest : public Request {
public:
    FilesGetRequest() : Request(CMD_FILES_GET) {}

    std::string path;  // the folder to list
};

// "files/getProjectExplorer"
class ProjectExplorerInfoGetRequest : public Request {
public:
    ProjectExplorerInfoGetRequest() : Request(CMD_FILES_GET_PROJECT_EXPLORER) {}
};

// "files/updateProjectExplorer"
class ProjectExplorerInfoUpdateRequest : public Request {
public:
    ProjectExplorerInfoUpdateRequest() : Request(CMD_FILES_UPDATE_PROJECT_EXPLORER) {}

    std::string oldProjectName;
    std::string newProjectName;
};

// "files/deleteProjectExplorer"
class ProjectExplorerInfoDeleteRequest : public Request {
public:
    ProjectExplorerInfoDeleteRequest() : Request(CMD_FILES_DELETE_PROJECT_EXPLORER) {}

    std::string projectName;
    std::vector<std::string> dataPath;
};

// "files/clearProjectExplorer"
class ProjectExplorerInfoClearRequest : public Request {
public:
    ProjectExplorerInfoClearRequest() : Request(CMD_FILES_CLEAR_PROJECT_EXPLORER) {}

    std::vector<std::string> projectNameList;
};

// "files/checkProjectValid"
class ProjectCheckValidRequest : public Request {
public:
    ProjectCheckValidRequest() : Request(CMD_FILES_CHECK_PROJECT_VALID) {}

    std::string projectName;
    std::vector<std::string> dataPath;
};

// "global/setBaseline"
class BaselineSettingRequest : public Request {
public:
    BaselineSettingRequest() : Request(CMD_GLOBAL_SET_BASELINE) {}

    std::string projectName;  // the baseline project
    std::string filePath;
    std::string baselineClusterPath;
    std::string currentClusterPath;
};

// "global/cancelBaseline"
class BaselineCancelRequest : public Request {
public:
    BaselineCancelRequest() : Request(CMD_GLOBAL_CANCEL_BASELINE) {}

    std::string projectName;
    std::string filePath;
};

// ---------------------------------------------------------------------------------------
// Records nested in responses

// A file of a folder listing. Written as {"path", "name"}.
struct FileNode {
    std::string name;  // the entry's own name
    std::string path;  // its full path
};

// A folder of a folder listing; owns its subtree.
// Written as {"name", "path", "childrenFiles", "childrenFolders"}.
struct FolderNode {
    std::string name;
    std::string path;
    std::vector<std::unique_ptr<FolderNode>> childrenFolders;
    std::vector<std::unique_ptr<FileNode>> childrenFiles;
};

// One project of the project explorer. The records are shared with the project-explorer
// bookkeeping that produced them.
struct ProjectDirectoryEntry {
    std::string projectName;
    // The merged records; their data files' paths are written as "fileName".
    std::vector<std::shared_ptr<Module::Global::ProjectExplorerInfo>> projectExplorerInfos;
    // Written as "children" by the node writer of the global module.
    std::vector<std::shared_ptr<Module::Global::ParseFileInfo>> parseFileInfos;
};

// One finding of a project validity check. Written as layer, error, path, message.
struct ProjectCheckError {
    int32_t layer = 0;
    int32_t error = 0;
    std::string path;
    std::string message;
};

// Names the global module's code also uses for these records.
using FileInfo = FileNode;
using FolderInfo = FolderNode;
using ProjectCheckErrorDetail = ProjectCheckError;

// ---------------------------------------------------------------------------------------
// Responses

// "heartCheck": written with the base fields only.
class TokenHeartCheckResponse : public Response {
public:
    TokenHeartCheckResponse() : Response(CMD_HEART_CHECK) {}
};

// "moduleConfig/get"
class ModuleConfigGetResponse : public Response {
public:
    ModuleConfigGetResponse() : Response(CMD_MODULE_CONFIG_GET) {}

    std::vector<std::string> configs;
};

// "files/get". Written as "path", "childrenFiles", "exist", "childrenFolders".
class FilesGetResponse : public Response {
public:
    FilesGetResponse() : Response(CMD_FILES_GET) {}

    std::string path;
    std::vector<std::unique_ptr<FolderNode>> childrenFolders;
    std::vector<std::unique_ptr<FileNode>> childrenFiles;
    bool exist = true;
};

// "files/getProjectExplorer"
class ProjectExplorerInfoGetResponse : public Response {
public:
    ProjectExplorerInfoGetResponse() : Response(CMD_FILES_GET_PROJECT_EXPLORER) {}

    std::vector<ProjectDirectoryEntry> projectDirectoryList;
};

// "files/updateProjectExplorer": empty body.
class ProjectExplorerInfoUpdateResponse : public Response {
public:
    ProjectExplorerInfoUpdateResponse() : Response(CMD_FILES_UPDATE_PROJECT_EXPLORER) {}
};

// "files/deleteProjectExplorer": empty body.
class ProjectExplorerInfoDeleteResponse : public Response {
public:
    ProjectExplorerInfoDeleteResponse() : Response(CMD_FILES_DELETE_PROJECT_EXPLORER) {}
};

// "files/clearProjectExplorer": empty body.
class ProjectExplorerInfoClearResponse : public Response {
public:
    ProjectExplorerInfoClearResponse() : Response(CMD_FILES_CLEAR_PROJECT_EXPLORER) {}
};

// "files/checkProjectValid". Written as "result", "errorDetail".
class ProjectCheckValidResponse : public Response {
public:
    ProjectCheckValidResponse() : Response(CMD_FILES_CHECK_PROJECT_VALID) {}

    int32_t checkResult = 0;  // filled from the validity check, never written
    int32_t result = 0;       // the validity result code; hides Response::result
    std::vector<ProjectCheckError> errorDetail;
};

// "global/setBaseline". Written as "rankId", "cardId", "host", "cardName", "isCluster",
// "errorMessage", "dbPath", "isFtrace".
class BaselineSettingResponse : public Response {
public:
    BaselineSettingResponse() : Response(CMD_GLOBAL_SET_BASELINE) {}

    std::string rankId;
    std::string cardId;
    std::string host;
    std::string filePath;  // filled from the baseline record, never written
    std::string cardName;
    std::string errorMessage;
    std::string dbPath;
    bool isCluster = false;
    bool isFtrace = false;
};

// "global/cancelBaseline": empty body.
class BaselineCancelResponse : public Response {
public:
    BaselineCancelResponse() : Response(CMD_GLOBAL_CANCEL_BASELINE) {}
};

// ---------------------------------------------------------------------------------------
// Event

// "files/read/fail": a file of an import cannot be read. Body {"filePath", "error"}.
// Always sent as a normal notice of the global module.
class ReadFileFailEvent : public Event {
public:
    ReadFileFailEvent() : Event(EVENT_FILES_READ_FAIL)
    {
        moduleName = MODULE_GLOBAL;
        result = true;
    }

    std::string filePath;
    std::string error;
};

}  // namespace Vorn::Protocol
