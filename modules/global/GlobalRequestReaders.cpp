#include "modules/global/GlobalRequestReaders.h"

#include "framework/ProtocolUtil.h"
#include "protocol/GlobalMessages.h"
#include "protocol/JsonFields.h"

namespace Vorn::Protocol {

namespace {

constexpr const char kBaseInfoFailure[] = "Failed to set request base info, command is: ";
constexpr const char kUpdateInfoFailure[] = "Failed to set request project explorer update info, command is: ";
constexpr const char kGetInfoFailure[] = "Failed to set request project explorer get info, command is: ";
constexpr const char kDeleteInfoFailure[] = "Failed to set request project explorer delete info, command is: ";

// A new request of type T with its base fields filled, or nothing with `error` set.
template <typename T>
std::unique_ptr<T> NewRequest(const rapidjson::Value& json, std::string& error, const char* failureText)
{
    auto request = std::make_unique<T>();
    if (!ProtocolUtil::SetRequestBaseInfo(*request, json)) {
        error = failureText + request->command;
        return nullptr;
    }
    return request;
}

const rapidjson::Value& Params(const rapidjson::Value& json)
{
    return Json::ParamsOf(json);
}

void ReadTexts(const rapidjson::Value& params, const char* key, std::vector<std::string>& field)
{
    Json::ReadTextList(params, key, field, Json::NonText::SKIP);
}

}  // namespace

std::unique_ptr<Request> ReadHeartCheckRequest(const rapidjson::Value& json, std::string& error)
{
    return NewRequest<HeartCheckRequest>(json, error, kBaseInfoFailure);
}

std::unique_ptr<Request> ReadFilesGetRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<FilesGetRequest>(json, error, kBaseInfoFailure);
    if (request != nullptr) {
        Json::ReadText(Params(json), "path", request->path);
    }
    return request;
}

std::unique_ptr<Request> ReadProjectExplorerInfoUpdateRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<ProjectExplorerInfoUpdateRequest>(json, error, kUpdateInfoFailure);
    if (request != nullptr) {
        const auto& params = Params(json);
        Json::ReadText(params, "newProjectName", request->newProjectName);
        Json::ReadText(params, "oldProjectName", request->oldProjectName);
    }
    return request;
}

std::unique_ptr<Request> ReadProjectExplorerInfoGetRequest(const rapidjson::Value& json, std::string& error)
{
    return NewRequest<ProjectExplorerInfoGetRequest>(json, error, kGetInfoFailure);
}

std::unique_ptr<Request> ReadProjectExplorerInfoDeleteRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<ProjectExplorerInfoDeleteRequest>(json, error, kDeleteInfoFailure);
    if (request != nullptr) {
        const auto& params = Params(json);
        Json::ReadText(params, "projectName", request->projectName);
        ReadTexts(params, "dataPath", request->dataPath);
    }
    return request;
}

std::unique_ptr<Request> ReadProjectExplorerInfoClearRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<ProjectExplorerInfoClearRequest>(json, error, kGetInfoFailure);
    if (request != nullptr) {
        ReadTexts(Params(json), "projectNameList", request->projectNameList);
    }
    return request;
}

std::unique_ptr<Request> ReadProjectCheckValidRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<ProjectCheckValidRequest>(json, error, kDeleteInfoFailure);
    if (request != nullptr) {
        const auto& params = Params(json);
        Json::ReadText(params, "projectName", request->projectName);
        ReadTexts(params, "dataPath", request->dataPath);
    }
    return request;
}

std::unique_ptr<Request> ReadBaselineSettingRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<BaselineSettingRequest>(json, error, kDeleteInfoFailure);
    if (request != nullptr) {
        const auto& params = Params(json);
        Json::ReadText(params, "projectName", request->projectName);
        Json::ReadText(params, "filePath", request->filePath);
        Json::ReadText(params, "baselineClusterPath", request->baselineClusterPath);
        Json::ReadText(params, "currentClusterPath", request->currentClusterPath);
    }
    return request;
}

std::unique_ptr<Request> ReadBaselineCancelRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<BaselineCancelRequest>(json, error, kDeleteInfoFailure);
    if (request != nullptr) {
        const auto& params = Params(json);
        Json::ReadText(params, "projectName", request->projectName);
        Json::ReadText(params, "filePath", request->filePath);
    }
    return request;
}

}  // namespace Vorn::Protocol
