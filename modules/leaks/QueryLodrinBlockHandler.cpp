/*
 * Answers a request for memory blocks: StartChecked prepares the response and yields the database,
 * then QueryBlocks fills the rows and returns the count that becomes the total.
 */
#include "modules/leaks/QueryLodrinBlockHandler.h"

#include <utility>

#include "framework/ServerLog.h"
#include "modules/leaks/LodrinDatabase.h"
#include "protocol/LodrinMessages.h"

namespace Vorn::Module::Lodrin {

bool QueryLodrinBlockHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::LodrinMemoryBlockRequest&>(*request);
    auto response = std::make_unique<Protocol::LodrinMemoryBlocksResponse>();
    const auto database = StartChecked(typed, typed.params, response, QUERY_FAILED,
                                       "[Lodrin] Failed to query memory blocks: get database connection failed.");
    if (!database) {
        return false;
    }
    // A negative count means the query failed. It must be caught before the cast below, which
    // would turn -1 into 18446744073709551615.
    const int64_t total = database->QueryBlocks(typed.params, typed.params.isTable, response->blocks);
    if (total < 0) {
        Server::ServerLog::Error("[Lodrin] Failed to query memory blocks: query db failed.");
        return Fail(std::move(response), QUERY_FAILED);
    }
    response->total = static_cast<uint64_t>(total);
    return Succeed(std::move(response));
}

}  // namespace Vorn::Module::Lodrin
