/*
 * Checks functions that turn given text or settings into a result: quoting for scripts and for the
 * log, UTF-8 validation and the choice of the shell's folders. ResolveShellPaths takes home,
 * program path and admin flag from a ShellEnvironment, so the tests can set each case without
 * touching the real environment. It returns either the paths or an error text.
 */
#include <gtest/gtest.h>

#include "shell/core/PageMessages.h"
#include "shell/core/StartShell.h"
#include "shell/core/TextUtil.h"

using namespace Vorn::Shell;

TEST(FileDropScriptTest, EscapesBackslashesQuotesAndControlCharacters)
{
    EXPECT_EQ(FileDropScript("C:\\data\\a.json"), "window.handleDrop(\"C:\\\\data\\\\a.json\")");
    // The path ends up inside a script, so an unescaped quote or line break would end the string
    // literal early.
    EXPECT_EQ(FileDropScript("/tmp/a \"b\"\n\x01.json"), "window.handleDrop(\"/tmp/a \\\"b\\\"\\n\\u0001.json\")");
    // Bytes of multi-byte characters pass through unchanged; only ASCII characters are escaped
    // here.
    EXPECT_EQ(FileDropScript("/tmp/\xc3\xa9t\xc3\xa9.json"), "window.handleDrop(\"/tmp/\xc3\xa9t\xc3\xa9.json\")");
}

TEST(QuotingTest, LogAndScriptStylesEscapeControlBytesDifferently)
{
    const std::string text("a\"\\\n\r\t\b\f\x1b\x7f\xc3\xa9", 12);
    // Joined from parts because a string built from one literal would stop at the zero byte.
    const std::string withZero = std::string("x") + '\0' + "y";
    EXPECT_EQ(QuoteLogText(text), "\"a\\\"\\\\\\n\\r\\t\\u{8}\\u{c}\\u{1b}\\u{7f}\xc3\xa9\"");
    EXPECT_EQ(JsStringLiteral(text), "\"a\\\"\\\\\\n\\r\\t\\b\\f\\u001b\\u007f\xc3\xa9\"");
    EXPECT_EQ(QuoteLogText(withZero), "\"x\\0y\"");
    EXPECT_EQ(JsStringLiteral(withZero), "\"x\\u0000y\"");
}

TEST(Utf8Test, RejectsMalformedSequences)
{
    // One character each of two, three and four bytes, next to plain ASCII.
    EXPECT_TRUE(IsValidUtf8("plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
    EXPECT_FALSE(IsValidUtf8("\xff"));
    EXPECT_FALSE(IsValidUtf8("\xc3"));            // cut short
    EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));        // overlong "/"
    EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));    // surrogate
    EXPECT_FALSE(IsValidUtf8("\xf4\x90\x80\x80")); // above U+10FFFF
}

// Looks at the first component alone: two absolute paths match through their root, however
// different the rest is. "." and ".." are different kinds, and an empty path has no first
// component, so it doesn't even match another empty one.
TEST(ShellPathsTest, FirstComponentsCompareKindAndText)
{
    EXPECT_TRUE(FirstComponentsMatch("/home/user/.morvenic_plimset", "/opt/app"));
    EXPECT_FALSE(FirstComponentsMatch(".morvenic_plimset", "/opt/app"));
    EXPECT_TRUE(FirstComponentsMatch("work/a", "work/b"));
    EXPECT_FALSE(FirstComponentsMatch("work/a", "other/b"));
    EXPECT_FALSE(FirstComponentsMatch("./a", "../a"));
    EXPECT_FALSE(FirstComponentsMatch("", ""));
}

// The folder below the home is used if its path and the program's begin alike; otherwise the data
// goes beside the program. Here both are absolute, so the home wins.
TEST(ShellPathsTest, DataFolderFollowsTheHomeOnlyWhenBothShareTheirFirstComponent)
{
    ShellEnvironment environment;
    environment.home = "/home/user";
    environment.programPath = "/opt/morvenic/MorvenicPlimset";
    auto paths = std::get<ShellPaths>(ResolveShellPaths(environment));
    EXPECT_EQ(paths.executableFolder, "/opt/morvenic");
    EXPECT_EQ(paths.dataFolder, "/home/user/.morvenic_plimset");
    EXPECT_EQ(paths.webViewDataFolder, "/home/user/.morvenic_plimset");

    environment.home = "";  // the bare relative name never matches the program's root
    paths = std::get<ShellPaths>(ResolveShellPaths(environment));
    EXPECT_EQ(paths.dataFolder, "/opt/morvenic/.morvenic_plimset");

    environment.home = "/home/user";
    // Admin rights move only the web view's data into a subfolder; the shell's own data folder
    // stays the same.
    environment.isAdmin = true;
    paths = std::get<ShellPaths>(ResolveShellPaths(environment));
    EXPECT_EQ(paths.dataFolder, "/home/user/.morvenic_plimset");
    EXPECT_EQ(paths.webViewDataFolder, "/home/user/.morvenic_plimset/admin");
}

// The result is a variant, and std::get throws if it holds paths instead of the expected text. A
// home that was never set is fatal, unlike the empty one in the test before.
TEST(ShellPathsTest, MissingInputsAreFatalWithTheirTexts)
{
    ShellEnvironment environment;
    environment.programPath = "/opt/morvenic/MorvenicPlimset";
    EXPECT_EQ(std::get<std::string>(ResolveShellPaths(environment)), "Home dir not exists, check your env variable");
    environment.home = "/home/user";
    environment.programPath.reset();
    EXPECT_EQ(std::get<std::string>(ResolveShellPaths(environment)), "Failed to get current exe path");
    // A bare file name has no parent folder to work from, which is a different error from having
    // no program path.
    environment.programPath = "MorvenicPlimset";
    EXPECT_EQ(std::get<std::string>(ResolveShellPaths(environment)), "Failed to get parent path of  current exe");
}
