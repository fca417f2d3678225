#include "protocol/TimelineRequests.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "framework/BaseModule.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/timeline/TimelineErrorTable.h"
#include "platform/Paths.h"

namespace Vorn::Protocol {

namespace {

constexpr int32_t NO_ERROR_CODE = 9999;

// What the front end is told of a path the import refuses, and why.
ErrorMessage RefusalOf(const std::string& path, const std::string& reason)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        return {Module::Timeline::FILE_NOT_EXIST, "The path does not exist: " + path};
    }
    if (::stat(path.c_str(), &info) != 0 && errno == ELOOP) {
        return {NO_ERROR_CODE, "The path cannot be reached, its links form a loop: " + path};
    }
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        return {NO_ERROR_CODE, "The path is not a regular file or folder: " + path};
    }
    return {NO_ERROR_CODE, "The path cannot be imported: " + path + " (" + reason + ")"};
}

// The first refused path fails the check; the reply carries its reason.
bool AllPathsSafe(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        const int mode = FileUtil::IsDirectory(path) ? FileUtil::MODE_LIST_ENTRY : FileUtil::MODE_READ;
        const PathCheckResult check = FileUtil::CheckPathSecurity(path, mode);
        if (!check.passed) {
            Module::ModuleRequestHandler::SetRequestContextError(RefusalOf(path, check.reason));
            return false;
        }
    }
    return true;
}

bool RefuseUnsafePaths(std::string& errorText)
{
    errorText = "Import path is unsafe.";
    Server::ServerLog::Instance()->Record(LogLevel::ERROR, "Import path is not safe, please check log for more in");
    return false;
}

}  // namespace

bool ImportActionParams::CheckImportActionParams(std::string& errorText)
{
    if (path.empty()) {
        errorText = "Import file path is empty.";
        Module::Timeline::SetRequestError(Module::Timeline::IMPORT_FILE_PATH_EMPTY);
        return false;
    }
    if (!AllPathsSafe(path)) {
        return RefuseUnsafePaths(errorText);
    }
    if (const std::vector<std::string> given = path; !FileUtil::ConvertToRealPath(errorText, path)) {
        Module::ModuleRequestHandler::SetRequestContextError(RefusalOf(given.front(), errorText));
        return false;
    }
    // Resolving follows links, so the resolved paths may lie where the given ones did not.
    if (!AllPathsSafe(path)) {
        return RefuseUnsafePaths(errorText);
    }

    const std::string folder = Platform::FullPath(path.front()).string();
    if (!FileUtil::IsDirectory(folder)) {
        return true;  // a file, or nothing the listing could show
    }
    // The listing skips hidden entries and entries refused by the security check, and
    // empties both lists when the folder holds more entries than an import takes.
    std::vector<std::string> folders;
    std::vector<std::string> files;
    if (!FileUtil::ListFiles(folder, folders, files, true)) {
        // Not an empty folder: say why it could not be read (no descriptor left, no access).
        std::error_code error;
        std::filesystem::directory_iterator(folder, error);
        errorText = "Import path cannot be read.";
        Module::ModuleRequestHandler::SetRequestContextError(
            RefusalOf(folder, error ? error.message() : std::string("the folder cannot be listed")));
        return false;
    }
    if (folders.empty() && files.empty()) {
        errorText = "Import path is empty folder!";
        Module::Timeline::SetRequestError(Module::Timeline::IMPORT_PATH_EMPTY_FOLDER);
        return false;
    }
    return true;
}

bool CheckImportActionParams(ImportActionParams& params, std::string& errorText)
{
    return params.CheckImportActionParams(errorText);
}

std::optional<int> FindMetaTypeByName(const std::map<int, std::string>& names, std::string_view name)
{
    for (const auto& [number, text] : names) {
        if (text == name) {
            return number;
        }
    }
    return std::nullopt;
}

}  // namespace Vorn::Protocol

namespace Vorn::Module::Timeline {

bool IsImportPathUnsafe(const std::string& path)
{
    const int mode = FileUtil::IsDirectory(path) ? FileUtil::MODE_LIST_ENTRY : FileUtil::MODE_READ;
    return !FileUtil::CheckPathSecurity(path, mode).passed;
}

}  // namespace Vorn::Module::Timeline
