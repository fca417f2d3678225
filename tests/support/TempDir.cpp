/*
 * Makes a uniquely named folder under the system's temporary path with mkdtemp, and deletes its
 * whole tree in the destructor.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <stdexcept>

namespace Vorn::Test {

TempDir::TempDir(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp writes the final name over the X's in `pattern` itself, so `root` is taken from it
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("Cannot create a temporary folder from " + pattern);
    }
    root = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

}  // namespace Vorn::Test
