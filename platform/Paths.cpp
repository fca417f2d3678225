/*
 * Splits, normalises and inspects paths. The splitting helpers work on the text alone, while the
 * absolute form and the executable's folder ask the system and turn an error into an empty path
 * instead of throwing.
 */
#include "platform/Paths.h"

#include <system_error>

namespace Vorn::Platform {

bool IsPathSeparator(char c)
{
    return c == '/' || c == '\\';
}

size_t FindLastSeparator(std::string_view path)
{
    return path.find_last_of("/\\");
}

std::vector<std::string> SplitPathComponents(std::string_view path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            parts.emplace_back(path.substr(start, end - start));
        }
        // Steps over the separator; after the last part this lies past the end of the path, which
        // ends the loop.
        start = end + 1;
    }
    return parts;
}

std::filesystem::path FullPath(const std::string& path)
{
    if (path.empty()) {
        return {};
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        return {};
    }
    std::filesystem::path normal = absolute.lexically_normal();
    // "/a/b/.." normalises to "/a/"; the full form has no trailing separator.
    if (!normal.has_filename() && normal != normal.root_path()) {
        // The root "/" has no file name either, but the condition leaves it as it is.
        normal = normal.parent_path();
    }
    return normal;
}

std::filesystem::path ExecutableFolder()
{
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path();
}

bool IsHiddenName(std::string_view name)
{
    return !name.empty() && name.front() == '.';
}

}  // namespace Vorn::Platform
