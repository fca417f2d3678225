#include "modules/memory/QueryMemoryOperatorSizeHandler.h"

#include "common/ParamCheck.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Memory {

namespace {

constexpr int32_t SIZE_QUERY_ERROR = 3109;
constexpr CompareCodes SIZE_CODES{3110, 3111};

bool CheckSizeParams(const Protocol::MemoryOperatorSizeRequest& params)
{
    std::string error;
    if (!CheckPathParamText(params.rankId, error) || !CheckParamTextAllowEmpty(params.deviceId, error)) {
        return false;
    }
    if (params.type != "Overall" && params.type != "Stream") {
        return false;
    }
    return !(params.isCompare && params.type == "Stream");
}

}  // namespace

QueryMemoryOperatorSizeHandler::QueryMemoryOperatorSizeHandler() : MemoryRequestHandler(CMD_MEMORY_VIEW_OPERATOR_SIZE)
{
}

bool QueryMemoryOperatorSizeHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::MemoryOperatorSizeRequest&>(*request);
    auto response = std::make_unique<Protocol::MemoryOperatorSizeResponse>();
    SetBaseResponse(typed, *response);
    if (!CheckSizeParams(typed)) {
        return SendFailure(std::move(response), PARAMETER_ERROR);
    }
    const MemoryDatabaseHandle database = OpenRankDevice(RankId(typed.rankId), typed.deviceId);
    if (database == nullptr) {
        return SendFailure(std::move(response));
    }
    if (typed.isCompare) {
        if (!QueryCompareSizes(typed, *database, *response)) {
            return SendFailure(std::move(response));
        }
    } else if (!database->QueryOperatorSize(typed, response->minSize, response->maxSize)) {
        return SendFailure(std::move(response), SIZE_QUERY_ERROR);
    }
    RoundOutwards(response->minSize, response->maxSize);
    return SendSuccess(std::move(response));
}

bool QueryMemoryOperatorSizeHandler::QueryCompareSizes(Protocol::MemoryOperatorSizeRequest& params,
                                                       VirtualMemoryDataBase& database,
                                                       Protocol::MemoryOperatorSizeResponse& response) const
{
    return RunCompareSizeBounds(
        command, params.rankId, database, &params.deviceId, SIZE_CODES,
        [&](VirtualMemoryDataBase& side, double& minimum, double& maximum) {
            return side.QueryOperatorSize(params, minimum, maximum);
        },
        response.minSize, response.maxSize);
}

}  // namespace Vorn::Module::Memory
