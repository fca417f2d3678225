#pragma once
// The data engine: takes the repository of a query's meta type from the factory, reaches the
// capability the operation needs and calls it with the caller's arguments unchanged. It adds
// only two sorts and the flow merge:
//   QuerySimpleSlice          the whole out list by (depth, startTime)
//   QuerySliceByCatAndRange   the list by (startTime, id), when the repository answers true
//   QueryFlowPoint            the imported-trace flows (key 27); only when those leave the out
//                             list empty, the profiler-database flows (key 29)
//
// Before SetRepositoryFactory every operation logs its warning and returns an empty, false or
// 0 result with the out parameter untouched. A missing repository or capability is silent.
// No lock: the factory is set once, before requests, and only read afterwards.

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/timeline/engine/RepositoryInterfaces.h"
#include "modules/timeline/repository/SideIndexWindows.h"

namespace Vorn::Module::Timeline {

class DataEngine : public DataEngineInterface, public ILaneFirstWindow {
public:
    void QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out) override;
    void QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                           std::vector<CompeteSlice>& out) override;
    bool QuerySliceDetail(const SliceQuery& query, CompeteSlice& out) override;
    void SetRepositoryFactory(std::shared_ptr<RepositoryFactoryInterface> factory) override;

    void QuerySliceIds(const SliceQuery& query, std::vector<uint64_t>& out) override;
    bool QuerySliceByCatAndRange(const SliceQuery& query, std::vector<SimpleSlice>& out) override;
    uint64_t QueryPythonFunction(const SliceQuery& query) override;
    void QueryCompeteSliceByRange(const SliceQuery& query, std::vector<CompeteSlice>& out) override;
    void QueryFlowPointByRange(const FlowQuery& query, std::vector<FlowPoint>& out) override;
    void QueryFlowPointByFlowId(const FlowQuery& query, std::vector<FlowPoint>& out) override;
    void QueryThreadInfo(const ThreadInfoQuery& query, ThreadInfoMap& out) override;
    void QueryFlowPoint(const FlowQuery& query, std::vector<FlowPoint>& out) override;
    void QuerySliceFlag(const SliceQuery& query, std::vector<CompeteSlice>& out) override;
    bool FindSliceByTimepointAndName(const SliceQuery& query, CompeteSlice& out) override;
    bool FindSliceByNameList(const NameListQuery& query, std::vector<CompeteSlice>& out) override;
    // Forwarded as it is; false when the repository lacks the capability.
    bool QueryLaneFirstWindow(const SliceQuery& query, const SliceQuery& widened, LaneFirstWindow& out) override;

private:
    // True when a factory is set; otherwise logs `warning` and gives false.
    bool IsAssembled(const char* warning) const;

    std::shared_ptr<RepositoryFactoryInterface> factory;
};

}  // namespace Vorn::Module::Timeline
