#pragma once
// Small file conveniences for tests that build fixtures in a TempDir. Modes are always set
// explicitly, whatever the umask: strict path checks refuse group- or world-writable entries.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Vorn::Test {

// Writes `content` to `path` (replacing it; parent folders created) and gives the file
// `mode`. Returns the path as text. Throws when the file cannot be written.
std::string WriteFile(const std::filesystem::path& path, std::string_view content = {},
                      std::filesystem::perms mode = std::filesystem::perms(0644));

// Creates the folder and its missing parents and gives the folder `mode`. Returns the
// path as text.
std::string MakeFolder(const std::filesystem::path& path,
                       std::filesystem::perms mode = std::filesystem::perms(0755));

// The whole content of the file, byte for byte; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// The file's lines without their line ends; empty when it cannot be read.
std::vector<std::string> ReadLines(const std::filesystem::path& path);

}  // namespace Vorn::Test
