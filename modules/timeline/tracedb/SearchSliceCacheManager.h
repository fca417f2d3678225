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
//
// An entry remembers what it was last loaded with; a request with the same key, match flags
// and time offset may use it as it is. Deleting a file's databases erases the entries loaded
// for it, so a kept entry never outlives its data.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "modules/timeline/tracedb/LightSliceCache.h"

namespace Vorn::Module::Timeline {

class SearchSliceCacheManager;

// What a cache entry is found by: the request's texts as sent.
struct SearchCacheKey {
    std::string rankId;
    std::string dbPath;
    std::string searchContent;

    // "<rankId>|<dbPath>|<searchContent>"; an empty dbPath keeps its separator.
    std::string Text() const;
};

// The rest of what decides a load's rows besides the key.
struct SearchLoadStamp {
    bool isMatchCase = false;
    bool isMatchExact = false;
    uint64_t timeOffset = 0;

    bool operator==(const SearchLoadStamp&) const = default;
};

// One entry, locked for the handle's lifetime.
class SearchCacheHandle {
public:
    LightSliceCache& operator*() const { return slot->cache; }
    LightSliceCache* operator->() const { return &slot->cache; }
    LightSliceCache* Get() const { return &slot->cache; }

    // True when the entry holds a complete load made with `stamp`.
    bool IsLoadedWith(const SearchLoadStamp& stamp) const { return slot->loadedWith == stamp; }
    // Records a complete load; nullopt marks the entry as holding nothing reusable.
    void SetLoadedWith(std::optional<SearchLoadStamp> stamp) const { slot->loadedWith = stamp; }

private:
    friend class SearchSliceCacheManager;
    struct Slot {
        std::mutex mutex;
        LightSliceCache cache;
        std::optional<SearchLoadStamp> loadedWith;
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
    SearchCacheHandle GetOrCreateCache(const SearchCacheKey& key);
    bool HasCache(const std::string& keyText);
    // Drops the entry of exactly this key text, when there is one.
    void EraseCache(const std::string& keyText);
    // Drops every entry for whose rankId and dbPath `belongsToFile` answers true.
    void EraseCaches(const std::function<bool(const std::string& rankId, const std::string& dbPath)>& belongsToFile);
    void ClearCaches();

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
        SearchCacheKey key;
        std::shared_ptr<SearchCacheHandle::Slot> slot;
        std::list<std::string>::iterator keyPosition;
    };

    std::shared_mutex mutex;
    std::list<std::string> recentKeys;  // most recent first
    std::unordered_map<std::string, Entry> entries;
};

}  // namespace Vorn::Module::Timeline
