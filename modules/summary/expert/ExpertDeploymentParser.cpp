/*
 * Turns a stage's deployment JSON into one database row per device and layer, and gathers the
 * stage's sizes on the way. Parse takes the stage from the file name, loads the document and hands
 * each layer to ParseLayer, which queues the rows. Both write to the same per-stage record, which
 * lives as long as the parser, so the sizes build up over several files.
 */
#include "modules/summary/expert/ExpertDeploymentParser.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>

#include "common/JsonUtil.h"
#include "common/SafeFile.h"

namespace Vorn::Module::Summary {

namespace {

// Searched in a whole path, hence the anchor at the end only: directories may stand in front, but
// nothing may follow ".json". The expression is compiled once, on the first call.
const std::regex& DeploymentNamePattern()
{
    static const std::regex pattern(R"((prefill|decode)_global_deployment\.json$)", std::regex::ECMAScript);
    return pattern;
}

// The member's integer rule, keeping the low 32 bits.
int32_t Int32Of(const rapidjson::Value& object, const char* key)
{
    return static_cast<int32_t>(static_cast<uint32_t>(JsonUtil::GetInt(object, key)));
}

}  // namespace

bool ExpertDeploymentParser::Parse(const std::string& path, const std::string& version)
{
    if (database == nullptr) {
        return false;
    }
    std::smatch match;
    if (!std::regex_search(path, match, DeploymentNamePattern())) {
        return false;
    }
    const std::string stage = match[1].str();
    std::ifstream file = OpenReadFileSafely(path, std::ios::in | std::ios::binary);
    if (!file.good()) {
        return false;
    }
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (content.empty()) {
        return false;
    }
    std::string parseError;
    const auto document = JsonUtil::TryParse(content, parseError);
    // Members are read only from objects.
    if (!document.has_value() || !document->IsObject()) {
        return false;
    }
    // The stage's entry is created here, ahead of the layer list, so GetModelInfo reports the
    // stage even when a later check refuses the file.
    modelInfo[stage].moeLayer = Int32Of(*document, "moe_layer_count");
    const auto layers = document->FindMember("layer_list");
    if (layers == document->MemberEnd() || !layers->value.IsArray()) {
        return false;
    }
    for (const auto& layer : layers->value.GetArray()) {
        // The first layer that breaks the format ends the file; the layers after it are not read.
        if (!ParseLayer(layer, stage, version)) {
            return false;
        }
    }
    return true;
}

bool ExpertDeploymentParser::ParseLayer(const rapidjson::Value& layer, const std::string& stage,
                                        const std::string& version)
{
    if (!layer.IsObject()) {
        return false;
    }
    ModelInfo& info = modelInfo[stage];
    const int32_t layerId = Int32Of(layer, "layer_id");
    // Set anew by each layer, so the device count of the last layer read is the one that remains.
    info.rankNumber = Int32Of(layer, "device_count");
    const auto devices = layer.FindMember("device_list");
    if (devices == layer.MemberEnd() || !devices->value.IsArray()) {
        return false;
    }
    for (const auto& device : devices->value.GetArray()) {
        if (!device.IsObject()) {
            return false;
        }
        const int32_t deviceId = Int32Of(device, "device_id");
        const auto experts = device.FindMember("device_expert");
        // An empty expert list is refused along with a missing one: the largest element is
        // dereferenced below, and an empty range has none.
        if (experts == device.MemberEnd() || !experts->value.IsArray() || experts->value.Empty()) {
            return false;
        }
        ExpertDeploymentRow row;
        row.rankId = deviceId;
        for (const auto& expert : experts->value.GetArray()) {
            row.expertList.push_back(static_cast<int32_t>(static_cast<uint32_t>(JsonUtil::GetInt(expert))));
        }
        row.layer = layerId;
        row.modelStage = stage;
        row.version = version;
        // 64-bit, so that the largest expert id cannot overflow the count.
        const int64_t largest = *std::max_element(row.expertList.begin(), row.expertList.end());
        // Ids count from 0, so the largest id plus one is the number of experts. An id of
        // 2147483647 would give 2147483648 and is held at 2147483647.
        const int64_t count = std::min<int64_t>(largest + 1, std::numeric_limits<int32_t>::max());
        // The maximum over the stage's devices and layers: [0, 1] on device 0 gives 2, then [2, 3]
        // on device 1 raises it to 4.
        info.expertNumber = std::max(info.expertNumber, static_cast<int32_t>(count));
        database->AddExpertDeployment(row);
    }
    return true;
}

}  // namespace Vorn::Module::Summary
