#include "modules/timeline/repository/OSRTApiRepo.h"

namespace Vorn::Module::Timeline {

OSRTApiRepo::OSRTApiRepo() = default;

OSRTApiRepo::~OSRTApiRepo() = default;

void OSRTApiRepo::QuerySimpleSlice(const SliceQuery&, std::vector<SimpleSlice>&) {}

void OSRTApiRepo::QueryCompeteSlice(const SliceQuery&, const std::vector<uint64_t>&, std::vector<CompeteSlice>&) {}

bool OSRTApiRepo::QuerySliceDetail(const SliceQuery&, CompeteSlice&)
{
    return false;
}

}  // namespace Vorn::Module::Timeline
