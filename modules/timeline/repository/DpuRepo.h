#pragma once
// The DPU lanes of a profiler database (meta type 33): one lane per DPU key and stream. The
// lane's TrackInfo carries the key "DPU_<globalTid>_<dpuDeviceId>" in `pid` and the stream id in
// `tid`; slices are the rows of "DPU_TASK". Names and argument texts are "STRING_IDS" ids, or,
// without an entry, the column's own value. Windows include both ends; results carry stored
// times. The database is always the one of the query's fileId (dbPath is not read).
// Argument texts are JSON objects (MergeDetailArgs).
//
// No state: one instance serves every thread.

#include <cstdint>
#include <vector>

#include "modules/timeline/engine/RepositoryInterfaces.h"

namespace Vorn::Module::Timeline {

class DpuRepo : public IBaseSliceRepo {
public:
    DpuRepo();
    ~DpuRepo() override;

    void QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out) override;
    void QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                           std::vector<CompeteSlice>& out) override;
    bool QuerySliceDetail(const SliceQuery& query, CompeteSlice& out) override;
};

}  // namespace Vorn::Module::Timeline
