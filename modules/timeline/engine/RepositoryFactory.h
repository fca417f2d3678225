#pragma once
// The one source of timeline repositories: builds every repository once, with the table
// objects it owns, and registers it under its meta type (slice map), or under a flow key
// (flow map), or for simulation flags (simulation map):
//
//   slice       0 HardWareRepo   1 TrellRepo   2 CcuRepo   33 DpuRepo   3 OverlapAnsRepo
//               4 VRAXApiRepo    5 PythonApiRepo   25 OSRTApiRepo   26 KvixRepo
//               30 PythonGcRepo  27 TextRepository
//   flow        27 TextRepository (another object)   29 DbFlowRepo
//   simulation  27 TextRepository (a third object), returned whatever key is asked
//
// The maps are filled by the constructor and only read afterwards, so lookups need no lock.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "modules/timeline/engine/RepositoryInterfaces.h"

namespace Vorn::Module::Timeline {

class RepositoryFactory : public RepositoryFactoryInterface {
public:
    RepositoryFactory();
    ~RepositoryFactory() override;

    std::shared_ptr<IBaseSliceRepo> GetSliceRepo(int32_t key) const override;
    // The imported-trace repository; the key is not consulted.
    std::shared_ptr<SimulationSliceRepoInterface> GetSimulationSliceRepo(int32_t key) const override;
    std::shared_ptr<FlowRepoInterface> GetFlowRepo(int32_t key) const override;

private:
    void RegisterSliceRepositories();
    void RegisterFlowRepositories();

    std::unordered_map<int32_t, std::shared_ptr<IBaseSliceRepo>> sliceRepositories;
    std::unordered_map<int32_t, std::shared_ptr<FlowRepoInterface>> flowRepositories;
    std::unordered_map<int32_t, std::shared_ptr<SimulationSliceRepoInterface>> simulationRepositories;
};

}  // namespace Vorn::Module::Timeline
