// The slices the flows' ends are bound to and copied from: each track's slices by start, kept
// once read (from the shared scan, a parted read of every wanted track at once, or a track's
// own statement), and the slice events by id, known from the event lists or read in batches.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/WorkerThreads.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/timeline/kernel/TextKernelE2ERepoParts.h"
#include "modules/timeline/render/TextFlowPoints.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;
using TextKernelE2EParts::ClassifyAnySlice;
using TextKernelE2EParts::SortedTrackSlices;
using TextKernelE2EParts::TrackSliceRow;

// An empty optional means the track could not be read, while an empty vector means it has no
// slices; the callers cache only the second. A null reader ends the call without touching
// `failed`, whereas a statement that cannot be prepared or run sets it and is logged.
std::optional<std::vector<SimpleSlice>> TextKernelE2ERepo::ReadTrackSlices(Database* reader, uint64_t trackId)
{
    if (reader == nullptr) {
        return std::nullopt;
    }
    // The id settles ties between equal starts. SortedTrackSlices repeats this order in memory, so
    // a track's slices come out alike whichever way they were read; the two have to change
    // together.
    auto statement = reader->CreatePreparedStatement(
        "SELECT id, timestamp, end_time AS endTime FROM slice WHERE track_id = ? ORDER BY timestamp ASC, id ASC");
    if (!statement) {
        ServerLog::Error("TextKernelE2ERepo: failed to prepare slices by track query.");
        failed = true;
        return std::nullopt;
    }
    statement->BindUint64(statement->TakeNextParamIndex(), trackId);
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("TextKernelE2ERepo: failed to execute slices by track query.");
        failed = true;
        return std::nullopt;
    }
    std::vector<SimpleSlice> slices;
    while (rows->Next()) {
        SimpleSlice slice;
        slice.id = rows->GetUint64("id");
        slice.startTime = rows->GetUint64("timestamp");
        slice.endTime = rows->GetUint64("endTime");
        slices.push_back(std::move(slice));
    }
    return slices;
}

// The reference stays valid while other tracks are added, since an unordered_map does not move its
// elements when it grows. After a failed read the shared empty `noSlices` is returned and nothing
// is cached, so the next call for that track tries again.
const std::vector<SimpleSlice>& TextKernelE2ERepo::QueryTrackSlices(uint64_t trackId)
{
    if (const auto found = trackSliceCache.find(trackId); found != trackSliceCache.end()) {
        return found->second;
    }
    auto slices = ReadTrackSlices(ReaderFor(FLOW_READER), trackId);
    if (!slices) {
        return noSlices;
    }
    return trackSliceCache.emplace(trackId, std::move(*slices)).first->second;
}

namespace {

// The part's slices of the tracks in `slotOf`, each track's in row-id order; false when the
// part cannot be read or a wanted slice's start is not an integer (then SQLite's order of
// mixed types would differ from ours).
bool ReadTrackSlicePart(Database& database, const RowIdRange& rowIds,
                        const std::unordered_map<int64_t, size_t>& slotOf, std::vector<std::vector<TrackSliceRow>>& rows)
{
    // SQLite converts text that is read as an integer, so '12' and 12 would look the same
    // afterwards; the stored type has to be asked for in the statement itself. BETWEEN includes
    // both ends of the row-id range.
    auto statement = database.CreatePreparedStatement(
        "SELECT id, timestamp, end_time AS endTime, track_id AS trackId, typeof(track_id) = 'integer' AS plainTrack, "
        "typeof(timestamp) = 'integer' AS plainStart FROM slice WHERE ROWID BETWEEN ? AND ?");
    if (!statement) {
        return false;
    }
    statement->BindInt64(statement->TakeNextParamIndex(), rowIds.first);
    statement->BindInt64(statement->TakeNextParamIndex(), rowIds.last);
    auto result = statement->ExecuteQuery();
    if (!result) {
        return false;
    }
    const int32_t id = result->FindColumn("id");
    const int32_t start = result->FindColumn("timestamp");
    const int32_t end = result->FindColumn("endTime");
    const int32_t track = result->FindColumn("trackId");
    const int32_t plainTrack = result->FindColumn("plainTrack");
    const int32_t plainStart = result->FindColumn("plainStart");
    while (result->Next()) {
        // Only an integer track id equals a bound track id.
        if (result->GetInt64At(plainTrack) != 1) {
            continue;
        }
        const auto slot = slotOf.find(result->GetInt64At(track));
        if (slot == slotOf.end()) {
            continue;
        }
        // Tested after the track, so an odd start on a track nobody asked for does not fail the
        // part. Returning false makes ReadTrackSlicesInParts give up, and PreloadTrackSlices then
        // reads the tracks one by one.
        if (result->GetInt64At(plainStart) != 1) {
            return false;
        }
        rows[slot->second].push_back(
            {result->GetInt64At(start), result->GetUint64At(id), result->GetUint64At(end)});
    }
    // The loop ends at the last row and on an error alike, and only the result code tells them
    // apart. Without this test a read that broke off would pass for a complete, shorter one.
    return result->GetResultCode() == SQLITE_DONE;
}

}  // namespace

namespace TextKernelE2EParts {

std::vector<SimpleSlice> SortedTrackSlices(const std::vector<std::vector<TrackSliceRow>*>& parts)
{
    std::vector<TrackSliceRow> rows;
    for (std::vector<TrackSliceRow>* part : parts) {
        rows.insert(rows.end(), part->begin(), part->end());
        // Swapping with an empty vector gives the storage back at once, where clear() would keep
        // the capacity, so copied rows are not held twice for long.
        std::vector<TrackSliceRow>().swap(*part);
    }
    // Sorts by the signed start, before negative ones are raised to 0 below: starts 3, -5 and -9
    // become -9, -5, 3 and are then given out as 0, 0, 3. Sorting after that change would order
    // the two zeros by id alone, unlike the statement.
    std::sort(rows.begin(), rows.end(), [](const TrackSliceRow& a, const TrackSliceRow& b) {
        return std::tie(a.start, a.id) < std::tie(b.start, b.id);
    });
    std::vector<SimpleSlice> slices;
    slices.reserve(rows.size());
    for (const TrackSliceRow& row : rows) {
        SimpleSlice slice;
        slice.id = row.id;
        slice.startTime = row.start < 0 ? 0 : static_cast<uint64_t>(row.start);
        slice.endTime = row.end;
        slices.push_back(std::move(slice));
    }
    return slices;
}

}  // namespace TextKernelE2EParts

// Entry i of the result belongs to trackIds[i]. A track without rows gets an empty vector, so the
// caller can cache it as read. A failure in the plan or the parts gives no result at all rather
// than some of the tracks.
std::optional<std::vector<std::vector<SimpleSlice>>> TextKernelE2ERepo::ReadTrackSlicesInParts(
    const std::vector<uint64_t>& trackIds) const
{
    const PartConnections connect = PartReaders(fileId, {"slice"});
    const std::optional<RowIdPlan> plan = PlanRowIdParts(connect, "slice");
    if (!plan) {
        return std::nullopt;
    }
    std::unordered_map<int64_t, size_t> slotOf;
    for (size_t slot = 0; slot < trackIds.size(); ++slot) {
        // As a bound track id compares.
        slotOf.emplace(static_cast<int64_t>(std::min<uint64_t>(trackIds[slot], INT64_MAX)), slot);
    }
    // Indexed by part, then by track slot. The reader of a part fills only its own entry, so the
    // rows need no lock; the sort below goes the other way and takes one slot from every part.
    std::vector<std::vector<std::vector<TrackSliceRow>>> parts(plan->parts.size(),
                                                               std::vector<std::vector<TrackSliceRow>>(trackIds.size()));
    if (!ReadRowIdParts(*plan, connect, [&](Database& database, size_t part) {
            return ReadTrackSlicePart(database, plan->parts[part], slotOf, parts[part]);
        })) {
        return std::nullopt;
    }
    // Each track's slices by start, then id: the order of ReadTrackSlices' statement.
    std::vector<std::vector<SimpleSlice>> slices(trackIds.size());
    ForEachPart(
        trackIds.size(),
        [&](size_t, size_t begin, size_t end) {
            for (size_t slot = begin; slot < end; ++slot) {
                std::vector<std::vector<TrackSliceRow>*> rows;
                for (auto& part : parts) {
                    rows.push_back(&part[slot]);
                }
                slices[slot] = SortedTrackSlices(rows);
            }
        },
        1);
    return slices;
}

// Goes through the sources in turn: the cache, the shared scan, one parted read of what is left,
// then a statement per track. True means that every track asked for is now cached; after false,
// QueryTrackSlices still reads a track that is absent when it is needed.
bool TextKernelE2ERepo::PreloadTrackSlices(const KernelE2EQueryWindow& window, const std::vector<uint64_t>& trackIds)
{
    // Each flow end names its track: few distinct ones among many.
    const auto notKept = [this](const std::vector<uint64_t>& tracks) {
        std::vector<uint64_t> missing;
        std::unordered_set<uint64_t> seen;
        for (const uint64_t trackId : tracks) {
            // insert() reports true only at the first sighting of an id, so the tracks 7, 3, 7, 7
            // with 3 already cached leave just 7.
            if (!trackSliceCache.contains(trackId) && seen.insert(trackId).second) {
                missing.push_back(trackId);
            }
        }
        std::sort(missing.begin(), missing.end());
        return missing;
    };
    std::vector<uint64_t> missing = notKept(trackIds);
    if (!missing.empty() && database) {
        // merge() moves the map's nodes, so no slices are copied. The scan can lack tracks, such
        // as those outside its three processes or with a start that is not an integer, hence the
        // second look at what is missing.
        trackSliceCache.merge(TakeScannedTrackSlices(window, missing));
        missing = notKept(missing);
    }
    if (!missing.empty() && !ReadsInParallel()) {
        return false;
    }
    std::vector<std::optional<std::vector<SimpleSlice>>> read(missing.size());
    // One scan of the slices for every track at once; a track at a time when that fails.
    if (auto parted = missing.empty() ? std::nullopt : ReadTrackSlicesInParts(missing)) {
        for (size_t i = 0; i < missing.size(); ++i) {
            trackSliceCache.emplace(missing[i], std::move((*parted)[i]));
        }
        return true;
    }
    // Each worker takes its own connection and writes only its own entries of `read`. The cache is
    // filled afterwards on the calling thread, because an unordered_map cannot take insertions
    // from several threads at once. With nothing missing there is no work here and the result is
    // true.
    ForEachPart(
        missing.size(),
        [&](size_t, size_t first, size_t last) {
            const auto connection = GetTraceDatabase(RankId(fileId));
            for (size_t i = first; i < last; ++i) {
                read[i] = ReadTrackSlices(connection.get(), missing[i]);
            }
        },
        1);
    bool complete = true;
    for (size_t i = 0; i < missing.size(); ++i) {
        if (read[i]) {
            trackSliceCache.emplace(missing[i], std::move(*read[i]));
        } else {
            complete = false;  // read again, one endpoint at a time, as the binding meets it
        }
    }
    return complete;
}

void TextKernelE2ERepo::LoadSliceEvents(const std::vector<uint64_t>& sliceIds)
{
    std::vector<uint64_t> missing;
    for (const uint64_t id : sliceIds) {
        if (sliceEventCache.contains(id)) {
            continue;
        }
        // A slice the event statements read already is taken from there (see EndpointOf).
        if (knownSliceEvents.Find(id) != nullptr) {
            continue;
        }
        missing.push_back(id);
    }
    // Sorting brings equal ids together for unique(), so each is bound once: 9, 4, 9 becomes 4, 9.
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    if (!database) {
        return;
    }
    // SQLite limits the parameters of one statement, so the ids go in batches. Were the batch size
    // 100, 250 ids would make statements of 100, 100 and 50 placeholders; the last can be shorter,
    // which is why the text is built anew each time.
    for (size_t first = 0; first < missing.size(); first += FLOW_ID_BATCH_SIZE) {
        const size_t last = std::min(missing.size(), first + FLOW_ID_BATCH_SIZE);
        std::string sql = std::string(SLICE_EVENT_SELECT) + "WHERE s.id IN (";
        for (size_t i = first; i < last; ++i) {
            sql += i == first ? "?" : ",?";
        }
        sql += ")";
        auto statement = database->CreatePreparedStatement(sql);
        if (!statement) {
            ServerLog::Error("TextKernelE2ERepo: failed to prepare slice by id query.");
            failed = true;
            // Gives up this batch only; the later ones are still tried.
            continue;
        }
        for (size_t i = first; i < last; ++i) {
            statement->BindUint64(statement->TakeNextParamIndex(), missing[i]);
        }
        // A slice that cannot be read stays out of the cache and its flow is skipped.
        auto rows = statement->ExecuteQuery();
        const EventStatementColumns columns = rows ? EventStatementColumns::Of(*rows) : EventStatementColumns{};
        const auto arena = texts.NewArena();
        while (rows && rows->Next()) {
            KernelE2EStageEvent event = ReadSliceEvent(*rows, columns, *arena);
            ClassifyAnySlice(event);
            // The join can return a slice more than once when several thread rows share its track;
            // emplace() keeps the first row and ignores the others.
            sliceEventCache.emplace(event.id, event);
        }
    }
}

// May read the track and add it to the cache, which happens without a lock here, so it must not
// run on several threads at once.
std::optional<uint64_t> TextKernelE2ERepo::FindEndpointSlice(const TextFlowRow& row)
{
    return FindSliceIn(row, QueryTrackSlices(row.trackId));
}

// Looks only at tracks already cached and changes nothing. An empty result can mean that the track
// is not cached as well as that no slice fits, so it is no proof that the flow end has no slice.
std::optional<uint64_t> TextKernelE2ERepo::FindKeptEndpointSlice(const TextFlowRow& row) const
{
    const auto found = trackSliceCache.find(row.trackId);
    return found == trackSliceCache.end() ? std::nullopt : FindSliceIn(row, found->second);
}

std::optional<uint64_t> TextKernelE2ERepo::FindSliceIn(const TextFlowRow& row, const std::vector<SimpleSlice>& slices)
{
    if (slices.empty()) {
        return std::nullopt;
    }
    // The binding reads only the point's time and type.
    FlowPoint point;
    point.timestamp = row.timestamp;
    point.type = row.type.View();
    const auto slice = FindFlowPointSlice(point, slices);
    if (slice == slices.end()) {
        return std::nullopt;
    }
    return slice->id;
}

// Pointers into the three vectors are kept, not copies of the events. The vectors must stay alive
// and must not grow, shrink or be reordered until the table is cleared or filled again.
void TextKernelE2ERepo::KeepKnownSliceEvents(const std::vector<KernelE2EStageEvent>& pythonEvents,
                                             const std::vector<KernelE2EStageEvent>& apiEvents,
                                             const std::vector<KernelE2EStageEvent>& hardwareTasks)
{
    knownSliceEvents.Keep({&pythonEvents, &apiEvents, &hardwareTasks}, fileId);
}

namespace {

// A table by id is kept when it has at most this many slots per event.
constexpr uint64_t MAX_SLOTS_PER_KNOWN_EVENT = 4;

}  // namespace

// Fills one of two tables: an array indexed by id offset when the ids lie close together, else a
// hash map. An id that occurs more than once resolves to its first event, so the order of the
// lists decides which one is found.
void TextKernelE2ERepo::KnownSliceEvents::Keep(std::initializer_list<const std::vector<KernelE2EStageEvent>*> lists,
                                               std::string_view sourceId)
{
    Clear();
    // Only events of this file's slices: they hold every column a read by id gives.
    const auto isSlice = [sourceId](const KernelE2EStageEvent& event) {
        return event.sourceId == sourceId && event.id != 0;
    };
    uint64_t count = 0;
    // Starting from the opposite extremes lets the first event set both bounds without a special
    // case.
    uint64_t first = UINT64_MAX;
    uint64_t last = 0;
    for (const auto* list : lists) {
        for (const KernelE2EStageEvent& event : *list) {
            if (isSlice(event)) {
                ++count;
                first = std::min(first, event.id);
                last = std::max(last, event.id);
            }
        }
    }
    if (count == 0) {
        return;
    }
    // Ids 10, 14 and 20 span 10, which is below 3 * 4 = 12, so they get an array of 11 slots; ids
    // 10, 14 and 22 span 12 and go to the map. The array thus never has more than four slots per
    // counted event.
    const bool dense = last - first < count * MAX_SLOTS_PER_KNOWN_EVENT;
    if (dense) {
        firstId = first;
        byOffset.assign(last - first + 1, nullptr);
    }
    for (const auto* list : lists) {
        for (const KernelE2EStageEvent& event : *list) {
            if (!isSlice(event)) {
                continue;
            }
            if (dense) {
                const KernelE2EStageEvent*& slot = byOffset[event.id - firstId];
                // Keeps the event already there, as emplace() does in the other branch.
                slot = slot == nullptr ? &event : slot;
            } else {
                byId.emplace(event.id, &event);
            }
        }
    }
}

const KernelE2EStageEvent* TextKernelE2ERepo::KnownSliceEvents::Find(uint64_t id) const
{
    // A filled array means the map is empty, so one lookup is enough. With firstId 10 and 11
    // slots, id 14 reads slot 4, while 9 and 21 give null. The lower bound is tested first because
    // the unsigned subtraction would wrap below it.
    if (!byOffset.empty()) {
        return id >= firstId && id - firstId < byOffset.size() ? byOffset[id - firstId] : nullptr;
    }
    const auto found = byId.find(id);
    return found == byId.end() ? nullptr : found->second;
}

// Find chooses its table by whether `byOffset` is empty, so both have to be emptied before a
// refill. The swap also returns the array's memory.
void TextKernelE2ERepo::KnownSliceEvents::Clear()
{
    firstId = 0;
    std::vector<const KernelE2EStageEvent*>().swap(byOffset);
    byId.clear();
}

}  // namespace Vorn::Module::Timeline
