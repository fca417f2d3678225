/*
 * Gives each slice a provisional depth as it is written and keeps, per track, what a later full
 * layout needs. SliceDepthGuess runs one NEST SortedLanes per layout and track and carries it from
 * batch to batch, so a slice can nest under one from an earlier call. SliceDepthCollector files
 * the same rows with their ids and guessed depths under its mutex, until TakeTracks hands them
 * over. Only Clear makes it describe a table again after that or after Invalidate.
 */
#include "modules/timeline/textdb/SliceDepthCollector.h"

#include <algorithm>
#include <utility>

namespace Vorn::Module::Timeline {

namespace {

constexpr const char* PYTHON_FUNCTION = "python_function";
constexpr size_t MAX_GUESSED_OPEN_SLICES = 4096;

bool IsPythonFunction(const Trace::Slice& slice)
{
    return slice.cat && *slice.cat == PYTHON_FUNCTION;
}

uint64_t NonNegative(int64_t value)
{
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

}  // namespace

// Pops intervals by smallest end. Released lanes are not restored, so a later call with a smaller
// start sees them as closed.
void SortedLanes::ReleaseUntil(uint64_t start)
{
    while (!busy.empty() && busy.top().first <= start) {
        const uint32_t lane = busy.top().second;
        busy.pop();
        if (rule == LaneRule::PACK) {
            freeLanes.push(lane);
            continue;
        }
        // Freeing a lane under a deeper open one leaves deepestOpen alone: with [0,10) on lane 0
        // and [2,12) on lane 1, a start of 11 frees lane 0 but still nests at lane 2. PACK would
        // reuse lane 0.
        openLanes[lane] = 0;
        // Each step down passes a lane that a later Place fills before it is passed again.
        while (deepestOpen >= 0 && openLanes[static_cast<size_t>(deepestOpen)] == 0) {
            --deepestOpen;
        }
    }
}

uint32_t SortedLanes::Place(uint64_t start, uint64_t end)
{
    ReleaseUntil(start);
    uint32_t lane = 0;
    if (rule == LaneRule::NEST) {
        lane = static_cast<uint32_t>(deepestOpen + 1);
        if (lane >= openLanes.size()) {
            openLanes.resize(static_cast<size_t>(lane) + 1, 0);
        }
        openLanes[lane] = 1;
        deepestOpen = lane;
    } else if (freeLanes.empty()) {
        lane = laneCount++;
    } else {
        lane = freeLanes.top();
        freeLanes.pop();
    }
    busy.emplace(end, lane);
    return lane;
}

std::vector<uint32_t> SliceDepthGuess::Next(const std::vector<Trace::Slice>& slices)
{
    std::vector<uint32_t> depths;
    depths.reserve(slices.size());
    SortedLanes* track = nullptr;
    std::pair<bool, int64_t> trackKey;
    for (const Trace::Slice& slice : slices) {
        // Tracks up to 0 share one layout, as the end task lays them out.
        const std::pair<bool, int64_t> key(IsPythonFunction(slice), std::max<int64_t>(slice.trackId, 0));
        if (track == nullptr || key != trackKey) {
            // The pointer outlives later insertions because std::map does not move its elements.
            track = &lanes.try_emplace(key, LaneRule::NEST).first->second;
            trackKey = key;
        }
        const uint64_t start = NonNegative(slice.timestamp);
        track->ReleaseUntil(start);
        // Checked after the release, so ended slices make room again. A slice turned away here is
        // not placed and never counts as open.
        if (track->OpenCount() >= MAX_GUESSED_OPEN_SLICES) {
            depths.push_back(0);
            continue;
        }
        // An end before the start is raised to the start, so the slice is released by the next one
        // on its track.
        depths.push_back(track->Place(start, std::max(start, NonNegative(slice.endTime))));
    }
    return depths;
}

CollectedTrack& SliceDepthCollector::TrackOf(int64_t trackId, bool pythonFunctions)
{
    // Keyed by the raw track id, so -1 and 0 stay separate here although the guess lays them out
    // together.
    auto [found, added] = tracks.try_emplace({pythonFunctions, trackId});
    if (added) {
        found->second.trackId = trackId;
        found->second.pythonFunctions = pythonFunctions;
    }
    return found->second;
}

uint32_t SliceDepthCollector::GroupOf(const std::string& groupId)
{
    if (groupId.empty()) {
        return 0;
    }
    // The size is read before the insertion, so the first group gets 1 and 0 stays free for no
    // group.
    const auto [found, added] = groups.try_emplace(groupId, static_cast<uint32_t>(groups.size() + 1));
    return found->second;
}

void SliceDepthCollector::AddBatch(int64_t lastRowId, const std::vector<Trace::Slice>& slices,
                                   const std::vector<uint32_t>& writtenDepths)
{
    if (slices.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // A batch mostly holds a few tracks: look the track up again only when it changes.
    CollectedTrack* track = nullptr;
    // Id of the first row: a last id of 10 with 3 slices gives 8, 9 and 10.
    auto id = static_cast<uint64_t>(lastRowId - static_cast<int64_t>(slices.size()) + 1);
    for (size_t i = 0; i < slices.size(); ++i) {
        const Trace::Slice& slice = slices[i];
        const bool python = IsPythonFunction(slice);
        if (track == nullptr || track->trackId != slice.trackId || track->pythonFunctions != python) {
            track = &TrackOf(slice.trackId, python);
        }
        const uint32_t written = i < writtenDepths.size() ? writtenDepths[i] : 0;
        track->slices.push_back({slice.timestamp, slice.endTime, id++, GroupOf(slice.groupId), written});
    }
    rows += slices.size();
}

void SliceDepthCollector::AddRow(int64_t trackId, uint64_t id, int64_t start, int64_t end, bool pythonFunction,
                                 const std::string& groupId)
{
    std::lock_guard<std::mutex> lock(mutex);
    TrackOf(trackId, pythonFunction).slices.push_back({start, end, id, GroupOf(groupId), 0});
    ++rows;
}

void SliceDepthCollector::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    tracks.clear();
    groups.clear();
    rows = 0;
    valid = true;
}

void SliceDepthCollector::Invalidate()
{
    std::lock_guard<std::mutex> lock(mutex);
    valid = false;
}

bool SliceDepthCollector::Describes(size_t tableRows) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return valid && rows == tableRows;
}

size_t SliceDepthCollector::RowCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return rows;
}

std::vector<CollectedTrack> SliceDepthCollector::TakeTracks()
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<CollectedTrack> taken;
    taken.reserve(tracks.size());
    for (auto& [key, track] : tracks) {
        taken.push_back(std::move(track));
    }
    tracks.clear();
    groups.clear();
    rows = 0;
    // An emptied collector would otherwise match a table of 0 rows, or one counting only rows
    // added since.
    valid = false;
    return taken;
}

}  // namespace Vorn::Module::Timeline
