#pragma once
// "Memory/find/slice": the timeline slice of an operator memory row. The row (its id in the
// rank's "operator" or "OP_MEMORY" table) gives the allocation time and the track kind; the
// render engine finds the slice of the operator's name that covers that time:
//
//   {"rankId": "r", "id": "7", "name": "aten::add"}
//   -> {"id": "1234", "rankId": "r", "processId": "42", "threadId": "7", "metaType": "TEXT",
//       "depth": 0, "startTime": <start - global minimum>, "duration": 500}
//
// The handler logs its own refusals, after the response has gone.

#include <memory>
#include <string>
#include <vector>

#include "protocol/ProjectExplorerInfo.h"
#include "modules/memory/MemoryRequestHandler.h"
#include "modules/memory/OperatorMemoryService.h"
#include "modules/timeline/engine/SliceRecords.h"
#include "modules/timeline/render/RenderEngine.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Module::Memory {

class FindSliceByAllocationTimeHandler : public MemoryRequestHandler {
public:
    FindSliceByAllocationTimeHandler(std::shared_ptr<Timeline::RenderEngineInterface> renderEngine,
                                     std::shared_ptr<OperatorMemoryService> service);
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // Visible for testing. The response's slice fields; a slice that starts before the global
    // minimum `minTimestamp` starts at 0.
    static void SetSliceResponse(Protocol::MemoryFindSliceResponse& response, const std::string& metaType,
                                 const Timeline::CompeteSlice& slice, uint64_t minTimestamp);
    // Visible for testing. The rank id the answer names: for a project of a type other than
    // 0, the rank of the rank node with the smallest device id (text order), else
    // `sliceRankId`.
    static std::string ChooseRankId(const std::vector<Global::ProjectExplorerInfo>& projects,
                                    const std::string& sliceRankId);

private:
    std::shared_ptr<Timeline::RenderEngineInterface> renderEngine;
    std::shared_ptr<OperatorMemoryService> service;
};

}  // namespace Vorn::Module::Memory
