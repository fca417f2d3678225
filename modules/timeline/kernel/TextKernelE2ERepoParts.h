#pragma once
// What the files of TextKernelE2ERepo share, and nothing else includes:
//   TextKernelE2ERepo.cpp         the repository's entry points, the event lists' statements and
//                                 the flows made from the bound points
//   TextKernelE2EStageRules.cpp   the stage rules of slices and flows, and the LIKE the lists'
//                                 statements judge names with, repeated in memory
//   TextKernelE2EFlowPoints.cpp   the flow-point reader and the binding of points to slices
//   TextKernelE2ESliceScan.cpp    the one scan of the slice table shared by the three lists
//   TextKernelE2ESliceCache.cpp   the slices kept per track and per id for the flows' ends

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/SqliteResultSet.h"
#include "modules/timeline/kernel/TextKernelE2ERepo.h"

namespace Vorn::Module::Timeline {

inline constexpr const char* SLICE_EVENT_SELECT =
    "SELECT s.id AS id, s.name AS name, s.timestamp AS startNs, s.end_time AS endNs, s.track_id AS trackId, "
    "s.cat AS cat, t.pid AS pid, t.tid AS tid, p.process_name AS processName FROM slice s "
    "LEFT JOIN thread t ON s.track_id = t.track_id LEFT JOIN process p ON t.pid = p.pid ";
inline constexpr const char* SLICE_WINDOW = "WHERE s.end_time >= ? AND s.timestamp <= ? AND ";
inline constexpr const char* TRACK_ORDER = "ORDER BY s.track_id ASC, s.timestamp ASC, s.id ASC";
inline constexpr const char* HARDWARE_ORDER = "ORDER BY s.timestamp ASC, s.id ASC";

// The slices one list takes: those of its process's threads whose name is LIKE one of its
// patterns (every slice when it has none), kept when `keep` gives them a stage. All of it is
// this file's literals.
struct TextKernelE2ERepo::SliceKind {
    const char* process;
    std::span<const std::string_view> names;
    const char* order;
    bool byTrack;  // ordered by track, start and id; else by start and id
    bool (*keep)(KernelE2EStageEvent& event);

    // For the statement that joins each slice's thread and process.
    std::string JoinedCondition() const;
    // As the statement's LIKE patterns judge the name.
    bool WantsName(std::string_view name) const;
};

namespace TextKernelE2EParts {

// The three lists' kinds, by SliceList.
extern const TextKernelE2ERepo::SliceKind SLICE_KINDS[3];

// Every slice found has a stage: a name no rule knows becomes "HARDWARE".
void ClassifyAnySlice(KernelE2EStageEvent& event);
// Each end of a flow takes the stage its category gives it; the cached events keep theirs.
void RelabelByCategory(KernelE2EFlow& flow);

inline bool IsPythonStackSlice(const SqliteResultSet& row, const EventStatementColumns& columns)
{
    return row.GetTextViewAt(columns.cat) == "python_function";
}

// A slice of a wanted track as a part read it, its start as stored.
struct TrackSliceRow {
    int64_t start = 0;
    uint64_t id = 0;
    uint64_t end = 0;
};

// One track's slices from every part, by start, then id: the order of ReadTrackSlices'
// statement. The parts' rows are freed as they are taken.
std::vector<SimpleSlice> SortedTrackSlices(const std::vector<std::vector<TrackSliceRow>*>& parts);

}  // namespace TextKernelE2EParts

// What the shared slice scan works with (see TextKernelE2ESliceScan.cpp).
struct TextKernelE2ERepo::ScanTrack {
    int64_t id = 0;                         // as stored
    std::array<bool, LIST_COUNT> lists{};  // the lists of its process
    size_t slot = 0;                        // of its slices in a part
    TrackTexts texts;
};

struct TextKernelE2ERepo::ScanTracks {
    std::unordered_map<int64_t, ScanTrack> byId;
    std::vector<int64_t> idOfSlot;
    // False for a list whose process has a thread of a track id that is not an integer: SQLite
    // compares such ids by its own rules, so the list's statement reads it.
    std::array<bool, LIST_COUNT> plain{true, true, true};
};

struct TextKernelE2ERepo::ScanPart {
    std::array<KernelE2EPartEvents, LIST_COUNT> lists;
    // False once a row the list takes has keys that are not plain integers.
    std::array<bool, LIST_COUNT> plain{true, true, true};
    // By track slot, in row-id order.
    std::vector<std::vector<TextKernelE2EParts::TrackSliceRow>> trackSlices;
    std::vector<uint8_t> plainStarts;  // by track slot: 0 once a start is not an integer
};

struct TextKernelE2ERepo::SliceScan {
    KernelE2EQueryWindow window;
    std::array<std::optional<std::vector<KernelE2EStageEvent>>, LIST_COUNT> lists;
    std::array<bool, LIST_COUNT> taken{};
    std::unordered_map<int64_t, std::vector<SimpleSlice>> trackSlices;  // by stored track id
};

}  // namespace Vorn::Module::Timeline
