#pragma once
// A process's open descriptors, read from /proc. SQLite keeps a closed connection's descriptor
// while another connection holds a lock on the file, so the descriptors on one file count the
// connections it ever had open at once.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

namespace Vorn::Test {

// Descriptor number -> what it is open on (a path, or "socket:[...]" and the like); `pid` 0:
// this process. Empty when the process is gone.
std::map<size_t, std::filesystem::path> OpenDescriptors(pid_t pid = 0);

// How many of them are open on `path`.
size_t DescriptorsOn(const std::string& path, pid_t pid = 0);

}  // namespace Vorn::Test
