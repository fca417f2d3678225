#include "modules/import/trace/OperatorDepthPersistenceService.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include <sqlite3.h>

#include "common/WorkerThreads.h"
#include "framework/ServerLog.h"
#include "modules/import/fulldb/ParseUnitNames.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/textdb/SliceDepthCollector.h"
#include "modules/timeline/textdb/TextLaneWindows.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr const char* TEXT_DEPTH_TABLE_CREATE =
    "CREATE TEMP TABLE IF NOT EXISTS pendrask_slice_depth (id INTEGER PRIMARY KEY, depth INTEGER);"
    "DELETE FROM temp.pendrask_slice_depth;";
constexpr const char* TEXT_DEPTH_TABLE_INSERT = "INSERT INTO temp.pendrask_slice_depth (id, depth) VALUES (?, ?)";
constexpr const char* TEXT_DEPTH_UPDATE =
    "UPDATE slice SET depth = COALESCE((SELECT d.depth FROM temp.pendrask_slice_depth d WHERE d.id = slice.id), 0)";
// Visits only the rows named in the temporary table (by row id), not the whole table.
constexpr const char* TEXT_OTHER_DEPTHS_UPDATE =
    "UPDATE slice SET depth = (SELECT d.depth FROM temp.pendrask_slice_depth d WHERE d.id = slice.id) WHERE id IN "
    "(SELECT id FROM temp.pendrask_slice_depth)";
constexpr const char* TEXT_DEPTH_TABLE_DROP = "DROP TABLE IF EXISTS temp.pendrask_slice_depth";

uint64_t NonNegative(sqlite3_stmt* statement, int32_t column)
{
    const int64_t value = sqlite3_column_int64(statement, column);
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

// One record of a partition as the layout sees it.
struct LayoutItem {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t group = 0;  // 0: no group
    uint32_t depth = 0;
};

struct DepthUnit {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t depth = 0;
};

// Units in creation order; `unitOfItem[i]` is item i's unit. Returns whether the units are
// sorted by start.
bool BuildUnits(const std::vector<LayoutItem>& items, std::vector<DepthUnit>& units, std::vector<size_t>& unitOfItem)
{
    std::unordered_map<uint32_t, size_t> unitByGroup;
    bool sorted = true;
    unitOfItem.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const LayoutItem& item = items[i];
        const uint64_t end = std::max(item.end, item.start);
        if (item.group != 0) {
            if (unitByGroup.empty()) {
                unitByGroup.reserve(items.size() - i);
            }
            const auto found = unitByGroup.find(item.group);
            if (found != unitByGroup.end()) {
                DepthUnit& unit = units[found->second];
                if (item.start < unit.start) {
                    unit.start = item.start;
                    sorted = false;
                }
                unit.end = std::max(unit.end, end);
                unitOfItem.push_back(found->second);
                continue;
            }
            unitByGroup.emplace(item.group, units.size());
        }
        if (!units.empty() && item.start < units.back().start) {
            sorted = false;
        }
        unitOfItem.push_back(units.size());
        units.push_back({item.start, end, 0});
    }
    return sorted;
}

// Sorted units: the smallest free level, freed once a level's unit has ended.
void AssignSortedLevels(std::vector<DepthUnit>& units)
{
    SortedLanes lanes(LaneRule::PACK);
    for (DepthUnit& unit : units) {
        unit.depth = lanes.Place(unit.start, unit.end);
    }
}

// Units in start order (ties in creation order), each below the deepest unit still open at
// its start.
void AssignNestedLevels(std::vector<DepthUnit>& units, bool sorted)
{
    std::vector<size_t> order(units.size());
    std::iota(order.begin(), order.end(), size_t{0});
    if (!sorted) {
        std::stable_sort(order.begin(), order.end(),
                         [&units](size_t a, size_t b) { return units[a].start < units[b].start; });
    }
    SortedLanes lanes(LaneRule::NEST);
    for (const size_t unit : order) {
        units[unit].depth = lanes.Place(units[unit].start, units[unit].end);
    }
}

// Units out of order: first fit over the intervals already placed in each level. A level's
// intervals never overlap, so ordered by (start, end) the last one starting before a unit's
// end reaches furthest: the unit overlaps the level exactly when that one ends after the
// unit's start. One look-up per level tried, not one comparison per interval placed.
void AssignFirstFitLevels(std::vector<DepthUnit>& units)
{
    using Interval = std::pair<uint64_t, uint64_t>;  // (start, end)
    std::vector<std::set<Interval>> levels;
    const auto overlaps = [](const std::set<Interval>& level, const DepthUnit& unit) {
        auto after = level.lower_bound(Interval(unit.end, 0));
        if (after == level.begin()) {
            return false;
        }
        return std::prev(after)->second > unit.start;
    };
    for (DepthUnit& unit : units) {
        size_t level = 0;
        while (level < levels.size() && overlaps(levels[level], unit)) {
            ++level;
        }
        if (level == levels.size()) {
            levels.emplace_back();
        }
        levels[level].emplace(unit.start, unit.end);
        unit.depth = static_cast<uint32_t>(level);
    }
}

// Fills `depth` of the items of one partition, in the order read.
void LayOut(std::vector<LayoutItem>& items, LaneRule rule)
{
    std::vector<DepthUnit> units;
    std::vector<size_t> unitOfItem;
    const bool sorted = BuildUnits(items, units, unitOfItem);
    if (rule == LaneRule::NEST) {
        AssignNestedLevels(units, sorted);
    } else if (sorted) {
        AssignSortedLevels(units);
    } else {
        AssignFirstFitLevels(units);
    }
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].depth = units[unitOfItem[i]].depth;
    }
}

}  // namespace

void OperatorDepthPersistenceService::AssignDepths(std::vector<DepthRecord>& records, LaneRule rule)
{
    // Group keys become small numbers: equal keys, equal numbers.
    std::unordered_map<std::string, uint32_t> groups;
    std::vector<LayoutItem> items;
    items.reserve(records.size());
    for (const DepthRecord& record : records) {
        uint32_t group = 0;
        if (!record.groupKey.empty()) {
            group = groups.try_emplace(record.groupKey, static_cast<uint32_t>(groups.size() + 1)).first->second;
        }
        items.push_back({record.start, record.end, group, 0});
    }
    LayOut(items, rule);
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].depth = items[i].depth;
    }
}

bool OperatorDepthPersistenceService::RunWithStatusAndTransaction(Database& database, const std::function<bool()>& work)
{
    return database.RunLocked([&database, &work]() {
        if (database.CheckStatusValue(FullDb::OPERATOR_DEPTH, FullDb::FINISH)) {
            return true;
        }
        if (!database.SetStatusValue(FullDb::OPERATOR_DEPTH, FullDb::NOT_FINISH)) {
            ServerLog::Error("Failed to mark operator depth as not finished.");
            return false;
        }
        if (!database.BeginImmediateTransaction()) {
            ServerLog::Error("Failed to start operator depth transaction.");
            return false;
        }
        bool done = false;
        try {
            done = work();
        } catch (const std::exception& exception) {
            ServerLog::Error("Failed to persist operator depth: ", exception.what());
        } catch (...) {
            ServerLog::Error("Failed to persist operator depth due to an unknown error.");
        }
        if (!done) {
            if (!database.Rollback()) {
                ServerLog::Error("Failed to roll back operator depth transaction.");
            }
            return false;
        }
        if (!database.Commit()) {
            ServerLog::Error("Failed to commit operator depth transaction.");
            if (!database.Rollback()) {
                ServerLog::Error("Failed to roll back operator depth transaction after commit failure.");
            }
            return false;
        }
        if (!database.SetStatusValue(FullDb::OPERATOR_DEPTH, FullDb::FINISH)) {
            ServerLog::Error("Failed to mark operator depth as finished.");
            return false;
        }
        return true;
    });
}

bool OperatorDepthPersistenceService::ScanTextSlices(TextTraceDatabase& database, SliceDepthCollector& into)
{
    // Table order: the layout sorts each track itself, so no temporary sort of the table.
    const auto select = database.CreatePreparedStatement(
        "SELECT track_id, id, timestamp, end_time, cat = 'python_function', COALESCE(group_id, '') FROM slice");
    if (!select) {
        ServerLog::Error("Failed to prepare Text operator depth statements.");
        return false;
    }
    const auto rows = select->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to query Text operator depth input: ", select->GetErrorMessage());
        return false;
    }
    sqlite3_stmt* raw = select->GetRawStatement();
    while (rows->Next()) {
        into.AddRow(sqlite3_column_int64(raw, 0), NonNegative(raw, 1), sqlite3_column_int64(raw, 2),
                    sqlite3_column_int64(raw, 3), sqlite3_column_int64(raw, 4) != 0, Database::GetColumnText(raw, 5));
    }
    if (rows->GetResultCode() != SQLITE_DONE) {
        ServerLog::Error("Failed while reading Text operator depth input: ", rows->GetErrorMessage());
        return false;
    }
    return true;
}

SliceDepthCollector* OperatorDepthPersistenceService::TextDepthInput(TextTraceDatabase& database,
                                                                     SliceDepthCollector& scanned)
{
    const std::shared_ptr<SliceDepthCollector> collected = database.GetDepthCollector();
    if (collected) {
        const auto count = database.CreatePreparedStatement("SELECT COUNT(*) FROM slice");
        const auto rows = count ? count->ExecuteQuery() : nullptr;
        if (rows && rows->Next()) {
            const int64_t tableRows = sqlite3_column_int64(count->GetRawStatement(), 0);
            if (tableRows >= 0 && collected->Describes(static_cast<size_t>(tableRows))) {
                return collected.get();
            }
        }
        ServerLog::Info("Slice rows of the import differ from the table; the depths read the table.");
    }
    return ScanTextSlices(database, scanned) ? &scanned : nullptr;
}

namespace {

// The rows of one partition: the tracks `first` to `last` - 1. Negative track ids count as
// track 0, so a partition is one track or the tracks from the most negative id to 0.
struct Partition {
    size_t first = 0;
    size_t last = 0;
};

std::vector<Partition> PartitionsOf(const std::vector<CollectedTrack>& tracks)
{
    std::vector<Partition> partitions;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const bool joinsPrevious = i > 0 && tracks[i].trackId <= 0 && tracks[i - 1].trackId <= 0 &&
                                   tracks[i].pythonFunctions == tracks[i - 1].pythonFunctions;
        if (joinsPrevious) {
            partitions.back().last = i + 1;
        } else {
            partitions.push_back({i, i + 1});
        }
    }
    return partitions;
}

uint64_t NonNegative(int64_t value)
{
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

// Sorts the partition's tracks as the table orders them (stored start, then id; tracks by
// their stored id) and lays the partition out; the rows whose depth is not the one they hold
// go to `changed`.
void LayOutPartition(std::vector<CollectedTrack>& tracks, Partition partition,
                     std::vector<std::pair<uint64_t, uint32_t>>& changed)
{
    std::vector<LayoutItem> items;
    for (size_t t = partition.first; t < partition.last; ++t) {
        auto& slices = tracks[t].slices;
        std::sort(slices.begin(), slices.end(), [](const CollectedSlice& a, const CollectedSlice& b) {
            return a.start != b.start ? a.start < b.start : a.id < b.id;
        });
        for (const CollectedSlice& slice : slices) {
            items.push_back({NonNegative(slice.start), NonNegative(slice.end), slice.group, 0});
        }
    }
    // An imported trace's lanes are call stacks.
    LayOut(items, LaneRule::NEST);
    size_t next = 0;
    for (size_t t = partition.first; t < partition.last; ++t) {
        for (CollectedSlice& slice : tracks[t].slices) {
            const uint32_t depth = items[next++].depth;
            if (depth != slice.depth) {
                changed.emplace_back(slice.id, depth);
            }
            slice.depth = depth;
        }
    }
}

// The greatest depth of each collected track, in (track, python or not) groups.
std::vector<LaneDepthMaximum> LaneDepthMaxima(const std::vector<CollectedTrack>& tracks)
{
    std::vector<LaneDepthMaximum> maxima;
    maxima.reserve(tracks.size());
    for (const CollectedTrack& track : tracks) {
        if (track.slices.empty()) {
            continue;
        }
        uint32_t deepest = 0;
        for (const CollectedSlice& slice : track.slices) {
            deepest = std::max(deepest, slice.depth);
        }
        maxima.push_back({track.trackId, track.pythonFunctions, deepest});
    }
    return maxima;
}

}  // namespace

bool OperatorDepthPersistenceService::LayOutTracks(std::vector<CollectedTrack>& tracks, DepthUpdates& changed)
{
    const std::vector<Partition> partitions = PartitionsOf(tracks);
    const size_t workers = std::min(partitions.size(), WorkerThreadCount());
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex changedMutex;
    const auto work = [&]() {
        try {
            DepthUpdates own;
            for (size_t i = next++; i < partitions.size(); i = next++) {
                LayOutPartition(tracks, partitions[i], own);
            }
            const std::lock_guard<std::mutex> lock(changedMutex);
            changed.insert(changed.end(), own.begin(), own.end());
        } catch (const std::exception& exception) {
            ServerLog::Error("Failed to lay out Text operator depth: ", exception.what());
            failed = true;
        }
    };
    RunOnWorkers(workers, work);
    return !failed;
}

bool OperatorDepthPersistenceService::PersistTextDepths(TextTraceDatabase& database)
{
    SliceDepthCollector scanned;
    SliceDepthCollector* input = TextDepthInput(database, scanned);
    if (input == nullptr) {
        return false;
    }
    // The import's own rows hold the depths the collector knows they were written with: only
    // the rows whose layout differs need a write. Rows read back may hold anything: they count
    // as 0, and all are written.
    const bool onlyChanged = input != &scanned;
    const size_t rows = input->RowCount();
    std::vector<CollectedTrack> tracks = input->TakeTracks();
    DepthUpdates changed;
    if (!LayOutTracks(tracks, changed)) {
        return false;
    }
    ServerLog::Info("Slice depths to write: ", changed.size(), " of ", rows, " rows.");
    std::vector<LaneDepthMaximum> maxima = onlyChanged ? LaneDepthMaxima(tracks) : std::vector<LaneDepthMaximum>();
    FileLaneDigests digests = onlyChanged ? TextLaneWindows::DigestCollectedTracks(tracks) : FileLaneDigests();
    tracks.clear();
    tracks.shrink_to_fit();
    if (!WriteTextDepths(database, changed, onlyChanged)) {
        return false;
    }
    // The import's rows are the table's, laid out here: its lane summary, written before the
    // collector is detached, needs no scan of its own.
    if (onlyChanged) {
        database.SetKnownLaneDepths(std::move(maxima));
        database.SetLaneDigests(std::make_shared<const FileLaneDigests>(std::move(digests)));
    }
    return true;
}

// Every row of the table gets its depth in one walk over the table, the depths of the rows
// outside lane 0 looked up in a temporary table filled in row order: one UPDATE per row
// seeks the table afresh each time and costs several times more. With `onlyChanged` the other
// rows hold their depths already, and only the rows named are written, found through the same
// table.
bool OperatorDepthPersistenceService::WriteTextDepths(TextTraceDatabase& database, DepthUpdates& others,
                                                      bool onlyChanged)
{
    if (onlyChanged && others.empty()) {
        return true;
    }
    std::sort(others.begin(), others.end());
    if (!database.ExecSql(TEXT_DEPTH_TABLE_CREATE)) {
        ServerLog::Error("Failed to prepare Text operator depth statements.");
        return false;
    }
    const auto insert = database.CreatePreparedStatement(TEXT_DEPTH_TABLE_INSERT);
    bool written = insert != nullptr;
    for (size_t i = 0; written && i < others.size(); ++i) {
        insert->Reset();
        insert->BindUint64(1, others[i].first);
        insert->BindUint32(2, others[i].second);
        written = insert->Execute();
    }
    if (written) {
        written = database.ExecSql(onlyChanged ? TEXT_OTHER_DEPTHS_UPDATE : TEXT_DEPTH_UPDATE);
    }
    if (!written) {
        ServerLog::Error("Failed to update Text operator depth: ", database.GetErrorMessage());
    }
    // Dropped also after a failure: the transaction's rollback would keep it otherwise.
    database.ExecSql(TEXT_DEPTH_TABLE_DROP);
    return written;
}

bool OperatorDepthPersistenceService::CalculateAndPersistTextDepth(TextTraceDatabase& database,
                                                                   const std::string& rankId)
{
    if (!database.AddGroupIdColumn()) {
        ServerLog::Error("Failed to prepare Text slice schema for operator depth. rankId: ", rankId);
        return false;
    }
    return RunWithStatusAndTransaction(database, [&database, &rankId]() {
        if (!database.CheckTableExist("slice")) {
            return true;
        }
        if (!PersistTextDepths(database)) {
            ServerLog::Error("Failed to persist Text operator depth. rankId: ", rankId);
            return false;
        }
        return true;
    });
}

bool OperatorDepthPersistenceService::CalculateAndPersistDbDepth(FullDb::DbTraceDataBase& database,
                                                                 const std::string& dbId)
{
    return RunWithStatusAndTransaction(database, [&database, &dbId]() {
        if (!PersistAllTableDepths(database)) {
            ServerLog::Error("Failed to persist Full DB operator depth. dbId: ", dbId);
            return false;
        }
        return true;
    });
}

}  // namespace Vorn::Module::Timeline
