/*
 * Checks the dialog that asks the user to install a missing runtime. MissingRuntimeDialogText
 * builds the text from config/runtime_url_config below the current folder, and
 * ShowMissingRuntimeDialog hands it to the platform, here a recorder. The fixture moves the whole
 * test process into a temporary folder, so these tests depend on the working folder being put
 * back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "shell/core/StartShell.h"
#include "tests/shell/support/ShellTestSupport.h"

using namespace Vorn::Shell;

namespace {

// Runs the test inside its own working folder: the file is looked up there.
class RuntimeLocationFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.Path());
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time that goes away.
    void TearDown() override { std::filesystem::current_path(previous); }
    void WriteConfig(const std::string& content)
    {
        std::filesystem::create_directories(dir.Path() / "config");
        ShellTest::WriteFile(dir.Path() / "config" / "runtime_url_config", content);
    }

    ShellTest::TempDir dir;
    std::filesystem::path previous;
};

// Keeps the dialogs in a list instead of showing them; the other overrides give fixed answers
// because the interface asks for them.
class RecordingPlatform : public ShellPlatform {
public:
    std::optional<std::string> QueryWebViewVersion() override { return std::nullopt; }
    void ShowErrorDialog(const std::string& caption, const std::string& text) override
    {
        dialogs.emplace_back(caption, text);
    }
    bool CreateShellWindow(const ShellWindowSettings&) override { return false; }
    int RunEventLoop() override { return 0; }

    std::vector<std::pair<std::string, std::string>> dialogs;
};

}  // namespace

TEST_F(RuntimeLocationFixture, ShowsTheAddressAsItIs)
{
    const std::string address = "https://example.com/webkit/runtime/setup";
    WriteConfig(address + "\n");
    RecordingPlatform platform;
    ShowMissingRuntimeDialog(platform);
    ASSERT_EQ(platform.dialogs.size(), 1u);
    EXPECT_EQ(platform.dialogs[0].first, "Missing Dependencies");
    // The line end of the file is part of the text: nothing is trimmed.
    EXPECT_EQ(platform.dialogs[0].second, "Please install from " + address + "\n");
}

// 100 bytes are the last length accepted. With 101 the address isn't cut: there is no text at all,
// and so no dialog.
TEST_F(RuntimeLocationFixture, AtMostOneHundredBytesAreShown)
{
    WriteConfig(std::string(100, 'a'));
    EXPECT_EQ(MissingRuntimeDialogText(), "Please install from " + std::string(100, 'a'));
    WriteConfig(std::string(101, 'a'));
    EXPECT_EQ(MissingRuntimeDialogText(), std::nullopt);
    RecordingPlatform platform;
    ShowMissingRuntimeDialog(platform);
    EXPECT_TRUE(platform.dialogs.empty());
}

TEST_F(RuntimeLocationFixture, AMissingOrUnreadableFileLeavesTheAddressEmpty)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(MissingRuntimeDialogText(), "Please install from ");
    // rfind with position 0 can match only at the start, so this tests the beginning of the
    // message and leaves the system's wording after it open.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("read webview2 runtime url config failed: ", 0), 0u);

    // The byte 0xff never occurs in UTF-8, so the file can be opened but its content isn't
    // accepted as text.
    WriteConfig("\xff\xfe");
    testing::internal::CaptureStderr();
    EXPECT_EQ(MissingRuntimeDialogText(), "Please install from ");
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

TEST_F(RuntimeLocationFixture, AZeroByteInADialogTextIsAFatalStop)
{
    // The length is given because the literal would otherwise end at its zero byte: nine
    // characters of address, the zero and "b" make 11.
    WriteConfig(std::string("https://a\0b", 11));
    RecordingPlatform platform;
    // The call runs in a child process, since it ends the program; the pattern is matched against
    // what that child writes to stderr.
    EXPECT_EXIT(ShowMissingRuntimeDialog(platform), ::testing::ExitedWithCode(1), "zero byte");
}
