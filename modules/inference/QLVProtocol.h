#pragma once
// JSON readers and writers of the inference module's messages. Every cell travels as a JSON
// string; "totalNum" is the only number. A "params" that is not an object counts as absent.
//
//   "QLV/table/view" body: {"totalNum": 2, "operatorDetail": [{"ts": "1", "v": "5"}, ...],
//                           "columnAttr": [{"name": "ts", "type": "INT", "key": "ts"}, ...]}
//   (each row's members follow "columnAttr"; keys that name no column are left out)

#include <memory>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

class QLVProtocol : public ProtocolUtil {
public:
    void RegisterRequestParsers() override;
    void RegisterResponseWriters() override;
    void RegisterEventWriters() override;

    static std::unique_ptr<Request> ToGroupRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ToUsageViewParamsRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ToTableRequest(const rapidjson::Value& json, std::string& error);

    // {base fields..., "body": {"legends", "lines", "title", "description"}}
    static std::optional<rapidjson::Document> ToUsageViewResponseJson(const Response& response);
    // {base fields..., "body": {"totalNum", "operatorDetail", "columnAttr"}}
    static std::optional<rapidjson::Document> ToTableViewResponseJson(const Response& response);
    // {base fields..., "body": {"groups": [{"label", "value"}, ...]}}
    static std::optional<rapidjson::Document> ToGroupResponseJson(const Response& response);
    // {base fields..., "body": {"rankIds": [...], "dbPath": "..."}}
    static std::optional<rapidjson::Document> ToStatisticCompletedEventJson(const Event& event);
};

}  // namespace Vorn::Protocol
