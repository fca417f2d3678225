#pragma once
// The process-wide store of slice-search caches, one per file id, with a recency list of
// the keys. The database manager drops a file's cache with its databases.

#include <list>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

namespace Vorn::Module::Timeline {

// The column copy of one search's matching slices.
struct LightSliceCache {
    std::string rankId;
    std::string searchContent;
};

class SearchSliceCacheManager {
public:
    static SearchSliceCacheManager& Instance();

    // The file id's cache, created empty on first use; the key becomes the most recent.
    std::shared_ptr<LightSliceCache> GetOrCreateCache(const std::string& fileId);
    bool HasCache(const std::string& fileId);
    void RemoveFileCache(const std::string& fileId);
    void ClearAll();

    SearchSliceCacheManager(const SearchSliceCacheManager&) = delete;
    SearchSliceCacheManager& operator=(const SearchSliceCacheManager&) = delete;

private:
    SearchSliceCacheManager() = default;

    std::shared_mutex mutex;
    std::map<std::string, std::shared_ptr<LightSliceCache>> entries;
    std::list<std::string> recentKeys;  // most recent first
};

}  // namespace Vorn::Module::Timeline
