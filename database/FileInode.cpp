/*
 * Identifies a file through stat, which follows symbolic links; an empty path or a failed call
 * gives nullopt.
 */
#include "database/FileInode.h"

#include <sys/stat.h>

namespace Vorn::Module {

std::optional<FileInode> FileInodeOf(const std::string& path)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileInode{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

}  // namespace Vorn::Module
