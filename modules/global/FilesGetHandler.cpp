#include "modules/global/FilesGetHandler.h"

#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/global/FolderListing.h"
#include "protocol/GlobalMessages.h"

namespace Vorn::Module::Global {

bool FilesGetHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    Server::ServerLog::Info("Files get start");
    auto& typed = dynamic_cast<Protocol::FilesGetRequest&>(*request);
    auto response = std::make_unique<Protocol::FilesGetResponse>();
    SetBaseResponse(typed, *response);
    response->path = typed.path;
    ListFolderChildren(typed.path, response->childrenFolders, response->childrenFiles, response->exist);
    SendResponse(std::move(response), true, "", GLOBAL_RESPONSE_CODE);
    return true;
}

}  // namespace Vorn::Module::Global
