#include "common/SafeFile.h"

#include <filesystem>
#include <system_error>

#include <unistd.h>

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

}  // namespace Vorn::Module
