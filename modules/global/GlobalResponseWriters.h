#pragma once
// JSON writers of the "global" module's responses and of its event "files/read/fail".
// Each writes the framework's base fields, then "body" with the members in the order the
// front end reads them; "heartCheck" has no "body". A message of another class than the
// writer's raises std::bad_cast.

#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "protocol/ProjectExplorerInfo.h"
#include "protocol/ProtocolMessage.h"

namespace Vorn::Protocol {

std::optional<rapidjson::Document> WriteTokenHeartCheckResponse(const Response& response);
// body {"configs": [text, ...]}
std::optional<rapidjson::Document> WriteModuleConfigGetResponse(const Response& response);
// body {"path", "childrenFiles": [{"path", "name"}], "exist", "childrenFolders": [folder]},
// a folder being {"name", "path", "childrenFiles", "childrenFolders"}.
std::optional<rapidjson::Document> WriteFilesGetResponse(const Response& response);
// body {"projectDirectoryList": [{"projectName", "fileName": [data-file path, ...],
// "children": [node]}]}
std::optional<rapidjson::Document> WriteProjectExplorerInfoGetResponse(const Response& response);
// The three edit commands and "global/cancelBaseline": an empty body.
std::optional<rapidjson::Document> WriteProjectExplorerInfoUpdateResponse(const Response& response);
std::optional<rapidjson::Document> WriteProjectExplorerInfoDeleteResponse(const Response& response);
std::optional<rapidjson::Document> WriteProjectExplorerInfoClearResponse(const Response& response);
std::optional<rapidjson::Document> WriteBaselineCancelResponse(const Response& response);
// body {"result"[, "errorDetail": [{"layer", "error", "path", "message"}]]}: the list only
// when it has findings.
std::optional<rapidjson::Document> WriteProjectCheckValidResponse(const Response& response);
// body {"rankId", "cardId", "host", "cardName", "isCluster", "errorMessage", "dbPath", "isFtrace"}
std::optional<rapidjson::Document> WriteBaselineSettingResponse(const Response& response);

// body {"filePath", "error"}
std::optional<rapidjson::Document> WriteReadFileFailEvent(const Event& event);

// The word written for a node kind code: 0 "PROJECT", 1 "CLUSTER", 2 "DATA_FILE", 3 "RANK",
// 4 "COMPUTE", 5 "IPYNB", 6 "RANK"; any other code, negative ones included, "".
const char* ParseFileTypeText(int64_t type);

// One file-tree node and, recursively, everything below it:
// {"clusterPath", "rankId", "host", "filePath", "type", "deviceId", "fileDir", "projectType",
//  "children": [...]}; a leaf has "children": [].
rapidjson::Value ParseFileInfoToJson(const Module::Global::ParseFileInfo& file,
                                     rapidjson::Document::AllocatorType& allocator);

}  // namespace Vorn::Protocol
