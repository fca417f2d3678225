#pragma once
// The flow repository of profiler databases (flow key 29): host-side flows (framework API
// calls to runtime calls and marker events) through HostFlowRepo, device-side flows (runtime
// calls to device tasks and communication) through DeviceFlowRepo. QueryFlowPoint serves five
// categories, matched byte for byte:
//
//   "KvIx"              marker starts -> tasks joined to the markers
//   "HostToDevice"      runtime API starts -> every communication operation and task
//   "async_npu"         framework API starts of unique connections -> the same device ends
//   "fwdbwd"            framework API rows paired by connection, on the host only
//   "async_task_queue"  enqueue/dequeue rows: the first of a connection starts, the rest end
//
// Points carry offset times (a row before the offset gets 0) and come sorted by (track, time,
// id). Device points live on the rank of their device: host key + recorded rank id.
// QueryFlowPointByRange and QueryFlowPointByFlowId leave the out list untouched.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "database/CommucationOpTable.h"
#include "database/CommucationTaskInfoTable.h"
#include "database/ConnectionIdsTable.h"
#include "database/HostInfoTable.h"
#include "database/KvixEventsTable.h"
#include "database/PytorchApiTable.h"
#include "database/StringIdsTable.h"
#include "database/TaskTable.h"
#include "database/VRAXApiTable.h"
#include "modules/timeline/engine/RepositoryInterfaces.h"
#include "modules/timeline/repository/NpuInfoRepo.h"

namespace Vorn::Module::Timeline {

class VirtualTraceDatabase;

// A row's start as offset time; 0 for a row that starts before the offset.
constexpr uint64_t FlowOffsetTime(uint64_t startNs, uint64_t offset)
{
    return startNs > offset ? startNs - offset : 0;
}

// By track id, time, then id; points equal in all three keep no defined order.
void SortFlowPointsByTrackTime(std::vector<FlowPoint>& points);

// The track ids of one query, each (lane, process, thread) asked of the track manager once:
// a category's points share a handful of lanes.
class FlowTrackIds {
public:
    uint64_t Get(const std::string& lane, const std::string& pid, const std::string& tid);

private:
    std::unordered_map<std::string, uint64_t> ids;
};

class HostFlowRepo {
public:
    HostFlowRepo(std::string pytorchProcessName, std::unique_ptr<PytorchApiTable> pytorchApiTable,
                 std::unique_ptr<ConnectionIdsTable> connectionIdsTable, std::unique_ptr<StringIdsTable> stringIdsTable,
                 std::unique_ptr<KvixEventsTable> kvixEventsTable, std::unique_ptr<VRAXApiTable> vraxApiTable);
    virtual ~HostFlowRepo();

    // Start points of the marker events that carry a connection; returns their connection ids
    // in point order.
    std::vector<uint64_t> QueryKvixHostFlows(const FlowQuery& query, std::vector<FlowPoint>& out);
    // Start points of every runtime API call.
    void QueryHostFlows(const FlowQuery& query, std::vector<FlowPoint>& out);
    // Start points of framework API rows whose connection no other such row shares.
    void QueryAsyncNpuHostEnds(const FlowQuery& query, std::vector<FlowPoint>& out);
    // Framework API rows paired by connection in start order; sorts `out`.
    void QueryFwdBwdFlows(const FlowQuery& query, std::vector<FlowPoint>& out);
    // Enqueue/dequeue rows: one start per connection, the later rows ends; sorts `out`.
    void QueryAsyncTaskQueueFlows(const FlowQuery& query, std::vector<FlowPoint>& out);

    // The first string id of an "Enqueue%" text; 0 when there is none.
    uint64_t QueryFirstEnqueueNameId(const FlowQuery& query);
    std::vector<uint64_t> QueryNameIdsLike(const FlowQuery& query, const std::string& pattern);
    std::vector<PytorchApiPO> QueryAsyncNpuRows(const FlowQuery& query, uint64_t enqueueNameId);
    std::vector<PytorchApiPO> QueryFwdBwdRows(const FlowQuery& query, const std::vector<uint64_t>& queueNameIds);
    // CONNECTION_IDS id -> connection id.
    std::unordered_map<uint64_t, uint64_t> QueryConnectionIdMap(const FlowQuery& query);
    std::unordered_map<uint64_t, uint64_t> QueryConnectionIdMapByIds(const FlowQuery& query,
                                                                     const std::vector<uint64_t>& ids);

private:
    // The string ids of "Enqueue%" texts, then of "Dequeue%" texts.
    std::vector<uint64_t> QueryQueueNameIds(const FlowQuery& query);
    FlowPoint MakePytorchPoint(const FlowQuery& query, FlowTrackIds& tracks, const PytorchApiPO& row,
                               const std::string& flowId, const char* type) const;

    std::string pytorchProcessName;
    std::unique_ptr<PytorchApiTable> pytorchApiTable;
    std::unique_ptr<ConnectionIdsTable> connectionIdsTable;
    std::unique_ptr<StringIdsTable> stringIdsTable;
    std::unique_ptr<KvixEventsTable> kvixEventsTable;
    std::unique_ptr<VRAXApiTable> vraxApiTable;
};

class DeviceFlowRepo {
public:
    DeviceFlowRepo(std::string trellProcessName, std::string hardwareProcessName,
                   std::unique_ptr<CommucationOpTable> operationTable, std::unique_ptr<TaskTable> taskTable,
                   std::unique_ptr<HostInfoTable> hostInfoTable,
                   std::unique_ptr<CommucationTaskInfoTable> taskInfoTable, std::unique_ptr<NpuInfoRepo> npuInfoRepo);
    virtual ~DeviceFlowRepo();

    // End points of the tasks whose connection is one of `connectionIds`, one per marker row
    // of that connection.
    void QueryHardwareKvixFlowPoints(const FlowQuery& query, std::vector<FlowPoint>& out,
                                     const std::vector<uint64_t>& connectionIds);
    // End points of every communication operation, then of every task no operation stands for.
    void QueryDeviceEnds(const FlowQuery& query, std::vector<FlowPoint>& out);

    void ExecuteHardwareKvixQuery(const FlowQuery& query, std::vector<FlowPoint>& out,
                                  const std::vector<uint64_t>& connectionIds,
                                  const std::shared_ptr<VirtualTraceDatabase>& database);
    // opId -> one global task id of the operation.
    std::unordered_map<uint64_t, uint64_t> QueryOpTaskMap(const FlowQuery& query);
    // global task id -> device id.
    std::unordered_map<uint64_t, uint64_t> QueryTaskDeviceMap(const FlowQuery& query);
    // Appends the operations' points; returns the connection ids they stand for.
    std::unordered_set<uint64_t> QueryCommunicationEnds(const FlowQuery& query, std::vector<FlowPoint>& out,
                                                        const std::unordered_map<uint64_t, uint64_t>& opTaskMap,
                                                        const std::unordered_map<uint64_t, uint64_t>& taskDeviceMap,
                                                        const std::string& hostName);
    void QueryTaskEnds(const FlowQuery& query, std::vector<FlowPoint>& out, const std::string& hostName,
                       const std::unordered_set<uint64_t>& communicationConnections);

private:
    // host name + the rank recorded for the host's device; the host name alone, with the track
    // manager's warning, when none is recorded. Remembered per device for one call.
    class RankKeys;

    std::string trellProcessName;
    std::string hardwareProcessName;
    std::unique_ptr<CommucationOpTable> operationTable;
    std::unique_ptr<TaskTable> taskTable;
    std::unique_ptr<HostInfoTable> hostInfoTable;
    std::unique_ptr<CommucationTaskInfoTable> taskInfoTable;
    std::unique_ptr<NpuInfoRepo> npuInfoRepo;
};

class DbFlowRepo : public FlowRepoInterface {
public:
    DbFlowRepo(std::unique_ptr<HostFlowRepo> hostFlows, std::unique_ptr<DeviceFlowRepo> deviceFlows);
    ~DbFlowRepo() override;

    void QueryFlowPoint(const FlowQuery& query, std::vector<FlowPoint>& out) override;
    void QueryFlowPointByRange(const FlowQuery& query, std::vector<FlowPoint>& out) override;
    void QueryFlowPointByFlowId(const FlowQuery& query, std::vector<FlowPoint>& out) override;

private:
    std::unique_ptr<HostFlowRepo> hostFlows;
    std::unique_ptr<DeviceFlowRepo> deviceFlows;
};

}  // namespace Vorn::Module::Timeline
