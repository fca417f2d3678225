#pragma once
// Which file a path names: its device and inode. Writes into the file keep them; another file
// renamed over the path, or the file deleted and written anew, changes them. SQLite keeps the
// write-ahead log ("<file>-wal") and shared index ("<file>-shm") of a database by name, but
// they belong to the file its connections opened: a connection still open on a replaced file
// shares them with any connection of the new one, and its close deletes them by name.
//
//   const auto before = FileInodeOf("/data/run/x.db");    // nullopt: no file there
//   ... another file renamed over it ...
//   FileInodeOf("/data/run/x.db") != before               // true

#include <cstdint>
#include <optional>
#include <string>

namespace Vorn::Module {

struct FileInode {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileInode& other) const = default;
};

// Nullopt when nothing can be read at the path.
std::optional<FileInode> FileInodeOf(const std::string& path);

}  // namespace Vorn::Module
