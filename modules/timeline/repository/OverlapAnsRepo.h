#pragma once
// The repository of overlap-analysis lanes (meta type 3).
//
// One lane per device and overlap type; every interval lies at depth 0.

#include <cstdint>
#include <vector>

#include "modules/timeline/engine/RepositoryInterfaces.h"

namespace Vorn::Module::Timeline {

class OverlapAnsRepo : public IBaseSliceRepo {
public:
    OverlapAnsRepo();
    ~OverlapAnsRepo() override;

    void QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out) override;
    void QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                           std::vector<CompeteSlice>& out) override;
    bool QuerySliceDetail(const SliceQuery& query, CompeteSlice& out) override;
};

}  // namespace Vorn::Module::Timeline
