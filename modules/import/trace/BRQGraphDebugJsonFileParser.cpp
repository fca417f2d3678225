/*
 * Lines up wait slices with the record slices of the same key after a trace has been stored, and
 * links them with flows. PostParse drives it: it reads the slices from the database, groups them
 * by track, lengthens the waits, derives the flows, then writes slices and flows back. The steps
 * in between refer to slices by track and index, so nothing may be added, removed or reordered
 * from the grouping until the flows are built. Flows copy timestamps and therefore have to be made
 * after the alignment.
 */
#include "modules/import/trace/BRQGraphDebugJsonFileParser.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "framework/RequestProject.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr std::string_view RECORD_PREFIX = "EVENT_RECORD_";
constexpr std::string_view WAIT_PREFIX = "EVENT_WAIT_";
constexpr const char* DEFAULT_FLOW_CATEGORY = "record_wait";

// `key` is written just on a match: "EVENT_WAIT_7" with the wait prefix gives "7". A name that
// equals the prefix matches with an empty key.
bool KeyAfter(const std::string& name, std::string_view prefix, std::string& key)
{
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    key = name.substr(prefix.size());
    return true;
}

// Indexes into the track map instead of pointers to slices; they hold as long as the track's list
// keeps its order and size.
struct SlicePosition {
    uint64_t track = 0;
    size_t index = 0;
};

// Key -> the last record slice of that key, in track order, then list order.
std::unordered_map<std::string, SlicePosition> BuildRecordIndex(const BRQGraphDebugJsonFileParser::TrackMap& tracks)
{
    std::unordered_map<std::string, SlicePosition> records;
    std::string key;
    for (const auto& [track, slices] : tracks) {
        for (size_t i = 0; i < slices.size(); ++i) {
            if (KeyAfter(slices[i].name, RECORD_PREFIX, key)) {
                records[key] = {track, i};
            }
        }
    }
    return records;
}

// Several pairs may share one record, but a wait belongs to at most one pair.
struct SyncPair {
    SlicePosition wait;
    SlicePosition record;
};

// Point query, range add over one track's indexes: the shift of each slice's start.
class ShiftTree {
public:
    // A Fenwick tree counted from 1, so slot 0 stays unused and one extra element is needed.
    explicit ShiftTree(size_t size) : tree(size + 1, 0) {}
    // Adds `delta` to every index from `first` on.
    void AddFrom(size_t first, int64_t delta)
    {
        // `i & (~i + 1)` is the lowest set bit of i. With four slices, AddFrom(1, 5) adds 5 to
        // slots 2 and 4; At(0) then reads slot 1 and gives 0, while At(2) reads slots 3 and 2 and
        // gives 5. A `first` equal to the slice count adds nothing, so a wait at the end of its
        // track needs no special case.
        for (size_t i = first + 1; i < tree.size(); i += i & (~i + 1)) {
            tree[i] += delta;
        }
    }
    int64_t At(size_t index) const
    {
        int64_t sum = 0;
        for (size_t i = index + 1; i > 0; i -= i & (~i + 1)) {
            sum += tree[i];
        }
        return sum;
    }

private:
    std::vector<int64_t> tree;
};

// Kahn's order over the pairs; an edge runs from the nearest earlier wait of a pair on the
// wait's track, and from the nearest wait before the record on the record's track, to the
// pair. (The nearest one reaches every earlier one through its own edges.)
std::vector<size_t> OrderPairs(const std::vector<SyncPair>& pairs)
{
    // For each track: the pair of every sync wait, by index.
    std::unordered_map<uint64_t, std::vector<std::pair<size_t, size_t>>> waitsByTrack;  // (index, pair)
    // The binary search below needs these lists in ascending index order. That comes from the
    // order of `pairs`, which AlignSyncPairs fills by going through each track from front to back.
    for (size_t p = 0; p < pairs.size(); ++p) {
        waitsByTrack[pairs[p].wait.track].emplace_back(pairs[p].wait.index, p);
    }
    const auto nearestWaitBefore = [&waitsByTrack](uint64_t track, size_t index) -> std::optional<size_t> {
        const auto found = waitsByTrack.find(track);
        if (found == waitsByTrack.end()) {
            return std::nullopt;
        }
        const auto& waits = found->second;  // ascending by index
        // Pair number 0 makes the search value the smallest for its index, so a wait at exactly
        // `index` is not its own predecessor. With waits at 2, 5 and 9, index 5 finds the entry at
        // 5, and the one before it is 2.
        auto after = std::lower_bound(waits.begin(), waits.end(), std::make_pair(index, size_t{0}));
        if (after == waits.begin()) {
            return std::nullopt;
        }
        return std::prev(after)->second;
    };
    std::vector<std::vector<size_t>> successors(pairs.size());
    std::vector<size_t> inDegree(pairs.size(), 0);
    for (size_t p = 0; p < pairs.size(); ++p) {
        const auto fromWaitTrack = nearestWaitBefore(pairs[p].wait.track, pairs[p].wait.index);
        const auto fromRecordTrack = nearestWaitBefore(pairs[p].record.track, pairs[p].record.index);
        // Both lookups may name the same pair. The edge and the in-degree are then counted once
        // together; if they differed, the pair would never become ready. A record that follows its
        // own wait on one track can make a pair its own predecessor, which acts as a cycle.
        for (const auto& predecessor : {fromWaitTrack, fromRecordTrack}) {
            if (predecessor &&
                std::find(successors[*predecessor].begin(), successors[*predecessor].end(), p) ==
                    successors[*predecessor].end()) {
                successors[*predecessor].push_back(p);
                ++inDegree[p];
            }
        }
    }
    std::deque<size_t> ready;
    for (size_t p = 0; p < pairs.size(); ++p) {
        if (inDegree[p] == 0) {
            ready.push_back(p);
        }
    }
    std::vector<size_t> order;
    // Pairs on a cycle, and those that depend on them, keep an in-degree above zero and are
    // missing from the result. The caller notices this by comparing sizes.
    while (!ready.empty()) {
        const size_t node = ready.front();
        ready.pop_front();
        order.push_back(node);
        for (const size_t next : successors[node]) {
            if (--inDegree[next] == 0) {
                ready.push_back(next);
            }
        }
    }
    return order;
}

// The flow insert takes at most one batch per statement.
bool InsertFlowsInBatches(TextTraceDatabase& database, const std::vector<Trace::Flow>& flows)
{
    // An empty list still makes one call, whose result is returned; the loop below would make
    // none.
    if (flows.empty()) {
        return database.InsertFlowList(flows);
    }
    for (size_t first = 0; first < flows.size(); first += TextTraceDatabase::BATCH_SIZE) {
        const size_t last = std::min(flows.size(), first + TextTraceDatabase::BATCH_SIZE);
        const std::vector<Trace::Flow> batch(flows.begin() + static_cast<std::ptrdiff_t>(first),
                                             flows.begin() + static_cast<std::ptrdiff_t>(last));
        // Stops at the first batch that fails, and the later ones are not tried.
        if (!database.InsertFlowList(batch)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Slices are moved, not copied, and keep the order of the rows within their track. The alignment
// takes a higher index as later on the track, so it depends on the order in which the rows arrive.
BRQGraphDebugJsonFileParser::TrackMap BRQGraphDebugJsonFileParser::GroupSlicesByTrack(std::vector<SliceRow>&& rows)
{
    TrackMap tracks;
    for (SliceRow& row : rows) {
        tracks[row.trackId].push_back(std::move(row));
    }
    rows.clear();
    ServerLog::Debug("Grouped into " + std::to_string(tracks.size()) + " tracks");
    return tracks;
}

// Lengthens a wait so that it ends with its record and pushes back what follows on the wait's
// track. A record at 100 lasting 50 ends at 150; a wait at 90 lasting 20 ends at 110. The gap is
// 40, so the wait now lasts 60 and later slices on its track start 40 later.
void BRQGraphDebugJsonFileParser::AlignSyncPairs(TrackMap& tracks)
{
    const auto records = BuildRecordIndex(tracks);
    if (records.empty()) {
        return;
    }
    std::vector<SyncPair> pairs;
    std::string key;
    for (const auto& [track, slices] : tracks) {
        for (size_t i = 0; i < slices.size(); ++i) {
            if (KeyAfter(slices[i].name, WAIT_PREFIX, key)) {
                if (const auto found = records.find(key); found != records.end()) {
                    pairs.push_back({{track, i}, found->second});
                }
            }
        }
    }
    if (pairs.empty()) {
        return;
    }
    const std::vector<size_t> order = OrderPairs(pairs);
    // Pairs left out of the order keep their wait durations, while the others are still aligned.
    if (order.size() < pairs.size()) {
        ServerLog::Error("Topological sort failed: graph contains cycle or input inconsistency. Processed " +
                         std::to_string(order.size()) + " of " + std::to_string(pairs.size()) + " nodes.");
    }
    std::unordered_map<uint64_t, ShiftTree> shifts;
    for (const auto& [track, slices] : tracks) {
        shifts.emplace(track, ShiftTree(slices.size()));
    }
    // Stored timestamps stay untouched until the last loop, so the current start is the stored one
    // plus the shift gathered so far.
    const auto startOf = [&tracks, &shifts](const SlicePosition& at) {
        return static_cast<int64_t>(tracks[at.track][at.index].timestamp) + shifts.at(at.track).At(at.index);
    };
    for (const size_t p : order) {
        SliceRow& wait = tracks[pairs[p].wait.track][pairs[p].wait.index];
        const SliceRow& record = tracks[pairs[p].record.track][pairs[p].record.index];
        // The order ensures that the earlier waits on both tracks have been settled, so neither
        // end computed here moves again through a later ordered pair.
        const int64_t recordEnd = startOf(pairs[p].record) + static_cast<int64_t>(record.duration);
        const int64_t waitEnd = startOf(pairs[p].wait) + static_cast<int64_t>(wait.duration);
        const int64_t gap = recordEnd - waitEnd;
        // A wait that already ends after its record is left as it is and not shortened. Shifts are
        // therefore never negative; a gap of zero goes through and changes nothing.
        if (gap < 0) {
            ServerLog::Warn("Skip WAIT sync (id=" + std::to_string(wait.id) +
                            "): wait stop time > record stop time + PADDING");
            continue;
        }
        wait.duration += static_cast<uint64_t>(gap);
        // Starts after the wait itself, which grows at its end and keeps its start.
        shifts.at(pairs[p].wait.track).AddFrom(pairs[p].wait.index + 1, gap);
    }
    // The shifts are written into the slices once, after the last pair. Doing so earlier would
    // count them twice in startOf.
    for (auto& [track, slices] : tracks) {
        const ShiftTree& shift = shifts.at(track);
        for (size_t i = 0; i < slices.size(); ++i) {
            slices[i].timestamp = static_cast<uint64_t>(static_cast<int64_t>(slices[i].timestamp) + shift.At(i));
        }
    }
}

// Gives each wait with a known record a start flow at the record and a finish flow at the wait,
// both placed at the start of their slice. The index is built again but finds the same positions,
// since alignment changes neither names nor order. Waits without a record are skipped.
void BRQGraphDebugJsonFileParser::PairRecordWait(const TrackMap& tracks, std::vector<Trace::Flow>& flows)
{
    const auto records = BuildRecordIndex(tracks);
    if (records.empty()) {
        return;
    }
    const auto makeFlow = [](const char* phase, uint64_t track, const SliceRow& slice, const std::string& name,
                             const std::string& id) {
        Trace::Flow flow;
        flow.ph = phase;
        flow.trackId = static_cast<int64_t>(track);
        flow.timestamp = static_cast<int64_t>(slice.timestamp);
        flow.name = name;
        // The slice's own category is used where it has one, so the two ends of a flow can carry
        // different categories.
        flow.cat = slice.cat.empty() ? std::string(DEFAULT_FLOW_CATEGORY) : slice.cat;
        flow.tid = slice.tid;
        flow.pid = slice.pid;
        flow.id = id;
        return flow;
    };
    uint64_t n = 0;
    std::string key;
    for (const auto& [track, slices] : tracks) {
        for (const SliceRow& slice : slices) {
            if (!KeyAfter(slice.name, WAIT_PREFIX, key)) {
                continue;
            }
            const auto found = records.find(key);
            if (found == records.end()) {
                continue;
            }
            // The counter keeps ids apart when several waits share a key: two waits on "7" may get
            // "syncflow_7_0" and "syncflow_7_1", both starting at the same record. The start and
            // finish events share the id, which ties them together.
            const std::string id = "syncflow_" + key + "_" + std::to_string(n);
            const SliceRow& record = tracks.at(found->second.track)[found->second.index];
            flows.push_back(makeFlow("s", found->second.track, record, "SyncStart_" + key, id));
            flows.push_back(makeFlow("f", track, slice, "SyncEnd_" + key, id));
            ++n;
        }
    }
    ServerLog::Debug("Generated " + std::to_string(flows.size() / 2) + " sync flow pairs (" +
                     std::to_string(flows.size()) + " events)");
}

// Empties the map into one list, sorted by track and then by start. The size is summed first so
// that the list is allocated once. Slices with equal track and start come in no defined order.
std::vector<SliceRow> BRQGraphDebugJsonFileParser::CompactSlices(TrackMap&& tracks)
{
    size_t total = 0;
    for (const auto& entry : tracks) {
        total += entry.second.size();
    }
    std::vector<SliceRow> rows;
    rows.reserve(total);
    for (auto& entry : tracks) {
        std::move(entry.second.begin(), entry.second.end(), std::back_inserter(rows));
    }
    tracks.clear();
    std::sort(rows.begin(), rows.end(), [](const SliceRow& a, const SliceRow& b) {
        return a.trackId != b.trackId ? a.trackId < b.trackId : a.timestamp < b.timestamp;
    });
    return rows;
}

// Returns false when the database is not a text trace database, the slices cannot be read or they
// cannot be replaced. A failed flow insert is logged and still counts as success, and so does a
// query that succeeds with no rows.
bool BRQGraphDebugJsonFileParser::PostParse(const std::shared_ptr<VirtualTraceDatabase>& database,
                                            const std::string& rankId)
{
    const auto text = std::dynamic_pointer_cast<TextTraceDatabase>(database);
    std::vector<SliceRow> rows;
    if (!text || !text->QuerySliceList(rows)) {
        ServerLog::Warn("[BRQGraph] No slices found for post-processing");
        return false;
    }
    ServerLog::Info("[BRQGraph] slice length: " + std::to_string(rows.size()));
    TrackMap tracks = GroupSlicesByTrack(std::move(rows));
    AlignSyncPairs(tracks);
    std::vector<Trace::Flow> flows;
    PairRecordWait(tracks, flows);
    // The flows hold copies of what they need, so the tracks can be given up here.
    const std::vector<SliceRow> compacted = CompactSlices(std::move(tracks));
    if (!compacted.empty()) {
        // The slices go in before the flows, so a failed replacement returns without adding flows
        // that carry the aligned times.
        if (!text->ReplaceSlices(compacted)) {
            ServerLog::Error("[BRQGraph] Slice replacement failed!");
            return false;
        }
        ServerLog::Info("[BRQGraph] Slice replacement succeeded: " + std::to_string(compacted.size()) + " records");
        if (!InsertFlowsInBatches(*text, flows)) {
            ServerLog::Warn("[BRQGraph] Flow insertion failed (non-fatal)");
        } else {
            ServerLog::Info("[BRQGraph] Sync pairs aligned + " + std::to_string(flows.size()) + " flows inserted");
        }
        ServerLog::Info("[BRQGraph] PostParse completed: " + std::to_string(compacted.size()) + " slices compacted");
    }
    // Also reached when there were no slices to write back. The labels are consulted just when the
    // resolver gives no device for this rank in the current project.
    if (RankResolver::Instance().DeviceOf(RequestProject::Current(), RankId(rankId), true).empty()) {
        ResolveDeviceIdFromLabels(database, rankId);
    }
    return true;
}

}  // namespace Vorn::Module::Timeline
