#pragma once
// The communication groups and the parallel configuration of the job being imported, kept
// for the views. Each rank's profiler database and each trace folder's metadata file add
// their groups; the reset before a new import clears them. Every read returns a copy.
//
//   MetadataCache::Instance().Insert({{"10", "tp", {"0", "1"}}});
//   MetadataCache::Instance().GetParallelGroupInfo("10")->groupName   // "tp"

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Timeline {

// One communication group.
struct ParallelGroupInfo {
    std::string groupKey;                  // the group's identifier; the cache key
    std::string groupName;                 // its logical name, may be empty
    std::vector<std::string> globalRanks;  // position i: global rank of the i-th member

    bool operator==(const ParallelGroupInfo&) const = default;
};

class MetadataCache {
public:
    static MetadataCache& Instance();

    MetadataCache(const MetadataCache&) = delete;
    MetadataCache& operator=(const MetadataCache&) = delete;

    // Stores every record with a non-empty key; a record replaces the stored one of its key
    // (the last one wins, within one list and across calls).
    void Insert(const std::vector<ParallelGroupInfo>& groups);
    // The record of exactly this key (case-sensitive), or nothing.
    std::optional<ParallelGroupInfo> GetParallelGroupInfo(const std::string& groupKey) const;
    // The job's parallel configuration; an absent argument empties it.
    void SetParallelStrategyConfig(const std::optional<Protocol::ParallelStrategyConfig>& config);
    std::optional<Protocol::ParallelStrategyConfig> GetParallelStrategyConfig() const;
    // Forgets every group and the configuration.
    void Clear();

private:
    MetadataCache() = default;

    mutable std::shared_mutex mutex;
    std::map<std::string, ParallelGroupInfo> groups;
    std::optional<Protocol::ParallelStrategyConfig> strategyConfig;
};

}  // namespace Vorn::Module::Timeline
