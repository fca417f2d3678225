#pragma once
// The process-wide list of job configurations: those of the configuration file, or, when it
// gives none, the two built-in ones. Built on first use and only read afterwards.
//
//   rank task names {"update_actor", "compute_ref_log_prob"} -> no total match (warning),
//   partial match on the first name found -> the "verl" configuration

#include <string>
#include <vector>

#include "modules/rl/RLConfig.h"

namespace Vorn::Module::RL {

class RLConfigStore {
public:
    static RLConfigStore& Instance();

    // Visible for testing: a store over these configurations (the built-in ones when empty).
    explicit RLConfigStore(std::vector<RLConfig> loaded);

    // Every distinct task name of every configuration, sorted bytewise.
    std::vector<std::string> GetAllTaskNames() const;
    // The role of the first task of that name (configurations and tasks in order); empty when none.
    std::string GetRoleName(const std::string& taskName) const;
    // The first configuration all of whose tasks are among `taskNames`; else (logged) the first
    // that knows one of the names, trying the names in the order first found; else an empty one.
    RLConfig MatchConfig(const std::vector<std::string>& taskNames) const;

    const std::vector<RLConfig>& GetConfigs() const { return configs; }
    static std::vector<RLConfig> BuiltInConfigs();

private:
    std::vector<RLConfig> configs;
};

}  // namespace Vorn::Module::RL
