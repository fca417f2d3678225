#include "modules/timeline/kernel/TextKernelE2ERepo.h"

#include <algorithm>
#include <future>
#include <tuple>
#include <string_view>
#include <utility>

#include "database/DataBaseManager.h"
#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/timeline/kernel/KernelE2EParallel.h"
#include "modules/timeline/render/TextFlowPoints.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr const char* SLICE_COLUMNS =
    "SELECT s.id AS id, s.name AS name, s.timestamp AS startNs, s.end_time AS endNs, s.track_id AS trackId, "
    "s.cat AS cat";
constexpr const char* SLICE_EVENT_FROM =
    " FROM slice s LEFT JOIN thread t ON s.track_id = t.track_id LEFT JOIN process p ON t.pid = p.pid ";
const std::string SLICE_EVENT_SELECT =
    std::string(SLICE_COLUMNS) + ", t.pid AS pid, t.tid AS tid, p.process_name AS processName" + SLICE_EVENT_FROM;
// Without the thread and process joins, whose texts are read once per track instead, and with
// the keys of TRACK_ORDER or of HARDWARE_ORDER, for reading in row-id parts.
constexpr const char* SLICE_TRACK_FROM = " FROM slice s ";
const std::string SLICE_BY_TRACK_SELECT =
    std::string(SLICE_COLUMNS) +
    ", s.track_id AS sortKey1, s.timestamp AS sortKey2, s.id AS sortKey3, (typeof(s.track_id) = 'integer' AND "
    "typeof(s.timestamp) = 'integer' AND typeof(s.id) = 'integer') AS plainOrder" + SLICE_TRACK_FROM;
const std::string SLICE_BY_TIME_SELECT =
    std::string(SLICE_COLUMNS) +
    ", s.timestamp AS sortKey1, s.id AS sortKey2, NULL AS sortKey3, (typeof(s.timestamp) = 'integer' AND "
    "typeof(s.id) = 'integer') AS plainOrder" + SLICE_TRACK_FROM;
constexpr const char* SLICE_ROW_IDS = "s.ROWID BETWEEN ? AND ? AND ";
constexpr const char* SLICE_WINDOW = "WHERE s.end_time >= ? AND s.timestamp <= ? AND ";
constexpr const char* TRACK_ORDER = "ORDER BY s.track_id ASC, s.timestamp ASC, s.id ASC";
constexpr const char* HARDWARE_ORDER = "ORDER BY s.timestamp ASC, s.id ASC";
// The threads of one process, with the texts an event takes from them.
constexpr const char* PROCESS_TRACKS_SELECT =
    "SELECT t.track_id AS trackId, t.pid AS pid, t.tid AS tid FROM thread t JOIN process p ON t.pid = p.pid "
    "WHERE p.process_name = ?";

}  // namespace

// The slices of one process that one list takes: its name, and a condition on the slice's
// name (empty for every slice). Both are this file's literals.
struct TextKernelE2ERepo::SliceKind {
    const char* process;
    const char* names;

    // For the statement that joins each slice's thread and process.
    std::string JoinedCondition() const
    {
        return std::string("(p.process_name = '") + process + "'" + (*names != 0 ? std::string(" AND ") + names : "") +
               ")";
    }
    // The same rows, the process found among the threads once per statement.
    std::string TrackCondition() const
    {
        return std::string("s.track_id IN (SELECT t.track_id FROM thread t JOIN process p ON t.pid = p.pid WHERE "
                           "p.process_name = '") +
               process + "')" + (*names != 0 ? std::string(" AND ") + names : "");
    }
};

namespace {

constexpr TextKernelE2ERepo::SliceKind PYTHON_SLICES{
    "Python",
    "(s.name LIKE 'Enqueue%' OR s.name LIKE 'Dequeue%' OR s.name LIKE '<built-in%' OR s.name LIKE 'aten::%' OR "
    "s.name LIKE 'npu::%' OR s.name LIKE 'vllm::%')"};
constexpr TextKernelE2ERepo::SliceKind VRAX_SLICES{
    "VRAX",
    "(s.name LIKE '%brqopCompileAndExecute%' OR s.name LIKE 'brqnn%' OR s.name LIKE 'ZorbelCL@brqnn%' OR "
    "s.name = 'launch' OR s.name = 'Node@launch' OR s.name LIKE '%launch%')"};
constexpr TextKernelE2ERepo::SliceKind HARDWARE_SLICES{"Zorbel Hardware", ""};

constexpr const char* FLOW_SELECT =
    "SELECT id, flow_id AS flowId, cat, track_id AS trackId, timestamp, type FROM flow ";
constexpr const char* FLOW_ORDER = "ORDER BY flow_id ASC, timestamp ASC, track_id ASC, id ASC";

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

KernelE2EStageEvent TextKernelE2ERepo::ReadSliceFields(const SqliteResultSet& row, const KernelE2EColumns& columns,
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

bool IsPythonStackSlice(const SqliteResultSet& row, const KernelE2EColumns& columns)
{
    return row.GetTextViewAt(columns.cat) == "python_function";
}

}  // namespace

KernelE2EStageEvent TextKernelE2ERepo::ReadSliceEvent(const SqliteResultSet& row, const KernelE2EColumns& columns,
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

std::optional<TextKernelE2ERepo::TrackTextMap> TextKernelE2ERepo::ReadProcessTracks(Database& reader,
                                                                                    const SliceKind& kind)
{
    auto statement = reader.CreatePreparedStatement(PROCESS_TRACKS_SELECT);
    if (!statement) {
        return std::nullopt;
    }
    statement->BindText(statement->TakeNextParamIndex(), kind.process);
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        return std::nullopt;
    }
    const int32_t trackId = rows->FindColumn("trackId");
    const int32_t pid = rows->FindColumn("pid");
    const int32_t tid = rows->FindColumn("tid");
    // Written here only; the parts read it at once afterwards.
    const auto arena = texts.NewArena();
    TrackTextMap tracks;
    while (rows->Next()) {
        TrackTexts& track = tracks[rows->GetUint64At(trackId)];
        track.pid = arena->Keep(rows->GetTextViewAt(pid));
        track.tid = arena->Keep(rows->GetTextViewAt(tid));
        track.stackTid = arena->Keep(PythonStackTid(rows->GetTextViewAt(tid)));
    }
    if (rows->GetResultCode() != SQLITE_DONE) {
        return std::nullopt;
    }
    return tracks;
}

std::optional<std::vector<KernelE2EStageEvent>> TextKernelE2ERepo::ReadSliceEventsInParts(
    Database& reader, const KernelE2EQueryWindow& window, const SliceKind& kind, const std::string& order,
    Classify classify)
{
    const std::optional<TrackTextMap> tracks = ReadProcessTracks(reader, kind);
    if (!tracks) {
        return std::nullopt;
    }
    const bool byTrack = order == TRACK_ORDER;
    const KernelE2EPartedQuery parts{"slice", byTrack ? SLICE_BY_TRACK_SELECT : SLICE_BY_TIME_SELECT, SLICE_WINDOW,
                                     SLICE_ROW_IDS, kind.TrackCondition()};
    const KernelE2EConnect connect = KernelE2EPartReaders(fileId, {"slice", "thread", "process"});
    const auto readRow = [this, classify, &tracks](const SqliteResultSet& row, const KernelE2EColumns& columns,
                                                   KernelE2ETextArena& arena) -> std::optional<KernelE2EStageEvent> {
        KernelE2EStageEvent event = ReadSliceFields(row, columns, arena);
        // The statement keeps only slices of these tracks.
        const auto track = tracks->find(event.trackId);
        if (track == tracks->end()) {
            return std::nullopt;
        }
        event.pid = track->second.pid;
        event.tid = IsPythonStackSlice(row, columns) ? track->second.stackTid : track->second.tid;
        if (!classify(event)) {
            return std::nullopt;
        }
        return event;
    };
    return ReadInRowIdParts(parts, window, connect, readRow, texts);
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::QuerySliceEvents(Database* reader,
                                                                     const KernelE2EQueryWindow& window,
                                                                     const SliceKind& kind, const std::string& order,
                                                                     Classify classify)
{
    std::vector<KernelE2EStageEvent> events;
    if (reader == nullptr) {
        return events;
    }
    if (auto parted = ReadSliceEventsInParts(*reader, window, kind, order, classify)) {
        return std::move(*parted);
    }
    const std::string sql =
        SLICE_EVENT_SELECT + (window.IsOpen() ? "WHERE " : SLICE_WINDOW) + kind.JoinedCondition() + " " + order;
    auto statement = reader->CreatePreparedStatement(sql);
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
    const KernelE2EColumns columns = KernelE2EColumns::Of(*rows);
    const auto arena = texts.NewArena();
    while (rows->Next()) {
        KernelE2EStageEvent event = ReadSliceEvent(*rows, columns, *arena);
        if (classify(event)) {
            events.push_back(event);
        }
    }
    return events;
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::QueryPythonApiEvents(const KernelE2EQueryWindow& window)
{
    return QuerySliceEvents(database.get(), window, PYTHON_SLICES, TRACK_ORDER, [](KernelE2EStageEvent& event) {
        ClassifyPythonEvent(event);
        return !event.stage.empty();
    });
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::QueryVraxApiEvents(const KernelE2EQueryWindow& window)
{
    return QuerySliceEvents(ReaderFor(VRAX_READER), window, VRAX_SLICES, TRACK_ORDER,
                            [](KernelE2EStageEvent& event) {
                                ClassifyRuntimeApiEvent(event);
                                return !event.stage.empty();
                            });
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
    return QuerySliceEvents(ReaderFor(TASK_READER), window, HARDWARE_SLICES, HARDWARE_ORDER,
                            [](KernelE2EStageEvent& task) {
                                ClassifyHardwareEvent(task);
                                return true;
                            });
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

// A point as a part read it, with whether it makes its flow a chain flow.
struct PartFlowPoint {
    TextKernelE2ERepo::TextFlowRow row;
    bool plain = false;       // keys order as a text and non-negative integers
    bool chainPoint = false;  // of a chain category, in the window
};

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
bool ReadFlowPart(Database& database, const KernelE2EQueryWindow& window, const KernelE2ERowIdPart& rowIds,
                  FlowPart& part)
{
    auto statement = database.CreatePreparedStatement(
        std::string("SELECT id, flow_id AS flowId, cat, track_id AS trackId, timestamp, type, "
                    "(cat IN ('async_task_queue', 'async_npu', 'HostToDevice') AND flow_id <> '' ") +
        (window.IsOpen() ? "" : "AND timestamp >= ? AND timestamp <= ? ") +
        ") AS chainPoint, typeof(flow_id) IN ('text', 'null') AS plainId, (typeof(timestamp) = 'integer' AND "
        "timestamp >= 0 AND typeof(track_id) = 'integer' AND track_id >= 0 AND id >= 0) AS plainKeys "
        "FROM flow WHERE ROWID BETWEEN ? AND ?");
    if (!statement) {
        return false;
    }
    BindWindowAndPart(*statement, window, rowIds);
    auto result = statement->ExecuteQuery();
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

// The sorted parts merged; row ids are unique, so this is the statement's whole order.
std::vector<PartFlowPoint> MergeFlowParts(const std::vector<FlowPart>& parts)
{
    return MergeSortedParts<PartFlowPoint>(
        parts.size(), [&parts](size_t part) { return parts[part].points.size(); },
        [&parts](size_t a, size_t rowA, size_t b, size_t rowB) {
            return PartPointLess(parts[a].points[rowA], parts[b].points[rowB]);
        },
        [&parts](size_t part, size_t row) -> const PartFlowPoint& { return parts[part].points[row]; });
}

}  // namespace

std::optional<std::vector<TextKernelE2ERepo::TextFlowRow>> TextKernelE2ERepo::ReadChainFlowRowsInParts(
    const KernelE2EQueryWindow& window, FlowTexts& texts)
{
    const KernelE2EConnect connect = KernelE2EPartReaders(fileId, {"flow"});
    const std::optional<KernelE2ERowIdPlan> plan = PlanRowIdParts(connect, "flow");
    if (!plan) {
        return std::nullopt;
    }
    // One scan per part reads and sorts every point; in the merged order each flow's points
    // stand together, and the flows without a chain point are dropped there.
    std::vector<FlowPart> parts(plan->rowIds.size());
    if (!ReadRowIdParts(*plan, connect, [&](Database& database, size_t part) {
            return ReadFlowPart(database, window, plan->rowIds[part], parts[part]);
        })) {
        return std::nullopt;
    }
    const std::vector<PartFlowPoint> points = MergeFlowParts(parts);
    std::vector<TextFlowRow> rows;
    for (size_t flow = 0; flow < points.size();) {
        size_t end = flow;
        bool chainFlow = false;
        // A NULL flow id reads as empty, which no chain point has.
        while (end < points.size() && points[end].row.flowId == points[flow].row.flowId) {
            chainFlow = chainFlow || points[end].chainPoint;
            ++end;
        }
        for (size_t point = flow; chainFlow && point < end; ++point) {
            if (!points[point].plain) {
                return std::nullopt;
            }
            rows.push_back(points[point].row);
        }
        flow = end;
    }
    for (FlowPart& part : parts) {
        texts.push_back(std::move(part.texts));
    }
    return rows;
}

std::vector<TextKernelE2ERepo::TextFlowRow> TextKernelE2ERepo::QueryChainFlowRows(const KernelE2EQueryWindow& window,
                                                                                FlowTexts& texts)
{
    std::vector<TextFlowRow> flowRows;
    Database* reader = ReaderFor(FLOW_READER);
    if (reader == nullptr) {
        return flowRows;
    }
    if (auto parted = ReadChainFlowRowsInParts(window, texts)) {
        return std::move(*parted);
    }
    const std::string sql = std::string(FLOW_SELECT) + "WHERE " + ChainFlowCondition(window) + FLOW_ORDER;
    auto statement = reader->CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("TextKernelE2ERepo: failed to prepare flow category query.");
        failed = true;
        return flowRows;
    }
    if (!window.IsOpen()) {
        statement->BindUint64(statement->TakeNextParamIndex(), window.startNs);
        statement->BindUint64(statement->TakeNextParamIndex(), window.endNs);
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("TextKernelE2ERepo: failed to execute flow category query.");
        failed = true;
        return flowRows;
    }
    const FlowColumns columns = FlowColumns::Of(*rows);
    const auto arena = texts.emplace_back(std::make_shared<KernelE2ETextArena>());
    while (rows->Next()) {
        flowRows.push_back(ReadFlowRow(*rows, columns, *arena));
    }
    return flowRows;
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

std::vector<uint64_t> TextKernelE2ERepo::ReadChainFlowTracks(const KernelE2EQueryWindow& window)
{
    std::vector<uint64_t> tracks;
    const auto connection = DataBaseManager::Instance().GetTraceDatabase(fileId);
    if (!connection) {
        return tracks;
    }
    auto statement = connection->CreatePreparedStatement(
        std::string("SELECT DISTINCT track_id AS trackId FROM flow WHERE cat IN ('async_task_queue', 'async_npu', "
                    "'HostToDevice') AND flow_id <> '' ") +
        (window.IsOpen() ? "" : "AND timestamp >= ? AND timestamp <= ?"));
    if (!statement) {
        return tracks;
    }
    if (!window.IsOpen()) {
        statement->BindUint64(statement->TakeNextParamIndex(), window.startNs);
        statement->BindUint64(statement->TakeNextParamIndex(), window.endNs);
    }
    auto rows = statement->ExecuteQuery();
    while (rows && rows->Next()) {
        if (!rows->IsNull("trackId")) {
            tracks.push_back(rows->GetUint64("trackId"));
        }
    }
    return tracks;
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
bool ReadTrackSlicePart(Database& database, const KernelE2ERowIdPart& rowIds,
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

}  // namespace

std::optional<std::vector<std::vector<SimpleSlice>>> TextKernelE2ERepo::ReadTrackSlicesInParts(
    const std::vector<uint64_t>& trackIds) const
{
    const KernelE2EConnect connect = KernelE2EPartReaders(fileId, {"slice"});
    const std::optional<KernelE2ERowIdPlan> plan = PlanRowIdParts(connect, "slice");
    if (!plan) {
        return std::nullopt;
    }
    std::unordered_map<int64_t, size_t> slotOf;
    for (size_t slot = 0; slot < trackIds.size(); ++slot) {
        // As a bound track id compares.
        slotOf.emplace(static_cast<int64_t>(std::min<uint64_t>(trackIds[slot], INT64_MAX)), slot);
    }
    std::vector<std::vector<std::vector<TrackSliceRow>>> parts(plan->rowIds.size(),
                                                               std::vector<std::vector<TrackSliceRow>>(trackIds.size()));
    if (!ReadRowIdParts(*plan, connect, [&](Database& database, size_t part) {
            return ReadTrackSlicePart(database, plan->rowIds[part], slotOf, parts[part]);
        })) {
        return std::nullopt;
    }
    // Each track's slices by start, then id: the order of ReadTrackSlices' statement.
    std::vector<std::vector<SimpleSlice>> slices(trackIds.size());
    KernelE2EParallel::ForEachPart(
        trackIds.size(),
        [&](size_t, size_t begin, size_t end) {
            for (size_t slot = begin; slot < end; ++slot) {
                std::vector<TrackSliceRow> rows;
                for (auto& part : parts) {
                    rows.insert(rows.end(), part[slot].begin(), part[slot].end());
                    std::vector<TrackSliceRow>().swap(part[slot]);
                }
                std::sort(rows.begin(), rows.end(), [](const TrackSliceRow& a, const TrackSliceRow& b) {
                    return std::tie(a.start, a.id) < std::tie(b.start, b.id);
                });
                slices[slot].reserve(rows.size());
                for (const TrackSliceRow& row : rows) {
                    SimpleSlice slice;
                    slice.id = row.id;
                    slice.startTime = row.start < 0 ? 0 : static_cast<uint64_t>(row.start);
                    slice.endTime = row.end;
                    slices[slot].push_back(std::move(slice));
                }
            }
        },
        1);
    return slices;
}

bool TextKernelE2ERepo::PreloadTrackSlices(const std::vector<uint64_t>& trackIds)
{
    std::vector<uint64_t> missing;
    for (const uint64_t trackId : trackIds) {
        if (!trackSliceCache.contains(trackId)) {
            missing.push_back(trackId);
        }
    }
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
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
    KernelE2EParallel::ForEachPart(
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

void TextKernelE2ERepo::LoadSliceEvents(const std::vector<uint64_t>& sliceIds)
{
    std::vector<uint64_t> missing;
    for (const uint64_t id : sliceIds) {
        if (sliceEventCache.contains(id)) {
            continue;
        }
        // A slice the event statements read already is taken from there (see EndpointOf).
        if (knownSliceEvents.contains(id)) {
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
        std::string sql = SLICE_EVENT_SELECT + "WHERE s.id IN (";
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
        const KernelE2EColumns columns = rows ? KernelE2EColumns::Of(*rows) : KernelE2EColumns{};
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
    for (const auto* list : {&pythonEvents, &apiEvents, &hardwareTasks}) {
        for (const KernelE2EStageEvent& event : *list) {
            // Only events of this file's slices: they hold every column a read by id gives.
            if (event.sourceId != fileId || event.id == 0 || knownSliceEvents.contains(event.id)) {
                continue;
            }
            knownSliceEvents.emplace(event.id, &event);
        }
    }
}

TextKernelE2ERepo::FlowPoints TextKernelE2ERepo::ReadFlowPoints(const KernelE2EQueryWindow& window)
{
    // The rows come grouped by flow id in byte order, each group by time, track and row id.
    FlowPoints points;
    // The tracks the chain flows' points lie on are read meanwhile; the cache of track slices
    // is touched by that read alone until it ends.
    std::future<void> tracksRead;
    if (ReadsInParallel()) {
        tracksRead = std::async(std::launch::async, [this, &window] { PreloadTrackSlices(ReadChainFlowTracks(window)); });
    }
    points.rows = QueryChainFlowRows(window, points.texts);
    if (tracksRead.valid()) {
        tracksRead.get();
    }
    const std::vector<TextFlowRow>& flowRows = points.rows;
    for (size_t first = 0; first < flowRows.size();) {
        size_t last = first + 1;
        while (last < flowRows.size() && flowRows[last].flowId == flowRows[first].flowId) {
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
            const TextFlowRow& point = flowRows[row];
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
    const auto bind = [&points](size_t flow, auto&& find) {
        FlowEndpoints& ends = points.endpoints[flow];
        if (ends.start != nullptr && ends.end != nullptr) {
            ends.startSlice = find(*ends.start);
            ends.endSlice = find(*ends.end);
        }
    };
    if (PreloadTrackSlices(tracks)) {
        // Every track is kept now, so the binding only reads and is shared out.
        KernelE2EParallel::ForEachPart(points.endpoints.size(), [this, &bind](size_t, size_t first, size_t last) {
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
    return points;
}

std::vector<KernelE2EFlow> TextKernelE2ERepo::QueryFlows(const KernelE2EQueryWindow& window,
                                                         const std::vector<KernelE2EStageEvent>& pythonEvents,
                                                         const std::vector<KernelE2EStageEvent>& apiEvents,
                                                         const std::vector<KernelE2EStageEvent>& hardwareTasks)
{
    // Moving the rows keeps the endpoints' pointers into them valid.
    const FlowPoints points = flowPointsAhead ? std::move(*flowPointsAhead) : ReadFlowPoints(window);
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
        if (const auto known = knownSliceEvents.find(*slice); known != knownSliceEvents.end()) {
            return {known->second, true};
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
        const std::string_view flowId = points.rows[first].flowId;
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
    std::vector<KernelE2EFlow> flows(kept.size());
    KernelE2EParallel::ForEachPart(kept.size(), [&kept, &flows](size_t, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            const KeptFlow& flow = kept[i];
            flows[i] = MakeFlow(*flow.ends->start, flow.start.Copy(), *flow.ends->end, flow.end.Copy());
        }
    });
    knownSliceEvents.clear();
    return flows;
}

}  // namespace Vorn::Module::Timeline
