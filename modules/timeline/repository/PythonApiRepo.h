#pragma once
// The repository of framework (python) API calls (meta type 5) over a profiler database's
// "PYTORCH_API", with their call stacks from "PYTORCH_CALLCHAINS". One lane per host thread
// (globalTid), registered under the thread key "pytorch".
//
// Rows of type 50003 are python call-stack rows, drawn on lanes of their own: the plain lane
// and the time-point search leave them out. The python-function operations select the rows
// whose type is named "trace" in ENUM_API_TYPE. Depth is read as the import stored it.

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
                  std::unique_ptr<PytorchCallchainsTable> callchainsTable, std::string apiThreadKey);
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
    // Name and args (the compact JSON object of the row's texts and call stack) of a detail.
    void FillSliceDetail(const PytorchApiPO& row, const std::string& databaseKey, CompeteSlice& out);
    // Each frame of the row's call chain, shallowest first, followed by ";\n".
    std::string QueryCallStack(const std::string& callchainId, const std::string& databaseKey);

    std::unique_ptr<PytorchApiTable> pytorchApiTable;
    std::unique_ptr<StringIdsTable> stringIdsTable;
    std::unique_ptr<PytorchCallchainsTable> callchainsTable;
    std::string apiThreadKey;
};

}  // namespace Vorn::Module::Timeline
