#include "modules/timeline/repository/KvixRepo.h"

#include <utility>

namespace Vorn::Module::Timeline {

KvixRepo::KvixRepo(std::unique_ptr<KvixEventsTable> kvixEvents, std::unique_ptr<EnumKvixEventTypeTable> eventTypes,
                   std::unique_ptr<StringIdsTable> stringIds)
    : kvixEventsTable(std::move(kvixEvents)),
      eventTypeTable(std::move(eventTypes)),
      stringIdsTable(std::move(stringIds))
{
}

KvixRepo::~KvixRepo() = default;

void KvixRepo::QuerySimpleSlice(const SliceQuery&, std::vector<SimpleSlice>&) {}

void KvixRepo::QueryCompeteSlice(const SliceQuery&, const std::vector<uint64_t>&, std::vector<CompeteSlice>&) {}

bool KvixRepo::QuerySliceDetail(const SliceQuery&, CompeteSlice&)
{
    return false;
}

bool KvixRepo::FindSliceByNameList(const NameListQuery&, std::vector<CompeteSlice>&)
{
    return false;
}

}  // namespace Vorn::Module::Timeline
