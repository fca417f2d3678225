// The device ends of profiler-database flows: tasks and communication operations as finish
// points on the device lanes of their rank.
//
// Rank key of a device: the file's host key followed by the rank the track manager recorded
// for host + device, e.g. "host-a1234567890" + "3"; the host key alone when none is recorded.
// A communication operation's device, with several NPUs in the file:
//   COMMUNICATION_TASK_INFO(opId 1 -> global task 3), TASK(global task 3 -> device 0)

#include <string>
#include <utility>

#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "modules/timeline/repository/DbFlowRepo.h"
#include "modules/timeline/repository/RepositoryText.h"

namespace Vorn::Module::Timeline {

namespace {

using Server::ServerLog;

// Device points are built with this one type, so a device row can only end a flow, never start
// one.
constexpr const char* FINISH = "f";

// The row values a device point needs, whichever table they come from. QueryCommunicationEnds and
// QueryTaskEnds fill it by position, so the field order matters: swapping id and startNs would
// still compile and would mix up the two values.
struct DevicePointSource {
    uint64_t id = 0;
    // Signed, so a stored -1 gives the flow id "-1" rather than a huge unsigned number.
    int64_t connectionId = 0;
    uint64_t startNs = 0;
    uint32_t depth = 0;
};

// Turns one task or operation row into a finish point. The flow id is the connection id in
// decimal, and the rank key serves both as the lane for the track lookup and as the point's rank.
// With an offset of 1000, a start of 1500 becomes 500 and a start of 900 becomes 0.
FlowPoint MakeDevicePoint(const FlowQuery& query, FlowTrackIds& tracks, const DevicePointSource& source, const std::string& rankKey,
                          const std::string& pid, const std::string& tid)
{
    FlowPoint point;
    point.id = source.id;
    point.flowId = std::to_string(source.connectionId);
    point.trackId = tracks.Get(rankKey, pid, tid);
    point.timestamp = FlowOffsetTime(source.startNs, query.timeOffset);
    point.type = FINISH;
    point.depth = static_cast<int32_t>(source.depth);
    point.rankId = rankKey;
    return point;
}

// One row of the task-to-marker join.
struct KvixTaskRow {
    DevicePointSource source;
    uint64_t deviceId = 0;
    uint64_t streamId = 0;
    // Comes from the marker side of the join and forms the second half of the thread key; the
    // other fields come from the task.
    uint64_t domainId = 0;
};

}  // namespace

// Builds the rank keys of one host on demand. Each query method makes its own instance, so a rank
// recorded between two calls is picked up by the later one, while within a call the track manager
// is asked once per device.
class DeviceFlowRepo::RankKeys {
public:
    explicit RankKeys(const std::string& host) : hostName(host) {}

    const std::string& Of(uint64_t deviceId)
    {
        // The empty string inserted here is filled in below on the first request for a device. The
        // returned reference stays valid while further devices are added, because an unordered_map
        // does not move its elements when it rehashes.
        const auto [entry, added] = keys.try_emplace(deviceId);
        if (added) {
            entry->second =
                hostName + TrackInfoManager::Instance().QueryRankIdByDeviceId(hostName, std::to_string(deviceId));
        }
        return entry->second;
    }

private:
    // A reference, not a copy: the host name passed in must outlive this object, so a temporary
    // string must not be given to the constructor.
    const std::string& hostName;
    std::unordered_map<uint64_t, std::string> keys;
};

DeviceFlowRepo::DeviceFlowRepo(std::string trellProcess, std::string hardwareProcess,
                               std::unique_ptr<CommucationOpTable> operations, std::unique_ptr<TaskTable> tasks,
                               std::unique_ptr<HostInfoTable> hostInfo,
                               std::unique_ptr<CommucationTaskInfoTable> taskInfos,
                               std::unique_ptr<NpuInfoRepo> npuInfo)
    : trellProcessName(std::move(trellProcess)),
      hardwareProcessName(std::move(hardwareProcess)),
      operationTable(std::move(operations)),
      taskTable(std::move(tasks)),
      hostInfoTable(std::move(hostInfo)),
      taskInfoTable(std::move(taskInfos)),
      npuInfoRepo(std::move(npuInfo))
{
}

DeviceFlowRepo::~DeviceFlowRepo() = default;

// Finds the trace database by the query's file id and leaves the work to ExecuteHardwareKvixQuery.
// Without a database it logs and returns with the list unchanged, so the host points already in it
// remain.
void DeviceFlowRepo::QueryHardwareKvixFlowPoints(const FlowQuery& query, std::vector<FlowPoint>& out,
                                                 const std::vector<uint64_t>& connectionIds)
{
    const TraceConnection database = GetTraceDatabase(RankId(query.fileId));
    if (!database) {
        ServerLog::Error("Failed to get database connection when querying Hardware KVIX flow point.");
        return;
    }
    ExecuteHardwareKvixQuery(query, out, connectionIds, database);
}

void DeviceFlowRepo::ExecuteHardwareKvixQuery(const FlowQuery& query, std::vector<FlowPoint>& out,
                                              const std::vector<uint64_t>& connectionIds,
                                              const std::shared_ptr<VirtualTraceDatabase>& database)
{
    // The join gives one row per pair of task and marker row. A task whose connection has two
    // markers, in domains 1 and 2, therefore comes out twice with the same id, once for each
    // domain's lane. The connection ids are numbers and are written into the text, so nothing is
    // bound later.
    const std::string sql =
        std::string("SELECT main.rowid AS id, main.startNs AS startNs, main.connectionId AS connectionId, "
                    "main.streamId AS streamId, main.deviceId AS deviceId, main.depth AS depth, "
                    "m.domainId AS domainId FROM ") +
        "TASK" + " AS main INNER JOIN " + "KVIX_EVENTS" + " AS m ON main.connectionId = m.connectionId WHERE " +
        "main.connectionId IN (" + JoinIds(connectionIds) + ");";
    std::vector<KvixTaskRow> rows;
    {
        // This block copies all rows out first. At its end the result set is released, then the
        // statement, so neither is still open when the host name and the ranks are looked up.
        const std::unique_ptr<SqliteStatement> statement = database->CreatePreparedStatement(sql);
        if (!statement) {
            ServerLog::Error("Failed to prepare Hardware KVIX flow point query.");
            return;
        }
        const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
        if (!result) {
            ServerLog::Error("Failed to execute Hardware KVIX flow point query.");
            return;
        }
        while (result->Next()) {
            KvixTaskRow row;
            row.source.id = result->GetUint64("id");
            row.source.connectionId = result->GetInt64("connectionId");
            row.source.startNs = result->GetUint64("startNs");
            row.source.depth = result->GetUint32("depth");
            row.deviceId = result->GetUint64("deviceId");
            row.streamId = result->GetUint64("streamId");
            row.domainId = result->GetUint64("domainId");
            rows.push_back(row);
        }
    }
    const std::string hostName = hostInfoTable->GetHostName(query.fileId);
    RankKeys rankKeys(hostName);
    FlowTrackIds tracks;
    for (const KvixTaskRow& row : rows) {
        // Thread key of the marker lanes: stream 5 in domain 2 gives "5_2", whereas the same task
        // in QueryTaskEnds gets plain "5" and so asks for a different track.
        out.push_back(MakeDevicePoint(query, tracks, row.source, rankKeys.Of(row.deviceId), hardwareProcessName,
                                      std::to_string(row.streamId) + "_" + std::to_string(row.domainId)));
    }
}

// Operations must be handled before tasks: the connection set returned by the first step tells the
// second which tasks to leave out. Points are appended unsorted; QueryFlowPoint sorts the list
// afterwards.
void DeviceFlowRepo::QueryDeviceEnds(const FlowQuery& query, std::vector<FlowPoint>& out)
{
    const std::unordered_map<uint64_t, uint64_t> opTaskMap = QueryOpTaskMap(query);
    const std::unordered_map<uint64_t, uint64_t> taskDeviceMap = QueryTaskDeviceMap(query);
    const std::string hostName = hostInfoTable->GetHostName(query.fileId);
    const std::unordered_set<uint64_t> communicationConnections =
        QueryCommunicationEnds(query, out, opTaskMap, taskDeviceMap, hostName);
    QueryTaskEnds(query, out, hostName, communicationConnections);
}

std::unordered_map<uint64_t, uint64_t> DeviceFlowRepo::QueryOpTaskMap(const FlowQuery& query)
{
    std::vector<CommucationTaskInfoPO> rows;
    // Grouping by opId leaves one row per operation, with the task id of one of its rows. One task
    // is enough, as the id serves only to find the operation's device.
    taskInfoTable->Select("globalTaskId", "opId").GroupBy("opId").FindInto(query.fileId, rows);
    std::unordered_map<uint64_t, uint64_t> opTasks;
    for (const CommucationTaskInfoPO& row : rows) {
        opTasks[row.opId] = row.globalTaskId;
    }
    return opTasks;
}

// Reads the whole task table, with no filter, so that QueryCommunicationEnds can resolve an
// operation's task in memory instead of running a query per operation. If a global task id occurs
// twice, the row read last decides the device.
std::unordered_map<uint64_t, uint64_t> DeviceFlowRepo::QueryTaskDeviceMap(const FlowQuery& query)
{
    std::vector<TaskPO> rows;
    taskTable->Select("globalTaskId", "deviceId").FindInto(query.fileId, rows);
    std::unordered_map<uint64_t, uint64_t> taskDevices;
    for (const TaskPO& row : rows) {
        taskDevices[row.globalTaskId] = row.deviceId;
    }
    return taskDevices;
}

std::unordered_set<uint64_t> DeviceFlowRepo::QueryCommunicationEnds(
    const FlowQuery& query, std::vector<FlowPoint>& out, const std::unordered_map<uint64_t, uint64_t>& opTaskMap,
    const std::unordered_map<uint64_t, uint64_t>& taskDeviceMap, const std::string& hostName)
{
    std::vector<CommucationTaskOpPO> rows;
    operationTable->Select("opId", "startNs", "connectionId", "groupName").FindInto(query.fileId, rows);
    const std::vector<uint64_t> devices = npuInfoRepo->QueryNpuInfo(query.fileId);
    RankKeys rankKeys(hostName);
    FlowTrackIds tracks;
    std::unordered_set<uint64_t> connections;
    for (const CommucationTaskOpPO& row : rows) {
        uint64_t deviceId = 0;
        // With exactly one NPU in the file each operation belongs to it, so even an operation
        // without task info gets a point. With none or several, the device has to be found through
        // the two maps.
        if (devices.size() == 1) {
            deviceId = devices.front();
        } else {
            const auto task = opTaskMap.find(row.opId);
            // An operation without a task takes the end iterator of the device map, so the single
            // test below covers both a missing task and a task without a device.
            const auto device = task == opTaskMap.end() ? taskDeviceMap.end() : taskDeviceMap.find(task->second);
            if (device == taskDeviceMap.end()) {
                // Leaving before the insert below matters: the connection of a skipped operation
                // stays out of the set, so its tasks still get their own end points in
                // QueryTaskEnds.
                continue;
            }
            deviceId = device->second;
        }
        // A negative id wraps here, -1 becoming 18446744073709551615. QueryTaskEnds casts in the
        // same way before its lookup, so the two still match; both casts must change together.
        connections.insert(static_cast<uint64_t>(row.connectionId));
        // The operation query selects no depth, so these points are always at depth 0.
        const DevicePointSource source{row.opId, row.connectionId, row.startNs, 0};
        // The group is a number here: group 7 gives the thread key "7group". Operations go under a
        // different process name than tasks, which keeps their lanes apart.
        out.push_back(MakeDevicePoint(query, tracks, source, rankKeys.Of(deviceId), trellProcessName,
                                      std::to_string(row.groupName) + "group"));
    }
    return connections;
}

// Adds the tasks on the plain stream lanes, using the table's rowid as the point id, just as the
// marker query does.
void DeviceFlowRepo::QueryTaskEnds(const FlowQuery& query, std::vector<FlowPoint>& out, const std::string& hostName,
                                   const std::unordered_set<uint64_t>& communicationConnections)
{
    std::vector<TaskPO> rows;
    taskTable->Select("rowid", "startNs", "connectionId", "streamId", "deviceId", "depth")
        .FindInto(query.fileId, rows);
    RankKeys rankKeys(hostName);
    FlowTrackIds tracks;
    for (const TaskPO& row : rows) {
        // An operation already ends this connection. With the set {40}, a task of connection 40 is
        // passed over and a task of connection 41 gets a point.
        if (communicationConnections.contains(static_cast<uint64_t>(row.connectionId))) {
            continue;
        }
        const DevicePointSource source{row.rowid, row.connectionId, row.startNs, row.depth};
        out.push_back(
            MakeDevicePoint(query, tracks, source, rankKeys.Of(row.deviceId), hardwareProcessName, std::to_string(row.streamId)));
    }
}

}  // namespace Vorn::Module::Timeline
