#pragma once
// How many of a process's descriptors are open on one file: SQLite keeps a closed
// connection's descriptor while another connection holds a lock on the file, so this counts the
// connections a file ever had open at once.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace Vorn::Test {

// `pid` 0: this process.
size_t DescriptorsOn(const std::string& path, pid_t pid = 0);

}  // namespace Vorn::Test
