/*
 * Keeps one process-wide store of group records and an optional configuration behind a shared
 * mutex. Lookups share the lock, while inserting, replacing and clearing take it exclusively, so a
 * reader never meets a half-written record.
 */
#include "modules/import/trace/MetadataCache.h"

#include <mutex>

namespace Vorn::Module::Timeline {

MetadataCache& MetadataCache::Instance()
{
    static MetadataCache cache;
    return cache;
}

void MetadataCache::Insert(const std::vector<ParallelGroupInfo>& records)
{
    const std::unique_lock lock(mutex);
    for (const ParallelGroupInfo& record : records) {
        if (!record.groupKey.empty()) {
            groups[record.groupKey] = record;
        }
    }
}

std::optional<ParallelGroupInfo> MetadataCache::GetParallelGroupInfo(const std::string& groupKey) const
{
    const std::shared_lock lock(mutex);
    const auto found = groups.find(groupKey);
    if (found == groups.end()) {
        return std::nullopt;
    }
    // The copy is made while the shared lock is still held, so a later Insert or Clear cannot
    // change what the caller received.
    return found->second;
}

void MetadataCache::SetParallelStrategyConfig(const std::optional<Protocol::ParallelStrategyConfig>& config)
{
    const std::unique_lock lock(mutex);
    strategyConfig = config;
}

std::optional<Protocol::ParallelStrategyConfig> MetadataCache::GetParallelStrategyConfig() const
{
    const std::shared_lock lock(mutex);
    return strategyConfig;
}

void MetadataCache::Clear()
{
    const std::unique_lock lock(mutex);
    groups.clear();
    strategyConfig.reset();
}

}  // namespace Vorn::Module::Timeline
