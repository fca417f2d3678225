#include "modules/memory/MemoryParse.h"

namespace Vorn::Module::Memory {

MemoryParse& MemoryParse::Instance()
{
    static MemoryParse instance;
    return instance;
}

bool MemoryParse::ParseBaseline(const std::vector<std::string>& /*memoryFiles*/, std::string& error)
{
    // No memory import exists yet, so every rank counts as one without memory files.
    error = "Memory file is empty.";
    return false;
}

void MemoryParse::Reset() {}

}  // namespace Vorn::Module::Memory
