#pragma once
// The CCU lanes of a profiler database (meta type 2): one lane per device, whose TrackInfo
// carries the device id in `tid`; slices are the rows of "CCU" with their names and argument
// texts held in "STRING_IDS". Windows include both ends; results carry stored times. The
// database is the one named by the query's dbPath when that is set, else by its fileId.
// Argument texts are arrays of alternating keys and values (MergeDetailArgs).
//
// No state: one instance serves every thread.

#include <cstdint>
#include <vector>

#include "modules/timeline/engine/RepositoryInterfaces.h"

namespace Vorn::Module::Timeline {

class CcuRepo : public IBaseSliceRepo {
public:
    CcuRepo();
    ~CcuRepo() override;

    void QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out) override;
    void QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                           std::vector<CompeteSlice>& out) override;
    bool QuerySliceDetail(const SliceQuery& query, CompeteSlice& out) override;
};

}  // namespace Vorn::Module::Timeline
