/*
 * Checks one text parameter for the source handlers. The caller decides whether empty text may
 * pass, and on false finds the reason in `error` to put into its answer.
 */
#include "modules/source/SourceRequestHandler.h"

#include "common/ParamCheck.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Source {

bool SourceRequestHandler::CheckParam(const Protocol::Request& request, const std::string& text, bool allowEmpty,
                                      std::string& error)
{
    const bool passed = allowEmpty ? CheckParamTextAllowEmpty(text, error) : CheckParamText(text, error);
    if (!passed) {
        Server::ServerLog::Error("Parameter of command ", request.command, "is invalid, error:", error);
    }
    return passed;
}

}  // namespace Vorn::Module::Source
