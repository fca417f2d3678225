#include "modules/memory/QueryMemoryOperatorSizeHandler.h"

#include "common/ParamCheck.h"
#include "server/SharedNames.h"

namespace Vorn::Module::Memory {

namespace {

constexpr int32_t SIZE_QUERY_ERROR = 3109;
constexpr CompareCodes SIZE_CODES{3110, 3111};

bool CheckSizeParams(const Protocol::MemoryOperatorSizeRequest& params)
{
    std::string error;
    if (!CheckParamText(params.rankId, error) || !CheckParamTextAllowEmpty(params.deviceId, error)) {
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
    const MemoryDatabaseHandle database = OpenRankDevice(typed.rankId, typed.deviceId);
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
    double bounds[2][2] = {{0, 0}, {0, 0}};  // [side][min, max]
    const bool read = RunCompareRoadOfCommand(
        command, params.rankId, database, &params.deviceId, SIZE_CODES,
        [&](VirtualMemoryDataBase& side, uint64_t /*offset*/, CompareSide which) {
            double* pair = bounds[which == CompareSide::COMPARE ? 0 : 1];
            return side.QueryOperatorSize(params, pair[0], pair[1]);
        });
    if (!read) {
        return false;
    }
    // The extremes of a compare size minus a baseline size.
    response.minSize = bounds[0][0] - bounds[1][1];
    response.maxSize = bounds[0][1] - bounds[1][0];
    return true;
}

}  // namespace Vorn::Module::Memory
