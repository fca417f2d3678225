#pragma once
// A file or folder the backend cannot write, by the means that really stop a write here: a
// read-only mount when the tests run as root (root writes past permission bits), the write
// bits taken away otherwise. Undone at the end of the scope.

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/MountNamespace.h"

namespace Vorn::Test {

class UnwritablePath {
public:
    // Null, with the reason in `error`, when no means exists on this machine.
    static std::optional<UnwritablePath> Make(const std::filesystem::path& path, std::string& error);

    UnwritablePath(UnwritablePath&& other) noexcept;
    UnwritablePath& operator=(UnwritablePath&&) = delete;
    ~UnwritablePath();

    // The system's words for the refused write ("Read-only file system" or "Permission denied").
    const std::string& Reason() const { return reason; }

private:
    UnwritablePath() = default;

    std::filesystem::path path;
    std::optional<ScopedMount> mount;
    std::optional<std::filesystem::perms> modeBefore;
    std::string reason;
};

}  // namespace Vorn::Test
