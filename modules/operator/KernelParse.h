#pragma once
// The kernel-statistics import of the text projects. Only the baseline entry and the reset
// exist so far: no kernel CSV import runs yet, so a baseline has nothing to start and a
// reset has nothing to wait for.

#include <string>
#include <vector>

namespace Vorn::Module::Summary {

class KernelParse {
public:
    static KernelParse& Instance();
    KernelParse(const KernelParse&) = delete;
    KernelParse& operator=(const KernelParse&) = delete;

    // Starts the import of the rank's kernel files; false with the reason in `error`.
    bool ParseBaseline(const std::vector<std::string>& kernelFiles, std::string& error);
    // Starts the import of the kernel files of the rank `rankId` (found below `parsePath` when
    // `files` is empty) into the database of `fileId`; false when nothing was started.
    bool Parse(const std::vector<std::string>& files, const std::string& rankId, const std::string& parsePath,
               const std::string& fileId);
    // Waits for the running imports and forgets the parse state.
    void Reset();

private:
    KernelParse() = default;
};

}  // namespace Vorn::Module::Summary
