/*
 * Decides whether a path may be used and answers basic questions about files and paths.
 * CheckPathSecurity tests the text of the path first, then asks the kernel about the entry, its
 * file system and its access rights, and returns at the first refusal. Strict mode is one
 * process-wide switch, on from the start, which CheckPathSecurity consults. The helpers that
 * explain a refusal as text return an empty text when there is nothing to refuse.
 */
#include "framework/FileUtil.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <linux/magic.h>
#include <string_view>
#include <system_error>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace Vorn {

namespace {

std::atomic<bool> strictMode{true};

PathCheckResult Refuse(std::string reason)
{
    return PathCheckResult{false, std::move(reason)};
}

// Length limits of the whole path and of each component, counted in bytes.
std::string CheckLengths(const std::string& path)
{
    if (path.size() > FileUtil::MAX_PATH_BYTES) {
        return "path is longer than " + std::to_string(FileUtil::MAX_PATH_BYTES) + " bytes";
    }
    size_t start = 0;
    // `<=` lets the last component be measured too: for "ab/c" the starts are 0 and 3, then 5 is
    // past the size of 4 and ends the loop. A component of 255 bytes passes, one of 256 does not.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end - start > FileUtil::MAX_NAME_BYTES) {
            return "a path component is longer than " + std::to_string(FileUtil::MAX_NAME_BYTES) + " bytes";
        }
        start = end + 1;
    }
    return {};
}

bool Accessible(const std::string& path, int how)
{
    return ::access(path.c_str(), how) == 0;
}

bool IsOnPseudoFileSystem(const std::string& path)
{
    static constexpr std::array<uint32_t, 13> PSEUDO_TYPES = {
        PROC_SUPER_MAGIC,   SYSFS_MAGIC,       DEBUGFS_MAGIC,  TRACEFS_MAGIC,  SECURITYFS_MAGIC,
        CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, DEVPTS_SUPER_MAGIC, BPF_FS_MAGIC, PSTOREFS_MAGIC,
        EFIVARFS_MAGIC,     SELINUX_MAGIC,     SMACK_MAGIC};
    struct statfs system {};
    if (::statfs(path.c_str(), &system) != 0) {
        return false;
    }
    // The width and sign of f_type differ between architectures. Comparing the low 32 bits lets a
    // magic number with its top bit set match everywhere.
    const auto type = static_cast<uint32_t>(system.f_type);
    return std::find(PSEUDO_TYPES.begin(), PSEUDO_TYPES.end(), type) != PSEUDO_TYPES.end();
}

}  // namespace

void FileUtil::SetStrictMode(bool strict)
{
    strictMode.store(strict);
}

bool FileUtil::IsStrictMode()
{
    return strictMode.load();
}

PathCheckResult FileUtil::CheckPathSecurity(const std::string& path, int mode)
{
    constexpr int knownModes = MODE_LIST_ENTRY | MODE_WRITE_DIR | MODE_READ | MODE_DATABASE;
    // Mode 0 is refused because it would skip every check of purpose below. The known bits add up
    // to 15, so 16 or a negative mode is refused as well.
    if (mode == 0 || (mode & ~knownModes) != 0) {
        return Refuse("unknown check mode " + std::to_string(mode));
    }
    if (path.empty()) {
        return Refuse("path is empty");
    }
    // This has to come before the system calls: c_str() ends for them at the first NUL, so they
    // would judge a shorter path than the one the caller holds.
    if (path.find('\0') != std::string::npos) {
        return Refuse("path contains a NUL byte");
    }
    if (std::string tooLong = CheckLengths(path); !tooLong.empty()) {
        return Refuse(std::move(tooLong));
    }

    // Read once, so that a switch made by another thread during the check cannot mix the rules of
    // both modes.
    const bool strict = IsStrictMode();
    struct stat info {};
    // Strict mode looks at the entry itself, so a link is seen as a link.
    const int statResult = strict ? ::lstat(path.c_str(), &info) : ::stat(path.c_str(), &info);
    if (statResult != 0) {
        return Refuse("path does not exist or cannot be reached");
    }
    if (strict && S_ISLNK(info.st_mode)) {
        return Refuse("path is a symbolic link (refused in strict mode)");
    }
    const bool isFile = S_ISREG(info.st_mode);
    const bool isDir = S_ISDIR(info.st_mode);
    // Devices, sockets and pipes stop here; the checks below can rely on the entry being either a
    // file or a folder.
    if (!isFile && !isDir) {
        return Refuse("path is neither a regular file nor a folder");
    }
    // The kernel's own file systems look like files and folders but are none of the user's
    // data: /proc/self/mem reads the process's memory. Refused in both modes, wherever a link
    // points.
    if (IsOnPseudoFileSystem(path)) {
        return Refuse("path lies on a system pseudo-filesystem");
    }

    if ((mode & MODE_WRITE_DIR) != 0) {
        if (!isDir) {
            return Refuse("path is not a folder");
        }
        // Creating an entry in a folder takes search permission as well as write permission.
        if (!Accessible(path, W_OK | X_OK)) {
            return Refuse("folder is not writable");
        }
    }
    // The only extra demand of the database mode is the kind of entry; readability is tested below
    // together with the other reading modes. MODE_READ | MODE_DATABASE therefore refuses a folder,
    // though MODE_READ alone accepts it.
    if ((mode & MODE_DATABASE) != 0 && !isFile) {
        return Refuse("path is not a regular file");
    }
    if ((mode & (MODE_LIST_ENTRY | MODE_READ | MODE_DATABASE)) != 0) {
        const int how = isDir ? (R_OK | X_OK) : R_OK;
        if (!Accessible(path, how)) {
            return Refuse(isDir ? "folder is not readable" : "file is not readable");
        }
    }
    // Applies to files and folders alike: permissions 0644 pass, 0664 and a folder with 0777 are
    // refused.
    if (strict && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Refuse("path is writable by group or others (refused in strict mode)");
    }
    return PathCheckResult{true, {}};
}

std::string FileUtil::InPlaceWriteRefusal(const std::string& file)
{
    // access() answers for the mount (EROFS) and an immutable entry (EPERM) as a write would,
    // root included, whom permission bits do not stop.
    const auto refusal = [](const char* what, const std::string& path, int error) {
        return std::string(what) + " " + path + " cannot be written (" + std::generic_category().message(error) + ")";
    };
    const std::filesystem::path path(file);
    // A bare name such as "x.db" has no parent part, and its folder is the current one.
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    // A folder that is missing is no folder that cannot be written: the caller's own
    // failure tells it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0 && errno != ENOENT && errno != ENOTDIR) {
        return refusal("the folder", folder, errno);
    }
    // A missing file (ENOENT) is no refusal, since the folder was tested first and the file can be
    // created there.
    if (::access(file.c_str(), W_OK) != 0 && errno != ENOENT && errno != ENOTDIR) {
        return refusal("the file", file, errno);
    }
    return {};
}

std::filesystem::path FileUtil::ConvertToLongPathW(const std::string& path)
{
    return std::filesystem::path(path);
}

// Every component has to exist for canonical() to succeed. `path` is assigned only after that, so
// a failure leaves it as it was.
bool FileUtil::ConvertToRealPath(std::string& errorText, std::string& path)
{
    if (path.empty()) {
        errorText = "Path is empty.";
        return false;
    }
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(ConvertToLongPathW(path), ec);
    if (ec) {
        errorText = "Failed to resolve the real path: " + ec.message() + ".";
        return false;
    }
    path = real.string();
    return true;
}

bool FileUtil::ConvertToRealPath(std::string& errorText, std::vector<std::string>& paths)
{
    // Works on a copy, so a failure at the third path does not leave the first two already
    // replaced. The first failure ends the loop and its reason is the one reported; an empty list
    // succeeds.
    std::vector<std::string> resolved = paths;
    for (auto& path : resolved) {
        if (!ConvertToRealPath(errorText, path)) {
            return false;
        }
    }
    paths = std::move(resolved);
    return true;
}

bool FileUtil::CheckFilePathLength(const std::string& path)
{
    return CheckLengths(path).empty();
}

// True means a bad character was found, the opposite sense to CheckFilePathLength, where true
// means the path is fine.
bool FileUtil::CheckPathInvalidChar(std::string_view path)
{
    return std::any_of(path.begin(), path.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be -61 and count as below 0x20.
        // The cast keeps names with non-ASCII letters valid.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool FileUtil::CheckFileSize(const std::string& path, bool mustBeFile, int64_t limit)
{
    std::error_code ec;
    const auto status = std::filesystem::status(ConvertToLongPathW(path), ec);
    if (ec || !std::filesystem::exists(status)) {
        // Without `mustBeFile`, a missing entry or a folder has no size to object to and passes.
        return !mustBeFile;
    }
    if (!std::filesystem::is_regular_file(status)) {
        return !mustBeFile;
    }
    const auto size = std::filesystem::file_size(ConvertToLongPathW(path), ec);
    // A negative limit counts as 0, which only an empty file meets; cast unclamped, -1 would
    // become a huge limit. A size that cannot be read fails whatever `mustBeFile` says.
    return !ec && static_cast<uint64_t>(size) <= static_cast<uint64_t>(std::max<int64_t>(limit, 0));
}

std::string FileUtil::ConvertToLongPath(const std::string& path)
{
    return path;
}

bool FileUtil::IsAbsolutePath(const std::string& path)
{
    return !path.empty() && std::filesystem::path(path).is_absolute();
}

std::string FileUtil::GetCurrPath()
{
    std::error_code ec;
    const auto current = std::filesystem::current_path(ec);
    // An empty text means the folder could not be determined, for example because it was removed
    // while the process was in it.
    return ec ? std::string() : current.string();
}

bool FileUtil::IsSubDir(const std::string& parent, const std::string& child)
{
    if (parent.empty() || child.empty()) {
        return false;
    }
    // Links are not resolved here; only the text is compared, with "." and ".." folded and
    // relative paths completed from the current folder.
    const auto base = std::filesystem::absolute(parent).lexically_normal();
    const auto inner = std::filesystem::absolute(child).lexically_normal();
    const auto relative = inner.lexically_relative(base);
    if (relative.empty() || relative == ".") {
        return false;
    }
    // Comparing whole components avoids the trap of a text prefix: for the parent "/a/b", "/a/b/c"
    // gives "c" and is inside, while "/a/bc" gives "../bc" and is not.
    return *relative.begin() != "..";
}

bool FileUtil::IsRegularFile(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(ConvertToLongPathW(path), ec);
}

std::optional<FileIdentity> FileUtil::GetFileIdentity(const std::string& path)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // Inode numbers are unique only within one file system, so the device belongs to the identity.
    // Two hard links to one file compare equal too.
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

bool FileUtil::IsSymbolicLink(const std::string& path)
{
    struct stat info {};
    // lstat() does not follow the link, so a link whose target is gone still counts, although
    // IsFilePathExist reports false for it.
    return !path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool FileUtil::IsFilePathExist(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(ConvertToLongPathW(path), ec);
}

}  // namespace Vorn
