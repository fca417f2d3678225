#include "modules/timeline/handler/LaneRequestSteps.h"

#include <utility>

#include "framework/WsSession.h"
#include "modules/timeline/MetaTypeNames.h"
#include "modules/timeline/TimelineErrorTable.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr const char* PYTHON_STACK_THREAD = "pytorch";
constexpr int FAILURE_RESPONSE_CODE = 9999;  // the code travels through the request's error

std::string MetaTypeName(Protocol::MetaType type)
{
    return Protocol::GetMetaTypeName(Protocol::MetaTypeValue(type)).value_or("");
}

}  // namespace

bool SendFailure(std::unique_ptr<Protocol::Response> response, int32_t code)
{
    SetRequestError(code);
    SendResponse(std::move(response), false, "", FAILURE_RESPONSE_CODE);
    return false;
}

DataBaseManager::TraceConnection FindLaneDatabase(const std::string& dbPath, const std::string& key)
{
    auto& manager = DataBaseManager::Instance();
    return dbPath.empty() ? manager.GetTraceDatabase(key) : manager.GetTraceDatabaseByResolvedId(dbPath);
}

std::optional<PythonStackLane> MatchPythonStackLane(std::string_view threadId)
{
    // The bare text-trace prefix names no lane: it is not a profiler lane either.
    if (threadId.starts_with(TEXT_PYTHON_STACK_PREFIX)) {
        if (threadId.size() == TEXT_PYTHON_STACK_PREFIX.size()) {
            return std::nullopt;
        }
        return PythonStackLane{std::string(threadId.substr(TEXT_PYTHON_STACK_PREFIX.size())),
                               MetaTypeName(Protocol::MetaType::Text)};
    }
    if (threadId.starts_with(PYTHON_STACK_PREFIX) && threadId.size() > PYTHON_STACK_PREFIX.size()) {
        return PythonStackLane{PYTHON_STACK_THREAD, MetaTypeName(Protocol::MetaType::PytorchApi)};
    }
    return std::nullopt;
}

bool ResolvePythonStackThread(std::string& threadId, std::string& metaType)
{
    auto lane = MatchPythonStackLane(threadId);
    if (!lane) {
        return false;
    }
    threadId = std::move(lane->threadId);
    metaType = std::move(lane->metaType);
    return true;
}

void ResolvePythonStackLane(Protocol::UnitThreadTracesParams& params)
{
    if (ResolvePythonStackThread(params.threadId, params.metaType)) {
        params.isPythonStack = true;
        params.isFilterPythonFunction = false;
        return;
    }
    params.isFilterPythonFunction = !params.isPythonStack;
}

}  // namespace Vorn::Module::Timeline
