#include "database/LongPathVfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace Vorn::Module {

namespace {

constexpr const char* VFS_NAME = "pendrask-long-path";

// An open descriptor, closed with its owner.
class FolderDescriptor {
public:
    explicit FolderDescriptor(int descriptor) : fd(descriptor) {}
    FolderDescriptor(const FolderDescriptor&) = delete;
    FolderDescriptor& operator=(const FolderDescriptor&) = delete;
    ~FolderDescriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int Get() const { return fd; }

private:
    int fd;
};

bool SameEntry(int fd, const std::string& folder)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(folder.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// The descriptors of the long folders opened so far, by folder path.
class FolderDescriptors {
public:
    static FolderDescriptors& Instance()
    {
        static FolderDescriptors instance;
        return instance;
    }

    // A descriptor of `folder`; nothing when it cannot be opened.
    std::optional<int> Get(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = descriptors.find(folder);
        if (found != descriptors.end() && SameEntry(found->second->Get(), folder)) {
            return found->second->Get();
        }
        const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return std::nullopt;
        }
        // A replaced folder's descriptor stays open: connections opened through it may still use it.
        if (found != descriptors.end()) {
            replaced.push_back(std::move(found->second));
        }
        descriptors[folder] = std::make_unique<FolderDescriptor>(fd);
        return fd;
    }

private:
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<FolderDescriptor>> descriptors;
    std::vector<std::unique_ptr<FolderDescriptor>> replaced;
};

sqlite3_vfs* UnixVfs()
{
    static sqlite3_vfs* const base = sqlite3_vfs_find(nullptr);
    return base;
}

// The unix layer's full name; for a name it finds too long, the folder-descriptor name.
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    sqlite3_vfs* base = UnixVfs();
    const int result = base->xFullPathname(base, name, size, out);
    if (result == SQLITE_OK || name == nullptr || name[0] != '/') {
        return result;
    }
    const std::filesystem::path path = std::filesystem::path(name).lexically_normal();
    const std::string file = path.filename().string();
    const std::optional<int> folder = file.empty() ? std::nullopt : FolderDescriptors::Instance().Get(path.parent_path());
    if (!folder) {
        return result;
    }
    const std::string shortName = "/proc/self/fd/" + std::to_string(*folder) + "/" + file;
    if (shortName.size() + 1 > static_cast<size_t>(size)) {
        return result;
    }
    std::memcpy(out, shortName.c_str(), shortName.size() + 1);
    return SQLITE_OK;
}

}  // namespace

const char* LongPathVfsName()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        // Everything but the full name is the unix layer's, its app data included: its open
        // reads the locking style from there.
        static sqlite3_vfs layer = *UnixVfs();
        layer.zName = VFS_NAME;
        layer.pNext = nullptr;
        layer.xFullPathname = FullPathname;
        sqlite3_vfs_register(&layer, 0);
    });
    return VFS_NAME;
}

}  // namespace Vorn::Module
