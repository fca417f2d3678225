/*
 * Creates the timeline repositories together with their table objects and hands them out by
 * integer key. The constructor fills three separate maps, for slices, flows and simulation flags,
 * and the getters read from them. Repeated calls with one key return the same object, so its
 * callers share that repository and whatever state it holds. The returned pointers share ownership
 * and can outlive the factory.
 */
#include "modules/timeline/engine/RepositoryFactory.h"

#include <utility>

#include "modules/timeline/repository/CcuRepo.h"
#include "modules/timeline/repository/DbFlowRepo.h"
#include "modules/timeline/repository/DpuRepo.h"
#include "modules/timeline/repository/HardWareRepo.h"
#include "modules/timeline/repository/KvixRepo.h"
#include "modules/timeline/repository/OSRTApiRepo.h"
#include "modules/timeline/repository/OverlapAnsRepo.h"
#include "modules/timeline/repository/PythonApiRepo.h"
#include "modules/timeline/repository/PythonGcRepo.h"
#include "modules/timeline/repository/TextRepository.h"
#include "modules/timeline/repository/TrellRepo.h"
#include "modules/timeline/repository/VRAXApiRepo.h"

namespace Vorn::Module::Timeline {

using Protocol::MetaType;
using Protocol::MetaTypeValue;

namespace {

constexpr int32_t TEXT_KEY = MetaTypeValue(MetaType::Text);

// Serves both the slice and the flow map; the mapped type has to be constructible from nullptr.
template <typename Map>
typename Map::mapped_type Lookup(const Map& map, int32_t key)
{
    const auto found = map.find(key);
    // Uses find rather than operator[], which would insert an empty entry and cannot be called on
    // a const map. The pointer is copied out, so the map keeps its own reference.
    return found == map.end() ? nullptr : found->second;
}

}  // namespace

// All registration ends before the object can be used, which is what lets the const getters read
// the maps without further setup.
RepositoryFactory::RepositoryFactory()
{
    RegisterSliceRepositories();
    RegisterFlowRepositories();
    simulationRepositories.emplace(TEXT_KEY, std::make_shared<TextRepository>());
}

RepositoryFactory::~RepositoryFactory() = default;

void RepositoryFactory::RegisterSliceRepositories()
{
    auto add = [this](MetaType type, std::shared_ptr<IBaseSliceRepo> repository) {
        // The enum is turned into its integer here, so registration uses the same key form that
        // queries carry in metaType.
        sliceRepositories.emplace(MetaTypeValue(type), std::move(repository));  // a first entry stays
    };
    // Tables are passed as unique_ptr, so each repository owns its own; StringIdsTable is
    // therefore created anew for each one that takes it.
    add(MetaType::ZorbelHardware,
        std::make_shared<HardWareRepo>(std::make_unique<TaskTable>(), std::make_unique<TaskPmuInfoTable>(),
                                       std::make_unique<ComputeTaskInfoTable>(), std::make_unique<StringIdsTable>()));
    add(MetaType::Trell, std::make_shared<TrellRepo>(TrellRepo::Tables::Create(), "group", "globalSrcRank",
                                                     "globalDstRank"));
    add(MetaType::Ccu, std::make_shared<CcuRepo>());
    add(MetaType::Dpu, std::make_shared<DpuRepo>());
    add(MetaType::OverlapAnalysis, std::make_shared<OverlapAnsRepo>());
    add(MetaType::VraxApi,
        std::make_shared<VRAXApiRepo>(std::make_unique<EnumApiTypeTable>(), std::make_unique<VRAXApiTable>(),
                                      std::make_unique<StringIdsTable>()));
    add(MetaType::PytorchApi,
        std::make_shared<PythonApiRepo>(std::make_unique<PytorchApiTable>(), std::make_unique<StringIdsTable>(),
                                        std::make_unique<PytorchCallchainsTable>(), "pytorch"));
    add(MetaType::OsrtApi, std::make_shared<OSRTApiRepo>());
    add(MetaType::KvixEvents,
        std::make_shared<KvixRepo>(std::make_unique<KvixEventsTable>(), std::make_unique<EnumKvixEventTypeTable>(),
                                   std::make_unique<StringIdsTable>()));
    add(MetaType::GcRecord, std::make_shared<PythonGcRepo>(std::make_unique<PythonGCTable>()));
    // Registered for slices alone; the flow and simulation maps get TextRepository objects of
    // their own, so no member state is shared between the three roles.
    add(MetaType::Text, std::make_shared<TextRepository>());
}

void RepositoryFactory::RegisterFlowRepositories()
{
    flowRepositories.emplace(TEXT_KEY, std::make_shared<TextRepository>());
    // Host and device flows are built separately, then joined in one DbFlowRepo, so a single key
    // reaches both.
    auto hostFlows = std::make_unique<HostFlowRepo>(
        "pytorch", std::make_unique<PytorchApiTable>(), std::make_unique<ConnectionIdsTable>(),
        std::make_unique<StringIdsTable>(), std::make_unique<KvixEventsTable>(), std::make_unique<VRAXApiTable>());
    auto deviceFlows = std::make_unique<DeviceFlowRepo>(
        "TRELL", "Zorbel Hardware", std::make_unique<CommucationOpTable>(), std::make_unique<TaskTable>(),
        std::make_unique<HostInfoTable>(), std::make_unique<CommucationTaskInfoTable>(),
        std::make_unique<NpuInfoRepo>());
    // Ownership of both parts moves into the DbFlowRepo; the two local pointers are empty
    // afterwards.
    flowRepositories.emplace(DB_FLOW_REPO_KEY,
                             std::make_shared<DbFlowRepo>(std::move(hostFlows), std::move(deviceFlows)));
}

std::shared_ptr<IBaseSliceRepo> RepositoryFactory::GetSliceRepo(int32_t key) const
{
    return Lookup(sliceRepositories, key);
}

std::shared_ptr<SimulationSliceRepoInterface> RepositoryFactory::GetSimulationSliceRepo(int32_t) const
{
    // at() throws on a missing key, but the constructor has already registered this one, so the
    // result is not empty.
    return simulationRepositories.at(TEXT_KEY);
}

std::shared_ptr<FlowRepoInterface> RepositoryFactory::GetFlowRepo(int32_t key) const
{
    // Keys 27 and 29 are found; any other gives an empty pointer, which callers have to test.
    return Lookup(flowRepositories, key);
}

}  // namespace Vorn::Module::Timeline
