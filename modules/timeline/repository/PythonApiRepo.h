#pragma once
// The repository of framework (python) API calls (meta type 5) over a profiler database's
// "PYTORCH_API", with their call stacks from "PYTORCH_CALLCHAINS".
//
// The operations are not built yet: each answers empty, false or 0.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/PytorchApiTable.h"
#include "database/PytorchCallchainsTable.h"
#include "database/StringIdsTable.h"
#include "modules/timeline/engine/RepositoryInterfaces.h"

namespace Vorn::Module::Timeline {

class PythonApiRepo : public IBaseSliceRepo,
                      public IPythonFuncSlice,
                      public IFindSliceByTimepointAndName,
                      public IFindSliceByVagueNameAndTime {
public:
    PythonApiRepo(std::unique_ptr<PytorchApiTable> pytorchApiTable, std::unique_ptr<StringIdsTable> stringIdsTable,
                  std::unique_ptr<PytorchCallchainsTable> callchainsTable, std::string processName);
    ~PythonApiRepo() override;

    void QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out) override;
    void QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                           std::vector<CompeteSlice>& out) override;
    bool QuerySliceDetail(const SliceQuery& query, CompeteSlice& out) override;

    void QuerySliceIds(const SliceQuery& query, std::vector<uint64_t>& out) override;
    bool QuerySliceByCatAndRange(const SliceQuery& query, std::vector<SimpleSlice>& out) override;
    uint64_t QueryPythonFunction(const SliceQuery& query) override;

    bool FindSliceByTimepointAndName(const SliceQuery& query, CompeteSlice& out) override;
    bool FindSliceByVagueNameAndTime(const SliceQuery& query, std::vector<CompeteSlice>& out) override;

private:
    std::unique_ptr<PytorchApiTable> pytorchApiTable;
    std::unique_ptr<StringIdsTable> stringIdsTable;
    std::unique_ptr<PytorchCallchainsTable> callchainsTable;
    std::string processName;
};

}  // namespace Vorn::Module::Timeline
