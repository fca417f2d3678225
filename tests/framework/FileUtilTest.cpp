/*
 * Exercises the path rules of FileUtil against real entries on disk: which kinds of entry a mode
 * accepts, what strict mode refuses on top, the length limits, access rights, link resolution and
 * several small predicates. The fixture fills a fresh temporary folder before each of its tests,
 * and the case tables name the entries in it by their short names. Strict mode is a setting kept
 * behind static calls and shared between tests, so the tests that depend on it set it through a
 * scope guard which puts the former value back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/FileUtil.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using Vorn::FileUtil;
using Vorn::Test::MakeFolder;
using Vorn::Test::TempDir;
using Vorn::Test::WriteFile;
namespace fs = std::filesystem;

namespace {

// Sets the shared strict flag for one scope. Guards can nest, since each remembers the value it
// found, and the destructor restores it even when a failed ASSERT returns from the test early.
class ScopedStrictMode {
public:
    // The old value is read in the initializer list, before the body overwrites it; the other way
    // round the guard would restore its own setting.
    explicit ScopedStrictMode(bool strict) : previous(FileUtil::IsStrictMode()) { FileUtil::SetStrictMode(strict); }
    ~ScopedStrictMode() { FileUtil::SetStrictMode(previous); }

private:
    bool previous;
};

// A folder holding one of each kind of entry the checks tell apart.
class FileUtilCheck : public testing::Test {
protected:
    void SetUp() override
    {
        Make("file", 0644);
        MakeFolder(dir / "folder", fs::perms(0755));
        Make("groupWritable", 0664);
        MakeFolder(dir / "worldWritable", fs::perms(0777));
        fs::create_symlink(dir / "file", dir / "fileLink");
        fs::create_directory_symlink(dir / "folder", dir / "folderLink");
        // The target is never created: the link itself exists but cannot be followed.
        fs::create_symlink(dir / "nothing", dir / "danglingLink");
        // A fifo is neither a regular file nor a folder, so it gives the mode table an entry to
        // refuse. The standard filesystem library cannot create one, hence the POSIX call. A fatal
        // failure here keeps the test body from running.
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    }

    // The fixed content is seven bytes long, and the file size checks in SmallPathChecks count on
    // that.
    void Make(const std::string& name, int mode) { WriteFile(dir / name, "content", fs::perms(mode)); }

    bool Passes(const std::string& name, int mode) { return FileUtil::CheckPathSecurity(dir / name, mode).passed; }

    TempDir dir;
};

constexpr int kList = FileUtil::MODE_LIST_ENTRY;
constexpr int kWrite = FileUtil::MODE_WRITE_DIR;
constexpr int kRead = FileUtil::MODE_READ;
constexpr int kDb = FileUtil::MODE_DATABASE;

}  // namespace

TEST_F(FileUtilCheck, KindOfEntryPerMode)
{
    // Relaxed mode keeps the link and shared-write refusals out, so the result depends on the kind
    // of entry and the mode alone.
    ScopedStrictMode strict(false);
    struct Case {
        std::string name;
        int mode;
        bool passes;
    };
    // Modes combine as bits and an entry must satisfy each of them: a folder passes kWrite |
    // kRead, while a file fails it because kWrite wants a folder. The last three rows refuse the
    // file for mode 0, for 16 and for kRead | 32, although it passes kRead alone.
    const std::vector<Case> cases = {
        {"file", kList, true},      {"folder", kList, true},      {"fifo", kList, false},
        {"file", kWrite, false},    {"folder", kWrite, true},     {"fifo", kWrite, false},
        {"file", kRead, true},      {"folder", kRead, true},      {"fifo", kRead, false},
        {"file", kDb, true},        {"folder", kDb, false},       {"missing", kRead, false},
        {"folder", kWrite | kRead, true}, {"file", kWrite | kRead, false},
        {"file", 0, false},         {"file", 16, false},          {"file", kRead | 32, false},
    };
    for (const auto& c : cases) {
        const auto result = FileUtil::CheckPathSecurity(dir / c.name, c.mode);
        EXPECT_EQ(result.passed, c.passes) << c.name << " mode " << c.mode << ": " << result.reason;
        // A reason is given exactly when the check fails, so callers can rely on either field.
        EXPECT_EQ(result.reason.empty(), c.passes) << c.name << " mode " << c.mode;
    }
}

TEST_F(FileUtilCheck, StrictModeRefusesLinksAndSharedWritableTargets)
{
    struct Case {
        std::string name;
        int mode;
        bool strictPasses;
        bool relaxedPasses;
    };
    // The rows with false and true are refused by strict mode alone. The dangling link fails in
    // both modes, as relaxed mode accepts links but still needs something at their end.
    const std::vector<Case> cases = {
        {"fileLink", kRead, false, true},
        {"folderLink", kWrite, false, true},
        {"danglingLink", kRead, false, false},
        {"groupWritable", kRead, false, true},
        {"worldWritable", kWrite, false, true},
        {"file", kRead, true, true},
        {"folder", kWrite, true, true},
    };
    for (const auto& c : cases) {
        {
            // The inner block ends this guard before the relaxed one is made, so the two settings
            // do not overlap.
            ScopedStrictMode strict(true);
            EXPECT_TRUE(FileUtil::IsStrictMode());
            EXPECT_EQ(Passes(c.name, c.mode), c.strictPasses) << "strict " << c.name;
        }
        ScopedStrictMode relaxed(false);
        EXPECT_EQ(Passes(c.name, c.mode), c.relaxedPasses) << "relaxed " << c.name;
    }
}

TEST_F(FileUtilCheck, EmptyLongAndMalformedPaths)
{
    ScopedStrictMode strict(false);
    EXPECT_FALSE(FileUtil::CheckPathSecurity("", kRead).passed);
    // The explicit length 7 keeps the NUL and the two characters after it. Built from the literal
    // alone, the string would end at /tmp, a folder that would normally pass.
    EXPECT_FALSE(FileUtil::CheckPathSecurity(std::string("/tmp\0/x", 7), kRead).passed);

    // One over the limit for a single component. The entry does not exist either, so the test
    // looks for 255 in the reason to be sure the length rule refused it.
    const std::string longName(256, 'n');
    const auto component = FileUtil::CheckPathSecurity(dir / longName, kRead);
    EXPECT_FALSE(component.passed);
    EXPECT_NE(component.reason.find("255"), std::string::npos) << component.reason;

    // Grows in steps of two characters and so ends one or two bytes above MAX_PATH_BYTES. Every
    // added component is short, which leaves the total length as the rule that is broken.
    std::string tooLong = dir.Path().string();
    while (tooLong.size() <= FileUtil::MAX_PATH_BYTES) {
        tooLong += "/x";
    }
    const auto whole = FileUtil::CheckPathSecurity(tooLong, kRead);
    EXPECT_FALSE(whole.passed);
    EXPECT_NE(whole.reason.find("4096"), std::string::npos) << whole.reason;

    // At the limits the length rules pass (the entry then just does not exist).
    const auto at255 = FileUtil::CheckPathSecurity(dir / std::string(255, 'n'), kRead);
    EXPECT_FALSE(at255.passed);
    EXPECT_EQ(at255.reason.find("255"), std::string::npos) << at255.reason;
}

TEST_F(FileUtilCheck, AccessRightsAreChecked)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root passes every access check";
    }
    ScopedStrictMode strict(false);
    // Mode 0200 lets the owner write but not read, so the modes that read fail. The folder with
    // 0555 is the reverse case: readable, but not writable.
    Make("unreadable", 0200);
    MakeFolder(dir / "readOnlyFolder", fs::perms(0555));
    EXPECT_FALSE(Passes("unreadable", kRead));
    EXPECT_FALSE(Passes("unreadable", kDb));
    EXPECT_FALSE(Passes("readOnlyFolder", kWrite));
    EXPECT_TRUE(Passes("readOnlyFolder", kRead));
}

TEST(FileUtil, LongPathFormIsThePathItself)
{
    EXPECT_EQ(FileUtil::ConvertToLongPathW("/a/b c/\xE4\xB8\xAD.json"), fs::path("/a/b c/\xE4\xB8\xAD.json"));
    EXPECT_EQ(FileUtil::ConvertToLongPathW("rel/x"), fs::path("rel/x"));
}

TEST_F(FileUtilCheck, RealPathResolvesLinksAndDotsOrLeavesTheListAlone)
{
    std::string error;
    std::vector<std::string> paths = {dir / "folder/../file", dir / "folderLink"};
    ASSERT_TRUE(FileUtil::ConvertToRealPath(error, paths)) << error;
    // The expected paths go through canonical too, because the temporary folder may itself lie
    // below a link.
    EXPECT_EQ(paths, (std::vector<std::string>{fs::canonical(dir / "file").string(),
                                               fs::canonical(dir / "folder").string()}));

    // The good path comes first, so a conversion that stored results as it went would already have
    // changed it when the second one fails. The list must come back as it was.
    std::vector<std::string> withMissing = {dir / "file", dir / "danglingLink"};
    const auto before = withMissing;
    EXPECT_FALSE(FileUtil::ConvertToRealPath(error, withMissing));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(withMissing, before);
}

TEST_F(FileUtilCheck, SmallPathChecks)
{
    EXPECT_TRUE(FileUtil::CheckFilePathLength(dir / "file"));
    // The whole path is short here and only its one component is too long; the next path has no
    // separator and breaks both limits.
    EXPECT_FALSE(FileUtil::CheckFilePathLength("/" + std::string(256, 'a')));
    EXPECT_FALSE(FileUtil::CheckFilePathLength(std::string(4097, 'a')));

    // Only control bytes and NUL name no folder of a user.
    for (const std::string& bad : std::vector<std::string>{"a\nb", "a\tb", "a\rb", "a\x01" "b", "a\x7f" "b", std::string("a\0b", 3)}) {
        EXPECT_TRUE(FileUtil::CheckPathInvalidChar(bad)) << bad;
    }
    // True means that a bad character was found. Blanks, quotes, shell characters and non-ASCII
    // bytes are legal in folder names and must give false.
    for (const char* good : {"/data/run 1/\xE4\xB8\xAD-x_y.db", "/run's/a;b/x$y/a|b/a&b", "<>\"?*`!\\"}) {
        EXPECT_FALSE(FileUtil::CheckPathInvalidChar(good)) << good;
    }

    // The limit is inclusive: seven bytes pass at 7 and fail at 6. A folder and a missing entry
    // fail however large the limit is.
    EXPECT_TRUE(FileUtil::CheckFileSize(dir / "file", true, 7));   // "content"
    EXPECT_FALSE(FileUtil::CheckFileSize(dir / "file", true, 6));
    EXPECT_FALSE(FileUtil::CheckFileSize(dir / "folder", true, 1 << 20));
    EXPECT_FALSE(FileUtil::CheckFileSize(dir / "missing", true, 1 << 20));

    // Whole components count, after dots are resolved: /a/b/../b/c is /a/b/c and lies below /a/b,
    // while /a/bc merely starts with the same text. A folder is not below itself.
    EXPECT_TRUE(FileUtil::IsSubDir("/a/b", "/a/b/c/d"));
    EXPECT_TRUE(FileUtil::IsSubDir("/a/b/", "/a/b/../b/c"));
    EXPECT_FALSE(FileUtil::IsSubDir("/a/b", "/a/b"));
    EXPECT_FALSE(FileUtil::IsSubDir("/a/b", "/a/bc"));
    EXPECT_FALSE(FileUtil::IsSubDir("/a/b", "/a"));

    EXPECT_TRUE(FileUtil::IsAbsolutePath("/x"));
    EXPECT_FALSE(FileUtil::IsAbsolutePath("x/y"));
    EXPECT_TRUE(FileUtil::IsRegularFile(dir / "file"));
    EXPECT_FALSE(FileUtil::IsRegularFile(dir / "folder"));
    EXPECT_TRUE(FileUtil::IsFilePathExist(dir / "folder"));
    EXPECT_FALSE(FileUtil::IsFilePathExist(dir / "missing"));
    EXPECT_EQ(FileUtil::GetCurrPath(), fs::current_path().string());
}
