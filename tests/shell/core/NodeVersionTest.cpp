#include <gtest/gtest.h>

#include "shell/core/CompanionServer.h"
#include "tests/shell/support/ShellTestSupport.h"

using namespace Vorn::Shell;

TEST(NodeVersionTest, JudgesTheVersionTextAndExplainsRefusals)
{
    struct Case {
        std::string output;
        NodeSupport support;
        std::string version;
        std::string errorLine;
    };
    // The lowest supported version is 22.14.0, compared part by part: 23.1.0 passes on its major
    // number although its minor is lower, and 22.13.9 fails on its minor although its patch is
    // higher. Outer whitespace, repeated "v", plus signs and leading zeros vanish, so "vv22.015.0"
    // is reported as 22.15.0, and a fourth part is dropped. A missing part, a suffix, a negative
    // or a huge number leaves the version empty, and the error line then has no "found".
    const std::vector<Case> cases = {
        {"v22.14.0\n", NodeSupport::Supported, "22.14.0", ""},
        {"v23.1.0", NodeSupport::Supported, "23.1.0", ""},
        {"  vv22.015.0 \r\n", NodeSupport::Supported, "22.15.0", ""},
        {"v22.14.0.9", NodeSupport::Supported, "22.14.0", ""},
        {"v+24.+0.+1", NodeSupport::Supported, "24.0.1", ""},
        {"v22.13.9", NodeSupport::Unsupported, "22.13.9", "ACP requires Node.js 22.14.0 or later; found 22.13.9\n"},
        {"v18.20.4", NodeSupport::Unsupported, "18.20.4", "ACP requires Node.js 22.14.0 or later; found 18.20.4\n"},
        {"v22.14", NodeSupport::Unsupported, "", "ACP requires Node.js 22.14.0 or later\n"},
        {"v22.14.0-rc", NodeSupport::Unsupported, "", "ACP requires Node.js 22.14.0 or later\n"},
        {"v22.14.-1", NodeSupport::Unsupported, "", "ACP requires Node.js 22.14.0 or later\n"},
        {"v99999999999.0.0", NodeSupport::Unsupported, "", "ACP requires Node.js 22.14.0 or later\n"},
        {"", NodeSupport::Unsupported, "", "ACP requires Node.js 22.14.0 or later\n"},
    };
    for (const Case& c : cases) {
        // Captured anew for each case, so a supported version is also shown to print nothing.
        testing::internal::CaptureStderr();
        const NodeVersionAnswer answer = JudgeNodeVersionOutput(c.output);
        const std::string error = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer.support, c.support) << c.output;
        EXPECT_EQ(answer.version, c.version) << c.output;
        EXPECT_EQ(error, c.errorLine) << c.output;
    }
}

TEST(NodeVersionTest, RunsNodeFromThePath)
{
    ShellTest::TempDir dir;
    const auto tools = ShellTest::MakeToolFolder(dir.Path(), true, false);
    // PATH is the tool folder alone, so a Node installed on the machine does not answer instead.
    ShellTest::ScopedEnv path("PATH", tools.string());
    {
        ShellTest::ScopedEnv version("STANDIN_NODE_VERSION", "v22.13.9");
        testing::internal::CaptureStderr();
        const NodeVersionAnswer answer = CheckNodeVersion();
        // Ends the capture, as gtest allows one stderr capture at a time; the text is left to the
        // table above.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer.support, NodeSupport::Unsupported);
        EXPECT_EQ(answer.version, "22.13.9");
    }
    {
        // A runtime that fails on "--version" counts as missing.
        ShellTest::ScopedEnv status("STANDIN_NODE_VERSION_EXIT", "1");
        testing::internal::CaptureStderr();
        EXPECT_EQ(CheckNodeVersion().support, NodeSupport::Missing);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Node executable was not found in PATH\n");
    }
    EXPECT_EQ(CheckNodeVersion().support, NodeSupport::Supported);
}

TEST(NodeVersionTest, NoNodeOnThePathIsMissing)
{
    ShellTest::TempDir dir;
    ShellTest::ScopedEnv path("PATH", ShellTest::MakeToolFolder(dir.Path(), false, false).string());
    testing::internal::CaptureStderr();
    EXPECT_EQ(CheckNodeVersion().support, NodeSupport::Missing);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Node executable was not found in PATH\n");
}

TEST(CapabilityTokenTest, IsSixtyFourLowercaseHexDigitsAndFreshEachTime)
{
    const auto first = MakeCapabilityToken();
    const auto second = MakeCapabilityToken();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 64u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*first, *second);
}

TEST(CompanionDirTest, NeedsTheEntryScript)
{
    ShellTest::TempDir dir;
    ShellTest::InstallTree tree(dir.Path());
    // The folder alone is not enough; the same tree is accepted once the script is in it.
    EXPECT_EQ(ResolveCompanionServerDir(tree.ExecutableFolder()), std::nullopt);
    tree.PlaceCompanionScript();
    EXPECT_EQ(ResolveCompanionServerDir(tree.ExecutableFolder()), tree.ServerFolder() / "plimset_web_agent");
}

TEST(CompanionStatusTest, NothingStartedIsStartFailed)
{
    // Clears what an earlier test in this process may have left in the slot.
    ResetCompanionSlotForTesting();
    EXPECT_EQ(QueryCompanionStatus(), "start-failed");
}
