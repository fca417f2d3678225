#pragma once
// JSON readers of the "global" module's requests. Each builds its request, lets the
// framework fill the base fields and then reads "params" leniently: a missing or non-object
// "params", a missing member or one of another JSON type leaves the field empty for the
// handler to judge. A reader fails only when the base fields are unusable; the error text
// is then the reader's own text followed by the request's command:
//   {"moduleName":"global","command":"heartCheck","id":"x"}
//     -> nothing, "Failed to set request base info, command is: heartCheck"
// Text lists keep the string elements in order: "dataPath": ["a", 3, "b"] -> {"a", "b"}.

#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "protocol/ProtocolMessage.h"

namespace Vorn::Protocol {

// "heartCheck" and "moduleConfig/get": no parameters; both become a HeartCheckRequest whose
// command is the one the message names.
std::unique_ptr<Request> ReadHeartCheckRequest(const rapidjson::Value& json, std::string& error);
// "files/get": "path".
std::unique_ptr<Request> ReadFilesGetRequest(const rapidjson::Value& json, std::string& error);
// "files/updateProjectExplorer": "newProjectName", "oldProjectName".
std::unique_ptr<Request> ReadProjectExplorerInfoUpdateRequest(const rapidjson::Value& json, std::string& error);
// "files/getProjectExplorer": no parameters.
std::unique_ptr<Request> ReadProjectExplorerInfoGetRequest(const rapidjson::Value& json, std::string& error);
// "files/deleteProjectExplorer": "projectName", "dataPath".
std::unique_ptr<Request> ReadProjectExplorerInfoDeleteRequest(const rapidjson::Value& json, std::string& error);
// "files/clearProjectExplorer": "projectNameList".
std::unique_ptr<Request> ReadProjectExplorerInfoClearRequest(const rapidjson::Value& json, std::string& error);
// "files/checkProjectValid": "projectName", "dataPath".
std::unique_ptr<Request> ReadProjectCheckValidRequest(const rapidjson::Value& json, std::string& error);
// "global/setBaseline": "projectName", "filePath", "baselineClusterPath", "currentClusterPath".
std::unique_ptr<Request> ReadBaselineSettingRequest(const rapidjson::Value& json, std::string& error);
// "global/cancelBaseline": "projectName", "filePath".
std::unique_ptr<Request> ReadBaselineCancelRequest(const rapidjson::Value& json, std::string& error);

}  // namespace Vorn::Protocol
