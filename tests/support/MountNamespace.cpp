/*
 * Gives a test program a mount namespace of its own and, inside it, read-only folders and small
 * file systems that vanish with their ScopedMount. EnterPrivateMountNamespace has to succeed
 * first: its result is kept in one process-wide state, and the mount factories refuse with the
 * stored reason until then. Each ScopedMount owns one mount point, and an empty target means that
 * it owns none.
 */
#include "tests/support/MountNamespace.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

namespace Vorn::Test {

namespace {

struct NamespaceState {
    bool entered = false;
    std::string reason = "the program did not try to enter a mount namespace of its own";
};

NamespaceState& State()
{
    static NamespaceState state;
    return state;
}

// Reads errno, so it must be called right after the system call that failed.
std::string SystemError(const std::string& what)
{
    return what + ": " + std::generic_category().message(errno);
}

}  // namespace

bool EnterPrivateMountNamespace()
{
    NamespaceState& state = State();
    if (state.entered) {
        return true;
    }
    // Only the calling thread moves to the new namespace; threads and processes it starts later
    // inherit it. Call this early, before other threads exist.
    if (::unshare(CLONE_NEWNS) != 0) {
        state.reason = SystemError("no mount namespace of its own (needs root with CAP_SYS_ADMIN)");
        return false;
    }
    // The host's mounts are usually shared: without this, ours would show outside.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        state.reason = SystemError("the mount namespace's mounts cannot be made private");
        return false;
    }
    state.entered = true;
    state.reason.clear();
    return true;
}

bool MountsAvailable()
{
    return State().entered;
}

std::string MountsUnavailableReason()
{
    return State().reason;
}

std::optional<ScopedMount> ScopedMount::ReadOnly(const std::filesystem::path& path, std::string& error)
{
    if (!MountsAvailable()) {
        error = MountsUnavailableReason();
        return std::nullopt;
    }
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        error = SystemError("cannot bind " + path.string());
        return std::nullopt;
    }
    // Owned from here on, so a failed remount below undoes the bind when `mount` goes out of
    // scope.
    ScopedMount mount(path);
    // A bind takes its flags only from a remount.
    if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        error = SystemError("cannot make " + path.string() + " read-only");
        return std::nullopt;
    }
    return mount;
}

std::optional<ScopedMount> ScopedMount::SmallDisk(const std::filesystem::path& folder, uint64_t bytes,
                                                  std::string& error)
{
    if (!MountsAvailable()) {
        error = MountsUnavailableReason();
        return std::nullopt;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // The new file system hides whatever the folder held until it is unmounted.
    if (::mount("pendrask-small-disk", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        error = SystemError("cannot mount a small file system on " + folder.string());
        return std::nullopt;
    }
    return ScopedMount(folder);
}

ScopedMount::ScopedMount(ScopedMount&& other) noexcept : target(std::move(other.target))
{
    // A moved-from path has no guaranteed value; clearing it makes sure that just one object
    // unmounts the target.
    other.target.clear();
}

ScopedMount& ScopedMount::operator=(ScopedMount&& other) noexcept
{
    if (this != &other) {
        // The mount held so far is released first, or its path would be overwritten and the mount
        // would stay.
        Unmount();
        target = std::move(other.target);
        other.target.clear();
    }
    return *this;
}

ScopedMount::~ScopedMount()
{
    Unmount();
}

void ScopedMount::Unmount()
{
    if (!target.empty()) {
        // Lazily: a backend still holding a file there must not keep the mount alive.
        ::umount2(target.c_str(), MNT_DETACH);
        target.clear();
    }
}

// Writes until the file system refuses more, so use it on a SmallDisk mount and not on a real
// disk. The path is returned even when the file could not be opened; deleting the file frees the
// space again.
std::filesystem::path FillDisk(const std::filesystem::path& folder)
{
    const std::filesystem::path filler = folder / "pendrask-filler";
    std::FILE* file = std::fopen(filler.c_str(), "wb");
    if (file == nullptr) {
        return filler;
    }
    const std::vector<char> block(4096, 'f');
    // Flushing after each block brings a full disk to light at once instead of leaving the data in
    // the stdio buffer.
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size() && std::fflush(file) == 0) {
    }
    std::fclose(file);
    return filler;
}

bool ScopedMount::Resize(uint64_t bytes, std::string& error)
{
    const std::string options = "size=" + std::to_string(bytes);
    // A remount replaces the flags, so the ones from SmallDisk are repeated to keep them. The size
    // option belongs to tmpfs, so this is for SmallDisk mounts and not for ReadOnly ones.
    if (::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        error = SystemError("cannot resize the file system on " + target.string());
        return false;
    }
    return true;
}

}  // namespace Vorn::Test
