#include "modules/timeline/kernel/TextKernelE2ERepo.h"

#include <algorithm>
#include <future>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "common/WorkerThreads.h"
#include "database/DataBaseManager.h"
#include "database/SortedPartsMerge.h"
#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/timeline/render/TextFlowPoints.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr const char* SLICE_EVENT_SELECT =
    "SELECT s.id AS id, s.name AS name, s.timestamp AS startNs, s.end_time AS endNs, s.track_id AS trackId, "
    "s.cat AS cat, t.pid AS pid, t.tid AS tid, p.process_name AS processName FROM slice s "
    "LEFT JOIN thread t ON s.track_id = t.track_id LEFT JOIN process p ON t.pid = p.pid ";
constexpr const char* SLICE_WINDOW = "WHERE s.end_time >= ? AND s.timestamp <= ? AND ";
constexpr const char* TRACK_ORDER = "ORDER BY s.track_id ASC, s.timestamp ASC, s.id ASC";
constexpr const char* HARDWARE_ORDER = "ORDER BY s.timestamp ASC, s.id ASC";

void ClassifyPythonEvent(KernelE2EStageEvent& event)
{
    event.stage = PythonStageOf(event.name);
}

void ClassifyRuntimeApiEvent(KernelE2EStageEvent& event)
{
    if (event.name.find("brqopCompileAndExecute") != std::string::npos) {
        event.stage = KernelE2EStage::VRAX_API;
        event.apiKind = KernelE2EPathType::BRQOP;
    } else if (IsBrqnnName(event.name)) {
        event.stage = KernelE2EStage::VRAX_API;
        event.apiKind = KernelE2EPathType::BRQNN;
    } else if (event.name == "launch" || event.name == "Node@launch" || event.name.starts_with("launch")) {
        event.stage = KernelE2EStage::LAUNCH;
    }
}

void ClassifyHardwareEvent(KernelE2EStageEvent& event)
{
    event.stage = KernelE2EStage::HARDWARE;
    if (IsBrqnnName(event.name)) {
        event.apiKind = KernelE2EPathType::BRQNN;
    }
}

bool KeepPythonEvent(KernelE2EStageEvent& event)
{
    ClassifyPythonEvent(event);
    return !event.stage.empty();
}

bool KeepRuntimeApiEvent(KernelE2EStageEvent& event)
{
    ClassifyRuntimeApiEvent(event);
    return !event.stage.empty();
}

bool KeepHardwareTask(KernelE2EStageEvent& task)
{
    ClassifyHardwareEvent(task);
    return true;
}

char FoldAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// SQLite's LIKE for a pattern of plain ASCII with '%' at either end only: letters match in
// either case, and a text ends at its first NUL (LIKE reads it as a C string).
bool MatchesLike(std::string_view text, std::string_view pattern)
{
    text = text.substr(0, text.find('\0'));
    const bool anyBefore = pattern.starts_with('%');
    const bool anyAfter = pattern.size() > 1 && pattern.ends_with('%');
    const std::string_view literal = pattern.substr(anyBefore ? 1 : 0, pattern.size() - anyBefore - anyAfter);
    if (text.size() < literal.size()) {
        return false;
    }
    const auto matchesAt = [text, literal](size_t at) {
        for (size_t i = 0; i < literal.size(); ++i) {
            if (FoldAscii(text[at + i]) != FoldAscii(literal[i])) {
                return false;
            }
        }
        return true;
    };
    if (!anyBefore) {
        return (anyAfter || text.size() == literal.size()) && matchesAt(0);
    }
    if (!anyAfter) {
        return matchesAt(text.size() - literal.size());
    }
    for (size_t at = 0; at + literal.size() <= text.size(); ++at) {
        if (matchesAt(at)) {
            return true;
        }
    }
    return false;
}

}  // namespace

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
    std::string JoinedCondition() const
    {
        std::string condition = std::string("(p.process_name = '") + process + "'";
        for (size_t i = 0; i < names.size(); ++i) {
            condition += std::string(i == 0 ? " AND (" : " OR ") + "s.name LIKE '" + std::string(names[i]) + "'";
        }
        return condition + (names.empty() ? ")" : "))");
    }
    // As the statement's LIKE patterns judge the name.
    bool WantsName(std::string_view name) const
    {
        return names.empty() ||
               std::any_of(names.begin(), names.end(),
                           [name](std::string_view like) { return MatchesLike(name, like); });
    }
};

namespace {

constexpr std::string_view PYTHON_NAMES[] = {"Enqueue%", "Dequeue%", "<built-in%", "aten::%", "npu::%", "vllm::%"};
// "launch" and "Node@launch" are LIKE '%launch%' as well.
constexpr std::string_view VRAX_NAMES[] = {"%brqopCompileAndExecute%", "brqnn%", "ZorbelCL@brqnn%", "%launch%"};

// By SliceList.
constexpr TextKernelE2ERepo::SliceKind SLICE_KINDS[] = {
    {"Python", PYTHON_NAMES, TRACK_ORDER, true, KeepPythonEvent},
    {"VRAX", VRAX_NAMES, TRACK_ORDER, true, KeepRuntimeApiEvent},
    {"Zorbel Hardware", {}, HARDWARE_ORDER, false, KeepHardwareTask},
};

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

// Each end of a flow takes the stage its category gives it; the cached events keep theirs.
void RelabelByCategory(KernelE2EFlow& flow)
{
    const auto markTask = [](KernelE2EStageEvent& event) {
        event.stage = KernelE2EStage::HARDWARE;
        if (IsBrqnnName(event.name)) {
            event.apiKind = KernelE2EPathType::BRQNN;
        }
    };
    if (flow.category == KernelE2EFlowCategory::ASYNC_TASK_QUEUE) {
        flow.from.stage = KernelE2EStage::ENQUEUE;
        flow.to.stage = KernelE2EStage::DEQUEUE;
    } else if (flow.category == KernelE2EFlowCategory::ASYNC_NPU) {
        flow.from.stage = KernelE2EStage::PYTHON_OP;
        markTask(flow.to);
    } else if (flow.category == KernelE2EFlowCategory::HOST_TO_DEVICE) {
        if (IsBrqnnName(flow.from.name)) {
            flow.from.stage = KernelE2EStage::VRAX_API;
            flow.from.apiKind = KernelE2EPathType::BRQNN;
        }
        markTask(flow.to);
    }
}

// Every slice found has a stage: a name no rule knows becomes "HARDWARE".
void ClassifyAnySlice(KernelE2EStageEvent& event)
{
    ClassifyPythonEvent(event);
    if (event.stage.empty()) {
        ClassifyRuntimeApiEvent(event);
    }
    if (event.stage.empty()) {
        ClassifyHardwareEvent(event);
    }
}

KernelE2EFlow MakeFlow(const TextKernelE2ERepo::TextFlowRow& start, KernelE2EStageEvent startEvent,
                       const TextKernelE2ERepo::TextFlowRow& end, KernelE2EStageEvent endEvent)
{
    KernelE2EFlow flow;
    flow.category = start.cat.empty() ? end.cat.View() : start.cat.View();
    flow.flowId = start.flowId.empty() ? end.flowId.View() : start.flowId.View();
    flow.connectionId = -1;
    flow.from = std::move(startEvent);
    flow.to = std::move(endEvent);
    RelabelByCategory(flow);
    return flow;
}

// The slice event of a flow end. One the event statements read keeps the stage its list
// gave it, so its copy is classified again as a read by id would classify it.
struct FlowEndEvent {
    const KernelE2EStageEvent* event = nullptr;
    bool classifyAgain = false;

    KernelE2EStageEvent Copy() const
    {
        KernelE2EStageEvent copy = *event;
        if (classifyAgain) {
            copy.stage.clear();
            copy.apiKind.clear();
            ClassifyAnySlice(copy);
        }
        return copy;
    }
};

}  // namespace

TextKernelE2ERepo::TextKernelE2ERepo(std::shared_ptr<Database> database, std::string fileId)
    : database(std::move(database)), fileId(std::move(fileId))
{
    fileIdText = texts.NewArena()->Keep(this->fileId);
}

bool TextKernelE2ERepo::PrepareParallelReads()
{
    if (!database || ReadsInParallel()) {
        return ReadsInParallel();
    }
    for (size_t reader = 0; reader < READER_COUNT; ++reader) {
        auto connection = DataBaseManager::Instance().GetTraceDatabase(fileId);
        if (!connection) {
            readers.clear();
            return false;
        }
        readers.push_back(std::move(connection));
    }
    return true;
}

Database* TextKernelE2ERepo::ReaderFor(Reader reader) const
{
    return ReadsInParallel() ? readers[reader].get() : database.get();
}

void TextKernelE2ERepo::ReadAhead(const KernelE2EQueryWindow& window)
{
    if (!ReadsInParallel()) {
        return;
    }
    auto tasks = std::async(std::launch::async, [this, &window] { return ReadHardwareTasks(window); });
    flowPointsAhead = ReadFlowPoints(window);
    tasksAhead = tasks.get();
}

KernelE2EStageEvent TextKernelE2ERepo::ReadSliceFields(const SqliteResultSet& row, const EventStatementColumns& columns,
                                                       KernelE2ETextArena& arena) const
{
    KernelE2EStageEvent event;
    event.id = row.GetUint64At(columns.id);
    event.name = arena.Keep(row.GetTextViewAt(columns.name));
    event.startNs = row.GetUint64At(columns.startNs);
    event.endNs = row.GetUint64At(columns.endNs);
    event.trackId = row.GetUint64At(columns.trackId);
    event.sourceId = fileIdText;
    event.connectionId = -1;
    event.globalTid = event.trackId;
    return event;
}

namespace {

bool IsPythonStackSlice(const SqliteResultSet& row, const EventStatementColumns& columns)
{
    return row.GetTextViewAt(columns.cat) == "python_function";
}

}  // namespace

KernelE2EStageEvent TextKernelE2ERepo::ReadSliceEvent(const SqliteResultSet& row, const EventStatementColumns& columns,
                                                      KernelE2ETextArena& arena) const
{
    KernelE2EStageEvent event = ReadSliceFields(row, columns, arena);
    event.pid = arena.Keep(row.GetTextViewAt(columns.pid));
    const std::string_view tid = row.GetTextViewAt(columns.tid);
    event.tid = IsPythonStackSlice(row, columns) ? arena.Keep(PythonStackTid(tid)) : arena.Keep(tid);
    return event;
}

std::string TextKernelE2ERepo::PythonStackTid(std::string_view tid)
{
    return "python_stack:text:" + std::string(tid);
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::QuerySliceEvents(Database* reader,
                                                                     const KernelE2EQueryWindow& window,
                                                                     SliceList list)
{
    if (reader == nullptr) {
        return {};
    }
    if (auto scanned = TakeScannedList(list, window)) {
        return std::move(*scanned);
    }
    return QueryOrderedSliceEvents(*reader, window, list);
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::QueryOrderedSliceEvents(Database& reader,
                                                                            const KernelE2EQueryWindow& window,
                                                                            SliceList list)
{
    const SliceKind& kind = SLICE_KINDS[list];
    std::vector<KernelE2EStageEvent> events;
    const std::string sql = std::string(SLICE_EVENT_SELECT) + (window.IsOpen() ? "WHERE " : SLICE_WINDOW) +
                            kind.JoinedCondition() + " " + kind.order;
    auto statement = reader.CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("TextKernelE2ERepo: failed to prepare slice event query.");
        failed = true;
        return events;
    }
    if (!window.IsOpen()) {
        statement->BindUint64(statement->TakeNextParamIndex(), window.startNs);
        statement->BindUint64(statement->TakeNextParamIndex(), window.endNs);
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("TextKernelE2ERepo: failed to execute slice event query.");
        failed = true;
        return events;
    }
    const EventStatementColumns columns = EventStatementColumns::Of(*rows);
    const auto arena = texts.NewArena();
    while (rows->Next()) {
        KernelE2EStageEvent event = ReadSliceEvent(*rows, columns, *arena);
        if (kind.keep(event)) {
            events.push_back(event);
        }
    }
    return events;
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::QueryPythonApiEvents(const KernelE2EQueryWindow& window)
{
    return QuerySliceEvents(database.get(), window, PYTHON_LIST);
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::QueryVraxApiEvents(const KernelE2EQueryWindow& window)
{
    return QuerySliceEvents(ReaderFor(VRAX_READER), window, VRAX_LIST);
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::QueryHardwareTasks(const KernelE2EQueryWindow& window,
                                                                       const std::vector<KernelE2EStageEvent>&,
                                                                       const std::vector<KernelE2EStageEvent>&)
{
    if (tasksAhead) {
        std::vector<KernelE2EStageEvent> tasks = std::move(*tasksAhead);
        tasksAhead.reset();
        return tasks;
    }
    return ReadHardwareTasks(window);
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::ReadHardwareTasks(const KernelE2EQueryWindow& window)
{
    return QuerySliceEvents(ReaderFor(TASK_READER), window, TASK_LIST);
}

namespace {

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

std::optional<std::vector<SimpleSlice>> TextKernelE2ERepo::ReadTrackSlices(Database* reader, uint64_t trackId)
{
    if (reader == nullptr) {
        return std::nullopt;
    }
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

// A slice of a wanted track as a part read it, its start as stored.
struct TrackSliceRow {
    int64_t start = 0;
    uint64_t id = 0;
    uint64_t end = 0;
};

// The part's slices of the tracks in `slotOf`, each track's in row-id order; false when the
// part cannot be read or a wanted slice's start is not an integer (then SQLite's order of
// mixed types would differ from ours).
bool ReadTrackSlicePart(Database& database, const RowIdRange& rowIds,
                        const std::unordered_map<int64_t, size_t>& slotOf, std::vector<std::vector<TrackSliceRow>>& rows)
{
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
        if (result->GetInt64At(plainStart) != 1) {
            return false;
        }
        rows[slot->second].push_back(
            {result->GetInt64At(start), result->GetUint64At(id), result->GetUint64At(end)});
    }
    return result->GetResultCode() == SQLITE_DONE;
}

// One track's slices from every part, by start, then id: the order of ReadTrackSlices'
// statement. The parts' rows are freed as they are taken.
std::vector<SimpleSlice> SortedTrackSlices(const std::vector<std::vector<TrackSliceRow>*>& parts)
{
    std::vector<TrackSliceRow> rows;
    for (std::vector<TrackSliceRow>* part : parts) {
        rows.insert(rows.end(), part->begin(), part->end());
        std::vector<TrackSliceRow>().swap(*part);
    }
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

}  // namespace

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

bool TextKernelE2ERepo::PreloadTrackSlices(const KernelE2EQueryWindow& window, const std::vector<uint64_t>& trackIds)
{
    // Each flow end names its track: few distinct ones among many.
    const auto notKept = [this](const std::vector<uint64_t>& tracks) {
        std::vector<uint64_t> missing;
        std::unordered_set<uint64_t> seen;
        for (const uint64_t trackId : tracks) {
            if (!trackSliceCache.contains(trackId) && seen.insert(trackId).second) {
                missing.push_back(trackId);
            }
        }
        std::sort(missing.begin(), missing.end());
        return missing;
    };
    std::vector<uint64_t> missing = notKept(trackIds);
    if (!missing.empty() && database) {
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
    ForEachPart(
        missing.size(),
        [&](size_t, size_t first, size_t last) {
            const auto connection = DataBaseManager::Instance().GetTraceDatabase(fileId);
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
    std::vector<std::vector<TrackSliceRow>> trackSlices;  // by track slot, in row-id order
    std::vector<uint8_t> plainStarts;                     // by track slot: 0 once a start is not an integer
};

struct TextKernelE2ERepo::SliceScan {
    KernelE2EQueryWindow window;
    std::array<std::optional<std::vector<KernelE2EStageEvent>>, LIST_COUNT> lists;
    std::array<bool, LIST_COUNT> taken{};
    std::unordered_map<int64_t, std::vector<SimpleSlice>> trackSlices;  // by stored track id
};

namespace {

constexpr const char* SCAN_TRACKS_SELECT =
    "SELECT t.track_id AS trackId, typeof(t.track_id) AS trackType, t.pid AS pid, t.tid AS tid, "
    "p.process_name AS processName FROM thread t JOIN process p ON t.pid = p.pid WHERE p.process_name IN (?, ?, ?)";
// Every slice of the part: the track slices take all of them, the lists those in the window.
constexpr const char* SCAN_SELECT =
    "SELECT id, name, timestamp AS startNs, end_time AS endNs, track_id AS trackId, cat, "
    "typeof(track_id) = 'integer' AS plainTrack, typeof(timestamp) = 'integer' AS plainStart, "
    "typeof(id) = 'integer' AS plainId";
constexpr const char* SCAN_WINDOW = ", (end_time >= ? AND timestamp <= ?) AS inWindow";
constexpr const char* SCAN_FROM = " FROM slice WHERE ROWID BETWEEN ? AND ?";

bool SameWindow(const KernelE2EQueryWindow& a, const KernelE2EQueryWindow& b)
{
    return a.rankId == b.rankId && a.startNs == b.startNs && a.endNs == b.endNs;
}

}  // namespace

TextKernelE2ERepo::~TextKernelE2ERepo() = default;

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
        const auto list = static_cast<size_t>(kind - std::begin(SLICE_KINDS));
        const std::string_view type = rows->GetTextViewAt(trackType);
        if (type == "null") {
            continue;  // no slice's track is NULL to the statement's IN
        }
        if (type != "integer") {
            tracks.plain[list] = false;
            continue;
        }
        const auto [track, added] = tracks.byId.try_emplace(rows->GetInt64At(trackId));
        if (added) {
            track->second.id = track->first;
            track->second.slot = tracks.idOfSlot.size();
            tracks.idOfSlot.push_back(track->first);
            track->second.texts.pid = arena->Keep(rows->GetTextViewAt(pid));
            track->second.texts.tid = arena->Keep(rows->GetTextViewAt(tid));
            track->second.texts.stackTid = arena->Keep(PythonStackTid(rows->GetTextViewAt(tid)));
        }
        track->second.lists[list] = true;
    }
    if (rows->GetResultCode() != SQLITE_DONE) {
        return std::nullopt;
    }
    return tracks;
}

void TextKernelE2ERepo::KeepScannedEvents(const SqliteResultSet& row, const EventStatementColumns& columns, bool plainKeys,
                                          const ScanTrack& track, KernelE2ETextArena& arena,
                                          ScanPart& part) const
{
    const std::string_view name = row.GetTextViewAt(columns.name);
    std::optional<KernelE2EStageEvent> fields;  // read once for every list that takes the row
    for (size_t list = 0; list < LIST_COUNT; ++list) {
        const SliceKind& kind = SLICE_KINDS[list];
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
        KernelE2EStageEvent event = *fields;
        if (!kind.keep(event)) {
            continue;
        }
        const int64_t start = row.GetInt64At(columns.startNs);
        const int64_t id = row.GetInt64At(columns.id);
        part.lists[list].Add(event, kind.byTrack ? KernelE2ESortKey{track.id, start, false, id}
                                                 : KernelE2ESortKey{start, id, true, 0});
    }
}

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
            part.plainStarts[slot] = 0;  // its track's slices are read by their statement
        } else if (part.plainStarts[slot] != 0) {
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
        if (slices[slot]) {
            scanned->trackSlices.emplace(tracks->idOfSlot[slot], std::move(*slices[slot]));
        }
    }
    return scanned;
}

std::optional<std::vector<KernelE2EStageEvent>> TextKernelE2ERepo::TakeScannedList(SliceList list,
                                                                                   const KernelE2EQueryWindow& window)
{
    const std::lock_guard<std::mutex> guard(scanLock);
    if (!scan || !SameWindow(scan->window, window) || scan->taken[list]) {
        scan = ScanSlices(window);
    }
    scan->taken[list] = true;
    std::optional<std::vector<KernelE2EStageEvent>> events = std::move(scan->lists[list]);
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
            taken.emplace(trackId, std::move(found->second));
            scan->trackSlices.erase(found);
        }
    }
    return taken;
}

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
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    if (!database) {
        return;
    }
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
            sliceEventCache.emplace(event.id, event);
        }
    }
}

std::optional<uint64_t> TextKernelE2ERepo::FindEndpointSlice(const TextFlowRow& row)
{
    return FindSliceIn(row, QueryTrackSlices(row.trackId));
}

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

void TextKernelE2ERepo::KnownSliceEvents::Keep(std::initializer_list<const std::vector<KernelE2EStageEvent>*> lists,
                                               std::string_view sourceId)
{
    Clear();
    // Only events of this file's slices: they hold every column a read by id gives.
    const auto isSlice = [sourceId](const KernelE2EStageEvent& event) {
        return event.sourceId == sourceId && event.id != 0;
    };
    uint64_t count = 0;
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
                slot = slot == nullptr ? &event : slot;
            } else {
                byId.emplace(event.id, &event);
            }
        }
    }
}

const KernelE2EStageEvent* TextKernelE2ERepo::KnownSliceEvents::Find(uint64_t id) const
{
    if (!byOffset.empty()) {
        return id >= firstId && id - firstId < byOffset.size() ? byOffset[id - firstId] : nullptr;
    }
    const auto found = byId.find(id);
    return found == byId.end() ? nullptr : found->second;
}

void TextKernelE2ERepo::KnownSliceEvents::Clear()
{
    firstId = 0;
    std::vector<const KernelE2EStageEvent*>().swap(byOffset);
    byId.clear();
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

std::vector<KernelE2EFlow> TextKernelE2ERepo::QueryFlows(const KernelE2EQueryWindow& window,
                                                         const std::vector<KernelE2EStageEvent>& pythonEvents,
                                                         const std::vector<KernelE2EStageEvent>& apiEvents,
                                                         const std::vector<KernelE2EStageEvent>& hardwareTasks)
{
    // Moving the rows keeps the endpoints' pointers into them valid.
    FlowPoints points = flowPointsAhead ? std::move(*flowPointsAhead) : ReadFlowPoints(window);
    flowPointsAhead.reset();
    KeepKnownSliceEvents(pythonEvents, apiEvents, hardwareTasks);
    LoadSliceEvents(points.sliceIds);

    const auto endOf = [this](const std::optional<uint64_t>& slice) -> FlowEndEvent {
        if (!slice) {
            return {};
        }
        if (const auto read = sliceEventCache.find(*slice); read != sliceEventCache.end()) {
            return {&read->second, false};
        }
        if (const KernelE2EStageEvent* known = knownSliceEvents.Find(*slice)) {
            return {known, true};
        }
        return {};
    };
    // Which flows are kept is settled in order (with its warnings); their copies are shared out.
    struct KeptFlow {
        const FlowEndpoints* ends;
        FlowEndEvent start;
        FlowEndEvent end;
    };
    std::vector<KeptFlow> kept;
    kept.reserve(points.pointsByFlow.size());
    size_t index = 0;
    for (const auto& [first, last] : points.pointsByFlow) {
        const std::string_view flowId = points.rows[first]->flowId;
        const FlowEndpoints& ends = points.endpoints[index++];
        if (ends.start == nullptr || ends.end == nullptr) {
            ServerLog::Warn("TextKernelE2ERepo: skip incomplete flow: ", flowId);
            continue;
        }
        const FlowEndEvent startEvent = endOf(ends.startSlice);
        const FlowEndEvent endEvent = endOf(ends.endSlice);
        if (startEvent.event == nullptr || endEvent.event == nullptr) {
            ServerLog::Warn("TextKernelE2ERepo: skip flow without slice endpoint: ", flowId);
            continue;
        }
        kept.push_back({&ends, startEvent, endEvent});
    }
    // A kept flow has both points bound, so the room made for them holds it.
    std::vector<KernelE2EFlow> flows = std::move(points.flows);
    flows.resize(kept.size());
    if (flows.capacity() / 2 > flows.size()) {
        flows.shrink_to_fit();  // most flows were skipped: the window does not keep their room
    }
    ForEachPart(kept.size(), [&kept, &flows](size_t, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            const KeptFlow& flow = kept[i];
            flows[i] = MakeFlow(*flow.ends->start, flow.start.Copy(), *flow.ends->end, flow.end.Copy());
        }
    });
    knownSliceEvents.Clear();
    ReleaseScan();
    return flows;
}

}  // namespace Vorn::Module::Timeline
