#pragma once
// Small path helpers behind the Windows-shaped calls of the backend. Paths are native
// POSIX paths in UTF-8; helpers that split accept both "/" and "\" because paths written
// by Windows tools reach us too.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Vorn::Platform {

bool IsPathSeparator(char c);

// Index of the last "/" or "\", or npos. "a\\b/c" -> 3.
size_t FindLastSeparator(std::string_view path);

// "/a\\b//c/" -> {"a", "b", "c"}: the non-empty parts between separators.
std::vector<std::string> SplitPathComponents(std::string_view path);

// The absolute, lexically normal form of `path`, symbolic links left as they are:
// "/a/./b/../c" -> "/a/c", "/a/b/.." -> "/a"; a relative path is taken from the working folder. Empty for an
// empty path or when the working folder cannot be read.
std::filesystem::path FullPath(const std::string& path);

// The folder of the running executable ("/proc/self/exe" resolved); empty when unknown.
std::filesystem::path ExecutableFolder();

// A name starting with "." is hidden (there are no "system" entries here).
bool IsHiddenName(std::string_view name);

}  // namespace Vorn::Platform
