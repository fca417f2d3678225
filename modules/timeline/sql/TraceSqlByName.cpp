/*
 * Sums up slices by name and arranges process lanes as a tree. Both summary functions feed their
 * slices one by one to a NameSummary over the caller's list and differ only in whether an empty
 * name may create an item. The tree first takes ownership of the lanes, then places those named by
 * process rows, then the rest. Each lane kept moves once, from the unplaced map to a parent's
 * children or the top level, while raw pointers go on identifying it.
 */
#include "modules/timeline/sql/TraceSqlByName.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace Vorn::Module::Timeline::TraceSql {

namespace {

using Protocol::UnitThreadsRow;
using Protocol::UnitTrack;

// Tested before the id lookup, so a lane whose own process id is "0" never receives children.
constexpr const char* NO_PARENT = "0";

// The items of one summary with an index of their titles, so that each slice finds its item
// without a search over all of them.
class NameSummary {
public:
    // Keeps references to both arguments, so they must outlive the summary, and the list must not
    // be changed elsewhere meanwhile.
    NameSummary(std::vector<UnitThreadsRow>& items, const TraceQueryUtil::DurationMap& selfTimes)
        : items(items), selfTimes(selfTimes)
    {
        for (size_t position = 0; position < items.size(); ++position) {
            titles.emplace(items[position].title, position);  // the first of equal titles is found
        }
    }

    void Add(const std::string& name, uint64_t duration, const std::string& tid, const std::string& pid,
             const std::string& metaType, bool keepEmptyName)
    {
        // A title already listed is extended without the empty-name and self-time checks below,
        // which guard only the creation of items.
        if (const auto found = titles.find(name); found != titles.end()) {
            UnitThreadsRow& item = items[found->second];
            item.wallDuration += duration;
            item.occurrences += 1;
            // Recomputed from the total, after the count is raised: durations 10, 30 and 5 give 45
            // / 3 = 15, not the mean of the earlier average 20 and 5.
            item.avgWallDuration = item.wallDuration / item.occurrences;
            item.maxWallDuration = std::max(item.maxWallDuration, duration);
            item.minWallDuration = std::min(item.minWallDuration, duration);
            item.processes[pid].insert(tid);
            item.metaTypeList.insert(metaType);
            return;
        }
        if (name.empty() && !keepEmptyName) {
            return;
        }
        const auto selfTime = selfTimes.find(name);
        // The name is not indexed either, so later slices of the same name end here too.
        if (selfTime == selfTimes.end()) {
            return;
        }
        UnitThreadsRow item;
        item.title = name;
        item.wallDuration = duration;
        item.occurrences = 1;
        item.avgWallDuration = duration;
        item.maxWallDuration = duration;
        // The minimum starts at the first duration; starting from 0, it could never rise to the
        // real value.
        item.minWallDuration = duration;
        item.selfTime = selfTime->second;
        item.processes[pid].insert(tid);
        item.metaTypeList.insert(metaType);
        // The size before the append is the new item's position: with 3 items it is 3. After
        // push_back it would point one past the item.
        titles.emplace(name, items.size());
        items.push_back(std::move(item));
    }

private:
    std::vector<UnitThreadsRow>& items;
    const TraceQueryUtil::DurationMap& selfTimes;
    // Holds positions rather than pointers, because push_back may move the items in memory.
    std::unordered_map<std::string, size_t> titles;
};

// Where each lane of the tree hangs: under a lane, or at the top level (null). Lanes not yet
// placed are taken to hang under the lane their parentPid names.
class ProcessTree {
public:
    explicit ProcessTree(std::vector<std::unique_ptr<UnitTrack>> lanes)
    {
        for (std::unique_ptr<UnitTrack>& lane : lanes) {
            if (!lane) {
                continue;
            }
            // Copied first because the lane pointer is empty once it has been moved into the map
            // below.
            const std::string processId = lane->processId;
            byProcessId[processId] = lane.get();
            const auto [entry, added] = unplaced.insert_or_assign(processId, std::move(lane));
            // For a repeated id the earlier lane is destroyed and replaced, but the id keeps its
            // first place in the order.
            if (added) {
                laneOrder.push_back(processId);
            }
        }
    }

    void Place(const std::string& processId, std::vector<std::unique_ptr<UnitTrack>>& topLevel)
    {
        const auto found = unplaced.find(processId);
        // Reached when a row has no lane and when a process id occurs in a second row; both are
        // ignored.
        if (found == unplaced.end()) {
            return;
        }
        std::unique_ptr<UnitTrack> lane = std::move(found->second);
        unplaced.erase(found);
        UnitTrack* parent = NamedParent(*lane);
        // Without this check, lanes 1 and 2 naming each other as parent would own each other and
        // be missing from the top level. Placing 1 first, the walk goes 2, then 1, so 1 goes to
        // the top level; 2 then hangs under 1.
        if (parent != nullptr && !IsAncestorOrSelf(*lane, parent)) {
            hangsUnder[lane.get()] = parent;
            // The parent may itself be unplaced still; its children go along when it is moved
            // later.
            parent->children.push_back(std::move(lane));
        } else {
            // The stored null ends later walks at this lane; with no entry they would follow its
            // parentPid again.
            hangsUnder[lane.get()] = nullptr;
            topLevel.push_back(std::move(lane));
        }
    }

    // Lanes that no row named: at the top level, in the order they were given.
    void PlaceRest(std::vector<std::unique_ptr<UnitTrack>>& topLevel)
    {
        // Walks the recorded ids because an unordered map has no dependable order. A lane lands
        // here even if its parentPid names another lane.
        for (const std::string& processId : laneOrder) {
            const auto found = unplaced.find(processId);
            if (found != unplaced.end()) {
                topLevel.push_back(std::move(found->second));
                unplaced.erase(found);
            }
        }
    }

private:
    UnitTrack* NamedParent(const UnitTrack& lane) const
    {
        if (lane.parentPid == NO_PARENT) {
            return nullptr;
        }
        const auto found = byProcessId.find(lane.parentPid);
        return found == byProcessId.end() ? nullptr : found->second;
    }

    // True when `lane` is `node` or lies on the chain of lanes above it.
    bool IsAncestorOrSelf(const UnitTrack& lane, const UnitTrack* node) const
    {
        // Lanes above may name each other in a loop that does not include `lane`; remembering
        // visited nodes ends the walk there.
        std::unordered_set<const UnitTrack*> seen;
        while (node != nullptr && seen.insert(node).second) {
            if (node == &lane) {
                return true;
            }
            const auto placed = hangsUnder.find(node);
            node = placed != hangsUnder.end() ? placed->second : NamedParent(*node);
        }
        return false;
    }

    std::unordered_map<std::string, std::unique_ptr<UnitTrack>> unplaced;
    // Still points to lanes after they are placed: moving a unique_ptr does not move the lane
    // itself.
    std::unordered_map<std::string, UnitTrack*> byProcessId;
    std::unordered_map<const UnitTrack*, const UnitTrack*> hangsUnder;
    std::vector<std::string> laneOrder;
};

}  // namespace

void SummarizeTextSlicesByName(const std::vector<SummarySlice>& slices, const TraceQueryUtil::DurationMap& selfTimes,
                               std::vector<Protocol::UnitThreadsRow>& data)
{
    NameSummary summary(data, selfTimes);
    for (const SummarySlice& slice : slices) {
        // An empty name may form an item of its own here, provided the self times have an entry
        // for it.
        summary.Add(slice.name, slice.duration, slice.threadId, slice.processId, slice.metaType, true);
    }
}

void SummarizeSlicesByName(const std::vector<Protocol::NamedSliceItem>& slices,
                           const TraceQueryUtil::DurationMap& selfTimes, std::vector<Protocol::UnitThreadsRow>& data)
{
    NameSummary summary(data, selfTimes);
    for (const Protocol::NamedSliceItem& slice : slices) {
        summary.Add(slice.name, slice.duration, slice.tid, slice.pid, slice.metaType, false);
    }
}

void BuildProcessTree(std::vector<std::unique_ptr<Protocol::UnitTrack>>& topLevel,
                      const std::vector<TextProcessInfo>& processes,
                      std::vector<std::unique_ptr<Protocol::UnitTrack>> lanes)
{
    ProcessTree tree(std::move(lanes));
    // Row order sets the order of siblings and decides which lane of a parent loop goes to the top
    // level.
    for (const TextProcessInfo& process : processes) {
        tree.Place(process.pid, topLevel);
    }
    // Needed even when rows are missing: lanes left in the tree would be destroyed with it, along
    // with children already hung under them.
    tree.PlaceRest(topLevel);
}

}  // namespace Vorn::Module::Timeline::TraceSql
