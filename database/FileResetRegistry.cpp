/*
 * Keeps the process-wide list of cache hooks and runs them when a file's rows must be forgotten or
 * held. A registration adds its entry when constructed and removes it by id when destroyed. Hooks
 * run from a copy of the list taken under the mutex, so they run unlocked and may add or remove
 * entries themselves.
 */
#include "database/FileResetRegistry.h"

#include <algorithm>
#include <utility>

#include "database/NormalizeFilePath.h"
#include "framework/ServerLog.h"

namespace Vorn::Module {

ReplacedFile::ReplacedFile(std::string path, const std::vector<std::string>& fileIds)
    : path(std::move(path)), ids(fileIds.begin(), fileIds.end())
{
    // The parameter `path` has been moved from by now, so the body must read the member through
    // `this->`.
    normalizedPath = NormalizeFilePath(this->path);
    ids.insert(this->path);
}

bool ReplacedFile::Names(const std::string& text) const
{
    // Empty text matches only when it is itself one of the ids; it is never normalised.
    return ids.count(text) != 0 || (!text.empty() && NormalizeFilePath(text) == normalizedPath);
}

FileResetRegistry& FileResetRegistry::Instance()
{
    static FileResetRegistry registry;
    return registry;
}

std::vector<FileResetRegistry::Entry> FileResetRegistry::Entries() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return entries;
}

void FileResetRegistry::ResetFile(const ReplacedFile& file)
{
    // With three entries in this snapshot, a fourth registered by a reset is not called in this
    // pass, and the log still counts 3.
    const std::vector<Entry> current = Entries();
    for (const Entry& entry : current) {
        entry.hooks->reset(file);
    }
    Server::ServerLog::Info("Forgot what ", current.size(), " caches kept of the replaced file ", file.Path());
}

void FileResetRegistry::ResetAllFiles()
{
    for (const Entry& entry : Entries()) {
        if (entry.hooks->resetAll) {
            entry.hooks->resetAll();
        }
    }
}

std::vector<std::shared_ptr<void>> FileResetRegistry::KeepThroughOwnWrites(const std::string& path)
{
    std::vector<std::shared_ptr<void>> kept;
    for (const Entry& entry : Entries()) {
        if (entry.hooks->keep) {
            if (auto held = entry.hooks->keep(path)) {
                kept.push_back(std::move(held));
            }
        }
    }
    return kept;
}

std::vector<std::string> FileResetRegistry::Names() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const Entry& entry : entries) {
        names.push_back(entry.name);
    }
    return names;
}

uint64_t FileResetRegistry::Add(std::string name, Hooks hooks)
{
    const std::lock_guard<std::mutex> lock(mutex);
    // Ids start at 1 and are not reused, so Remove cannot hit a later entry. Sharing the hooks
    // keeps them alive in a snapshot after removal.
    entries.push_back({++lastId, std::move(name), std::make_shared<const Hooks>(std::move(hooks))});
    return lastId;
}

void FileResetRegistry::Remove(uint64_t id)
{
    const std::lock_guard<std::mutex> lock(mutex);
    std::erase_if(entries, [id](const Entry& entry) { return entry.id == id; });
}

// Calling Instance() here completes the registry first, so a static registration is destroyed
// before it and can still remove itself.
FileResetRegistration::FileResetRegistration(std::string name, FileResetRegistry::Reset reset,
                                             FileResetRegistry::ResetAll resetAll,
                                             FileResetRegistry::Keeper keep)
    : id(FileResetRegistry::Instance().Add(std::move(name), {std::move(reset), std::move(resetAll), std::move(keep)}))
{
}

FileResetRegistration::~FileResetRegistration()
{
    FileResetRegistry::Instance().Remove(id);
}

}  // namespace Vorn::Module
