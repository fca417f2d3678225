#include "modules/global/SetBaselineHandler.h"

#include "database/ComparisonReadAhead.h"
#include "framework/WsSession.h"
#include "modules/global/BaselineContext.h"
#include "modules/global/BaselineTypeRules.h"
#include "modules/global/CopyStrategyConfigToBaseline.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/project/ImportGeneration.h"

namespace Vorn::Module {

namespace {

// The baseline's own ranks are never compared with it, and a comparison is read for the
// baseline set now only.
const ReadAhead::BaselineIdsRegistration BASELINE_IDS([](const std::string& id) {
    return Global::BaselineContext::Instance().IsBaselineFileId(id);
});

}  // namespace

ProjectTypeEnum SetBaselineHandler::ParserKindOf(int32_t projectType)
{
    return KindOfStoredCode(projectType);
}

std::string SetBaselineHandler::FailureMessage(const Global::BaselineInfo& info)
{
    return info.errorMessage.empty() ? "Set baseline failed." : info.errorMessage;
}

void SetBaselineHandler::FillResponse(const Global::BaselineInfo& info, Protocol::BaselineSettingResponse& response)
{
    response.rankId = info.rankId;
    response.cardId = info.cardId.empty() ? info.rankId : info.cardId;
    response.host = info.host;
    response.cardName = info.cardName;
    response.errorMessage = info.errorMessage;
    response.dbPath = info.dbPath;
    response.filePath = info.filePath;
    response.isCluster = info.isCluster;
    response.isFtrace = info.isFtrace;
}

bool SetBaselineHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::BaselineSettingRequest&>(*request);
    auto response = std::make_unique<Protocol::BaselineSettingResponse>();
    SetBaseResponse(typed, *response);
    if (typed.projectName.empty() || typed.filePath.empty()) {
        response->errorMessage = "Set baseline failed, project name or filepath can't be empty!";
        const std::string message = response->errorMessage;
        SendResponse(std::move(response), false, message, GLOBAL_RESPONSE_CODE);
        return false;
    }
    Global::BaselineInfo info;
    info.baselineClusterPath = typed.baselineClusterPath;
    info.filePath = typed.filePath;
    // The comparisons read ahead against the old baseline end before it goes, and none starts
    // while it goes (no baseline is announced meanwhile); the new one's start once its parse
    // has ended.
    auto& readAhead = ReadAhead::ComparisonReadAhead::Instance();
    const ProjectName openProject(typed.Protocol::Request::projectName);
    readAhead.Announce(openProject, "");
    const bool done = SetBaseline(typed, info);
    readAhead.Announce(openProject,
                       done && info.errorMessage.empty() ? (info.cardId.empty() ? info.rankId : info.cardId) : "");
    FillResponse(info, *response);
    // A failure's reason goes in the body, as the front end reads it, and in the message.
    SendResponse(std::move(response), done, done ? "" : FailureMessage(info), GLOBAL_RESPONSE_CODE);
    // The event waits for every parse, the baseline's among them: on the final-task pool, so the
    // requests after this one are not held behind that wait.
    QueueAllParseSuccessEvent();
    return done;
}

bool SetBaselineHandler::SetBaseline(const Protocol::BaselineSettingRequest& request, Global::BaselineInfo& info)
{
    // From the end of the old baseline to the new one's registrations, a compare view waits: it
    // reads one or the other, never what lies between.
    const Global::BaselineContext::Change change(Global::BaselineContext::Instance());
    Global::CancelCurrentBaseline(true, change);
    // The request's own project name (the base field) names the project that is open.
    const auto baselineEntries = manager.QueryProjectExplorerInfo(request.projectName, {});
    const auto currentEntries = manager.QueryProjectExplorerInfo(request.Protocol::Request::projectName, {});
    if (baselineEntries.empty() || currentEntries.empty()) {
        info.errorMessage = "The project does not exist, baseline setting failed.";
        return false;
    }
    if (!Global::CheckBaselineTypes(baselineEntries, currentEntries, info.errorMessage, request.filePath)) {
        return true;  // the refusal travels in errorMessage only
    }
    const int32_t projectType = Global::ProjectExplorerManager::GetCommonProjectType(baselineEntries);
    info.isCluster = Global::IsClusterBaseline(projectType, baselineEntries, request.filePath);
    if (info.isCluster) {
        Global::BaselineContext::Instance().SetBaselineText(info.baselineClusterPath);
    }
    GetProjectParser(ParserKindOf(projectType))->ParseBaseline(baselineEntries.front(), info);
    if (info.isCluster) {
        Global::CopyStrategyConfigToBaseline(request.currentClusterPath);
    }
    return true;
}

}  // namespace Vorn::Module
