#pragma once
// The Triton memory-profile import. Only the process-wide object and its file name exist so
// far.

#include <string>

namespace Vorn::Module::Triton {

class TritonParser {
public:
    static constexpr const char* MEMORY_INFO_FILE = "memory_info.json";

    static TritonParser& Instance();
    TritonParser(const TritonParser&) = delete;
    TritonParser& operator=(const TritonParser&) = delete;

    const std::string& GetFileName() const { return fileName; }

private:
    TritonParser() = default;
    std::string fileName = MEMORY_INFO_FILE;
};

}  // namespace Vorn::Module::Triton
