#include "modules/import/trace/ParallelMetadataReader.h"

#include <exception>

#include "common/JsonUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline::ParallelMetadataReader {

using Server::ServerLog;

namespace {

ParallelGroupInfo ConvertGroup(const rapidjson::Value& name, const rapidjson::Value& value)
{
    ParallelGroupInfo group;
    group.groupKey.assign(name.GetString(), name.GetStringLength());
    if (!value.IsObject()) {
        return group;
    }
    if (const auto ranks = value.FindMember("global_ranks"); ranks != value.MemberEnd() && ranks->value.IsArray()) {
        for (const rapidjson::Value& rank : ranks->value.GetArray()) {
            group.globalRanks.push_back(JsonUtil::GetString(rank));
        }
    }
    if (const auto groupName = value.FindMember("group_name");
        groupName != value.MemberEnd() && groupName->value.IsString()) {
        group.groupName.assign(groupName->value.GetString(), groupName->value.GetStringLength());
    }
    return group;
}

}  // namespace

std::vector<ParallelGroupInfo> ConvertParallelGroupInfo(const rapidjson::Value& groups)
{
    std::vector<ParallelGroupInfo> result;
    if (!groups.IsObject()) {
        ServerLog::Error("Fail to convert parallel group info, data in wrong format.");
        return result;
    }
    for (const auto& member : groups.GetObject()) {
        result.push_back(ConvertGroup(member.name, member.value));
    }
    return result;
}

std::vector<ParallelGroupInfo> ParseParallelGroupInfo(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    try {
        std::string error;
        const std::optional<rapidjson::Document> document = JsonUtil::TryParse(text, error);
        if (!document) {
            ServerLog::Error("Fail to convert parallel group info, error: ", error);
            return {};
        }
        return ConvertParallelGroupInfo(*document);
    } catch (const std::exception& exception) {
        ServerLog::Error("Fail to parser parallel group info. Error: ", exception.what());
        return {};
    }
}

}  // namespace Vorn::Module::Timeline::ParallelMetadataReader
