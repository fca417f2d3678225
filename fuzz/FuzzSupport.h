#pragma once
// Shared set-up of the fuzz targets: the backend's plug-ins loaded, its log quiet.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace Vorn::Fuzz {

// Loads the registered plug-ins and sends the log, errors only, to
// $PENDRASK_FUZZ_LOG_DIR (default <temp>/pendrask-fuzz-log), once per process.
void PrepareBackend();

// The fuzzer's bytes as a text.
inline std::string TextOf(const uint8_t* data, size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A CSV file's text as its reader reads it: after the byte-order mark the CSV opener skips.
std::string CsvTextAsRead(const std::string& text);

// Where scratch files go: $PENDRASK_FUZZ_SCRATCH_DIR when set, else a memory-backed folder
// (/dev/shm) where the system has one, else the temporary folder. Targets write a database for
// every input: on a disk, SQLite's syncs of it took most of each run.
std::filesystem::path ScratchRoot();

// A folder of this process only (<root>/pendrask-fuzz-<tag>-XXXXXX, mode 0700: the backend's
// path checks refuse files whose folder others may write), removed with what it holds when
// the object goes.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& tag);
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder();
    const std::filesystem::path& Path() const { return folder; }

private:
    std::filesystem::path folder;
};

// A file of this process only (<folder>/pendrask-fuzz-<tag>-<pid>.json in a ScratchFolder),
// rewritten for every input and removed with its folder at exit. Files written beside it go
// with the folder too.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& tag);
    // Replaces the file's content with `text`; returns its path.
    std::string Write(const std::string& text) const;

private:
    ScratchFolder folder;
    std::filesystem::path path;
};

// Stops the run: a property the target checks does not hold.
[[noreturn]] void Fail(const std::string& what);

}  // namespace Vorn::Fuzz
