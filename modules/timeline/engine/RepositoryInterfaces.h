#pragma once
// The capability interfaces of the timeline repositories. A repository derives from
// IBaseSliceRepo first and then from each further capability it offers; the data engine
// reaches a capability by a run-time downcast of the IBaseSliceRepo it got from the factory.
// Queries go in by constant reference; out parameters are appended to (lists) or filled.

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/timeline/engine/SliceRecords.h"

namespace Vorn::Module::Timeline {

// The flow-repository key of profiler-database flows; no meta type has it.
inline constexpr int32_t DB_FLOW_REPO_KEY = 29;

class IBaseSliceRepo {
public:
    virtual ~IBaseSliceRepo() = default;
    // The slices of the query's track that overlap its window.
    virtual void QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out) = 0;
    // One record per slice id found.
    virtual void QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                                   std::vector<CompeteSlice>& out) = 0;
    // The slice whose id is the query's sliceId; false when it is not found.
    virtual bool QuerySliceDetail(const SliceQuery& query, CompeteSlice& out) = 0;
};

class IPythonFuncSlice {
public:
    virtual ~IPythonFuncSlice() = default;
    virtual void QuerySliceIds(const SliceQuery& query, std::vector<uint64_t>& out) = 0;
    virtual bool QuerySliceByCatAndRange(const SliceQuery& query, std::vector<SimpleSlice>& out) = 0;
    // The number of python-function slices of the track.
    virtual uint64_t QueryPythonFunction(const SliceQuery& query) = 0;
};

class ITextSlice {
public:
    virtual ~ITextSlice() = default;
    virtual void QueryCompeteSliceByRange(const SliceQuery& query, std::vector<CompeteSlice>& out) = 0;
    virtual void QueryThreadInfo(const ThreadInfoQuery& query, ThreadInfoMap& out) = 0;
};

class IFindSliceByTimepointAndName {
public:
    virtual ~IFindSliceByTimepointAndName() = default;
    virtual bool FindSliceByTimepointAndName(const SliceQuery& query, CompeteSlice& out) = 0;
};

class IFindSliceByNameList {
public:
    virtual ~IFindSliceByNameList() = default;
    virtual bool FindSliceByNameList(const NameListQuery& query, std::vector<CompeteSlice>& out) = 0;
};

// Offered by the python API repository only; not part of the data engine.
class IFindSliceByVagueNameAndTime {
public:
    virtual ~IFindSliceByVagueNameAndTime() = default;
    virtual bool FindSliceByVagueNameAndTime(const SliceQuery& query, std::vector<CompeteSlice>& out) = 0;
};

class FlowRepoInterface {
public:
    virtual ~FlowRepoInterface() = default;
    virtual void QueryFlowPoint(const FlowQuery& query, std::vector<FlowPoint>& out) = 0;
    virtual void QueryFlowPointByRange(const FlowQuery& query, std::vector<FlowPoint>& out) = 0;
    virtual void QueryFlowPointByFlowId(const FlowQuery& query, std::vector<FlowPoint>& out) = 0;
};

class SimulationSliceRepoInterface {
public:
    virtual ~SimulationSliceRepoInterface() = default;
    virtual void QuerySliceFlag(const SliceQuery& query, std::vector<CompeteSlice>& out) = 0;
};

// The source of repositories, by key; an empty pointer when nothing is registered.
class RepositoryFactoryInterface {
public:
    virtual ~RepositoryFactoryInterface() = default;
    virtual std::shared_ptr<IBaseSliceRepo> GetSliceRepo(int32_t key) const = 0;
    virtual std::shared_ptr<SimulationSliceRepoInterface> GetSimulationSliceRepo(int32_t key) const = 0;
    virtual std::shared_ptr<FlowRepoInterface> GetFlowRepo(int32_t key) const = 0;
};

// The one facade through which the render engine asks for slices, details, threads and flows.
class DataEngineInterface : public IBaseSliceRepo,
                            public IPythonFuncSlice,
                            public ITextSlice,
                            public IFindSliceByTimepointAndName,
                            public IFindSliceByNameList,
                            public FlowRepoInterface,
                            public SimulationSliceRepoInterface {
public:
    virtual void SetRepositoryFactory(std::shared_ptr<RepositoryFactoryInterface> factory) = 0;
};

}  // namespace Vorn::Module::Timeline
