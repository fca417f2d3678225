#pragma once
// SQLite's unix file layer takes full names of at most 512 bytes, but the file system allows
// 4096: a user's folder may be longer. This layer gives SQLite the short name
// "/proc/self/fd/<folder descriptor>/<file name>" for such a file, through a descriptor of its
// folder that stays open while the process runs (one per long folder, opened again when the
// folder at that path was replaced). Every other name is the unix layer's own.
//   "/data/<600 bytes>/run/x.db"  ->  "/proc/self/fd/17/x.db"   (and x.db-journal beside it)
//   "/data/run/x.db"              ->  "/data/run/x.db"          (as the unix layer writes it)
//
// Its files are the unix layer's, wrapped only to record the writes the file system refuses
// for want of room (StorageFaults), so that an import that fails after one can say "disk full".

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vorn::Module {

// Reads of a database file that SQLite may hold open in this process. A descriptor of ours on
// such a file must never be opened and closed beside SQLite's: POSIX drops every lock the
// process holds on a file when any of its descriptors of that file closes, SQLite's included.
// The reader opens the file through this layer, whose unix file puts its close off while a
// connection of the process holds a lock on the file.
class DatabaseFileReader {
public:
    explicit DatabaseFileReader(const std::string& path);
    ~DatabaseFileReader();
    DatabaseFileReader(const DatabaseFileReader&) = delete;
    DatabaseFileReader& operator=(const DatabaseFileReader&) = delete;

    // `size` bytes from `offset`; false when the file cannot be opened or holds fewer.
    bool Read(int64_t offset, unsigned char* out, size_t size);

private:
    struct FreeName {
        void operator()(const char* name) const;
    };
    void Close();

    std::vector<std::max_align_t> storage;  // the layer's file; empty when not open
    std::unique_ptr<const char, FreeName> name;  // SQLite's name of the file, valid until it closes
};

// One read of a database file, as DatabaseFileReader reads it.
bool ReadDatabaseFileBytes(const std::string& path, int64_t offset, unsigned char* out, size_t size);
// Bytes of the shared index beside the database at `databasePath` (its -shm file), read from
// SQLite's mapping of it when a connection of ours holds it; false when they cannot be read.
bool ReadSharedIndexBytes(const std::string& databasePath, size_t offset, unsigned char* out, size_t size);

// The layer's name for sqlite3_open_v2; registered (not as the default) on the first call.
const char* LongPathVfsName();

}  // namespace Vorn::Module
