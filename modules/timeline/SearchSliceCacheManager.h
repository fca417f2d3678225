#pragma once
// The process-wide store of slice-search caches: at most five entries, keyed by
// "<rankId>|<dbPath>|<searchContent>", the least recently used going first.
//
// Each entry has a lock of its own, held by the handle GetOrCreateCache returns for as long
// as the caller loads, sorts or reads the entry. The manager's own mutex is held only while
// the key list and the map change, never across a database call: the database manager takes
// it (RemoveFileCache, ClearAll) while holding its own lock, and a cache load asks the
// database manager for devices and ranks. An entry pushed out while a handle holds it stays
// alive until the handle goes; the next request for its key gets a fresh entry.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "modules/timeline/LightSliceCache.h"

namespace Vorn::Module::Timeline {

class SearchSliceCacheManager;

// One entry, locked for the handle's lifetime.
class SearchCacheHandle {
public:
    LightSliceCache& operator*() const { return slot->cache; }
    LightSliceCache* operator->() const { return &slot->cache; }
    LightSliceCache* Get() const { return &slot->cache; }

private:
    friend class SearchSliceCacheManager;
    struct Slot {
        std::mutex mutex;
        LightSliceCache cache;
    };
    explicit SearchCacheHandle(std::shared_ptr<Slot> held) : slot(std::move(held)), lock(slot->mutex) {}

    std::shared_ptr<Slot> slot;  // declared first: the lock goes before the entry
    std::unique_lock<std::mutex> lock;
};

class SearchSliceCacheManager {
public:
    static constexpr size_t MAX_ENTRIES = 5;

    static SearchSliceCacheManager& Instance();

    // "<rankId>|<dbPath>|<searchContent>"; an empty dbPath keeps its separator.
    static std::string MakeCacheKey(const std::string& rankId, const std::string& dbPath,
                                    const std::string& searchContent);

    // The key's entry, created empty on first use, locked; the key becomes the most recent.
    // Creating a sixth entry pushes out the least recently used one.
    SearchCacheHandle GetOrCreateCache(const std::string& key);
    bool HasCache(const std::string& key);
    // Drops the entry of exactly this key, when there is one.
    void RemoveFileCache(const std::string& key);
    void ClearAll();

    // Sorts the entry's displayOrder by "name", "timestamp" (start) or "duration", from low
    // to high when `order` is "ascend", else from high to low. Nothing happens when the entry
    // is already in that order or the column is none of the three. Rows with equal keys come
    // in no fixed order. The caller holds the entry's handle.
    static void SortCache(LightSliceCache& cache, const std::string& orderBy, const std::string& order);

    SearchSliceCacheManager(const SearchSliceCacheManager&) = delete;
    SearchSliceCacheManager& operator=(const SearchSliceCacheManager&) = delete;

private:
    SearchSliceCacheManager() = default;

    struct Entry {
        std::shared_ptr<SearchCacheHandle::Slot> slot;
        std::list<std::string>::iterator keyPosition;
    };

    std::shared_mutex mutex;
    std::list<std::string> recentKeys;  // most recent first
    std::unordered_map<std::string, Entry> entries;
};

}  // namespace Vorn::Module::Timeline
