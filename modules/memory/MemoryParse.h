#pragma once
// The memory-record import of the text projects. Only the baseline entry and the reset exist
// so far: no memory CSV import runs yet, so a reset has nothing to wait for.

#include <string>
#include <vector>

namespace Vorn::Module::Memory {

class MemoryParse {
public:
    static MemoryParse& Instance();
    MemoryParse(const MemoryParse&) = delete;
    MemoryParse& operator=(const MemoryParse&) = delete;

    // Starts the import of the rank's memory files; false with the reason in `error`.
    bool ParseBaseline(const std::vector<std::string>& memoryFiles, std::string& error);
    // Starts the import of the memory files of the rank `rankId` (found below `parsePath` when
    // `files` is empty) into the database of `fileId`; false when nothing was started.
    bool Parse(const std::vector<std::string>& files, const std::string& rankId, const std::string& parsePath,
               const std::string& fileId);
    // Waits for the running imports and forgets the parse state.
    void Reset();

private:
    MemoryParse() = default;
};

}  // namespace Vorn::Module::Memory
