#include "tests/support/FileDescriptors.h"

#include <charconv>
#include <string>
#include <system_error>

namespace Vorn::Test {

std::map<size_t, std::filesystem::path> OpenDescriptors(pid_t pid)
{
    namespace fs = std::filesystem;
    std::map<size_t, fs::path> open;
    std::error_code error;
    const fs::path folder = pid == 0 ? fs::path("/proc/self/fd") : fs::path("/proc") / std::to_string(pid) / "fd";
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        size_t number = 0;
        if (std::from_chars(name.data(), name.data() + name.size(), number).ec != std::errc()) {
            continue;
        }
        std::error_code unreadable;
        open[number] = fs::read_symlink(entry->path(), unreadable);
    }
    return open;
}

size_t DescriptorsOn(const std::string& path, pid_t pid)
{
    std::error_code error;
    const std::filesystem::path wanted = std::filesystem::weakly_canonical(path, error);
    size_t count = 0;
    for (const auto& [number, target] : OpenDescriptors(pid)) {
        count += target == wanted ? 1 : 0;
    }
    return count;
}

}  // namespace Vorn::Test
