/*
 * Turns the text of a communication group file into group records. ParseGroupFile reads the file
 * and passes its text to ParseGroupJson, which checks the root and picks one of two layout
 * readers. Both readers keep the ranks in file order and derive the sorted rank-set text from
 * them. Problems are logged, and the caller sees them as an empty or shorter list.
 */
#include "modules/communication/CommunicationGroupParser.h"

#include <chrono>
#include <exception>
#include <iterator>
#include <optional>

#include "common/JsonUtil.h"
#include "common/SafeFile.h"
#include "common/StringUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline::CommunicationGroupParser {

using Vorn::Server::ServerLog;

namespace {

constexpr const char* PARALLEL_INFO_KEY = "comm_group_parallel_info";

// The member's text when it is a string, else "" (texts end at their first NUL).
std::string TextMember(const rapidjson::Value& object, const char* name)
{
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsString()) {
        return {};
    }
    return member->value.GetString();
}

}  // namespace

// Splitting and then joining in sorted order gives one spelling per set, so sets can be compared
// as plain text.
std::string NormaliseRankSet(std::string text)
{
    return StringUtil::JoinSortedNumbers(StringUtil::SplitParenthesisList(text));
}

std::vector<CommunicationGroupInfo> ParseGroupFile(const std::string& path)
{
    std::ifstream file = OpenReadFileSafely(path, std::ios_base::in | std::ios_base::binary);
    if (!file.is_open() || file.fail()) {
        ServerLog::Error("Parse communication group file fail, path:", path);
        return {};
    }
    // The clock starts once the file is open, so the logged cost covers reading and parsing, in
    // nanoseconds.
    const auto start = std::chrono::system_clock::now();
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<CommunicationGroupInfo> groups = ParseGroupJson(text);
    const auto cost =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - start).count();
    ServerLog::Info("End parse communication group file data into db ,file:", path, ",cost time:",
                    std::to_string(cost));
    return groups;
}

std::vector<CommunicationGroupInfo> ParseGroupJson(const std::string& text)
{
    // Syntax errors come back as an empty optional with a message; the catch covers exceptions
    // such as a failed allocation. Groups gathered before an exception are dropped, so the result
    // is complete or empty.
    try {
        std::string error;
        const std::optional<rapidjson::Document> document =
            JsonUtil::TryParse<rapidjson::kParseNumbersAsStringsFlag>(text, error);
        if (!document) {
            ServerLog::Error("Try to parse communication group failed, error is ", error);
            return {};
        }
        // FindMember below needs an object, so other roots must leave here.
        if (!document->IsObject()) {
            // A root that is no object holds no group under either layout.
            ServerLog::Warn("Get group from p2p and collective return empty.");
            return {};
        }
        const auto parallel = document->FindMember(PARALLEL_INFO_KEY);
        // The parallel layout wins when both are present. If its member exists but is no array,
        // the file is read by the p2p and collective layout instead.
        if (parallel != document->MemberEnd() && parallel->value.IsArray()) {
            return ParseParallelGroupInfo(*document);
        }
        return ParseP2pAndCollectiveGroups(*document);
    } catch (const std::exception& exception) {
        ServerLog::Error(std::string("Parse communication group failed by system exception (") + exception.what() + ")");
        return {};
    }
}

std::vector<CommunicationGroupInfo> ParseParallelGroupInfo(const rapidjson::Value& document)
{
    std::vector<CommunicationGroupInfo> groups;
    // The subscript requires the member to exist and GetArray requires an array; ParseGroupJson
    // has tested both, and any other caller must do the same.
    for (const rapidjson::Value& element : document[PARALLEL_INFO_KEY].GetArray()) {
        CommunicationGroupInfo group;
        // An element that is no object still adds a group with empty fields, so the result has one
        // group per element.
        if (element.IsObject()) {
            group.type = TextMember(element, "type");
            group.groupIdHash = TextMember(element, "group_name");
            group.groupId = TextMember(element, "group_id");
            group.pgName = TextMember(element, "pg_name");
            const auto ranks = element.FindMember("rank_set");
            if (ranks != element.MemberEnd() && ranks->value.IsArray()) {
                for (const rapidjson::Value& rank : ranks->value.GetArray()) {
                    if (rank.IsString()) {
                        group.ranks.emplace_back(rank.GetString());
                    } else {
                        ServerLog::Error("JSON is not a string when getting string without key. Returning empty "
                                         "string.");
                        // A rank of another type, such as null, leaves an empty entry, so later
                        // ranks keep their positions. ParseGroupsOfType drops such a rank instead.
                        group.ranks.emplace_back();
                    }
                }
            }
        }
        group.rankSet = StringUtil::JoinSortedNumbers(group.ranks);
        groups.push_back(std::move(group));
    }
    return groups;
}

std::vector<CommunicationGroupInfo> ParseP2pAndCollectiveGroups(const rapidjson::Value& document)
{
    std::vector<CommunicationGroupInfo> groups;
    // The p2p groups come before the collective ones in the result. A missing type costs a warning
    // and does not stop the other from being read.
    for (const char* type : {"p2p", "collective"}) {
        if (!ParseGroupsOfType(document, type, groups)) {
            ServerLog::Warn("Failed to set communication group info list from json by \"%\".", type);
        }
    }
    if (groups.empty()) {
        ServerLog::Warn("Get group from p2p and collective return empty.");
    }
    return groups;
}

bool ParseGroupsOfType(const rapidjson::Value& document, const std::string& type,
                       std::vector<CommunicationGroupInfo>& groups)
{
    // Tested again because this function can be called directly, and FindMember is valid on
    // objects alone.
    if (!document.IsObject()) {
        return false;
    }
    const auto member = document.FindMember(type.c_str());
    if (member == document.MemberEnd() || member->value.IsNull() || !member->value.IsArray()) {
        return false;
    }
    for (const rapidjson::Value& element : member->value.GetArray()) {
        // One malformed group is skipped and its neighbours still load. The return value therefore
        // says that the array was found, not that groups were added.
        if (!element.IsArray()) {
            ServerLog::Warn("Skip item when parsing communication parallel info: not json array.");
            continue;
        }
        CommunicationGroupInfo group;
        group.type = type;
        for (const rapidjson::Value& rank : element.GetArray()) {
            if (rank.IsString()) {
                group.ranks.emplace_back(rank.GetString());
            } else {
                ServerLog::Warn("Unsupported type when transfer json to vector.");
            }
        }
        group.rankSet = StringUtil::JoinSortedNumbers(group.ranks);
        groups.push_back(std::move(group));
    }
    return true;
}

}  // namespace Vorn::Module::Timeline::CommunicationGroupParser
