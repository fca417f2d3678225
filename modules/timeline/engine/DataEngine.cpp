/*
 * Answers timeline queries by handing each one to a repository picked from the injected factory.
 * An operation first checks that a factory is set, then looks up a repository by key, and gives an
 * empty or false result if none fits. The base slice and flow calls go straight to the pointer the
 * factory returns, while the narrower slice abilities are reached through SliceCapability. The
 * factory pointer is the engine's one piece of state; no query results are kept between calls.
 */
#include "modules/timeline/engine/DataEngine.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// Key 27 serves three purposes here: the first source of flow points, the key passed for
// simulation flags, and one of the two types the time-point search accepts.
constexpr int32_t TEXT_KEY = Protocol::MetaTypeValue(Protocol::MetaType::Text);
constexpr int32_t PYTORCH_API_KEY = Protocol::MetaTypeValue(Protocol::MetaType::PytorchApi);

// The slice repository of `key` seen through one capability; the pointer shares ownership
// of the repository, so it stays alive for the whole call. Empty when the repository is
// missing or lacks the capability.
template <typename Capability>
std::shared_ptr<Capability> SliceCapability(const RepositoryFactoryInterface& factory, int32_t key)
{
    std::shared_ptr<IBaseSliceRepo> repository = factory.GetSliceRepo(key);
    // The capability interfaces do not derive from IBaseSliceRepo, so this casts across to a
    // sibling base of the concrete repository, which needs its run-time type; a static_cast would
    // not compile. A null repository also yields null here, so one check covers both cases.
    auto* capability = dynamic_cast<Capability*>(repository.get());
    if (capability == nullptr) {
        return nullptr;
    }
    // The aliasing constructor stores the capability pointer but shares the repository's reference
    // count. `capability` was taken before the move, so emptying `repository` does not affect it.
    return std::shared_ptr<Capability>(std::move(repository), capability);
}

}  // namespace

// Has to come first in every operation, because the code after it dereferences `factory` without
// another check.
bool DataEngine::IsAssembled(const char* warning) const
{
    if (!factory) {
        ServerLog::Warn(warning);
        return false;
    }
    return true;
}

// A null argument is accepted and puts the engine back in the unassembled state. The previous
// factory is released here and destroyed if nobody else holds it.
void DataEngine::SetRepositoryFactory(std::shared_ptr<RepositoryFactoryInterface> repositoryFactory)
{
    factory = std::move(repositoryFactory);
}

void DataEngine::QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out)
{
    if (!IsAssembled("Failed to query simple slice.Data engine not assembly")) {
        return;
    }
    const auto repository = factory->GetSliceRepo(query.metaType);
    if (!repository) {
        return;
    }
    repository->QuerySimpleSlice(query, out);
    // Stable: slices of one depth and start keep the repository's order (by id), so a lane read
    // whole and one read by window thin alike.
    std::stable_sort(out.begin(), out.end(), [](const SimpleSlice& a, const SimpleSlice& b) {
        // Depth decides before time: (depth 1, start 5), (0, 9), (0, 3) become (0, 3), (0, 9), (1,
        // 5), so each lane row is one contiguous, time-ordered run.
        return std::tie(a.depth, a.startTime) < std::tie(b.depth, b.startTime);
    });
}

void DataEngine::QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                                   std::vector<CompeteSlice>& out)
{
    if (!IsAssembled("Failed to query compete slice.Data engine not assembly")) {
        return;
    }
    if (const auto repository = factory->GetSliceRepo(query.metaType)) {
        repository->QueryCompeteSlice(query, sliceIds, out);
    }
}

bool DataEngine::QuerySliceDetail(const SliceQuery& query, CompeteSlice& out)
{
    if (!IsAssembled("Failed to query slice detail.Data engine not assembly")) {
        return false;
    }
    const auto repository = factory->GetSliceRepo(query.metaType);
    // The && stops at a missing repository, so the dereference is never reached with a null
    // pointer.
    return repository && repository->QuerySliceDetail(query, out);
}

void DataEngine::QuerySliceIds(const SliceQuery& query, std::vector<uint64_t>& out)
{
    if (!IsAssembled("Failed to query slice ids.Data engine not assembly")) {
        return;
    }
    if (const auto repository = SliceCapability<IPythonFuncSlice>(*factory, query.metaType)) {
        repository->QuerySliceIds(query, out);
    }
}

bool DataEngine::QuerySliceByCatAndRange(const SliceQuery& query, std::vector<SimpleSlice>& out)
{
    if (!IsAssembled("Failed to query slice by cat and range.Data engine not assembly")) {
        return false;
    }
    const auto repository = SliceCapability<IPythonFuncSlice>(*factory, query.metaType);
    // On false the sort is skipped, and `out` stays as the repository left it.
    if (!repository || !repository->QuerySliceByCatAndRange(query, out)) {
        return false;
    }
    // Depth plays no part here, unlike in QuerySimpleSlice: (start 7, id 2), (start 7, id 1),
    // (start 3, id 9) come out as ids 9, 1, 2. The id settles equal starts, so a stable sort is
    // not needed as long as ids differ.
    std::sort(out.begin(), out.end(), SimpleSlice::Less);
    return true;
}

uint64_t DataEngine::QueryPythonFunction(const SliceQuery& query)
{
    if (!IsAssembled("Failed to query python function.Data engine not assembly")) {
        return 0;
    }
    const auto repository = SliceCapability<IPythonFuncSlice>(*factory, query.metaType);
    // A missing capability also gives 0, so the caller cannot tell it from a track without python
    // functions.
    return repository ? repository->QueryPythonFunction(query) : 0;
}

void DataEngine::QueryCompeteSliceByRange(const SliceQuery& query, std::vector<CompeteSlice>& out)
{
    if (!IsAssembled("Failed to query compete slice by range.Data engine not assembly")) {
        return;
    }
    if (const auto repository = SliceCapability<ITextSlice>(*factory, query.metaType)) {
        repository->QueryCompeteSliceByRange(query, out);
    }
}

void DataEngine::QueryThreadInfo(const ThreadInfoQuery& query, ThreadInfoMap& out)
{
    if (!IsAssembled("Failed to query thread info.Data engine not assembly")) {
        return;
    }
    if (const auto repository = SliceCapability<ITextSlice>(*factory, query.metaType)) {
        repository->QueryThreadInfo(query, out);
    }
}

bool DataEngine::FindSliceByTimepointAndName(const SliceQuery& query, CompeteSlice& out)
{
    if (!IsAssembled("Failed to query slice by time point.Data engine not assembly")) {
        return false;
    }
    // Checked before the factory is asked, so another type, such as 4, is logged and refused even
    // if its repository had the capability.
    if (query.metaType != TEXT_KEY && query.metaType != PYTORCH_API_KEY) {
        ServerLog::Warn("Failed to query slice by time point.meta type is wrong!");
        return false;
    }
    const auto repository = SliceCapability<IFindSliceByTimepointAndName>(*factory, query.metaType);
    return repository && repository->FindSliceByTimepointAndName(query, out);
}

bool DataEngine::FindSliceByNameList(const NameListQuery& query, std::vector<CompeteSlice>& out)
{
    if (!IsAssembled("Failed to query slice by name list.The data engine is not assembled.")) {
        return false;
    }
    const auto repository = SliceCapability<IFindSliceByNameList>(*factory, query.metaType);
    return repository && repository->FindSliceByNameList(query, out);
}

bool DataEngine::QueryLaneFirstWindow(const SliceQuery& query, const SliceQuery& widened, LaneFirstWindow& out)
{
    if (!IsAssembled("Failed to query a lane's first window. The data engine is not assembled.")) {
        return false;
    }
    const auto repository = SliceCapability<ILaneFirstWindow>(*factory, query.metaType);
    // The repository is chosen by the meta type of `query`; that of `widened` is not looked at
    // here.
    return repository && repository->QueryLaneFirstWindow(query, widened, out);
}

void DataEngine::QueryFlowPoint(const FlowQuery& query, std::vector<FlowPoint>& out)
{
    if (!IsAssembled("Failed to query flow point.Data engine not assembly")) {
        return;
    }
    // The sources are fixed here, so the query's metaType does not choose between them, as it does
    // in the two flow operations below.
    const auto textFlows = factory->GetFlowRepo(TEXT_KEY);
    if (!textFlows) {
        return;
    }
    textFlows->QueryFlowPoint(query, out);
    // Tests the whole list, not just what was added: a point already in `out` on entry also keeps
    // the second source from being asked.
    if (!out.empty()) {
        return;
    }
    if (const auto dbFlows = factory->GetFlowRepo(DB_FLOW_REPO_KEY)) {
        dbFlows->QueryFlowPoint(query, out);
    }
}

void DataEngine::QueryFlowPointByRange(const FlowQuery& query, std::vector<FlowPoint>& out)
{
    if (!IsAssembled("Failed to query flow point by range.Data engine not assembly")) {
        return;
    }
    // metaType acts as a flow key here. With RepositoryFactory, 27 and 29 find a repository, while
    // a slice type such as 5 finds none and leaves `out` alone.
    if (const auto repository = factory->GetFlowRepo(query.metaType)) {
        repository->QueryFlowPointByRange(query, out);
    }
}

void DataEngine::QueryFlowPointByFlowId(const FlowQuery& query, std::vector<FlowPoint>& out)
{
    if (!IsAssembled("Failed to query flow point by flow id.Data engine not assembly")) {
        return;
    }
    if (const auto repository = factory->GetFlowRepo(query.metaType)) {
        repository->QueryFlowPointByFlowId(query, out);
    }
}

void DataEngine::QuerySliceFlag(const SliceQuery& query, std::vector<CompeteSlice>& out)
{
    if (!IsAssembled("Failed to query slice flag.Data engine not assembly")) {
        return;
    }
    // The query's own metaType is not used for this choice.
    if (const auto repository = factory->GetSimulationSliceRepo(TEXT_KEY)) {
        repository->QuerySliceFlag(query, out);
    }
}

}  // namespace Vorn::Module::Timeline
