#pragma once
// The flow repository of profiler databases (flow key 29): host-side flows (framework API
// calls to runtime calls and marker events) through HostFlowRepo, device-side flows (runtime
// calls to device tasks and communication) through DeviceFlowRepo.
//
// The flow queries are not built yet: QueryFlowPoint appends nothing; QueryFlowPointByRange
// and QueryFlowPointByFlowId leave the out list untouched, as they always will.

#include <memory>
#include <string>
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

class HostFlowRepo {
public:
    HostFlowRepo(std::string pytorchProcessName, std::unique_ptr<PytorchApiTable> pytorchApiTable,
                 std::unique_ptr<ConnectionIdsTable> connectionIdsTable, std::unique_ptr<StringIdsTable> stringIdsTable,
                 std::unique_ptr<KvixEventsTable> kvixEventsTable, std::unique_ptr<VRAXApiTable> vraxApiTable);
    virtual ~HostFlowRepo();

private:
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

private:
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
