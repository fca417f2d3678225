#include "modules/timeline/kernel/TextKernelE2ERepo.h"

#include <algorithm>
#include <array>
#include <future>
#include <tuple>
#include <unordered_set>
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

constexpr const char* SLICE_EVENT_COLUMNS =
    "SELECT s.id AS id, s.name AS name, s.timestamp AS startNs, s.end_time AS endNs, s.track_id AS trackId, "
    "s.cat AS cat, t.pid AS pid, t.tid AS tid, p.process_name AS processName";
constexpr const char* SLICE_EVENT_FROM =
    " FROM slice s LEFT JOIN thread t ON s.track_id = t.track_id LEFT JOIN process p ON t.pid = p.pid ";
const std::string SLICE_EVENT_SELECT = std::string(SLICE_EVENT_COLUMNS) + SLICE_EVENT_FROM;
// With the keys of TRACK_ORDER or of HARDWARE_ORDER, for reading in row-id parts.
const std::string SLICE_BY_TRACK_SELECT =
    std::string(SLICE_EVENT_COLUMNS) +
    ", s.track_id AS sortKey1, s.timestamp AS sortKey2, s.id AS sortKey3, (typeof(s.track_id) = 'integer' AND "
    "typeof(s.timestamp) = 'integer' AND typeof(s.id) = 'integer') AS plainOrder" + SLICE_EVENT_FROM;
const std::string SLICE_BY_TIME_SELECT =
    std::string(SLICE_EVENT_COLUMNS) +
    ", s.timestamp AS sortKey1, s.id AS sortKey2, NULL AS sortKey3, (typeof(s.timestamp) = 'integer' AND "
    "typeof(s.id) = 'integer') AS plainOrder" + SLICE_EVENT_FROM;
constexpr const char* SLICE_ROW_IDS = "s.ROWID BETWEEN ? AND ? AND ";
constexpr const char* SLICE_WINDOW = "WHERE s.end_time >= ? AND s.timestamp <= ? AND ";
constexpr const char* TRACK_ORDER = "ORDER BY s.track_id ASC, s.timestamp ASC, s.id ASC";

constexpr const char* PYTHON_CONDITION =
    "(p.process_name = 'Python' AND (s.name LIKE 'Enqueue%' OR s.name LIKE 'Dequeue%' OR "
    "s.name LIKE '<built-in%' OR s.name LIKE 'aten::%' OR s.name LIKE 'npu::%' OR s.name LIKE 'vllm::%'))";
constexpr const char* VRAX_CONDITION =
    "(p.process_name = 'VRAX' AND (s.name LIKE '%brqopCompileAndExecute%' OR s.name LIKE 'brqnn%' OR "
    "s.name LIKE 'ZorbelCL@brqnn%' OR s.name = 'launch' OR s.name = 'Node@launch' OR s.name LIKE '%launch%'))";
constexpr const char* HARDWARE_CONDITION = "(p.process_name = 'Zorbel Hardware')";
constexpr const char* HARDWARE_ORDER = "ORDER BY s.timestamp ASC, s.id ASC";

constexpr const char* FLOW_SELECT =
    "SELECT id, flow_id AS flowId, name, cat, track_id AS trackId, timestamp, type FROM flow ";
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
    int32_t name = -1;
    int32_t cat = -1;
    int32_t trackId = -1;
    int32_t timestamp = -1;
    int32_t type = -1;
    int32_t chainPoint = -1;
    int32_t plainId = -1;
    int32_t plainKeys = -1;

    static FlowColumns Of(const SqliteResultSet& rows)
    {
        return {rows.FindColumn("id"),        rows.FindColumn("flowId"),     rows.FindColumn("name"),
                rows.FindColumn("cat"),       rows.FindColumn("trackId"),    rows.FindColumn("timestamp"),
                rows.FindColumn("type"),      rows.FindColumn("chainPoint"), rows.FindColumn("plainId"),
                rows.FindColumn("plainKeys")};
    }
};

TextKernelE2ERepo::TextFlowRow ReadFlowRow(const SqliteResultSet& rows, const FlowColumns& columns)
{
    TextKernelE2ERepo::TextFlowRow row;
    row.id = rows.GetUint64At(columns.id);
    row.flowId = rows.GetString(columns.flowId);
    row.name = rows.GetString(columns.name);
    row.cat = rows.GetString(columns.cat);
    row.trackId = rows.GetUint64At(columns.trackId);
    row.timestamp = rows.GetUint64At(columns.timestamp);
    row.type = rows.GetString(columns.type);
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
    flow.category = start.cat.empty() ? end.cat : start.cat;
    flow.flowId = start.flowId.empty() ? end.flowId : start.flowId;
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

KernelE2EStageEvent TextKernelE2ERepo::ReadSliceEvent(const SqliteResultSet& row, const KernelE2EColumns& columns,
                                                      KernelE2ETextArena& arena) const
{
    KernelE2EStageEvent event;
    event.id = row.GetUint64At(columns.id);
    event.name = arena.Keep(row.GetTextViewAt(columns.name));
    event.startNs = row.GetUint64At(columns.startNs);
    event.endNs = row.GetUint64At(columns.endNs);
    event.trackId = row.GetUint64At(columns.trackId);
    event.pid = arena.Keep(row.GetTextViewAt(columns.pid));
    const std::string_view tid = row.GetTextViewAt(columns.tid);
    event.tid = row.GetTextViewAt(columns.cat) == "python_function" ? arena.Keep("python_stack:text:" + std::string(tid))
                                                                    : arena.Keep(tid);
    event.sourceId = fileIdText;
    event.connectionId = -1;
    event.globalTid = event.trackId;
    return event;
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::QuerySliceEvents(Database* reader,
                                                                     const KernelE2EQueryWindow& window,
                                                                     const std::string& condition,
                                                                     const std::string& order, Classify classify)
{
    std::vector<KernelE2EStageEvent> events;
    if (reader == nullptr) {
        return events;
    }
    const bool byTrack = order == TRACK_ORDER;
    const KernelE2EPartedQuery parts{"slice", byTrack ? SLICE_BY_TRACK_SELECT : SLICE_BY_TIME_SELECT, SLICE_WINDOW,
                                     SLICE_ROW_IDS, condition};
    const KernelE2EConnect connect = KernelE2EPartReaders(fileId, {"slice", "thread", "process"});
    const auto readRow = [this, classify](const SqliteResultSet& row, const KernelE2EColumns& columns,
                                          KernelE2ETextArena& arena) -> std::optional<KernelE2EStageEvent> {
        KernelE2EStageEvent event = ReadSliceEvent(row, columns, arena);
        if (!classify(event)) {
            return std::nullopt;
        }
        return event;
    };
    if (auto parted = ReadInRowIdParts(parts, window, connect, readRow, texts)) {
        return std::move(*parted);
    }
    const std::string sql =
        SLICE_EVENT_SELECT + (window.IsOpen() ? "WHERE " : SLICE_WINDOW) + condition + " " + order;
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
    return QuerySliceEvents(database.get(), window, PYTHON_CONDITION, TRACK_ORDER, [](KernelE2EStageEvent& event) {
        ClassifyPythonEvent(event);
        return !event.stage.empty();
    });
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::QueryVraxApiEvents(const KernelE2EQueryWindow& window)
{
    return QuerySliceEvents(ReaderFor(VRAX_READER), window, VRAX_CONDITION, TRACK_ORDER,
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
    return QuerySliceEvents(ReaderFor(TASK_READER), window, HARDWARE_CONDITION, HARDWARE_ORDER,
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

// Every point of one part, with whether it makes its flow a chain flow. False when the part
// cannot be read, or a flow id is neither a text nor NULL (the statement's IN would compare
// it by SQLite's type rules).
struct FlowPart {
    std::vector<TextKernelE2ERepo::TextFlowRow> rows;
    std::vector<bool> plain;  // keys order as a text and non-negative integers
    std::vector<std::string> chainFlowIds;
};

bool ReadFlowPart(Database& database, const KernelE2EQueryWindow& window, const KernelE2ERowIdPart& rowIds,
                  FlowPart& part)
{
    auto statement = database.CreatePreparedStatement(
        std::string("SELECT id, flow_id AS flowId, name, cat, track_id AS trackId, timestamp, type, "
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
        part.rows.push_back(ReadFlowRow(*result, columns));
        part.plain.push_back(result->GetInt64At(columns.plainKeys) == 1);
        if (result->GetInt64At(columns.chainPoint) == 1) {
            part.chainFlowIds.push_back(part.rows.back().flowId);
        }
    }
    return result->GetResultCode() == SQLITE_DONE;
}

// The ids of the chain flows every part noted, in shards by hash, each shard built on a thread
// of its own: a million ids put into one set on one thread took most of a second. Views the
// parts' ids, which stay where they are while this lives.
class ChainFlowIds {
public:
    explicit ChainFlowIds(const std::vector<FlowPart>& parts)
    {
        KernelE2EParallel::ForEachPart(
            SHARD_COUNT,
            [this, &parts](size_t, size_t first, size_t last) {
                for (size_t shard = first; shard < last; ++shard) {
                    for (const FlowPart& part : parts) {
                        for (const std::string& id : part.chainFlowIds) {
                            if (ShardOf(id) == shard) {
                                shards[shard].insert(id);
                            }
                        }
                    }
                }
            },
            1);
    }

    bool Contains(std::string_view id) const { return shards[ShardOf(id)].contains(id); }

private:
    static constexpr size_t SHARD_COUNT = 16;

    static size_t ShardOf(std::string_view id) { return std::hash<std::string_view>{}(id) % SHARD_COUNT; }

    std::array<std::unordered_set<std::string_view>, SHARD_COUNT> shards;
};

// Keeps the part's points of chain flows, in FLOW_ORDER; false when a kept point's keys are
// not plain.
bool KeepChainFlowPoints(FlowPart& part, const ChainFlowIds& chainFlowIds)
{
    std::vector<TextKernelE2ERepo::TextFlowRow> kept;
    for (size_t i = 0; i < part.rows.size(); ++i) {
        // A NULL flow id reads as empty, which no chain flow has.
        if (!chainFlowIds.Contains(part.rows[i].flowId)) {
            continue;
        }
        if (!part.plain[i]) {
            return false;
        }
        kept.push_back(std::move(part.rows[i]));
    }
    std::sort(kept.begin(), kept.end(), FlowOrderLess);
    part.rows = std::move(kept);
    return true;
}

}  // namespace

std::optional<std::vector<TextKernelE2ERepo::TextFlowRow>> TextKernelE2ERepo::ReadChainFlowRowsInParts(
    const KernelE2EQueryWindow& window)
{
    const KernelE2EConnect connect = KernelE2EPartReaders(fileId, {"flow"});
    const auto first = connect();
    if (!first) {
        return std::nullopt;
    }
    const std::vector<KernelE2ERowIdPart> rowIds = SplitRowIds(*first, "flow");
    if (rowIds.empty()) {
        return std::nullopt;
    }
    // One scan per part reads every point and notes the chain flows' ids; the points of other
    // flows are dropped once all ids are known.
    std::vector<FlowPart> parts(rowIds.size());
    std::atomic<bool> complete{true};
    KernelE2EParallel::ForEachPart(
        rowIds.size(),
        [&](size_t, size_t begin, size_t end) {
            for (size_t part = begin; part < end && complete; ++part) {
                const auto database = part == 0 ? first : connect();
                if (!database || !ReadFlowPart(*database, window, rowIds[part], parts[part])) {
                    complete = false;
                    return;
                }
            }
        },
        1);
    if (!complete) {
        return std::nullopt;
    }
    const ChainFlowIds chainFlowIds(parts);
    KernelE2EParallel::ForEachPart(
        parts.size(),
        [&](size_t, size_t begin, size_t end) {
            for (size_t part = begin; part < end; ++part) {
                if (!KeepChainFlowPoints(parts[part], chainFlowIds)) {
                    complete = false;
                }
            }
        },
        1);
    if (!complete) {
        return std::nullopt;
    }
    // Row ids are unique, so merging the sorted parts gives the statement's whole order.
    size_t total = 0;
    for (const FlowPart& part : parts) {
        total += part.rows.size();
    }
    std::vector<TextFlowRow> rows;
    rows.reserve(total);
    std::vector<size_t> next(parts.size(), 0);
    while (rows.size() < total) {
        size_t best = parts.size();
        for (size_t part = 0; part < parts.size(); ++part) {
            if (next[part] < parts[part].rows.size() &&
                (best == parts.size() || FlowOrderLess(parts[part].rows[next[part]], parts[best].rows[next[best]]))) {
                best = part;
            }
        }
        rows.push_back(std::move(parts[best].rows[next[best]++]));
    }
    return rows;
}

std::vector<TextKernelE2ERepo::TextFlowRow> TextKernelE2ERepo::QueryChainFlowRows(const KernelE2EQueryWindow& window)
{
    std::vector<TextFlowRow> flowRows;
    Database* reader = ReaderFor(FLOW_READER);
    if (reader == nullptr) {
        return flowRows;
    }
    if (auto parted = ReadChainFlowRowsInParts(window)) {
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
    while (rows->Next()) {
        flowRows.push_back(ReadFlowRow(*rows, columns));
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
    FlowPoint point;
    point.id = row.id;
    point.flowId = row.flowId;
    point.cat = row.cat;
    point.trackId = row.trackId;
    point.timestamp = row.timestamp;
    point.type = row.type;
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
    points.rows = QueryChainFlowRows(window);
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
        const std::string& flowId = points.rows[first].flowId;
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
