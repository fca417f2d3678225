/*
 * Tests how the shell builds its start address, which page and web addresses it accepts, and what
 * it does with page messages and dropped files. The fixture starts a log at DEBUG in a temporary
 * folder and gives the handler an opener that only records its argument, so a test can compare
 * both what would be opened and which events were logged, in order. A message from a foreign
 * origin is refused before its text matters; after that the text must match exactly, and a path or
 * address must pass its own check.
 */
#include <gtest/gtest.h>

#include "shell/core/PageMessages.h"
#include "tests/shell/support/ShellTestSupport.h"

using namespace Vorn::Shell;
using ShellTest::LogEvents;

namespace {

const std::string kOwnPage = "morvenic://app/resources/profiler/frontend/index.html?port=9000";

// An empty text or a zero port stands for a detail the launch did not yield.
CompanionLaunchResult Companion(std::string status, uint16_t port, std::string token, std::string version)
{
    CompanionLaunchResult result;
    result.status = std::move(status);
    result.port = port;
    result.capabilityToken = std::move(token);
    result.runtimeVersion = std::move(version);
    return result;
}

// Each test gets its own folder, log and list of opened arguments. The handler's opener captures
// the fixture by pointer, so a handler must not outlive the test that made it.
class PageMessageFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The installed log is shared by the whole process, so one left by an earlier test has to
        // go before a new one is started in this folder.
        UninstallShellLogForTesting();
        levelSwitch = InitShellLogging(dir.Path(), {"--log-level=DEBUG"});
        ASSERT_NE(levelSwitch, nullptr);
    }
    void TearDown() override { UninstallShellLogForTesting(); }

    // The result plays the opener's outcome: 0 means it started, an errno value such as ENOENT
    // that it did not. The argument is recorded either way.
    PageMessageHandler Handler(int openerResult = 0)
    {
        return PageMessageHandler(dir.Path(), levelSwitch, [this, openerResult](const std::string& argument) {
            opened.push_back(argument);
            return openerResult;
        });
    }
    // The events after "logging_initialized".
    std::vector<std::string> Events() const
    {
        auto events = LogEvents(dir.Path() / "quorlet.log");
        // Erasing needs at least one event, which SetUp provides by starting the log.
        events.erase(events.begin());
        return events;
    }

    ShellTest::TempDir dir;
    std::shared_ptr<LogLevelSwitch> levelSwitch;
    std::vector<std::string> opened;
};

}  // namespace

TEST(StartAddressTest, CarriesCompanionDetailsOnlyWhenTheyApply)
{
    const std::string token(64, 'a');
    // Port, token and version are all present, so each gets its parameter after the status.
    EXPECT_EQ(BuildStartAddress(9000, Companion("starting", 9001, token, "22.14.0")),
              "morvenic://app/resources/profiler/frontend/index.html?port=9000&acpStatus=starting&acpPort=9001"
              "&acpCapabilityToken=" + token + "&acpNodeVersion=22.14.0");
    // A zero port and empty texts leave their parameters out altogether instead of adding empty
    // ones.
    EXPECT_EQ(BuildStartAddress(9000, Companion("missing-node", 0, "", "")),
              "morvenic://app/resources/profiler/frontend/index.html?port=9000&acpStatus=missing-node");
    EXPECT_EQ(BuildStartAddress(9005, Companion("unsupported-node", 0, "", "18.20.4")),
              "morvenic://app/resources/profiler/frontend/index.html?port=9005&acpStatus=unsupported-node"
              "&acpNodeVersion=18.20.4");
    // The version does not depend on the port or token: it is still told when the start failed and
    // those two are missing.
    EXPECT_EQ(BuildStartAddress(9000, Companion("start-failed", 0, "", "22.14.0")),
              "morvenic://app/resources/profiler/frontend/index.html?port=9000&acpStatus=start-failed"
              "&acpNodeVersion=22.14.0");
}

TEST(PageOriginTest, OnlyTheShellsOwnOriginCounts)
{
    EXPECT_TRUE(IsOwnResourceAddress(kOwnPage));
    EXPECT_TRUE(IsOwnResourceAddress("morvenic://app"));
    // The host has to match as a whole: "app.example" merely begins with "app", and a port makes a
    // different origin. The own address inside another one's path, as in the third refusal, does
    // not count either.
    EXPECT_FALSE(IsOwnResourceAddress("morvenic://app.example/x"));
    EXPECT_FALSE(IsOwnResourceAddress("morvenic://app:8080/x"));
    EXPECT_FALSE(IsOwnResourceAddress("https://example.com/morvenic://app/"));
    EXPECT_FALSE(IsOwnResourceAddress(""));
}

TEST(WebAddressTest, OnlyAbsoluteHttpAddressesOpen)
{
    // The scheme is matched in any letter case.
    for (const std::string ok : {"https://example.com", "http://example.com/a?b=c#d", "HTTPS://Example.com/x"}) {
        EXPECT_TRUE(IsOpenableWebAddress(ok)) << ok;
    }
    for (const std::string bad : {"file:///etc/passwd", "javascript:alert(1)", "https://", "https:///path",
                                  "-h", "/tmp/x", "https://a b", "https://a\nb", "ftp://host"}) {
        EXPECT_FALSE(IsOpenableWebAddress(bad)) << bad;
    }
}

TEST_F(PageMessageFixture, ShowsTheLogFolderAndSwitchesTheLevelOnExactMessages)
{
    const PageMessageHandler handler = Handler();
    handler.Handle(kOwnPage, "showLogInExplorer");
    // The trailing space makes this a different message, which is dropped without an event, as is
    // the lower-case "info" below.
    handler.Handle(kOwnPage, "showLogInExplorer ");
    handler.Handle(kOwnPage, "setLogLevel|info");
    handler.Handle(kOwnPage, "setLogLevel|INFO");
    // The level is INFO already, so no second "log_level_changed" is logged. DEBUG events are
    // filtered out from here on, so for the unknown message the log can show only that nothing at
    // INFO or above was written.
    handler.Handle(kOwnPage, "setLogLevel|INFO");
    handler.Handle(kOwnPage, "unknownMessage");
    EXPECT_EQ(opened, std::vector<std::string>{dir.Path().string()});
    EXPECT_EQ(Events(), (std::vector<std::string>{"DEBUG event=\"open_log_directory_requested\"",
                                                  "DEBUG event=\"external_opener_spawned\" operation=\"open\"",
                                                  "INFO event=\"log_level_changed\" level=\"INFO\""}));
    EXPECT_FALSE(levelSwitch->DebugEnabled());
}

TEST_F(PageMessageFixture, OpensProjectFoldersThatExist)
{
    const auto project = dir.Path() / "project";
    std::filesystem::create_directories(project);
    ShellTest::WriteFile(project / "trace.json", "{}");
    const PageMessageHandler handler = Handler();

    // Without a separator, or with nothing after it, the message is a "syntax_error"; a path that
    // does not exist is "path_unavailable".
    handler.Handle(kOwnPage, "openProjectInExplorer");
    handler.Handle(kOwnPage, "openProjectInExplorer|");
    handler.Handle(kOwnPage, "openProjectInExplorer|" + (project / "missing").string());
    // For a file the folder that holds it is opened, which is why the project folder appears twice
    // in the list.
    handler.Handle(kOwnPage, "openProjectInExplorer|" + (project / "trace.json").string());
    handler.Handle(kOwnPage, "openProjectInExplorer|" + project.string());

    EXPECT_EQ(opened, (std::vector<std::string>{project.string(), project.string()}));
    // Each message logs its request before its outcome, so five messages give ten events.
    EXPECT_EQ(Events(), (std::vector<std::string>{
                            "DEBUG event=\"open_project_directory_requested\"",
                            "WARN event=\"open_project_directory_rejected\" reason=\"syntax_error\"",
                            "DEBUG event=\"open_project_directory_requested\"",
                            "WARN event=\"open_project_directory_rejected\" reason=\"syntax_error\"",
                            "DEBUG event=\"open_project_directory_requested\"",
                            "WARN event=\"open_project_directory_rejected\" reason=\"path_unavailable\"",
                            "DEBUG event=\"open_project_directory_requested\"",
                            "DEBUG event=\"external_opener_spawned\" operation=\"open\"",
                            "DEBUG event=\"open_project_directory_requested\"",
                            "DEBUG event=\"external_opener_spawned\" operation=\"open\""}));
}

TEST_F(PageMessageFixture, OpensOnlyWebAddresses)
{
    const PageMessageHandler handler = Handler();
    handler.Handle(kOwnPage, "openUrl|");
    handler.Handle(kOwnPage, "openUrl|file:///etc/passwd");
    // Only the first "|" separates the command from its argument; the second belongs to the
    // address and is passed on unchanged.
    handler.Handle(kOwnPage, "openUrl|https://example.com/docs?a=1|2");
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/docs?a=1|2"});
    EXPECT_EQ(Events(), (std::vector<std::string>{
                            "DEBUG event=\"open_external_url_requested\"",
                            "WARN event=\"open_external_url_rejected\" reason=\"syntax_error\"",
                            "DEBUG event=\"open_external_url_requested\"",
                            "WARN event=\"open_external_url_rejected\" reason=\"unsupported_address\"",
                            "DEBUG event=\"open_external_url_requested\"",
                            "DEBUG event=\"external_opener_spawned\" operation=\"open\""}));
}

TEST_F(PageMessageFixture, ReportsAnOpenerThatCannotStart)
{
    Handler(ENOENT).Handle(kOwnPage, "showLogInExplorer");
    // The log gives a fixed reason, not the error number. Only the last event is compared, since
    // the request was logged before it.
    EXPECT_EQ(Events().back(), "WARN event=\"external_opener_spawn_failed\" operation=\"open\" reason=\"spawn_failed\"");
}

TEST_F(PageMessageFixture, IgnoresMessagesFromOtherOrigins)
{
    const PageMessageHandler handler = Handler();
    // Both texts would be obeyed from the shell's own page. Here they leave only the rejection in
    // the log, without a request event, so the origin is judged first.
    handler.Handle("https://example.com/", "showLogInExplorer");
    handler.Handle("https://example.com/", "setLogLevel|INFO");
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(levelSwitch->DebugEnabled());
    EXPECT_EQ(Events(), (std::vector<std::string>{"WARN event=\"page_message_rejected\" reason=\"foreign_origin\"",
                                                  "WARN event=\"page_message_rejected\" reason=\"foreign_origin\""}));
}

TEST_F(PageMessageFixture, LevelMessagesDoNothingWithoutALog)
{
    // The handler has no level switch, while the fixture's log is still running. Its level must
    // stay at DEBUG, and the null pointer must do no harm.
    PageMessageHandler handler(dir.Path(), nullptr, [](const std::string&) { return 0; });
    handler.Handle(kOwnPage, "setLogLevel|INFO");
    EXPECT_TRUE(levelSwitch->DebugEnabled());
}

TEST_F(PageMessageFixture, DropHandsOnlyTheFirstFileToTheLoop)
{
    std::vector<std::string> sent;
    // The event counts all three files, but only the first path is handed on.
    HandleFileDrop({"/a/one.json", "/a/two.json", "/a/three.json"}, [&](const std::string& path) {
        sent.push_back(path);
        return true;
    });
    // A sender that returns false turns the "sent" event into a warning; the drop itself is logged
    // as before.
    HandleFileDrop({"/a/late.json"}, [](const std::string&) { return false; });
    // An empty drop is logged with a count of 0 and the sender is not called, so the list below
    // still holds one path.
    HandleFileDrop({}, [&](const std::string& path) {
        sent.push_back(path);
        return true;
    });
    EXPECT_EQ(sent, std::vector<std::string>{"/a/one.json"});
    EXPECT_EQ(Events(), (std::vector<std::string>{
                            "DEBUG event=\"file_drop_received\" file_count=3", "DEBUG event=\"file_drop_event_sent\"",
                            "DEBUG event=\"file_drop_received\" file_count=1",
                            "WARN event=\"file_drop_event_send_failed\" reason=\"send_failed\"",
                            "DEBUG event=\"file_drop_received\" file_count=0"}));
}
