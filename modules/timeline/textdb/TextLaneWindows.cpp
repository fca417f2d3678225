#include "modules/timeline/textdb/TextLaneWindows.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <sqlite3.h>

#include "common/WorkerThreads.h"
#include "database/Database.h"
#include "database/TableQuery.h"
#include "framework/ServerLog.h"
#include "modules/timeline/cache/BackgroundFills.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/render/SliceRepoHelper.h"
#include "modules/timeline/textdb/SliceDepthCollector.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "platform/Memory.h"

namespace Vorn::Module::Timeline::TextLaneWindows {

using Server::ServerLog;

namespace {

// The columns and filter of the whole-lane read (TextRepository::QuerySimpleSlice).
constexpr const char* SUMMARY_SQL =
    "SELECT id, timestamp, end_time, depth, track_id, group_id FROM slice WHERE (cat IS NULL OR cat != "
    "'python_function')";
// A narrow range goes through the (timestamp, end_time, track_id) index, the track tested inside
// it ("+" keeps the planner off the track's own index, which it would otherwise prefer); a range
// over most of the lane reads the track's rows through (track_id, cat).
constexpr const char* START_RANGE_SQL =
    "SELECT id, timestamp, end_time, depth FROM slice WHERE timestamp >= ? AND timestamp <= ? AND +track_id = ? "
    "AND (cat IS NULL OR cat != 'python_function')";
constexpr const char* TRACK_RANGE_SQL =
    "SELECT id, timestamp, end_time, depth FROM slice WHERE +timestamp >= ? AND +timestamp <= ? AND track_id = ? "
    "AND (cat IS NULL OR cat != 'python_function')";
// Other tracks' slices in a range are skipped inside the index; past this share of the lane's
// extent the track's own rows are fewer to read.
constexpr uint64_t NARROW_RANGE_SHARE = 4;
constexpr const char* COUNTER_SERIES_SQL =
    "SELECT timestamp, args FROM counter WHERE pid = ? AND name = ? AND timestamp IS NOT NULL ORDER BY timestamp "
    "ASC, id ASC";
constexpr const char* ALL_COUNTER_SERIES_SQL =
    "SELECT pid, name, timestamp, args FROM counter WHERE timestamp IS NOT NULL AND pid IS NOT NULL AND name IS NOT "
    "NULL ORDER BY pid, name, timestamp ASC, "
    "id ASC";
constexpr uint64_t ROWS_PER_STOP_CHECK = 65536;

// Read as the result set's GetUint64 and GetUint32 read them: negative values are 0.
uint64_t ColumnUint64(sqlite3_stmt* statement, int column)
{
    const sqlite3_int64 value = sqlite3_column_int64(statement, column);
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

uint32_t ColumnUint32(sqlite3_stmt* statement, int column)
{
    const sqlite3_int64 value = sqlite3_column_int64(statement, column);
    return value < 0 ? 0U : static_cast<uint32_t>(value);
}

// As Database::GetColumnText reads it (NULL is empty), without a string of its own.
std::string_view ColumnText(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    const int length = sqlite3_column_bytes(statement, column);
    return text == nullptr || length < 1 ? std::string_view() : std::string_view(text, static_cast<size_t>(length));
}

SimpleSlice ReadSlice(sqlite3_stmt* statement)
{
    SimpleSlice slice;
    slice.id = ColumnUint64(statement, 0);
    slice.startTime = ColumnUint64(statement, 1);
    slice.endTime = ColumnUint64(statement, 2);
    slice.depth = ColumnUint32(statement, 3);
    return slice;
}

int64_t ClampedInt64(uint64_t value)
{
    return static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max()));
}

// Steps the statement, calling `onRow` per row; false when a step fails or `keepGoing` stops it.
template <typename OnRow>
bool StepAll(sqlite3_stmt* statement, const std::function<bool()>& keepGoing, OnRow&& onRow)
{
    uint64_t rows = 0;
    while (true) {
        const int code = sqlite3_step(statement);
        if (code == SQLITE_DONE) {
            return true;
        }
        if (code != SQLITE_ROW) {
            return false;
        }
        onRow(statement);
        if (++rows % ROWS_PER_STOP_CHECK == 0 && keepGoing && !keepGoing()) {
            return false;
        }
    }
}

// Gathers whole lanes during the summary pass, within a budget of slices: past it the largest
// lane held is dropped (its later rows skipped), so many small lanes stay rather than one big
// one. A lane whose ids or starts are not all non-negative integers is dropped too: its
// in-memory order by (start, id) could differ from the whole-lane read's ORDER BY, which puts
// NULLs and negative starts apart where the read's unsigned values do not.
class LaneCollector {
public:
    LaneCollector(FileLanes& kept, uint64_t maxSlices) : lanes(kept), budget(maxSlices) {}

    void Add(sqlite3_stmt* row, uint64_t trackId, SimpleSlice slice)
    {
        if (dropped.contains(trackId)) {
            return;
        }
        if (!OrdersAsStored(row)) {
            Drop(trackId);
            return;
        }
        slice.name = Database::GetColumnText(row, 5);
        lanes[trackId].push_back(std::move(slice));
        if (++held > budget) {
            DropLargest();
        }
    }

    // Each lane in the whole-lane read's order.
    void Finish()
    {
        for (auto& [trackId, slices] : lanes) {
            std::sort(slices.begin(), slices.end(), SimpleSlice::Less);
        }
    }

private:
    // Id, start and track: a track that is not a non-negative integer is no lane's either.
    static bool OrdersAsStored(sqlite3_stmt* row)
    {
        return IsNonNegativeInteger(row, 0) && IsNonNegativeInteger(row, 1) && IsNonNegativeInteger(row, 4);
    }

    static bool IsNonNegativeInteger(sqlite3_stmt* row, int column)
    {
        return sqlite3_column_type(row, column) == SQLITE_INTEGER && sqlite3_column_int64(row, column) >= 0;
    }

    void Drop(uint64_t trackId)
    {
        dropped.insert(trackId);
        if (const auto found = lanes.find(trackId); found != lanes.end()) {
            held -= found->second.size();
            lanes.erase(found);
        }
    }

    void DropLargest()
    {
        const auto largest = std::max_element(lanes.begin(), lanes.end(), [](const auto& a, const auto& b) {
            return a.second.size() < b.second.size();
        });
        Drop(largest->first);
    }

    FileLanes& lanes;
    const uint64_t budget;
    uint64_t held = 0;
    std::unordered_set<uint64_t> dropped;
};

std::function<bool()> WhileCurrent(RepoSliceCache& cache, uint64_t generation)
{
    return [&cache, generation] { return cache.Generation() == generation && !BackgroundFills::Instance().Stopping(); };
}

// A file removed meanwhile (a test's, a deleted project's) is skipped without a log line.
// The connection serves the one background task that opened it.
bool OpenQuietly(Database& database, const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error) &&
           database.OpenDbReadOnly(path, Database::ConnectionUse::ONE_THREAD);
}

// The summaries and counter samples of a file into the cache, read on a private read-only
// connection: the pool's connections stay free for requests.
void FillFile(RepoSliceCache& cache, const std::string& prefix, const std::string& dbPath, uint64_t generation,
              const std::string& laneKey)
{
    const auto keepGoing = WhileCurrent(cache, generation);
    if (!keepGoing()) {
        return;
    }
    Database database(std::make_shared<std::recursive_mutex>());
    if (!OpenQuietly(database, dbPath)) {
        return;
    }
    // Nobody asked for these yet: together with the file's other reads ahead they keep no more
    // than the file's size.
    std::error_code error;
    const uintmax_t fileBytes = std::filesystem::file_size(dbPath, error);
    const KeptMemory::AheadOf ahead{dbPath, error ? 0 : static_cast<uint64_t>(fileBytes)};
    FileLaneSummary summary;
    FileLanes lanes;
    if (!cache.GetLaneSummary(prefix) &&
        BuildLaneSummary(database, summary, keepGoing, LaneSummaryBuilder::MAX_LONG_SLICES, &lanes) &&
        cache.PutLaneSummaryIfCurrent(prefix, std::make_shared<const FileLaneSummary>(std::move(summary)), generation)) {
        StoreLanes(cache, prefix, dbPath, std::move(lanes), generation, &ahead, laneKey);
    }
    LoadAllCounterSeries(database, cache, CounterPrefix(prefix, dbPath), generation, keepGoing,
                         MAX_PREPARED_COUNTER_SAMPLES, &ahead);
}

// The import's digests of the file, stored beside its lane summary for a later session.
void StoreLaneDigests(RepoSliceCache& cache, const std::string& prefix, const std::string& dbPath)
{
    const SharedFileLaneDigests digests = cache.GetLaneDigests(dbPath);
    if (!digests || digests->empty()) {
        return;
    }
    const auto database = GetTraceDatabase(RankId(prefix));
    auto* text = dynamic_cast<TextTraceDatabase*>(database.get());
    if (text != nullptr && text->GetDbPath() == dbPath) {
        text->StoreLaneDigests(*digests);
    }
}

void HandBackFreedMemory()
{
    const auto start = std::chrono::steady_clock::now();
    if (Platform::ReturnFreedMemory()) {
        ServerLog::Info("Freed memory handed back. time(ms):",
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                            .count());
    }
}

}  // namespace

bool Applies(const SliceQuery& query)
{
    return query.metaType == Protocol::MetaTypeValue(Protocol::MetaType::Text) && query.dbPath.Empty() &&
           !query.isPythonStack && (query.cat.empty() || query.cat == PYTHON_FUNCTION_CATEGORY);
}

std::shared_ptr<const TrackLaneSummary> FindTrackSummary(RepoSliceCache& cache, const SliceQuery& query,
                                                         bool prepare)
{
    const std::string& prefix = RepoSliceCache::CachePrefix(query);
    const SharedFileLaneSummary file = cache.GetLaneSummary(prefix);
    if (!file) {
        // Background work fills the process's cache only: a cache of a test's own may be gone
        // before the work runs.
        if (prepare && &cache == &RepoSliceCache::Instance()) {
            if (const auto database = GetTraceDatabase(query.rankId)) {
                PrepareFile(prefix, database->GetDbPath(), query.rankId.Text());
            }
        }
        return nullptr;
    }
    static const TrackLaneSummary emptyLane;
    const auto found = file->find(query.trackId);
    // Shares the file summary's ownership.
    return {file, found == file->end() ? &emptyLane : &found->second};
}

bool ReadWindow(const SliceQuery& query, const TrackLaneSummary& summary, std::vector<SimpleSlice>& out)
{
    out.clear();
    TrackInfo track;
    if (!TrackInfoManager::Instance().QueryTrackInfo(query.trackId, track, query.rankId.Text())) {
        return true;  // as the whole-lane read: no track, no slices
    }
    const uint64_t start = AbsoluteStart(query);
    const uint64_t end = AbsoluteEnd(query);
    if (summary.sliceCount == 0 || end < start) {
        return true;
    }
    const auto database = GetTraceDatabase(RankId(track.fileId));
    std::vector<SimpleSlice> range;
    const uint64_t from = RangeReadStart(summary, start);
    const bool narrow = IsNarrowWindow(summary, start, end);
    if (!database || !ReadStartRange(*database, query.trackId, from, end, narrow, range)) {
        return false;
    }
    out = MergeLaneWindow(summary, std::move(range), start, end);
    return true;
}

bool IsNarrowWindow(const TrackLaneSummary& summary, uint64_t start, uint64_t end)
{
    const uint64_t from = RangeReadStart(summary, start);
    return end >= from && (end - from) < (summary.lastStart - summary.firstStart) / NARROW_RANGE_SHARE;
}

std::shared_ptr<const LaneDigest> FindTrackDigest(RepoSliceCache& cache, const SliceQuery& query)
{
    TrackInfo track;
    if (!TrackInfoManager::Instance().QueryTrackInfo(query.trackId, track, query.rankId.Text())) {
        return nullptr;
    }
    const auto database = GetTraceDatabase(RankId(track.fileId));
    if (!database) {
        return nullptr;
    }
    const std::string dbPath = database->GetDbPath();
    SharedFileLaneDigests digests = cache.GetLaneDigests(dbPath);
    if (!digests) {
        // An earlier session's import: its digests, stored beside the lane summary, are read
        // once; none found is remembered as an empty set until the file's slices change.
        auto* text = dynamic_cast<TextTraceDatabase*>(database.get());
        const SharedFileLaneDigests stored = text != nullptr ? text->ReadStoredLaneDigests() : nullptr;
        cache.PutLaneDigestsIfAbsent(dbPath, stored ? stored : std::make_shared<const FileLaneDigests>());
        digests = cache.GetLaneDigests(dbPath);
    }
    if (!digests) {
        return nullptr;
    }
    const auto found = digests->find(query.trackId);
    // Shares the file's digests' ownership.
    return found == digests->end() ? nullptr : std::shared_ptr<const LaneDigest>(digests, &found->second);
}

FileLaneDigests DigestCollectedTracks(const std::vector<CollectedTrack>& tracks)
{
    const auto digestible = [](const CollectedTrack& track) {
        return !track.pythonFunctions && track.trackId >= 0 && !track.slices.empty() &&
               std::all_of(track.slices.begin(), track.slices.end(),
                           [](const CollectedSlice& slice) { return slice.start >= 0; });
    };
    std::vector<const CollectedTrack*> chosen;
    for (const CollectedTrack& track : tracks) {
        if (digestible(track)) {
            chosen.push_back(&track);
        }
    }
    std::vector<LaneDigest> built(chosen.size());
    ForEachIndex(chosen.size(), WorkerThreadCount(), [&](size_t i) {
        LaneDigestBuilder builder;
        for (const CollectedSlice& slice : chosen[i]->slices) {
            // Read back as the whole-lane read reads them: a negative end is 0.
            builder.Add(slice.id, static_cast<uint64_t>(slice.start), slice.end < 0 ? 0 : static_cast<uint64_t>(slice.end),
                        slice.depth);
        }
        built[i] = builder.Finish();
    });
    FileLaneDigests digests;
    for (size_t i = 0; i < chosen.size(); ++i) {
        digests.emplace(static_cast<uint64_t>(chosen[i]->trackId), std::move(built[i]));
    }
    return digests;
}

void QueueLaneFill(std::shared_ptr<IBaseSliceRepo> repository, const SliceQuery& query)
{
    RepoSliceCache& cache = RepoSliceCache::Instance();
    const std::string trackText = std::to_string(query.trackId);
    const uint64_t generation = cache.Generation();
    const SliceQuery widened = RepoSliceCache::WidenQueryRange(query);
    BackgroundFills::Instance().Submit(
        "lane@" + RepoSliceCache::CachePrefix(query) + "@" + trackText,
        [&cache, repository = std::move(repository), widened, trackText, generation] {
            if (cache.Generation() != generation || cache.GetIndexedSlices(trackText, RepoSliceCache::CachePrefix(widened), widened)) {
                return;
            }
            std::vector<SimpleSlice> read;
            repository->QuerySimpleSlice(widened, read);
            cache.PutIndexedSlicesIfCurrent(
                trackText, std::make_shared<const IndexedSlices>(IndexedSlices::Build(std::move(read))), widened,
                generation);
        });
}

void PrepareFile(const std::string& prefix, const std::string& dbPath, const std::string& laneKey)
{
    RepoSliceCache& cache = RepoSliceCache::Instance();
    if (dbPath.empty()) {
        return;
    }
    const uint64_t generation = cache.Generation();
    BackgroundFills::Instance().Submit("prepare@" + prefix + "@" + dbPath, [&cache, prefix, dbPath, laneKey, generation] {
        // What the import's threads freed goes back before the lanes are gathered, so they do not
        // add to the import's peak.
        HandBackFreedMemory();
        if (cache.Generation() == generation) {
            StoreLaneDigests(cache, prefix, dbPath);
        }
        FillFile(cache, prefix, dbPath, generation, laneKey);
        // The last step of a rank's import (or of its stop): what its worker threads freed,
        // and this task's reads, go back now.
        HandBackFreedMemory();
    });
}

void QueueCounterLoad(const std::string& key, const std::string& dbPath, const std::string& pid,
                      const std::string& name)
{
    RepoSliceCache& cache = RepoSliceCache::Instance();
    if (dbPath.empty()) {
        return;
    }
    const uint64_t generation = cache.Generation();
    BackgroundFills::Instance().Submit("counter@" + key, [&cache, key, dbPath, pid, name, generation] {
        if (cache.Generation() != generation || cache.GetCounterSeries(key)) {
            return;
        }
        Database database(std::make_shared<std::recursive_mutex>());
        auto series = std::make_shared<CounterSeries>();
        if (OpenQuietly(database, dbPath) && LoadCounterSeries(database, pid, name, *series)) {
            cache.PutCounterSeriesIfCurrent(key, std::move(series), generation);
        }
    });
}

// ---- Building blocks ----

bool BuildLaneSummary(Database& database, FileLaneSummary& out, const std::function<bool()>& keepGoing,
                      size_t maxLongSlices, FileLanes* lanes, uint64_t maxLaneSlices)
{
    auto statement = database.CreatePreparedStatement(SUMMARY_SQL);
    if (!statement) {
        ServerLog::Error("Lane summary: failed to prepare the slice read.");
        return false;
    }
    LaneSummaryBuilder builder(maxLongSlices);
    FileLanes unused;
    LaneCollector collector(lanes != nullptr ? *lanes : unused, lanes != nullptr ? maxLaneSlices : 0);
    const bool read = StepAll(statement->GetRawStatement(), keepGoing, [&](sqlite3_stmt* row) {
        const uint64_t trackId = ColumnUint64(row, 4);
        SimpleSlice slice = ReadSlice(row);
        builder.Add(trackId, slice);
        if (lanes != nullptr) {
            collector.Add(row, trackId, std::move(slice));
        }
    });
    if (!read) {
        if (lanes != nullptr) {
            lanes->clear();
        }
        return false;
    }
    collector.Finish();
    out = builder.Finish();
    return true;
}

size_t StoreLanes(RepoSliceCache& cache, const std::string& prefix, const std::string& dbPath, FileLanes lanes,
                  uint64_t generation, const KeptMemory::AheadOf* ahead, const std::string& laneKey)
{
    const std::string& trackKey = laneKey.empty() ? prefix : laneKey;
    size_t stored = 0;
    for (auto& [trackId, slices] : lanes) {
        // The whole-lane read gives nothing for a track the registry does not know, and reads
        // the track's own file.
        TrackInfo track;
        if (!TrackInfoManager::Instance().QueryTrackInfo(trackId, track, trackKey)) {
            continue;
        }
        const auto database = GetTraceDatabase(RankId(track.fileId));
        if (!database || database->GetDbPath() != dbPath) {
            continue;
        }
        SliceQuery query;
        query.trackId = trackId;
        query.rankId = RankId(trackKey);
        query.dbPath = DbPath(prefix);  // stored under the file's prefix, whatever the rank id means now
        query.metaType = Protocol::MetaTypeValue(Protocol::MetaType::Text);
        const SliceQuery widened = RepoSliceCache::WidenQueryRange(query);
        const std::string trackText = std::to_string(trackId);
        if (cache.GetIndexedSlices(trackText, prefix, widened)) {
            continue;  // a request's own fill came first
        }
        auto indexed = std::make_shared<IndexedSlices>(IndexedSlices::Build(std::move(slices)));
        indexed->withoutPythonFunctions = true;  // SUMMARY_SQL reads none
        if (cache.PutIndexedSlicesIfCurrent(trackText, std::move(indexed), widened, generation, ahead)) {
            ++stored;
        }
    }
    return stored;
}

bool ReadStartRange(Database& database, uint64_t trackId, uint64_t from, uint64_t to, bool narrow,
                    std::vector<SimpleSlice>& out)
{
    auto statement = database.CreatePreparedStatement(narrow ? START_RANGE_SQL : TRACK_RANGE_SQL);
    if (!statement) {
        ServerLog::Error("Lane window: failed to prepare the start range read.");
        return false;
    }
    sqlite3_stmt* raw = statement->GetRawStatement();
    if (sqlite3_bind_int64(raw, 1, ClampedInt64(from)) != SQLITE_OK ||
        sqlite3_bind_int64(raw, 2, ClampedInt64(to)) != SQLITE_OK ||
        sqlite3_bind_int64(raw, 3, ClampedInt64(trackId)) != SQLITE_OK) {
        return false;
    }
    // The layout needs no names.
    return StepAll(raw, nullptr, [&out](sqlite3_stmt* row) { out.push_back(ReadSlice(row)); });
}

std::string CounterPrefix(const std::string& rankId, const std::string& dbPath)
{
    return rankId + "@" + dbPath;
}

std::string CounterKey(const std::string& prefix, const std::string& pid, const std::string& name)
{
    // "\n" cannot end a pid the lane tree hands out, so the pair reads back unambiguously.
    return prefix + "@counter@" + std::to_string(pid.size()) + ":" + pid + "\n" + name;
}

bool LoadCounterSeries(Database& database, const std::string& pid, const std::string& name, CounterSeries& out)
{
    auto statement = database.CreatePreparedStatement(COUNTER_SERIES_SQL);
    if (!statement) {
        return false;
    }
    sqlite3_stmt* raw = statement->GetRawStatement();
    if (sqlite3_bind_text(raw, 1, pid.data(), static_cast<int>(pid.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_bind_text(raw, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        return false;
    }
    const bool read = StepAll(raw, nullptr, [&out](sqlite3_stmt* row) {
        out.Append(sqlite3_column_int64(row, 0), ColumnText(row, 1));
    });
    out.ShrinkToFit();
    return read;
}

bool LoadAllCounterSeries(Database& database, RepoSliceCache& cache, const std::string& prefix, uint64_t generation,
                          const std::function<bool()>& keepGoing, uint64_t maxSamples, const KeptMemory::AheadOf* ahead)
{
    auto statement = database.CreatePreparedStatement(ALL_COUNTER_SERIES_SQL);
    if (!statement) {
        ServerLog::Error("Counter samples: failed to prepare the read of every lane.");
        return false;
    }
    std::string pid;
    std::string name;
    auto series = std::make_shared<CounterSeries>();
    bool stored = true;
    uint64_t kept = 0;
    const auto flush = [&] {
        if (series->Size() > 0) {
            series->ShrinkToFit();
            stored = cache.PutCounterSeriesIfCurrent(CounterKey(prefix, pid, name), std::move(series), generation,
                                                     ahead) &&
                     stored;
        }
        series = std::make_shared<CounterSeries>();
    };
    // Stops the read once the lane being read would pass the budget; that lane is dropped.
    bool overBudget = false;
    const auto withinBudget = [&] { return !overBudget && (!keepGoing || keepGoing()); };
    const bool read = StepAll(statement->GetRawStatement(), withinBudget, [&](sqlite3_stmt* row) {
        if (overBudget) {
            return;
        }
        const std::string_view rowPid = ColumnText(row, 0);
        const std::string_view rowName = ColumnText(row, 1);
        if (rowPid != pid || rowName != name) {
            flush();
            pid = rowPid;
            name = rowName;
        }
        if (++kept > maxSamples) {
            overBudget = true;
            series.reset();
            return;
        }
        series->Append(sqlite3_column_int64(row, 2), ColumnText(row, 3));
    });
    if (overBudget) {
        return stored;
    }
    if (read) {
        flush();
    }
    return read && stored;
}

}  // namespace Vorn::Module::Timeline::TextLaneWindows
