/*
 * Turns the JSON of a profiler metadata file into group records and a parallel configuration. The
 * two file readers share ReadMetadataDocument, look up one member each and pass it to a converter
 * that also takes an already parsed value. Types are checked before values are accessed, because
 * RapidJSON's accessors assert on a wrong type. Groups are converted leniently, with unreadable
 * fields left empty, while the configuration is all or nothing. The entry points taking a path or
 * a text catch std::exception; the two converters do not.
 */
#include "modules/import/trace/ParallelMetadataReader.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <utility>

#include "common/JsonUtil.h"
#include "framework/ServerLog.h"
#include "modules/import/trace/FileReader.h"

namespace Vorn::Module::Timeline::ParallelMetadataReader {

using Server::ServerLog;

namespace {

// The key is stored first, so a member such as "10": 5 still gives a group with groupKey "10" and
// an empty name and rank list.
ParallelGroupInfo ConvertGroup(const rapidjson::Value& name, const rapidjson::Value& value)
{
    ParallelGroupInfo group;
    group.groupKey.assign(name.GetString(), name.GetStringLength());
    if (!value.IsObject()) {
        return group;
    }
    if (const auto ranks = value.FindMember("global_ranks"); ranks != value.MemberEnd() && ranks->value.IsArray()) {
        // Each element adds one entry whatever its type, so globalRanks keeps the length and order
        // of the JSON array.
        for (const rapidjson::Value& rank : ranks->value.GetArray()) {
            group.globalRanks.push_back(JsonUtil::GetString(rank));
        }
    }
    if (const auto groupName = value.FindMember("group_name");
        groupName != value.MemberEnd() && groupName->value.IsString()) {
        // The explicit length saves a scan for the terminator and keeps a name that contains a NUL
        // character whole.
        group.groupName.assign(groupName->value.GetString(), groupName->value.GetStringLength());
    }
    return group;
}

// The parsed metadata file, or nothing (logged) when it is empty, not JSON or not an object.
std::optional<rapidjson::Document> ReadMetadataDocument(const std::string& filePath)
{
    FileReader reader;
    const std::string text = reader.ReadJsonArray(filePath, 0, 0);
    if (text.empty()) {
        ServerLog::Error("Fail to read meta data file.");
        return std::nullopt;
    }
    std::string error;
    std::optional<rapidjson::Document> document = JsonUtil::TryParse(text, error);
    if (!document) {
        ServerLog::Error("Fail to parser meta data file, error: ", error);
        return std::nullopt;
    }
    // Both callers use FindMember on the result without a check of their own, which RapidJSON
    // permits only on an object; a file holding [] must therefore end here.
    if (!document->IsObject()) {
        ServerLog::Error("Fail to parser meta data file, data in wrong format.");
        return std::nullopt;
    }
    return document;
}

// The integer member `key`, when it is present and a whole number within 64 signed bits.
std::optional<int64_t> ReadIntegerMember(const rapidjson::Value& object, const char* key)
{
    const auto member = object.FindMember(key);
    // IsInt64 looks at how the number was parsed, so 2.0 and "2" are refused although they denote
    // whole numbers, and so is anything above 9223372036854775807.
    if (member == object.MemberEnd() || !member->value.IsInt64()) {
        return std::nullopt;
    }
    return member->value.GetInt64();
}

// A size kept in 32 bits: negative values give 0, values past 32 bits the largest size.
int32_t ToSize(int64_t value)
{
    // The clamp runs in 64 bits before the narrowing; cast directly, a large value could wrap to
    // an unrelated size. For example, 3000000000 gives 2147483647 and -1 gives 0.
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max()));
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
        // A text that parses but is not an object, such as [], is logged by the converter and
        // gives no groups. The records hold copies of the strings, so they outlive this document.
        return ConvertParallelGroupInfo(*document);
    } catch (const std::exception& exception) {
        ServerLog::Error("Fail to parser parallel group info. Error: ", exception.what());
        return {};
    }
}

std::vector<ParallelGroupInfo> ReadParallelGroupInfo(const std::string& filePath)
{
    try {
        const std::optional<rapidjson::Document> document = ReadMetadataDocument(filePath);
        if (!document) {
            return {};
        }
        const auto groups = document->FindMember("parallel_group_info");
        // A file without this member is not treated as an error: the result is empty and nothing
        // is logged, unlike a member of the wrong type.
        if (groups == document->MemberEnd()) {
            return {};
        }
        return ConvertParallelGroupInfo(groups->value);
    } catch (const std::exception& exception) {
        ServerLog::Error("Fail to parser meta data file context. Error: ", exception.what());
        return {};
    }
}

std::optional<Protocol::ParallelStrategyConfig> ReadDistributedArgs(const std::string& filePath)
{
    try {
        const std::optional<rapidjson::Document> document = ReadMetadataDocument(filePath);
        if (!document) {
            return std::nullopt;
        }
        const auto args = document->FindMember("distributed_args");
        // An absent member gives no configuration silently; one that is present but incomplete is
        // logged by the converter.
        if (args == document->MemberEnd()) {
            return std::nullopt;
        }
        return ConvertDistributedArgs(args->value);
    } catch (const std::exception& exception) {
        ServerLog::Error("Fail to parser meta data file context. Error: ", exception.what());
        return std::nullopt;
    }
}

std::optional<Protocol::ParallelStrategyConfig> ConvertDistributedArgs(const rapidjson::Value& args,
                                                                      const std::string& source)
{
    if (!args.IsObject()) {
        ServerLog::Error(source + " is not valid json format.");
        return std::nullopt;
    }
    // The order is tied to the indexes used when the configuration is filled below: values[0] is
    // tpSize and values[5] is worldSize. A key moved or inserted here needs the same change there.
    constexpr std::array<const char*, 6> keys = {
        "tensor_model_parallel_size", "pipeline_model_parallel_size", "data_parallel_size",
        "context_parallel_size",      "expert_model_parallel_size",   "world_size",
    };
    std::array<int32_t, keys.size()> values{};
    for (size_t index = 0; index < keys.size(); ++index) {
        const std::optional<int64_t> value = ReadIntegerMember(args, keys[index]);
        // The first missing or non-integer key ends the conversion, so the log names just that key
        // even if later ones are bad too.
        if (!value) {
            ServerLog::Error(source + " lacks ", keys[index], " key or value of this key is not of int type.");
            return std::nullopt;
        }
        values[index] = ToSize(*value);
    }
    const auto sequenceParallel = args.FindMember("sequence_parallel");
    // Only a JSON true or false passes; 1 or "true" makes the whole configuration absent.
    if (sequenceParallel == args.MemberEnd() || !sequenceParallel->value.IsBool()) {
        ServerLog::Error(source + " lacks ", "sequence_parallel", " key or value of this key is not of bool type.");
        return std::nullopt;
    }
    // The sizes the file does not give (MoE-TP and the algorithm-specific ones) stay at 1.
    Protocol::ParallelStrategyConfig config;
    // ToSize has already limited the values to 0 through 2147483647, so the casts to unsigned
    // cannot change them.
    config.tpSize = static_cast<uint32_t>(values[0]);
    config.ppSize = static_cast<uint32_t>(values[1]);
    config.dpSize = static_cast<uint32_t>(values[2]);
    config.cpSize = static_cast<uint32_t>(values[3]);
    config.epSize = static_cast<uint32_t>(values[4]);
    config.worldSize = values[5];
    config.sequenceParallel = sequenceParallel->value.GetBool();
    return config;
}

}  // namespace Vorn::Module::Timeline::ParallelMetadataReader
