#pragma once
// "global/setBaseline": makes one file or one cluster of a recorded project the baseline
// the open project is compared against. The previous baseline ends first, whatever
// follows. Answers (body: rankId, cardId, host, cardName, isCluster, errorMessage, dbPath,
// isFtrace); a failure's errorMessage is its message too:
//   no "projectName" or "filePath"          failure, "Set baseline failed, project name or filepath can't be empty!"
//                                           (the previous baseline stays)
//   either project has no parse files       failure, "The project does not exist, baseline setting failed."
//   a type rule refuses (BaselineTypeRules)  success, the rule's text in errorMessage
//   otherwise                                success with what the project's parser reported
// The one synchronous Global command: it runs on the request lane, so later requests wait for
// the change; the all-parsed event, which waits for every parse, goes out from the final-task
// pool.

#include <cstdint>
#include <string>

#include "modules/global/BaselineInfo.h"
#include "modules/global/GlobalHandler.h"
#include "modules/global/ProjectExplorerManager.h"
#include "modules/import/ProjectTypeEnum.h"
#include "protocol/GlobalMessages.h"

namespace Vorn::Module {

class SetBaselineHandler : public ProjectExplorerHandler {
public:
    using ProjectExplorerHandler::ProjectExplorerHandler;

    // Returns the success flag it sent.
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // The work of a choice: fills `info` and returns the success flag of the answer.
    bool SetBaseline(const Protocol::BaselineSettingRequest& request, Global::BaselineInfo& info);

    // Visible for testing. The parser kind that parses a baseline of a project type code.
    static ProjectTypeEnum ParserKindOf(int32_t projectType);
    // Visible for testing. The answer's fields; cardId repeats rankId when the parser left it empty.
    static void FillResponse(const Global::BaselineInfo& info, Protocol::BaselineSettingResponse& response);
    // The message of a failed choice: its errorMessage, or a plain failure when it has none.
    static std::string FailureMessage(const Global::BaselineInfo& info);
};

}  // namespace Vorn::Module
