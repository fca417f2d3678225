/*
 * Checks opening files for reading, the size gate on CSV files, the skipping of a byte-order mark
 * and the building of export file names. The file tests create real files in a temporary folder,
 * call the function, then compare the returned stream or bool, and in several cases the exact
 * records caught by a LogCapture. The export name test works on strings alone. Strict mode is a
 * setting shared between tests, so the one that turns it off turns it on again before it ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/SafeFile.h"
#include "framework/FileUtil.h"
#include "platform/Process.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using Vorn::Test::LogCapture;
using Vorn::Test::TempDir;
using Vorn::Test::WriteFile;
using namespace Vorn::Module;

namespace {

// The path is appended directly, so for an empty path the expected message is exactly this prefix.
const std::string kRefused = "Unable to open file safely, the file path is insecure or not a regular file. path: ";

// A sparse file of `size` bytes: no data written, so large sizes cost no disk space.
std::string MakeSparseFile(const TempDir& folder, const std::string& name, uintmax_t size)
{
    const std::string path = WriteFile(folder / name);
    const auto result = Vorn::Platform::RunAndCapture({"truncate", "-s", std::to_string(size), path});
    // A failed truncate yields an empty path, which the caller must assert on before using the
    // file.
    if (!result || result->exitCode != 0) {
        return {};
    }
    return path;
}

}  // namespace

TEST(OpenReadFileSafely, OpensReadableFiles)
{
    TempDir folder;
    const std::string path = WriteFile(folder / "a.csv", "line1\nline2\n");
    LogCapture log;
    // Binary without the in flag has to be accepted too. Each pass opens a new stream, so reading
    // "line1" again shows it starts at the beginning.
    for (const auto mode : {std::ios_base::in, std::ios_base::binary, std::ios_base::in | std::ios_base::binary}) {
        std::ifstream stream = OpenReadFileSafely(path, mode);
        ASSERT_TRUE(stream.is_open());
        ASSERT_TRUE(stream.good());
        std::string line;
        std::getline(stream, line);
        EXPECT_EQ(line, "line1");
    }
    EXPECT_TRUE(log.Records().empty());
}

TEST(OpenReadFileSafely, RefusesWriteModesAndInsecurePaths)
{
    TempDir folder;
    const std::string path = WriteFile(folder / "a.csv", "x");
    const std::string link = (folder / "link.csv").string();
    std::filesystem::create_symlink(path, link);
    const std::string groupWritable = WriteFile(folder / "shared.csv", "x");
    // chmod sets the group write bit explicitly because the umask could have cleared it when the
    // file was created.
    chmod(groupWritable.c_str(), 0664);
    Vorn::FileUtil::SetStrictMode(true);

    struct Case {
        std::string path;
        std::ios_base::openmode mode;
        std::string message;
    };
    // The first two cases use a file that is otherwise acceptable, so only the mode can refuse
    // them; in combined with out is refused although it includes reading.
    const std::vector<Case> cases = {
        {path, std::ios_base::in | std::ios_base::out, "Should open file in read mode. path: " + path},
        {path, std::ios_base::out, "Should open file in read mode. path: " + path},
        {(folder / "missing.csv").string(), std::ios_base::in, kRefused + (folder / "missing.csv").string()},
        {folder.Path().string(), std::ios_base::in, kRefused + folder.Path().string()},
        {link, std::ios_base::in, kRefused + link},
        {groupWritable, std::ios_base::in, kRefused + groupWritable},
        {"", std::ios_base::in, kRefused},
    };
    for (const auto& c : cases) {
        // A new capture per case keeps the count at one record for this call alone.
        LogCapture log;
        std::ifstream stream = OpenReadFileSafely(c.path, c.mode);
        EXPECT_FALSE(stream.is_open()) << c.path;
        EXPECT_TRUE(stream.fail()) << c.path;
        std::string line;
        EXPECT_FALSE(std::getline(stream, line)) << c.path;
        const auto records = log.Records();
        ASSERT_EQ(records.size(), 1u) << c.path;
        EXPECT_EQ(records[0].level, Vorn::LogLevel::ERROR);
        EXPECT_EQ(records[0].message, c.message);
    }
}

TEST(OpenReadFileSafely, NonStrictModeFollowsLinks)
{
    TempDir folder;
    const std::string path = WriteFile(folder / "a.csv", "x");
    const std::string link = (folder / "link.csv").string();
    std::filesystem::create_symlink(path, link);
    Vorn::FileUtil::SetStrictMode(false);
    // EXPECT rather than ASSERT: a failure here still reaches the next line, which restores strict
    // mode for later tests.
    EXPECT_TRUE(OpenReadFileSafely(link, std::ios_base::in).is_open());
    Vorn::FileUtil::SetStrictMode(true);
}

TEST(CheckCsvFile, SizeLimitAndRefusals)
{
    TempDir folder;
    const std::string empty = WriteFile(folder / "empty.csv");
    // The limit is inclusive: 2147483648 bytes (2^31) passes and one byte more is refused.
    const std::string atLimit = MakeSparseFile(folder, "limit.csv", 2147483648ULL);
    const std::string overLimit = MakeSparseFile(folder, "over.csv", 2147483649ULL);
    ASSERT_FALSE(atLimit.empty());
    ASSERT_FALSE(overLimit.empty());

    LogCapture log;
    EXPECT_TRUE(CheckCsvFile(empty));
    EXPECT_TRUE(CheckCsvFile(atLimit));
    // Checked before the oversized file, so the single record expected below can only come from
    // that call.
    EXPECT_TRUE(log.Records().empty());

    EXPECT_FALSE(CheckCsvFile(overLimit));
    auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Vorn::LogLevel::WARN);
    EXPECT_EQ(records[0].message,
              "The csv file is too large. filePath:" + overLimit + ", size:2147483649, max size:2147483648");

    // A missing file logs twice, first the refusal to open and then the CSV check's own error. The
    // separate capture leaves out the size warning already recorded above.
    LogCapture missingLog;
    const std::string missing = (folder / "missing.csv").string();
    EXPECT_FALSE(CheckCsvFile(missing));
    records = missingLog.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, kRefused + missing);
    EXPECT_EQ(records[1].level, Vorn::LogLevel::ERROR);
    EXPECT_EQ(records[1].message, "Check csv file cannot get file. fileName:" + missing + ", filePath:" + missing);
}

TEST(CheckCsvFile, UnreadableFileIsRefused)
{
    // Permission bits don't stop root from reading, so the refusal expected below would not
    // happen.
    if (geteuid() == 0) {
        GTEST_SKIP() << "the superuser can read every file";
    }
    TempDir folder;
    const std::string path = WriteFile(folder / "secret.csv", "x");
    // Mode 0200 leaves the owner write permission only.
    chmod(path.c_str(), 0200);
    LogCapture log;
    EXPECT_FALSE(CheckCsvFile(path));
    EXPECT_FALSE(log.Records().empty());
}

TEST(ExportFileName, OneComponentWithinTheNameLimitCutAtACharacter)
{
    using Vorn::Module::ExportFileName;
    struct Case {
        std::string id;
        std::string name;
    };
    // Slash, backslash and colon each become one underscore, while semicolons and dots stay.
    // "C:\runs" gives "C__runs", one underscore for the colon and one for the backslash.
    const std::vector<Case> cases = {
        {"0", "head_0_1.csv"},
        {"/runs/a;b/../trace.json", "head__runs_a;b_.._trace.json_1.csv"},
        {"C:\\runs\\x.db", "head_C__runs_x.db_1.csv"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExportFileName("head_", c.id, "_1.csv"), c.name) << c.id;
    }
    // Too long: the id keeps its end; a cut that would split the two-byte "é" drops it whole.
    const std::string tail = "_1.csv";
    // Here room is 255 - 5 - 6 = 244 bytes for the id.
    const size_t room = 255 - std::string("head_").size() - tail.size();
    const std::string end = std::string(room - 1, 'x');
    // The last 244 bytes of this id are the second byte of "é" and 243 x's. That stray byte is
    // dropped as well, so the name has 254 bytes.
    const std::string name = ExportFileName("head_", "/runs/" + std::string(100, 'd') + "/\xC3\xA9" + end, tail);
    EXPECT_EQ(name, "head_" + end + tail);
    // Two bytes of "é" and 242 y's fill the 244 exactly, so the character is kept and only "/a" is
    // cut.
    const std::string kept = ExportFileName("head_", "/a\xC3\xA9" + std::string(room - 2, 'y'), tail);
    EXPECT_EQ(kept, "head_\xC3\xA9" + std::string(room - 2, 'y') + tail);
    EXPECT_EQ(kept.size(), 255u);
}

// The first line a reader gets from a CSV file: one leading byte-order mark goes, nothing else.
TEST(OpenCsvFileSafely, SkipsOneLeadingByteOrderMark)
{
    struct Case {
        const char* what;
        std::string content;
        std::string firstLine;
        std::string secondLine;
    };
    // Partial matches must lose nothing: "first byte alike" differs only in its third byte, and
    // "shorter than a mark" ends after two, yet both come back whole. The literal before "1" is
    // split because a hex escape would otherwise take the 1 as a further digit.
    const std::vector<Case> cases = {
        {"mark", "\xEF\xBB\xBFName,Size\n1,2\n", "Name,Size", "1,2"},
        {"no mark", "Name,Size\n1,2\n", "Name,Size", "1,2"},
        {"mark alone", "\xEF\xBB\xBF", "", ""},
        {"two marks", "\xEF\xBB\xBF\xEF\xBB\xBFName\n", "\xEF\xBB\xBFName", ""},
        {"mark on a later line", "Name\n\xEF\xBB\xBF" "1\n", "Name", "\xEF\xBB\xBF" "1"},
        {"first byte alike", "\xEF\xBB\x80x\n1\n", "\xEF\xBB\x80x", "1"},
        {"shorter than a mark", "\xEF\xBB", "\xEF\xBB", ""},
        {"one byte", "x", "x", ""},
    };
    TempDir folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ifstream stream = OpenCsvFileSafely(WriteFile(folder / "a.csv", c.content));
        ASSERT_TRUE(stream.is_open());
        // Declared inside the loop, so a line that can't be read stays empty instead of keeping
        // the previous case's text.
        std::string first;
        std::string second;
        std::getline(stream, first);
        std::getline(stream, second);
        EXPECT_EQ(first, c.firstLine);
        EXPECT_EQ(second, c.secondLine);
    }
    const std::string empty = WriteFile(folder / "empty.csv");
    std::ifstream stream = OpenCsvFileSafely(empty);
    // good() is also false at end of file, so looking for a mark in an empty file must not leave
    // the end-of-file or fail bit set.
    EXPECT_TRUE(stream.good()) << "an empty file opens as a readable stream";
    LogCapture log;
    EXPECT_FALSE(OpenCsvFileSafely((folder / "missing.csv").string()).is_open());
}
