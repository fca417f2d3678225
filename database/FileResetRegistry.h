#pragma once
// How each process-wide cache of one file's rows forgets that file. A file replaced on disk
// and imported again must be read anew by every cache, also one added later, so each cache
// registers its reset where it is made instead of being named on the replaced-file road:
//
//   static Cache cache;
//   static const FileResetRegistration reset("names", [](const ReplacedFile& file) {
//       cache.Erase(file.path);
//   });
//   ...
//   FileResetRegistry::Instance().ResetFile(ReplacedFile(path, fileIds));  // once per replacement
//
// The replaced-file road calls ResetFile once no work of the file's import runs and with none
// of the database manager's locks held: a reset takes only its own cache's locks. Resets run
// on the caller's thread in the order they were registered, without the registry's lock, so
// a reset may make (and so register) another cache.
//
// A cache may also say how it forgets every file (the manager's clear of all its databases
// calls ResetAllFiles once it has let go of its own lock, as the replaced-file road does) and
// what it keeps while our own writes change a file it was built from (a checkpoint of the
// file's log, which leaves its rows as they were).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Vorn::Module {

// The file whose rows are gone: its path and every id that named it.
class ReplacedFile {
public:
    // `ids` are the file ids that were aliases of the path (its ranks); the path is one too.
    ReplacedFile(std::string path, const std::vector<std::string>& fileIds);

    const std::string& Path() const { return path; }
    const std::set<std::string>& Ids() const { return ids; }
    // `text` is one of the ids, or the path however it is written.
    bool Names(const std::string& text) const;

private:
    std::string path;
    std::string normalizedPath;
    std::set<std::string> ids;
};

class FileResetRegistry {
public:
    using Reset = std::function<void(const ReplacedFile&)>;
    using ResetAll = std::function<void()>;
    // Held while our own writes change the file at the path; null when the cache keeps nothing.
    using Keeper = std::function<std::shared_ptr<void>(const std::string& path)>;

    static FileResetRegistry& Instance();

    FileResetRegistry(const FileResetRegistry&) = delete;
    FileResetRegistry& operator=(const FileResetRegistry&) = delete;

    // Calls every registered reset once for the file.
    void ResetFile(const ReplacedFile& file);
    // Calls every registered reset of all files once.
    void ResetAllFiles();
    // What the caches keep through our own writes into the file, held by the caller until
    // those writes are done.
    std::vector<std::shared_ptr<void>> KeepThroughOwnWrites(const std::string& path);
    // The names of the registered resets, in their order.
    std::vector<std::string> Names() const;

private:
    friend class FileResetRegistration;

    struct Hooks {
        Reset reset;
        ResetAll resetAll;
        Keeper keep;
    };
    struct Entry {
        uint64_t id = 0;
        std::string name;
        std::shared_ptr<const Hooks> hooks;
    };

    FileResetRegistry() = default;

    uint64_t Add(std::string name, Hooks hooks);
    void Remove(uint64_t id);
    std::vector<Entry> Entries() const;

    mutable std::mutex mutex;
    uint64_t lastId = 0;
    std::vector<Entry> entries;
};

// Registers the reset for as long as it lives.
class FileResetRegistration {
public:
    FileResetRegistration(std::string name, FileResetRegistry::Reset reset, FileResetRegistry::ResetAll resetAll = {},
                          FileResetRegistry::Keeper keep = {});
    ~FileResetRegistration();
    FileResetRegistration(const FileResetRegistration&) = delete;
    FileResetRegistration& operator=(const FileResetRegistration&) = delete;

private:
    uint64_t id;
};

}  // namespace Vorn::Module
