#pragma once
// Messages of the inference-service module ("QLV"): the curve groups of an imported service
// database, one curve view, and a page of one view's table. The requests read themselves;
// every key is optional and "params" may be missing or of another type:
//   {"params": {"isZh": 0, "pageSize": -1, "startTime": 100}} -> isZh true, pageSize 0,
//   startTime "" (the bounds travel as texts)

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "protocol/ProtocolMessage.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

class QLVGroupRequest : public Request {
public:
    QLVGroupRequest() : Request(CMD_QLV_GROUP) {}
    static std::unique_ptr<QLVGroupRequest> FromJson(const rapidjson::Value& json, std::string& error);

    std::string rankId;
};

class QLVUsageViewParamsRequest : public Request {
public:
    QLVUsageViewParamsRequest() : Request(CMD_QLV_USAGE_VIEW) {}
    static std::unique_ptr<QLVUsageViewParamsRequest> FromJson(const rapidjson::Value& json, std::string& error);

    std::string rankId;
    std::string type;
    bool isZh = true;  // the language of the view's description
};

class QLVTableRequest : public Request {
public:
    QLVTableRequest() : Request(CMD_QLV_TABLE_VIEW) {}
    static std::unique_ptr<QLVTableRequest> FromJson(const rapidjson::Value& json, std::string& error);

    std::string rankId;
    std::string type;
    uint64_t pageSize = 0;
    uint64_t currentPage = 0;
    std::string startTime;  // texts, not numbers
    std::string endTime;
    std::string order;
    std::string orderBy;
};

struct QLVGroupItem {
    std::string label;
    std::string value;
};

struct QLVColumnAttr {
    std::string name;
    std::string type;
    std::string key;
};

class QLVGroupResponse : public Response {
public:
    QLVGroupResponse() : Response(CMD_QLV_GROUP) {}
    std::vector<QLVGroupItem> groups;
};

class QLVUsageViewResponse : public Response {
public:
    QLVUsageViewResponse() : Response(CMD_QLV_USAGE_VIEW) {}

    std::string title;
    std::string description;
    std::vector<std::string> legends;
    std::vector<std::vector<std::string>> lines;
};

class QLVTableViewResponse : public Response {
public:
    QLVTableViewResponse() : Response(CMD_QLV_TABLE_VIEW) {}

    std::vector<QLVColumnAttr> columnAttr;
    std::vector<std::map<std::string, std::string>> operatorDetail;  // one map per row
    uint64_t totalNum = 0;
};

}  // namespace Vorn::Protocol
