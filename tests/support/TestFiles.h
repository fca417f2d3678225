#pragma once
// Small file conveniences for tests that build fixtures in a TempDir. Modes are always set
// explicitly, whatever the umask: strict path checks refuse group- or world-writable entries.

#include <filesystem>
#include <ostream>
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

// What an import that refuses or fails on a file must leave as it found: the file's SHA-256
// and which of SQLite's files beside it ("-wal", "-shm", "-journal") exist.
struct FileState {
    std::string sha256;
    std::vector<std::string> sideFiles;
    bool operator==(const FileState&) const = default;
};
FileState StateOf(const std::filesystem::path& path);
void PrintTo(const FileState& state, std::ostream* out);

}  // namespace Vorn::Test
