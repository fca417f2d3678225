#include "common/SafeFile.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "common/JsonUtil.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module {

std::ifstream OpenReadFileSafely(const std::string& path, std::ios_base::openmode mode)
{
    std::ifstream stream;
    // Failed until an open succeeds, so a refused stream never reads as usable.
    stream.setstate(std::ios_base::badbit);
    if ((mode & std::ios_base::out) != 0) {
        Server::ServerLog::Error("Should open file in read mode. path: " + path);
        return stream;
    }
    // The framework's read check also admits folders; a stream needs a regular file.
    std::error_code ec;
    if (!FileUtil::CheckPathSecurity(path, FileUtil::MODE_READ).passed ||
        !std::filesystem::is_regular_file(FileUtil::ConvertToLongPathW(path), ec)) {
        Server::ServerLog::Error(
            "Unable to open file safely, the file path is insecure or not a regular file. path: " + path);
        return stream;
    }
    // A successful open clears the state; a failed one adds the failure bit.
    stream.open(FileUtil::ConvertToLongPathW(path), mode | std::ios_base::in);
    return stream;
}

std::ifstream OpenCsvFileSafely(const std::string& path)
{
    std::ifstream stream = OpenReadFileSafely(path, std::ios_base::in | std::ios_base::binary);
    if (stream.is_open()) {
        SkipByteOrderMark(stream);
    }
    return stream;
}

void SkipByteOrderMark(std::istream& stream)
{
    constexpr std::streamsize MARK_BYTES = 3;
    const bool good = stream.good();
    const auto first = stream.peek();
    if (first == std::char_traits<char>::eof()) {
        if (good) {
            stream.clear();  // an empty file reads as empty, not as failed
        }
        return;
    }
    if (JsonUtil::ByteOrderMarkLength(std::string(1, static_cast<char>(first))) == 0) {
        return;
    }
    const std::streampos start = stream.tellg();
    std::string head(MARK_BYTES, '\0');
    if (stream.read(head.data(), MARK_BYTES) && JsonUtil::ByteOrderMarkLength(head) == MARK_BYTES) {
        return;
    }
    // Another text that starts with the same byte (a code page 936 character, say).
    stream.clear();
    stream.seekg(start);
}

bool CheckCsvFile(const std::string& path)
{
    std::ifstream stream = OpenReadFileSafely(path, std::ios_base::in);
    if (!stream.good()) {
        Server::ServerLog::Error("Check csv file cannot get file. fileName:", path, ", filePath:", path);
        return false;
    }
    if (access(path.c_str(), R_OK) != 0) {
        Server::ServerLog::Error("Check csv file cannot read file. fileName:", path, ", filePath:", path);
        return false;
    }
    const int64_t size = FileUtil::GetFileSize(path);
    if (size > MAX_CSV_FILE_BYTES) {
        Server::ServerLog::Warn("The csv file is too large. filePath:", path, ", size:", size,
                                ", max size:", MAX_CSV_FILE_BYTES);
        return false;
    }
    return true;
}

std::string ExportFileName(const std::string& head, const std::string& id, const std::string& tail)
{
    std::string part = id;
    for (char& c : part) {
        if (c == '/' || c == '\\' || c == ':') {
            c = '_';
        }
    }
    const size_t fixed = head.size() + tail.size();
    const size_t room = FileUtil::MAX_NAME_BYTES > fixed ? FileUtil::MAX_NAME_BYTES - fixed : 0;
    if (part.size() > room) {
        size_t start = part.size() - room;
        // Never begin inside a character: skip its continuation bytes (10xxxxxx).
        while (start < part.size() && (static_cast<unsigned char>(part[start]) & 0xC0) == 0x80) {
            ++start;
        }
        part.erase(0, start);
    }
    return head + part + tail;
}

std::string ExportFolderRefusal(const std::string& folder, const std::string& path)
{
    const PathCheckResult check = FileUtil::CheckPathSecurity(folder, FileUtil::MODE_WRITE_DIR);
    if (check.passed && !FileUtil::CheckPathInvalidChar(path)) {
        return {};
    }
    std::string why = check.passed ? "its path holds a control character" : check.reason;
    // The system's own words: a read-only share and a folder without write rights differ.
    if (!check.passed && FileUtil::IsDirectory(folder) && ::access(folder.c_str(), W_OK | X_OK) != 0) {
        why += " (" + std::generic_category().message(errno) + ")";
    }
    return "The export cannot be written into " + folder + ": " + why + ".";
}

std::string ExportProjectMissing(const std::string& projectName)
{
    return "The project '" + projectName + "' is not recorded: the export has no folder to write into.";
}

}  // namespace Vorn::Module
