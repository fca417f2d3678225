/*
 * Keeps the slices loaded for recent searches, one slot for each rank, database path and search
 * text, and sorts them for display. The map of entries and the list of recent keys, newest first,
 * change together under one mutex, and each entry remembers its place in the list.
 * GetOrCreateCache finds or adds a slot under that mutex and returns a handle to it after letting
 * the mutex go. The erasing methods, also run when a database file is reset, take slots out under
 * the mutex but free them after it. SortCache works on a cache given to it and does not touch the
 * manager's state.
 */
#include "modules/timeline/tracedb/SearchSliceCacheManager.h"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

#include "database/FileResetRegistry.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr const char* KEY_SEPARATOR = "|";

// Sorts row numbers and leaves the keys in place, so each position must be a valid index into
// `keys`. Rows with equal keys come in no fixed order, as std::sort is not stable.
template <typename Key>
void SortPositions(std::vector<uint32_t>& positions, const std::vector<Key>& keys, bool ascending)
{
    if (ascending) {
        std::sort(positions.begin(), positions.end(), [&keys](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    } else {
        std::sort(positions.begin(), positions.end(), [&keys](uint32_t a, uint32_t b) { return keys[a] > keys[b]; });
    }
}

// Each row's name as its rank among the distinct name texts (byte-wise order), so that the
// sort compares numbers instead of looking names up. A name index without a name reads as
// the empty text, which ranks first.
std::vector<uint32_t> NameRanks(const LightSliceCache& cache)
{
    std::vector<std::pair<std::string_view, int32_t>> byText;
    byText.reserve(cache.names.size());
    for (const auto& [index, name] : cache.names) {
        byText.emplace_back(name, index);
    }
    // Equal texts become neighbours and share a rank: the names 3 "b", 7 "a" and 9 "b" give index
    // 7 rank 1, and indexes 3 and 9 rank 2. An empty name equals the initial `previous` and stays
    // at rank 0, the same as an index without a name.
    std::sort(byText.begin(), byText.end());
    std::unordered_map<int32_t, uint32_t> rankOf;
    rankOf.reserve(byText.size());
    uint32_t rank = 0;
    std::string_view previous;
    for (const auto& [text, index] : byText) {
        if (text != previous) {
            ++rank;
            previous = text;
        }
        rankOf.emplace(index, rank);
    }
    std::vector<uint32_t> ranks(cache.nameIndexes.size(), 0);
    for (size_t row = 0; row < ranks.size(); ++row) {
        const auto found = rankOf.find(cache.nameIndexes[row]);
        ranks[row] = found == rankOf.end() ? 0 : found->second;
    }
    return ranks;
}

}  // namespace

SearchSliceCacheManager& SearchSliceCacheManager::Instance()
{
    static SearchSliceCacheManager instance;
    static const FileResetRegistration reset(
        "searched slices",
        [](const ReplacedFile& file) {
            // Either sign is enough, the path or the rank id, so an entry goes even when only one
            // of them matches the replaced file.
            instance.EraseCaches([&file](const std::string& rankId, const std::string& dbPath) {
                return file.Names(dbPath) || file.Ids().count(rankId) != 0;
            });
        },
        [] { instance.ClearCaches(); });
    return instance;
}

std::string SearchCacheKey::Text() const
{
    return SearchSliceCacheManager::MakeCacheKey(rankId, dbPath, searchContent);
}

std::string SearchSliceCacheManager::MakeCacheKey(const std::string& rankId, const std::string& dbPath,
                                                  const std::string& searchContent)
{
    return rankId + KEY_SEPARATOR + dbPath + KEY_SEPARATOR + searchContent;
}

SearchCacheHandle SearchSliceCacheManager::GetOrCreateCache(const SearchCacheKey& cacheKey)
{
    const std::string key = cacheKey.Text();
    std::shared_ptr<SearchCacheHandle::Slot> slot;
    std::vector<std::shared_ptr<SearchCacheHandle::Slot>> pushedOut;  // freed after the lock
    {
        std::unique_lock<std::shared_mutex> lock(mutex);
        if (const auto found = entries.find(key); found != entries.end()) {
            // Splicing moves the list node without invalidating its iterator, so the entry's
            // keyPosition stays right.
            recentKeys.splice(recentKeys.begin(), recentKeys, found->second.keyPosition);
            slot = found->second.slot;
        } else {
            while (entries.size() >= MAX_ENTRIES) {
                // Each listed key must have its entry, since the result of this find is used
                // unchecked. The key is popped last because the find reads it. A slot pushed out
                // here lives on for as long as something else shares it.
                const auto oldest = entries.find(recentKeys.back());
                pushedOut.push_back(std::move(oldest->second.slot));
                entries.erase(oldest);
                recentKeys.pop_back();
            }
            // The key goes to the front before the entry is made, so that begin() is its place in
            // the list.
            recentKeys.push_front(key);
            slot = std::make_shared<SearchCacheHandle::Slot>();
            entries.emplace(key, Entry{cacheKey, slot, recentKeys.begin()});
        }
    }
    // Locked after the manager's mutex is released: a long load of one entry holds up
    // neither other keys nor the database manager.
    return SearchCacheHandle(std::move(slot));
}

bool SearchSliceCacheManager::HasCache(const std::string& keyText)
{
    // A look only: it does not make the key more recent, and another thread may erase the entry as
    // soon as the lock is gone.
    std::shared_lock<std::shared_mutex> lock(mutex);
    return entries.count(keyText) != 0;
}

void SearchSliceCacheManager::EraseCache(const std::string& keyText)
{
    // Declared before the lock because locals are destroyed in reverse order. Swapping the two
    // would free a possibly large cache while the mutex is held.
    std::shared_ptr<SearchCacheHandle::Slot> released;  // freed after the lock
    std::unique_lock<std::shared_mutex> lock(mutex);
    if (const auto found = entries.find(keyText); found != entries.end()) {
        released = std::move(found->second.slot);
        recentKeys.erase(found->second.keyPosition);
        entries.erase(found);
    }
}

void SearchSliceCacheManager::EraseCaches(
    const std::function<bool(const std::string& rankId, const std::string& dbPath)>& belongsToFile)
{
    std::vector<std::shared_ptr<SearchCacheHandle::Slot>> released;  // freed after the lock
    std::unique_lock<std::shared_mutex> lock(mutex);
    for (auto entry = entries.begin(); entry != entries.end();) {
        // The predicate runs with the mutex held, so it must not call back into the manager.
        if (belongsToFile(entry->second.key.rankId, entry->second.key.dbPath)) {
            released.push_back(std::move(entry->second.slot));
            recentKeys.erase(entry->second.keyPosition);
            entry = entries.erase(entry);
        } else {
            ++entry;
        }
    }
}

void SearchSliceCacheManager::ClearCaches()
{
    std::unordered_map<std::string, Entry> released;  // freed after the lock
    std::unique_lock<std::shared_mutex> lock(mutex);
    // The swapped-out entries still hold iterators into the list cleared next, so they may only be
    // destroyed, not used.
    released.swap(entries);
    recentKeys.clear();
}

void SearchSliceCacheManager::SortCache(LightSliceCache& cache, const std::string& orderBy, const std::string& order)
{
    // Compares the sort state alone, not the rows: whoever changes the rows of a sorted cache has
    // to clear that state, or the old order is kept.
    if (orderBy == cache.sortColumn && order == cache.sortOrder) {
        return;
    }
    cache.displayOrder.resize(cache.Size());
    // Each sort starts from load order, not from the last one. The result lists row numbers:
    // durations 30, 10, 20 give 1, 2, 0 ascending and 0, 2, 1 descending. For a known column, any
    // order text other than "ascend" sorts descending.
    std::iota(cache.displayOrder.begin(), cache.displayOrder.end(), 0U);
    const bool ascending = order == "ascend";
    if (orderBy == "name") {
        SortPositions(cache.displayOrder, NameRanks(cache), ascending);
    } else if (orderBy == "timestamp") {
        SortPositions(cache.displayOrder, cache.startTimes, ascending);
    } else if (orderBy == "duration") {
        SortPositions(cache.displayOrder, cache.durations, ascending);
    } else {
        // Back in load order, which is what an empty sort state stands for.
        cache.sortColumn.clear();
        cache.sortOrder.clear();
        return;
    }
    cache.sortColumn = orderBy;
    cache.sortOrder = order;
}

}  // namespace Vorn::Module::Timeline
