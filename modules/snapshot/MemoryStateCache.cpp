#include "modules/snapshot/MemoryStateCache.h"

#include <algorithm>

#include "database/FileResetRegistry.h"

namespace Vorn::Module::MemSnapshot {

MemoryStateCache& MemoryStateCache::Instance()
{
    static MemoryStateCache cache;
    static const FileResetRegistration reset("memory states",
                                             [](const ReplacedFile& file) { cache.RemoveWithPrefix(file.Path() + "|"); });
    return cache;
}

std::optional<std::vector<Segment>> MemoryStateCache::Get(const std::string& key)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = entries.find(key);
    if (found == entries.end()) {
        return std::nullopt;
    }
    return found->second;
}

void MemoryStateCache::Put(const std::string& key, const std::vector<Segment>& segments)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (entries.find(key) == entries.end()) {
        order.push_back(key);
    }
    entries[key] = segments;
    Evict();
}

void MemoryStateCache::Evict()
{
    while (entries.size() > CAPACITY && !order.empty()) {
        entries.erase(order.front());
        order.pop_front();
    }
}

void MemoryStateCache::RemoveWithPrefix(const std::string& prefix)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto matches = [&prefix](const std::string& key) { return key.compare(0, prefix.size(), prefix) == 0; };
    order.erase(std::remove_if(order.begin(), order.end(), matches), order.end());
    for (auto it = entries.begin(); it != entries.end();) {
        it = matches(it->first) ? entries.erase(it) : std::next(it);
    }
}

void MemoryStateCache::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    entries.clear();
    order.clear();
}

size_t MemoryStateCache::Size()
{
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
}

std::string MakeMemoryStateKey(const std::string& scope, const std::string& deviceId, uint64_t eventId)
{
    return scope + "|" + deviceId + "|" + std::to_string(eventId);
}

std::optional<std::vector<Segment>> GetCachedMemoryState(const std::string& scope, const std::string& deviceId,
                                                         uint64_t eventId)
{
    return MemoryStateCache::Instance().Get(MakeMemoryStateKey(scope, deviceId, eventId));
}

void PutCachedMemoryState(const std::string& scope, const std::string& deviceId, uint64_t eventId,
                          const std::vector<Segment>& segments)
{
    MemoryStateCache::Instance().Put(MakeMemoryStateKey(scope, deviceId, eventId), segments);
}

}  // namespace Vorn::Module::MemSnapshot
