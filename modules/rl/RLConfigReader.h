#pragma once
// Reads the optional job configurations of "configs/RLKvixConfig.json" below the working
// folder. All or nothing: a file missing, not JSON or wrong in any one place gives an empty
// list, with one log line saying why.
//
//   {"config": [{"framework": "verl", "algorithm": "GRPO", "tasks": [{"roleName": "Actor",
//     "taskName": "update_actor", "microBatches": [{"name": "TransformerBlock", "type": "FP"}]}]}]}

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "modules/rl/RLConfig.h"

namespace Vorn::Module::RL {

class RLConfigReader {
public:
    // The file in "configs" below the working folder.
    RLConfigReader();
    // Visible for testing: the file in "configs" below `folder`.
    explicit RLConfigReader(const std::string& folder);

    std::vector<RLConfig> Read() const;
    const std::string& GetConfigPath() const { return configPath; }

    // "configs/RLKvixConfig.json" joined to the folder with one separator (none added after a
    // trailing "/" or "\\"; an empty folder gives the relative path).
    static std::string ConfigPathIn(const std::string& folder);

private:
    static bool CheckConfig(const rapidjson::Value& root);
    static bool CheckTaskConfig(const rapidjson::Value& entry);
    static bool CheckTaskStage(const rapidjson::Value& task);
    static bool CheckMicroBatch(const rapidjson::Value& microBatch);
    static RLConfig ParseTaskConfig(const rapidjson::Value& entry);
    static RLTaskConfig ParseTaskStage(const rapidjson::Value& task);
    static RLMicroBatchConfig ParseMicroBatch(const rapidjson::Value& microBatch);

    std::string configPath;
};

}  // namespace Vorn::Module::RL
