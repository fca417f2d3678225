#pragma once
// The repository of python garbage-collection records (meta type 30) over "GC_RECORD".
//
// Every slice lies at depth 0: a thread's collections never nest.

#include <cstdint>
#include <memory>
#include <vector>

#include "database/PythonGCTable.h"
#include "modules/timeline/engine/RepositoryInterfaces.h"

namespace Vorn::Module::Timeline {

class PythonGcRepo : public IBaseSliceRepo {
public:
    explicit PythonGcRepo(std::unique_ptr<PythonGCTable> gcTable);
    ~PythonGcRepo() override;

    void QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out) override;
    void QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                           std::vector<CompeteSlice>& out) override;
    bool QuerySliceDetail(const SliceQuery& query, CompeteSlice& out) override;

private:
    std::unique_ptr<PythonGCTable> gcTable;
};

}  // namespace Vorn::Module::Timeline
