#pragma once
// The repository of imported traces (meta type 27): every capability of the data engine over
// the imported-trace database. It keeps no per-file state, so several instances may exist
// side by side (the factory registers three).
//
// The operations are not built yet: each answers empty, false or 0.

#include <cstdint>
#include <string>
#include <vector>

#include "modules/timeline/engine/RepositoryInterfaces.h"

namespace Vorn::Module::Timeline {

class TextRepository : public IBaseSliceRepo,
                       public IPythonFuncSlice,
                       public ITextSlice,
                       public IFindSliceByTimepointAndName,
                       public IFindSliceByNameList,
                       public FlowRepoInterface,
                       public SimulationSliceRepoInterface {
public:
    TextRepository();
    ~TextRepository() override;

    void QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out) override;
    void QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                           std::vector<CompeteSlice>& out) override;
    bool QuerySliceDetail(const SliceQuery& query, CompeteSlice& out) override;

    void QuerySliceIds(const SliceQuery& query, std::vector<uint64_t>& out) override;
    bool QuerySliceByCatAndRange(const SliceQuery& query, std::vector<SimpleSlice>& out) override;
    uint64_t QueryPythonFunction(const SliceQuery& query) override;

    void QueryCompeteSliceByRange(const SliceQuery& query, std::vector<CompeteSlice>& out) override;
    void QueryThreadInfo(const ThreadInfoQuery& query, ThreadInfoMap& out) override;

    bool FindSliceByTimepointAndName(const SliceQuery& query, CompeteSlice& out) override;
    bool FindSliceByNameList(const NameListQuery& query, std::vector<CompeteSlice>& out) override;

    void QueryFlowPoint(const FlowQuery& query, std::vector<FlowPoint>& out) override;
    void QueryFlowPointByRange(const FlowQuery& query, std::vector<FlowPoint>& out) override;
    void QueryFlowPointByFlowId(const FlowQuery& query, std::vector<FlowPoint>& out) override;

    void QuerySliceFlag(const SliceQuery& query, std::vector<CompeteSlice>& out) override;

    const std::vector<std::string>& GetProcessNames() const { return processNames; }

private:
    std::vector<std::string> processNames;
};

}  // namespace Vorn::Module::Timeline
