#include "modules/timeline/textdb/SliceDepthCollector.h"

#include <utility>

namespace Vorn::Module::Timeline {

namespace {

constexpr const char* PYTHON_FUNCTION = "python_function";

}  // namespace

CollectedTrack& SliceDepthCollector::TrackOf(int64_t trackId, bool pythonFunctions)
{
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
    const auto [found, added] = groups.try_emplace(groupId, static_cast<uint32_t>(groups.size() + 1));
    return found->second;
}

void SliceDepthCollector::AddBatch(int64_t lastRowId, const std::vector<Trace::Slice>& slices)
{
    if (slices.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // A batch mostly holds a few tracks: look the track up again only when it changes.
    CollectedTrack* track = nullptr;
    auto id = static_cast<uint64_t>(lastRowId - static_cast<int64_t>(slices.size()) + 1);
    for (const Trace::Slice& slice : slices) {
        const bool python = slice.cat && *slice.cat == PYTHON_FUNCTION;
        if (track == nullptr || track->trackId != slice.trackId || track->pythonFunctions != python) {
            track = &TrackOf(slice.trackId, python);
        }
        track->slices.push_back({slice.timestamp, slice.endTime, id++, GroupOf(slice.groupId), 0});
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
    valid = false;
    return taken;
}

}  // namespace Vorn::Module::Timeline
