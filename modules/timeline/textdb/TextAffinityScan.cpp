#include "modules/timeline/textdb/TextAffinityScan.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "database/PartedRead.h"
#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "database/sqlite/QueryPlan.h"
#include "modules/timeline/sql/SqlTextParts.h"
#include "modules/timeline/sql/TextTraceSqlBuilder.h"
#include "modules/timeline/sql/TraceSqlTopLevel.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"

namespace Vorn::Module::Timeline {

namespace {

// The calls the affinity statement selects (same category, names and window) without its join
// and sort: the lanes' processes and threads are read once, and a call of no lane is dropped
// here as the join drops it. The arithmetic stays SQLite's.
constexpr std::string_view CALLS_SQL =
    "SELECT s.id AS id, s.track_id AS track, s.name AS name, s.timestamp - ? AS startTime, s.end_time - ? AS "
    "endTime, s.timestamp AS startKey FROM slice s WHERE s.cat = 'cpu_op' AND (s.name LIKE 'aten::%' OR s.name LIKE "
    "'npu::%') ";
constexpr std::string_view THREADS_SQL = "SELECT track_id, pid, tid FROM thread";

struct Lane {
    std::string pid;
    std::string tid;
};

struct CallRow {
    int64_t id = 0;
    int64_t start = 0;  // as stored: the statement's sort key
    uint64_t startTime = 0;
    uint64_t endTime = 0;
    uint32_t name = 0;  // into the part's names
};

// One part's calls by track, and the names they use.
struct CallShare {
    std::map<int64_t, std::vector<CallRow>> byTrack;
    std::vector<std::string> names;
};

enum class ReadOutcome { Read, Failed, NotPlain };

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

// A connection of this read alone, comparing LIKE as the trace connection does.
std::unique_ptr<Database> OpenReader(const std::string& path)
{
    auto reader = Database::OpenPrivateReader(path);
    if (!reader || !reader->ExecSql("PRAGMA case_sensitive_like=1;")) {
        return nullptr;
    }
    return reader;
}

bool ReadLanes(Database& database, std::unordered_map<int64_t, Lane>& lanes)
{
    const auto statement = database.CreatePreparedStatement(std::string(THREADS_SQL));
    const auto rows = statement ? statement->ExecuteQuery() : nullptr;
    if (!rows) {
        return false;
    }
    while (rows->Next()) {
        lanes.emplace(rows->GetInt64At(0), Lane{rows->GetString(1), rows->GetString(2)});
    }
    return rows->GetResultCode() == SQLITE_DONE;
}

// The calls of `range` (every call without one) of the lanes known.
ReadOutcome ReadCalls(Database& database, const AffinityScanRequest& request, const std::optional<RowIdRange>& range,
                      const std::unordered_map<int64_t, Lane>& lanes, CallShare& share)
{
    enum Column : int32_t { ID, TRACK, NAME, START_TIME, END_TIME, START_KEY };
    std::string sql(CALLS_SQL);
    SqlText::AppendWindow(sql, request.startTime, request.endTime, " AND s.end_time >= ? AND s.timestamp <= ? ");
    if (range) {
        sql += " AND s.id BETWEEN ? AND ? ";
    }
    const auto statement = database.CreatePreparedStatement(sql);
    if (!statement) {
        return ReadOutcome::Failed;
    }
    TextQuery::OrderedBinder binder(*statement);
    binder.Uint64(request.minimum).Uint64(request.minimum).Window(request.minimum, request.startTime, request.endTime);
    if (range) {
        statement->BindInt64(statement->TakeNextParamIndex(), range->first);
        statement->BindInt64(statement->TakeNextParamIndex(), range->last);
    }
    const auto rows = binder.Execute();
    if (!rows) {
        return ReadOutcome::Failed;
    }
    std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> nameIds;
    std::vector<CallRow>* trackRows = nullptr;
    int64_t lastTrack = 0;
    while (rows->Next()) {
        // Only an integer track equals a lane's: any other joins no lane.
        if (rows->GetTypeAt(TRACK) != SQLITE_INTEGER) {
            continue;
        }
        const int64_t track = rows->GetInt64At(TRACK);
        if (trackRows == nullptr || track != lastTrack) {
            if (lanes.count(track) == 0) {
                trackRows = nullptr;
                continue;
            }
            trackRows = &share.byTrack[track];
            lastTrack = track;
        }
        if (rows->GetTypeAt(START_KEY) != SQLITE_INTEGER) {
            return ReadOutcome::NotPlain;  // the sort would compare another kind of value
        }
        const std::string_view name = rows->GetTextViewAt(NAME);
        auto found = nameIds.find(name);
        if (found == nameIds.end()) {
            found = nameIds.emplace(std::string(name), static_cast<uint32_t>(share.names.size())).first;
            share.names.emplace_back(name);
        }
        trackRows->push_back({rows->GetInt64At(ID), rows->GetInt64At(START_KEY), rows->GetUint64At(START_TIME),
                              rows->GetUint64At(END_TIME), found->second});
    }
    return rows->GetResultCode() == SQLITE_DONE ? ReadOutcome::Read : ReadOutcome::Failed;
}

constexpr RowIdPartBudget CALL_PART_BUDGET{4, 65536};

// Every call, in row-id parts on readers of their own where they open, else on `database`.
ReadOutcome ReadAllCalls(Database& database, const AffinityScanRequest& request,
                         const std::unordered_map<int64_t, Lane>& lanes, std::vector<CallShare>& shares)
{
    const std::string path = database.GetDbPath();
    const std::shared_ptr<Database> reader = path.empty() ? nullptr : OpenReader(path);
    const std::vector<RowIdRange> parts =
        reader ? SplitTableRowIds(*reader, "slice", CALL_PART_BUDGET) : std::vector<RowIdRange>();
    if (parts.size() < 2) {
        shares.resize(1);
        return ReadCalls(reader ? *reader : database, request, std::nullopt, lanes, shares[0]);
    }
    shares.resize(parts.size());
    std::vector<ReadOutcome> outcomes(parts.size(), ReadOutcome::Failed);
    const PartConnections connect = [path]() { return std::shared_ptr<Database>(OpenReader(path)); };
    const bool read = ReadRowIdParts(RowIdPlan{reader, parts}, connect, [&](Database& own, size_t part) {
        outcomes[part] = ReadCalls(own, request, parts[part], lanes, shares[part]);
        return outcomes[part] == ReadOutcome::Read;
    });
    if (std::find(outcomes.begin(), outcomes.end(), ReadOutcome::NotPlain) != outcomes.end()) {
        return ReadOutcome::NotPlain;
    }
    return read ? ReadOutcome::Read : ReadOutcome::Failed;
}

// Whether the statement hands the calls of a lane to its sort in row-id order (it walks the
// slices by row id, or along the lane index whose entries of one lane and category are in
// row-id order), so that its sort, which keeps the order rows come in, puts calls of one start
// in row-id order.
bool StatementReadsInRowIdOrder(Database& database, const AffinityScanRequest& request)
{
    const AdviceSqlParams window{"", "", request.startTime, request.endTime};
    const std::optional<QueryPlan> plan = PlanOf(database, TextTraceSqlBuilder::BuildAffinityApiSql(window));
    const std::optional<PlanLoop> outer = plan ? plan->OuterLoop() : std::nullopt;
    const std::vector<PlanLoop> loops = outer ? plan->Loops() : std::vector<PlanLoop>();
    return loops.size() >= 2 && (outer->IsPlainScanOf("s") || outer->IsIndexScanOf("s", "track_id_cat_index")) &&
           loops[1].IsRowIdLookupOf("t");
}

uint64_t LaneKey(int64_t track)
{
    return track < 0 ? 0U : static_cast<uint64_t>(track);
}

}  // namespace

AffinityScanOutcome ScanTextAffinityCallTable(Database& database, const AffinityScanRequest& request,
                                              const std::function<bool(const std::string&)>& isListed,
                                              AffinityCallTable& table)
{
    std::unordered_map<int64_t, Lane> lanes;
    std::vector<CallShare> shares;
    if (!ReadLanes(database, lanes) || ReadAllCalls(database, request, lanes, shares) != ReadOutcome::Read) {
        return AffinityScanOutcome::RunStatement;
    }
    // The parts' calls by track, each naming its text in `names`.
    struct Name {
        uint32_t text = 0;
        bool listed = false;
    };
    std::vector<Name> names;
    std::map<int64_t, std::vector<CallRow>> byTrack;
    for (CallShare& share : shares) {
        std::vector<uint32_t> ids;
        for (const std::string& name : share.names) {
            ids.push_back(static_cast<uint32_t>(names.size()));
            names.push_back({table.Intern(name), isListed(name)});
        }
        for (auto& [track, rows] : share.byTrack) {
            std::vector<CallRow>& into = byTrack[track];
            for (CallRow row : rows) {
                row.name = ids[row.name];
                into.push_back(row);
            }
        }
        share = CallShare();
    }
    const auto before = [](const CallRow& a, const CallRow& b) {
        return a.start != b.start ? a.start < b.start : a.id < b.id;
    };
    bool ties = false;
    for (auto& [track, rows] : byTrack) {
        if (!std::is_sorted(rows.begin(), rows.end(), before)) {
            std::sort(rows.begin(), rows.end(), before);
        }
        ties = ties || std::adjacent_find(rows.begin(), rows.end(), [](const CallRow& a, const CallRow& b) {
                           return a.start == b.start;
                       }) != rows.end();
    }
    if (ties && !StatementReadsInRowIdOrder(database, request)) {
        table = AffinityCallTable();
        return AffinityScanOutcome::RunStatement;
    }
    TraceSql::CallLanes callLanes;
    for (const auto& [track, rows] : byTrack) {
        const uint64_t key = LaneKey(track);
        if (table.groups.empty() || table.groups.back().key != key) {
            table.groups.push_back({key, table.calls.size(), table.calls.size(), {}});
            callLanes = TraceSql::CallLanes();
        }
        AffinityCallGroup& group = table.groups.back();
        const Lane& lane = lanes.at(track);
        const uint32_t pid = table.Intern(lane.pid);
        const uint32_t tid = table.Intern(lane.tid);
        for (const CallRow& row : rows) {
            if (!callLanes.PlaceOnOutermost(row.startTime, row.endTime)) {
                continue;
            }
            const Name& name = names[row.name];
            if (name.listed) {
                group.hits.push_back(static_cast<uint32_t>(table.calls.size()));
            }
            table.calls.push_back({std::to_string(row.id), name.text, pid, tid, 0, row.startTime, row.endTime});
        }
        group.end = table.calls.size();
    }
    return AffinityScanOutcome::Answered;
}

}  // namespace Vorn::Module::Timeline
