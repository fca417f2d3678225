#include "modules/timeline/repository/DbFlowRepo.h"

#include <utility>

namespace Vorn::Module::Timeline {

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

DbFlowRepo::DbFlowRepo(std::unique_ptr<HostFlowRepo> hosts, std::unique_ptr<DeviceFlowRepo> devices)
    : hostFlows(std::move(hosts)), deviceFlows(std::move(devices))
{
}

DbFlowRepo::~DbFlowRepo() = default;

void DbFlowRepo::QueryFlowPoint(const FlowQuery&, std::vector<FlowPoint>&) {}

void DbFlowRepo::QueryFlowPointByRange(const FlowQuery&, std::vector<FlowPoint>&) {}

void DbFlowRepo::QueryFlowPointByFlowId(const FlowQuery&, std::vector<FlowPoint>&) {}

}  // namespace Vorn::Module::Timeline
