/*
 * Covers the shell log from the single line up to the installed writer. FormatShellLogLine,
 * ShellLogFilter and ReadLogLevelOption are checked on their own with fixed input. The fixture
 * tests then go through InitShellLogging and LogShellEvent and compare what arrives in
 * quorlet.log. The writer is shared by the whole process, so it has to be removed before another
 * test can install its own.
 */
#include <gtest/gtest.h>

#include "shell/core/ShellLog.h"
#include "tests/shell/support/ShellTestSupport.h"

using namespace Vorn::Shell;
using ShellTest::HasEvent;
using ShellTest::LogEvents;

namespace {

// 2026-10-23T10:22:21.123456Z
std::chrono::system_clock::time_point SampleTime()
{
    using namespace std::chrono;
    // 1792750941 seconds are 20749 whole days, which lead to 2026-10-23, and 37341 seconds, which
    // are 10:22:21.
    return system_clock::time_point(seconds(1792750941) + microseconds(123456));
}

// Each test has its own folder and starts with no writer installed; one left over would make
// InitShellLogging return null.
class ShellLogFixture : public ::testing::Test {
protected:
    void SetUp() override { UninstallShellLogForTesting(); }
    void TearDown() override { UninstallShellLogForTesting(); }
    // The expected lines hold no time stamp and no target, so the tests don't depend on the clock.
    std::vector<std::string> Events() const { return LogEvents(dir.Path() / "quorlet.log"); }

    ShellTest::TempDir dir;
};

}  // namespace

// The level is padded on the left to five characters, hence two blanks before INFO and WARN but
// one before ERROR. Number fields stand bare and Text fields are quoted and escaped. Display
// fields are written as they are, so "exit code: 3" keeps its blanks without quotes.
TEST(ShellLogLine, MatchesTheLineFormatExactly)
{
    EXPECT_EQ(FormatShellLogLine(SampleTime(), ShellLogLevel::Info, "quorlet_platform", "app_start", {}),
              "2026-10-23T10:22:21.123456Z  INFO quorlet_platform: event=\"app_start\"\n");
    EXPECT_EQ(FormatShellLogLine(SampleTime(), ShellLogLevel::Error, "quorlet_platform", "backend_start_failed",
                                 {LogField::Number("port", 9000), LogField::Text("reason", "exited_before_ready"),
                                  LogField::Display("status", "exit code: 3")}),
              "2026-10-23T10:22:21.123456Z ERROR quorlet_platform: event=\"backend_start_failed\" port=9000 "
              "reason=\"exited_before_ready\" status=exit code: 3\n");
    EXPECT_EQ(FormatShellLogLine(SampleTime(), ShellLogLevel::Warn, "quorlet_platform", "x", {}),
              "2026-10-23T10:22:21.123456Z  WARN quorlet_platform: event=\"x\"\n");
    EXPECT_EQ(FormatShellLogLine(SampleTime(), ShellLogLevel::Debug, "quorlet_platform", "x",
                                 {LogField::Text("resource_name", "a\"b\\c\n")}),
              "2026-10-23T10:22:21.123456Z DEBUG quorlet_platform: event=\"x\" resource_name=\"a\\\"b\\\\c\\n\"\n");
}

TEST(ShellLogLine, KeepsSixDigitsOfMicrosecondsAtWholeSeconds)
{
    using namespace std::chrono;
    const auto time = system_clock::time_point(seconds(1792750941) + microseconds(7));
    // The stamp takes 27 characters and the blank after it makes 28. Seven microseconds must
    // appear as .000007; without the leading zeros they would read as 0.7 seconds.
    EXPECT_EQ(FormatShellLogLine(time, ShellLogLevel::Info, "quorlet_platform", "e", {}).substr(0, 28),
              "2026-10-23T10:22:21.000007Z ");
}

// The target has to match as a whole, so a longer name with the same beginning is refused, even
// for errors. The switch opens DEBUG and nothing below it: TRACE stays out in both positions.
TEST(ShellLogFilterTest, AdmitsOnlyTheShellTargetAndDebugOnlyWhenSwitched)
{
    LogLevelSwitch info(false);
    LogLevelSwitch debug(true);
    EXPECT_TRUE(ShellLogFilter("quorlet_platform", ShellLogLevel::Error, info));
    EXPECT_TRUE(ShellLogFilter("quorlet_platform", ShellLogLevel::Info, info));
    EXPECT_FALSE(ShellLogFilter("quorlet_platform", ShellLogLevel::Debug, info));
    EXPECT_TRUE(ShellLogFilter("quorlet_platform", ShellLogLevel::Debug, debug));
    EXPECT_FALSE(ShellLogFilter("quorlet_platform", ShellLogLevel::Trace, debug));
    EXPECT_FALSE(ShellLogFilter("webkit", ShellLogLevel::Error, debug));
    EXPECT_FALSE(ShellLogFilter("quorlet_platform_extra", ShellLogLevel::Error, debug));
}

TEST(ShellLogOption, FirstOptionDecides)
{
    struct Case {
        std::vector<std::string> args;
        ShellLogLevel level;
        bool fromCommandLine;
        bool valid;
    };
    // Values are matched exactly, including case. A bad one gives Info but still counts as coming
    // from the command line. The first option settles the matter: "bad" before "DEBUG" is invalid,
    // while "DEBUG" before "bad" is valid and the second is never judged.
    const std::vector<Case> cases = {
        {{}, ShellLogLevel::Info, false, true},
        {{"--other", "x"}, ShellLogLevel::Info, false, true},
        {{"--log-level=DEBUG"}, ShellLogLevel::Debug, true, true},
        {{"--log-level=INFO"}, ShellLogLevel::Info, true, true},
        {{"--log-level=debug"}, ShellLogLevel::Info, true, false},
        {{"--log-level="}, ShellLogLevel::Info, true, false},
        {{"--log-level=TRACE"}, ShellLogLevel::Info, true, false},
        {{"--log-level=bad", "--log-level=DEBUG"}, ShellLogLevel::Info, true, false},
        {{"--log-level=DEBUG", "--log-level=bad"}, ShellLogLevel::Debug, true, true},
        {{"--log-level=DEB\xff"}, ShellLogLevel::Info, true, false},
    };
    for (const Case& c : cases) {
        const LogLevelOption option = ReadLogLevelOption(c.args);
        // front() must not be called on an empty list, which is the first case.
        const std::string label = c.args.empty() ? "<none>" : c.args.front();
        EXPECT_EQ(option.level, c.level) << label;
        EXPECT_EQ(option.fromCommandLine, c.fromCommandLine) << label;
        EXPECT_EQ(option.valid, c.valid) << label;
    }
}

TEST_F(ShellLogFixture, DefaultStartLogsInfoFromDefaultAndDropsDebug)
{
    auto levelSwitch = InitShellLogging(dir.Path(), {});
    ASSERT_NE(levelSwitch, nullptr);
    // Dropped without a trace at the default level, as the exact list below shows.
    LogShellEvent(ShellLogLevel::Debug, "hidden_event");
    LogShellEvent(ShellLogLevel::Info, "shown_event", {LogField::Number("port", 9000)});
    EXPECT_EQ(Events(), (std::vector<std::string>{"INFO event=\"logging_initialized\" level=\"INFO\" source=\"default\"",
                                                  "INFO event=\"shown_event\" port=9000"}));
}

TEST_F(ShellLogFixture, DebugOptionAdmitsDebugEvents)
{
    auto levelSwitch = InitShellLogging(dir.Path(), {"--log-level=DEBUG"});
    ASSERT_NE(levelSwitch, nullptr);
    LogShellEvent(ShellLogLevel::Debug, "resource_read_succeeded");
    EXPECT_EQ(Events(), (std::vector<std::string>{
                            "INFO event=\"logging_initialized\" level=\"DEBUG\" source=\"command_line\"",
                            "DEBUG event=\"resource_read_succeeded\""}));
}

// A bad option doesn't stop logging. The warning is written first, then the usual start line,
// whose source is still the command line although the level is the fallback.
TEST_F(ShellLogFixture, InvalidOptionWarnsThenRunsAtInfo)
{
    auto levelSwitch = InitShellLogging(dir.Path(), {"--log-level=debug"});
    ASSERT_NE(levelSwitch, nullptr);
    EXPECT_FALSE(levelSwitch->DebugEnabled());
    EXPECT_EQ(Events(), (std::vector<std::string>{
                            "WARN event=\"log_level_option_invalid\" source=\"command_line\" reason=\"invalid_value\"",
                            "INFO event=\"logging_initialized\" level=\"INFO\" source=\"command_line\""}));
}

// The result tells whether the level changed, and a repeated request writes nothing. The change is
// logged at INFO, so the line appears whichever way the switch goes.
TEST_F(ShellLogFixture, SwitchingLevelLogsOnlyRealChanges)
{
    auto levelSwitch = InitShellLogging(dir.Path(), {});
    ASSERT_NE(levelSwitch, nullptr);
    EXPECT_TRUE(SetShellLogLevel(*levelSwitch, ShellLogLevel::Debug));
    EXPECT_FALSE(SetShellLogLevel(*levelSwitch, ShellLogLevel::Debug));
    LogShellEvent(ShellLogLevel::Debug, "now_visible");
    EXPECT_TRUE(SetShellLogLevel(*levelSwitch, ShellLogLevel::Info));
    LogShellEvent(ShellLogLevel::Debug, "hidden_again");
    EXPECT_EQ(Events(), (std::vector<std::string>{"INFO event=\"logging_initialized\" level=\"INFO\" source=\"default\"",
                                                  "INFO event=\"log_level_changed\" level=\"DEBUG\"",
                                                  "DEBUG event=\"now_visible\"",
                                                  "INFO event=\"log_level_changed\" level=\"INFO\""}));
}

TEST_F(ShellLogFixture, AppendsToAnExistingFile)
{
    // Written before logging starts, so a writer that emptied the file on opening would lose this
    // line.
    ShellTest::WriteFile(dir.Path() / "quorlet.log", "earlier line\n");
    ASSERT_NE(InitShellLogging(dir.Path(), {}), nullptr);
    const auto events = Events();
    // The earlier line and the start line of this run.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "earlier line");
}

// A folder that doesn't exist isn't created. That failure leaves no writer behind, so the event
// after it is dropped and the next start succeeds. The third start is refused because the second
// one's writer is still installed.
TEST_F(ShellLogFixture, FailsWhenTheFolderIsNotWritableOrAWriterExists)
{
    EXPECT_EQ(InitShellLogging(dir.Path() / "missing" / "folder", {}), nullptr);
    LogShellEvent(ShellLogLevel::Error, "goes_nowhere");

    ASSERT_NE(InitShellLogging(dir.Path(), {}), nullptr);
    EXPECT_EQ(InitShellLogging(dir.Path(), {}), nullptr);
    // Just the start line of the successful call: neither the dropped event nor the refused start
    // has added one.
    EXPECT_EQ(Events().size(), 1u);
}
