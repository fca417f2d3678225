#pragma once
// Which other processes hold a lock on a file now, as the system lists its locks (/proc/locks):
// a database program holds one on its database for as long as it reads or writes it (in WAL
// mode, for as long as its connection is open). Reading the list opens nothing of the file, so
// no lock of this process on it is dropped. Locks of this process are not counted.
//   OtherProcessesLocking("/data/run/x.db") -> {4711}: another program has x.db open in WAL mode

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Vorn::Platform {

// Bytes `length` from `start` of a file.
struct ByteRange {
    uint64_t start = 0;
    uint64_t length = 1;
};

// Only the locks that cover some byte of `range`, when one is given.
//   OtherProcessesLocking("/data/run/x.db-shm", {{120, 1}}) -> {4711}: 4711 holds that byte
std::vector<long> OtherProcessesLocking(const std::string& path, std::optional<ByteRange> range = std::nullopt);

}  // namespace Vorn::Platform
