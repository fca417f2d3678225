// The flow points of the three chain categories: read whole as a parted read of the flow
// table (each part sorted, the parts merged into the statement's order) or by the ordered
// statement, grouped by flow, and each flow's two ends bound to a slice of their tracks.

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/WorkerThreads.h"
#include "database/SortedPartsMerge.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/timeline/kernel/TextKernelE2ERepoParts.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr const char* FLOW_SELECT =
    "SELECT id, flow_id AS flowId, cat, track_id AS trackId, timestamp, type FROM flow ";
constexpr const char* FLOW_ORDER = "ORDER BY flow_id ASC, timestamp ASC, track_id ASC, id ASC";

// Where a flow statement's columns stand, found once per statement; -1 for one it lacks.
struct FlowColumns {
    int32_t id = -1;
    int32_t flowId = -1;
    int32_t cat = -1;
    int32_t trackId = -1;
    int32_t timestamp = -1;
    int32_t type = -1;
    int32_t chainPoint = -1;
    int32_t plainId = -1;
    int32_t plainKeys = -1;

    static FlowColumns Of(const SqliteResultSet& rows)
    {
        return {rows.FindColumn("id"),        rows.FindColumn("flowId"),    rows.FindColumn("cat"),
                rows.FindColumn("trackId"),   rows.FindColumn("timestamp"), rows.FindColumn("type"),
                rows.FindColumn("chainPoint"), rows.FindColumn("plainId"),  rows.FindColumn("plainKeys")};
    }
};

// The three point types as literals, so nearly every row's type costs no look-up.
KernelE2EText KeepFlowType(std::string_view type, KernelE2ETextArena& texts)
{
    for (const std::string_view known : {std::string_view("s"), std::string_view("t"), std::string_view("f")}) {
        if (type == known) {
            return known;
        }
    }
    return texts.Keep(type);
}

// A flow id names one flow of a few points, so it is kept without a look-up; the category
// and type repeat on nearly every row.
TextKernelE2ERepo::TextFlowRow ReadFlowRow(const SqliteResultSet& rows, const FlowColumns& columns,
                                           KernelE2ETextArena& texts)
{
    TextKernelE2ERepo::TextFlowRow row;
    row.id = rows.GetUint64At(columns.id);
    row.flowId = texts.KeepDistinct(rows.GetTextViewAt(columns.flowId));
    row.cat = texts.Keep(rows.GetTextViewAt(columns.cat));
    row.trackId = rows.GetUint64At(columns.trackId);
    row.timestamp = rows.GetUint64At(columns.timestamp);
    row.type = KeepFlowType(rows.GetTextViewAt(columns.type), texts);
    return row;
}

// Every point of each flow with a point of the three categories in the window: a flow that
// touches the window is not cut at its edge.
std::string ChainFlowCondition(const KernelE2EQueryWindow& window)
{
    return std::string("flow_id IN (SELECT flow_id FROM flow WHERE cat IN ('async_task_queue', 'async_npu', "
                       "'HostToDevice') AND flow_id <> '' ") +
           (window.IsOpen() ? "" : "AND timestamp >= ? AND timestamp <= ? ") + ") ";
}

bool FlowOrderLess(const TextKernelE2ERepo::TextFlowRow& a, const TextKernelE2ERepo::TextFlowRow& b)
{
    // Texts compare byte by byte as SQLite's binary collation does; the id is the row id.
    return std::tie(a.flowId, a.timestamp, a.trackId, a.id) < std::tie(b.flowId, b.timestamp, b.trackId, b.id);
}

using PartFlowPoint = TextKernelE2ERepo::PartFlowPoint;

// Every point of one part, in FLOW_ORDER once read.
struct FlowPart {
    std::vector<PartFlowPoint> points;
    std::shared_ptr<KernelE2ETextArena> texts = std::make_shared<KernelE2ETextArena>();
};

bool PartPointLess(const PartFlowPoint& a, const PartFlowPoint& b)
{
    return FlowOrderLess(a.row, b.row);
}

// False when the part cannot be read, or a flow id is neither a text nor NULL (the
// statement's IN would compare it by SQLite's type rules).
bool ReadFlowPart(Database& database, const KernelE2EQueryWindow& window, const RowIdRange& rowIds,
                  FlowPart& part)
{
    const auto result = QueryRowIdPart(
        database,
        std::string("SELECT id, flow_id AS flowId, cat, track_id AS trackId, timestamp, type, "
                    "(cat IN ('async_task_queue', 'async_npu', 'HostToDevice') AND flow_id <> '' ") +
            (window.IsOpen() ? "" : "AND timestamp >= ? AND timestamp <= ? ") +
            ") AS chainPoint, typeof(flow_id) IN ('text', 'null') AS plainId, (typeof(timestamp) = 'integer' AND "
            "timestamp >= 0 AND typeof(track_id) = 'integer' AND track_id >= 0 AND id >= 0) AS plainKeys "
            "FROM flow WHERE ROWID BETWEEN ? AND ?",
        window, rowIds);
    if (!result) {
        return false;
    }
    const FlowColumns columns = FlowColumns::Of(*result);
    while (result->Next()) {
        if (result->GetInt64At(columns.plainId) != 1) {
            return false;
        }
        part.points.push_back({ReadFlowRow(*result, columns, *part.texts),
                               result->GetInt64At(columns.plainKeys) == 1,
                               result->GetInt64At(columns.chainPoint) == 1});
    }
    if (result->GetResultCode() != SQLITE_DONE) {
        return false;
    }
    // Sorted here, on the part's thread, so that a flow's points meet in the merge.
    std::sort(part.points.begin(), part.points.end(), PartPointLess);
    return true;
}

// The sorted parts merged, as links to their points; row ids are unique, so this is the
// statement's whole order.
std::vector<const PartFlowPoint*> MergeFlowParts(const std::vector<FlowPart>& parts)
{
    return MergeSortedParts<const PartFlowPoint*>(
        parts.size(), [&parts](size_t part) { return parts[part].points.size(); },
        [&parts](size_t a, size_t rowA, size_t b, size_t rowB) {
            return PartPointLess(parts[a].points[rowA], parts[b].points[rowB]);
        },
        [&parts](size_t part, size_t row) { return &parts[part].points[row]; });
}

}  // namespace

bool TextKernelE2ERepo::ReadChainFlowRowsInParts(const KernelE2EQueryWindow& window, FlowPoints& points)
{
    const PartConnections connect = PartReaders(fileId, {"flow"});
    const std::optional<RowIdPlan> plan = PlanRowIdParts(connect, "flow");
    if (!plan) {
        return false;
    }
    // One scan per part reads and sorts every point; in the merged order each flow's points
    // stand together, and the flows without a chain point are dropped there.
    std::vector<FlowPart> parts(plan->parts.size());
    if (!ReadRowIdParts(*plan, connect, [&](Database& database, size_t part) {
            return ReadFlowPart(database, window, plan->parts[part], parts[part]);
        })) {
        return false;
    }
    const std::vector<const PartFlowPoint*> merged = MergeFlowParts(parts);
    std::vector<const TextFlowRow*> rows;
    rows.reserve(merged.size());
    for (size_t flow = 0; flow < merged.size();) {
        size_t end = flow;
        bool chainFlow = false;
        // A NULL flow id reads as empty, which no chain point has.
        while (end < merged.size() && merged[end]->row.flowId == merged[flow]->row.flowId) {
            chainFlow = chainFlow || merged[end]->chainPoint;
            ++end;
        }
        for (size_t point = flow; chainFlow && point < end; ++point) {
            if (!merged[point]->plain) {
                return false;
            }
            rows.push_back(&merged[point]->row);
        }
        flow = end;
    }
    // Moving a part's points keeps them where the rows point.
    for (FlowPart& part : parts) {
        points.parts.push_back(std::move(part.points));
        points.texts.push_back(std::move(part.texts));
    }
    points.rows = std::move(rows);
    return true;
}

void TextKernelE2ERepo::QueryChainFlowRows(const KernelE2EQueryWindow& window, FlowPoints& points)
{
    Database* reader = ReaderFor(FLOW_READER);
    if (reader == nullptr || ReadChainFlowRowsInParts(window, points)) {
        return;
    }
    const std::string sql = std::string(FLOW_SELECT) + "WHERE " + ChainFlowCondition(window) + FLOW_ORDER;
    auto statement = reader->CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("TextKernelE2ERepo: failed to prepare flow category query.");
        failed = true;
        return;
    }
    if (!window.IsOpen()) {
        statement->BindUint64(statement->TakeNextParamIndex(), window.startNs);
        statement->BindUint64(statement->TakeNextParamIndex(), window.endNs);
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("TextKernelE2ERepo: failed to execute flow category query.");
        failed = true;
        return;
    }
    const FlowColumns columns = FlowColumns::Of(*rows);
    const auto arena = points.texts.emplace_back(std::make_shared<KernelE2ETextArena>());
    std::vector<PartFlowPoint>& read = points.parts.emplace_back();
    while (rows->Next()) {
        read.push_back({ReadFlowRow(*rows, columns, *arena), true, true});
    }
    points.rows.reserve(read.size());
    for (const PartFlowPoint& point : read) {
        points.rows.push_back(&point.row);
    }
}

TextKernelE2ERepo::FlowPoints TextKernelE2ERepo::ReadFlowPoints(const KernelE2EQueryWindow& window)
{
    // The rows come grouped by flow id in byte order, each group by time, track and row id.
    FlowPoints points;
    QueryChainFlowRows(window, points);
    const std::vector<const TextFlowRow*>& flowRows = points.rows;
    for (size_t first = 0; first < flowRows.size();) {
        size_t last = first + 1;
        while (last < flowRows.size() && flowRows[last]->flowId == flowRows[first]->flowId) {
            ++last;
        }
        points.pointsByFlow.emplace_back(first, last);
        first = last;
    }
    // Each flow's two points bound to their slices first, so the slices are read together.
    points.endpoints.resize(points.pointsByFlow.size());
    std::vector<uint64_t> tracks;
    for (size_t flow = 0; flow < points.pointsByFlow.size(); ++flow) {
        const auto [first, last] = points.pointsByFlow[flow];
        FlowEndpoints& ends = points.endpoints[flow];
        for (size_t row = first; row < last; ++row) {
            const TextFlowRow& point = *flowRows[row];
            if (ends.start == nullptr && point.type == "s") {
                ends.start = &point;
            } else if (ends.end == nullptr && (point.type == "f" || point.type == "t")) {
                ends.end = &point;
            }
        }
        if (ends.start != nullptr && ends.end != nullptr) {
            tracks.push_back(ends.start->trackId);
            tracks.push_back(ends.end->trackId);
        }
    }
    // Made on a thread of its own while the tracks' slices are waited for and bound.
    auto room = std::async(std::launch::async, [&points, count = tracks.size() / 2] { points.flows.resize(count); });
    const auto bind = [&points](size_t flow, auto&& find) {
        FlowEndpoints& ends = points.endpoints[flow];
        if (ends.start != nullptr && ends.end != nullptr) {
            ends.startSlice = find(*ends.start);
            ends.endSlice = find(*ends.end);
        }
    };
    if (PreloadTrackSlices(window, tracks)) {
        // Every track is kept now, so the binding only reads and is shared out.
        ForEachPart(points.endpoints.size(), [this, &bind](size_t, size_t first, size_t last) {
            for (size_t flow = first; flow < last; ++flow) {
                bind(flow, [this](const TextFlowRow& row) { return FindKeptEndpointSlice(row); });
            }
        });
    } else {
        for (size_t flow = 0; flow < points.endpoints.size(); ++flow) {
            bind(flow, [this](const TextFlowRow& row) { return FindEndpointSlice(row); });
        }
    }
    for (const FlowEndpoints& ends : points.endpoints) {
        for (const auto& slice : {ends.startSlice, ends.endSlice}) {
            if (slice) {
                points.sliceIds.push_back(*slice);
            }
        }
    }
    room.get();
    return points;
}

}  // namespace Vorn::Module::Timeline
