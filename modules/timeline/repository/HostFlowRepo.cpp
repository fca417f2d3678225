// The host ends of profiler-database flows: rows of the marker, runtime API and framework API
// tables as flow points on the host lanes of the query's file.
//
// Framework API rows reach the connection shared with the device through CONNECTION_IDS:
//   PYTORCH_API.connectionId 2 -> CONNECTION_IDS(2, 200) -> flow id "200"

#include <string>
#include <unordered_set>
#include <utility>

#include "framework/ServerLog.h"
#include "modules/timeline/repository/DbFlowRepo.h"

namespace Vorn::Module::Timeline {

namespace {

using Server::ServerLog;

constexpr const char* START = "s";
constexpr const char* FINISH = "f";
// Marker rows without a connection carry the unsigned 32-bit maximum.
constexpr const char* NO_CONNECTION = "4294967295";
// Python call-stack rows of PYTORCH_API; they never take part in flows.
constexpr uint64_t PYTHON_STACK_API_TYPE = 50003;
// LIKE patterns in which the percent sign stands for any tail, so "Enqueue" itself and any longer
// name starting with it both match.
constexpr const char* ENQUEUE_PATTERN = "Enqueue%";
constexpr const char* DEQUEUE_PATTERN = "Dequeue%";

// The lane is identified by file, pid and tid, and tracks turns these into a track id. Callers
// keep one FlowTrackIds for all points of a query. The file id also serves as the rank id, and the
// start time is shifted by the query's time offset.
FlowPoint MakeHostPoint(const FlowQuery& query, FlowTrackIds& tracks, uint64_t id, std::string flowId, uint64_t startNs,
                        const std::string& pid, const std::string& tid, uint64_t depth, const char* type)
{
    FlowPoint point;
    point.id = id;
    point.flowId = std::move(flowId);
    point.trackId = tracks.Get(query.fileId, pid, tid);
    point.timestamp = FlowOffsetTime(startNs, query.timeOffset);
    point.type = type;
    point.depth = static_cast<int32_t>(depth);
    point.rankId = query.fileId;
    return point;
}

// id -> connection id; a later row of an id replaces an earlier one.
std::unordered_map<uint64_t, uint64_t> ToConnectionMap(const std::vector<ConnectionIdsPO>& rows)
{
    std::unordered_map<uint64_t, uint64_t> connections;
    for (const ConnectionIdsPO& row : rows) {
        connections[row.id] = row.connectionId;
    }
    return connections;
}

}  // namespace

HostFlowRepo::HostFlowRepo(std::string pytorchProcess, std::unique_ptr<PytorchApiTable> pytorchApi,
                           std::unique_ptr<ConnectionIdsTable> connectionIds, std::unique_ptr<StringIdsTable> stringIds,
                           std::unique_ptr<KvixEventsTable> kvixEvents, std::unique_ptr<VRAXApiTable> vraxApi)
    : pytorchProcessName(std::move(pytorchProcess)),
      pytorchApiTable(std::move(pytorchApi)),
      connectionIdsTable(std::move(connectionIds)),
      stringIdsTable(std::move(stringIds)),
      kvixEventsTable(std::move(kvixEvents)),
      vraxApiTable(std::move(vraxApi))
{
}

HostFlowRepo::~HostFlowRepo() = default;

// The row's global thread id goes in as pid, and flowId is the mapped connection id rather than
// row.connectionId.
FlowPoint HostFlowRepo::MakePytorchPoint(const FlowQuery& query, FlowTrackIds& tracks, const PytorchApiPO& row,
                                         const std::string& flowId, const char* type) const
{
    // pytorchProcessName is the thread key of every framework API lane.
    return MakeHostPoint(query, tracks, row.rowid, flowId, row.startNs, std::to_string(row.globalTid), pytorchProcessName,
                         row.depth, type);
}

// Every marker row with a connection becomes a start point. The returned ids follow the order of
// the added points, one per row, so a connection used by two markers appears twice.
std::vector<uint64_t> HostFlowRepo::QueryKvixHostFlows(const FlowQuery& query, std::vector<FlowPoint>& out)
{
    FlowTrackIds tracks;
    std::vector<KvixEventsPO> rows;
    kvixEventsTable->Select("rowid", "connectionId", "globalTid", "startNs", "domainId", "depth")
        .NotEqual("connectionId", std::string(NO_CONNECTION))
        .FindInto(query.fileId, rows);
    std::vector<uint64_t> connectionIds;
    connectionIds.reserve(rows.size());
    for (const KvixEventsPO& row : rows) {
        out.push_back(MakeHostPoint(query, tracks, row.rowid, std::to_string(row.connectionId), row.startNs,
                                    std::to_string(row.globalTid), std::to_string(row.domainId), row.depth, START));
        connectionIds.push_back(row.connectionId);
    }
    return connectionIds;
}

// Turns each runtime API row into a start point on the lane of its thread and API type. The
// connection id doubles as the point id, since no rowid is selected here.
void HostFlowRepo::QueryHostFlows(const FlowQuery& query, std::vector<FlowPoint>& out)
{
    FlowTrackIds tracks;
    std::vector<VRAXApiPO> rows;
    vraxApiTable->Select("connectionId", "startNs", "globalTid", "type", "depth").FindInto(query.fileId, rows);
    for (const VRAXApiPO& row : rows) {
        // The row is only reported; its point is added all the same.
        if (row.startNs < query.timeOffset) {
            ServerLog::Warn("VRAX flow timestamp invalid! id: %", std::to_string(row.connectionId));
        }
        out.push_back(MakeHostPoint(query, tracks, row.connectionId, std::to_string(row.connectionId), row.startNs,
                                    std::to_string(row.globalTid), std::to_string(row.type), row.depth, START));
    }
}

// Adds start points for framework API rows whose connection occurs exactly once among the rows
// read. Two passes are needed, because a repeat can turn up after the first row of a connection
// has been seen.
void HostFlowRepo::QueryAsyncNpuHostEnds(const FlowQuery& query, std::vector<FlowPoint>& out)
{
    FlowTrackIds tracks;
    const std::vector<PytorchApiPO> rows = QueryAsyncNpuRows(query, QueryFirstEnqueueNameId(query));
    const std::unordered_map<uint64_t, uint64_t> connections = QueryConnectionIdMap(query);
    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> repeated;
    for (const PytorchApiPO& row : rows) {
        const auto connection = connections.find(row.connectionId);
        // insert reports false from the second row on. If rows map to connections 200, 300 and
        // 200, then 200 goes into repeated and the loop below adds a point for 300 alone.
        if (connection != connections.end() && !seen.insert(std::to_string(connection->second)).second) {
            repeated.insert(std::to_string(connection->second));
        }
    }
    for (const PytorchApiPO& row : rows) {
        const auto connection = connections.find(row.connectionId);
        if (connection == connections.end()) {
            continue;
        }
        const std::string flowId = std::to_string(connection->second);
        if (!repeated.contains(flowId)) {
            out.push_back(MakePytorchPoint(query, tracks, row, flowId, START));
        }
    }
}

// Pairs framework API rows that share a connection: in start order, the earlier row becomes the
// start and the next one the finish. Queue rows are excluded here, as QueryAsyncTaskQueueFlows
// draws them.
void HostFlowRepo::QueryFwdBwdFlows(const FlowQuery& query, std::vector<FlowPoint>& out)
{
    FlowTrackIds tracks;
    const std::vector<uint64_t> queueNameIds = QueryQueueNameIds(query);
    const std::vector<PytorchApiPO> rows = QueryFwdBwdRows(query, queueNameIds);
    const std::unordered_map<uint64_t, uint64_t> connections = QueryConnectionIdMap(query);
    // Holds pointers into rows, so rows must not change while pairing runs.
    std::unordered_map<std::string, const PytorchApiPO*> waiting;
    for (const PytorchApiPO& row : rows) {
        const auto connection = connections.find(row.connectionId);
        if (connection == connections.end()) {
            continue;
        }
        const std::string flowId = std::to_string(connection->second);
        const auto first = waiting.find(flowId);
        if (first == waiting.end()) {
            // The first row waits without producing a point, so a connection with a single row
            // leaves no half flow in the output.
            waiting.emplace(flowId, &row);
            continue;
        }
        out.push_back(MakePytorchPoint(query, tracks, *first->second, flowId, START));
        out.push_back(MakePytorchPoint(query, tracks, row, flowId, FINISH));
        // Removing the entry lets a third row open a new pair. Rows A, B, C, D of one connection
        // give A to B and C to D; without D, C is dropped.
        waiting.erase(first);
    }
    // Sorts the whole of out, including points the caller had in it before this call.
    SortFlowPointsByTrackTime(out);
}

// Links enqueue and dequeue rows by their connection. The earliest row of a connection is the
// start and each later one a finish, so three rows give one start and two finishes. Unlike in
// QueryFwdBwdFlows, a single row still gives a start point.
void HostFlowRepo::QueryAsyncTaskQueueFlows(const FlowQuery& query, std::vector<FlowPoint>& out)
{
    FlowTrackIds tracks;
    const std::vector<uint64_t> queueNameIds = QueryQueueNameIds(query);
    // Without any queue name no row can match, so the table is not read.
    if (queueNameIds.empty()) {
        return;
    }
    std::vector<PytorchApiPO> rows;
    pytorchApiTable->Select("rowid", "startNs", "connectionId", "globalTid", "depth")
        .In("name", queueNameIds)
        .IsNullOrNotEqual("type", PYTHON_STACK_API_TYPE)
        .OrderBy("startNs", 0)
        .FindInto(query.fileId, rows);
    std::vector<uint64_t> rowConnections;
    rowConnections.reserve(rows.size());
    for (const PytorchApiPO& row : rows) {
        rowConnections.push_back(row.connectionId);
    }
    // Only the connections of the queue rows are loaded, which avoids reading the whole table as
    // QueryConnectionIdMap does.
    const std::unordered_map<uint64_t, uint64_t> connections = QueryConnectionIdMapByIds(query, rowConnections);
    std::unordered_set<std::string> started;
    for (const PytorchApiPO& row : rows) {
        const auto connection = connections.find(row.connectionId);
        if (connection == connections.end()) {
            continue;
        }
        std::string flowId = std::to_string(connection->second);
        // Which row counts as first depends on the rows being ordered by startNs; another order
        // could swap start and finish.
        const bool first = started.insert(flowId).second;
        out.push_back(MakePytorchPoint(query, tracks, row, flowId, first ? START : FINISH));
    }
    SortFlowPointsByTrackTime(out);
}

std::vector<uint64_t> HostFlowRepo::QueryQueueNameIds(const FlowQuery& query)
{
    std::vector<uint64_t> ids = QueryNameIdsLike(query, ENQUEUE_PATTERN);
    const std::vector<uint64_t> dequeueIds = QueryNameIdsLike(query, DEQUEUE_PATTERN);
    ids.insert(ids.end(), dequeueIds.begin(), dequeueIds.end());
    return ids;
}

// Returns the id of one matching name, or 0 when there is none; QueryAsyncNpuRows then excludes
// name id 0 instead. With several enqueue names, the one the database yields first is used.
uint64_t HostFlowRepo::QueryFirstEnqueueNameId(const FlowQuery& query)
{
    std::vector<StringIdsPO> rows;
    stringIdsTable->Select("id").Like("value", ENQUEUE_PATTERN).FindInto(query.fileId, rows);
    return rows.empty() ? 0 : rows.front().id;
}

std::vector<uint64_t> HostFlowRepo::QueryNameIdsLike(const FlowQuery& query, const std::string& pattern)
{
    std::vector<StringIdsPO> rows;
    stringIdsTable->Select("id").Like("value", pattern).FindInto(query.fileId, rows);
    std::vector<uint64_t> ids;
    ids.reserve(rows.size());
    for (const StringIdsPO& row : rows) {
        ids.push_back(row.id);
    }
    return ids;
}

std::vector<PytorchApiPO> HostFlowRepo::QueryAsyncNpuRows(const FlowQuery& query, uint64_t enqueueNameId)
{
    std::vector<PytorchApiPO> rows;
    // A plain inequality is not true for NULL in SQL, so the type test admits NULL explicitly to
    // keep rows without a type. The lower bound on connectionId does the opposite and drops rows
    // without a connection.
    pytorchApiTable->Select("rowid", "startNs", "connectionId", "globalTid", "depth")
        .NotEqual("name", enqueueNameId)
        .IsNullOrNotEqual("type", PYTHON_STACK_API_TYPE)
        .GreaterEqual("connectionId", uint64_t{0})
        .OrderBy("startNs", 0)
        .FindInto(query.fileId, rows);
    return rows;
}

// Differs from QueryAsyncNpuRows in leaving out a list of names instead of a single one.
// QueryFwdBwdFlows relies on the order by startNs to tell the start of a pair from its finish.
std::vector<PytorchApiPO> HostFlowRepo::QueryFwdBwdRows(const FlowQuery& query,
                                                        const std::vector<uint64_t>& queueNameIds)
{
    std::vector<PytorchApiPO> rows;
    pytorchApiTable->Select("rowid", "startNs", "connectionId", "globalTid", "depth")
        .NotIn("name", queueNameIds)
        .IsNullOrNotEqual("type", PYTHON_STACK_API_TYPE)
        .GreaterEqual("connectionId", uint64_t{0})
        .OrderBy("startNs", 0)
        .FindInto(query.fileId, rows);
    return rows;
}

// Loads the whole CONNECTION_IDS table of the file. When an id has several rows, one of them wins
// in ToConnectionMap, so a lookup gives at most one connection.
std::unordered_map<uint64_t, uint64_t> HostFlowRepo::QueryConnectionIdMap(const FlowQuery& query)
{
    std::vector<ConnectionIdsPO> rows;
    connectionIdsTable->Select("id", "connectionId").OrderBy("id", 0).FindInto(query.fileId, rows);
    return ToConnectionMap(rows);
}

// Ids without a row are simply absent from the map, and callers skip such rows. The ids may
// repeat, since the result is keyed by id.
std::unordered_map<uint64_t, uint64_t> HostFlowRepo::QueryConnectionIdMapByIds(const FlowQuery& query,
                                                                               const std::vector<uint64_t>& ids)
{
    std::vector<ConnectionIdsPO> rows;
    connectionIdsTable->Select("id", "connectionId").In("id", ids).FindInto(query.fileId, rows);
    return ToConnectionMap(rows);
}

}  // namespace Vorn::Module::Timeline
