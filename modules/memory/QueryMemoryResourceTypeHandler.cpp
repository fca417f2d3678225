#include "modules/memory/QueryMemoryResourceTypeHandler.h"

#include "common/ParamCheck.h"
#include "protocol/MemoryMessages.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Memory {

namespace {

constexpr int32_t TYPE_QUERY_ERROR = 3112;

}  // namespace

QueryMemoryResourceTypeHandler::QueryMemoryResourceTypeHandler()
    : MemoryRequestHandler(CMD_MEMORY_VIEW_RESOURCE_TYPE)
{
}

bool QueryMemoryResourceTypeHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::MemoryResourceTypeRequest&>(*request);
    auto response = std::make_unique<Protocol::MemoryResourceTypeResponse>();
    SetBaseResponse(typed, *response);
    std::string error;
    if (!CheckPathParamText(typed.rankId, error)) {
        return SendFailure(std::move(response), PARAMETER_ERROR);
    }
    // A rank without memory data is this query's failure, not a database one.
    const MemoryDatabaseHandle database = FindMemoryDatabase(RankId(typed.rankId));
    if (database == nullptr || !database->QueryMemoryResourceType(response->type)) {
        return SendFailure(std::move(response), TYPE_QUERY_ERROR);
    }
    return SendSuccess(std::move(response));
}

}  // namespace Vorn::Module::Memory
