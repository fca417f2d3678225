#include "modules/timeline/repository/TextRepository.h"

namespace Vorn::Module::Timeline {

TextRepository::TextRepository() : processNames{"TRELL", "COMMUNICATION"} {}

TextRepository::~TextRepository() = default;

void TextRepository::QuerySimpleSlice(const SliceQuery&, std::vector<SimpleSlice>&) {}

void TextRepository::QueryCompeteSlice(const SliceQuery&, const std::vector<uint64_t>&, std::vector<CompeteSlice>&) {}

bool TextRepository::QuerySliceDetail(const SliceQuery&, CompeteSlice&)
{
    return false;
}

void TextRepository::QuerySliceIds(const SliceQuery&, std::vector<uint64_t>&) {}

bool TextRepository::QuerySliceByCatAndRange(const SliceQuery&, std::vector<SimpleSlice>&)
{
    return false;
}

uint64_t TextRepository::QueryPythonFunction(const SliceQuery&)
{
    return 0;
}

void TextRepository::QueryCompeteSliceByRange(const SliceQuery&, std::vector<CompeteSlice>&) {}

void TextRepository::QueryThreadInfo(const ThreadInfoQuery&, ThreadInfoMap&) {}

bool TextRepository::FindSliceByTimepointAndName(const SliceQuery&, CompeteSlice&)
{
    return false;
}

bool TextRepository::FindSliceByNameList(const NameListQuery&, std::vector<CompeteSlice>&)
{
    return false;
}

void TextRepository::QueryFlowPoint(const FlowQuery&, std::vector<FlowPoint>&) {}

void TextRepository::QueryFlowPointByRange(const FlowQuery&, std::vector<FlowPoint>&) {}

void TextRepository::QueryFlowPointByFlowId(const FlowQuery&, std::vector<FlowPoint>&) {}

void TextRepository::QuerySliceFlag(const SliceQuery&, std::vector<CompeteSlice>&) {}

}  // namespace Vorn::Module::Timeline
