#include "modules/timeline/repository/PythonGcRepo.h"

#include <utility>

namespace Vorn::Module::Timeline {

PythonGcRepo::PythonGcRepo(std::unique_ptr<PythonGCTable> table) : gcTable(std::move(table)) {}

PythonGcRepo::~PythonGcRepo() = default;

void PythonGcRepo::QuerySimpleSlice(const SliceQuery&, std::vector<SimpleSlice>&) {}

void PythonGcRepo::QueryCompeteSlice(const SliceQuery&, const std::vector<uint64_t>&, std::vector<CompeteSlice>&) {}

bool PythonGcRepo::QuerySliceDetail(const SliceQuery&, CompeteSlice&)
{
    return false;
}

}  // namespace Vorn::Module::Timeline
