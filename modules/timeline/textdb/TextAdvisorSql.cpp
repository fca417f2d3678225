#include "modules/timeline/textdb/TextAdvisorSql.h"

#include "common/JsonUtil.h"
#include "common/NumberUtil.h"
#include "common/StringUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr const char* OPERATOR_PREFIX = "trellop";
constexpr const char* MEMCPY_PREFIX = "Memcpy";

// "4096" -> 4096; "12abc" -> 12; "", "abc", "-8" and values beyond 64 bits -> 0.
uint64_t ReadTaskSize(const std::string& text)
{
    const auto size = StringUtil::StringToInt<int64_t>(text);
    return size < 0 ? 0 : static_cast<uint64_t>(size);
}

// False (logged) when the args are no JSON object.
bool ReadTask(const std::string& args, Communication::ByteAlignmentTaskInfo& task)
{
    std::string error;
    const auto document = JsonUtil::TryParse(args, error);
    if (!document) {
        ServerLog::Error("Failed to parse args. ", error);
        return false;
    }
    if (!document->IsObject()) {
        ServerLog::Error("Args is not valid json format. raw: %", args);
        return false;
    }
    task.size = ReadTaskSize(TextAdvisorSql::GetStringMember(*document, "size(Byte)"));
    task.transportType = TextAdvisorSql::GetStringMember(*document, "transport type");
    task.linkType = TextAdvisorSql::GetStringMember(*document, "link type");
    return true;
}

}  // namespace

void TextAdvisorSql::GroupCommunicationTasks(std::vector<Communication::ByteAlignmentOperatorInfo>& operators,
                                             const std::vector<std::pair<std::string, std::string>>& rows)
{
    Communication::ByteAlignmentOperatorInfo current;
    bool inside = false;
    for (const auto& [name, args] : rows) {
        if (StringUtil::StartsWith(name, OPERATOR_PREFIX)) {
            if (inside) {
                operators.push_back(std::move(current));
            }
            current = Communication::ByteAlignmentOperatorInfo{name, {}, {}};
            inside = true;
            continue;
        }
        Communication::ByteAlignmentTaskInfo task;
        if (!inside || !ReadTask(args, task)) {
            continue;
        }
        auto& tasks = StringUtil::StartsWith(name, MEMCPY_PREFIX) ? current.memcpyTasks : current.reduceTasks;
        tasks.push_back(std::move(task));
    }
    operators.push_back(std::move(current));
}

std::string TextAdvisorSql::GetStringMember(const rapidjson::Value& document, const char* key)
{
    if (!document.IsObject()) {
        return {};
    }
    const auto member = document.FindMember(key);
    if (member == document.MemberEnd() || !member->value.IsString()) {
        return {};
    }
    return {member->value.GetString(), member->value.GetStringLength()};
}

}  // namespace Vorn::Module::Timeline
