/*
 * Holds the job configurations for the whole process and answers lookups by task name. The shared
 * store reads the file once, falls back to the built-in list when that gives nothing, and its
 * lookups never change the list afterwards. The order of the list matters: role lookup and total
 * matching both take the first configuration that fits.
 */
#include "modules/rl/RLConfigStore.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "framework/ServerLog.h"
#include "modules/rl/RLConfigReader.h"

namespace Vorn::Module::RL {

namespace {

// `withOperators` adds one forward and one backward operator name; a task without them has no
// micro batches, and the classifiers return no operator nodes for it.
RLTaskConfig Task(const std::string& role, const std::string& name, bool withOperators)
{
    RLTaskConfig task;
    task.roleName = role;
    task.taskName = name;
    if (withOperators) {
        task.AddMicroBatch({"TransformerBlock", "FP"});
        task.AddMicroBatch({"TransformerLayer", "BP"});
    }
    return task;
}

RLConfig Config(const std::string& framework, const std::vector<RLTaskConfig>& tasks)
{
    RLConfig config;
    config.framework = framework;
    config.algorithm = "GRPO";
    for (const auto& task : tasks) {
        config.AddTask(task);
    }
    return config;
}

}  // namespace

RLConfigStore& RLConfigStore::Instance()
{
    // A function-local static is initialized once even when several threads arrive together. A
    // configuration file changed later is not seen until the process starts again.
    static RLConfigStore store(RLConfigReader().Read());
    return store;
}

RLConfigStore::RLConfigStore(std::vector<RLConfig> loaded) : configs(std::move(loaded))
{
    // The built-in list replaces an empty one and is never added to a loaded one, so a file with a
    // single configuration hides both built-in ones.
    if (configs.empty()) {
        configs = BuiltInConfigs();
    }
}

std::vector<RLConfig> RLConfigStore::BuiltInConfigs()
{
    return {
        Config("verl", {Task("ActorRollout", "generate_sequences", false), Task("Reward", "compute_log_prob", true),
                        Task("Actor", "update_actor", true), Task("Reference", "compute_ref_log_prob", true)}),
        Config("Sabrel-RL", {Task("ActorRollout", "ActorHybridWorkerBase.generate_sequences", true),
                             Task("Reference", "IntegratedWorker.compute_ref_log_prob", true),
                             Task("Actor", "ActorRolloutHybrid.update_actor", true),
                             Task("Reward", "Reward.compute_rm_score", true)}),
    };
}

std::vector<std::string> RLConfigStore::GetAllTaskNames() const
{
    // The set both drops names shared by several configurations and provides the sorted order.
    std::set<std::string> names;
    for (const auto& config : configs) {
        for (const auto& task : config.tasks) {
            names.insert(task.taskName);
        }
    }
    return {names.begin(), names.end()};
}

std::string RLConfigStore::GetRoleName(const std::string& taskName) const
{
    // Walks the lists, not `taskMap`: with two tasks of one name the first gives the role here,
    // while the map holds the last.
    for (const auto& config : configs) {
        for (const auto& task : config.tasks) {
            if (task.taskName == taskName) {
                return task.roleName;
            }
        }
    }
    return {};
}

RLConfig RLConfigStore::MatchConfig(const std::vector<std::string>& taskNames) const
{
    const std::unordered_set<std::string> present(taskNames.begin(), taskNames.end());
    for (const auto& config : configs) {
        // Extra names in `taskNames` do no harm, since only the configuration's own tasks are
        // looked up. A configuration with an empty task list matches any input.
        const bool total = std::all_of(config.tasks.begin(), config.tasks.end(),
                                       [&present](const RLTaskConfig& task) { return present.count(task.taskName) > 0; });
        if (total) {
            return config;
        }
    }
    Server::ServerLog::Warn("No total matching config could be found");
    // The names in the order first found, so the partial match is reproducible.
    std::unordered_set<std::string> tried;
    // The order of the names outranks the order of the configurations. With the built-in list,
    // {"Reward.compute_rm_score", "update_actor"} gives "Sabrel-RL", because its first name is
    // found there, although "verl" stands earlier and knows the second name.
    for (const auto& name : taskNames) {
        if (!tried.insert(name).second) {
            continue;
        }
        for (const auto& config : configs) {
            if (config.taskMap.count(name) > 0) {
                return config;
            }
        }
    }
    return {};
}

}  // namespace Vorn::Module::RL
