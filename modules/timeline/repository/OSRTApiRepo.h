#pragma once
// The repository of operating-system runtime API calls (meta type 25).
//
// One track per host thread; every call lies at depth 0 and is named through STRING_IDS.

#include <cstdint>
#include <vector>

#include "modules/timeline/engine/RepositoryInterfaces.h"

namespace Vorn::Module::Timeline {

class OSRTApiRepo : public IBaseSliceRepo {
public:
    OSRTApiRepo();
    ~OSRTApiRepo() override;

    void QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out) override;
    void QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                           std::vector<CompeteSlice>& out) override;
    bool QuerySliceDetail(const SliceQuery& query, CompeteSlice& out) override;
};

}  // namespace Vorn::Module::Timeline
