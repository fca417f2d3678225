// The one scan of the slice table that the three event lists share: read as a parted read
// (each part on a connection of its own), every row handed to the lists whose process and
// names take it and to the slices of its track, the lists merged into their statements' order.
// Whichever list asks first runs it; a list it could not give is read by its statement.

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/WorkerThreads.h"
#include "database/SqliteStatement.h"
#include "modules/timeline/kernel/TextKernelE2ERepoParts.h"

namespace Vorn::Module::Timeline {

using TextKernelE2EParts::IsPythonStackSlice;
using TextKernelE2EParts::SLICE_KINDS;
using TextKernelE2EParts::SortedTrackSlices;
using TextKernelE2EParts::TrackSliceRow;

namespace {

// The three placeholders are filled from SLICE_KINDS in ReadScanTracks, so their number has to
// match that table's. The inner join leaves out threads without a process, which no list could
// take.
constexpr const char* SCAN_TRACKS_SELECT =
    "SELECT t.track_id AS trackId, typeof(t.track_id) AS trackType, t.pid AS pid, t.tid AS tid, "
    "p.process_name AS processName FROM thread t JOIN process p ON t.pid = p.pid WHERE p.process_name IN (?, ?, ?)";
// Every slice of the part: the track slices take all of them, the lists those in the window.
constexpr const char* SCAN_SELECT =
    "SELECT id, name, timestamp AS startNs, end_time AS endNs, track_id AS trackId, cat, "
    "typeof(track_id) = 'integer' AS plainTrack, typeof(timestamp) = 'integer' AS plainStart, "
    "typeof(id) = 'integer' AS plainId";
// Added only for a window that is not open. It is a column rather than a condition because rows
// outside the window still count for their track's slices. A NULL end time makes the comparison
// something other than 1, so such a row is outside.
constexpr const char* SCAN_WINDOW = ", (end_time >= ? AND timestamp <= ?) AS inWindow";
// These two placeholders follow the window's in the joined text, so the window's bounds are bound
// before the row ids.
constexpr const char* SCAN_FROM = " FROM slice WHERE ROWID BETWEEN ? AND ?";

bool SameWindow(const KernelE2EQueryWindow& a, const KernelE2EQueryWindow& b)
{
    return a.rankId == b.rankId && a.startNs == b.startNs && a.endNs == b.endNs;
}

}  // namespace

// Maps each integer track id of the three processes to the lists that want it and to a dense slot
// number. The parts then find a row's thread texts by track id, without joining thread and process
// for every slice. An empty result makes ScanSlices return without any list or track.
std::optional<TextKernelE2ERepo::ScanTracks> TextKernelE2ERepo::ReadScanTracks(Database& reader)
{
    auto statement = reader.CreatePreparedStatement(SCAN_TRACKS_SELECT);
    if (!statement) {
        return std::nullopt;
    }
    for (const SliceKind& kind : SLICE_KINDS) {
        statement->BindText(statement->TakeNextParamIndex(), kind.process);
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        return std::nullopt;
    }
    const int32_t trackId = rows->FindColumn("trackId");
    const int32_t trackType = rows->FindColumn("trackType");
    const int32_t pid = rows->FindColumn("pid");
    const int32_t tid = rows->FindColumn("tid");
    const int32_t processName = rows->FindColumn("processName");
    // Written here only; the parts read it at once afterwards.
    const auto arena = texts.NewArena();
    ScanTracks tracks;
    while (rows->Next()) {
        const std::string_view process = rows->GetTextViewAt(processName);
        const auto kind = std::find_if(std::begin(SLICE_KINDS), std::end(SLICE_KINDS),
                                       [process](const SliceKind& each) { return process == each.process; });
        // SLICE_KINDS is ordered by SliceList, so the position found serves as the index of the
        // list.
        const auto list = static_cast<size_t>(kind - std::begin(SLICE_KINDS));
        const std::string_view type = rows->GetTextViewAt(trackType);
        if (type == "null") {
            continue;  // no slice's track is NULL to the statement's IN
        }
        if (type != "integer") {
            // Costs only this list its scanned result; the other lists and the slices of integer
            // tracks go on.
            tracks.plain[list] = false;
            continue;
        }
        // A track can come up in several rows. It keeps the slot and texts of the first, and later
        // rows only add their list. Slots count up from 0 in the order tracks are met, so
        // idOfSlot[slot] leads back to the id.
        const auto [track, added] = tracks.byId.try_emplace(rows->GetInt64At(trackId));
        if (added) {
            track->second.id = track->first;
            track->second.slot = tracks.idOfSlot.size();
            tracks.idOfSlot.push_back(track->first);
            // The text SQLite hands out for a row is valid only until the next step, so it is
            // copied into the arena before the loop moves on.
            track->second.texts.pid = arena->Keep(rows->GetTextViewAt(pid));
            track->second.texts.tid = arena->Keep(rows->GetTextViewAt(tid));
            track->second.texts.stackTid = arena->Keep(PythonStackTid(rows->GetTextViewAt(tid)));
        }
        track->second.lists[list] = true;
    }
    // A partial set of tracks would make the scan drop slices without a sign, so an error discards
    // it all.
    if (rows->GetResultCode() != SQLITE_DONE) {
        return std::nullopt;
    }
    return tracks;
}

// Offers one row to each list and adds it, with a sort key, to those that take it. `plainKeys`
// says that start and id are both stored as integers.
void TextKernelE2ERepo::KeepScannedEvents(const SqliteResultSet& row, const EventStatementColumns& columns, bool plainKeys,
                                          const ScanTrack& track, KernelE2ETextArena& arena,
                                          ScanPart& part) const
{
    const std::string_view name = row.GetTextViewAt(columns.name);
    std::optional<KernelE2EStageEvent> fields;  // read once for every list that takes the row
    for (size_t list = 0; list < LIST_COUNT; ++list) {
        const SliceKind& kind = SLICE_KINDS[list];
        // Comes before the test of the keys, so a row with odd keys spoils only a list whose track
        // and name rules accept it. A list already spoiled in this part is skipped, as its events
        // will not be used.
        if (!track.lists[list] || !part.plain[list] || !kind.WantsName(name)) {
            continue;
        }
        if (!plainKeys) {
            part.plain[list] = false;
            continue;
        }
        if (!fields) {
            fields = ReadSliceFields(row, columns, arena);
            fields->pid = track.texts.pid;
            fields->tid = IsPythonStackSlice(row, columns) ? track.texts.stackTid : track.texts.tid;
        }
        // Each list works on its own copy, because `keep` writes the stage into the event and the
        // next list must start from the fields as read.
        KernelE2EStageEvent event = *fields;
        if (!kind.keep(event)) {
            continue;
        }
        const int64_t start = row.GetInt64At(columns.startNs);
        const int64_t id = row.GetInt64At(columns.id);
        // The key repeats the ORDER BY of the list's statement. Slice 7 on track 3 starting at 50
        // gets {3, 50, false, 7} in a list ordered by track and {50, 7, true, 0} in the other
        // kind; the third field is the same throughout a list, so it never decides.
        part.lists[list].Add(event, kind.byTrack ? KernelE2ESortKey{track.id, start, false, id}
                                                 : KernelE2ESortKey{start, id, true, 0});
    }
}

// Reads one range of row ids in a single pass for both uses: events for the lists, and bare slices
// for the tracks. It writes only to `part` and `arena`, which belong to this call, and reads
// `tracks` without changing it, so parts can run side by side.
bool TextKernelE2ERepo::ReadScanPart(Database& database, const KernelE2EQueryWindow& window,
                                     const RowIdRange& rowIds, const ScanTracks& tracks,
                                     KernelE2ETextArena& arena, ScanPart& part) const
{
    const auto result = QueryRowIdPart(
        database, std::string(SCAN_SELECT) + (window.IsOpen() ? "" : SCAN_WINDOW) + SCAN_FROM, window, rowIds);
    if (!result) {
        return false;
    }
    const EventStatementColumns columns = EventStatementColumns::Of(*result);
    const int32_t plainTrack = result->FindColumn("plainTrack");
    const int32_t plainStart = result->FindColumn("plainStart");
    const int32_t plainId = result->FindColumn("plainId");
    const int32_t inWindow = result->FindColumn("inWindow");
    for (KernelE2EPartEvents& list : part.lists) {
        list.Reserve(RowIdPartRoom(rowIds));
    }
    part.trackSlices.resize(tracks.idOfSlot.size());
    part.plainStarts.assign(tracks.idOfSlot.size(), 1);
    while (result->Next()) {
        // The column is absent when the window is open, its index is then negative, and every row
        // counts as inside.
        const bool wanted = inWindow < 0 || result->GetInt64At(inWindow) == 1;
        if (result->GetInt64At(plainTrack) != 1) {
            // Matches no integer track id as this scan compares them, but perhaps as SQLite
            // does: the lists that might take it read their statements instead.
            for (size_t list = 0; wanted && list < LIST_COUNT; ++list) {
                if (SLICE_KINDS[list].WantsName(result->GetTextViewAt(columns.name))) {
                    part.plain[list] = false;
                }
            }
            continue;
        }
        const auto track = tracks.byId.find(result->GetInt64At(columns.trackId));
        if (track == tracks.byId.end()) {
            continue;
        }
        const size_t slot = track->second.slot;
        const bool integerStart = result->GetInt64At(plainStart) == 1;
        if (!integerStart) {
            // Marks the track for this part, so its later rows here are not stored, and ScanSlices
            // then leaves the track out altogether. The row itself can still reach
            // KeepScannedEvents, which treats its keys as not plain.
            part.plainStarts[slot] = 0;  // its track's slices are read by their statement
        } else if (part.plainStarts[slot] != 0) {
            // Stored whether or not the row is in the window, since a flow's end may bind to any
            // slice of its track.
            part.trackSlices[slot].push_back({result->GetInt64At(columns.startNs), result->GetUint64At(columns.id),
                                              result->GetUint64At(columns.endNs)});
        }
        if (wanted) {
            KeepScannedEvents(*result, columns, integerStart && result->GetInt64At(plainId) == 1, track->second, arena,
                              part);
        }
    }
    return result->GetResultCode() == SQLITE_DONE;
}

// Never returns null: after a failure the result has its window but no lists and no tracks, which
// tells callers to read for themselves. The work runs in two rounds, first the parts, then the
// merges and sorts across parts, which need every part finished.
std::unique_ptr<TextKernelE2ERepo::SliceScan> TextKernelE2ERepo::ScanSlices(const KernelE2EQueryWindow& window)
{
    auto scanned = std::make_unique<SliceScan>();
    scanned->window = window;
    const PartConnections connect = PartReaders(fileId, {"slice", "thread", "process"});
    const std::optional<RowIdPlan> plan = PlanRowIdParts(connect, "slice");
    const std::optional<ScanTracks> tracks = plan ? ReadScanTracks(*plan->first) : std::nullopt;
    if (!tracks) {
        return scanned;  // every list is read by its statement
    }
    std::vector<ScanPart> parts(plan->parts.size());
    // Every part has an arena and a ScanPart of its own, so nothing is shared for writing. The
    // runs are sorted here, while still on the part's thread, because the merge below expects
    // sorted input.
    if (!ReadRowIdParts(*plan, connect, [&](Database& reader, size_t part) {
            const auto arena = texts.NewArena();
            if (!ReadScanPart(reader, window, plan->parts[part], *tracks, *arena, parts[part])) {
                return false;
            }
            for (KernelE2EPartEvents& list : parts[part].lists) {
                list.Sort();
            }
            return true;
        })) {
        return scanned;
    }
    // The lists' merges and the tracks' sorts, each on a thread of its own.
    const size_t trackCount = tracks->idOfSlot.size();
    std::vector<std::optional<std::vector<SimpleSlice>>> slices(trackCount);
    const auto mergeList = [&](size_t list) {
        std::vector<KernelE2EPartEvents> runs;
        for (ScanPart& part : parts) {
            // One part with odd keys is enough to leave the list unset. Runs already moved out of
            // earlier parts are lost then, which does no harm as the list is read by its
            // statement.
            if (!part.plain[list]) {
                return;
            }
            runs.push_back(std::move(part.lists[list]));
        }
        if (tracks->plain[list]) {
            scanned->lists[list] = MergePartEvents(runs);
        }
    };
    const auto sortTrack = [&](size_t slot) {
        std::vector<std::vector<TrackSliceRow>*> rows;
        for (ScanPart& part : parts) {
            if (part.plainStarts[slot] == 0) {
                return;
            }
            rows.push_back(&part.trackSlices[slot]);
        }
        slices[slot] = SortedTrackSlices(rows);
    };
    // Jobs are numbered lists first, then tracks: with three lists, job 5 sorts slot 2. Each
    // writes only its own entry, and the map of track slices is filled afterwards on one thread.
    ForEachPart(
        LIST_COUNT + trackCount,
        [&](size_t, size_t first, size_t last) {
            for (size_t job = first; job < last; ++job) {
                if (job < LIST_COUNT) {
                    mergeList(job);
                } else {
                    sortTrack(job - LIST_COUNT);
                }
            }
        },
        1);
    for (size_t slot = 0; slot < trackCount; ++slot) {
        // A track without rows has an empty vector here, not an empty optional, so it is stored
        // and the caller need not read it again.
        if (slices[slot]) {
            scanned->trackSlices.emplace(tracks->idOfSlot[slot], std::move(*slices[slot]));
        }
    }
    return scanned;
}

// The lock is held for the whole scan, so lists asked for at the same time wait and then take
// their share of the same result. An empty optional means that the list's statement has to be run.
std::optional<std::vector<KernelE2EStageEvent>> TextKernelE2ERepo::TakeScannedList(SliceList list,
                                                                                   const KernelE2EQueryWindow& window)
{
    const std::lock_guard<std::mutex> guard(scanLock);
    // A list's events are moved out when taken, so asking again for the same list needs a new
    // scan, which also replaces whatever the old one still held.
    if (!scan || !SameWindow(scan->window, window) || scan->taken[list]) {
        scan = ScanSlices(window);
    }
    scan->taken[list] = true;
    std::optional<std::vector<KernelE2EStageEvent>> events = std::move(scan->lists[list]);
    // A moved-from optional still counts as holding a value, so it is reset explicitly.
    scan->lists[list].reset();
    return events;
}

std::unordered_map<uint64_t, std::vector<SimpleSlice>> TextKernelE2ERepo::TakeScannedTrackSlices(
    const KernelE2EQueryWindow& window, const std::vector<uint64_t>& trackIds)
{
    const std::lock_guard<std::mutex> guard(scanLock);
    // Track slices do not depend on the window: a scan that gave its tracks already is not run
    // again for them, and the tracks it lacks are read by the caller.
    if (!scan || !SameWindow(scan->window, window)) {
        scan = ScanSlices(window);
    }
    std::unordered_map<uint64_t, std::vector<SimpleSlice>> taken;
    for (const uint64_t trackId : trackIds) {
        // As a bound track id compares.
        const auto found = scan->trackSlices.find(static_cast<int64_t>(std::min<uint64_t>(trackId, INT64_MAX)));
        if (found != scan->trackSlices.end()) {
            // Filed under the id the caller asked with, which is how its cache is keyed. The
            // slices are handed over, not copied, so a second request for the track finds nothing
            // here.
            taken.emplace(trackId, std::move(found->second));
            scan->trackSlices.erase(found);
        }
    }
    return taken;
}

// Frees the events and slices but keeps the scan object with its window. As every list is marked
// taken, a later request for a list scans again, while one for track slices of the same window
// gets an empty map without a new scan.
void TextKernelE2ERepo::ReleaseScan()
{
    const std::lock_guard<std::mutex> guard(scanLock);
    if (scan) {
        for (size_t list = 0; list < LIST_COUNT; ++list) {
            scan->lists[list].reset();
            scan->taken[list] = true;
        }
        scan->trackSlices.clear();
    }
}

}  // namespace Vorn::Module::Timeline
