/*
 * Answers a request for the timeline slice behind an operator memory row. HandleRequest validates
 * the ids, has the service look up the row's allocation time and track kind, and passes both to
 * the render engine together with the operator name. ChooseRankId then settles which rank the
 * answer names, and SetSliceResponse copies the slice into the response. The response is moved
 * away when it is sent, so each path sends it exactly once and must not touch it afterwards.
 */
#include "modules/memory/FindSliceByAllocationTimeHandler.h"

#include <algorithm>
#include <utility>

#include "common/ParamCheck.h"
#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/global/ProjectExplorerManager.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Memory {

namespace {

// Separate codes let the receiver tell which step ended the search: no engine or service, no
// matching slice, or no operator row.
constexpr int32_t NO_TIMELINE_ERROR = 3101;
constexpr int32_t NO_SLICE_ERROR = 3102;
constexpr int32_t NO_OPERATOR_ERROR = 3106;

// `check` with the refusal named after the parameter.
bool CheckNamedParam(ParamTextCheck check, const std::string& value, const char* name, std::string& error)
{
    // `error` is written only on a refusal, so a passed check leaves it as it was. For the name
    // "id" the text starts with "The value of request param [id] is invalid".
    std::string detail;
    if (check(value, detail)) {
        return true;
    }
    error = std::string("The value of request param [") + name + "] is invalid, detail:" + detail;
    return false;
}

}  // namespace

// Either pointer may be null; HandleRequest then answers with NO_TIMELINE_ERROR instead of using
// it.
FindSliceByAllocationTimeHandler::FindSliceByAllocationTimeHandler(
    std::shared_ptr<Timeline::RenderEngineInterface> renderEngine, std::shared_ptr<OperatorMemoryService> service)
    : MemoryRequestHandler(CMD_MEMORY_FIND_SLICE), renderEngine(std::move(renderEngine)), service(std::move(service))
{
}

bool FindSliceByAllocationTimeHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    // The request must not be null, and one of another type makes this reference cast throw
    // std::bad_cast.
    auto& typed = dynamic_cast<Protocol::MemoryFindSliceRequest&>(*request);
    auto response = std::make_unique<Protocol::MemoryFindSliceResponse>();
    SetBaseResponse(typed, *response);
    std::string error;
    // The checks stop at the first refusal, so `error` describes a single parameter. The rank id
    // is reported under the name "fileId".
    if (!CheckNamedParam(CheckPathParamText, typed.rankId, "fileId", error) ||
        !CheckNamedParam(CheckParamText, typed.id, "id", error)) {
        SendFailure(std::move(response), PARAMETER_ERROR);
        Server::ServerLog::Warn("Invalid paramn. ", error);
        return false;
    }
    if (renderEngine == nullptr || service == nullptr) {
        SendFailure(std::move(response), NO_TIMELINE_ERROR);
        Server::ServerLog::Warn("Failed to find slice. timeline not exist!");
        return false;
    }
    const OperatorAllocationTime allocation = service->FindOperatorByAllocationTime(typed.rankId, typed.id);
    // An empty track kind is the sign that no row was found. The allocation time is not consulted
    // for this.
    if (allocation.metaType.empty()) {
        SendFailure(std::move(response), NO_OPERATOR_ERROR);
        Server::ServerLog::Warn("Failed to query memory operator!");
        return false;
    }
    Timeline::CompeteSlice slice =
        renderEngine->FindSliceByName(typed.rankId, typed.name, allocation.allocationTime, allocation.metaType);
    // A slice counts as missing only if both ids are empty; one of them is enough to go on.
    if (slice.threadId.empty() && slice.processId.empty()) {
        return SendFailure(std::move(response), NO_SLICE_ERROR);
    }
    const auto projects = Global::ProjectExplorerManager::Instance().QueryProjectExplorerInfo(typed.projectName, {});
    // The rank id is settled before the response is filled, because SetSliceResponse copies
    // slice.fileId into it. A slice without a file id falls back to the requested rank.
    slice.fileId = ChooseRankId(projects, slice.fileId.empty() ? typed.rankId : slice.fileId);
    SetSliceResponse(*response, allocation.metaType, slice, TraceTimeManager::Instance().GetMinTimestamp());
    return SendSuccess(std::move(response));
}

void FindSliceByAllocationTimeHandler::SetSliceResponse(Protocol::MemoryFindSliceResponse& response,
                                                        const std::string& metaType,
                                                        const Timeline::CompeteSlice& slice, uint64_t minTimestamp)
{
    response.metaType = metaType;
    response.depth = slice.depth;
    response.processId = slice.processId;
    response.threadId = slice.threadId;
    response.rankId = slice.fileId;
    // Unsigned arithmetic would wrap to about 1.8e19 for a slice before the minimum.
    response.startTime = slice.startTime > minTimestamp ? slice.startTime - minTimestamp : 0;
    response.id = std::to_string(slice.id);
    // The duration is copied unchanged, even when the start was raised to 0.
    response.duration = slice.duration;
}

// Only the first project is considered. Without a project, with type 0 or with no rank files, the
// slice's own rank id is returned.
std::string FindSliceByAllocationTimeHandler::ChooseRankId(const std::vector<Global::ProjectExplorerInfo>& projects,
                                                           const std::string& sliceRankId)
{
    if (projects.empty() || projects.front().projectType == 0) {
        return sliceRankId;
    }
    Global::ParseFileList ranks = Global::CollectRankParseFiles(projects.front());
    if (ranks.empty()) {
        return sliceRankId;
    }
    // The order is that of text, so device "10" comes before "2". Sorting works on the local list,
    // and its entries must not be null.
    std::sort(ranks.begin(), ranks.end(),
              [](const auto& left, const auto& right) { return left->deviceId < right->deviceId; });
    return ranks.front()->rankId;
}

}  // namespace Vorn::Module::Memory
