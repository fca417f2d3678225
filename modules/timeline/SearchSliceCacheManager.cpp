/*
 * Keeps one shared slice cache per key and a recency list beside the map. One mutex guards both,
 * shared for the lookup and exclusive for changes, so they hold the same keys.
 */
#include "modules/timeline/SearchSliceCacheManager.h"

#include <mutex>

namespace Vorn::Module::Timeline {

SearchSliceCacheManager& SearchSliceCacheManager::Instance()
{
    static SearchSliceCacheManager instance;
    return instance;
}

std::shared_ptr<LightSliceCache> SearchSliceCacheManager::GetOrCreateCache(const std::string& fileId)
{
    std::unique_lock<std::shared_mutex> lock(mutex);
    // Removing first keeps a repeated key in the list once, now at the front.
    recentKeys.remove(fileId);
    recentKeys.push_front(fileId);
    // operator[] adds a null pointer for a new key, which the check below fills.
    std::shared_ptr<LightSliceCache>& entry = entries[fileId];
    if (!entry) {
        entry = std::make_shared<LightSliceCache>();
    }
    return entry;
}

bool SearchSliceCacheManager::HasCache(const std::string& fileId)
{
    std::shared_lock<std::shared_mutex> lock(mutex);
    return entries.count(fileId) != 0;
}

void SearchSliceCacheManager::RemoveFileCache(const std::string& fileId)
{
    std::unique_lock<std::shared_mutex> lock(mutex);
    if (entries.erase(fileId) != 0) {
        recentKeys.remove(fileId);
    }
}

void SearchSliceCacheManager::ClearAll()
{
    std::unique_lock<std::shared_mutex> lock(mutex);
    entries.clear();
    recentKeys.clear();
}

}  // namespace Vorn::Module::Timeline
