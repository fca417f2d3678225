#include "modules/memory/QueryMemoryStaticOperatorSizeHandler.h"

#include "common/ParamCheck.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Memory {

namespace {

constexpr int32_t SIZE_QUERY_ERROR = 3119;
constexpr CompareCodes SIZE_CODES{3120, 3121};

}  // namespace

QueryMemoryStaticOperatorSizeHandler::QueryMemoryStaticOperatorSizeHandler()
    : MemoryRequestHandler(CMD_MEMORY_VIEW_STATIC_OP_MEMORY_SIZE)
{
}

bool QueryMemoryStaticOperatorSizeHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::MemoryStaticOperatorSizeRequest&>(*request);
    auto response = std::make_unique<Protocol::MemoryStaticOperatorSizeResponse>();
    SetBaseResponse(typed, *response);
    std::string error;
    if (!CheckPathParamText(typed.rankId, error) || !CheckParamTextAllowEmpty(typed.graphId, error)) {
        return SendFailure(std::move(response), PARAMETER_ERROR);
    }
    const MemoryDatabaseHandle database = OpenRank(RankId(typed.rankId));
    if (database == nullptr) {
        return SendFailure(std::move(response));
    }
    if (typed.isCompare) {
        if (!QueryCompareSizes(typed, *database, *response)) {
            return SendFailure(std::move(response));
        }
    } else if (!database->QueryStaticOperatorSize(typed, response->minSize, response->maxSize)) {
        return SendFailure(std::move(response), SIZE_QUERY_ERROR);
    }
    RoundOutwards(response->minSize, response->maxSize);
    return SendSuccess(std::move(response));
}

bool QueryMemoryStaticOperatorSizeHandler::QueryCompareSizes(Protocol::MemoryStaticOperatorSizeRequest& params,
                                                             VirtualMemoryDataBase& database,
                                                             Protocol::MemoryStaticOperatorSizeResponse& response) const
{
    return RunCompareSizeBounds(
        command, params.rankId, database, nullptr, SIZE_CODES,
        [&](VirtualMemoryDataBase& side, double& minimum, double& maximum) {
            return side.QueryStaticOperatorSize(params, minimum, maximum);
        },
        response.minSize, response.maxSize);
}

}  // namespace Vorn::Module::Memory
