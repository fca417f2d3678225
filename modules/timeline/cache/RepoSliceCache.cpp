/*
 * Holds what was read from trace files: slice lists with their windows, python slice ids, counter
 * series, lane summaries and lane digests, in maps guarded by one lock. Slice lists and counter
 * series are also reported to the KeptMemory budget, when there is one, with DropKept as the
 * callback that removes them; since that takes the lock, budget calls are made after unlocking. A
 * put stores first, then forgets what it replaced, then asks the budget to keep the new entry.
 * `generation` rises on every Clear and EraseFile, so a fill that began earlier can be refused
 * when it finishes.
 */
#include "modules/timeline/cache/RepoSliceCache.h"

#include <algorithm>
#include <limits>

#include "database/FileResetRegistry.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr uint64_t HALF_WIDENED_WINDOW = 150000000000;  // 150 s
constexpr uint64_t WHOLE_TIME_AXIS = std::numeric_limits<uint64_t>::max();

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Erases every entry of `map` whose key begins with `prefix`.
template <typename Map>
void EraseKeysWithPrefix(Map& map, const std::string& prefix)
{
    std::erase_if(map, [&prefix](const auto& item) { return StartsWith(item.first, prefix); });
}

}  // namespace

RepoSliceCache& RepoSliceCache::Instance()
{
    static RepoSliceCache cache(DEFAULT_SLICE_CAPACITY, DEFAULT_PYTHON_CAPACITY, KeptMemory::Shared());
    // Made after the cache, so it is destroyed before it. A file's entries may sit under the id
    // itself or under the file its rank resolves to, as CachePrefix picks either, so both are
    // erased.
    static const FileResetRegistration reset("lane slices", [](const ReplacedFile& file) {
        for (const std::string& id : file.Ids()) {
            cache.EraseFile(id);
            cache.EraseFile(FileOfRank(RankId(id)).Text());
        }
    });
    return cache;
}

RepoSliceCache::RepoSliceCache(uint64_t sliceCapacity, uint64_t pythonCapacity, std::shared_ptr<KeptMemory> budget)
    : sliceCapacity(sliceCapacity), pythonCapacity(pythonCapacity), budget(std::move(budget))
{
}

RepoSliceCache::~RepoSliceCache()
{
    // The budget is shared and may live on, while its callbacks hold `this`; Clear forgets the
    // entries.
    Clear();
}

std::string RepoSliceCache::MakeTrackKey(const std::string& prefix, uint64_t trackId)
{
    // The separator ends the file part, so erasing "a" looks for "a@" and leaves "ab@1" alone.
    return prefix + "@" + std::to_string(trackId);
}

std::string RepoSliceCache::CachePrefix(const SliceQuery& query)
{
    return query.dbPath.Empty() ? FileOfRank(query.rankId).Text() : query.dbPath.Text();
}

// Widens a query so that later views nearby fall inside the window that was read: at least 300 s
// around the middle, or the whole time axis for text data. The result is never narrower than what
// was asked.
SliceQuery RepoSliceCache::WidenQueryRange(const SliceQuery& query)
{
    SliceQuery widened = query;
    if (query.metaType == Protocol::MetaTypeValue(Protocol::MetaType::Text)) {
        widened.startTime = 0;
        widened.endTime = WHOLE_TIME_AXIS;
        return widened;
    }
    const uint64_t start = query.startTime;
    const uint64_t end = query.endTime;
    // Halving the length instead of the sum keeps start + end from overflowing.
    const uint64_t middle = start + (end - start) / 2;
    if (middle < HALF_WIDENED_WINDOW) {
        // Too near zero to go back 150 s, so the window slides: 10 s to 20 s becomes 0 to 300 s.
        widened.startTime = 0;
        widened.endTime = std::max(end, 2 * HALF_WIDENED_WINDOW);
    } else {
        // 400 s to 410 s has its middle at 405 s and becomes 255 s to 555 s. A query longer than
        // 300 s keeps its own bounds.
        widened.startTime = std::min(start, middle - HALF_WIDENED_WINDOW);
        widened.endTime = std::max(end, SaturatingAdd(middle, HALF_WIDENED_WINDOW));
    }
    return widened;
}

// ---- Slice lists ----

void RepoSliceCache::PutSlices(const std::string& trackText, const SliceList& slices, const SliceQuery& query)
{
    if (slices.empty()) {
        return;
    }
    PutIndexedSlices(trackText, std::make_shared<const IndexedSlices>(IndexedSlices::Build(slices)), query);
}

void RepoSliceCache::PutIndexedSlices(const std::string& trackText, SharedIndexedSlices slices,
                                      const SliceQuery& query)
{
    StoreIndexedSlices(trackText, std::move(slices), query, nullptr, nullptr);
}

// Stores a list under its file and track, replacing or evicting as needed. False means that it was
// not kept: the list was empty, the generation has moved on, the budget refused it, or the entry
// was gone again before the budget had counted it.
bool RepoSliceCache::StoreIndexedSlices(const std::string& trackText, SharedIndexedSlices slices,
                                        const SliceQuery& query, const uint64_t* taken,
                                        const KeptMemory::AheadOf* ahead)
{
    if (!slices || slices->slices.empty()) {
        return false;
    }
    // Built before locking; what the put replaces or evicts is freed after unlocking.
    std::string key = CachePrefix(query) + "@" + trackText;
    const Window window{AbsoluteStart(query), AbsoluteEnd(query)};
    // A second owner, kept until the end: the list's address identifies it to the budget, and no
    // new list can get that address while this one lives.
    const std::shared_ptr<const void> stored = slices;
    const uint64_t bytes = budget ? slices->Bytes() : 0;
    std::vector<std::shared_ptr<const void>> released;
    {
        const std::lock_guard<SpinLock> held(lock);
        // Checked under the same lock as the store, or an erase could slip in between and the
        // stale list would stay.
        if (taken != nullptr && *taken != generation) {
            return false;
        }
        if (auto found = sliceEntries.find(key); found != sliceEntries.end()) {
            SliceEntry& entry = found->second;
            // A put with an end of 0 leaves the recorded window as it was.
            if (query.endTime != 0) {
                sliceRanges[key] = window;
            }
            TouchSlices(entry);
            // The old size is part of the total, so taking it off first cannot wrap the count.
            sliceCount = sliceCount - entry.list->slices.size() + slices->slices.size();
            released.push_back(std::exchange(entry.list, std::move(slices)));
        } else {
            // Before the new key joins the recency list, so the new entry cannot evict itself.
            for (SharedIndexedSlices& evicted : EvictSlicesForNewKey()) {
                released.push_back(std::move(evicted));
            }
            sliceRecency.push_front(key);
            sliceCount += slices->slices.size();
            sliceRanges[key] = window;
            sliceEntries.emplace(key, SliceEntry{std::move(slices), sliceRecency.begin()});
        }
    }
    // Before KeepStored, not after: when the same list is put again, forgetting it last would undo
    // the fresh Keep.
    ForgetAll(released);
    return KeepStored(key, stored, bytes, true, ahead);
}

// ---- The budget ----

bool RepoSliceCache::KeepStored(const std::string& key, const std::shared_ptr<const void>& held, uint64_t bytes,
                                bool slices, const KeptMemory::AheadOf* ahead)
{
    if (!budget) {
        return true;
    }
    // The callback holds this address but not the list; it is compared, never read through.
    const void* kept = held.get();
    if (!budget->Keep(kept, bytes, [this, key, kept, slices] { DropKept(key, kept, slices); }, ahead)) {
        DropKept(key, kept, slices);
        return false;
    }
    // Replaced or erased since it was stored: nothing of it is left to count.
    if (!Holds(key, kept, slices)) {
        // An erase that ran between the store and Keep had its Forget come too early, so it is
        // repeated here.
        budget->Forget(kept);
        return false;
    }
    return true;
}

void RepoSliceCache::DropKept(const std::string& key, const void* kept, bool slices)
{
    std::shared_ptr<const void> released;  // freed after the lock
    const std::lock_guard<SpinLock> held(lock);
    if (slices) {
        const auto entry = sliceEntries.find(key);
        // The key may hold a newer list by now, which a drop meant for the old one must leave in
        // place.
        if (entry == sliceEntries.end() || entry->second.list.get() != kept) {
            return;
        }
        sliceCount -= entry->second.list->slices.size();
        sliceRecency.erase(entry->second.position);
        released = std::move(entry->second.list);
        sliceEntries.erase(entry);
        sliceRanges.erase(key);
        return;
    }
    const auto entry = counterSeries.find(key);
    if (entry != counterSeries.end() && entry->second.get() == kept) {
        released = std::move(entry->second);
        counterSeries.erase(entry);
    }
}

bool RepoSliceCache::Holds(const std::string& key, const void* kept, bool slices)
{
    const std::lock_guard<SpinLock> held(lock);
    if (slices) {
        const auto entry = sliceEntries.find(key);
        return entry != sliceEntries.end() && entry->second.list.get() == kept;
    }
    const auto entry = counterSeries.find(key);
    return entry != counterSeries.end() && entry->second.get() == kept;
}

void RepoSliceCache::Touch(const void* kept)
{
    if (budget && kept != nullptr) {
        budget->Touch(kept);
    }
}

void RepoSliceCache::ForgetAll(const std::vector<std::shared_ptr<const void>>& released)
{
    if (!budget) {
        return;
    }
    for (const auto& entry : released) {
        budget->Forget(entry.get());
    }
}

RepoSliceCache::SliceList RepoSliceCache::GetSlices(const std::string& trackText, const std::string& prefix,
                                                   const SliceQuery& query)
{
    const SharedIndexedSlices slices = GetIndexedSlices(trackText, prefix, query);
    // Copies the list outside the lock. A miss gives an empty list, which no stored entry can be.
    return slices ? slices->slices : SliceList{};
}

RepoSliceCache::SharedSliceList RepoSliceCache::GetSharedSlices(const std::string& trackText,
                                                                const std::string& prefix,
                                                                const SliceQuery& query)
{
    SharedIndexedSlices indexed = GetIndexedSlices(trackText, prefix, query);
    if (!indexed) {
        return nullptr;
    }
    // The address stays good across the move below, as only ownership passes on and the
    // IndexedSlices object stays where it is.
    const SliceList* list = &indexed->slices;
    return SharedSliceList(std::move(indexed), list);  // shares the entry's ownership
}

RepoSliceCache::SharedIndexedSlices RepoSliceCache::GetIndexedSlices(const std::string& trackText,
                                                                     const std::string& prefix,
                                                                     const SliceQuery& query)
{
    const std::string key = prefix + "@" + trackText;
    const uint64_t start = AbsoluteStart(query);
    const uint64_t end = AbsoluteEnd(query);
    SharedIndexedSlices found;
    {
        const std::lock_guard<SpinLock> held(lock);
        const auto entry = sliceEntries.find(key);
        const auto range = sliceRanges.find(key);
        if (entry == sliceEntries.end() || range == sliceRanges.end()) {
            return nullptr;
        }
        // A cached window of [0, 300] answers [100, 200] but not [100, 400].
        const bool covered = range->second.second >= end && start >= range->second.first;
        // A query whose start equals its end skips the window test and takes whatever is cached
        // for the track.
        if (query.startTime != query.endTime && !covered) {
            return nullptr;
        }
        TouchSlices(entry->second);
        found = entry->second.list;
    }
    Touch(found.get());
    return found;
}

void RepoSliceCache::TouchSlices(SliceEntry& entry)
{
    // Moves the node itself, so `position` stays valid and no key is copied.
    sliceRecency.splice(sliceRecency.begin(), sliceRecency, entry.position);
}

// Drops the least recently used lists until the total is below the capacity, and returns them so
// that the caller can free and forget them after unlocking. The size of the incoming list is not
// looked at, so the total may pass the capacity once it is in.
std::vector<RepoSliceCache::SharedIndexedSlices> RepoSliceCache::EvictSlicesForNewKey()
{
    std::vector<SharedIndexedSlices> evicted;
    // With a capacity of 100 and lists of 60 and 50, dropping the older one of 60 leaves 50 and
    // ends the loop.
    while (sliceCount >= sliceCapacity && !sliceRecency.empty()) {
        // Refers into the list node, so pop_back has to come last.
        const std::string& key = sliceRecency.back();
        const auto entry = sliceEntries.find(key);
        sliceCount -= entry->second.list->slices.size();
        evicted.push_back(std::move(entry->second.list));
        sliceEntries.erase(entry);
        sliceRanges.erase(key);
        sliceRecency.pop_back();
    }
    return evicted;
}

// ---- Background fills ----

uint64_t RepoSliceCache::Generation()
{
    const std::lock_guard<SpinLock> held(lock);
    // To be taken before the read whose result is later put; taken after, an erase during the read
    // would go unnoticed.
    return generation;
}

bool RepoSliceCache::PutIndexedSlicesIfCurrent(const std::string& trackText, SharedIndexedSlices slices,
                                               const SliceQuery& query, uint64_t taken,
                                               const KeptMemory::AheadOf* ahead)
{
    return StoreIndexedSlices(trackText, std::move(slices), query, &taken, ahead);
}

SharedFileLaneSummary RepoSliceCache::GetLaneSummary(const std::string& prefix)
{
    const std::lock_guard<SpinLock> held(lock);
    // The separator at the end makes this key match the start that EraseFile looks for.
    const auto found = laneSummaries.find(prefix + "@");
    return found == laneSummaries.end() ? nullptr : found->second;
}

bool RepoSliceCache::PutLaneSummaryIfCurrent(const std::string& prefix, SharedFileLaneSummary summary,
                                             uint64_t taken)
{
    std::string key = prefix + "@";
    // Declared before the lock guard and so destroyed after it, which frees the old summary
    // outside the lock.
    SharedFileLaneSummary released;
    const std::lock_guard<SpinLock> held(lock);
    if (generation != taken || !summary) {
        released = std::move(summary);
        return false;
    }
    released = std::exchange(laneSummaries[std::move(key)], std::move(summary));
    return true;
}

SharedFileLaneDigests RepoSliceCache::GetLaneDigests(const std::string& dbPath)
{
    const std::lock_guard<SpinLock> held(lock);
    const auto found = laneDigests.find(dbPath);
    return found == laneDigests.end() ? nullptr : found->second;
}

// Replaces the digests of a file, or removes them when given null. They are keyed by the path
// without a separator, and EraseFile does not touch them; only this and Clear take them out.
void RepoSliceCache::PutLaneDigests(const std::string& dbPath, SharedFileLaneDigests digests)
{
    SharedFileLaneDigests released;
    const std::lock_guard<SpinLock> held(lock);
    if (digests) {
        released = std::exchange(laneDigests[dbPath], std::move(digests));
    } else if (const auto found = laneDigests.find(dbPath); found != laneDigests.end()) {
        released = std::move(found->second);
        laneDigests.erase(found);
    }
}

void RepoSliceCache::PutLaneDigestsIfAbsent(const std::string& dbPath, SharedFileLaneDigests digests)
{
    const std::lock_guard<SpinLock> held(lock);
    if (digests) {
        // An entry already there wins and is left as it is.
        laneDigests.try_emplace(dbPath, std::move(digests));
    }
}

void RepoSliceCache::EraseLaneDigests(const std::string& dbPath)
{
    PutLaneDigests(dbPath, nullptr);
}

SharedCounterSeries RepoSliceCache::GetCounterSeries(const std::string& key)
{
    SharedCounterSeries found;
    {
        const std::lock_guard<SpinLock> held(lock);
        const auto entry = counterSeries.find(key);
        if (entry == counterSeries.end()) {
            return nullptr;
        }
        found = entry->second;
    }
    Touch(found.get());
    return found;
}

// Stores a series if nothing was erased since `taken`. Series have no recency list of their own:
// they leave through the budget, a later put under the same key, EraseFile or Clear.
bool RepoSliceCache::PutCounterSeriesIfCurrent(const std::string& key, SharedCounterSeries series, uint64_t taken,
                                               const KeptMemory::AheadOf* ahead)
{
    if (!series) {
        return false;
    }
    const std::shared_ptr<const void> stored = series;
    const uint64_t bytes = budget ? series->Bytes() : 0;
    std::vector<std::shared_ptr<const void>> released;
    {
        const std::lock_guard<SpinLock> held(lock);
        if (generation != taken) {
            return false;
        }
        released.push_back(std::exchange(counterSeries[key], std::move(series)));
    }
    ForgetAll(released);
    return KeepStored(key, stored, bytes, false, ahead);
}

// ---- Python-function flags and slice ids ----

int32_t RepoSliceCache::GetPythonFunctionFlag(const std::string& key)
{
    const std::lock_guard<SpinLock> held(lock);
    const auto found = pythonFunctionFlags.find(key);
    // 0 also stands for a key that was never set.
    return found == pythonFunctionFlags.end() ? 0 : found->second;
}

void RepoSliceCache::SetPythonFunctionFlag(const std::string& key, int32_t flag)
{
    const std::lock_guard<SpinLock> held(lock);
    pythonFunctionFlags[key] = flag;
}

RepoSliceCache::IdList RepoSliceCache::GetPythonSliceIds(const std::string& key, const SliceQuery& query)
{
    const uint64_t start = AbsoluteStart(query);
    const uint64_t end = AbsoluteEnd(query);
    std::shared_ptr<const IdList> ids;
    {
        const std::lock_guard<SpinLock> held(lock);
        const auto entry = pythonEntries.find(key);
        const auto range = pythonRanges.find(key);
        // Unlike for slice lists, a query with equal start and end has to be covered too.
        if (entry == pythonEntries.end() || range == pythonRanges.end() || start < range->second.first ||
            range->second.second < end) {
            // Looks the same to the caller as a stored list without ids.
            return {};
        }
        TouchPythonSliceIds(entry->second);
        ids = entry->second.list;
    }
    return *ids;
}

void RepoSliceCache::PutPythonSliceIds(const std::string& key, const IdList& ids, const SliceQuery& query)
{
    auto copy = std::make_shared<const IdList>(ids);
    const Window window{AbsoluteStart(query), AbsoluteEnd(query)};
    std::vector<std::shared_ptr<const IdList>> released;

    const std::lock_guard<SpinLock> held(lock);
    auto entry = pythonEntries.find(key);
    if (entry != pythonEntries.end()) {
        TouchPythonSliceIds(entry->second);
        released.push_back(std::exchange(entry->second.list, std::move(copy)));
    } else {
        // This capacity counts keys, not ids, and the loop makes room for one more.
        while (pythonEntries.size() >= pythonCapacity && !pythonRecency.empty()) {
            const auto oldest = pythonEntries.find(pythonRecency.back());
            released.push_back(std::move(oldest->second.list));
            pythonEntries.erase(oldest);
            pythonRecency.pop_back();
        }
        pythonRecency.push_front(key);
        pythonEntries.emplace(key, PythonEntry{std::move(copy), pythonRecency.begin()});
    }
    if (query.endTime != 0) {
        pythonRanges[key] = window;
    }
}

void RepoSliceCache::TouchPythonSliceIds(PythonEntry& entry)
{
    pythonRecency.splice(pythonRecency.begin(), pythonRecency, entry.position);
}

// ---- Removal ----

void RepoSliceCache::Clear()
{
    // Swapped out under the lock, forgotten and freed after it.
    std::unordered_map<std::string, SliceEntry> slices;
    std::unordered_map<std::string, PythonEntry> ids;
    std::unordered_map<std::string, SharedFileLaneSummary> summaries;
    std::unordered_map<std::string, SharedCounterSeries> series;
    std::unordered_map<std::string, SharedFileLaneDigests> digests;
    {
        const std::lock_guard<SpinLock> held(lock);
        // A fill that took its number earlier is refused from here on.
        ++generation;
        summaries.swap(laneSummaries);
        digests.swap(laneDigests);
        series.swap(counterSeries);
        slices.swap(sliceEntries);
        ids.swap(pythonEntries);
        sliceRecency.clear();
        pythonRecency.clear();
        sliceRanges.clear();
        pythonRanges.clear();
        pythonFunctionFlags.clear();
        sliceCount = 0;
    }
    if (budget) {
        // The local maps still own the lists, so no new list can take an address before it is
        // forgotten.
        for (const auto& [key, entry] : slices) {
            budget->Forget(entry.list.get());
        }
        for (const auto& [key, entry] : series) {
            budget->Forget(entry.get());
        }
    }
}

void RepoSliceCache::EraseFile(const std::string& prefix)
{
    const std::string keyStart = prefix + "@";
    std::vector<std::shared_ptr<const void>> released;  // counted in the budget
    std::vector<std::shared_ptr<const IdList>> releasedIds;
    std::vector<std::shared_ptr<const void>> releasedSide;
    {
        const std::lock_guard<SpinLock> held(lock);
        EraseFileLocked(keyStart, released, releasedIds, releasedSide);
    }
    ForgetAll(released);
}

// Takes out a file's entries with the lock already held by the caller, and moves the owners into
// the three lists so that none of them is freed before the unlock. Lane digests stay.
void RepoSliceCache::EraseFileLocked(const std::string& keyStart, std::vector<std::shared_ptr<const void>>& released,
                                     std::vector<std::shared_ptr<const IdList>>& releasedIds,
                                     std::vector<std::shared_ptr<const void>>& releasedSide)
{
    // Raised even when nothing matches, because a read of this file may be under way. It is one
    // number for all files, so fills for other files are refused as well.
    ++generation;
    for (auto entry = laneSummaries.begin(); entry != laneSummaries.end();) {
        if (StartsWith(entry->first, keyStart)) {
            releasedSide.push_back(std::move(entry->second));
            entry = laneSummaries.erase(entry);
        } else {
            ++entry;
        }
    }
    for (auto entry = counterSeries.begin(); entry != counterSeries.end();) {
        if (StartsWith(entry->first, keyStart)) {
            released.push_back(std::move(entry->second));
            entry = counterSeries.erase(entry);
        } else {
            ++entry;
        }
    }
    for (auto entry = sliceEntries.begin(); entry != sliceEntries.end();) {
        if (!StartsWith(entry->first, keyStart)) {
            ++entry;
            continue;
        }
        // The size has to be read before the list is moved out.
        sliceCount -= entry->second.list->slices.size();
        sliceRecency.erase(entry->second.position);
        released.push_back(std::move(entry->second.list));
        entry = sliceEntries.erase(entry);
    }
    for (auto entry = pythonEntries.begin(); entry != pythonEntries.end();) {
        if (StartsWith(entry->first, keyStart)) {
            pythonRecency.erase(entry->second.position);
            releasedIds.push_back(std::move(entry->second.list));
            entry = pythonEntries.erase(entry);
        } else {
            ++entry;
        }
    }
    EraseKeysWithPrefix(sliceRanges, keyStart);
    EraseKeysWithPrefix(pythonRanges, keyStart);
    EraseKeysWithPrefix(pythonFunctionFlags, keyStart);
}

uint64_t RepoSliceCache::GetSliceCount()
{
    const std::lock_guard<SpinLock> held(lock);
    // Slices over all lists, not the number of lists.
    return sliceCount;
}

}  // namespace Vorn::Module::Timeline
