#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "framework/BaseModule.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/timeline/MetaTypeNames.h"
#include "modules/timeline/TimelineErrorTable.h"
#include "protocol/TimelineRequests.h"

namespace fs = std::filesystem;
using Vorn::LogLevel;
using Vorn::Module::ModuleRequestHandler;
using Vorn::Protocol::ErrorMessage;
using Vorn::Protocol::ImportActionParams;
using Vorn::Server::ServerLog;

namespace {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "import-check-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// Modes are set explicitly: strict path checks refuse group- or world-writable entries.
void MakeFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

void MakeFolder(const fs::path& path)
{
    fs::create_directory(path);
    fs::permissions(path, fs::perms(0755));
}

// Empty files f<from> .. f<to - 1>.
void MakeFiles(const fs::path& folder, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        MakeFile(folder / ("f" + std::to_string(i)));
    }
}

class LogCapture {
public:
    LogCapture()
    {
        ServerLog::SetRecordHook([this](LogLevel level, const std::vector<std::string>&, const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex);
            records.emplace_back(level, message);
        });
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() { ServerLog::SetRecordHook(nullptr); }
    bool Has(LogLevel level, const std::string& message)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& record : records) {
            if (record.first == level && record.second == message) {
                return true;
            }
        }
        return false;
    }

private:
    std::mutex mutex;
    std::vector<std::pair<LogLevel, std::string>> records;
};

class ImportActionCheck : public testing::Test {
protected:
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

TEST_F(ImportActionCheck, AnyUnsafeEntryRefusesTheImportWithoutCode)
{
    MakeFile(dir.path / "trace.json");
    LogCapture log;
    EXPECT_EQ(Check({(dir.path / "trace.json").string(), (dir.path / "missing.json").string()}),
              "Import path is unsafe.");
    EXPECT_TRUE(log.Has(LogLevel::ERROR, "Import path is not safe, please check log for more in"));
    EXPECT_EQ(RecordedCode(), std::nullopt);
}

TEST_F(ImportActionCheck, FolderWithoutVisibleEntriesIsEmpty)
{
    MakeFile(dir.path / ".hidden");
    MakeFolder(dir.path / ".git");
    EXPECT_EQ(Check({dir.path.string()}), "Import path is empty folder!");
    const auto error = ModuleRequestHandler::GetRequestContextError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, 4102);
    EXPECT_EQ(error->message, "Import path is empty folder");
}

TEST_F(ImportActionCheck, FolderWithOneSubFolderPasses)
{
    MakeFolder(dir.path / "rank0");
    EXPECT_EQ(Check({dir.path.string() + "/"}), std::nullopt);
    EXPECT_EQ(RecordedCode(), std::nullopt);
}

TEST_F(ImportActionCheck, SingleFilePassesAndIsGivenAsItsRealPath)
{
    MakeFolder(dir.path / "run");
    MakeFile(dir.path / "run" / "trace.json");
    const std::string roundabout = (dir.path / "run" / ".." / "run" / "." / "trace.json").string();
    EXPECT_EQ(Check({roundabout}), std::nullopt);
    ASSERT_EQ(params.path.size(), 1u);
    EXPECT_EQ(fs::path(params.path[0]), fs::canonical(dir.path / "run" / "trace.json"));
}

TEST_F(ImportActionCheck, FolderEntryLimit)
{
    // 100000 visible, safe entries are taken; one more and the folder counts as empty.
    MakeFiles(dir.path, 0, 100000);
    EXPECT_EQ(Check({dir.path.string()}), std::nullopt);

    MakeFiles(dir.path, 100000, 100001);
    LogCapture log;
    EXPECT_EQ(Check({dir.path.string()}), "Import path is empty folder!");
    EXPECT_TRUE(log.Has(LogLevel::WARN, "There are too many sub files in the folder"));
    EXPECT_EQ(RecordedCode(), 4102);
}

TEST(TimelineRequests, FindMetaTypeByName)
{
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"Zorbel Hardware", 0}, {"TEXT", 27},   {"UB", 35},  {"PYTORCH_API_PYTHON_STACK", 31},
        {"text", std::nullopt}, {"TEXT ", std::nullopt},     {"", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(Vorn::Protocol::FindMetaTypeByName(name), expected) << '"' << name << '"';
    }
    // The smallest number wins when two share a name.
    const std::map<int, std::string> names = {{9, "A"}, {3, "A"}, {5, "B"}};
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
    ModuleRequestHandler::ClearRequestContextError();
}
