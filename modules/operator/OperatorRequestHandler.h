#pragma once
// What every handler of the "operator" module shares: the handler base, the module's error
// table, the error-log line and the reporters of a failed lookup.
//
//   FormatErrorLog("QueryDetail", "GetBaselineDatabase", "Baseline database is unavailable", "",
//                  "no baseline summary database was found", "Re-import or reparse the baseline data")
//   -> "[Operator][QueryDetail][GetBaselineDatabase] Baseline database is unavailable. cause=no
//       baseline summary database was found, suggestion=Re-import or reparse the baseline data."

#include <map>
#include <memory>
#include <string>

#include "framework/BaseModule.h"

namespace Vorn::Module::Operator {

// Base of the six handlers: module "operator", run on the request lane one request after
// another (not asynchronous).
class OperatorRequestHandler : public ModuleRequestHandler {
public:
    OperatorRequestHandler();
    // Does nothing: every handler brings its own.
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// Error code -> message; built on first use, read only afterwards.
const std::map<int, std::string>& ErrorCodeMessages();
// The code's message, "Unknown error code" for a code outside the table.
std::string GetErrorMessage(int code);
// Records {code, message} as the error of the request handled on this thread.
void SetRequestError(int code);

// "[Operator][op][step] summary. context, cause=..., suggestion=..." (no "context, " when
// the context is empty).
std::string FormatErrorLog(const std::string& operation, const std::string& step, const std::string& summary,
                           const std::string& context, const std::string& cause, const std::string& suggestion);

// "rankId=<rankId>, group=<group or unknown>".
std::string BuildRequestLogContext(const std::string& rankId, const std::string& group);
// The same + ", isCompare=true|false".
std::string BuildCompareLogContext(const std::string& rankId, const std::string& group, bool isCompare);

// One line each when a lookup fails; they only log.
void LogResolveDeviceFailure(const std::string& operation, const std::string& context);
// Error level when `asError`, else warning.
void LogGetDatabaseFailure(const std::string& operation, const std::string& context, bool asError);
void LogResolveBaselineFailure(const std::string& operation, const std::string& context);
void LogResolveBaselineDeviceFailure(const std::string& operation, const std::string& context);
void LogGetBaselineDatabaseFailure(const std::string& operation, const std::string& context);
// A refused request: warning "[Operator][op][ValidateRequest] Invalid request parameters. cause=..."
void LogInvalidRequest(const std::string& operation, const std::string& cause);

}  // namespace Vorn::Module::Operator
