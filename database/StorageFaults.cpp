/*
 * Keeps storage faults for the whole process in two maps guarded by one mutex. Recording, lookup
 * and Forget all turn the database name into a key the same way, so different spellings of a path
 * meet in one entry. Keys are made before the lock is taken, which keeps path lookups out of the
 * locked section. Entries last until Forget.
 */
#include "database/StorageFaults.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace Vorn::Module {

StorageFaults& StorageFaults::Instance()
{
    static StorageFaults instance;
    return instance;
}

namespace {

// A file's own path: the long-path layer names a file of a long folder by its folder's
// descriptor ("/proc/self/fd/17/x.db-wal"), which is the folder's path here.
std::string OwnPath(const std::string& name)
{
    constexpr std::string_view DESCRIPTORS = "/proc/self/fd/";
    if (name.rfind(DESCRIPTORS, 0) != 0) {
        return name;
    }
    std::error_code error;
    const std::filesystem::path named(name);
    // For "/proc/self/fd/17/x.db-wal" the link "/proc/self/fd/17" is read; if it points to
    // /data/run, the result is "/data/run/x.db-wal". When the link cannot be read, the name is
    // returned unchanged.
    const auto folder = std::filesystem::read_symlink(named.parent_path(), error);
    return error ? name : (folder / named.filename()).string();
}

}  // namespace

std::string StorageFaults::Key(const std::string& database)
{
    std::error_code error;
    const auto absolute = std::filesystem::absolute(OwnPath(database), error);
    // Normalizing works on the text alone: "/data/tmp/../run/x.db" becomes "/data/run/x.db", while
    // a path through a symbolic link keeps a key of its own.
    return error ? database : absolute.lexically_normal().string();
}

void StorageFaults::RecordNoRoom(const std::string& database, const std::string& file, int error)
{
    std::string description =
        "disk full: " + OwnPath(file) + " could not be written: " + std::generic_category().message(error);
    const std::string key = Key(database);
    const std::lock_guard<std::mutex> lock(mutex);
    faults.try_emplace(key, Fault{std::move(description), false});
}

void StorageFaults::RecordDamage(const std::string& database, const std::string& description)
{
    const std::string key = Key(database);
    const std::lock_guard<std::mutex> lock(mutex);
    // With a disk-full entry already present this changes nothing, and IsDamaged keeps answering
    // false until Forget.
    faults.try_emplace(key, Fault{description, true});
}

bool StorageFaults::IsDamaged(const std::string& database) const
{
    // An empty name stands for no file, so it is answered before a key is made from it.
    if (database.empty()) {
        return false;
    }
    const std::string key = Key(database);
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = faults.find(key);
    return found != faults.end() && found->second.damage;
}

std::string StorageFaults::Describe(const std::string& database) const
{
    if (database.empty()) {
        return {};
    }
    const std::string key = Key(database);
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = faults.find(key);
    return found == faults.end() ? std::string() : found->second.description;
}

std::string StorageFaults::Explain(const std::string& database, const std::string& message) const
{
    const std::string fault = Describe(database);
    // "import failed" becomes "import failed (disk full: ...)"; passing that result in again
    // returns it unchanged, so nested callers do not repeat the fault.
    if (fault.empty() || message.find(fault) != std::string::npos) {
        return message;
    }
    return message.empty() ? fault : message + " (" + fault + ")";
}

void StorageFaults::RecordHeldByAnotherProgram(const std::string& database)
{
    const std::string key = Key(database);
    const std::lock_guard<std::mutex> lock(mutex);
    // Lookup tests only whether the key is present, so recording twice has no further effect.
    heldByOthers[key] = true;
}

bool StorageFaults::WasHeldByAnotherProgram(const std::string& database) const
{
    if (database.empty()) {
        return false;
    }
    const std::string key = Key(database);
    const std::lock_guard<std::mutex> lock(mutex);
    return heldByOthers.count(key) > 0;
}

void StorageFaults::Forget(const std::string& database)
{
    const std::string key = Key(database);
    const std::lock_guard<std::mutex> lock(mutex);
    // Both maps are cleared under one lock, so no other thread sees the database half forgotten.
    faults.erase(key);
    heldByOthers.erase(key);
}

}  // namespace Vorn::Module
