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
    // Waits for the running imports and forgets the parse state.
    void Reset();

private:
    MemoryParse() = default;
};

}  // namespace Vorn::Module::Memory
