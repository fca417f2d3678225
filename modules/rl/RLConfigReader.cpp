/*
 * Turns the JSON job configuration into plain RLConfig values in two passes over one parsed
 * document. The first pass walks from the root down through entries, tasks and micro batches and
 * stops with a log line at the first member that is missing or of the wrong type. Only when it
 * succeeds does the second pass copy the values out, with no tests of its own. A field read by the
 * second pass must therefore be tested in the first, at the same level of the tree.
 */
#include "modules/rl/RLConfigReader.h"

#include "common/JsonUtil.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::RL {

namespace {

using Server::ServerLog;

const char* const CONFIG_FILE = "configs/RLKvixConfig.json";

// The first member of that name, when it has the wanted type.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* key)
{
    // FindMember needs an object, so an array element such as 5 or "x" is turned away here and
    // then fails the HasString or HasArray test that asked.
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto found = object.FindMember(key);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

bool HasString(const rapidjson::Value& object, const char* key)
{
    const auto* value = Member(object, key);
    return value != nullptr && value->IsString();
}

bool HasArray(const rapidjson::Value& object, const char* key)
{
    const auto* value = Member(object, key);
    return value != nullptr && value->IsArray();
}

std::string Text(const rapidjson::Value& object, const char* key)
{
    const auto* value = Member(object, key);
    return std::string(value->GetString(), value->GetStringLength());
}

// Each element must pass; stops at the first that fails.
template <typename Check>
bool EveryElement(const rapidjson::Value& array, Check check)
{
    // An empty array passes: "tasks": [] and "microBatches": [] are accepted, and "config": []
    // gives an empty list without an error line.
    for (const auto& element : array.GetArray()) {
        if (!check(element)) {
            return false;
        }
    }
    return true;
}

}  // namespace

RLConfigReader::RLConfigReader() : RLConfigReader(FileUtil::GetCurrPath()) {}

RLConfigReader::RLConfigReader(const std::string& folder) : configPath(ConfigPathIn(folder))
{
    ServerLog::Info("RL config reader init, config path:", configPath);
}

std::string RLConfigReader::ConfigPathIn(const std::string& folder)
{
    if (folder.empty()) {
        return CONFIG_FILE;
    }
    // Both kinds of separator count, so "/data" and "/data/" lead to the same
    // "/data/configs/RLKvixConfig.json".
    const char last = folder.back();
    return last == '/' || last == '\\' ? folder + CONFIG_FILE : folder + "/" + CONFIG_FILE;
}

std::vector<RLConfig> RLConfigReader::Read() const
{
    // The path is tested before the file is opened. Failing here is logged as information only,
    // since the file is optional; a file that is there but cannot be parsed is logged as an error
    // below.
    if (configPath.empty() || !FileUtil::CheckPathSecurity(configPath, FileUtil::MODE_READ).passed) {
        ServerLog::Info("No rl config file load into");
        return {};
    }
    const rapidjson::Document document = JsonUtil::ReadJsonFile(configPath);
    if (document.IsNull()) {
        ServerLog::Error("Rl config file parse error");
        return {};
    }
    // The whole tree is checked before the first entry is parsed, so a mistake in the last entry
    // also discards the good ones before it.
    if (!CheckConfig(document)) {
        return {};
    }
    std::vector<RLConfig> configs;
    // Indexing by name needs the member to exist, which CheckConfig has just established.
    for (const auto& entry : document["config"].GetArray()) {
        configs.push_back(ParseTaskConfig(entry));
    }
    return configs;
}

bool RLConfigReader::CheckConfig(const rapidjson::Value& root)
{
    if (!root.IsObject()) {
        ServerLog::Error("RL config suppose to be a object, but array found");
        return false;
    }
    if (!HasArray(root, "config")) {
        ServerLog::Error("Not found \"config\" field which should be array in config file");
        return false;
    }
    return EveryElement(*Member(root, "config"), CheckTaskConfig);
}

bool RLConfigReader::CheckTaskConfig(const rapidjson::Value& entry)
{
    if (!HasString(entry, "framework")) {
        ServerLog::Error("RL config parse failed, framework field not found");
        return false;
    }
    if (!HasString(entry, "algorithm")) {
        ServerLog::Error("RL config parse failed, algorithm field not found");
        return false;
    }
    if (!HasArray(entry, "tasks")) {
        ServerLog::Error("RL config parse failed, taskStage field not found");
        return false;
    }
    return EveryElement(*Member(entry, "tasks"), CheckTaskStage);
}

bool RLConfigReader::CheckTaskStage(const rapidjson::Value& task)
{
    if (!HasString(task, "roleName")) {
        ServerLog::Error("RL config parse failed, stage lost roleName field");
        return false;
    }
    if (!HasString(task, "taskName")) {
        ServerLog::Error("RL config parse failed, stage lost stageName");
        return false;
    }
    if (!HasArray(task, "microBatches")) {
        ServerLog::Error("RL config parse failed, stage lost microBatchName");
        return false;
    }
    return EveryElement(*Member(task, "microBatches"), CheckMicroBatch);
}

bool RLConfigReader::CheckMicroBatch(const rapidjson::Value& microBatch)
{
    if (!HasString(microBatch, "name")) {
        ServerLog::Error("field microBatchName needs, and it should be string type");
        return false;
    }
    if (!HasString(microBatch, "type")) {
        ServerLog::Error("field type needs, and it should be string type");
        return false;
    }
    // The comparison is exact, so "fp" or an empty type rejects the whole file. The classifiers
    // recognize a forward operator by "FP" alone and treat any other type as backward, so a
    // misspelling let through here would change the result silently.
    const std::string type = Text(microBatch, "type");
    if (type != "FP" && type != "BP") {
        ServerLog::Error("filed type should be \"FP\" or \"BP\"");
        return false;
    }
    return true;
}

RLConfig RLConfigReader::ParseTaskConfig(const rapidjson::Value& entry)
{
    RLConfig config;
    config.framework = Text(entry, "framework");
    config.algorithm = Text(entry, "algorithm");
    // Member is dereferenced untested here and in ParseTaskStage; CheckTaskConfig and
    // CheckTaskStage have made sure that both arrays exist.
    for (const auto& task : Member(entry, "tasks")->GetArray()) {
        config.AddTask(ParseTaskStage(task));
    }
    return config;
}

RLTaskConfig RLConfigReader::ParseTaskStage(const rapidjson::Value& task)
{
    RLTaskConfig stage;
    stage.taskName = Text(task, "taskName");
    stage.roleName = Text(task, "roleName");
    for (const auto& microBatch : Member(task, "microBatches")->GetArray()) {
        stage.AddMicroBatch(ParseMicroBatch(microBatch));
    }
    return stage;
}

RLMicroBatchConfig RLConfigReader::ParseMicroBatch(const rapidjson::Value& microBatch)
{
    return RLMicroBatchConfig{Text(microBatch, "name"), Text(microBatch, "type")};
}

}  // namespace Vorn::Module::RL
