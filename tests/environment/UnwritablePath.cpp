/*
 * Blocks writes to a path by one of two means, picked by effective user, and keeps what the
 * destructor needs to undo it.
 */
#include "tests/environment/UnwritablePath.h"

#include <unistd.h>

namespace Vorn::Test {

std::optional<UnwritablePath> UnwritablePath::Make(const std::filesystem::path& path, std::string& error)
{
    UnwritablePath unwritable;
    unwritable.path = path;
    if (::geteuid() != 0) {
        std::error_code failed;
        const auto mode = std::filesystem::status(path, failed).permissions();
        // Only write bits go: 0755 becomes 0555, so reading and listing still work.
        std::filesystem::permissions(path, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                               std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove, failed);
        if (failed) {
            error = "cannot take the write bits of " + path.string() + ": " + failed.message();
            return std::nullopt;
        }
        // Set only after the removal succeeded, so a failed attempt's destructor changes no mode.
        unwritable.modeBefore = mode;
        unwritable.reason = "Permission denied";
        return unwritable;
    }
    unwritable.mount = ScopedMount::ReadOnly(path, error);
    if (!unwritable.mount) {
        return std::nullopt;
    }
    unwritable.reason = "Read-only file system";
    return unwritable;
}

UnwritablePath::UnwritablePath(UnwritablePath&& other) noexcept
    : path(std::move(other.path)), mount(std::move(other.mount)), modeBefore(other.modeBefore),
      reason(std::move(other.reason))
{
    // A moved-from optional stays engaged; without this reset the source's destructor would
    // restore the write bits while the new object still needs them gone.
    other.modeBefore.reset();
    other.mount.reset();
}

UnwritablePath::~UnwritablePath()
{
    // Empty for the mount case and after a move, so no mode is touched then.
    if (modeBefore) {
        std::error_code ignored;
        std::filesystem::permissions(path, *modeBefore, ignored);
    }
}

}  // namespace Vorn::Test
