#pragma once
// Small helpers for the shared-utility tests: a private temporary folder and a capture of
// log records.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "framework/ServerLog.h"

namespace CommonTest {

// A fresh folder (mode 0700) removed with everything in it at the end of the scope.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pendrask-common-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    std::string Path() const { return root.string(); }
    std::string Path(const std::string& relative) const { return (root / relative).string(); }

    // Creates the folder (and its parents) below the root; owner-writable only.
    std::string MakeFolder(const std::string& relative) const
    {
        const auto path = root / relative;
        std::filesystem::create_directories(path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }

    // Writes `content` to the file (parents created); owner-writable only.
    std::string WriteFile(const std::string& relative, const std::string& content = {}) const
    {
        const auto path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
        return path.string();
    }

private:
    std::filesystem::path root;
};

struct LogRecord {
    Vorn::LogLevel level;
    std::vector<std::string> parts;
    std::string message;
};

// Collects every log record written while it lives.
class LogCapture {
public:
    LogCapture()
    {
        Vorn::Server::ServerLog::SetRecordHook(
            [this](Vorn::LogLevel level, const std::vector<std::string>& parts, const std::string& message) {
                std::lock_guard<std::mutex> guard(mutex);
                records.push_back({level, parts, message});
            });
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() { Vorn::Server::ServerLog::SetRecordHook({}); }

    std::vector<LogRecord> Records()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return records;
    }
    std::vector<std::string> Messages()
    {
        std::vector<std::string> messages;
        for (const auto& record : Records()) {
            messages.push_back(record.message);
        }
        return messages;
    }
    bool Contains(const std::string& message) { return CountOf(message) > 0; }
    size_t CountOf(const std::string& message)
    {
        size_t count = 0;
        for (const auto& text : Messages()) {
            count += text == message ? 1 : 0;
        }
        return count;
    }

private:
    std::mutex mutex;
    std::vector<LogRecord> records;
};

}  // namespace CommonTest
