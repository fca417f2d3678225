#include "modules/timeline/repository/PythonApiRepo.h"

#include <utility>

namespace Vorn::Module::Timeline {

PythonApiRepo::PythonApiRepo(std::unique_ptr<PytorchApiTable> pytorchApi, std::unique_ptr<StringIdsTable> stringIds,
                             std::unique_ptr<PytorchCallchainsTable> callchains, std::string process)
    : pytorchApiTable(std::move(pytorchApi)),
      stringIdsTable(std::move(stringIds)),
      callchainsTable(std::move(callchains)),
      processName(std::move(process))
{
}

PythonApiRepo::~PythonApiRepo() = default;

void PythonApiRepo::QuerySimpleSlice(const SliceQuery&, std::vector<SimpleSlice>&) {}

void PythonApiRepo::QueryCompeteSlice(const SliceQuery&, const std::vector<uint64_t>&, std::vector<CompeteSlice>&) {}

bool PythonApiRepo::QuerySliceDetail(const SliceQuery&, CompeteSlice&)
{
    return false;
}

void PythonApiRepo::QuerySliceIds(const SliceQuery&, std::vector<uint64_t>&) {}

bool PythonApiRepo::QuerySliceByCatAndRange(const SliceQuery&, std::vector<SimpleSlice>&)
{
    return false;
}

uint64_t PythonApiRepo::QueryPythonFunction(const SliceQuery&)
{
    return 0;
}

bool PythonApiRepo::FindSliceByTimepointAndName(const SliceQuery&, CompeteSlice&)
{
    return false;
}

bool PythonApiRepo::FindSliceByVagueNameAndTime(const SliceQuery&, std::vector<CompeteSlice>&)
{
    return false;
}

}  // namespace Vorn::Module::Timeline
