#pragma once
// The job configurations of the pipeline view: which tasks a reinforcement-learning job runs,
// the role that runs each, and the operator ranges that mark its forward ("FP") and backward
// ("BP") micro batches. Plain values; the lists keep file order, the maps index them by name
// (a later entry of the same name wins in the map, both stay in the list).

#include <string>
#include <unordered_map>
#include <vector>

namespace Vorn::Module::RL {

struct RLMicroBatchConfig {
    std::string name;
    std::string type;  // "FP" or "BP"
};

struct RLTaskConfig {
    std::string roleName;
    std::string taskName;
    std::vector<RLMicroBatchConfig> microBatches;
    std::unordered_map<std::string, RLMicroBatchConfig> microBatchMap;

    void AddMicroBatch(const RLMicroBatchConfig& microBatch)
    {
        microBatches.push_back(microBatch);
        microBatchMap[microBatch.name] = microBatch;
    }
};

struct RLConfig {
    std::string framework;
    std::string algorithm;
    std::vector<RLTaskConfig> tasks;
    std::unordered_map<std::string, RLTaskConfig> taskMap;

    void AddTask(const RLTaskConfig& task)
    {
        tasks.push_back(task);
        taskMap[task.taskName] = task;
    }
};

}  // namespace Vorn::Module::RL
