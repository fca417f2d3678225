#include "protocol/QlvMessages.h"

#include "framework/ProtocolUtil.h"
#include "protocol/JsonFields.h"

namespace Vorn::Protocol {

std::unique_ptr<QLVGroupRequest> QLVGroupRequest::FromJson(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<QLVGroupRequest>(json, error);
    if (request != nullptr) {
        Json::ReadText(Json::ParamsOf(json), "rankId", request->rankId);
    }
    return request;
}

std::unique_ptr<QLVUsageViewParamsRequest> QLVUsageViewParamsRequest::FromJson(const rapidjson::Value& json,
                                                                               std::string& error)
{
    auto request = NewRequest<QLVUsageViewParamsRequest>(json, error);
    if (request != nullptr) {
        const auto& params = Json::ParamsOf(json);
        Json::ReadText(params, "rankId", request->rankId);
        Json::ReadText(params, "type", request->type);
        Json::ReadBool(params, "isZh", request->isZh);
    }
    return request;
}

std::unique_ptr<QLVTableRequest> QLVTableRequest::FromJson(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<QLVTableRequest>(json, error);
    if (request != nullptr) {
        const auto& params = Json::ParamsOf(json);
        Json::ReadText(params, "rankId", request->rankId);
        Json::ReadText(params, "type", request->type);
        Json::ReadInteger(params, "pageSize", request->pageSize);
        Json::ReadInteger(params, "currentPage", request->currentPage);
        Json::ReadText(params, "startTime", request->startTime);
        Json::ReadText(params, "endTime", request->endTime);
        Json::ReadText(params, "order", request->order);
        Json::ReadText(params, "orderBy", request->orderBy);
    }
    return request;
}

}  // namespace Vorn::Protocol
