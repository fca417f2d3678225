/*
 * Exercises FileUtil on real files and programs: splitting paths, listing and searching folders,
 * copying, and reading command output. A test that needs files builds its tree in its own TempDir,
 * so the exact names to expect are known. Where a refusal or a limit matters, a LogCapture opened
 * before the call lets the test compare the log along with the result. ListFiles appends to the
 * vectors it is given, and the listing tests rely on that.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "framework/FileUtil.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using Vorn::FileUtil;
using Vorn::Test::LogCapture;
using Vorn::Test::MakeFolder;
using Vorn::Test::TempDir;
using Vorn::Test::WriteFile;
using Names = std::vector<std::string>;

TEST(FileUtilPaths, JoinPath)
{
    // A separator is added only if the folder doesn't already end in a slash or backslash. An
    // empty folder gives the bare name, while an empty name still leaves the separator at the end.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"", "a", "a"},
        {"/x/", "a", "/x/a"},
        {"/x", "a", "/x/a"},
        {"C:\\x\\", "a", "C:\\x\\a"},
        {"C:/x", "a", "C:/x/a"},
        {"/x", "", "/x/"},
    };
    for (const auto& [folder, name, expected] : cases) {
        EXPECT_EQ(FileUtil::JoinPath(folder, name), expected);
        // A C string must give the same path as a std::string.
        EXPECT_EQ(FileUtil::JoinPath(folder, name.c_str()), expected);
    }
}

TEST(FileUtilPaths, FileNameAndParent)
{
    // The split is at the last separator of either kind, so "a/b\c.txt" has the parent "a/b". A
    // trailing slash gives an empty name, and a file directly under the root gives an empty
    // parent, not "/".
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        // path, file name, parent
        {"a/b\\c.txt", "c.txt", "a/b"},
        {"a\\b/c.txt", "c.txt", "a\\b"},
        {"a/b/c.txt", "c.txt", "a/b"},
        {"c.txt", "c.txt", ""},
        {"a/b/", "", "a/b"},
        {"/c.txt", "c.txt", ""},
        {"", "", ""},
    };
    for (const auto& [path, name, parent] : cases) {
        EXPECT_EQ(FileUtil::GetFileName(path), name) << path;
        EXPECT_EQ(FileUtil::GetParentPath(path), parent) << path;
    }
}

TEST(FileUtilPaths, GrandparentName)
{
    EXPECT_EQ(FileUtil::GetGrandparentName("/data/run1/device_0/x.db"), "run1");
    // Dot parts are resolved before levels are counted: the path becomes /data/run1/device_1/x.db.
    // Counting the raw parts would give ".." as the grandparent.
    EXPECT_EQ(FileUtil::GetGrandparentName("/data/run1/./device_0/../device_1/x.db"), "run1");
    EXPECT_EQ(FileUtil::GetGrandparentName("C:\\data\\run1\\device_0\\x.db"), "run1");
    EXPECT_EQ(FileUtil::GetGrandparentName("/a/x.db"), "");  // the root has no name
    EXPECT_EQ(FileUtil::GetGrandparentName("/x.db"), "");
    EXPECT_EQ(FileUtil::GetGrandparentName(""), "");
}

TEST(FileUtilListing, ListsSortedNamesWithoutHiddenEntries)
{
    TempDir folder;
    WriteFile(folder / "b.json");
    WriteFile(folder / "a.db");
    WriteFile(folder / ".hidden");
    MakeFolder(folder / "rank_1");
    MakeFolder(folder / "rank_0");
    MakeFolder(folder / ".git");

    // The name already in the vector must still be there afterwards, which shows that the call
    // appends and doesn't start afresh.
    Names folders{"kept"};
    Names files;
    EXPECT_TRUE(FileUtil::ListFiles(folder.Path(), folders, files, true));
    EXPECT_EQ(folders, (Names{"kept", "rank_0", "rank_1"}));
    EXPECT_EQ(files, (Names{"a.db", "b.json"}));

    Names more;
    EXPECT_FALSE(FileUtil::ListFiles(folder / "missing", more, more, true));
    // A plain file is refused like a missing folder, and neither failure may leave names behind.
    EXPECT_FALSE(FileUtil::ListFiles(folder / "a.db", more, more, true));
    EXPECT_TRUE(more.empty());
}

TEST(FileUtilListing, CheckFlagSkipsRefusedEntriesSilently)
{
    TempDir folder;
    const std::string target = WriteFile(folder / "data.csv");
    std::filesystem::create_symlink(target, folder / "link.csv");
    const std::string shared = WriteFile(folder / "shared.csv");
    // The mode is set with chmod because the umask would take write bits away from a newly created
    // file. The file is now writable by everyone.
    chmod(shared.c_str(), 0666);
    FileUtil::SetStrictMode(true);

    LogCapture log;
    Names folders;
    Names files;
    // With the flag on, the link and the widely writable file are left out, yet the call succeeds
    // and logs nothing. With it off, below, both are listed.
    EXPECT_TRUE(FileUtil::ListFiles(folder.Path(), folders, files, true));
    EXPECT_EQ(files, (Names{"data.csv"}));
    EXPECT_TRUE(log.Records().empty());

    // Without this, data.csv would appear twice, since the next call appends.
    files.clear();
    EXPECT_TRUE(FileUtil::ListFiles(folder.Path(), folders, files, false));
    EXPECT_EQ(files, (Names{"data.csv", "link.csv", "shared.csv"}));
}

TEST(FileUtilListing, EntryCapCountsTheCallersNamesToo)
{
    TempDir folder;
    WriteFile(folder / "one");
    MakeFolder(folder / "two");
    const size_t cap = FileUtil::MAX_LISTED_ENTRIES;

    {
        LogCapture log;
        // The folder holds two entries, so cap - 2 earlier names bring the total exactly to the
        // cap. In the next block cap - 1 names take it one over.
        Names folders(cap - 2, "earlier");
        Names files;
        EXPECT_TRUE(FileUtil::ListFiles(folder.Path(), folders, files, true));
        EXPECT_EQ(folders.size() + files.size(), cap) << "exactly at the cap lists whole";
        EXPECT_TRUE(log.Records().empty());
    }
    {
        LogCapture log;
        Names folders(cap - 1, "earlier");
        Names files;
        EXPECT_TRUE(FileUtil::ListFiles(folder.Path(), folders, files, true));
        // Going over the cap empties both vectors, the caller's earlier names included, while the
        // call still returns true. The warning is the sign that tells this from an empty folder.
        EXPECT_TRUE(folders.empty());
        EXPECT_TRUE(files.empty());
        const auto records = log.Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, Vorn::LogLevel::WARN);
        EXPECT_EQ(records[0].message, "There are too many sub files in the folder");
    }
}

TEST(FileUtilSearch, FindByRegexInFoldersAndOnFiles)
{
    TempDir folder;
    const std::string top = WriteFile(folder / "step_trace_time.csv");
    const std::string deep = WriteFile(folder / "a/b/step_trace_time.csv");
    const std::string other = WriteFile(folder / "a/step_trace_time.csv.bak");
    WriteFile(folder / ".cache/step_trace_time.csv");
    // The unescaped dots match any character, but the end anchor still keeps the ".bak" file out.
    const std::regex pattern("^step_trace_time.csv$");

    // The match two folders down comes before the one at the top, and the copy under .cache is not
    // found because hidden folders are not entered.
    EXPECT_EQ(FileUtil::FindFirstByRegex(folder.Path(), 0, pattern), (Names{deep, top}));
    EXPECT_EQ(FileUtil::FindFilesByRegex(folder.Path(), pattern), (Names{deep, top}));
    // Given a file instead of a folder, the search tests that file's own name.
    EXPECT_EQ(FileUtil::FindFilesByRegex(top, pattern), (Names{top}));
    EXPECT_EQ(FileUtil::FindFilesByRegex(other, pattern), Names{});
    EXPECT_EQ(FileUtil::FindFilesByRegex(other, std::regex("step_trace")), Names{}) << "a partial match is not enough";
    EXPECT_EQ(FileUtil::FindFilesByRegex(folder / "nothing.csv", std::regex(".*")),
              (Names{(folder / "nothing.csv").string()}))
        << "a path that names nothing is judged by its file name";
    EXPECT_TRUE(FileUtil::FindFirstByRegex(folder / "missing", 0, pattern).empty());
}

TEST(FileUtilSearch, SearchDepthIsBounded)
{
    TempDir folder;
    std::string relative;
    // The loop runs MAX_SEARCH_DEPTH + 2 times, which puts the file that many folders below the
    // start and out of reach. The second file, two folders down, proves that the search itself
    // works.
    for (int level = 0; level <= FileUtil::MAX_SEARCH_DEPTH + 1; ++level) {
        relative += "d/";
    }
    WriteFile(folder / (relative + "x.json"));
    const std::string shallow = WriteFile(folder / "d/d/x.json");
    EXPECT_EQ(FileUtil::FindFirstByRegex(folder.Path(), 0, std::regex("x\\.json")), (Names{shallow}));
}

TEST(FileUtilFiles, IsDirectoryAndFileSize)
{
    TempDir folder;
    const std::string file = WriteFile(folder / "f.bin", std::string(1234, 'x'));
    EXPECT_TRUE(FileUtil::IsDirectory(folder.Path()));
    EXPECT_FALSE(FileUtil::IsDirectory(file));
    EXPECT_FALSE(FileUtil::IsDirectory(folder / "missing"));
    EXPECT_FALSE(FileUtil::IsDirectory(""));

    EXPECT_EQ(FileUtil::GetFileSize(file), 1234);
    // Zero stands for a missing path and for a folder as well, so a caller can't tell these from
    // an empty file by the size alone.
    EXPECT_EQ(FileUtil::GetFileSize(folder / "missing"), 0);
    EXPECT_EQ(FileUtil::GetFileSize(folder.Path()), 0);
}

TEST(FileUtilFiles, CopyFileToDir)
{
    TempDir folder;
    const std::string source = WriteFile(folder / "src/step.csv", "new content");
    const std::string workDir = MakeFolder(folder / "work");
    const std::string target = FileUtil::JoinPath(workDir, "tmp_step.csv");
    // The old text is longer than the new one, so a copy that overwrote without truncating would
    // leave a visible tail.
    WriteFile(folder / "work/tmp_step.csv", "old content that is longer");

    LogCapture log;
    EXPECT_TRUE(FileUtil::CopyFileToDir(source, target));
    std::ifstream copied(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "new content");
    EXPECT_TRUE(log.Records().empty());

    struct Case {
        std::string source;
        std::string target;
        std::string message;
    };
    // The last case names a target without a folder part. It is refused like a folder that doesn't
    // exist, not taken as relative to the working directory.
    const std::vector<Case> refusals = {
        {(folder / "src/missing.csv").string(), target, "Source file path is invalid when copy file."},
        {source, (folder / "nowhere/tmp_step.csv").string(),
         "Target directory is invalid or not writable when copy file."},
        {source, "tmp_step.csv", "Target directory is invalid or not writable when copy file."},
    };
    for (const auto& c : refusals) {
        // A fresh capture for each case keeps the count of one record from including earlier
        // refusals.
        LogCapture refusalLog;
        EXPECT_FALSE(FileUtil::CopyFileToDir(c.source, c.target));
        const auto records = refusalLog.Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, Vorn::LogLevel::ERROR);
        EXPECT_EQ(records[0].message, c.message);
    }
}

TEST(FileUtilFiles, ProfilerInfoId)
{
    TempDir folder;
    const std::string dbPath = WriteFile(folder / "PROF/device_0/data/profile.db");
    // The info files are looked for in PROF/device_0, two levels above the database. When none
    // fits, the path itself serves as the id.
    EXPECT_EQ(FileUtil::GetProfilerInfoId(dbPath), dbPath) << "no files two levels up";

    // Three near misses: a number of six digits, no digits at all, and an extra suffix.
    WriteFile(folder / "PROF/device_0/profiler_info_123456.json");
    WriteFile(folder / "PROF/device_0/profiler_info_.json");
    WriteFile(folder / "PROF/device_0/profiler_info_7.json.bak");
    EXPECT_EQ(FileUtil::GetProfilerInfoId(dbPath), dbPath) << "no name matches";

    WriteFile(folder / "PROF/device_0/profiler_info_12.json");
    WriteFile(folder / "PROF/device_0/profiler_info_3.json");
    // Names are ordered as text, so "12" comes before "3"; numeric order would have given "3".
    EXPECT_EQ(FileUtil::GetProfilerInfoId(dbPath), "12") << "the first match in name order";
    EXPECT_EQ(FileUtil::GetProfilerInfoId(folder / "missing/a/b"), (folder / "missing/a/b").string());
}

TEST(FileUtilCommands, ReadCommandOutputRunsWithoutAShell)
{
    EXPECT_EQ(FileUtil::ReadCommandOutput({"echo", "hello"}), "hello\n");
    // The semicolon, pipe and dollar sign reach echo as one plain argument and come back
    // unchanged; a shell would have acted on them.
    EXPECT_EQ(FileUtil::ReadCommandOutput({"echo", "a; echo b | cat $HOME"}), "a; echo b | cat $HOME\n");
    std::string expected;
    // The lines add up to 13893 bytes, so a reader that stopped after one small buffer would be
    // caught.
    for (int i = 1; i <= 3000; ++i) {
        expected += std::to_string(i) + "\n";
    }
    EXPECT_EQ(FileUtil::ReadCommandOutput({"seq", "1", "3000"}), expected) << "long output arrives whole";
    EXPECT_EQ(FileUtil::ReadCommandOutput({"false"}), "") << "the exit status is not looked at";
    // A program that can't be started and an empty command give the same empty text as one that
    // printed nothing.
    EXPECT_EQ(FileUtil::ReadCommandOutput({"/nonexistent/program"}), "");
    EXPECT_EQ(FileUtil::ReadCommandOutput({}), "");
    EXPECT_EQ(FileUtil::ReadFolderPickerOutput(), "");
}
