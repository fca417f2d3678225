#include "modules/memory/QueryMemoryStaticOperatorSizeHandler.h"

#include "common/ParamCheck.h"
#include "server/SharedNames.h"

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
    if (!CheckParamText(typed.rankId, error) || !CheckParamTextAllowEmpty(typed.graphId, error)) {
        return SendFailure(std::move(response), PARAMETER_ERROR);
    }
    const MemoryDatabaseHandle database = OpenRank(typed.rankId);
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
    double bounds[2][2] = {{0, 0}, {0, 0}};  // [side][min, max]
    const bool read = RunCompareRoadOfCommand(
        command, params.rankId, database, nullptr, SIZE_CODES,
        [&](VirtualMemoryDataBase& side, uint64_t /*offset*/, CompareSide which) {
            double* pair = bounds[which == CompareSide::COMPARE ? 0 : 1];
            return side.QueryStaticOperatorSize(params, pair[0], pair[1]);
        });
    if (!read) {
        return false;
    }
    response.minSize = bounds[0][0] - bounds[1][1];
    response.maxSize = bounds[0][1] - bounds[1][0];
    return true;
}

}  // namespace Vorn::Module::Memory
