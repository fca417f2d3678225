/*
 * Gives the operator handlers their common settings, the module's error texts and uniform log
 * lines for failed lookups. A reporter supplies the step, summary, cause and suggestion,
 * FormatErrorLog joins them with the caller's context, and WriteFailureLine records the result.
 * Logging and SetRequestError are independent: a reporter does not set the request's error, so a
 * handler that wants both has to call both.
 */
#include "modules/operator/OperatorRequestHandler.h"

#include "framework/ServerLog.h"
#include "protocol/OperatorMessages.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Operator {

using Server::ServerLog;

namespace {

void WriteFailureLine(LogLevel level, const std::string& line)
{
    // The finished line goes in as an argument, not as the format, so a percent sign in a rank id
    // or a group is not read as format text.
    ServerLog::Instance()->Record(level, "%", line);
}

}  // namespace

OperatorRequestHandler::OperatorRequestHandler()
{
    moduleName = MODULE_OPERATOR;
    isAsync = false;
}

// Returns true without touching the request, so a derived handler that lacks an override would
// report true with no answer made.
bool OperatorRequestHandler::HandleRequest(std::unique_ptr<Protocol::Request>& /*request*/)
{
    return true;
}

const std::map<int, std::string>& ErrorCodeMessages()
{
    // A local static is initialised once even when several threads arrive together, and being
    // const it can then be read without a lock. The returned reference stays valid until the
    // program ends.
    static const std::map<int, std::string> messages = {
        {1101, "Request parameter exception"},
        {2001, "Failed to get device id"},
        {2102, "Failed to get csvHandle"},
        {2103, "Failed to get baseline id"},
        {3101, "Failed to query operator duration info"},
        {3102, "Failed to query operator statistic info"},
        {3103, "Failed to query operator detail info"},
        {3104, "Failed to query operator more info"},
        {3105, "Failed to query all operator statistic info"},
        {3106, "Failed to query all operator detail info"},
    };
    return messages;
}

std::string GetErrorMessage(int code)
{
    const auto& messages = ErrorCodeMessages();
    const auto it = messages.find(code);
    // Code 3102 gives "Failed to query operator statistic info", while 9999 is not in the table
    // and gives the fallback text.
    return it == messages.end() ? "Unknown error code" : it->second;
}

void SetRequestError(int code)
{
    // A code outside the table is still recorded with its own number, paired with the fallback
    // text.
    ModuleRequestHandler::SetRequestContextError({code, GetErrorMessage(code)});
}

std::string FormatErrorLog(const std::string& operation, const std::string& step, const std::string& summary,
                           const std::string& context, const std::string& cause, const std::string& suggestion)
{
    // The full stops after the summary and at the end are added here, so callers pass their texts
    // without one. With the context "rankId=0, group=unknown" the middle reads "summary. rankId=0,
    // group=unknown, cause=".
    std::string line = "[Operator][" + operation + "][" + step + "] " + summary + ". ";
    if (!context.empty()) {
        line += context + ", ";
    }
    return line + "cause=" + cause + ", suggestion=" + suggestion + ".";
}

std::string BuildRequestLogContext(const std::string& rankId, const std::string& group)
{
    // The group is normalised before it is logged, whereas the rank id appears exactly as
    // received.
    return "rankId=" + rankId + ", group=" + Protocol::NormalizeOperatorGroup(group);
}

std::string BuildCompareLogContext(const std::string& rankId, const std::string& group, bool isCompare)
{
    // The parentheses are needed: + binds tighter than ?:, so without them the joined string would
    // become the condition.
    return BuildRequestLogContext(rankId, group) + ", isCompare=" + (isCompare ? "true" : "false");
}

void LogResolveDeviceFailure(const std::string& operation, const std::string& context)
{
    WriteFailureLine(LogLevel::ERROR,
                     FormatErrorLog(operation, "ResolveDevice", "Failed to resolve deviceId", context,
                                    "no device mapping was found",
                                    "Check whether the rank information was parsed successfully"));
}

void LogGetDatabaseFailure(const std::string& operation, const std::string& context, bool asError)
{
    // The caller chooses only the level; the text is the same for both.
    WriteFailureLine(asError ? LogLevel::ERROR : LogLevel::WARN,
                     FormatErrorLog(operation, "GetDatabase", "Operator database is unavailable", context,
                                    "no summary database was found",
                                    "Check whether the profiling data was imported and parsed successfully"));
}

void LogResolveBaselineFailure(const std::string& operation, const std::string& context)
{
    WriteFailureLine(LogLevel::ERROR,
                     FormatErrorLog(operation, "ResolveBaseline", "Failed to resolve baseline", context,
                                    "baseline is not configured",
                                    "Configure a baseline and wait for parsing to finish"));
}

void LogResolveBaselineDeviceFailure(const std::string& operation, const std::string& context)
{
    WriteFailureLine(LogLevel::ERROR,
                     FormatErrorLog(operation, "ResolveBaselineDevice", "Failed to resolve baseline deviceId", context,
                                    "no baseline device mapping was found",
                                    "Check whether the baseline rank information was parsed successfully"));
}

void LogGetBaselineDatabaseFailure(const std::string& operation, const std::string& context)
{
    // Logged as a warning, unlike the two baseline lookups above, which log errors.
    WriteFailureLine(LogLevel::WARN,
                     FormatErrorLog(operation, "GetBaselineDatabase", "Baseline database is unavailable", context,
                                    "no baseline summary database was found",
                                    "Re-import or reparse the baseline data"));
}

void LogInvalidRequest(const std::string& operation, const std::string& cause)
{
    // No context is passed, so the cause follows the summary directly. Unlike in the other
    // reporters, the cause comes from the caller.
    WriteFailureLine(LogLevel::WARN, FormatErrorLog(operation, "ValidateRequest", "Invalid request parameters", "",
                                                    cause, "Check the request parameters and retry"));
}

}  // namespace Vorn::Module::Operator
