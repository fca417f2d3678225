#pragma once
// "import/action": opens a new path (action 1) or re-imports a stored project (action 0).
// The reply is sent before any parse event of the import: the parsers' tasks wait for the
// import-responded flag, which is set again on every path once the reply has gone out.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/ProjectExplorerInfo.h"
#include "modules/import/ProjectTypeEnum.h"
#include "modules/timeline/TimelineRequestHandler.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

class ImportActionHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // The candidate kinds of `path`, in increasing order; PROJECT_TYPE_NOT_RECOGNISED alone
    // when nothing matches.
    static std::vector<ProjectTypeEnum> DetectProjectTypes(const std::string& path);
    // The kind a stored project type code is parsed as.
    static ProjectTypeEnum KindOfStoredType(int64_t storedType);

private:
    bool ImportProject(Protocol::ImportActionRequest& request, std::string& error);
    bool ReimportProject(Protocol::ImportActionRequest& request);
    bool TryImportAsType(ProjectTypeEnum type, Protocol::ImportActionRequest& request,
                         Protocol::ImportActionResponse& response, std::string& error);
    std::optional<Global::ProjectExplorerInfo> BuildProjectInfo(ProjectTypeEnum type,
                                                                Protocol::ImportActionRequest& request,
                                                                std::string& error);
    static void WarnMissingPath(const Global::ProjectExplorerInfo& project);
};

}  // namespace Vorn::Module::Timeline
