/*
 * Answers a request for dump events: once StartChecked has yielded a database, QueryEvents fills
 * the rows and returns the total, and two flags tell which call stack columns the database has.
 */
#include "modules/leaks/QueryLodrinEventHandler.h"

#include <utility>

#include "modules/leaks/LodrinDatabase.h"
#include "protocol/LodrinMessages.h"

namespace Vorn::Module::Lodrin {

bool QueryLodrinEventHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::LodrinEventRequest&>(*request);
    auto response = std::make_unique<Protocol::LodrinEventResponse>();
    const auto database = StartChecked(typed, typed.params, response, "Get lodrin database failed when querying events table.");
    if (!database) {
        return false;
    }
    const int64_t total = database->QueryEvents(typed.params, response->events);
    // A negative total signals a failed query; 0 is a valid answer without matches.
    if (total < 0) {
        return Fail(std::move(response), "Failed to query events table using params: Prepare sql failed.");
    }
    response->total = total;
    // Both flags come from the database's columns, not from the rows of this page.
    response->hasCallStackC = database->HasCStackColumn();
    response->hasCallStackPython = database->HasPythonStackColumn();
    return Succeed(std::move(response));
}

}  // namespace Vorn::Module::Lodrin
