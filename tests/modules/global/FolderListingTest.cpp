// One level of a folder for the file dialog, on folders built in a temporary folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "modules/global/FolderListing.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using Vorn::Module::Global::FOLDER_ENTRY_CAP;
using Vorn::Module::Global::FolderEntryCap;
using Vorn::Module::Global::LessIgnoreCase;
using Vorn::Module::Global::ListFolderChildren;
using Vorn::Test::LogCapture;
using Vorn::Test::MakeFolder;
using Vorn::Test::TempDir;
using Vorn::Test::WriteFile;

namespace {

// Lists one folder level into plain vectors of names and paths, so that the tests can compare
// order and content directly. `List` calls `ListFolderChildren`, copies the strings out of the
// owned entries and checks that no entry has children filled in. The tests cover the ordering
// function alone, then visible entries, the empty path, refused paths and the entry cap, where the
// captured log is checked as well.
struct Listing {
    std::vector<std::string> folderNames;
    std::vector<std::string> folderPaths;
    std::vector<std::string> fileNames;
    std::vector<std::string> filePaths;
    // Starts as true, so a false seen by a test was set by the call.
    bool exist = true;
};

Listing List(const std::string& path, size_t cap = FolderEntryCap())
{
    std::vector<std::unique_ptr<Vorn::Protocol::FolderInfo>> folders;
    std::vector<std::unique_ptr<Vorn::Protocol::FileInfo>> files;
    Listing listing;
    ListFolderChildren(path, folders, files, listing.exist, cap);
    for (const auto& folder : folders) {
        listing.folderNames.push_back(folder->name);
        listing.folderPaths.push_back(folder->path);
        EXPECT_TRUE(folder->childrenFolders.empty() && folder->childrenFiles.empty());
    }
    for (const auto& file : files) {
        listing.fileNames.push_back(file->name);
        listing.filePaths.push_back(file->path);
    }
    return listing;
}

using Names = std::vector<std::string>;

}  // namespace

TEST(FolderListing, NamesSortWithoutRegardToAsciiCase)
{
    // No two names differ in case alone, so the result does not depend on `std::sort` being
    // unstable.
    Names names = {"b", "A", "a1", "B2"};
    std::sort(names.begin(), names.end(), LessIgnoreCase);
    EXPECT_EQ(names, (Names{"A", "a1", "b", "B2"}));

    // Names equal but for case must compare false both ways, as `std::sort` requires of equivalent
    // elements.
    EXPECT_FALSE(LessIgnoreCase("abc", "ABC"));
    EXPECT_FALSE(LessIgnoreCase("ABC", "abc"));
    EXPECT_TRUE(LessIgnoreCase("ab", "ABC")) << "a prefix comes first";
    EXPECT_TRUE(LessIgnoreCase("_", "Z")) << "'Z' is compared as 'z', which comes after '_'";
    // 0xC3 is 195 as an unsigned byte, above 'z' at 122; as a signed char it would be -61 and sort
    // first.
    EXPECT_TRUE(LessIgnoreCase("z", "\xC3\xA9")) << "bytes compare as unsigned";
}

TEST(FolderListing, FolderShowsVisibleEntriesSortedWithJoinedPaths)
{
    TempDir root("pendrask-files");
    const std::string base = root.Path().string();
    for (const char* name : {"b", "A", "a1", "B2", ".hidden", "\xC3\xA9t\xC3\xA9"}) {
        WriteFile(root / name, "x");
    }
    for (const char* name : {"Zeta", "alpha", ".git"}) {
        MakeFolder(root / name);
    }
    // A link to a folder is listed among the folders, under its own path and not that of its
    // target.
    std::filesystem::create_directory_symlink(root / "alpha", root / "linked");

    const Listing listing = List(base);
    EXPECT_TRUE(listing.exist);
    EXPECT_EQ(listing.fileNames, (Names{"A", "a1", "b", "B2", "\xC3\xA9t\xC3\xA9"}));
    EXPECT_EQ(listing.filePaths.front(), base + "/A");
    // A plain byte comparison would put `Zeta` first, since 'Z' is below 'a'.
    EXPECT_EQ(listing.folderNames, (Names{"alpha", "linked", "Zeta"}));
    EXPECT_EQ(listing.folderPaths, (Names{base + "/alpha", base + "/linked", base + "/Zeta"}));
}

TEST(FolderListing, EmptyPathListsTheRoot)
{
    const Listing listing = List("");
    // `exist` is false even though the list holds an entry, so callers cannot take false to mean
    // empty lists.
    EXPECT_FALSE(listing.exist);
    EXPECT_EQ(listing.folderNames, Names{"/"});
    EXPECT_EQ(listing.folderPaths, Names{"/"});
    EXPECT_TRUE(listing.fileNames.empty());

    const Listing top = List("/");
    EXPECT_TRUE(top.exist);
    // Stops the test before `front()` is called on an empty vector.
    ASSERT_FALSE(top.folderPaths.empty());
    EXPECT_EQ(top.folderPaths.front(), "/" + top.folderNames.front()) << "the root ends in a separator";
}

TEST(FolderListing, PathsThatCannotBeListedGiveEmptyLists)
{
    TempDir root("pendrask-files");
    const std::string base = root.Path().string();
    WriteFile(root / "plain.txt", "x");
    MakeFolder(root / "sub");
    struct Case {
        std::string path;
        bool exist;
    };
    // `exist` does not say whether the path is on disk. It is false for relative paths, dot
    // components, and trailing or doubled separators, even where they lead to a real folder, and
    // true for a well-formed path that is missing or is a file.
    const std::vector<Case> cases = {
        {"relative/folder", false},
        {".", false},
        {base + "/.", false},
        {base + "/sub/..", false},
        {base + "/", false},
        {base + "//sub", false},
        {base + "/missing", true},
        {base + "/plain.txt", true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.path);
        const Listing listing = List(item.path);
        EXPECT_EQ(listing.exist, item.exist);
        EXPECT_TRUE(listing.folderNames.empty());
        EXPECT_TRUE(listing.fileNames.empty());
    }
}

TEST(FolderListing, EntryCapEmptiesTheListsWithOneWarning)
{
    EXPECT_EQ(FolderEntryCap(), FOLDER_ENTRY_CAP);
    TempDir root("pendrask-files");
    WriteFile(root / "one", "x");
    WriteFile(root / "two", "x");
    WriteFile(root / ".three", "x");  // hidden entries do not count
    MakeFolder(root / "four");

    LogCapture log;
    // Files and folders count together: `one`, `two` and `four` make exactly 3, which is still
    // allowed. Counting `.three` would make 4 and empty the lists.
    const Listing atCap = List(root.Path().string(), 3);
    EXPECT_EQ(atCap.fileNames.size() + atCap.folderNames.size(), 3u);
    EXPECT_EQ(log.Count("There are too many sub files in the folder"), 0u);

    // Over the cap the lists are emptied rather than cut to the first 2 entries, and `exist` stays
    // true.
    const Listing overCap = List(root.Path().string(), 2);
    EXPECT_TRUE(overCap.exist);
    EXPECT_TRUE(overCap.fileNames.empty());
    EXPECT_TRUE(overCap.folderNames.empty());
    // The capture spans both listings, so this single warning belongs to the second.
    EXPECT_EQ(log.Count("There are too many sub files in the folder"), 1u);
}
