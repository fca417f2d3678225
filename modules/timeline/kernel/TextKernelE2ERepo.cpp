#include "modules/timeline/kernel/TextKernelE2ERepo.h"

#include <map>
#include <set>
#include <string_view>
#include <utility>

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

TextKernelE2ERepo::TextFlowRow ReadFlowRow(const SqliteResultSet& rows)
{
    TextKernelE2ERepo::TextFlowRow row;
    row.id = rows.GetUint64("id");
    row.flowId = rows.GetStringByName("flowId");
    row.name = rows.GetStringByName("name");
    row.cat = rows.GetStringByName("cat");
    row.trackId = rows.GetUint64("trackId");
    row.timestamp = rows.GetUint64("timestamp");
    row.type = rows.GetStringByName("type");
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

KernelE2EFlow MakeFlow(const TextKernelE2ERepo::TextFlowRow& start, const KernelE2EStageEvent& startEvent,
                       const TextKernelE2ERepo::TextFlowRow& end, const KernelE2EStageEvent& endEvent)
{
    KernelE2EFlow flow;
    flow.category = start.cat.empty() ? end.cat : start.cat;
    flow.flowId = start.flowId.empty() ? end.flowId : start.flowId;
    flow.connectionId = -1;
    flow.from = startEvent;
    flow.to = endEvent;
    RelabelByCategory(flow);
    return flow;
}

}  // namespace

TextKernelE2ERepo::TextKernelE2ERepo(std::shared_ptr<Database> database, std::string fileId)
    : database(std::move(database)), fileId(std::move(fileId))
{
}

KernelE2EStageEvent TextKernelE2ERepo::ReadSliceEvent(const SqliteResultSet& row) const
{
    KernelE2EStageEvent event;
    event.id = row.GetUint64("id");
    event.name = row.GetStringByName("name");
    event.startNs = row.GetUint64("startNs");
    event.endNs = row.GetUint64("endNs");
    event.trackId = row.GetUint64("trackId");
    event.pid = row.GetStringByName("pid");
    const std::string tid = row.GetStringByName("tid");
    event.tid = row.GetStringByName("cat") == "python_function" ? "python_stack:text:" + tid : tid;
    event.sourceId = fileId;
    event.connectionId = -1;
    event.globalTid = event.trackId;
    return event;
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::QuerySliceEvents(const KernelE2EQueryWindow& window,
                                                                     const std::string& condition,
                                                                     const std::string& order)
{
    std::vector<KernelE2EStageEvent> events;
    if (!database) {
        return events;
    }
    const std::string sql =
        std::string(SLICE_EVENT_SELECT) + (window.IsOpen() ? "WHERE " : SLICE_WINDOW) + condition + " " + order;
    auto statement = database->CreatePreparedStatement(sql);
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
    while (rows->Next()) {
        events.push_back(ReadSliceEvent(*rows));
    }
    return events;
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::QueryPythonApiEvents(const KernelE2EQueryWindow& window)
{
    std::vector<KernelE2EStageEvent> events;
    for (auto& event : QuerySliceEvents(window, PYTHON_CONDITION, TRACK_ORDER)) {
        ClassifyPythonEvent(event);
        if (!event.stage.empty()) {
            events.push_back(std::move(event));
        }
    }
    return events;
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::QueryVraxApiEvents(const KernelE2EQueryWindow& window)
{
    std::vector<KernelE2EStageEvent> events;
    for (auto& event : QuerySliceEvents(window, VRAX_CONDITION, TRACK_ORDER)) {
        ClassifyRuntimeApiEvent(event);
        if (!event.stage.empty()) {
            events.push_back(std::move(event));
        }
    }
    return events;
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::QueryHardwareTasks(const KernelE2EQueryWindow& window,
                                                                       const std::vector<KernelE2EStageEvent>&,
                                                                       const std::vector<KernelE2EStageEvent>&)
{
    std::vector<KernelE2EStageEvent> tasks = QuerySliceEvents(window, HARDWARE_CONDITION, HARDWARE_ORDER);
    for (auto& task : tasks) {
        ClassifyHardwareEvent(task);
    }
    return tasks;
}

std::vector<TextKernelE2ERepo::TextFlowRow> TextKernelE2ERepo::QueryFlowRowsByCategory(
    const KernelE2EQueryWindow& window)
{
    std::vector<TextFlowRow> flowRows;
    if (!database) {
        return flowRows;
    }
    const std::string sql = std::string(FLOW_SELECT) +
                            "WHERE cat IN ('async_task_queue', 'async_npu', 'HostToDevice') " +
                            (window.IsOpen() ? "" : "AND timestamp >= ? AND timestamp <= ? ") + FLOW_ORDER;
    auto statement = database->CreatePreparedStatement(sql);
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
    while (rows->Next()) {
        flowRows.push_back(ReadFlowRow(*rows));
    }
    return flowRows;
}

std::vector<TextKernelE2ERepo::TextFlowRow> TextKernelE2ERepo::QueryFlowRowsByIds(
    const std::vector<std::string>& flowIds)
{
    std::vector<TextFlowRow> flowRows;
    if (!database) {
        return flowRows;
    }
    for (size_t first = 0; first < flowIds.size(); first += FLOW_ID_BATCH_SIZE) {
        const size_t last = std::min(flowIds.size(), first + FLOW_ID_BATCH_SIZE);
        std::string sql = std::string(FLOW_SELECT) + "WHERE flow_id IN (";
        for (size_t i = first; i < last; ++i) {
            sql += i == first ? "?" : ",?";
        }
        sql += ") ";
        sql += FLOW_ORDER;
        auto statement = database->CreatePreparedStatement(sql);
        if (!statement) {
            ServerLog::Error("TextKernelE2ERepo: failed to prepare flow id query.");
            failed = true;
            continue;
        }
        for (size_t i = first; i < last; ++i) {
            statement->BindText(statement->TakeNextParamIndex(), flowIds[i]);
        }
        auto rows = statement->ExecuteQuery();
        if (!rows) {
            ServerLog::Error("TextKernelE2ERepo: failed to execute flow id query.");
            failed = true;
            continue;
        }
        while (rows->Next()) {
            flowRows.push_back(ReadFlowRow(*rows));
        }
    }
    return flowRows;
}

const std::vector<SimpleSlice>& TextKernelE2ERepo::QueryTrackSlices(uint64_t trackId)
{
    if (const auto found = trackSliceCache.find(trackId); found != trackSliceCache.end()) {
        return found->second;
    }
    if (!database) {
        return noSlices;
    }
    auto statement = database->CreatePreparedStatement(
        "SELECT id, timestamp, end_time AS endTime FROM slice WHERE track_id = ? ORDER BY timestamp ASC, id ASC");
    if (!statement) {
        ServerLog::Error("TextKernelE2ERepo: failed to prepare slices by track query.");
        failed = true;
        return noSlices;
    }
    statement->BindUint64(statement->TakeNextParamIndex(), trackId);
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("TextKernelE2ERepo: failed to execute slices by track query.");
        failed = true;
        return noSlices;
    }
    std::vector<SimpleSlice> slices;
    while (rows->Next()) {
        SimpleSlice slice;
        slice.id = rows->GetUint64("id");
        slice.startTime = rows->GetUint64("timestamp");
        slice.endTime = rows->GetUint64("endTime");
        slices.push_back(std::move(slice));
    }
    return trackSliceCache.emplace(trackId, std::move(slices)).first->second;
}

std::optional<KernelE2EStageEvent> TextKernelE2ERepo::QuerySliceEventById(uint64_t sliceId)
{
    if (const auto found = sliceEventCache.find(sliceId); found != sliceEventCache.end()) {
        return found->second;
    }
    if (!database) {
        return std::nullopt;
    }
    auto statement = database->CreatePreparedStatement(std::string(SLICE_EVENT_SELECT) + "WHERE s.id = ?");
    if (!statement) {
        ServerLog::Error("TextKernelE2ERepo: failed to prepare slice by id query.");
        failed = true;
        return std::nullopt;
    }
    statement->BindUint64(statement->TakeNextParamIndex(), sliceId);
    auto rows = statement->ExecuteQuery();
    if (!rows || !rows->Next()) {
        return std::nullopt;
    }
    KernelE2EStageEvent event = ReadSliceEvent(*rows);
    ClassifyPythonEvent(event);
    if (event.stage.empty()) {
        ClassifyRuntimeApiEvent(event);
    }
    if (event.stage.empty()) {
        ClassifyHardwareEvent(event);
    }
    sliceEventCache.emplace(sliceId, event);
    return event;
}

std::optional<KernelE2EStageEvent> TextKernelE2ERepo::ResolveFlowEndpoint(const TextFlowRow& row)
{
    const std::vector<SimpleSlice>& slices = QueryTrackSlices(row.trackId);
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
    return QuerySliceEventById(slice->id);
}

std::vector<KernelE2EFlow> TextKernelE2ERepo::QueryFlows(const KernelE2EQueryWindow& window,
                                                         const std::vector<KernelE2EStageEvent>&,
                                                         const std::vector<KernelE2EStageEvent>&,
                                                         const std::vector<KernelE2EStageEvent>&)
{
    std::set<std::string> flowIdSet;
    for (const auto& row : QueryFlowRowsByCategory(window)) {
        if (!row.flowId.empty()) {
            flowIdSet.insert(row.flowId);
        }
    }
    const std::vector<std::string> flowIds(flowIdSet.begin(), flowIdSet.end());
    std::map<std::string, std::vector<TextFlowRow>> pointsByFlow;
    for (auto& row : QueryFlowRowsByIds(flowIds)) {
        pointsByFlow[row.flowId].push_back(std::move(row));
    }

    std::vector<KernelE2EFlow> flows;
    for (const auto& [flowId, points] : pointsByFlow) {
        const TextFlowRow* start = nullptr;
        const TextFlowRow* end = nullptr;
        for (const auto& point : points) {
            if (start == nullptr && point.type == "s") {
                start = &point;
            } else if (end == nullptr && (point.type == "f" || point.type == "t")) {
                end = &point;
            }
        }
        if (start == nullptr || end == nullptr) {
            ServerLog::Warn("TextKernelE2ERepo: skip incomplete flow: ", flowId);
            continue;
        }
        const auto startEvent = ResolveFlowEndpoint(*start);
        const auto endEvent = ResolveFlowEndpoint(*end);
        if (!startEvent || !endEvent) {
            ServerLog::Warn("TextKernelE2ERepo: skip flow without slice endpoint: ", flowId);
            continue;
        }
        flows.push_back(MakeFlow(*start, *startEvent, *end, *endEvent));
    }
    return flows;
}

}  // namespace Vorn::Module::Timeline
