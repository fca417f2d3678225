#pragma once
// How many of this process's descriptors are open on one file: SQLite keeps a closed
// connection's descriptor while another connection holds a lock on the file, so this counts the
// connections a file ever had open at once.
#include <cstddef>
#include <string>

namespace Vorn::Test {

size_t DescriptorsOn(const std::string& path);

}  // namespace Vorn::Test
