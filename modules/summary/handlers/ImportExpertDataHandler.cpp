/*
 * Checks the texts of an import request, passes them to ExpertDataService and answers with the
 * outcome.
 */
#include "modules/summary/handlers/ImportExpertDataHandler.h"

#include <string>

#include "common/ParamCheck.h"
#include "modules/summary/expert/ExpertDataService.h"
#include "modules/summary/handlers/SummaryHandlerSupport.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

bool ImportExpertDataHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto* import = RequestAs<Protocol::ImportExpertDataRequest>(request);
    // Leaves before an answer exists, since NewAnswer needs the typed request.
    if (import == nullptr) {
        return false;
    }
    auto response = NewAnswer<Protocol::ImportExpertDataResponse>(*import);
    // Shared by the three checks, which stop at the first text refused.
    std::string error;
    // The file and the cluster are paths: any path the file system accepts.
    if (!CheckPathParamText(import->filePath, error) || !CheckParamText(import->version, error) ||
        !CheckPathParamText(import->clusterPath, error)) {
        return AnswerParamsError(std::move(response));
    }
    // Takes the service's message; the answer itself is built from the boolean alone.
    std::string importError;
    const bool imported =
        ExpertDataService::ImportExpertData(import->filePath, import->version, importError, import->clusterPath);
    return Answer(std::move(response), imported);
}

}  // namespace Vorn::Module::Summary
