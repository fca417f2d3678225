/*
 * Gives the leak handlers their database lookup and their two ways of answering, each of which
 * uses up the response it is given.
 */
#include "modules/leaks/LodrinRequestHandler.h"

#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/leaks/LodrinDatabase.h"
#include "modules/leaks/LodrinDatabases.h"

namespace Vorn::Module::Lodrin {

std::shared_ptr<FullDb::LodrinDatabase> LodrinRequestHandler::OpenLeakDatabase()
{
    auto database = Timeline::CreateLodrinDatabase("");
    // A database object that exists but is not open counts as none, so callers need to test only
    // for null.
    if (!database || !database->IsOpen()) {
        return nullptr;
    }
    return database;
}

bool LodrinRequestHandler::Fail(std::unique_ptr<Protocol::Response> response, const std::string& message)
{
    SendResponse(std::move(response), false, message, RESPONSE_CODE);
    return false;
}

void LodrinRequestHandler::LogError(const std::string& text)
{
    // StartChecked passes an empty text by default, which logs nothing.
    if (!text.empty()) {
        Server::ServerLog::Error(text);
    }
}

bool LodrinRequestHandler::Succeed(std::unique_ptr<Protocol::Response> response)
{
    SendResponse(std::move(response), true, "", RESPONSE_CODE);
    return true;
}

}  // namespace Vorn::Module::Lodrin
