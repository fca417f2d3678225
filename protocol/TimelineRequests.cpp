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
#include "protocol/TimelineErrorTable.h"
#include "platform/Paths.h"

namespace Vorn::Protocol {

namespace {

constexpr int32_t NO_ERROR_CODE = 9999;

// "a FIFO" ...; empty for a regular file or folder.
std::string KindOfNonFile(mode_t mode)
{
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    return S_ISREG(mode) || S_ISDIR(mode) ? std::string() : "neither a regular file nor a folder";
}

// What a path is when it is there but leads to no regular file or folder: "a FIFO", "a link
// to a character device (/dev/null)", "a link to /x/y, which does not exist", "a link loop".
// Empty for a regular file, a folder, a link to either, and a path where nothing is.
std::string DescribeOddEntry(const std::string& path)
{
    struct stat entry {};
    if (path.empty() || ::lstat(path.c_str(), &entry) != 0) {
        return {};
    }
    if (!S_ISLNK(entry.st_mode)) {
        return KindOfNonFile(entry.st_mode);
    }
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(path, error).string();
    struct stat reached {};
    if (::stat(path.c_str(), &reached) != 0) {
        const int cause = errno;
        if (cause == ELOOP) {
            return "a link loop";
        }
        if (cause == ENOENT || cause == ENOTDIR) {
            return "a link to " + target + ", which does not exist";
        }
        return "a link to " + target + ", which cannot be reached (" + std::generic_category().message(cause) + ")";
    }
    const std::string kind = KindOfNonFile(reached.st_mode);
    return kind.empty() ? kind : "a link to " + kind + " (" + target + ")";
}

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
    if (const std::string odd = DescribeOddEntry(path); !odd.empty()) {
        return {NO_ERROR_CODE, "The path is not a regular file or folder: " + path + " is " + odd};
    }
    return {NO_ERROR_CODE, "The path cannot be imported: " + path + " (" + reason + ")"};
}

// The entries of a folder the import's listing leaves out (hidden ones aside), each with what
// it is or why it was refused: "trace.json (a FIFO)". At most `shown` are named, then how many
// more there are.
std::string RefusedEntries(const std::string& folder, size_t shown)
{
    std::error_code error;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!Platform::IsHiddenName(name)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    std::string text;
    size_t refused = 0;
    for (const std::string& name : names) {
        const std::string path = FileUtil::JoinPath(folder, name);
        const PathCheckResult check = FileUtil::CheckPathSecurity(path, FileUtil::MODE_LIST_ENTRY);
        if (check.passed) {
            continue;
        }
        if (++refused <= shown) {
            const std::string odd = DescribeOddEntry(path);
            text += (refused == 1 ? "" : ", ") + name + " (" + (odd.empty() ? check.reason : odd) + ")";
        }
    }
    if (refused > shown) {
        text += " and " + std::to_string(refused - shown) + " more";
    }
    return text;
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
        constexpr size_t SHOWN_ENTRIES = 5;
        if (const std::string refused = RefusedEntries(folder, SHOWN_ENTRIES); !refused.empty()) {
            Module::ModuleRequestHandler::SetRequestContextError(
                {Module::Timeline::IMPORT_PATH_EMPTY_FOLDER,
                 "Import path is empty folder: " + folder + " holds no file or folder the import can read, only " +
                     refused});
            return false;
        }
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
