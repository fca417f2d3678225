#pragma once
// What the depth layout of an imported trace needs of each slice, gathered while the rows are
// written, so that the depths come from memory instead of a second pass over the table.
//
//   depths = guess.Next(slices);               // the writer, before a batch goes in
//   collector->AddBatch(lastRowId, slices, depths);  // right after it went in
//   collector->Clear();                       // the table's rows were dropped
//   collector->RowCount();                    // compared with the table before it is trusted
//
// Rows are kept per stored track id and per layout (python_function slices apart from the
// others); a group id is kept as a small number, 0 standing for none. Shared by every
// connection that writes one rank, so every call takes the collector's own mutex.
//
// Rows go in with a guessed depth: each connection lays out the rows it writes as they come,
// which is the final depth wherever a track's rows come in start order. The end task lays the
// whole tracks out and rewrites only the rows whose guess was wrong.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <queue>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/TraceEvents.h"

namespace Vorn::Module::Timeline {

// One slice as the layout reads it. Times are the stored signed values: the table orders by
// them, and the layout then counts a negative one as 0.
struct CollectedSlice {
    int64_t start = 0;
    int64_t end = 0;
    uint64_t id = 0;
    uint32_t group = 0;  // 0: no group id
    uint32_t depth = 0;  // the depth written with the row, then the result of the layout
};

// The rows of one stored track id and one layout.
struct CollectedTrack {
    int64_t trackId = 0;
    bool pythonFunctions = false;
    std::vector<CollectedSlice> slices;
};

// How intervals placed in start order take their lanes; an interval is open until its end
// (touching is no overlap), and properly nested intervals get their nesting depth either way.
enum class LaneRule {
    // The lane below the deepest interval still open at the start (0 when none is): never
    // drawn above an interval that holds its start. For call stacks, where a profiler that
    // rounds start and duration apart lets a child end after its parent.
    NEST,
    // The smallest lane free at the start. For streams of tasks, where intervals may overlap
    // without nesting and a chain of them must not sink lane after lane.
    PACK,
};

class SortedLanes {
public:
    explicit SortedLanes(LaneRule rule) : rule(rule) {}

    uint32_t Place(uint64_t start, uint64_t end);
    // Frees the lanes whose interval ended by `start`.
    void ReleaseUntil(uint64_t start);
    size_t OpenCount() const { return busy.size(); }

private:
    using Busy = std::pair<uint64_t, uint32_t>;  // (end, lane)
    std::priority_queue<Busy, std::vector<Busy>, std::greater<>> busy;
    LaneRule rule;
    // NEST: which lanes hold an open interval (each holds at most one), and the deepest of
    // them, -1 when none is. Flat, for a lane is placed and freed for every row of an import.
    std::vector<uint8_t> openLanes;
    int64_t deepestOpen = -1;
    // PACK: the lanes below `laneCount` that are not open, the smallest on top.
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<>> freeLanes;
    uint32_t laneCount = 0;
};

// One connection's guess of the depths of the rows it writes (LaneRule::NEST), track by track in the order
// written: exact for a track written in start order without group ids. A track that keeps
// thousands of slices open (written backwards in time) gets 0 for the rest, so that the guess
// stays small; the end task puts those rows right.
class SliceDepthGuess {
public:
    std::vector<uint32_t> Next(const std::vector<Trace::Slice>& slices);
    void Clear() { lanes.clear(); }

private:
    std::map<std::pair<bool, int64_t>, SortedLanes> lanes;
};

class SliceDepthCollector {
public:
    // The `slices` of one multi-row INSERT whose last row got `lastRowId` (one statement gives
    // its rows consecutive ids), written with `writtenDepths` (empty: all 0).
    void AddBatch(int64_t lastRowId, const std::vector<Trace::Slice>& slices,
                  const std::vector<uint32_t>& writtenDepths = {});
    // One row as a scan of the table reads it.
    void AddRow(int64_t trackId, uint64_t id, int64_t start, int64_t end, bool pythonFunction,
                const std::string& groupId);
    // The table's rows were all deleted: what was collected is gone with them.
    void Clear();
    // Rows went in or out without the collector (a rolled-back replacement): it no longer
    // describes the table until the next Clear.
    void Invalidate();
    // Whether the collector holds exactly the table's `tableRows` rows.
    bool Describes(size_t tableRows) const;
    size_t RowCount() const;

    // The collected tracks, ordered by (layout, stored track id); the collector is left empty.
    std::vector<CollectedTrack> TakeTracks();

private:
    CollectedTrack& TrackOf(int64_t trackId, bool pythonFunctions);
    uint32_t GroupOf(const std::string& groupId);

    mutable std::mutex mutex;
    std::map<std::pair<bool, int64_t>, CollectedTrack> tracks;
    std::unordered_map<std::string, uint32_t> groups;
    size_t rows = 0;
    bool valid = true;
};

}  // namespace Vorn::Module::Timeline
