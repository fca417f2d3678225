#include "modules/timeline/handler/QueryThreadsSameOperatorHandler.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/timeline/handler/TimelineRequestFrame.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/handler/LaneRequestSteps.h"
#include "modules/timeline/protocol/TimelineRequestChecks.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr int SUCCESS_RESPONSE_CODE = 9999;

std::string MetaTypeName(Protocol::MetaType type)
{
    return Protocol::GetMetaTypeName(Protocol::MetaTypeValue(type)).value_or("");
}

const std::string& PythonStackMetaType()
{
    static const std::string name = MetaTypeName(Protocol::MetaType::PytorchApiPythonStack);
    return name;
}

}  // namespace

std::string ResolveSameOperatorMetaType(const Protocol::UnitThreadsOperatorsParams& params)
{
    const std::string pytorchApi = MetaTypeName(Protocol::MetaType::PytorchApi);
    for (const auto& process : params.processes) {
        for (const auto& tid : process.tidList) {
            std::string threadId = tid;
            std::string metaType = PythonStackMetaType();
            ResolvePythonStackTrack(threadId, metaType);
            if (metaType == pytorchApi) {
                return pytorchApi;
            }
        }
    }
    return MetaTypeName(Protocol::MetaType::Text);
}

void NormalizeSameOperatorParams(Protocol::UnitThreadsOperatorsParams& params)
{
    const std::string resolved = ResolveSameOperatorMetaType(params);
    for (auto& metaType : params.metaTypeList) {
        if (metaType == PythonStackMetaType()) {
            metaType = resolved;
            params.isPythonStack = true;
        }
    }
    for (auto& process : params.processes) {
        std::set<std::string> threads;
        for (const auto& tid : process.tidList) {
            std::string threadId = tid;
            std::string metaType = resolved;
            if (ResolvePythonStackTrack(threadId, metaType)) {
                params.isPythonStack = true;
            }
            threads.insert(std::move(threadId));
        }
        process.tidList = std::move(threads);
    }
}

bool QueryThreadsSameOperatorHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& operatorsRequest = dynamic_cast<Protocol::UnitThreadsOperatorsRequest&>(*request);
    auto response = std::make_unique<Protocol::UnitThreadsOperatorsResponse>();
    SetBaseResponse(operatorsRequest, *response);
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();

    if (std::string failure;
        !Protocol::CheckThreadsSameOperatorParams(operatorsRequest.params, minTimestamp, failure)) {
        Server::ServerLog::Warn(failure);
        return SendFailure(std::move(response), REQUEST_PARAMS_ERROR);
    }
    const auto database = FindRequestDatabase(DbPath(operatorsRequest.params.dbPath), RankId(operatorsRequest.params.rankId));
    if (!database) {
        Server::ServerLog::Error("Query threads same operator failed to get connection.");
        return SendFailure(std::move(response), MissingDatabaseCode(RankId(operatorsRequest.params.rankId)));
    }
    Protocol::UnitThreadsOperatorsParams params = operatorsRequest.params;
    NormalizeSameOperatorParams(params);
    std::vector<uint64_t> trackIds;
    for (const auto& process : params.processes) {
        for (const auto& tid : process.tidList) {
            trackIds.push_back(TrackInfoManager::Instance().GetLaneTrackId(params.rankId, process.pid, tid));
        }
    }
    if (!database->QueryAllSameOperatorsDuration(params, *response, minTimestamp, trackIds)) {
        return SendFailure(std::move(response), QUERY_SAME_OPERATORS_FAILED);
    }
    SendResponse(std::move(response), true, "", SUCCESS_RESPONSE_CODE);
    return true;
}

}  // namespace Vorn::Module::Timeline
