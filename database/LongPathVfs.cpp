#include "database/LongPathVfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "database/StorageFaults.h"
#include "database/sqlite/FileFormat.h"
#include "platform/FileLocks.h"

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

// ---- Files: the unix layer's, with the writes it refuses for want of room recorded ----

// A file of the layer. The unix layer's own file follows it in the same allocation.
struct LayerFile {
    sqlite3_file base;
    sqlite3_file* real;
    const char* database;  // SQLite's name of the main database (null for temporary files)
    const char* name;      // valid, as both are, until the file is closed
    // Its place in the list of files whose shared index is mapped (MappedIndexes).
    bool mapped;
    LayerFile* nextMapped;
    LayerFile* previousMapped;
};

sqlite3_file* Real(sqlite3_file* file)
{
    return reinterpret_cast<LayerFile*>(file)->real;
}

// Records a refusal for want of room: ENOSPC comes back as SQLITE_FULL, a full quota as an
// I/O error with EDQUOT, a shared index that cannot grow as SQLITE_IOERR_SHMSIZE.
int NoteNoRoom(sqlite3_file* file, int result)
{
    const int error = errno;
    if (result == SQLITE_OK) {
        return result;
    }
    const auto* layer = reinterpret_cast<const LayerFile*>(file);
    const bool noRoom = result == SQLITE_FULL || ((result & 0xff) == SQLITE_IOERR && (error == ENOSPC || error == EDQUOT));
    if (noRoom && layer->database != nullptr) {
        StorageFaults::Instance().RecordNoRoom(layer->database, layer->name != nullptr ? layer->name : layer->database,
                                               result == SQLITE_FULL ? ENOSPC : error);
    }
    return result;
}

// The files of ours whose connection has the shared index beside its database mapped: a read
// of the index goes through one of them, never through a descriptor of its own. The list is
// linked through the files themselves and needs no destructor, so that a connection closed while
// the process exits still finds it whole.
class MappedIndexes {
public:
    static void Add(LayerFile* file)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (file->mapped) {
            return;
        }
        file->mapped = true;
        file->nextMapped = first;
        file->previousMapped = nullptr;
        if (first != nullptr) {
            first->previousMapped = file;
        }
        first = file;
    }
    // Before the file unmaps or closes, so that no read uses it after.
    static void Remove(LayerFile* file)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!file->mapped) {
            return;
        }
        (file->previousMapped != nullptr ? file->previousMapped->nextMapped : first) = file->nextMapped;
        if (file->nextMapped != nullptr) {
            file->nextMapped->previousMapped = file->previousMapped;
        }
        file->mapped = false;
    }
    // Reads through the mapping of a file whose index is the one at `shmPath`; nothing when
    // no file of ours has that index mapped.
    static std::optional<bool> Read(const std::string& shmPath, size_t offset, unsigned char* out, size_t size)
    {
        struct stat wanted {};
        if (::stat(shmPath.c_str(), &wanted) != 0) {
            return std::nullopt;
        }
        const std::lock_guard<std::mutex> lock(mutex);
        for (LayerFile* file = first; file != nullptr; file = file->nextMapped) {
            struct stat held {};
            const std::string index = std::string(file->database) + "-shm";
            if (::stat(index.c_str(), &held) != 0 || held.st_dev != wanted.st_dev || held.st_ino != wanted.st_ino) {
                continue;
            }
            // The index is mapped already: this only hands back SQLite's own mapping of it.
            void volatile* mapped = nullptr;
            const int result = file->real->pMethods->xShmMap(file->real, 0, INDEX_REGION_BYTES, 0, &mapped);
            if (result != SQLITE_OK || mapped == nullptr || offset + size > static_cast<size_t>(INDEX_REGION_BYTES)) {
                return false;
            }
            const auto* bytes = static_cast<const volatile unsigned char*>(mapped);
            std::copy(bytes + offset, bytes + offset + size, out);
            return true;
        }
        return std::nullopt;
    }

private:
    // SQLite maps its shared index in regions of this size.
    static constexpr int INDEX_REGION_BYTES = 32768;
    static constinit inline std::mutex mutex;
    static constinit inline LayerFile* first = nullptr;
};

int Close(sqlite3_file* file)
{
    MappedIndexes::Remove(reinterpret_cast<LayerFile*>(file));
    return Real(file)->pMethods->xClose(Real(file));
}
int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    return Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    return NoteNoRoom(file, Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset));
}
int Truncate(sqlite3_file* file, sqlite3_int64 size)
{
    return NoteNoRoom(file, Real(file)->pMethods->xTruncate(Real(file), size));
}
int Sync(sqlite3_file* file, int flags)
{
    return NoteNoRoom(file, Real(file)->pMethods->xSync(Real(file), flags));
}
int FileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return Real(file)->pMethods->xFileSize(Real(file), size);
}
// A lock of a database refused while another process holds `held` (a lock on the file, or the
// bytes of the shared index's locks): that program writes the file (or reads it) beside us,
// which the import that meets "database is locked" says.
int NoteHeldByOther(sqlite3_file* file, int result, const std::function<bool(const std::string&)>& held)
{
    const auto* layer = reinterpret_cast<const LayerFile*>(file);
    if (result == SQLITE_BUSY && layer->database != nullptr && layer->name != nullptr &&
        std::strcmp(layer->database, layer->name) == 0 && !StorageFaults::Instance().WasHeldByAnotherProgram(layer->database) &&
        held(layer->database)) {
        StorageFaults::Instance().RecordHeldByAnotherProgram(layer->database);
    }
    return result;
}

int Lock(sqlite3_file* file, int level)
{
    return NoteHeldByOther(file, Real(file)->pMethods->xLock(Real(file), level), [](const std::string& database) {
        return !Vorn::Platform::OtherProcessesLocking(database).empty();
    });
}
int Unlock(sqlite3_file* file, int level)
{
    return Real(file)->pMethods->xUnlock(Real(file), level);
}
int CheckReservedLock(sqlite3_file* file, int* reserved)
{
    return Real(file)->pMethods->xCheckReservedLock(Real(file), reserved);
}
int FileControl(sqlite3_file* file, int operation, void* argument)
{
    return NoteNoRoom(file, Real(file)->pMethods->xFileControl(Real(file), operation, argument));
}
int SectorSize(sqlite3_file* file)
{
    return Real(file)->pMethods->xSectorSize(Real(file));
}
int DeviceCharacteristics(sqlite3_file* file)
{
    return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** mapped)
{
    const int result = NoteNoRoom(file, Real(file)->pMethods->xShmMap(Real(file), region, size, extend, mapped));
    auto* layer = reinterpret_cast<LayerFile*>(file);
    if (result == SQLITE_OK && region == 0 && *mapped != nullptr && layer->database != nullptr) {
        MappedIndexes::Add(layer);
    }
    return result;
}
int ShmLock(sqlite3_file* file, int offset, int count, int flags)
{
    // In WAL mode the writes of another program meet ours in the shared index's locks: no lock
    // of the file itself is refused. A lock our own connections hold is refused too, so only
    // one that another process holds on those very bytes is noted.
    const int result = Real(file)->pMethods->xShmLock(Real(file), offset, count, flags);
    if ((flags & SQLITE_SHM_LOCK) == 0) {
        return result;
    }
    return NoteHeldByOther(file, result, [offset, count](const std::string& database) {
        const Vorn::Platform::ByteRange locks{SqliteFormat::SHARED_INDEX_LOCKS_OFFSET + static_cast<uint64_t>(offset),
                                              static_cast<uint64_t>(count)};
        return !Vorn::Platform::OtherProcessesLocking(database + "-shm", locks).empty();
    });
}
void ShmBarrier(sqlite3_file* file)
{
    Real(file)->pMethods->xShmBarrier(Real(file));
}
int ShmUnmap(sqlite3_file* file, int deleteFlag)
{
    MappedIndexes::Remove(reinterpret_cast<LayerFile*>(file));
    return Real(file)->pMethods->xShmUnmap(Real(file), deleteFlag);
}
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pointer)
{
    return Real(file)->pMethods->xFetch(Real(file), offset, amount, pointer);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer)
{
    return Real(file)->pMethods->xUnfetch(Real(file), offset, pointer);
}

// The layer's methods claim the version of the unix file's own, so that SQLite never calls
// one the unix file lacks.
const sqlite3_io_methods* MethodsOfVersion(int version)
{
    static const auto make = [](int v) {
        return sqlite3_io_methods{v,         Close,      Read,        Write,       Truncate, Sync,
                                  FileSize,  Lock,       Unlock,      CheckReservedLock,     FileControl,
                                  SectorSize, DeviceCharacteristics, ShmMap,  ShmLock,  ShmBarrier,
                                  ShmUnmap,  Fetch,      Unfetch};
    };
    static const sqlite3_io_methods versions[] = {make(1), make(2), make(3)};
    return &versions[std::clamp(version, 1, 3) - 1];
}

int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* layer = reinterpret_cast<LayerFile*>(file);
    layer->base.pMethods = nullptr;
    layer->real = reinterpret_cast<sqlite3_file*>(layer + 1);
    layer->name = name;
    layer->mapped = false;
    layer->nextMapped = nullptr;
    layer->previousMapped = nullptr;
    constexpr int NAMED_FILES = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL;
    layer->database = name != nullptr && (flags & NAMED_FILES) != 0 ? sqlite3_filename_database(name) : nullptr;
    sqlite3_vfs* base = UnixVfs();
    const int result = NoteNoRoom(file, base->xOpen(base, name, layer->real, flags, outFlags));
    // SQLite closes a file whose methods are set even when its open failed.
    if (layer->real->pMethods != nullptr) {
        layer->base.pMethods = MethodsOfVersion(layer->real->pMethods->iVersion);
    }
    return result;
}

// SQLite's own name of the database file at `path`, for the layer's open: its full name, with
// the empty list of query parameters the unix layer reads after it.
const char* DatabaseFilename(sqlite3_vfs* vfs, const std::string& path)
{
    std::vector<char> full(static_cast<size_t>(vfs->mxPathname) + 1);
    if (vfs->xFullPathname(vfs, path.c_str(), static_cast<int>(full.size()), full.data()) != SQLITE_OK) {
        return nullptr;
    }
    return sqlite3_create_filename(full.data(), "", "", 0, nullptr);
}

}  // namespace

void DatabaseFileReader::FreeName::operator()(const char* name) const
{
    // Older releases declare the name without const.
    sqlite3_free_filename(const_cast<char*>(name));
}

DatabaseFileReader::DatabaseFileReader(const std::string& path)
{
    sqlite3_vfs* vfs = sqlite3_vfs_find(LongPathVfsName());
    name.reset(vfs != nullptr ? DatabaseFilename(vfs, path) : nullptr);
    if (!name) {
        return;
    }
    storage.resize((static_cast<size_t>(vfs->szOsFile) + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    auto* file = reinterpret_cast<sqlite3_file*>(storage.data());
    int outFlags = 0;
    const int result = vfs->xOpen(vfs, name.get(), file, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY, &outFlags);
    if (file->pMethods == nullptr) {
        storage.clear();
        return;
    }
    if (result != SQLITE_OK) {
        Close();
    }
}

DatabaseFileReader::~DatabaseFileReader()
{
    Close();
}

void DatabaseFileReader::Close()
{
    if (!storage.empty()) {
        auto* file = reinterpret_cast<sqlite3_file*>(storage.data());
        file->pMethods->xClose(file);
        storage.clear();
    }
    name.reset();
}

bool DatabaseFileReader::Read(int64_t offset, unsigned char* out, size_t size)
{
    if (storage.empty()) {
        return false;
    }
    auto* file = reinterpret_cast<sqlite3_file*>(storage.data());
    // A read past the end comes back as a short read: the bytes are not in the file.
    return file->pMethods->xRead(file, out, static_cast<int>(size), offset) == SQLITE_OK;
}

bool ReadDatabaseFileBytes(const std::string& path, int64_t offset, unsigned char* out, size_t size)
{
    DatabaseFileReader reader(path);
    return reader.Read(offset, out, size);
}

bool ReadSharedIndexBytes(const std::string& databasePath, size_t offset, unsigned char* out, size_t size)
{
    const std::string shmPath = databasePath + "-shm";
    if (const auto read = MappedIndexes::Read(shmPath, offset, out, size)) {
        return *read;
    }
    // No connection of ours has this index mapped, so no lock of ours on it is lost when this
    // descriptor closes.
    std::ifstream file(shmPath, std::ios::binary);
    return file.seekg(static_cast<std::streamoff>(offset)) &&
           file.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
}

const char* LongPathVfsName()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        // Everything but the full name and the files is the unix layer's, its app data
        // included: its open reads the locking style from there.
        static sqlite3_vfs layer = *UnixVfs();
        layer.zName = VFS_NAME;
        layer.pNext = nullptr;
        layer.xFullPathname = FullPathname;
        layer.szOsFile = static_cast<int>(sizeof(LayerFile)) + UnixVfs()->szOsFile;
        layer.xOpen = Open;
        sqlite3_vfs_register(&layer, 0);
    });
    return VFS_NAME;
}

}  // namespace Vorn::Module
