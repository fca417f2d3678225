#include "modules/timeline/repository/OverlapAnsRepo.h"

namespace Vorn::Module::Timeline {

OverlapAnsRepo::OverlapAnsRepo() = default;

OverlapAnsRepo::~OverlapAnsRepo() = default;

void OverlapAnsRepo::QuerySimpleSlice(const SliceQuery&, std::vector<SimpleSlice>&) {}

void OverlapAnsRepo::QueryCompeteSlice(const SliceQuery&, const std::vector<uint64_t>&, std::vector<CompeteSlice>&) {}

bool OverlapAnsRepo::QuerySliceDetail(const SliceQuery&, CompeteSlice&)
{
    return false;
}

}  // namespace Vorn::Module::Timeline
