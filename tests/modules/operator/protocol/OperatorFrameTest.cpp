// The frame every operator handler shares: the plug-in, the handler base, the error table,
// the log contexts and the failure reporters.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "modules/operator/OperatorPlugin.h"
#include "modules/operator/OperatorProtocol.h"
#include "modules/operator/OperatorRequestHandler.h"
#include "tests/support/LogCapture.h"

using namespace Vorn::Module::Operator;
using Vorn::LogLevel;
using Vorn::Test::LogCapture;

// Exercises the small pieces that operator handlers share and compares their names, defaults and
// texts exactly. The first test goes from the plug-in to its module and protocol, then through the
// handler base to the error table and the recorded request error. That recorded error outlives a
// single call, so the test clears it before and after use. The log tests first pin how the context
// text is put together, then run each reporter under a log capture and expect one record with a
// fixed level and line.
TEST(OperatorFrame, PluginHandlerBaseAndErrorTable)
{
    OperatorPlugin plugin;
    EXPECT_EQ(plugin.GetName(), "operator");
    const auto module = plugin.CreateModule();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->moduleName, "operator");
    EXPECT_NE(dynamic_cast<Vorn::Protocol::OperatorProtocol*>(plugin.GetProtocolUtil().get()), nullptr);

    OperatorRequestHandler handler;
    EXPECT_EQ(handler.moduleName, "operator");
    EXPECT_FALSE(handler.IsAsync());
    // Stays null, so the base handler must return true without needing a request.
    std::unique_ptr<Vorn::Protocol::Request> request;
    EXPECT_TRUE(handler.HandleRequest(request));

    EXPECT_EQ(ErrorCodeMessages().size(), 10u);
    EXPECT_EQ(GetErrorMessage(1101), "Request parameter exception");
    EXPECT_EQ(GetErrorMessage(3106), "Failed to query all operator detail info");
    EXPECT_EQ(GetErrorMessage(2101), "Unknown error code");
    EXPECT_EQ(GetErrorMessage(9999), "Unknown error code");

    // An error left by an earlier test would also satisfy the has_value check, so the slot is
    // emptied before SetRequestError fills it.
    Vorn::Module::ModuleRequestHandler::ClearRequestContextError();
    SetRequestError(9999);
    const auto recorded = Vorn::Module::ModuleRequestHandler::GetRequestContextError();
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->code, 9999);
    EXPECT_EQ(recorded->message, "Unknown error code");
    Vorn::Module::ModuleRequestHandler::ClearRequestContextError();
}

TEST(OperatorFrame, LogContexts)
{
    EXPECT_EQ(BuildRequestLogContext("3", ""), "rankId=3, group=");
    EXPECT_EQ(BuildRequestLogContext("3", "Operator Type"), "rankId=3, group=Operator Type");
    // Group names match case-sensitively: "operator type" is reported as unknown, while an empty
    // group stays empty.
    EXPECT_EQ(BuildRequestLogContext("3", "operator type"), "rankId=3, group=unknown");
    EXPECT_EQ(BuildCompareLogContext("3", "Operator", true), "rankId=3, group=Operator, isCompare=true");
    EXPECT_EQ(BuildCompareLogContext("3", "x", false), "rankId=3, group=unknown, isCompare=false");
    // Of the two empty arguments, one vanishes together with its separator, while the other still
    // prints its label as "cause=".
    EXPECT_EQ(FormatErrorLog("Op", "Step", "Summary", "", "", "s"), "[Operator][Op][Step] Summary. cause=, suggestion=s.");
}

TEST(OperatorFrame, EachReporterWritesOneLineAtItsLevel)
{
    // The lambdas in the table capture this string by reference, so it has to live until the loop
    // has run them.
    const std::string context = "rankId=0, group=Operator Type";
    // Each call is wrapped in a function so that it runs only once a capture is in place. The two
    // LogGetDatabaseFailure cases with a context show what the last flag does: false gives WARN
    // and true gives ERROR, with the same wording.
    const struct {
        std::function<void()> report;
        LogLevel level;
        std::string line;
    } cases[] = {
        {[&] { LogResolveDeviceFailure("QueryCategory", context); }, LogLevel::ERROR,
         "[Operator][QueryCategory][ResolveDevice] Failed to resolve deviceId. rankId=0, group=Operator Type, "
         "cause=no device mapping was found, suggestion=Check whether the rank information was parsed successfully."},
        {[] { LogGetBaselineDatabaseFailure("QueryDetail", ""); }, LogLevel::WARN,
         "[Operator][QueryDetail][GetBaselineDatabase] Baseline database is unavailable. cause=no baseline summary "
         "database was found, suggestion=Re-import or reparse the baseline data."},
        {[&] { LogGetDatabaseFailure("QueryStatistic", context, false); }, LogLevel::WARN,
         "[Operator][QueryStatistic][GetDatabase] Operator database is unavailable. rankId=0, group=Operator Type, "
         "cause=no summary database was found, suggestion=Check whether the profiling data was imported and parsed "
         "successfully."},
        {[&] { LogGetDatabaseFailure("QueryMoreInfo", context, true); }, LogLevel::ERROR,
         "[Operator][QueryMoreInfo][GetDatabase] Operator database is unavailable. rankId=0, group=Operator Type, "
         "cause=no summary database was found, suggestion=Check whether the profiling data was imported and parsed "
         "successfully."},
        {[] { LogResolveBaselineFailure("QueryStatistic", "c"); }, LogLevel::ERROR,
         "[Operator][QueryStatistic][ResolveBaseline] Failed to resolve baseline. c, cause=baseline is not "
         "configured, suggestion=Configure a baseline and wait for parsing to finish."},
        {[] { LogResolveBaselineDeviceFailure("QueryDetail", "c"); }, LogLevel::ERROR,
         "[Operator][QueryDetail][ResolveBaselineDevice] Failed to resolve baseline deviceId. c, cause=no baseline "
         "device mapping was found, suggestion=Check whether the baseline rank information was parsed successfully."},
        {[] { LogInvalidRequest("QueryCategory", "topK must not be zero."); }, LogLevel::WARN,
         "[Operator][QueryCategory][ValidateRequest] Invalid request parameters. cause=topK must not be zero., "
         "suggestion=Check the request parameters and retry."},
    };
    for (const auto& c : cases) {
        // A new capture for each case, made before the reporter runs, keeps lines of earlier cases
        // out of the count.
        LogCapture log;
        c.report();
        const auto records = log.Records();
        // Stops the test here when nothing was logged, because records[0] is read next.
        ASSERT_EQ(records.size(), 1u) << c.line;
        EXPECT_EQ(records[0].level, c.level) << c.line;
        EXPECT_EQ(records[0].message, c.line);
    }
}
