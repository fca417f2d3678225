#include "tests/support/FileDescriptors.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace Vorn::Test {

size_t DescriptorsOn(const std::string& path, pid_t pid)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path wanted = fs::weakly_canonical(path, error);
    size_t count = 0;
    const fs::path folder = pid == 0 ? fs::path("/proc/self/fd") : fs::path("/proc") / std::to_string(pid) / "fd";
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code unreadable;
        const fs::path target = fs::read_symlink(entry->path(), unreadable);
        if (!unreadable && target == wanted) {
            ++count;
        }
    }
    return count;
}

}  // namespace Vorn::Test
