/*
 * Keeps one mutex-guarded registry of time ranges by key, by file and by rank file, and turns it
 * into offsets from a minimum. Updates feed the maps, the merged intervals and the minimum
 * together. The offset queries for a key or a file first work out which older files belong to the
 * request's project, then lock and measure against a minimum lowered by those files. That first
 * step takes the mutex itself and asks the rank resolver, so it has to come before the query's own
 * lock.
 */
#include "common/TraceTimeManager.h"

#include <algorithm>
#include <string_view>

#include "common/RankIds.h"
#include "database/RankResolver.h"
#include "framework/RequestProject.h"

namespace Vorn::Module {

TraceTimeManager& TraceTimeManager::Instance()
{
    static TraceTimeManager instance;
    return instance;
}

TraceTimeManager::TraceTimeManager()
{
    ResetLocked();
}

// The empty result doubles as "not a baseline id", which is why callers test for empty before they
// search with it.
std::string TraceTimeManager::StripBaselinePrefix(const std::string& text)
{
    auto rank = RankOfBaselineId(text);
    return rank ? std::move(*rank) : std::string();
}

// The exact key wins, so a baseline with entries of its own never borrows. The pointer leads into
// the map and holds only while the caller keeps the mutex.
template <typename Map>
const typename Map::mapped_type* TraceTimeManager::Lookup(const Map& map, const std::string& key)
{
    auto found = map.find(key);
    if (found != map.end()) {
        return &found->second;
    }
    const std::string stripped = StripBaselinePrefix(key);
    if (stripped.empty()) {
        return nullptr;
    }
    found = map.find(stripped);
    return found == map.end() ? nullptr : &found->second;
}

// Expects the mutex to be held, except in the constructor, where no other thread can reach the
// object yet. The minimum starts at all ones so that the first std::min takes whatever comes.
void TraceTimeManager::ResetLocked()
{
    minTimestamp = UINT64_MAX;
    maxTimestamp = 0;
    keyRanges.clear();
    fileMinTimestamps.clear();
    fileAliases.clear();
    rankFileRanges.clear();
    rankKeyFiles.clear();
    ranges.clear();
    flag = false;
}

void TraceTimeManager::Reset()
{
    std::lock_guard<std::mutex> guard(mutex);
    ResetLocked();
}

void TraceTimeManager::ResetKeepingFilesOutside(const std::set<std::string>& leaving)
{
    std::lock_guard<std::mutex> guard(mutex);
    // Moved out first because ResetLocked clears these three maps. rankKeyFiles isn't saved, so
    // each range put back counts as outgrown until its rank is registered again.
    auto minima = std::move(fileMinTimestamps);
    auto aliases = std::move(fileAliases);
    auto fileRanges = std::move(rankFileRanges);
    ResetLocked();
    // A leaving alias takes its file along, and with the file every other alias of it. With a -> f
    // and b -> f, leaving {a} drops f, so b goes too. The set must be complete before the loops
    // below test against it.
    std::set<std::string> dropped = leaving;
    for (const auto& [alias, fileId] : aliases) {
        if (leaving.count(alias) != 0) {
            dropped.insert(fileId);
        }
    }
    for (auto& [alias, fileId] : aliases) {
        if (dropped.count(alias) == 0 && dropped.count(fileId) == 0) {
            fileAliases.emplace(alias, std::move(fileId));
        }
    }
    for (const auto& [fileId, timestamp] : minima) {
        if (dropped.count(fileId) == 0) {
            fileMinTimestamps.emplace(fileId, timestamp);
            minTimestamp = std::min(minTimestamp, timestamp);
        }
    }
    // Kept out of the minimum: the rank keys are built again from the latest imports, and a
    // file they no longer hold counts only in the views of its own project.
    for (auto& [file, kept] : fileRanges) {
        if (dropped.count(file) == 0) {
            rankFileRanges.emplace(file, std::move(kept));
        }
    }
}

// Looks for the exact id only: neither the baseline fallback nor the target of an alias is
// followed.
bool TraceTimeManager::HasEntriesOf(const std::string& id)
{
    std::lock_guard<std::mutex> guard(mutex);
    return keyRanges.count(id) != 0 || fileMinTimestamps.count(id) != 0 || fileAliases.count(id) != 0 ||
           rankFileRanges.count(id) != 0;
}

void TraceTimeManager::UpdateMinMax(uint64_t start, uint64_t end)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (start != 0) {
        minTimestamp = std::min(minTimestamp, start);
    }
    maxTimestamp = std::max(maxTimestamp, end);
}

std::vector<TraceTimeManager::FileRange> TraceTimeManager::OutgrownFileRangesLocked() const
{
    std::vector<FileRange> outgrown;
    for (const auto& [file, kept] : rankFileRanges) {
        // A rank without an entry here, as after ResetKeepingFilesOutside, has no file holding its
        // key, so its kept ranges all qualify.
        const auto held = rankKeyFiles.find(kept.rank);
        if (held == rankKeyFiles.end() || held->second != file) {
            outgrown.push_back(kept);
        }
    }
    return outgrown;
}

std::vector<TraceTimeManager::FileRange> TraceTimeManager::OutgrownFileRangesOfTheRequestsProject()
{
    const ProjectName& project = RequestProject::Current();
    if (project.Empty()) {
        return {};
    }
    // Copies are taken under the lock, so they stay usable once it is released for the resolver
    // calls.
    std::vector<FileRange> outgrown;
    {
        std::lock_guard<std::mutex> guard(mutex);
        outgrown = OutgrownFileRangesLocked();
    }
    auto& resolver = RankResolver::Instance();
    // Of the outgrown files only the one the project itself has registered for that rank stays;
    // files that other projects imported under the same id must not shift this view.
    std::erase_if(outgrown, [&](const FileRange& kept) {
        const auto registered = resolver.FindRegistered(project, RankId(kept.rank));
        return !registered || registered->Text() != kept.file;
    });
    return outgrown;
}

// With nothing registered and no own files this stays all ones, and the offset queries then give
// 0, since no start is larger.
uint64_t TraceTimeManager::ViewMinimumLocked(const std::vector<FileRange>& ownFiles) const
{
    uint64_t minimum = minTimestamp;
    for (const FileRange& kept : ownFiles) {
        minimum = std::min(minimum, kept.range.first);
    }
    return minimum;
}

uint64_t TraceTimeManager::GetMinTimestamp()
{
    const auto ownFiles = OutgrownFileRangesOfTheRequestsProject();
    std::lock_guard<std::mutex> guard(mutex);
    return ViewMinimumLocked(ownFiles);
}

// Reports the registry's own minimum, without the lowering for the request's project that
// GetMinTimestamp applies.
uint64_t TraceTimeManager::GetReportedMinTimestamp()
{
    std::lock_guard<std::mutex> guard(mutex);
    return minTimestamp == UINT64_MAX ? 0 : minTimestamp;
}

uint64_t TraceTimeManager::GetMaxDuration()
{
    std::lock_guard<std::mutex> guard(mutex);
    uint64_t longest = 0;
    for (const auto& [start, end] : ranges) {
        // An interval that ends before it starts is passed over, as the unsigned difference would
        // wrap to a huge duration.
        if (end >= start) {
            longest = std::max(longest, end - start);
        }
    }
    return longest;
}

// Needs the mutex held. Inserting in sorted order lets one pass merge everything: (100, 200) and
// (400, 500) plus (150, 400) become (100, 500), because ranges that merely touch are joined too.
// Each call walks the whole list.
void TraceTimeManager::AddRange(uint64_t start, uint64_t end)
{
    const Range added(start, end);
    ranges.insert(std::upper_bound(ranges.begin(), ranges.end(), added), added);
    std::vector<Range> merged;
    merged.reserve(ranges.size());
    for (const auto& range : ranges) {
        if (merged.empty() || range.first > merged.back().second) {
            merged.push_back(range);
        } else {
            merged.back().second = std::max(merged.back().second, range.second);
        }
    }
    ranges = std::move(merged);
}

void TraceTimeManager::UpdateKeyRange(const std::string& key, uint64_t start, uint64_t end)
{
    std::lock_guard<std::mutex> guard(mutex);
    const auto [entry, inserted] = keyRanges.emplace(key, Range(start, end));
    if (!inserted) {
        entry->second.first = std::min(entry->second.first, start);
        entry->second.second = std::min(entry->second.second, end);
    }
    AddRange(start, end);
    // AddRange has just left at least one interval, so front() exists. Unlike in UpdateMinMax, a
    // start of 0 counts here and pulls the minimum to 0.
    minTimestamp = std::min(minTimestamp, ranges.front().first);
}

void TraceTimeManager::UpdateRankFileRange(const std::string& rank, const std::string& file, uint64_t start,
                                           uint64_t end)
{
    // Called before the lock below, because it takes the same non-recursive mutex. Without a
    // distinct file name only the rank's key is updated.
    UpdateKeyRange(rank, start, end);
    if (file.empty() || file == rank) {
        return;
    }
    std::lock_guard<std::mutex> guard(mutex);
    const auto [entry, inserted] = rankFileRanges.emplace(file, FileRange{file, rank, Range(start, end)});
    if (!inserted) {
        // The same file may come back under another rank; the latest one is kept, while the range
        // carries on from the earlier call.
        entry->second.rank = rank;
        entry->second.range.first = std::min(entry->second.range.first, start);
        entry->second.range.second = std::min(entry->second.range.second, end);
    }
    rankKeyFiles[rank] = file;
}

// The intervals are disjoint, so normally one holds the range and lends its start. If none does,
// as for a file kept through a reset that cleared the intervals, the range's own start counts:
// (400, 500) with minimum 100 gives 300. The comparison keeps the unsigned subtraction from
// wrapping.
uint64_t TraceTimeManager::KeyStartLocked(const Range& keyRange, uint64_t minimum) const
{
    uint64_t candidate = keyRange.first;
    for (const auto& [start, end] : ranges) {
        if (keyRange.first >= start && end >= keyRange.second) {
            candidate = start;
        }
    }
    return candidate > minimum ? candidate - minimum : 0;
}

uint64_t TraceTimeManager::GetKeyStart(const std::string& key)
{
    const auto ownFiles = OutgrownFileRangesOfTheRequestsProject();
    std::lock_guard<std::mutex> guard(mutex);
    const uint64_t minimum = ViewMinimumLocked(ownFiles);
    const std::string stripped = StripBaselinePrefix(key);
    // The project's own file goes before the key map, whose entry for this rank now stands for
    // another file. A baseline key matches through its stripped rank id.
    for (const FileRange& kept : ownFiles) {
        if (kept.rank == key || (!stripped.empty() && kept.rank == stripped)) {
            return KeyStartLocked(kept.range, minimum);
        }
    }
    const Range* keyRange = Lookup(keyRanges, key);
    return keyRange == nullptr ? 0 : KeyStartLocked(*keyRange, minimum);
}

// Measures from the registry's minimum and the key map alone, so for a project with outgrown files
// an offset can differ from GetKeyStart's.
std::vector<std::pair<std::string, uint64_t>> TraceTimeManager::GetAllKeyStarts()
{
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<std::pair<std::string, uint64_t>> starts;
    starts.reserve(keyRanges.size());
    for (const auto& [key, range] : keyRanges) {
        starts.emplace_back(key, KeyStartLocked(range, minTimestamp));
    }
    return starts;
}

void TraceTimeManager::UpdateFileMin(const std::string& fileId, uint64_t timestamp)
{
    std::lock_guard<std::mutex> guard(mutex);
    const auto [entry, inserted] = fileMinTimestamps.emplace(fileId, timestamp);
    if (!inserted) {
        entry->second = std::min(entry->second, timestamp);
    }
    minTimestamp = std::min(minTimestamp, entry->second);
}

// Follows a single alias step, never a chain, and an id's own minimum goes before its alias. Needs
// the mutex held for as long as the pointer is used.
const uint64_t* TraceTimeManager::FileMinOf(const std::string& id) const
{
    if (const auto own = fileMinTimestamps.find(id); own != fileMinTimestamps.end()) {
        return &own->second;
    }
    const auto alias = fileAliases.find(id);
    if (alias == fileAliases.end()) {
        return nullptr;
    }
    const auto file = fileMinTimestamps.find(alias->second);
    return file == fileMinTimestamps.end() ? nullptr : &file->second;
}

uint64_t TraceTimeManager::GetFileOffset(const std::string& fileId)
{
    const auto ownFiles = OutgrownFileRangesOfTheRequestsProject();
    std::lock_guard<std::mutex> guard(mutex);
    const uint64_t minimum = ViewMinimumLocked(ownFiles);
    const uint64_t* fileMin = FileMinOf(fileId);
    if (fileMin == nullptr) {
        // The baseline form is tried last, and the stripped id may again be an alias. A file
        // minimum of 500 against a view minimum of 200 gives 300.
        const std::string stripped = StripBaselinePrefix(fileId);
        fileMin = stripped.empty() ? nullptr : FileMinOf(stripped);
    }
    if (fileMin == nullptr || *fileMin <= minimum) {
        return 0;
    }
    return *fileMin - minimum;
}

// The file needs no minimum yet, since the alias is resolved at each query. Registering an alias
// again points it to the newer file.
void TraceTimeManager::AddFileAlias(const std::string& alias, const std::string& fileId)
{
    if (alias.empty() || alias == fileId) {
        return;
    }
    std::lock_guard<std::mutex> guard(mutex);
    fileAliases[alias] = fileId;
}

void TraceTimeManager::SetFlag(bool value)
{
    std::lock_guard<std::mutex> guard(mutex);
    flag = value;
}

bool TraceTimeManager::GetFlag()
{
    std::lock_guard<std::mutex> guard(mutex);
    return flag;
}

}  // namespace Vorn::Module
