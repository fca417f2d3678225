/*
 * Runs the import path check against real files in a temporary folder, then covers the lookup of
 * meta types by name and the recording of error codes. A refused import reports twice: a text
 * handed back to the caller, and a code with its own message in the request context error. The two
 * wordings differ, so both are compared. The fixture empties the shared error slot around its
 * tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/BaseModule.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"
#include "protocol/TimelineErrorTable.h"
#include "protocol/TimelineRequests.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;
using Vorn::LogLevel;
using Vorn::Module::ModuleRequestHandler;
using Vorn::Protocol::ErrorMessage;
using Vorn::Protocol::ImportActionParams;
using Vorn::Test::LogCapture;
using Vorn::Test::LogRecord;
using Vorn::Test::MakeFolder;
using Vorn::Test::TempDir;
using Vorn::Test::WriteFile;

namespace {

// Empty files f<from> .. f<to - 1>, mode 0644: strict path checks refuse group- or
// world-writable entries.
void MakeFiles(const fs::path& folder, size_t from, size_t to)
{
    // The upper bound is excluded, so calls can be chained: 0 to 100000 and then 100000 to 100001
    // creates no name twice.
    for (size_t i = from; i < to; ++i) {
        WriteFile(folder / ("f" + std::to_string(i)));
    }
}

// A record with exactly this level and text was written.
bool Logged(const LogCapture& log, LogLevel level, const std::string& message)
{
    const auto records = log.Records();
    return std::any_of(records.begin(), records.end(), [&](const LogRecord& record) {
        return record.level == level && record.message == message;
    });
}

// Keeps the params as a member, so that a test can look at the paths after the check has rewritten
// them.
class ImportActionCheck : public testing::Test {
protected:
    // The error slot is reached through static calls and outlives the fixture. Without this, a
    // test expecting no recorded code could see one left by an earlier test.
    void SetUp() override { ModuleRequestHandler::ClearRequestContextError(); }
    void TearDown() override { ModuleRequestHandler::ClearRequestContextError(); }

    // Runs the check on `paths`; the error text, or nothing when it passed.
    std::optional<std::string> Check(std::vector<std::string> paths)
    {
        params.path = std::move(paths);
        std::string error;
        if (params.CheckImportActionParams(error)) {
            return std::nullopt;
        }
        // The text may be empty here; a refusal is told from a pass by the optional holding a
        // value.
        return error;
    }

    std::optional<int32_t> RecordedCode()
    {
        const auto error = ModuleRequestHandler::GetRequestContextError();
        return error.has_value() ? std::optional<int32_t>(error->code) : std::nullopt;
    }

    TempDir dir;
    ImportActionParams params;
};

}  // namespace

TEST_F(ImportActionCheck, EmptyListIsRefusedWithItsCode)
{
    EXPECT_EQ(Check({}), "Import file path is empty.");
    const auto error = ModuleRequestHandler::GetRequestContextError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, 4101);
    EXPECT_EQ(error->message, "Import file path is empty");
}

TEST_F(ImportActionCheck, AnyUnsafeEntryRefusesTheImportNamingIt)
{
    // The first entry exists and would pass, so the refusal has to come from the second one: one
    // bad path is enough to refuse the whole list.
    WriteFile(dir / "trace.json");
    // Capture has to start before the check runs, or its log record would be missed.
    LogCapture log;
    const std::string missing = (dir / "missing.json").string();
    EXPECT_EQ(Check({(dir / "trace.json").string(), missing}), "Import path is unsafe.");
    EXPECT_TRUE(Logged(log, LogLevel::ERROR, "Import path is not safe, please check log for more in"));
    const auto error = ModuleRequestHandler::GetRequestContextError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, 4103);
    // The recorded message is more specific than the table text for 4103, which is "File not
    // exist": it carries the path that failed.
    EXPECT_EQ(error->message, "The path does not exist: " + missing);
}

TEST_F(ImportActionCheck, FolderWithoutVisibleEntriesIsEmpty)
{
    // Names starting with a dot do not count, whether file or folder, so two entries on disk still
    // make an empty folder.
    WriteFile(dir / ".hidden");
    MakeFolder(dir / ".git");
    EXPECT_EQ(Check({dir.Path().string()}), "Import path is empty folder!");
    const auto error = ModuleRequestHandler::GetRequestContextError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, 4102);
    EXPECT_EQ(error->message, "Import path is empty folder");
}

TEST_F(ImportActionCheck, FolderWithOneSubFolderPasses)
{
    MakeFolder(dir / "rank0");
    // The slash at the end must not change the result. The sub folder is itself empty, yet it
    // counts as a visible entry.
    EXPECT_EQ(Check({dir.Path().string() + "/"}), std::nullopt);
    EXPECT_EQ(RecordedCode(), std::nullopt);
}

TEST_F(ImportActionCheck, SingleFilePassesAndIsGivenAsItsRealPath)
{
    MakeFolder(dir / "run");
    WriteFile(dir / "run/trace.json");
    // Goes into run, back out and in again, so the text differs from the real path although it
    // names the same file.
    const std::string roundabout = (dir / "run/../run/./trace.json").string();
    EXPECT_EQ(Check({roundabout}), std::nullopt);
    ASSERT_EQ(params.path.size(), 1u);
    // The check replaces the given path in params with the resolved one, so code that runs after
    // it no longer sees the dots.
    EXPECT_EQ(fs::path(params.path[0]), fs::canonical(dir / "run/trace.json"));
}

TEST_F(ImportActionCheck, FolderEntryLimit)
{
    // 100000 visible, safe entries are taken; one more and the folder counts as empty.
    MakeFiles(dir.Path(), 0, 100000);
    EXPECT_EQ(Check({dir.Path().string()}), std::nullopt);

    // Adds the single file f100000, which makes 100001 entries.
    MakeFiles(dir.Path(), 100000, 100001);
    LogCapture log;
    EXPECT_EQ(Check({dir.Path().string()}), "Import path is empty folder!");
    // Text and code are the same as for a folder that really is empty; the warning is what tells
    // the two cases apart.
    EXPECT_TRUE(Logged(log, LogLevel::WARN, "There are too many sub files in the folder"));
    EXPECT_EQ(RecordedCode(), 4102);
}

TEST(TimelineRequests, FindMetaTypeByName)
{
    // Names match exactly: lower case or a trailing space finds nothing. Number 0 is a valid
    // result, so a miss has to be an empty optional rather than a zero.
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"Zorbel Hardware", 0}, {"TEXT", 27},   {"UB", 35},  {"PYTORCH_API_PYTHON_STACK", 31},
        {"text", std::nullopt}, {"TEXT ", std::nullopt},     {"", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(Vorn::Protocol::FindMetaTypeByName(name), expected) << '"' << name << '"';
    }
    // The smallest number wins when two share a name.
    const std::map<int, std::string> names = {{9, "A"}, {3, "A"}, {5, "B"}};
    // std::map is ordered by key, so the search meets 3 before 9 although 9 is listed first.
    EXPECT_EQ(Vorn::Protocol::FindMetaTypeByName(names, "A"), 3);
}

TEST(TimelineRequests, ErrorCodesCarryTheirTexts)
{
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {4101, "Import file path is empty"},
        {4102, "Import path is empty folder"},
        {9999, "Unknown error code"},
    };
    for (const auto& [code, text] : cases) {
        Vorn::Module::Timeline::SetRequestError(code);
        const auto error = ModuleRequestHandler::GetRequestContextError();
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, code);
        EXPECT_EQ(error->message, text);
    }
    // This test has no fixture to empty the slot, so it does so itself; otherwise the last code,
    // 9999, would stay behind.
    ModuleRequestHandler::ClearRequestContextError();
}
