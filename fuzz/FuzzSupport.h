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

// A file of this process only (<temp>/pendrask-fuzz-<tag>-XXXXXX/pendrask-fuzz-<tag>-<pid>.json,
// in a folder only this user may write), rewritten for every input and removed with its folder
// at exit. Files written beside it go with the folder too.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& tag);
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile();
    // Replaces the file's content with `text`; returns its path.
    std::string Write(const std::string& text) const;

private:
    std::filesystem::path folder;
    std::filesystem::path path;
};

// Stops the run: a property the target checks does not hold.
[[noreturn]] void Fail(const std::string& what);

}  // namespace Vorn::Fuzz
