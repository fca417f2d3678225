/*
 * Checks the path helpers on plain strings: splitting at either separator, finding the last one,
 * normalising to an absolute path by text alone, and spotting names that begin with a dot.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Paths.h"
#include "tests/support/TempDir.h"

using namespace Vorn::Platform;

TEST(Paths, SplittingAcceptsBothSeparators)
{
    EXPECT_EQ(SplitPathComponents("/a\\b//c/"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(SplitPathComponents("C:\\prof\\rank_0"), (std::vector<std::string>{"C:", "prof", "rank_0"}));
    EXPECT_TRUE(SplitPathComponents("").empty());
    // Runs of separators yield no empty components, so a path made only of separators splits to
    // nothing.
    EXPECT_TRUE(SplitPathComponents("//\\").empty());

    EXPECT_EQ(FindLastSeparator("a\\b/c"), 3u);
    EXPECT_EQ(FindLastSeparator("a/b\\c"), 3u);
    EXPECT_EQ(FindLastSeparator("abc"), std::string::npos);
    EXPECT_TRUE(IsPathSeparator('/'));
    EXPECT_TRUE(IsPathSeparator('\\'));
    EXPECT_FALSE(IsPathSeparator(':'));
}

TEST(Paths, FullPathIsLexicalAndKeepsLinks)
{
    EXPECT_EQ(FullPath("/a/./b/../c"), std::filesystem::path("/a/c"));
    EXPECT_EQ(FullPath("x/../y"), (std::filesystem::current_path() / "y").lexically_normal());
    EXPECT_EQ(FullPath("/a/b/.."), std::filesystem::path("/a"));
    EXPECT_EQ(FullPath("/.."), std::filesystem::path("/"));
    // Empty input stays empty instead of becoming the current folder.
    EXPECT_EQ(FullPath(""), std::filesystem::path());

    // A link in the path is not resolved.
    const Vorn::Test::TempDir dir;
    const auto link = dir / "link";
    std::filesystem::create_directory_symlink("/usr", link);
    // Resolving the link first would give /usr; cancelling "lib/.." by text leaves the link
    // itself.
    EXPECT_EQ(FullPath(link.string() + "/lib/.."), link);
}

TEST(Paths, HiddenNames)
{
    EXPECT_TRUE(IsHiddenName(".git"));
    EXPECT_TRUE(IsHiddenName("."));
    EXPECT_FALSE(IsHiddenName("a.b"));
    EXPECT_FALSE(IsHiddenName(""));
}
