#pragma once
// File systems that fail as users' machines do (a read-only share, a disk that fills), for
// end-to-end tests run as root, where permission bits stop no write. The test program enters
// a mount namespace of its own first thing in main, before any thread starts; the backends it
// spawns share it, so mounts made here are what they see, and none of them outlives the
// program or reaches the rest of the machine.
//
//   int main(int argc, char** argv) { Vorn::Test::EnterPrivateMountNamespace(); ... }
//   auto share = Vorn::Test::ScopedMount::ReadOnly(folder, error);     // EROFS on every write
//   auto disk = Vorn::Test::ScopedMount::SmallDisk(folder, 1 << 20, error);  // ENOSPC past 1 MiB
//   disk->Resize(64 << 20, error);                                     // room made again

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace Vorn::Test {

// Unshares the mount namespace and keeps every mount of it private; false, with the reason
// kept for MountsUnavailableReason, when the process may not (not root, no CAP_SYS_ADMIN).
bool EnterPrivateMountNamespace();
// True once EnterPrivateMountNamespace succeeded in this process.
bool MountsAvailable();
// Why mounts cannot be made here, for a test's skip message.
std::string MountsUnavailableReason();

// A mount over an existing file or folder, undone at the end of the scope.
class ScopedMount {
public:
    // The file or folder bound onto itself, read-only.
    static std::optional<ScopedMount> ReadOnly(const std::filesystem::path& path, std::string& error);
    // An empty file system of `bytes` over the folder (its own entries hidden meanwhile).
    static std::optional<ScopedMount> SmallDisk(const std::filesystem::path& folder, uint64_t bytes,
                                                std::string& error);

    ScopedMount(ScopedMount&& other) noexcept;
    ScopedMount& operator=(ScopedMount&& other) noexcept;
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    ~ScopedMount();

    // A small disk's new size; false, with the reason, when it cannot be changed.
    bool Resize(uint64_t bytes, std::string& error);

private:
    explicit ScopedMount(std::filesystem::path target) : target(std::move(target)) {}
    void Unmount();

    std::filesystem::path target;  // empty once moved from
};

// Takes every byte left on the folder's disk with one file; returns its path (remove it to
// give the room back).
std::filesystem::path FillDisk(const std::filesystem::path& folder);

}  // namespace Vorn::Test
